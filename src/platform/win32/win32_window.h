// The main window on Win32: builds the controls from the shared layout,
// mirrors the logic's control state into them and reports the user's actions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/shell_notify.h"
#include "platform/window_layer.h"

// Opaque Win32 handle types, so that users of this header need no <windows.h>.
struct HINSTANCE__;
struct HWND__;
struct HFONT__;
struct HICON__;
struct HMENU__;
struct tagMSG;

namespace quillamar {
class Shutdown;
}

namespace quillamar::win32 {

class Win32Window final : public platform::WindowLayer {
public:
    explicit Win32Window(HINSTANCE__* instance);
    ~Win32Window() override;
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // Creates the window, hidden, with every control; false when Windows refused.
    bool Create();
    // Connects the logic that receives the notifications, and the shell that
    // re-adds the tray icon when the task bar comes back.
    void Attach(Shutdown& app, platform::ShellNotify& shell);
    // Runs the start-up sequence. A close for another cause during its
    // pending-event runs ends the sequence there.
    void Load();
    // Centres and shows the window after the start-up sequence, focus on the
    // first control of the tab order that can take it; a window closed
    // during the start-up stays unshown.
    void ShowFirstTime();
    // Runs the message loop until the window is gone; gives the exit code.
    int Run();

    void ShowFieldText(platform::Field field, const std::string& text) override;
    void SetFieldEnabled(platform::Field field, bool enabled) override;
    void SetFieldSelection(platform::Field field, int start, int length) override;
    void SetButtonCaption(const std::string& caption) override;
    void SetTimerEnabled(bool enabled) override;
    void ShowListSelection(int index) override;
    bool IsWindowVisible() override;
    void SetWindowVisible(bool visible) override;
    void FocusWindow() override;
    void FocusButton() override;
    void ShowPopupMenu() override;
    void DoEvents() override;
    void ShowRefusal(const std::string& message) override;
    std::uintptr_t WindowHandle() override;
    std::uintptr_t IconHandle() override;
    double TwipsPerPixelX() override;

private:
    friend struct WindowProcs;

    enum Control { kHours, kMinutes, kSeconds, kCommand1, kCombo1, kControlCount };

    std::intptr_t MainMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
    std::intptr_t ControlMessage(Control control, unsigned message, std::uintptr_t wParam,
                                 std::intptr_t lParam);
    std::intptr_t FieldMessage(platform::Field field, unsigned message, std::uintptr_t wParam,
                               std::intptr_t lParam);
    std::intptr_t CallOriginal(Control control, unsigned message, std::uintptr_t wParam,
                               std::intptr_t lParam);
    // Handles the keys the window navigates by itself; true when the message is used up.
    bool PreTranslate(tagMSG& msg);

    bool CreateControls();
    int ToPixelsX(int twips) const;
    int ToPixelsY(int twips) const;
    HWND__* CreateChild(const char* className, const char* text, unsigned long style,
                        unsigned long exStyle, int id, int left, int top, int width, int height,
                        bool visible = true);

    // Runs the leaving check when the focus is in a time field and about to go
    // to target; false when the check keeps it there.
    bool AllowFocusMove(HWND__* target);
    void MoveFocusByTab(bool backwards);
    HWND__* FirstFocusable() const;
    bool IsOwnControl(HWND__* hwnd) const;
    std::optional<platform::Field> FieldOf(HWND__* hwnd) const;
    HWND__* FieldWindow(platform::Field field) const;
    std::string TextOf(HWND__* hwnd) const;
    bool IsTrayCallback(std::uintptr_t wParam, std::intptr_t lParam) const;
    void RequestClose(int reason);
    void Terminate();
    void OnTimer();

    HINSTANCE__* m_instance;
    HWND__* m_hwnd = nullptr;
    std::array<HWND__*, kControlCount> m_controls{};
    std::array<std::intptr_t, kControlCount> m_originalProcs{};
    HFONT__* m_font = nullptr;
    HICON__* m_icon = nullptr;
    HICON__* m_smallIcon = nullptr;
    HMENU__* m_popup = nullptr;
    int m_dpiX = 96;
    int m_dpiY = 96;
    unsigned m_taskbarCreatedMessage = 0;
    unsigned m_showWindowMessage = 0;

    Shutdown* m_app = nullptr;
    platform::ShellNotify* m_shell = nullptr;

    // Set while the logic's own state is written into a control, so that the
    // control's change notifications are not reported back as user edits.
    int m_mirroring = 0;
    // Set while a typed character is being processed: its edit is reported once, afterwards.
    int m_typing = 0;
    // The control a checked focus move is heading for; a move anywhere else
    // from a time field is checked when the field loses the focus.
    HWND__* m_checkedTarget = nullptr;
    HWND__* m_lastFocus = nullptr;
    bool m_timerEnabled = false;
    std::uint64_t m_timerStart = 0;
    std::uint64_t m_tickIndex = 0;
    bool m_sessionEnding = false;
    bool m_terminated = false;
};

} // namespace quillamar::win32
