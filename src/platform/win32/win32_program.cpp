// The whole Windows program around a given power layer (see win32_program.h).
#include "platform/win32/win32_program.h"

#include <windows.h>
// After <windows.h>, whose types it uses.
#include <commctrl.h>

#include "app/shutdown.h"
#include "platform/win32/win32_keep_awake.h"
#include "platform/win32/win32_process.h"
#include "platform/win32/win32_settings.h"
#include "platform/win32/win32_shell.h"
#include "platform/win32/win32_window.h"

namespace quillamar::win32 {

int RunProgram(HINSTANCE instance, platform::WindowsPower& power) {
    try {
        // The manifest asks for the version 6 controls; they must be loaded first.
        INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);

        Win32Window window(instance);
        Win32Process process;
        RegistrySettings settings;
        Win32ShellNotify shell;
        Win32KeepAwake keepAwake;
        if (!window.Create()) return 1;
        Win32BalloonWarning warning(reinterpret_cast<HWND>(window.WindowHandle()));

        Shutdown app({window, process, settings, power, shell, &warning, &keepAwake});
        window.Attach(app, shell);
        window.Load();
        window.ShowFirstTime();
        return window.Run();
    } catch (...) {
        // Nothing is reported to the user; the program simply ends.
        return 1;
    }
}

} // namespace quillamar::win32
