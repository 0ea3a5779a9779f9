// Process services on Win32: the argument text of GetCommandLine, the
// single-instance mutex and ExitProcess.
#include "platform/win32/win32_process.h"

#include <windows.h>

#include <cstdio>

#include "platform/win32/control_ids.h"

namespace quillamar::win32 {

namespace {

// In the session namespace: one copy per logged-on user session.
constexpr const char* kInstanceMutexName = "Local\\Quillamar.Shutdown.Instance";
// How long a second start waits for the running copy to show itself.
constexpr UINT kShowTimeoutMs = 2000;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

} // namespace

std::string ArgumentText(std::string_view commandLine) {
    std::size_t pos = 0;
    if (!commandLine.empty() && commandLine[0] == '"') {
        // A quoted name ends at the next quote; blanks inside it belong to it.
        const auto close = commandLine.find('"', 1);
        pos = close == std::string_view::npos ? commandLine.size() : close + 1;
    } else {
        while (pos < commandLine.size() && !IsBlank(commandLine[pos]))
            ++pos;
    }
    while (pos < commandLine.size() && IsBlank(commandLine[pos]))
        ++pos;
    return std::string(commandLine.substr(pos));
}

std::string Win32Process::CommandLine() { return ArgumentText(GetCommandLineA()); }

bool Win32Process::PreviousInstance() {
    if (m_previousInstance < 0) {
        // The handle stays open for the life of the process: it is the marker
        // that later copies find.
        HANDLE mutex = CreateMutexA(nullptr, FALSE, kInstanceMutexName);
        m_previousInstance = mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS ? 1 : 0;
    }
    return m_previousInstance == 1;
}

void Win32Process::ShowRunningCopy() {
    // This copy has made its own window by now, of the same class, and so
    // may another start made at the same moment, which would not answer
    // while it asks in turn: only the marked window belongs to the copy that
    // runs.
    HWND other = nullptr;
    for (HWND found = FindWindowExA(nullptr, nullptr, kWindowClassName, nullptr); found != nullptr;
         found = FindWindowExA(nullptr, found, kWindowClassName, nullptr)) {
        if (GetPropA(found, kRunningCopyProperty) != nullptr) {
            other = found;
            break;
        }
    }
    if (other == nullptr) return;
    DWORD owner = 0;
    GetWindowThreadProcessId(other, &owner);
    // The user just started us: that right to the foreground passes on.
    AllowSetForegroundWindow(owner);
    DWORD_PTR result = 0;
    SendMessageTimeoutA(other, RegisterWindowMessageA(kShowWindowMessageName), 0, 0,
                        SMTO_ABORTIFHUNG | SMTO_BLOCK, kShowTimeoutMs, &result);
}

void Win32Process::EndProgram(int exitStatus) {
    std::fflush(stdout);
    ExitProcess(static_cast<UINT>(exitStatus));
}

} // namespace quillamar::win32
