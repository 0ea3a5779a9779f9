// The privilege dance and the power requests. Only the requests' own outcome
// is looked at, and only to report it: a failing privilege step still goes on
// to the request, which the system then refuses.
#include "power/cls_exit_windows.h"

namespace quillamar {

namespace {

constexpr std::uint32_t kTokenAdjustPrivileges = 0x20;
constexpr std::uint32_t kTokenQuery = 0x08;
constexpr std::uint32_t kPrivilegeEnabled = 2;
constexpr std::uint32_t kEwxLogoff = 0;
constexpr std::uint32_t kEwxShutdown = 1;
constexpr std::uint32_t kEwxReboot = 2;
constexpr std::uint32_t kEwxForce = 4;
constexpr std::uint32_t kEwxPowerOff = 8;
constexpr std::uint32_t kAllReasonBits = 0xFFFFFFFF;

// Truth values reach the system as 32-bit arguments widened with their sign.
std::uint32_t Widen(std::int16_t truth) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(truth));
}

} // namespace

void clsExitWindows::EnableShutdownPrivilege() {
    platform::WinHandle token = 0;
    platform::Luid luid;
    platform::TokenPrivileges previous;
    std::uint32_t returnLength = 0;

    const platform::WinHandle process = m_api.GetCurrentProcess();
    m_api.OpenProcessToken(process, kTokenAdjustPrivileges | kTokenQuery, token);
    m_api.LookupPrivilegeValueA("", "SeShutdownPrivilege", luid);
    platform::TokenPrivileges privileges;
    privileges.privilegeCount = 1;
    privileges.luid = luid;
    privileges.attributes = kPrivilegeEnabled;
    m_api.AdjustTokenPrivileges(token, 0, privileges, sizeof privileges, previous, returnLength);
    // Every request opens the token anew; without the close each one leaks a handle.
    if (token != 0) m_api.CloseHandle(token);
}

bool clsExitWindows::ExitWindows(std::int32_t aOption) {
    EnableShutdownPrivilege();
    std::uint32_t flags = 0;
    switch (aOption) {
    case 0: flags = kEwxLogoff | kEwxForce; break;
    case 2: flags = kEwxReboot | kEwxShutdown | kEwxForce; break;
    case 1: flags = kEwxShutdown | kEwxForce; break;
    case 8: flags = kEwxPowerOff | kEwxForce; break;
    default: return true;
    }
    return m_api.ExitWindowsEx(flags, kAllReasonBits);
}

bool clsExitWindows::PutWindowsToSleep(std::int16_t bHibernate, std::int16_t bSleep) {
    constexpr std::int16_t kTrue = -1;
    constexpr std::int16_t kFalse = 0;
    EnableShutdownPrivilege();
    bool taken = true;
    // A refused hibernation does not stop the suspend that was also asked for.
    if (bHibernate == kTrue) taken = m_api.SetSystemPowerState(Widen(kFalse), Widen(kFalse));
    if (bSleep == kTrue) taken = m_api.SetSystemPowerState(Widen(kTrue), Widen(kFalse)) && taken;
    return taken;
}

} // namespace quillamar
