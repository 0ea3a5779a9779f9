// Parsing of the program's own options (see command_options.h).
#include "command_options.h"

namespace quillamar::qt {

namespace {

constexpr const char* kEndOfOptions = "--";

bool LooksLikeLongOption(const std::string& arg) {
    return arg.size() > 2 && arg.compare(0, 2, "--") == 0;
}

} // namespace

CommandOptions ParseCommandOptions(const std::vector<std::string>& args) {
    CommandOptions options;
    for (const std::string& arg : args) {
        if (arg == kEndOfOptions) break;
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
        options.mode = RunMode::Error;
        options.badOption = arg;
        return options;
    }
    return options;
}

std::string ArgumentText(const std::vector<std::string>& args) {
    std::string text;
    bool first = true;
    bool optionsEnded = false;
    for (const std::string& arg : args) {
        if (!optionsEnded) {
            if (arg == kEndOfOptions) {
                optionsEnded = true;
                continue;
            }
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
           " [--dry-run] [HOURS[:MINUTES[:SECONDS]] | /sleepnow]\n"
           "Counts down the given time, then logs off, restarts, powers off, hibernates\n"
           "or suspends the computer, as chosen in the window's list.\n"
           "\n"
           "  HOURS:MINUTES:SECONDS  start the countdown at once\n"
           "  /sleepnow              suspend the computer now, without a window\n"
           "  --dry-run              make no power request; print it to standard output,\n"
           "                         with logind's answer to whether it would be taken\n"
           "  --help                 show this help and exit\n"
           "  --version              show the version and exit\n"
           "  --                     end of options; what follows is the time\n"
           "\n"
           "A request the system refuses is shown in a message box and printed to\n"
           "standard error; the program then ends with exit status 1.\n";
}

} // namespace quillamar::qt
