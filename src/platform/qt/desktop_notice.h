// The last-chance warning on Linux: a desktop notification through
// org.freedesktop.Notifications on the session bus, with a "Stop" action.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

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

    explicit DesktopNotice(Identity identity, int timeoutMs = kDefaultTimeoutMs);
    ~DesktopNotice() override;

    // onStop: the user chose Stop in the notification; onUnavailable: the
    // server refused it or did not answer in time.
    void SetHandlers(std::function<void()> onStop, std::function<void()> onUnavailable);

    // Sends the notification without waiting for the answer; false when there
    // is no session bus at all.
    bool ShowWarning(const std::string& title, const std::string& text) override;
    // Closes the notification. A notification still being sent is waited for
    // (at most its timeout) so that it cannot appear after this; the close is
    // sent before this returns.
    void WithdrawWarning() override;

    // How long the server has to answer the notification; most start on demand.
    static constexpr int kDefaultTimeoutMs = 2500;
    // How long a close may hold the program up.
    static constexpr int kCloseTimeoutMs = 500;

private slots:
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);

private:
    bool Listen();
    void Answered(QDBusPendingCallWatcher* watcher);

    Identity m_identity;
    int m_timeoutMs;
    std::function<void()> m_onStop;
    std::function<void()> m_onUnavailable;
    bool m_listening = false;
    // The notification being sent, until the server's answer is in.
    std::unique_ptr<QDBusPendingCallWatcher> m_pending;
    // The server's id of the notification on screen.
    std::optional<uint> m_id;
};

} // namespace quillamar::qt
