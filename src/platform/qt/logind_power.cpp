// logind power requests (see logind_power.h).
#include "logind_power.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>

#include "system_bus.h"

namespace quillamar::qt {

namespace {

// The session logind resolves for its caller: its own, else the user's graphical one.
const QString kAutoSession = QStringLiteral("auto");

// Error names, as logind (systemd's bus-common-errors.h) and the bus
// (the D-Bus standard, libdbus) give them; those the inhibitor meets too are
// in system_bus.h.
const QString kSleepVerbNotSupported =
    QStringLiteral("org.freedesktop.login1.SleepVerbNotSupported");
const QString kNotSupported = QStringLiteral("org.freedesktop.DBus.Error.NotSupported");
const QString kBlockedByInhibitor = QStringLiteral("org.freedesktop.login1.BlockedByInhibitorLock");
const QString kNoSessionForPid = QStringLiteral("org.freedesktop.login1.NoSessionForPID");
const QString kNoSuchSession = QStringLiteral("org.freedesktop.login1.NoSuchSession");
const QString kTimedOut = QStringLiteral("org.freedesktop.DBus.Error.TimedOut");
const QString kDisconnected = QStringLiteral("org.freedesktop.DBus.Error.Disconnected");
const QString kNoServer = QStringLiteral("org.freedesktop.DBus.Error.NoServer");
const QString kServiceUnknown = QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown");
const QString kNameHasNoOwner = QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner");

enum class Kind {
    NotSupported,
    Authorization,
    Inhibited,
    NoSession,
    NoAnswer,
    NoBus,
    NotRunning,
    Other
};

Kind KindOf(const QString& errorName) {
    if (errorName == kSleepVerbNotSupported || errorName == kNotSupported)
        return Kind::NotSupported;
    if (errorName == kAuthorizationRequired || errorName == kAccessDenied)
        return Kind::Authorization;
    if (errorName == kBlockedByInhibitor) return Kind::Inhibited;
    if (errorName == kNoSessionForPid || errorName == kNoSuchSession) return Kind::NoSession;
    if (errorName == kNoReply || errorName == kTimeout || errorName == kTimedOut) {
        return Kind::NoAnswer;
    }
    if (errorName == kDisconnected || errorName == kNoServer) return Kind::NoBus;
    if (errorName == kServiceUnknown || errorName == kNameHasNoOwner) return Kind::NotRunning;
    return Kind::Other;
}

// Bits of ExitWindowsEx's flags that choose the action; no other bit is tested, so any other bit
// (such as the force bit) changes nothing.
constexpr std::uint32_t kEwxShutdown = 0x1;
constexpr std::uint32_t kEwxReboot = 0x2;
constexpr std::uint32_t kEwxPowerOff = 0x8;

// Stand-ins for the Windows handles; nobody looks at them but the logic.
constexpr platform::WinHandle kCurrentProcessHandle = 0xFFFFFFFF;
constexpr platform::WinHandle kTokenHandle = 0x51;
constexpr std::uint32_t kShutdownPrivilegeLuid = 19;

// Text from another program, fit for one line of a message: no control
// characters, no runs of blanks, and not without end.
QString OneLine(const QString& text) {
    // A line longer than this keeps its first 200 characters and gains "...", so a text of 250
    // characters becomes 203.
    constexpr qsizetype kMaxLength = 200;
    QString line;
    // Control characters become blanks first, so that simplified() then joins them with the blanks
    // around them and trims the ends: "a\x07\x07b" becomes "a b".
    for (const QChar c : text)
        line += c.category() == QChar::Other_Control ? QChar(u' ') : c;
    line = line.simplified();
    if (line.size() > kMaxLength) line = line.left(kMaxLength) + QStringLiteral("...");
    return line;
}

// PowerRefusal holds std::string, so every text handed to it goes through UTF-8 here.
std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

} // namespace

LogindPower::LogindPower(bool dryRun, std::FILE* out, int timeoutMs)
    : m_dryRun(dryRun), m_out(out), m_timeoutMs(timeoutMs) {}

platform::WinHandle LogindPower::GetCurrentProcess() { return kCurrentProcessHandle; }

// The token handle is always the same fixed value; CloseHandle later receives it and does nothing
// with it.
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
    // previousState is left as the caller gave it; only the length is written, as zero.
    returnLength = 0;
}

void LogindPower::CloseHandle(platform::WinHandle) {}

bool LogindPower::ExitWindowsEx(std::uint32_t flags, std::uint32_t) {
    // Every request is made with interactive=false: no password dialog may
    // come up at zero when nobody is there to answer it.
    const QString no = QStringLiteral("false");
    const QString shutdown = QStringLiteral("shutdown");
    // Worked flags: 8, 9 or 1 power off; 3 is reboot, since the masked value 3 is not 1; 2
    // reboots; 0 or 4 ends the session.
    if ((flags & kEwxPowerOff) != 0 || (flags & (kEwxShutdown | kEwxReboot)) == kEwxShutdown) {
        return Make(
            {QStringLiteral("PowerOff"), {false}, no, QStringLiteral("CanPowerOff"), shutdown});
    }
    if ((flags & kEwxReboot) != 0) {
        return Make({QStringLiteral("Reboot"), {false}, no, QStringLiteral("CanReboot"), shutdown});
    }
    // Desktops start programs outside any logind session (in a systemd user
    // scope, without XDG_SESSION_ID): "auto" still finds the user's session.
    return Make({QStringLiteral("TerminateSession"),
                 {kAutoSession},
                 QStringLiteral("\"%1\"").arg(kAutoSession),
                 {},
                 {}});
}

bool LogindPower::SetSystemPowerState(std::uint32_t suspend, std::uint32_t) {
    const QString no = QStringLiteral("false");
    const QString sleep = QStringLiteral("sleep");
    // The second parameter is never read; 0 hibernates, while 1 or any other value suspends.
    if (suspend == 0) {
        return Make(
            {QStringLiteral("Hibernate"), {false}, no, QStringLiteral("CanHibernate"), sleep});
    }
    return Make({QStringLiteral("Suspend"), {false}, no, QStringLiteral("CanSuspend"), sleep});
}

std::string LogindPower::ReasonFor(const QString& errorName, const QString& errorText,
                                   int timeoutMs) {
    switch (KindOf(errorName)) {
    case Kind::NotSupported: return "it is not supported on this machine";
    case Kind::Authorization: return "it needs authentication, or other users are logged in";
    case Kind::Inhibited: return "it is blocked by an inhibitor";
    case Kind::NoSession: return "there is no session to end";
    case Kind::NoAnswer: {
        // Rounds up to whole seconds: 5000 ms gives "5 seconds", 1500 gives "2 seconds", 1000
        // gives "1 second".
        const int seconds = (timeoutMs + 999) / 1000;
        return "there was no answer within " + std::to_string(seconds) +
               (seconds == 1 ? " second" : " seconds");
    }
    case Kind::NoBus: return "there is no system bus";
    case Kind::NotRunning: return "systemd-logind is not running";
    case Kind::Other: break;
    }
    // Trailing periods are dropped so that the text fits inside a sentence: "Access denied..."
    // becomes "Access denied".
    QString text = OneLine(errorText);
    while (text.endsWith(u'.'))
        text.chop(1);
    return text.isEmpty() ? "logind gave no reason" : Utf8(text);
}

QDBusMessage LogindPower::Call(const QString& method, const QVariantList& args) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager, method);
    message.setArguments(args);
    // The reply is either a ReplyMessage or an error message; callers tell success from failure by
    // its type alone.
    return CallSystemBus(message, m_timeoutMs);
}

bool LogindPower::Make(const Request& request) {
    // In a dry run the power request itself is never sent; DryRunAnswer still asks logind a
    // read-only question so that the printed line can say how the request would fare.
    if (m_dryRun) {
        PrintDryRun(request);
        return true;
    }
    const QDBusMessage reply = Call(request.method, request.args);
    // Any reply counts as success; its arguments are not read.
    if (reply.type() == QDBusMessage::ReplyMessage) return true;

    const QString name = reply.errorName();
    // The refusal is written only here, on a failure, so it always describes the latest request
    // that failed.
    m_lastRefusal.errorName = Utf8(name);
    m_lastRefusal.reason = ReasonFor(name, reply.errorMessage(), m_timeoutMs);
    // Depending on its version, logind refuses a request that a block
    // inhibitor holds up as a needed authentication (polkit's answer for
    // ignoring the inhibitor), as a denial, or by name: the inhibitor's holder
    // is what the user can act on.
    const Kind kind = KindOf(name);
    // The log-off has no inhibited kind and never looks for an inhibitor. The lookup is one more
    // bus call with the same timeout, and when it finds nobody, ReasonFor's words stay.
    if (!request.inhibited.isEmpty() && (kind == Kind::Authorization || kind == Kind::Inhibited)) {
        const QString holder = BlockingInhibitor(request.inhibited);
        if (!holder.isEmpty()) m_lastRefusal.reason = "it is blocked by " + Utf8(holder);
    }
    return false;
}

QString LogindPower::BlockingInhibitor(const QString& what) {
    const QDBusMessage reply = Call(QStringLiteral("ListInhibitors"), {});
    // A failed call or an empty reply yields an empty string, and the caller then keeps its
    // generic reason.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    const auto list = reply.arguments().constFirst().value<QDBusArgument>();
    // The fixed order of extraction below is correct only for this signature, so any other shape
    // of reply is treated as an unknown holder.
    if (list.currentSignature() != QStringLiteral("a(ssssuu)")) return {};
    QString found;
    list.beginArray();
    // Every entry is read to the end of the array even after a match, so endArray() is reached;
    // only the first blocking match is kept.
    while (!list.atEnd()) {
        QString inhibits, who, why, mode;
        uint uid = 0, pid = 0;
        list.beginStructure();
        list >> inhibits >> who >> why >> mode >> uid >> pid;
        list.endStructure();
        // "block-weak" holds a request up just the same for an unauthorised caller.
        const bool blocks = mode == QStringLiteral("block") || mode == QStringLiteral("block-weak");
        // The inhibited kinds are colon-separated, so an entry of "shutdown:sleep" blocks both
        // "shutdown" and "sleep"; a "delay" inhibitor never counts.
        if (found.isEmpty() && blocks && inhibits.split(u':').contains(what)) {
            // A holder "X" with reason "Updating" gives "\"X\": Updating"; with an empty reason,
            // just "\"X\"".
            found = QStringLiteral("\"%1\"").arg(OneLine(who));
            if (!OneLine(why).isEmpty()) found += QStringLiteral(": ") + OneLine(why);
        }
    }
    list.endArray();
    return found;
}

void LogindPower::PrintDryRun(const Request& request) {
    const QByteArray line =
        QStringLiteral("dry-run: %1.%2(%3) \u2014 %4\n")
            .arg(kLogindManager, request.method, request.shownArgs, DryRunAnswer(request))
            .toUtf8();
    // Flushed at once, so each line appears in order even when the output is piped.
    std::fputs(line.constData(), m_out);
    std::fflush(m_out);
}

QString LogindPower::DryRunAnswer(const Request& request) {
    // The log-off has no Can* question: whether logind resolves the "auto" session is what is
    // asked instead.
    const bool asksSession = request.question.isEmpty();
    const QString question =
        asksSession ? QStringLiteral("GetSession(\"%1\")").arg(kAutoSession) : request.question;
    const QDBusMessage reply = asksSession ? Call(QStringLiteral("GetSession"), {kAutoSession})
                                           : Call(request.question, {});
    if (reply.type() != QDBusMessage::ReplyMessage) {
        const QString name = reply.errorName();
        // For the session question, a missing session is a definite answer, not a failure of the
        // call; any other error prints its reason and its name.
        if (asksSession && KindOf(name) == Kind::NoSession) {
            return question + QStringLiteral(": no such session, would be refused");
        }
        return QStringLiteral("%1: no answer, %2 (%3)")
            .arg(question,
                 QString::fromStdString(ReasonFor(name, reply.errorMessage(), m_timeoutMs)), name);
    }
    // A reply without arguments gives an empty QVariant here, and thus an empty path or an empty
    // answer.
    const QVariant first = reply.arguments().value(0);
    if (asksSession) {
        return QStringLiteral("%1: found %2").arg(question, first.value<QDBusObjectPath>().path());
    }
    const QString answer = OneLine(first.toString());
    // logind's Can* methods answer "yes", "no", "challenge" or "na"; any other answer, such as
    // "yes", is printed as it comes.
    if (answer == QStringLiteral("challenge")) {
        return question + QStringLiteral(": challenge, would need authentication");
    }
    if (answer == QStringLiteral("no") || answer == QStringLiteral("na")) {
        return QStringLiteral("%1: %2, would be refused").arg(question, answer);
    }
    return QStringLiteral("%1: %2").arg(question, answer);
}

} // namespace quillamar::qt
