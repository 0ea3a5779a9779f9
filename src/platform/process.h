// Process services: the argument text, the previous-instance test, and the
// immediate end of the program.
#pragma once

#include <string>

namespace quillamar::platform {

class Process {
public:
    virtual ~Process() = default;

    // What follows the program's own name, without the blanks before it;
    // empty when there are no arguments.
    virtual std::string CommandLine() = 0;
    // True when another copy of this program is already running.
    virtual bool PreviousInstance() = 0;
    // Ends the process at once: no handler runs after it and nothing is
    // cleaned up. Anything that must survive has to be written through first.
    [[noreturn]] virtual void EndProgram() = 0;
};

} // namespace quillamar::platform
