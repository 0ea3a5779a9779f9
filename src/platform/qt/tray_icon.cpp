// The notification-area icon on Qt (see tray_icon.h).
#include "tray_icon.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QGuiApplication>
#include <QMenu>
#include <QTimer>

namespace quillamar::qt {

namespace {

constexpr std::int32_t kLeftDown = 513;
constexpr std::int32_t kLeftDoubleClick = 515;
constexpr std::int32_t kRightDown = 516;

bool StatusNotifierHostRegistered() {
    const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr ||
        !bus.interface()->isServiceRegistered(watcherName).value()) {
        return false;
    }
    // Read the way Qt reads it, through the watcher's introspection data, so
    // that both come to the same answer.
    QDBusInterface watcher(watcherName, QStringLiteral("/StatusNotifierWatcher"), watcherName, bus);
    return watcher.isValid() && watcher.property("IsStatusNotifierHostRegistered").toBool();
}

} // namespace

TrayProtocol ChooseTrayProtocol(bool statusNotifierHostRegistered, const QString& platformName) {
    if (statusNotifierHostRegistered) return TrayProtocol::StatusNotifierItem;
    // Qt's fallback tray speaks X11 only; elsewhere it finds no tray and warns.
    if (platformName == QLatin1String("xcb")) return TrayProtocol::XEmbed;
    return TrayProtocol::None;
}

TrayProtocol TrayProtocolInUse() {
    static const TrayProtocol protocol =
        ChooseTrayProtocol(StatusNotifierHostRegistered(), QGuiApplication::platformName());
    return protocol;
}

std::vector<std::int32_t> TrayMessagesFor(QSystemTrayIcon::ActivationReason reason,
                                          TrayProtocol protocol) {
    if (protocol == TrayProtocol::None) return {};
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        if (protocol == TrayProtocol::StatusNotifierItem) return {kLeftDown, kLeftDoubleClick};
        return {kLeftDown};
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

QtShellNotify::QtShellNotify(QIcon icon, QMenu* hostMenu, std::function<TrayProtocol()> protocol)
    : m_icon(std::move(icon)), m_hostMenu(hostMenu), m_protocolInUse(std::move(protocol)) {}

QtShellNotify::~QtShellNotify() = default;

void QtShellNotify::Shell_NotifyIconA(std::uint32_t message,
                                      const platform::NotifyIconRecord& record) {
    if (message == platform::NIM_ADD) {
        if (m_trayIcon) return;
        m_protocol = m_protocolInUse();
        // Without a tray the program runs without an icon, as where the
        // shell refuses one; the close box then minimises.
        if (m_protocol == TrayProtocol::None) return;
        m_trayIcon = std::make_unique<QSystemTrayIcon>(m_icon);
        // The record's text is ANSI; Latin-1 is its closest match.
        m_trayIcon->setToolTip(QString::fromLatin1(TipOfRecord(record)));
        // Hosts that draw the menu themselves need it exported; on XEmbed the
        // right button reaches us instead and the logic opens the same menu.
        if (m_hostMenu != nullptr && m_protocol == TrayProtocol::StatusNotifierItem) {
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
        for (std::int32_t message : TrayMessagesFor(reason, m_protocol)) {
            // The icon may be gone after a message ("Exit"), the handler with it.
            if (!m_trayIcon) return;
            m_handler(message);
        }
    });
}

} // namespace quillamar::qt
