// Process services on Linux (see process.h).
#include "process.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define QUILLAMAR_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLAMAR_LEAK_CHECK 1
#endif
#endif
#ifdef QUILLAMAR_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

#include "app_bus.h"

namespace quillamar::qt {

namespace {

// How long a second start waits for the running copy to show itself.
constexpr int kShowRunningCopyTimeoutMs = 2000;

} // namespace

QString LockDirectory() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return runtime;
    // The temporary directory is shared by all users: our folder there is used
    // only while it is ours alone (a real folder, our own), or anyone could
    // hold the lock in our stead.
    const QString own = QDir::tempPath() + QStringLiteral("/quillamar-%1").arg(getuid());
    const QByteArray ownPath = QFile::encodeName(own);
    ::mkdir(ownPath.constData(), 0700);
    struct stat info {};
    if (::lstat(ownPath.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == getuid() && ::chmod(ownPath.constData(), 0700) == 0) {
        return own;
    }
    // Someone else's folder or a link sits there: the per-user cache folder.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    QDir().mkpath(cache);
    return cache;
}

void EndWithoutQtTeardown(int exitStatus) {
    // Qt 6.4's Wayland client can hang for ever as it disconnects: its event
    // thread may stop while a read it was handed by the main thread is still
    // prepared, and its second event thread then waits for that read to the
    // end of time (seen on a loaded machine, at the end of the widget tests).
    // Nothing of ours needs that teardown: the compositor, the X server and
    // the buses clean up after a client that goes.
    std::fflush(nullptr);
#ifdef QUILLAMAR_LEAK_CHECK
    // The check that would have run at exit, with Qt's objects still in reach.
    __lsan_do_leak_check();
#endif
    std::_Exit(exitStatus);
}

QtProcess::QtProcess(std::string argumentText, QString lockPath)
    : m_argumentText(std::move(argumentText)), m_lockPath(std::move(lockPath)) {}

QtProcess::~QtProcess() = default;

bool QtProcess::PreviousInstance() {
    if (m_lock && m_lock->isLocked()) return false;
    m_lock = std::make_unique<QLockFile>(m_lockPath);
    // Age alone never makes the lock stale: a copy may run for days. Only a
    // lock whose process is gone is taken over.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) return false;
    // A lock that cannot even be created (no writable directory) says nothing
    // about other copies.
    return m_lock->error() == QLockFile::LockFailedError;
}

void QtProcess::ShowRunningCopy() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage activate = QDBusMessage::createMethodCall(
        AppBusName(), AppObjectPath(), QStringLiteral("org.freedesktop.Application"),
        QStringLiteral("Activate"));
    // The compositor hands the focus over only with the token of this start;
    // on X the startup id does the same.
    QVariantMap platformData;
    for (const auto& [variable, key] : {std::pair{"XDG_ACTIVATION_TOKEN", "activation-token"},
                                        std::pair{"DESKTOP_STARTUP_ID", "desktop-startup-id"}}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty()) platformData.insert(QString::fromLatin1(key), value);
    }
    activate << platformData;
    // A copy that has gone is not started again for this.
    activate.setAutoStartService(false);
    bus.call(activate, QDBus::Block, kShowRunningCopyTimeoutMs);
}

void QtProcess::EndProgram(int exitStatus) {
    // Standard output may be a pipe: what was printed must get out first.
    std::fflush(nullptr);
    std::_Exit(exitStatus);
}

} // namespace quillamar::qt
