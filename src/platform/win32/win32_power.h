// The real Windows security and power calls behind the logic's power class.
#pragma once

#include "platform/windows_power.h"

namespace quillamar::win32 {

// The two requests, by their Windows signatures (BOOL WINAPI f(UINT, DWORD) and
// BOOL WINAPI f(BOOL, BOOL)), so that a test build can stand in for them.
struct PowerRequestCalls {
    int(__stdcall* exitWindowsEx)(unsigned int flags, unsigned long reason);
    int(__stdcall* setSystemPowerState)(int suspend, int force);
};

class Win32Power final : public platform::WindowsPower {
public:
    // The system's own ExitWindowsEx and SetSystemPowerState.
    Win32Power();
    explicit Win32Power(PowerRequestCalls calls) : m_calls(calls) {}

    platform::WinHandle GetCurrentProcess() override;
    void OpenProcessToken(platform::WinHandle process, std::uint32_t desiredAccess,
                          platform::WinHandle& token) override;
    void LookupPrivilegeValueA(const char* systemName, const char* name,
                               platform::Luid& luid) override;
    void AdjustTokenPrivileges(platform::WinHandle token, std::int32_t disableAll,
                               const platform::TokenPrivileges& newState,
                               std::uint32_t bufferLength, platform::TokenPrivileges& previousState,
                               std::uint32_t& returnLength) override;
    void CloseHandle(platform::WinHandle handle) override;
    bool ExitWindowsEx(std::uint32_t flags, std::uint32_t reason) override;
    bool SetSystemPowerState(std::uint32_t suspend, std::uint32_t force) override;
    // The system's message for the last refused request's error, and "error N".
    platform::PowerRefusal LastRefusal() override;

private:
    PowerRequestCalls m_calls;
    unsigned long m_lastError = 0;
};

} // namespace quillamar::win32
