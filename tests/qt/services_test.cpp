// The Linux services behind the logic: the settings file, the single-instance
// lock, the power requests (printed in a dry run; bounded and refused with
// no bus; logind's errors in the user's words), and the inhibitor that keeps
// the machine awake (one line and no hang with no bus).
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "logind_power.h"
#include "process.h"
#include "settings_store.h"
#include "sleep_inhibitor.h"

namespace quillamar::qt {
namespace {

// Each test runs in its own process (CTest), so QSettings sees this
// directory as its configuration home from its first use on.
class SettingsStoreTest : public ::testing::Test {
protected:
    // The variable must be set before the test body makes its first store. ASSERT_TRUE ends the
    // test here if the temporary directory could not be made.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path()));
    }
    // The directory is deleted with the fixture, and the settings file inside it goes too.
    QTemporaryDir m_dir;
};

// A key never written reads as an empty string. Write returns true once the value is stored.
TEST_F(SettingsStoreTest, WritesTheNativeFileAndReadsItBack) {
    QtSettingsStore store;
    EXPECT_EQ(store.Read("Quillamar", "Type", "ShutdownType"), "");
    EXPECT_TRUE(store.Write("Quillamar", "Type", "ShutdownType", "Hibernate"));

    // On disk at once, where and how the desktop's other programs expect it.
    QFile file(m_dir.path() + "/Quillamar/Quillamar.conf");
    // The application name serves as both the folder and the file name, and the section becomes
    // the [Type] group.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    EXPECT_TRUE(content.contains("[Type]")) << content.constData();
    EXPECT_TRUE(content.contains("ShutdownType=Hibernate")) << content.constData();

    // A new store reads the second value, so it has reached the file and is not held only by the
    // writing object.
    EXPECT_TRUE(store.Write("Quillamar", "Type", "ShutdownType", "Reboot"));
    EXPECT_EQ(QtSettingsStore().Read("Quillamar", "Type", "ShutdownType"), "Reboot");
}

// OverrideForThisRun changes what this store object reads, and nothing else.
TEST_F(SettingsStoreTest, AnOverrideIsReadForItsEntryAloneAndNeverWritten) {
    QtSettingsStore store;
    ASSERT_TRUE(store.Write("Quillamar", "Type", "ShutdownType", "Sleep"));
    QFile file(m_dir.path() + "/Quillamar/Quillamar.conf");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file's bytes are kept so that the override can be shown not to touch them.
    const QByteArray before = file.readAll();
    file.close();

    // The overridden key was never written to the file.
    store.OverrideForThisRun("Quillamar", "Warning", "Seconds", "30");
    EXPECT_EQ(store.Read("Quillamar", "Warning", "Seconds"), "30");
    EXPECT_EQ(store.Read("Quillamar", "Type", "ShutdownType"), "Sleep");
    // A fresh store does not see the override, so it lives only in the object that was given it.
    EXPECT_EQ(QtSettingsStore().Read("Quillamar", "Warning", "Seconds"), "");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file is unchanged byte for byte.
    EXPECT_EQ(file.readAll(), before);
}

TEST(SettingsStoreFailureTest, UnwritableLocationReportsFalse) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A plain file where the directory should be: fails even for root.
    const QString blocker = dir.path() + "/blocker";
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The configuration home is a path inside a regular file, so the store's folder cannot be
    // created and Write must return false.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(blocker + "/config"));
    QtSettingsStore store;
    EXPECT_FALSE(store.Write("Quillamar", "Type", "ShutdownType", "Sleep"));
}

// A lock left by a dead process does not block the next copy. Once that copy holds the lock, a
// later one is told a previous instance runs.
TEST(SingleInstanceTest, SecondHolderIsRefusedAndDeadOwnersLockIsTakenOver) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString lockPath = dir.path() + "/quillamar.lock";

    // A copy that dies without cleaning up leaves its lock behind.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        QLockFile lock(lockPath);
        // _exit runs no destructors, so the QLockFile is never unlocked and its file stays behind
        // naming a process that has ended.
        _exit(lock.tryLock(0) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // An exit status of 0 means the child did take the lock.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(QFile::exists(lockPath));

    // The first copy takes over the stale lock and reports no previous instance. The second copy
    // then finds the first one holding it.
    QtProcess first("", lockPath);
    EXPECT_FALSE(first.PreviousInstance());
    QtProcess second("", lockPath);
    EXPECT_TRUE(second.PreviousInstance());
}

TEST(SingleInstanceTest, LockDirectoryFollowsXdgRuntimeDir) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // With XDG_RUNTIME_DIR set, that directory is used as it is.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
    EXPECT_EQ(LockDirectory(), dir.path());

    // Unset: a folder of our own under the temporary directory.
    qunsetenv("XDG_RUNTIME_DIR");
    const QString tmp = dir.path() + "/tmp";
    const QString cache = dir.path() + "/cache";
    ASSERT_TRUE(QDir().mkpath(tmp));
    // Both fallbacks point inside the temporary directory, so nothing outside it is touched. The
    // cache folder is not created beforehand.
    qputenv("TMPDIR", QFile::encodeName(tmp));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    // The own folder is named with the user's numeric id.
    const QString own = tmp + QStringLiteral("/quillamar-%1").arg(getuid());
    EXPECT_EQ(LockDirectory(), own);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(own).constData(), &info), 0);
    // The folder is made readable, writable and searchable by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A link put there by someone else is not followed: the cache folder instead.
    ASSERT_TRUE(QDir(own).removeRecursively());
    // A symbolic link now stands where the own folder was, pointing elsewhere.
    ASSERT_TRUE(QFile::link(dir.path(), own));
    // The cache folder is chosen instead, and it is created on the way.
    EXPECT_EQ(LockDirectory(), cache);
    EXPECT_TRUE(QDir(cache).exists());
    // The environment is restored so that anything running later in this process does not see
    // these paths.
    qunsetenv("TMPDIR");
    qunsetenv("XDG_CACHE_HOME");
}

TEST(LogindPowerTest, DryRunPrintsOneLinePerRequestWithWhatLogindSaysOfIt) {
    // The test's environment points the system bus at a socket that does not
    // exist: each line says so where logind's answer would stand.
    struct Case {
        const char* request;
        std::function<void(LogindPower&)> call;
        std::string line;
    };
    // The same reason and error-name pair is returned by LastRefusal in the next test.
    const std::string noBus =
        "no answer, there is no system bus (org.freedesktop.DBus.Error.Disconnected)\n";
    // The expected lines show how the values map to requests. ExitWindowsEx flags 12 and 5 both
    // become PowerOff, 7 becomes Reboot, and 4 becomes TerminateSession checked through
    // GetSession. SetSystemPowerState 0 becomes Hibernate and 0xFFFFFFFF becomes Suspend. The
    // privilege calls print nothing at all.
    const Case cases[] = {
        {"power-off", [](LogindPower& p) { p.ExitWindowsEx(12, 0xFFFFFFFF); },
         "dry-run: org.freedesktop.login1.Manager.PowerOff(false) \u2014 CanPowerOff: " + noBus},
        {"shutdown", [](LogindPower& p) { p.ExitWindowsEx(5, 0xFFFFFFFF); },
         "dry-run: org.freedesktop.login1.Manager.PowerOff(false) \u2014 CanPowerOff: " + noBus},
        {"reboot", [](LogindPower& p) { p.ExitWindowsEx(7, 0xFFFFFFFF); },
         "dry-run: org.freedesktop.login1.Manager.Reboot(false) \u2014 CanReboot: " + noBus},
        {"log-off", [](LogindPower& p) { p.ExitWindowsEx(4, 0xFFFFFFFF); },
         "dry-run: org.freedesktop.login1.Manager.TerminateSession(\"auto\") \u2014 "
         "GetSession(\"auto\"): " +
             noBus},
        {"hibernate", [](LogindPower& p) { p.SetSystemPowerState(0, 0); },
         "dry-run: org.freedesktop.login1.Manager.Hibernate(false) \u2014 CanHibernate: " + noBus},
        {"suspend", [](LogindPower& p) { p.SetSystemPowerState(0xFFFFFFFF, 0); },
         "dry-run: org.freedesktop.login1.Manager.Suspend(false) \u2014 CanSuspend: " + noBus},
        {"privilege steps",
         [](LogindPower& p) {
             platform::WinHandle token = 0;
             platform::Luid luid;
             platform::TokenPrivileges state{1, {}, 2}, previous;
             std::uint32_t length = 99;
             p.OpenProcessToken(p.GetCurrentProcess(), 0x28, token);
             p.LookupPrivilegeValueA("", "SeShutdownPrivilege", luid);
             p.AdjustTokenPrivileges(token, 0, state, 16, previous, length);
             p.CloseHandle(token);
         },
         ""},
    };
    for (const Case& c : cases) {
        // Each case writes to its own temporary file, so lines cannot mix between cases.
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        // The true argument selects a dry run, which prints to out instead of sending the request.
        LogindPower power(true, out);
        c.call(power);
        // The writes left the position at the end, so the file is rewound before reading.
        std::rewind(out);
        char buffer[512] = {};
        // At most 511 bytes are read, which leaves room for the zero. Longer output would be cut
        // and then fail the comparison.
        const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, out);
        std::fclose(out);
        EXPECT_EQ(std::string(buffer, n), c.line) << c.request;
    }
}

TEST(LogindPowerTest, NoSystemBusIsARefusalAndNoHang) {
    // The test relies on the environment that the test main sets up. Without it, real requests
    // could reach a live logind.
    ASSERT_TRUE(qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS").contains("nonexistent"));
    // False selects real requests, with the default output.
    LogindPower power(false);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(power.ExitWindowsEx(12, 0xFFFFFFFF));
    EXPECT_FALSE(power.ExitWindowsEx(4, 0xFFFFFFFF));
    EXPECT_FALSE(power.SetSystemPowerState(0xFFFFFFFF, 0));
    // LastRefusal describes the most recent request, the suspend.
    EXPECT_EQ(power.LastRefusal().reason, "there is no system bus");
    EXPECT_EQ(power.LastRefusal().errorName, "org.freedesktop.DBus.Error.Disconnected");
    // The time is printed for inspection rather than checked against a bound.
    std::printf("three requests without a bus took %lld ms\n",
                static_cast<long long>(clock.elapsed()));
}

// Known error names map to fixed reasons. Timeouts state the wait in whole seconds: 1000 ms gives
// "1 second" in the singular, and 1500 ms gives "2 seconds". For other names, logind's text is put
// on one line: the newline and tab become blanks, the escape character is dropped but the "[31m"
// after it stays, and trailing dots are removed. Empty text gives a fixed phrase.
TEST(LogindPowerTest, ErrorNamesBecomeReasons) {
    const struct {
        const char* name;
        const char* text;
        int timeoutMs;
        const char* reason;
    } cases[] = {
        {"org.freedesktop.login1.SleepVerbNotSupported", "Sleep verb \"hibernate\" not supported",
         5000, "it is not supported on this machine"},
        {"org.freedesktop.DBus.Error.NotSupported", "", 5000,
         "it is not supported on this machine"},
        {"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired",
         "Interactive authentication required.", 5000,
         "it needs authentication, or other users are logged in"},
        {"org.freedesktop.DBus.Error.AccessDenied", "Access denied", 5000,
         "it needs authentication, or other users are logged in"},
        {"org.freedesktop.login1.BlockedByInhibitorLock",
         "Operation denied due to active block inhibitor", 5000, "it is blocked by an inhibitor"},
        {"org.freedesktop.login1.NoSessionForPID",
         "Caller does not belong to any known session and doesn't own any suitable session.", 5000,
         "there is no session to end"},
        {"org.freedesktop.login1.NoSuchSession", "No session 'auto' known", 5000,
         "there is no session to end"},
        {"org.freedesktop.DBus.Error.NoReply", "Did not receive a reply.", 5000,
         "there was no answer within 5 seconds"},
        {"org.freedesktop.DBus.Error.Timeout", "", 1000, "there was no answer within 1 second"},
        {"org.freedesktop.DBus.Error.Timeout", "", 1500, "there was no answer within 2 seconds"},
        {"org.freedesktop.DBus.Error.Disconnected", "Not connected to D-Bus server", 5000,
         "there is no system bus"},
        {"org.freedesktop.DBus.Error.ServiceUnknown",
         "The name org.freedesktop.login1 was not provided by any .service files", 5000,
         "systemd-logind is not running"},
        // Anything else speaks in logind's own words, on one line, without its full stop.
        {"org.freedesktop.login1.OperationInProgress",
         "There's already a shutdown or sleep operation in progress.", 5000,
         "There's already a shutdown or sleep operation in progress"},
        {"org.example.Odd", "two\nlines\tand\x1b[31m colour...", 5000, "two lines and [31m colour"},
        {"org.example.Silent", "", 5000, "logind gave no reason"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LogindPower::ReasonFor(QString::fromUtf8(c.name), QString::fromUtf8(c.text),
                                         c.timeoutMs),
                  c.reason)
            << c.name;
    }
}

TEST(SleepInhibitorTest, WithNoBusAtAllARefusalWhileCountingIsOneLineAndNothingHangs) {
    ASSERT_TRUE(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").contains("nonexistent"));
    ASSERT_TRUE(qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS").contains("nonexistent"));
    char* text = nullptr;
    std::size_t size = 0;
    // open_memstream collects the inhibitor's error output in memory. text and size are updated on
    // each flush and finalised by fclose.
    std::FILE* err = open_memstream(&text, &size);
    ASSERT_NE(err, nullptr);
    // This sees only what the stream has flushed so far.
    const auto lines = [&] { return QString::fromUtf8(text, static_cast<qsizetype>(size)); };
    QElapsedTimer clock;
    clock.start();
    {
        // The inhibitor is scoped so that its destructor releases the last hold before the stream
        // is closed.
        SleepInhibitor inhibitor(QStringLiteral("Quillamar"), err);
        // Refused while counting: said once the answer comes, not at the release.
        inhibitor.Hold("Power off in 1 minute, when the countdown ends");
        // qWaitFor processes events while it waits, so the asynchronous refusal can arrive and be
        // written.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !lines().isEmpty(); }, 10000))
            << "no line within 10 s of a hold with no bus";
        inhibitor.Release();
        // Let go before the answer could be read: the count is over, and the
        // refusal no longer matters to anyone.
        inhibitor.Hold("Power off in 2 seconds, when the countdown ends");
        inhibitor.Release();
        // Held again when the program ends: the release comes with it.
        inhibitor.Hold("Power off in 3 seconds, when the countdown ends");
    }
    // Closing the stream finalises text and size before the last read.
    std::fclose(err);
    const QStringList said = lines().split(u'\n', Qt::SkipEmptyParts);
    // The buffer came from open_memstream, so it is freed here.
    std::free(text);
    // Exactly one line is expected for the three holds, because only the first refusal is
    // reported.
    EXPECT_EQ(said, QStringList{"quillamar: could not keep the computer awake: there is no system "
                                "bus (org.freedesktop.DBus.Error.Disconnected)"});
    // The time is printed for inspection, not asserted.
    std::printf("three holds without a bus took %lld ms\n",
                static_cast<long long>(clock.elapsed()));
}

} // namespace
} // namespace quillamar::qt
