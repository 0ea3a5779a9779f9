// The desktop notification of the last-chance warning (see desktop_notice.h).
#include "desktop_notice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace quillamar::qt {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kStopAction = QStringLiteral("stop");

// Urgency 2 is critical: notification servers keep such a notification on
// screen until the user acts on it.
constexpr uchar kCriticalUrgency = 2;
// Never expires: a warning that went by unseen would be no warning.
constexpr int kNeverExpires = 0;

QDBusMessage Call(const QString& method) {
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

} // namespace

DesktopNotice::DesktopNotice(Identity identity, int timeoutMs)
    : m_identity(std::move(identity)), m_timeoutMs(timeoutMs) {}

DesktopNotice::~DesktopNotice() = default;

void DesktopNotice::SetHandlers(std::function<void()> onStop, std::function<void()> onUnavailable) {
    m_onStop = std::move(onStop);
    m_onUnavailable = std::move(onUnavailable);
}

bool DesktopNotice::Listen() {
    if (m_listening) return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Only the server that owns the name may stop the count.
    m_listening = bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                              SLOT(ActionInvoked(uint, QString))) &&
                  bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"),
                              this, SLOT(NotificationClosed(uint, uint)));
    return m_listening;
}

bool DesktopNotice::ShowWarning(const std::string& title, const std::string& text) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A notification whose Stop could not reach us is not offered.
    if (!bus.isConnected() || !Listen()) return false;

    QDBusMessage notify = Call(QStringLiteral("Notify"));
    const QVariantMap hints{
        {QStringLiteral("urgency"), QVariant::fromValue(kCriticalUrgency)},
        {QStringLiteral("desktop-entry"), m_identity.desktopEntry},
    };
    notify << m_identity.appName << m_id.value_or(0u) << m_identity.iconName
           << QString::fromStdString(title) << QString::fromStdString(text)
           << QStringList{kStopAction, QStringLiteral("Stop")} << hints << kNeverExpires;
    // The answer comes back through the event loop: the ticks go on meanwhile.
    m_pending = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(notify, m_timeoutMs));
    QObject::connect(m_pending.get(), &QDBusPendingCallWatcher::finished, this,
                     [this](QDBusPendingCallWatcher* watcher) { Answered(watcher); });
    return true;
}

void DesktopNotice::Answered(QDBusPendingCallWatcher* watcher) {
    if (watcher != m_pending.get()) return;
    // This runs inside the watcher's own signal.
    m_pending.release()->deleteLater();
    const QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError()) {
        // No server, a refusal or no answer in time.
        if (m_onUnavailable) m_onUnavailable();
        return;
    }
    m_id = reply.value();
}

void DesktopNotice::WithdrawWarning() {
    if (m_pending) {
        // Bounded by the call's own timeout. Deleting the watcher drops its
        // news of the answer, which is read here instead.
        m_pending->waitForFinished();
        const QDBusPendingReply<uint> reply = *m_pending;
        m_pending.reset();
        if (!reply.isError()) m_id = reply.value();
    }
    if (!m_id) return;
    QDBusMessage close = Call(QStringLiteral("CloseNotification"));
    close << *m_id;
    m_id.reset();
    // Waited for, briefly, so that the close has left before the program may
    // end; its answer does not matter.
    QDBusConnection::sessionBus().call(close, QDBus::Block, kCloseTimeoutMs);
}

void DesktopNotice::ActionInvoked(uint id, const QString& actionKey) {
    if (!m_id || *m_id != id || actionKey != kStopAction) return;
    if (m_onStop) m_onStop();
}

void DesktopNotice::NotificationClosed(uint id, uint /*reason*/) {
    // Dismissed, expired or closed after its action: the count goes on.
    if (m_id && *m_id == id) m_id.reset();
}

} // namespace quillamar::qt
