// Entry point of quillamar.exe: builds the Win32 platform objects, hands them
// to the logic, runs the start-up sequence and the message loop.
#include <windows.h>
// After <windows.h>, whose types it uses.
#include <commctrl.h>

#include "app/shutdown.h"
#include "platform/win32/win32_power.h"
#include "platform/win32/win32_process.h"
#include "platform/win32/win32_settings.h"
#include "platform/win32/win32_shell.h"
#include "platform/win32/win32_window.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    try {
        // The manifest asks for the version 6 controls; they must be loaded first.
        INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);

        quillamar::win32::Win32Window window(instance);
        quillamar::win32::Win32Process process;
        quillamar::win32::RegistrySettings settings;
        quillamar::win32::Win32Power power;
        quillamar::win32::Win32ShellNotify shell;
        if (!window.Create()) return 1;

        quillamar::Shutdown app({window, process, settings, power, shell});
        window.Attach(app, shell);
        window.Load();
        window.ShowFirstTime();
        return window.Run();
    } catch (...) {
        // Nothing is reported to the user; the program simply ends.
        return 1;
    }
}
