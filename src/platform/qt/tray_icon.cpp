// The notification-area icon on Qt (see tray_icon.h).
#include "tray_icon.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMenu>
#include <QTimer>

namespace quillamar::qt {

namespace {

constexpr std::int32_t kLeftDown = 513;
constexpr std::int32_t kLeftDoubleClick = 515;
constexpr std::int32_t kRightDown = 516;

// Qt talks StatusNotifierItem instead of XEmbed when a watcher is on the session bus.
bool StatusNotifierHostPresent() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr) return false;
    return bus.interface()->isServiceRegistered("org.kde.StatusNotifierWatcher").value();
}

} // namespace

std::vector<std::int32_t> TrayMessagesFor(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger: return {kLeftDown, kLeftDoubleClick};
    case QSystemTrayIcon::DoubleClick: return {kLeftDoubleClick};
    case QSystemTrayIcon::Context: return {kRightDown};
    default: return {};
    }
}

std::string TipOfRecord(const platform::NotifyIconRecord& record) {
    std::string tip;
    for (std::size_t i = 0; i < platform::kRecordTipSize; ++i) {
        const auto byte = record[platform::kRecordTipOffset + i];
        if (byte == 0) break;
        tip.push_back(static_cast<char>(byte));
    }
    return tip;
}

QtShellNotify::QtShellNotify(QIcon icon, QMenu* hostMenu)
    : m_icon(std::move(icon)), m_hostMenu(hostMenu) {}

QtShellNotify::~QtShellNotify() = default;

void QtShellNotify::Shell_NotifyIconA(std::uint32_t message,
                                      const platform::NotifyIconRecord& record) {
    if (message == platform::NIM_ADD) {
        if (m_trayIcon) return;
        m_trayIcon = std::make_unique<QSystemTrayIcon>(m_icon);
        // The record's text is ANSI; Latin-1 is its closest match.
        m_trayIcon->setToolTip(QString::fromLatin1(TipOfRecord(record)));
        // Hosts that draw the menu themselves need it exported; on XEmbed the
        // right button reaches us instead and the logic opens the same menu.
        if (m_hostMenu != nullptr && StatusNotifierHostPresent()) {
            m_trayIcon->setContextMenu(m_hostMenu);
        }
        QObject::connect(m_trayIcon.get(), &QSystemTrayIcon::activated, m_trayIcon.get(),
                         [this](QSystemTrayIcon::ActivationReason reason) { Activated(reason); });
        m_trayIcon->show();
    } else if (message == platform::NIM_DELETE) {
        if (!m_trayIcon) return;
        m_trayIcon->hide();
        // It may be inside its own activation signal right now.
        m_trayIcon.release()->deleteLater();
    }
}

bool QtShellNotify::IconShown() const {
    return m_trayIcon && QSystemTrayIcon::isSystemTrayAvailable();
}

void QtShellNotify::Activated(QSystemTrayIcon::ActivationReason reason) {
    if (!m_handler) return;
    // The messages may open the menu (a nested event loop) or remove the icon.
    // On an XEmbed tray the activation comes from inside the icon's own mouse
    // handling, and removing the icon deletes the widget that handling returns
    // into: so the messages follow once it is over, as posted messages would.
    QTimer::singleShot(0, &m_messageContext, [this, reason] {
        for (std::int32_t message : TrayMessagesFor(reason)) {
            // The icon may be gone after a message ("Exit"), the handler with it.
            if (!m_trayIcon) return;
            m_handler(message);
        }
    });
}

} // namespace quillamar::qt
