// The desktop notification of the last-chance warning (see desktop_notice.h).
#include "desktop_notice.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDeadlineTimer>
#include <QImage>
#include <QPixmap>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <algorithm>
#include <limits>

#include "app_icon.h"

namespace quillamar::qt {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kStopAction = QStringLiteral("stop");
const QString kPostponeAction = QStringLiteral("postpone");

// Urgency 2 is critical: notification servers keep such a notification on
// screen until the user acts on it.
constexpr uchar kCriticalUrgency = 2;
// Never expires: a warning that went by unseen would be no warning.
constexpr int kNeverExpires = 0;
// A late answer still carries the id that closes a notification on screen:
// the call never times out on its own.
constexpr int kNoCallTimeout = std::numeric_limits<int>::max();
// How long a close may take to be answered before the program stops caring.
constexpr int kCloseTimeoutMs = 500;
// The answers come on QtDBus's own thread; the end of the program looks for
// them this often rather than run the event loop (a tick must not run then).
constexpr unsigned long kSettlePollMs = 2;

// The icon's size in the notification: what servers draw beside the text.
constexpr int kImageSize = 48;

QDBusMessage Call(const QString& method) {
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

// The image-data hint's raw image, as notification servers read it: rows of RGBA bytes.
struct NotificationImage {
    int width = 0;
    int height = 0;
    int rowStride = 0;
    bool hasAlpha = true;
    int bitsPerSample = 8;
    int channels = 4;
    QByteArray data;
};

QDBusArgument& operator<<(QDBusArgument& argument, const NotificationImage& image) {
    argument.beginStructure();
    argument << image.width << image.height << image.rowStride << image.hasAlpha
             << image.bitsPerSample << image.channels << image.data;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, NotificationImage& image) {
    argument.beginStructure();
    argument >> image.width >> image.height >> image.rowStride >> image.hasAlpha >>
        image.bitsPerSample >> image.channels >> image.data;
    argument.endStructure();
    return argument;
}

// The program's own icon, as the "image-data" hint carries it: a server
// shows it even where the icon theme has no icon of ours (a build that was
// never installed).
QVariant EmbeddedIcon() {
    qDBusRegisterMetaType<NotificationImage>();
    const QImage image = AppIcon()
                             .pixmap(QSize(kImageSize, kImageSize), 1.0)
                             .toImage()
                             .convertToFormat(QImage::Format_RGBA8888);
    NotificationImage raw;
    raw.width = image.width();
    raw.height = image.height();
    raw.rowStride = static_cast<int>(image.bytesPerLine());
    raw.data = QByteArray(reinterpret_cast<const char*>(image.constBits()),
                          static_cast<qsizetype>(image.sizeInBytes()));
    return QVariant::fromValue(raw);
}

} // namespace

DesktopNotice::DesktopNotice(Identity identity, int answerWaitMs)
    : m_identity(std::move(identity)) {
    m_answerWait.setSingleShot(true);
    m_answerWait.setInterval(answerWaitMs);
    QObject::connect(&m_answerWait, &QTimer::timeout, this, [this] { GaveUpWaiting(); });
}

DesktopNotice::~DesktopNotice() = default;

void DesktopNotice::SetHandlers(std::function<void()> onStop, std::function<void()> onPostpone,
                                std::function<void()> onUnavailable) {
    m_onStop = std::move(onStop);
    m_onPostpone = std::move(onPostpone);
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

bool DesktopNotice::ShowWarning(const std::string& title, const std::string& text,
                                const std::string& postponeLabel) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A notification whose Stop could not reach us is not offered.
    if (!bus.isConnected() || !Listen()) return false;

    // Only the newest warning is wanted; an older one still on its way is
    // closed when it arrives.
    for (Sent& sent : m_sent)
        sent.wanted = false;
    // Made when first needed: most runs never warn.
    if (!m_image.isValid()) m_image = EmbeddedIcon();
    QDBusMessage notify = Call(QStringLiteral("Notify"));
    const QVariantMap hints{
        {QStringLiteral("urgency"), QVariant::fromValue(kCriticalUrgency)},
        {QStringLiteral("desktop-entry"), m_identity.desktopEntry},
        {QStringLiteral("image-data"), m_image},
    };
    QStringList actions{kStopAction, QStringLiteral("Stop")};
    if (!postponeLabel.empty()) actions << kPostponeAction << QString::fromStdString(postponeLabel);
    notify << m_identity.appName << m_id.value_or(0u) << m_identity.iconName
           << QString::fromStdString(title) << QString::fromStdString(text) << actions << hints
           << kNeverExpires;
    // The answer comes back through the event loop: the ticks go on meanwhile.
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(notify, kNoCallTimeout));
    QObject::connect(watcher.get(), &QDBusPendingCallWatcher::finished, this,
                     [this](QDBusPendingCallWatcher* finished) { Answered(finished); });
    m_sent.push_back({std::move(watcher), true});
    m_answerWait.start();
    return true;
}

void DesktopNotice::Answered(QDBusPendingCallWatcher* watcher) {
    const auto sent = std::find_if(m_sent.begin(), m_sent.end(),
                                   [watcher](const Sent& s) { return s.watcher.get() == watcher; });
    if (sent != m_sent.end()) TakeAnswer(sent);
}

void DesktopNotice::TakeAnswer(std::vector<Sent>::iterator sent) {
    const QDBusPendingReply<uint> reply = *sent->watcher;
    const bool wanted = sent->wanted;
    // This may run inside the watcher's own signal.
    sent->watcher.release()->deleteLater();
    m_sent.erase(sent);
    if (wanted) m_answerWait.stop();
    if (reply.isError()) {
        // No server, or a refusal.
        if (wanted && m_onUnavailable) m_onUnavailable();
        return;
    }
    if (wanted) {
        m_id = reply.value();
    } else {
        Close(reply.value());
    }
}

void DesktopNotice::GaveUpWaiting() {
    if (m_sent.empty() || !m_sent.back().wanted) return;
    // The window shows instead; should the notification come after all, it
    // is closed then, so the two never both stand.
    m_sent.back().wanted = false;
    if (m_onUnavailable) m_onUnavailable();
}

void DesktopNotice::WithdrawWarning() {
    m_answerWait.stop();
    for (Sent& sent : m_sent)
        sent.wanted = false;
    if (!m_id) return;
    Close(*m_id);
    m_id.reset();
}

void DesktopNotice::Close(uint id) {
    QDBusMessage close = Call(QStringLiteral("CloseNotification"));
    close << id;
    std::erase_if(m_closes, [](const QDBusPendingCall& call) { return call.isFinished(); });
    m_closes.push_back(QDBusConnection::sessionBus().asyncCall(close, kCloseTimeoutMs));
}

void DesktopNotice::SettleBeforeEnd() {
    WithdrawWarning();
    const QDeadlineTimer deadline(kSettleMs);
    while (!deadline.hasExpired()) {
        for (auto sent = m_sent.begin(); sent != m_sent.end();) {
            if (sent->watcher->isFinished()) {
                sent->wanted = false;
                TakeAnswer(sent);
                sent = m_sent.begin();
            } else {
                ++sent;
            }
        }
        const bool closed =
            std::all_of(m_closes.begin(), m_closes.end(),
                        [](const QDBusPendingCall& call) { return call.isFinished(); });
        if (m_sent.empty() && closed) return;
        QThread::msleep(kSettlePollMs);
    }
}

void DesktopNotice::ActionInvoked(uint id, const QString& actionKey) {
    if (!m_id || *m_id != id) return;
    if (actionKey == kStopAction && m_onStop) m_onStop();
    if (actionKey == kPostponeAction && m_onPostpone) m_onPostpone();
}

void DesktopNotice::NotificationClosed(uint id, uint /*reason*/) {
    // Dismissed, expired or closed after its action: the count goes on.
    if (m_id && *m_id == id) m_id.reset();
}

} // namespace quillamar::qt
