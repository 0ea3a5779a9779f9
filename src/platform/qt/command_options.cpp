// Parsing of the program's own options (see command_options.h).
#include "command_options.h"

#include "countdown/warning.h"

namespace quillamar::qt {

namespace {

// "--" ends the options; kWarn and kPostpone are the two options that take a value, joined by "="
// or in the next argument.
constexpr const char* kEndOfOptions = "--";
constexpr const char* kWarn = "--warn";
constexpr const char* kPostpone = "--postpone";

bool LooksLikeLongOption(const std::string& arg) {
    // Needs more than two characters, so "--" itself and single-dash words such as "/sleepnow" or
    // "-1" are not taken as options.
    return arg.size() > 2 && arg.compare(0, 2, "--") == 0;
}

// name itself, with its value in the next argument, or "name=value".
bool IsOptionWithValue(const std::string& arg, const std::string& name) {
    // The "=" keeps "--warning" from matching "--warn"; rfind at position 0 is a prefix test.
    return arg == name || arg.rfind(name + "=", 0) == 0;
}

// Keeps what has been parsed so far and records the offending argument and why it was refused.
CommandOptions Error(CommandOptions options, const std::string& arg, std::string problem) {
    options.mode = RunMode::Error;
    options.badOption = arg;
    options.problem = std::move(problem);
    return options;
}

std::string ControlOptionName(RunMode mode) {
    // Called only with control modes, so default stands for Postpone.
    switch (mode) {
    case RunMode::Status: return "--status";
    case RunMode::Stop: return "--stop";
    default: return kPostpone;
    }
}

bool IsControl(RunMode mode) {
    // The three modes that talk to the running copy instead of starting a count.
    return mode == RunMode::Status || mode == RunMode::Stop || mode == RunMode::Postpone;
}

} // namespace

// Options are read in order and the first error ends the parse, so "--bogus --help" is an error
// and "--help --bogus" shows help. Plain words are skipped here; ArgumentText collects them as the
// time.
CommandOptions ParseCommandOptions(const std::vector<std::string>& args) {
    CommandOptions options;
    std::string controlArg;
    // Takes a control option; only one may be given.
    const auto control = [&](RunMode mode, const std::string& arg) {
        // Also refuses the same option twice, so "--stop --stop" is an error too.
        if (IsControl(options.mode)) return false;
        options.mode = mode;
        controlArg = arg;
        return true;
    };
    const auto onlyOneControl = [&](const std::string& arg) {
        return Error(options, arg,
                     "only one of '--status', '--stop' and '--postpone' can be given");
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Everything after "--" is time text, even words that look like options.
        if (arg == kEndOfOptions) break;
        const char* valued = IsOptionWithValue(arg, kWarn)       ? kWarn
                             : IsOptionWithValue(arg, kPostpone) ? kPostpone
                                                                 : nullptr;
        if (valued != nullptr) {
            const std::string name = valued;
            const bool joined = arg != name;
            // A separate "--warn" or "--postpone" as the last argument has no value to take.
            if (!joined && i + 1 == args.size()) {
                return Error(options, arg,
                             "option '" + name + "' needs a number of " +
                                 (valued == kWarn ? "seconds" : "minutes"));
            }
            // "--postpone=15" gives "15"; in the separate form ++i takes the next argument and
            // makes the loop skip it, even if it starts with "--".
            const std::string value = joined ? arg.substr(name.size() + 1) : args[++i];
            if (valued == kWarn) {
                options.warnSeconds = ReadWarningSeconds(value);
                // An empty result means ReadWarningSeconds refused the text; the message states
                // the range it accepts.
                if (!options.warnSeconds) {
                    return Error(options, arg,
                                 "invalid number of seconds for '--warn': '" + value +
                                     "' (a whole number from 0 to " +
                                     std::to_string(kMaxWarningSeconds) + " is needed)");
                }
                continue;
            }
            // The control mode is taken before the value is read, so a second control option is
            // refused whatever its value.
            if (!control(RunMode::Postpone, arg)) return onlyOneControl(arg);
            // Postponing by nothing is no postpone.
            options.postponeMinutes = ReadPlainNumber(value, kMaxPostponeMinutes).value_or(0);
            if (options.postponeMinutes == 0) {
                return Error(options, arg,
                             "invalid number of minutes for '--postpone': '" + value +
                                 "' (a whole number from 1 to " +
                                 std::to_string(kMaxPostponeMinutes) + " is needed)");
            }
            continue;
        }
        // Plain words are the time and are left for ArgumentText.
        if (!LooksLikeLongOption(arg)) continue;
        if (arg == "--help") {
            options.mode = RunMode::Help;
            return options;
        }
        if (arg == "--version") {
            options.mode = RunMode::Version;
            return options;
        }
        if (arg == "--dry-run") {
            options.dryRun = true;
            continue;
        }
        if (arg == "--status" || arg == "--stop") {
            if (!control(arg == "--status" ? RunMode::Status : RunMode::Stop, arg)) {
                return onlyOneControl(arg);
            }
            continue;
        }
        // Any other "--" word, "--warning" included, is refused; single-dash words never reach
        // this check.
        return Error(options, arg, "unknown option '" + arg + "'");
    }
    // They act on the copy that runs: a time or a setting for this run would
    // be for a copy they never start.
    if (IsControl(options.mode) &&
        (options.dryRun || options.warnSeconds || !ArgumentText(args).empty())) {
        const std::string name = ControlOptionName(options.mode);
        return Error(options, controlArg,
                     "'" + name +
                         "' acts on the running copy and takes no time and no other option");
    }
    return options;
}

std::string ArgumentText(const std::vector<std::string>& args) {
    // Joins the words that are not options with single blanks; after "--" every word is kept as it
    // stands. ["--warn", "30", "1:30"] gives "1:30".
    std::string text;
    bool first = true;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!optionsEnded) {
            if (arg == kEndOfOptions) {
                optionsEnded = true;
                continue;
            }
            // The value that follows is the option's, not part of the time.
            if (arg == kWarn || arg == kPostpone) ++i;
            if (LooksLikeLongOption(arg)) continue;
        }
        // An empty argument still counts: its blank is kept.
        if (!first) text += ' ';
        first = false;
        text += arg;
    }
    return text;
}

std::string UsageText(const std::string& programName) {
    // programName is put at the start of both usage lines; the rest of the text is fixed.
    return "Usage: " + programName +
           " [--dry-run] [--warn SECONDS] [HOURS[:MINUTES[:SECONDS]] | /sleepnow]\n"
           "       " +
           programName +
           " --status | --stop | --postpone MINUTES\n"
           "Counts down the given time, then logs off, restarts, powers off, hibernates\n"
           "or suspends the computer, as chosen in the window's list.\n"
           "\n"
           "  HOURS:MINUTES:SECONDS  start the countdown at once\n"
           "  /sleepnow              suspend the computer now, without a window\n"
           "  --dry-run              make no power request; print it to standard output,\n"
           "                         with logind's answer to whether it would be taken\n"
           "  --warn SECONDS         warn that many seconds before zero, in a desktop\n"
           "                         notification with a Stop button (0: no warning);\n"
           "                         for this run, over [Warning] Seconds in the settings\n"
           "  --status               print what the running copy counts down, as\n"
           "                         \"Power off in 0:09:59\" or \"Not counting (Shutdown)\"\n"
           "  --stop                 stop the running copy's countdown\n"
           "  --postpone MINUTES     add 1 to 1440 minutes to the running countdown\n"
           "  --help                 show this help and exit\n"
           "  --version              show the version and exit\n"
           "  --                     end of options; what follows is the time\n"
           "\n"
           "The warning's stored setting is Seconds in the group [Warning] of\n"
           "$XDG_CONFIG_HOME/Quillamar/Quillamar.conf. Where no notification can be\n"
           "shown, the hidden window shows the count instead.\n"
           "\n"
           "--status, --stop and --postpone reach the running copy over the session bus\n"
           "and never start one. They exit with status 0 when done, 1 when the call does\n"
           "not apply (nothing is counting, say), 3 when no copy runs.\n"
           "\n"
           "A request the system refuses is shown in a message box and printed to\n"
           "standard error; the program then ends with exit status 1. A bad invocation\n"
           "ends with exit status 2.\n";
}

} // namespace quillamar::qt
