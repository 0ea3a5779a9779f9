// The operating system's security and power calls, by their Windows names and
// argument shapes. Only the two requests report an outcome: whether the
// system took them, and if not, why.
#pragma once

#include <cstdint>
#include <string>

namespace quillamar::platform {

using WinHandle = std::uintptr_t;

struct Luid {
    std::uint32_t lowPart = 0;
    std::int32_t highPart = 0;
};

// TOKEN_PRIVILEGES with exactly one entry: 16 bytes.
struct TokenPrivileges {
    std::uint32_t privilegeCount = 0;
    Luid luid;
    std::uint32_t attributes = 0;
};
static_assert(sizeof(TokenPrivileges) == 16);

// Why the system refused a request, in the system's words.
struct PowerRefusal {
    // A plain sentence fragment for the user, e.g. "it is not supported on this machine".
    std::string reason;
    // The system's own name for the error, e.g. a D-Bus error name or "error 1314".
    std::string errorName;
};

class WindowsPower {
public:
    virtual ~WindowsPower() = default;

    virtual WinHandle GetCurrentProcess() = 0;
    virtual void OpenProcessToken(WinHandle process, std::uint32_t desiredAccess,
                                  WinHandle& token) = 0;
    // systemName is never null: the empty text names the local computer.
    virtual void LookupPrivilegeValueA(const char* systemName, const char* name, Luid& luid) = 0;
    virtual void AdjustTokenPrivileges(WinHandle token, std::int32_t disableAll,
                                       const TokenPrivileges& newState, std::uint32_t bufferLength,
                                       TokenPrivileges& previousState,
                                       std::uint32_t& returnLength) = 0;
    virtual void CloseHandle(WinHandle handle) = 0;
    // Returns at once; the log-off, restart or power-off goes on without us.
    // True when the system took the request.
    virtual bool ExitWindowsEx(std::uint32_t flags, std::uint32_t reason) = 0;
    // Suspend flag 0 hibernates, anything else suspends; returns after resume,
    // or at once when refused. True when the system took the request.
    virtual bool SetSystemPowerState(std::uint32_t suspend, std::uint32_t force) = 0;
    // Describes the last of the two requests above that returned false.
    virtual PowerRefusal LastRefusal() = 0;
};

} // namespace quillamar::platform
