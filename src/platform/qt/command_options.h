// The program's own command-line options and the argument text that is left
// for the countdown once they are taken out.
#pragma once

#include <string>
#include <vector>

namespace quillamar::qt {

enum class RunMode { Run, Help, Version, Error };

struct CommandOptions {
    RunMode mode = RunMode::Run;
    bool dryRun = false;
    // The offending argument when mode is Error.
    std::string badOption;
};

// Reads the arguments that follow the program's name. A time never starts
// with "--", so any such argument other than ours is an error; "--" alone ends
// the options and everything after it is argument text.
CommandOptions ParseCommandOptions(const std::vector<std::string>& args);

// The arguments without our options, joined by single blanks.
std::string ArgumentText(const std::vector<std::string>& args);

std::string UsageText(const std::string& programName);

} // namespace quillamar::qt
