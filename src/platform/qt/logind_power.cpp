// logind power requests (see logind_power.h).
#include "logind_power.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <chrono>
#include <future>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace quillamar::qt {

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");

constexpr std::uint32_t kEwxShutdown = 0x1;
constexpr std::uint32_t kEwxReboot = 0x2;
constexpr std::uint32_t kEwxPowerOff = 0x8;

// Stand-ins for the Windows handles; nobody looks at them but the logic.
constexpr platform::WinHandle kCurrentProcessHandle = 0xFFFFFFFF;
constexpr platform::WinHandle kTokenHandle = 0x51;
constexpr std::uint32_t kShutdownPrivilegeLuid = 19;

// Whether the system bus is connected, waiting at most timeoutMs. Setting up
// the connection has no timeout of its own: a bus that takes the connection
// and never answers would hold the program for ever. So the first use sets it
// up on a thread of its own, and once that has not come in time, no later use
// waits for it again.
bool SystemBusConnected(int timeoutMs) {
    static std::shared_future<bool> connected;
    static bool gaveUp = false;
    if (gaveUp) return false;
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
    if (connected.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) {
        gaveUp = true;
        return false;
    }
    return connected.get();
}

// A call on the system bus that gives up after timeoutMs; never throws, never hangs.
QDBusMessage CallSystemBus(const QDBusMessage& message, int timeoutMs) {
    if (!SystemBusConnected(timeoutMs)) return {};
    return QDBusConnection::systemBus().call(message, QDBus::Block, timeoutMs);
}

} // namespace

LogindPower::LogindPower(bool dryRun, std::FILE* out, int timeoutMs)
    : m_dryRun(dryRun), m_out(out), m_timeoutMs(timeoutMs) {}

platform::WinHandle LogindPower::GetCurrentProcess() { return kCurrentProcessHandle; }

void LogindPower::OpenProcessToken(platform::WinHandle, std::uint32_t, platform::WinHandle& token) {
    token = kTokenHandle;
}

void LogindPower::LookupPrivilegeValueA(const char*, const char*, platform::Luid& luid) {
    luid.lowPart = kShutdownPrivilegeLuid;
    luid.highPart = 0;
}

void LogindPower::AdjustTokenPrivileges(platform::WinHandle, std::int32_t,
                                        const platform::TokenPrivileges&, std::uint32_t,
                                        platform::TokenPrivileges&, std::uint32_t& returnLength) {
    returnLength = 0;
}

void LogindPower::CloseHandle(platform::WinHandle) {}

void LogindPower::ExitWindowsEx(std::uint32_t flags, std::uint32_t) {
    if ((flags & kEwxPowerOff) != 0 || (flags & (kEwxShutdown | kEwxReboot)) == kEwxShutdown) {
        Request(QStringLiteral("PowerOff"), {false}, QStringLiteral("false"));
    } else if ((flags & kEwxReboot) != 0) {
        Request(QStringLiteral("Reboot"), {false}, QStringLiteral("false"));
    } else {
        // The log-off ends the caller's own session, whatever else runs in it.
        if (m_dryRun) {
            Request(QStringLiteral("TerminateSession"), {},
                    QStringLiteral("<session of process %1>").arg(getpid()));
            return;
        }
        const QString session = OwnSessionId();
        if (session.isEmpty()) return;
        Request(QStringLiteral("TerminateSession"), {session}, session);
    }
}

void LogindPower::SetSystemPowerState(std::uint32_t suspend, std::uint32_t) {
    if (suspend == 0) {
        Request(QStringLiteral("Hibernate"), {false}, QStringLiteral("false"));
    } else {
        Request(QStringLiteral("Suspend"), {false}, QStringLiteral("false"));
    }
}

void LogindPower::Request(const QString& method, const QVariantList& args,
                          const QString& shownArgs) {
    if (m_dryRun) {
        const QByteArray line = QStringLiteral("dry-run: %1.%2(%3)\n")
                                    .arg(kManagerInterface, method, shownArgs)
                                    .toUtf8();
        std::fputs(line.constData(), m_out);
        std::fflush(m_out);
        return;
    }
    QDBusMessage message =
        QDBusMessage::createMethodCall(kService, kManagerPath, kManagerInterface, method);
    message.setArguments(args);
    // The answer is not looked at: a refused request goes unnoticed.
    CallSystemBus(message, m_timeoutMs);
}

QString LogindPower::OwnSessionId() {
    QDBusMessage bySession = QDBusMessage::createMethodCall(
        kService, kManagerPath, kManagerInterface, QStringLiteral("GetSessionByPID"));
    bySession.setArguments({static_cast<quint32>(getpid())});
    const QDBusMessage pathReply = CallSystemBus(bySession, m_timeoutMs);
    if (pathReply.type() == QDBusMessage::ReplyMessage && !pathReply.arguments().isEmpty()) {
        const auto path = pathReply.arguments().constFirst().value<QDBusObjectPath>();
        QDBusMessage getId = QDBusMessage::createMethodCall(
            kService, path.path(), QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        getId.setArguments({kSessionInterface, QStringLiteral("Id")});
        const QDBusMessage idReply = CallSystemBus(getId, m_timeoutMs);
        if (idReply.type() == QDBusMessage::ReplyMessage && !idReply.arguments().isEmpty()) {
            const QString id =
                idReply.arguments().constFirst().value<QDBusVariant>().variant().toString();
            if (!id.isEmpty()) return id;
        }
    }
    // Not a member of a logind session (started by a service, say): the
    // session the desktop announced, if any.
    return qEnvironmentVariable("XDG_SESSION_ID");
}

} // namespace quillamar::qt
