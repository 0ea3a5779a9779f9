// The real Windows security and power calls behind the logic's power class.
// Only ever run under Wine in tests: these end the session or suspend the machine.
#include "platform/win32/win32_power.h"

#include <windows.h>

#include <string>

namespace quillamar::win32 {

// The logic's Luid and TokenPrivileges keep the size of LUID and TOKEN_PRIVILEGES, whose one entry
// is all the copies below carry; the values are copied field by field, never cast across.
static_assert(sizeof(platform::Luid) == sizeof(LUID));
static_assert(sizeof(platform::TokenPrivileges) == sizeof(TOKEN_PRIVILEGES));

namespace {

// A WinHandle holds a HANDLE's bits unchanged, so the cast back gives the very handle
// GetCurrentProcess or OpenProcessToken produced.
HANDLE ToHandle(platform::WinHandle handle) { return reinterpret_cast<HANDLE>(handle); }

} // namespace

// Only this constructor reaches the system's own requests; the other takes whatever pair a test
// build supplies.
Win32Power::Win32Power() : m_calls{::ExitWindowsEx, ::SetSystemPowerState} {}

platform::WinHandle Win32Power::GetCurrentProcess() {
    return reinterpret_cast<platform::WinHandle>(::GetCurrentProcess());
}

void Win32Power::OpenProcessToken(platform::WinHandle process, std::uint32_t desiredAccess,
                                  platform::WinHandle& token) {
    // Seeded from the caller's token and copied back afterwards, so the caller sees whatever the
    // call leaves there; its BOOL result is not passed on.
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
    // TOKEN_PRIVILEGES has room for one entry: only the first privilege of the request is filled
    // in.
    TOKEN_PRIVILEGES request{};
    request.PrivilegeCount = newState.privilegeCount;
    request.Privileges[0].Luid.LowPart = newState.luid.lowPart;
    request.Privileges[0].Luid.HighPart = newState.luid.highPart;
    request.Privileges[0].Attributes = newState.attributes;
    TOKEN_PRIVILEGES previous{};
    // The caller's length goes in and the call's comes back out through the same reference.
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

// The error is read right after the call that failed, before anything else
// can overwrite it.
bool Win32Power::ExitWindowsEx(std::uint32_t flags, std::uint32_t reason) {
    // Any nonzero BOOL counts as granted; only a refusal records its error for LastRefusal.
    if (m_calls.exitWindowsEx(flags, reason) != FALSE) return true;
    m_lastError = GetLastError();
    return false;
}

bool Win32Power::SetSystemPowerState(std::uint32_t suspend, std::uint32_t force) {
    if (m_calls.setSystemPowerState(static_cast<BOOL>(suspend), static_cast<BOOL>(force)) !=
        FALSE) {
        return true;
    }
    m_lastError = GetLastError();
    return false;
}

platform::PowerRefusal Win32Power::LastRefusal() {
    platform::PowerRefusal refusal;
    // An error of 5 gives "error 5"; the number is kept even when the system has no text for it.
    refusal.errorName = "error " + std::to_string(m_lastError);
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, m_lastError, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    // When FormatMessageA finds no message, reason stays empty and the trimming below does
    // nothing.
    if (length != 0 && text != nullptr) refusal.reason.assign(text, length);
    LocalFree(text);
    // The system's sentence ends with a full stop and a line break; the
    // message goes on after it.
    while (!refusal.reason.empty() &&
           (refusal.reason.back() == '\r' || refusal.reason.back() == '\n' ||
            refusal.reason.back() == ' ' || refusal.reason.back() == '.')) {
        // Trailing blanks, line breaks and full stops go together, so "Text.\r\n" becomes "Text".
        refusal.reason.pop_back();
    }
    return refusal;
}

} // namespace quillamar::win32
