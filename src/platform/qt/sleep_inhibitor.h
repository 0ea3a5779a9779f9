// Keeping the machine awake while counting, on Linux: the desktop portal's
// inhibitor against suspend, or where no portal takes it, logind's inhibitor
// of the idle action. Never logind's "sleep" or "shutdown": a suspend the user
// asks for must never be held up by us.
#pragma once

#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/keep_awake.h"

class QDBusPendingCallWatcher;

namespace quillamar::qt {

class SleepInhibitor : public QObject, public platform::KeepAwake {
    Q_OBJECT

public:
    // who: the program's name as logind lists the inhibitor; the line that
    // says a hold or a release failed goes to err.
    explicit SleepInhibitor(QString who, std::FILE* err = stderr, int holdMs = kHoldMs,
                            int releaseMs = kReleaseMs);
    // Lets go of what is still held.
    ~SleepInhibitor() override;

    // Asks without waiting for the answer: the window goes on meanwhile.
    void Hold(const std::string& reason) override;
    // Waits at most releaseMs for a hold still on its way, and at most
    // releaseMs again for the portal to take the release.
    void Release() override;

    // How long the portal, and then logind, each have to answer a hold.
    // Nothing waits on it, so it is as long as logind has for a power request;
    // a portal that is started on demand needs a moment.
    static constexpr int kHoldMs = 5000;
    // The request at zero follows a release at once; a service that answers
    // at all answers in milliseconds.
    static constexpr int kReleaseMs = 1000;

private slots:
    void PortalResponse(uint response, const QVariantMap& results);

private:
    enum class Step {
        None,
        AskingPortal,
        HeldByPortal,
        AskingLogind,
        HeldByLogind,
        // Nobody took it; the user was told once.
        Refused,
    };

    void AskPortal();
    void AskLogind();
    // Each reads the answer that came for the current hold and goes on from it.
    void TakePortalAnswer();
    void TakeLogindAnswer();
    void ClosePortalRequest(int timeoutMs);
    void ListenForResponse(bool listen);
    // Leaves a hold unanswered by the end of the release: what comes for it
    // later is let go at once.
    void LeaveUnanswered();
    void LateAnswer(QDBusPendingCallWatcher* watcher);
    void Say(const std::string& line);

    QString m_who;
    std::FILE* m_err;
    int m_holdMs;
    int m_releaseMs;
    // Between Hold and Release.
    bool m_wanted = false;
    Step m_step = Step::None;
    QString m_reason;
    // The portal's request object: the one we named before asking, then the
    // one the portal answered with.
    QString m_handle;
    std::unique_ptr<QDBusPendingCallWatcher> m_portalCall;
    // logind's answer, taken out of the future when read: whatever stays in
    // it (a late answer nobody reads) closes with the future.
    using LogindAnswer = std::shared_ptr<QDBusMessage>;
    QFuture<LogindAnswer> m_logindAnswer;
    std::unique_ptr<QFutureWatcher<LogindAnswer>> m_logindCall;
    // logind holds its inhibitor while this descriptor is open.
    QDBusUnixFileDescriptor m_logindFd;
    // Portal holds whose answers are still to come after their release.
    std::vector<std::unique_ptr<QDBusPendingCallWatcher>> m_late;
};

} // namespace quillamar::qt
