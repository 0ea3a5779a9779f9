// Process services on Win32: the argument text of GetCommandLine, the
// single-instance mutex and ExitProcess.
#pragma once

#include <string>
#include <string_view>

#include "platform/process.h"

namespace quillamar::win32 {

// What follows the program's name on a command line, whether the name is
// quoted or not, without the blanks in between.
std::string ArgumentText(std::string_view commandLine);

class Win32Process final : public platform::Process {
public:
    std::string CommandLine() override;
    bool PreviousInstance() override;
    // Sends the running copy's window the registered message, and lets that
    // copy take the foreground that this start was given.
    void ShowRunningCopy() override;
    [[noreturn]] void EndProgram(int exitStatus) override;

private:
    int m_previousInstance = -1;
};

} // namespace quillamar::win32
