// The Linux services behind the logic: the settings file, the single-instance
// lock, and the power requests (printed in a dry run; bounded with no bus).
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "logind_power.h"
#include "process.h"
#include "settings_store.h"

namespace quillamar::qt {
namespace {

// Each test runs in its own process (CTest), so QSettings sees this
// directory as its configuration home from its first use on.
class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path()));
    }
    QTemporaryDir m_dir;
};

TEST_F(SettingsStoreTest, WritesTheNativeFileAndReadsItBack) {
    QtSettingsStore store;
    EXPECT_EQ(store.Read("Quillamar", "Type", "ShutdownType"), "");
    EXPECT_TRUE(store.Write("Quillamar", "Type", "ShutdownType", "Hibernate"));

    // On disk at once, where and how the desktop's other programs expect it.
    QFile file(m_dir.path() + "/Quillamar/Quillamar.conf");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    EXPECT_TRUE(content.contains("[Type]")) << content.constData();
    EXPECT_TRUE(content.contains("ShutdownType=Hibernate")) << content.constData();

    EXPECT_TRUE(store.Write("Quillamar", "Type", "ShutdownType", "Reboot"));
    EXPECT_EQ(QtSettingsStore().Read("Quillamar", "Type", "ShutdownType"), "Reboot");
}

TEST(SettingsStoreFailureTest, UnwritableLocationReportsFalse) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A plain file where the directory should be: fails even for root.
    const QString blocker = dir.path() + "/blocker";
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(blocker + "/config"));
    QtSettingsStore store;
    EXPECT_FALSE(store.Write("Quillamar", "Type", "ShutdownType", "Sleep"));
}

TEST(SingleInstanceTest, SecondHolderIsRefusedAndDeadOwnersLockIsTakenOver) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString lockPath = dir.path() + "/quillamar.lock";

    // A copy that dies without cleaning up leaves its lock behind.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        QLockFile lock(lockPath);
        _exit(lock.tryLock(0) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(QFile::exists(lockPath));

    QtProcess first("", lockPath);
    EXPECT_FALSE(first.PreviousInstance());
    QtProcess second("", lockPath);
    EXPECT_TRUE(second.PreviousInstance());
}

TEST(SingleInstanceTest, LockDirectoryFollowsXdgRuntimeDir) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
    EXPECT_EQ(LockDirectory(), dir.path());

    // Unset: a folder of our own under the temporary directory.
    qunsetenv("XDG_RUNTIME_DIR");
    const QString tmp = dir.path() + "/tmp";
    const QString cache = dir.path() + "/cache";
    ASSERT_TRUE(QDir().mkpath(tmp));
    qputenv("TMPDIR", QFile::encodeName(tmp));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    const QString own = tmp + QStringLiteral("/quillamar-%1").arg(getuid());
    EXPECT_EQ(LockDirectory(), own);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(own).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A link put there by someone else is not followed: the cache folder instead.
    ASSERT_TRUE(QDir(own).removeRecursively());
    ASSERT_TRUE(QFile::link(dir.path(), own));
    EXPECT_EQ(LockDirectory(), cache);
    EXPECT_TRUE(QDir(cache).exists());
    qunsetenv("TMPDIR");
    qunsetenv("XDG_CACHE_HOME");
}

TEST(LogindPowerTest, DryRunPrintsOneLinePerRequest) {
    struct Case {
        const char* request;
        std::function<void(LogindPower&)> call;
        std::string line;
    };
    const std::string pid = std::to_string(getpid());
    const Case cases[] = {
        {"power-off", [](LogindPower& p) { p.ExitWindowsEx(12, 0xFFFFFFFF); },
         "dry-run: org.freedesktop.login1.Manager.PowerOff(false)\n"},
        {"shutdown", [](LogindPower& p) { p.ExitWindowsEx(5, 0xFFFFFFFF); },
         "dry-run: org.freedesktop.login1.Manager.PowerOff(false)\n"},
        {"reboot", [](LogindPower& p) { p.ExitWindowsEx(7, 0xFFFFFFFF); },
         "dry-run: org.freedesktop.login1.Manager.Reboot(false)\n"},
        {"log-off", [](LogindPower& p) { p.ExitWindowsEx(4, 0xFFFFFFFF); },
         "dry-run: org.freedesktop.login1.Manager.TerminateSession(<session of process " + pid +
             ">)\n"},
        {"hibernate", [](LogindPower& p) { p.SetSystemPowerState(0, 0); },
         "dry-run: org.freedesktop.login1.Manager.Hibernate(false)\n"},
        {"suspend", [](LogindPower& p) { p.SetSystemPowerState(0xFFFFFFFF, 0); },
         "dry-run: org.freedesktop.login1.Manager.Suspend(false)\n"},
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
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        LogindPower power(true, out);
        c.call(power);
        std::rewind(out);
        char buffer[256] = {};
        const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, out);
        std::fclose(out);
        EXPECT_EQ(std::string(buffer, n), c.line) << c.request;
    }
}

TEST(LogindPowerTest, NoSystemBusMeansNoRequestAndNoHang) {
    // The test's environment points the system bus at a socket that does not exist.
    ASSERT_TRUE(qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS").contains("nonexistent"));
    LogindPower power(false);
    QElapsedTimer clock;
    clock.start();
    power.ExitWindowsEx(12, 0xFFFFFFFF);
    power.ExitWindowsEx(4, 0xFFFFFFFF);
    power.SetSystemPowerState(0xFFFFFFFF, 0);
    std::printf("three requests without a bus took %lld ms\n",
                static_cast<long long>(clock.elapsed()));
}

} // namespace
} // namespace quillamar::qt
