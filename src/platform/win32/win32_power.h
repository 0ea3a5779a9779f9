// The real Windows security and power calls behind the logic's power class.
#pragma once

#include "platform/windows_power.h"

namespace quillamar::win32 {

class Win32Power final : public platform::WindowsPower {
public:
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
    void ExitWindowsEx(std::uint32_t flags, std::uint32_t reason) override;
    void SetSystemPowerState(std::uint32_t suspend, std::uint32_t force) override;
};

} // namespace quillamar::win32
