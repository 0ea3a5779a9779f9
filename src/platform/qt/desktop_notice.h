// The last-chance warning on Linux: a desktop notification through
// org.freedesktop.Notifications on the session bus, with a "Stop" action and
// one that postpones the count.
#pragma once

#include <QDBusPendingCall>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/warning_notice.h"

class QDBusPendingCallWatcher;

namespace quillamar::qt {

class DesktopNotice : public QObject, public platform::WarningNotice {
    Q_OBJECT

public:
    struct Identity {
        // The program's name as the notification shows it.
        QString appName;
        // The installed theme icon's name.
        QString iconName;
        // The desktop entry's id (the file name without ".desktop").
        QString desktopEntry;
    };

    explicit DesktopNotice(Identity identity, int answerWaitMs = kDefaultAnswerWaitMs);
    ~DesktopNotice() override;

    // onStop, onPostpone: the user chose Stop or the postpone in the
    // notification; onUnavailable: the server refused it or did not answer in time.
    void SetHandlers(std::function<void()> onStop, std::function<void()> onPostpone,
                     std::function<void()> onUnavailable);

    // Sends the notification without waiting for the answer; false when there
    // is no session bus at all.
    bool ShowWarning(const std::string& title, const std::string& text,
                     const std::string& postponeLabel) override;
    // Closes the notification without waiting on the server. One whose id has
    // not come yet is closed when the id comes, however late.
    void WithdrawWarning() override;
    // Waits, at most kSettleMs, for the ids still to come and for the closes
    // sent to be taken, and closes what came late.
    void SettleBeforeEnd() override;

    // How long the server has to answer before the warning counts as not
    // shown; most servers start on demand.
    static constexpr int kDefaultAnswerWaitMs = 2500;
    // How long the end of the program waits on the notification server.
    static constexpr int kSettleMs = 2000;

private slots:
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);

private:
    // A Notify call whose answer has not been read.
    struct Sent {
        std::unique_ptr<QDBusPendingCallWatcher> watcher;
        // False once withdrawn, or once it counted as not shown: its id,
        // when it comes, only serves to close it.
        bool wanted = true;
    };

    bool Listen();
    void Answered(QDBusPendingCallWatcher* watcher);
    // Reads the answer of one sent Notify call and forgets the call.
    void TakeAnswer(std::vector<Sent>::iterator sent);
    void GaveUpWaiting();
    void Close(uint id);

    Identity m_identity;
    std::function<void()> m_onStop;
    std::function<void()> m_onPostpone;
    std::function<void()> m_onUnavailable;
    bool m_listening = false;
    std::vector<Sent> m_sent;
    // The server's id of the notification on screen that is still wanted.
    std::optional<uint> m_id;
    // Closes sent and not yet answered: they must leave before the program does.
    std::vector<QDBusPendingCall> m_closes;
    QTimer m_answerWait;
    // The "image-data" hint, made at the first warning.
    QVariant m_image;
};

} // namespace quillamar::qt
