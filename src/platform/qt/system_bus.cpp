// The system bus, reached with bounds (see system_bus.h).
#include "system_bus.h"

#include <QDBusConnection>

#include <chrono>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

namespace quillamar::qt {

// The first call starts connecting on a detached thread and every later call waits on that same
// shared future; once a wait times out, or the thread cannot be started (that call reports false),
// every later call returns empty at once.
std::optional<bool> SystemBusConnected(int timeoutMs) {
    static std::mutex mutex;
    static std::shared_future<bool> connected;
    static bool gaveUp = false;
    std::shared_future<bool> attempt;
    {
        const std::lock_guard lock(mutex);
        if (gaveUp) return std::nullopt;
        if (!connected.valid()) {
            std::packaged_task<bool()> connect(
                [] { return QDBusConnection::systemBus().isConnected(); });
            connected = connect.get_future().share();
            try {
                std::thread(std::move(connect)).detach();
            } catch (const std::system_error&) {
                gaveUp = true;
                return false;
            }
        }
        // The future is copied under the lock so the wait below can run without it.
        attempt = connected;
    }
    // Waited for outside the lock: another caller may have a shorter bound.
    if (attempt.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) {
        // The connecting thread may still finish later, but no caller waits for it again.
        const std::lock_guard lock(mutex);
        gaveUp = true;
        return std::nullopt;
    }
    return attempt.get();
}

QDBusMessage CallSystemBus(const QDBusMessage& message, int timeoutMs) {
    // Each step gets the full bound, so a call may take up to about twice timeoutMs, e.g. 1000 ms
    // to connect plus 1000 ms for the reply.
    const std::optional<bool> connected = SystemBusConnected(timeoutMs);
    if (!connected) {
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Timeout"),
                                        QStringLiteral("the system bus did not answer"));
    }
    if (!*connected) {
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
                                        QStringLiteral("not connected to the system bus"));
    }
    const QDBusMessage reply = QDBusConnection::systemBus().call(message, QDBus::Block, timeoutMs);
    // Any other kind of message is turned into a NoReply error, so callers only ever see a reply
    // or an error.
    if (reply.type() == QDBusMessage::ReplyMessage || reply.type() == QDBusMessage::ErrorMessage) {
        return reply;
    }
    return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
                                    QStringLiteral("no reply"));
}

} // namespace quillamar::qt
