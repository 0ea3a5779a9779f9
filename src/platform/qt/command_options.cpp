// Parsing of the program's own options (see command_options.h).
#include "command_options.h"

#include "countdown/warning.h"

namespace quillamar::qt {

namespace {

constexpr const char* kEndOfOptions = "--";
constexpr const char* kWarn = "--warn";
constexpr const char* kWarnWithValue = "--warn=";

bool LooksLikeLongOption(const std::string& arg) {
    return arg.size() > 2 && arg.compare(0, 2, "--") == 0;
}

CommandOptions Error(CommandOptions options, const std::string& arg, std::string problem) {
    options.mode = RunMode::Error;
    options.badOption = arg;
    options.problem = std::move(problem);
    return options;
}

} // namespace

CommandOptions ParseCommandOptions(const std::vector<std::string>& args) {
    CommandOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == kEndOfOptions) break;
        if (arg == kWarn || arg.rfind(kWarnWithValue, 0) == 0) {
            const bool joined = arg != kWarn;
            if (!joined && i + 1 == args.size()) {
                return Error(options, arg, "option '--warn' needs a number of seconds");
            }
            const std::string value =
                joined ? arg.substr(std::string(kWarnWithValue).size()) : args[++i];
            options.warnSeconds = ReadWarningSeconds(value);
            if (!options.warnSeconds) {
                return Error(options, arg,
                             "invalid number of seconds for '--warn': '" + value +
                                 "' (a whole number from 0 to " +
                                 std::to_string(kMaxWarningSeconds) + " is needed)");
            }
            continue;
        }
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
        return Error(options, arg, "unknown option '" + arg + "'");
    }
    return options;
}

std::string ArgumentText(const std::vector<std::string>& args) {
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
            if (arg == kWarn) ++i;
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
    return "Usage: " + programName +
           " [--dry-run] [--warn SECONDS] [HOURS[:MINUTES[:SECONDS]] | /sleepnow]\n"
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
           "  --help                 show this help and exit\n"
           "  --version              show the version and exit\n"
           "  --                     end of options; what follows is the time\n"
           "\n"
           "The warning's stored setting is Seconds in the group [Warning] of\n"
           "$XDG_CONFIG_HOME/Quillamar/Quillamar.conf. Where no notification can be\n"
           "shown, the hidden window shows the count instead.\n"
           "\n"
           "A request the system refuses is shown in a message box and printed to\n"
           "standard error; the program then ends with exit status 1.\n";
}

} // namespace quillamar::qt
