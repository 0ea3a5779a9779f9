// The six Windows security and power calls realised on Linux: requests to
// systemd-logind on the system bus, or printed lines in a dry run.
#pragma once

#include <QString>
#include <QVariantList>

#include <cstdio>

#include "platform/windows_power.h"

namespace quillamar::qt {

class LogindPower : public platform::WindowsPower {
public:
    // dryRun: no bus call at all; each request is printed to out instead.
    explicit LogindPower(bool dryRun, std::FILE* out = stdout, int timeoutMs = kDefaultTimeoutMs);

    // logind authorises through polkit: the privilege steps need no call.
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
    // Power-off (flags 8 or 1), reboot (2) or the forced end of this
    // process's own session (0, the log-off).
    void ExitWindowsEx(std::uint32_t flags, std::uint32_t reason) override;
    // Suspend flag 0 hibernates, anything else suspends.
    void SetSystemPowerState(std::uint32_t suspend, std::uint32_t force) override;

    static constexpr int kDefaultTimeoutMs = 5000;

private:
    void Request(const QString& method, const QVariantList& args, const QString& shownArgs);
    // The logind session this process belongs to, or empty when there is none.
    QString OwnSessionId();

    bool m_dryRun;
    std::FILE* m_out;
    int m_timeoutMs;
};

} // namespace quillamar::qt
