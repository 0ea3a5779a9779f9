// The window system the logic runs in: the mirror of the controls' state into
// real widgets, and the few window-wide operations the handlers ask for.
#pragma once

#include <cstdint>
#include <string>

namespace quillamar::platform {

enum class Field { Hours, Minutes, Seconds };

class WindowLayer {
public:
    virtual ~WindowLayer() = default;

    // Shows a text the logic put into a field. Must not report it back as an
    // edit: the logic has already run the field's rules for it.
    virtual void ShowFieldText(Field field, const std::string& text) = 0;
    // A disabled field takes neither the focus nor input.
    virtual void SetFieldEnabled(Field field, bool enabled) = 0;
    // Start and length count characters (code points) from the text's start.
    virtual void SetFieldSelection(Field field, int start, int length) = 0;
    virtual void SetButtonCaption(const std::string& caption) = 0;
    // While enabled, one tick every 1000 ms, the first one interval after enabling.
    virtual void SetTimerEnabled(bool enabled) = 0;
    // Index into the list's fixed entries, or -1 for no selection.
    virtual void ShowListSelection(int index) = 0;

    virtual bool IsWindowVisible() = 0;
    // Hidden: off the screen and out of the task bar; nothing else changes.
    virtual void SetWindowVisible(bool visible) = 0;
    // Makes the shown window active with the keyboard focus.
    virtual void FocusWindow() = 0;
    // Moves the keyboard focus of the shown window to Command1, after the
    // leaving check of the field that has it (a refusal keeps it there).
    virtual void FocusButton() = 0;
    // Opens the popup menu at the pointer and returns once it has closed.
    virtual void ShowPopupMenu() = 0;
    // Runs every window event already pending, then returns.
    virtual void DoEvents() = 0;
    // A modal message box titled with the window's title, whether the window
    // is shown, hidden or was never shown; returns once it is dismissed. Other
    // notifications may run meanwhile.
    virtual void ShowRefusal(const std::string& message) = 0;

    virtual std::uintptr_t WindowHandle() = 0;
    virtual std::uintptr_t IconHandle() = 0;
    // 1440 divided by the screen's horizontal pixels per inch.
    virtual double TwipsPerPixelX() = 0;
};

} // namespace quillamar::platform
