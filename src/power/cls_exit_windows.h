// The one class through which the program asks the system to log off,
// restart, power off, hibernate or suspend. It keeps no state of its own.
#pragma once

#include <cstdint>

#include "platform/windows_power.h"

namespace quillamar {

class clsExitWindows {
public:
    explicit clsExitWindows(platform::WindowsPower& api) : m_api(api) {}

    // aOption 0 log-off, 2 restart, 1 shutdown, 8 power-off, each forced; any
    // other value only enables the privilege. False when the system refused the
    // request; asking for nothing counts as taken.
    bool ExitWindows(std::int32_t aOption);
    // Each flag counts only when it is exactly -1: hibernate first, then
    // suspend. False when the system refused either request.
    bool PutWindowsToSleep(std::int16_t bHibernate, std::int16_t bSleep);

private:
    void EnableShutdownPrivilege();

    platform::WindowsPower& m_api;
};

} // namespace quillamar
