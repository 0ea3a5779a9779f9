// The shell's notification-area icon call on Win32, and the warning as a
// balloon on that icon.
#pragma once

#include <string>

#include "platform/shell_notify.h"
#include "platform/warning_notice.h"

struct HWND__;

namespace quillamar::win32 {

class Win32ShellNotify final : public platform::ShellNotify {
public:
    void Shell_NotifyIconA(std::uint32_t message,
                           const platform::NotifyIconRecord& record) override;
};

// A warning balloon on the icon that window added; a click on it reaches the
// window as the icon's NIN_BALLOONUSERCLICK.
class Win32BalloonWarning final : public platform::WarningNotice {
public:
    explicit Win32BalloonWarning(HWND__* window) : m_window(window) {}

    // False when the shell does not take it (no icon, as on hosts without a tray).
    // A balloon carries no buttons: the postpone is not offered.
    bool ShowWarning(const std::string& title, const std::string& text,
                     const std::string& postponeLabel) override;
    void WithdrawWarning() override;
    // The shell takes a balloon away before its call returns: nothing is left to wait for.
    void SettleBeforeEnd() override {}

private:
    HWND__* m_window;
};

} // namespace quillamar::win32
