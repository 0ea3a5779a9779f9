// Entry point of the Linux program: reads our options, builds the Qt platform
// objects, hands them to the logic and runs the event loop.
#include <QApplication>
#include <QDBusConnection>
#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/shutdown.h"
#include "app_icon.h"
#include "app_service.h"
#include "command_options.h"
#include "control_client.h"
#include "countdown/warning.h"
#include "desktop_notice.h"
#include "logind_power.h"
#include "main_window.h"
#include "process.h"
#include "settings_store.h"
#include "sleep_inhibitor.h"
#include "termination_signals.h"
#include "tray_icon.h"

namespace {

std::vector<std::string> ArgumentsAfterProgramName(const QStringList& arguments) {
    std::vector<std::string> args;
    for (qsizetype i = 1; i < arguments.size(); ++i)
        args.push_back(arguments[i].toStdString());
    return args;
}

// Runs the window with everything it works through, until the event loop
// ends; gives the exit status. All of it is gone when this returns.
int RunWindow(const quillamar::qt::CommandOptions& options, const QIcon& icon) {
    using namespace quillamar;
    using namespace quillamar::qt;

    // Qt has taken its own options (-platform, -display...) out of the list.
    const std::string argumentText =
        ArgumentText(ArgumentsAfterProgramName(QCoreApplication::arguments()));

    QtProcess process(argumentText, LockDirectory() + QStringLiteral("/quillamar.lock"));
    QtSettingsStore settings;
    if (options.warnSeconds) {
        settings.OverrideForThisRun(std::string(kSettingsApplication), std::string(kWarningSection),
                                    std::string(kWarningKey), std::to_string(*options.warnSeconds));
    }
    LogindPower power(options.dryRun);
    MainWindow window(icon);
    QtShellNotify shell(icon, window.PopupMenu());
    window.SetTrayPresence([&shell] { return shell.IconShown(); });
    // The icon by the name the package installs it under in the theme.
    DesktopNotice notice({QStringLiteral("Quillamar"), QStringLiteral("quillamar"),
                          QStringLiteral(QUILLAMAR_APP_ID)});

    SleepInhibitor keepAwake(QStringLiteral("Quillamar"));

    Shutdown logic(Platform{window, process, settings, power, shell, &notice, &keepAwake});
    window.Attach(logic);
    shell.SetMessageHandler([&window](std::int32_t message) {
        window.Notify([message](Shutdown& shutdown) { shutdown.HandleTrayMessage(message); });
    });
    notice.SetHandlers(
        [&window] { window.Notify([](Shutdown& shutdown) { shutdown.OnWarningStop(); }); },
        [&window] { window.Notify([](Shutdown& shutdown) { shutdown.OnWarningPostpone(); }); },
        [&window] { window.Notify([](Shutdown& shutdown) { shutdown.OnWarningUnavailable(); }); });

    // The end of the desktop session reaches us as SIGTERM or SIGHUP (or as
    // the application's quit request); each is a close for another cause.
    TerminationSignals termination([&window] { window.CloseForOtherCause(); });

    window.LoadAndShow();
    // Only the copy that runs on gets here (a second copy ended in the
    // start-up sequence): it answers on the session bus from now on.
    AppService service(
        [&window](const std::function<void(Shutdown&)>& call) { return window.Notify(call); });
    const QString unreachable = service.Publish(QDBusConnection::sessionBus());
    if (!unreachable.isEmpty()) {
        std::fprintf(stderr, "quillamar: this copy cannot be reached from outside: %s\n",
                     qPrintable(unreachable));
    }
    window.SetAfterNotify([&service](const Shutdown& shutdown) { service.StateSettled(shutdown); });
    const int status = QApplication::exec();
    // The service goes first; the window may still notify the logic as it goes.
    window.SetAfterNotify({});
    return status;
}

// --status, --stop and --postpone: a call on the running copy, with no
// display and no window; nothing of the program starts.
[[noreturn]] void ControlRunningCopy(int argc, char** argv,
                                     const quillamar::qt::CommandOptions& options,
                                     const std::string& programName) {
    using namespace quillamar::qt;
    QCoreApplication app(argc, argv);
    const ControlCommand command = options.mode == RunMode::Status ? ControlCommand::Status
                                   : options.mode == RunMode::Stop ? ControlCommand::Stop
                                                                   : ControlCommand::Postpone;
    const ControlOutcome outcome =
        RunControl(QDBusConnection::sessionBus(), command, options.postponeMinutes);
    if (!outcome.output.empty()) std::printf("%s\n", outcome.output.c_str());
    if (!outcome.problem.empty()) {
        std::fprintf(stderr, "%s: %s\n", programName.c_str(), outcome.problem.c_str());
    }
    // Ended at once, as the program ends after a request: QtDBus's thread may
    // still be handling a message from the bus while an orderly exit tears
    // down the types it reads into, and it would say so on standard error.
    std::fflush(nullptr);
    std::_Exit(outcome.exitStatus);
}

} // namespace

int main(int argc, char** argv) {
    using namespace quillamar;
    using namespace quillamar::qt;

    // Our options are read before Qt starts, so --help, --version and a wrong
    // option need no display.
    const std::vector<std::string> rawArgs(argv + 1, argv + argc);
    const CommandOptions options = ParseCommandOptions(rawArgs);
    std::string programName = argc > 0 ? argv[0] : "quillamar";
    programName = programName.substr(programName.find_last_of('/') + 1);
    switch (options.mode) {
    case RunMode::Help: std::fputs(UsageText(programName).c_str(), stdout); return 0;
    case RunMode::Version: std::printf("quillamar %s\n", QUILLAMAR_VERSION); return 0;
    case RunMode::Error:
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", programName.c_str(),
                     options.problem.c_str(), programName.c_str());
        return 2;
    case RunMode::Status:
    case RunMode::Stop:
    case RunMode::Postpone: ControlRunningCopy(argc, argv, options, programName);
    case RunMode::Run: break;
    }

    // Each repaint through shared-memory images starts with a round trip to
    // learn that the segment is free: two more wake-ups a second while the
    // countdown runs, for windows too small to gain anything from it.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quillamar"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLAMAR_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(QUILLAMAR_APP_ID));
    // Hiding the window is not an end: only "Exit", a power request or a
    // close for another cause ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    const QIcon icon = AppIcon();
    QApplication::setWindowIcon(icon);

    // Everything of ours is gone: the lock is free, the settings are written.
    EndWithoutQtTeardown(RunWindow(options, icon));
}
