// The program's own command-line options and the argument text that is left
// for the countdown once they are taken out.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillamar::qt {

enum class RunMode {
    Run,
    Help,
    Version,
    Error,
    // Acting on the copy that runs, over the session bus.
    Status,
    Stop,
    Postpone,
};

struct CommandOptions {
    RunMode mode = RunMode::Run;
    bool dryRun = false;
    // The warning's lead time for this run, when --warn gave one.
    std::optional<int> warnSeconds;
    // What --postpone adds, from 1 to kMaxPostponeMinutes.
    int postponeMinutes = 0;
    // The offending argument when mode is Error.
    std::string badOption;
    // What is wrong with it, as the error message says.
    std::string problem;
};

// Reads the arguments that follow the program's name. A time never starts
// with "--", so any such argument other than ours is an error; "--" alone ends
// the options and everything after it is argument text. "--warn" and
// "--postpone" take the next argument as their value, or the text after the
// "=" in "--warn=" and "--postpone=". "--status", "--stop" and "--postpone"
// stand alone: one of them, with no time and no other option.
CommandOptions ParseCommandOptions(const std::vector<std::string>& args);

// The arguments without our options, joined by single blanks.
std::string ArgumentText(const std::vector<std::string>& args);

std::string UsageText(const std::string& programName);

} // namespace quillamar::qt
