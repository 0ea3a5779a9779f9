// The real Windows security and power calls behind the logic's power class.
// Only ever run under Wine in tests: these end the session or suspend the machine.
#include "platform/win32/win32_power.h"

#include <windows.h>

namespace quillamar::win32 {

static_assert(sizeof(platform::Luid) == sizeof(LUID));
static_assert(sizeof(platform::TokenPrivileges) == sizeof(TOKEN_PRIVILEGES));

namespace {

HANDLE ToHandle(platform::WinHandle handle) { return reinterpret_cast<HANDLE>(handle); }

} // namespace

platform::WinHandle Win32Power::GetCurrentProcess() {
    return reinterpret_cast<platform::WinHandle>(::GetCurrentProcess());
}

void Win32Power::OpenProcessToken(platform::WinHandle process, std::uint32_t desiredAccess,
                                  platform::WinHandle& token) {
    HANDLE opened = ToHandle(token);
    ::OpenProcessToken(ToHandle(process), desiredAccess, &opened);
    token = reinterpret_cast<platform::WinHandle>(opened);
}

void Win32Power::LookupPrivilegeValueA(const char* systemName, const char* name,
                                       platform::Luid& luid) {
    LUID found{luid.lowPart, luid.highPart};
    ::LookupPrivilegeValueA(systemName, name, &found);
    luid.lowPart = found.LowPart;
    luid.highPart = found.HighPart;
}

void Win32Power::AdjustTokenPrivileges(platform::WinHandle token, std::int32_t disableAll,
                                       const platform::TokenPrivileges& newState,
                                       std::uint32_t bufferLength,
                                       platform::TokenPrivileges& previousState,
                                       std::uint32_t& returnLength) {
    TOKEN_PRIVILEGES request{};
    request.PrivilegeCount = newState.privilegeCount;
    request.Privileges[0].Luid.LowPart = newState.luid.lowPart;
    request.Privileges[0].Luid.HighPart = newState.luid.highPart;
    request.Privileges[0].Attributes = newState.attributes;
    TOKEN_PRIVILEGES previous{};
    DWORD length = returnLength;
    ::AdjustTokenPrivileges(ToHandle(token), disableAll, &request, bufferLength, &previous,
                            &length);
    previousState.privilegeCount = previous.PrivilegeCount;
    previousState.luid.lowPart = previous.Privileges[0].Luid.LowPart;
    previousState.luid.highPart = previous.Privileges[0].Luid.HighPart;
    previousState.attributes = previous.Privileges[0].Attributes;
    returnLength = length;
}

void Win32Power::CloseHandle(platform::WinHandle handle) { ::CloseHandle(ToHandle(handle)); }

void Win32Power::ExitWindowsEx(std::uint32_t flags, std::uint32_t reason) {
    ::ExitWindowsEx(flags, reason);
}

void Win32Power::SetSystemPowerState(std::uint32_t suspend, std::uint32_t force) {
    ::SetSystemPowerState(static_cast<BOOL>(suspend), static_cast<BOOL>(force));
}

} // namespace quillamar::win32
