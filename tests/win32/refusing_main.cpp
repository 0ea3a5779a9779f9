// Entry point of quillamar-refusing.exe, a test build of the Windows program
// whose two power requests fail as a refusing system's do: FALSE, with an
// error code set. Everything else is the real program, so the error goes
// through the same reading, FormatMessage and message box as on Windows.
// Under Wine both real calls succeed, which is why this build exists.
#include <windows.h>

#include "platform/win32/win32_power.h"
#include "platform/win32/win32_program.h"

namespace {

BOOL WINAPI RefuseExitWindowsEx(UINT, DWORD) {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return FALSE;
}

BOOL WINAPI RefuseSetSystemPowerState(BOOL, BOOL) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    quillamar::win32::Win32Power power({RefuseExitWindowsEx, RefuseSetSystemPowerState});
    return quillamar::win32::RunProgram(instance, power);
}
