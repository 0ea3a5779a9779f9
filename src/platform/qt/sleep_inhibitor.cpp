// Keeping the machine awake while counting (see sleep_inhibitor.h).
#include "sleep_inhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDeadlineTimer>
#include <QPromise>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "logind_power.h"
#include "system_bus.h"

namespace quillamar::qt {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInhibitInterface = QStringLiteral("org.freedesktop.portal.Inhibit");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kRequestPathPrefix = QStringLiteral("/org/freedesktop/portal/desktop/request/");
// The portal's Suspend: the desktop's own suspend of an idle machine.
constexpr uint kInhibitSuspend = 4;

// logind's idle action is its suspend of an idle machine; "block" holds it
// off for as long as the descriptor is open.
const QString kIdle = QStringLiteral("idle");
const QString kBlock = QStringLiteral("block");

const std::string kHoldFailed = "could not keep the computer awake: ";
// A release looks for the answer this often rather than run the event loop:
// a tick must not run inside it.
constexpr unsigned long kPollMs = 2;
// A hold the portal took after its release is let go without anyone waiting.
constexpr int kLateCloseTimeoutMs = 5000;

QDBusMessage PortalClose(const QString& handle) {
    return QDBusMessage::createMethodCall(kPortalService, handle, kRequestInterface,
                                          QStringLiteral("Close"));
}

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

// Why logind did not take the inhibitor, in the user's words, with its error name.
std::string LogindRefusal(const QDBusMessage& reply, int timeoutMs) {
    const QString name = reply.errorName();
    const std::string why = name == kAccessDenied || name == kAuthorizationRequired
                                ? "logind did not allow it"
                                : LogindPower::ReasonFor(name, reply.errorMessage(), timeoutMs);
    return why + " (" + Utf8(name) + ")";
}

} // namespace

SleepInhibitor::SleepInhibitor(QString who, std::FILE* err, int holdMs, int releaseMs)
    : m_who(std::move(who)), m_err(err), m_holdMs(holdMs), m_releaseMs(releaseMs) {}

SleepInhibitor::~SleepInhibitor() { Release(); }

void SleepInhibitor::Hold(const std::string& reason) {
    if (m_wanted) return;
    m_wanted = true;
    m_reason = QString::fromStdString(reason);
    AskPortal();
}

void SleepInhibitor::AskPortal() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        AskLogind();
        return;
    }
    // The request object is named before asking, so that the portal's word
    // on it (a refusal by its backend comes as a signal there) cannot come
    // before we listen.
    const QString token = QStringLiteral("quillamar%1").arg(QRandomGenerator::global()->generate());
    m_handle = kRequestPathPrefix + bus.baseService().mid(1).replace(u'.', u'_') + u'/' + token;
    ListenForResponse(true);
    QDBusMessage inhibit = QDBusMessage::createMethodCall(
        kPortalService, kPortalPath, kInhibitInterface, QStringLiteral("Inhibit"));
    // No parent window: the inhibitor is the count's, and the window is
    // often hidden in the tray the whole time.
    inhibit << QString() << kInhibitSuspend
            << QVariantMap{{QStringLiteral("handle_token"), token},
                           {QStringLiteral("reason"), m_reason}};
    m_step = Step::AskingPortal;
    m_portalCall = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(inhibit, m_holdMs));
    QObject::connect(m_portalCall.get(), &QDBusPendingCallWatcher::finished, this,
                     [this] { TakePortalAnswer(); });
}

void SleepInhibitor::TakePortalAnswer() {
    if (m_step != Step::AskingPortal || !m_portalCall->isFinished()) return;
    const QDBusPendingReply<QDBusObjectPath> reply = *m_portalCall;
    // This may run inside the watcher's own signal.
    m_portalCall->disconnect(this);
    m_portalCall.release()->deleteLater();
    if (reply.isError()) {
        ListenForResponse(false);
        // No portal, one without an inhibitor, or one that would not: logind
        // is asked, unless the count is already over; then nothing is held
        // and nothing needs to be, which is no failure to speak of.
        if (m_wanted) {
            AskLogind();
        } else {
            m_step = Step::Refused;
        }
        return;
    }
    // Portals older than the named request objects choose their own.
    const QString handle = reply.value().path();
    if (handle != m_handle) {
        ListenForResponse(false);
        m_handle = handle;
        ListenForResponse(true);
    }
    m_step = Step::HeldByPortal;
}

void SleepInhibitor::PortalResponse(uint response, const QVariantMap& /*results*/) {
    // 0: the portal's backend holds it. Anything else: it would not, and the
    // request object means nothing any more.
    if (response == 0 || !m_wanted) return;
    if (m_step == Step::AskingPortal) {
        m_portalCall->disconnect(this);
        m_portalCall.release()->deleteLater();
    } else if (m_step != Step::HeldByPortal) {
        return;
    }
    ListenForResponse(false);
    AskLogind();
}

void SleepInhibitor::AskLogind() {
    QDBusMessage inhibit = QDBusMessage::createMethodCall(
        kLogindService, kLogindPath, kLogindManager, QStringLiteral("Inhibit"));
    inhibit << kIdle << m_who << m_reason << kBlock;
    QPromise<LogindAnswer> promise;
    m_logindAnswer = promise.future();
    const int timeoutMs = m_holdMs;
    try {
        // Reaching the system bus can hang, and only the window would wait:
        // the call runs on a thread of its own.
        std::thread([promise = std::move(promise), inhibit, timeoutMs]() mutable {
            promise.start();
            promise.addResult(std::make_shared<QDBusMessage>(CallSystemBus(inhibit, timeoutMs)));
            promise.finish();
        }).detach();
    } catch (const std::system_error& e) {
        m_logindAnswer = {};
        m_step = Step::Refused;
        Say(kHoldFailed + e.what());
        return;
    }
    m_step = Step::AskingLogind;
    m_logindCall = std::make_unique<QFutureWatcher<LogindAnswer>>();
    QObject::connect(m_logindCall.get(), &QFutureWatcherBase::finished, this,
                     [this] { TakeLogindAnswer(); });
    m_logindCall->setFuture(m_logindAnswer);
}

void SleepInhibitor::TakeLogindAnswer() {
    if (m_step != Step::AskingLogind || !m_logindAnswer.isFinished()) return;
    // The descriptor must have no other holder than m_logindFd, or closing
    // that would not let go.
    const LogindAnswer answer =
        m_logindAnswer.resultCount() > 0 ? m_logindAnswer.result() : nullptr;
    const QDBusMessage reply = answer ? std::exchange(*answer, QDBusMessage()) : QDBusMessage();
    m_logindAnswer = {};
    // This may run inside the watcher's own signal.
    m_logindCall->disconnect(this);
    m_logindCall.release()->deleteLater();
    if (reply.type() == QDBusMessage::ReplyMessage) {
        const auto fd = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().value(0));
        if (fd.isValid()) {
            m_logindFd = fd;
            m_step = Step::HeldByLogind;
            return;
        }
    }
    m_step = Step::Refused;
    // A refusal that comes once the count is over came too late to matter.
    if (!m_wanted) return;
    Say(kHoldFailed + (reply.type() == QDBusMessage::ErrorMessage
                           ? LogindRefusal(reply, m_holdMs)
                           : std::string("logind answered without an inhibitor")));
}

void SleepInhibitor::Release() {
    if (!m_wanted) return;
    m_wanted = false;
    // A hold on its way is waited for: should it be taken, it is let go
    // before the request that may follow.
    const QDeadlineTimer deadline(m_releaseMs);
    while (m_step == Step::AskingPortal || m_step == Step::AskingLogind) {
        if (m_step == Step::AskingPortal && m_portalCall->isFinished()) {
            TakePortalAnswer();
        } else if (m_step == Step::AskingLogind && m_logindAnswer.isFinished()) {
            TakeLogindAnswer();
        } else if (deadline.hasExpired()) {
            LeaveUnanswered();
        } else {
            QThread::msleep(kPollMs);
        }
    }
    if (m_step == Step::HeldByPortal) ClosePortalRequest(m_releaseMs);
    // logind lets go once the descriptor is closed; this is its one holder.
    m_logindFd = QDBusUnixFileDescriptor();
    m_step = Step::None;
}

void SleepInhibitor::LeaveUnanswered() {
    if (m_step == Step::AskingPortal) {
        ListenForResponse(false);
        // Should the portal take it after all, it is let go as soon as it says so.
        QDBusPendingCallWatcher* late = m_portalCall.get();
        late->disconnect(this);
        QObject::connect(late, &QDBusPendingCallWatcher::finished, this,
                         [this, late] { LateAnswer(late); });
        m_late.push_back(std::move(m_portalCall));
    } else {
        // The descriptor of a late answer closes with the answer, which
        // nobody keeps now.
        m_logindCall.reset();
        m_logindAnswer = {};
    }
    // The count stopped before the system answered: there is nothing left
    // to keep awake, so nothing to report either.
    m_step = Step::Refused;
}

void SleepInhibitor::LateAnswer(QDBusPendingCallWatcher* watcher) {
    const auto late = std::find_if(m_late.begin(), m_late.end(),
                                   [watcher](const auto& w) { return w.get() == watcher; });
    if (late == m_late.end()) return;
    const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (!reply.isError()) {
        QDBusConnection::sessionBus().asyncCall(PortalClose(reply.value().path()),
                                                kLateCloseTimeoutMs);
    }
    late->release()->deleteLater();
    m_late.erase(late);
}

void SleepInhibitor::ClosePortalRequest(int timeoutMs) {
    ListenForResponse(false);
    // The portal answers once its backend has let go.
    const QDBusMessage reply =
        QDBusConnection::sessionBus().call(PortalClose(m_handle), QDBus::Block, timeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) return;
    const QString name = reply.errorName();
    const std::string why =
        name == kNoReply || name == kTimeout || reply.type() != QDBusMessage::ErrorMessage
            ? "no answer within " + std::to_string(timeoutMs) + " ms"
            : Utf8(reply.errorMessage().simplified().left(200)) + " (" + Utf8(name) + ")";
    Say("the desktop portal may still keep the computer awake: " + why);
}

void SleepInhibitor::ListenForResponse(bool listen) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString signal = QStringLiteral("Response");
    const char* slot = SLOT(PortalResponse(uint, QVariantMap));
    if (listen) {
        bus.connect(kPortalService, m_handle, kRequestInterface, signal, this, slot);
    } else {
        bus.disconnect(kPortalService, m_handle, kRequestInterface, signal, this, slot);
    }
}

void SleepInhibitor::Say(const std::string& line) {
    std::fprintf(m_err, "quillamar: %s\n", line.c_str());
    std::fflush(m_err);
}

} // namespace quillamar::qt
