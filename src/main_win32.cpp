// Entry point of quillamar.exe: the Windows program with the system's own
// power calls.
#include <windows.h>

#include "platform/win32/win32_power.h"
#include "platform/win32/win32_program.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    quillamar::win32::Win32Power power;
    return quillamar::win32::RunProgram(instance, power);
}
