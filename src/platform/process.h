// Process services: the argument text, the previous-instance test and the
// call to the copy that runs, and the immediate end of the program.
#pragma once

#include <string>

namespace quillamar::platform {

// Exit statuses: every end as after success, and the end after a refused power request.
constexpr int kExitSuccess = 0;
constexpr int kExitRefused = 1;

class Process {
public:
    virtual ~Process() = default;

    // What follows the program's own name, without the blanks before it;
    // empty when there are no arguments.
    virtual std::string CommandLine() = 0;
    // True when another copy of this program is already running.
    virtual bool PreviousInstance() = 0;
    // Asks the copy that runs to show its window. Returns within a short
    // bound whether or not that copy answered.
    virtual void ShowRunningCopy() = 0;
    // Ends the process at once with exitStatus: no handler runs after it and
    // nothing is cleaned up. Anything that must survive has to be written through first.
    [[noreturn]] virtual void EndProgram(int exitStatus) = 0;
};

} // namespace quillamar::platform
