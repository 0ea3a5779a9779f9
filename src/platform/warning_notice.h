// The last-chance warning before the countdown's action, shown outside the
// window: a desktop notification, or a balloon on the tray icon.
#pragma once

#include <string>

namespace quillamar::platform {

class WarningNotice {
public:
    virtual ~WarningNotice() = default;

    // Shows the warning, with a way to stop the countdown from it and, where
    // the platform can offer one and postponeLabel is not empty, a way to
    // postpone it labelled so. False when it cannot be shown at all; a
    // platform that learns so only later tells the logic instead.
    virtual bool ShowWarning(const std::string& title, const std::string& text,
                             const std::string& postponeLabel) = 0;
    // Takes the open warning away, never waiting on whatever shows it (the
    // power request may follow at once): a warning still on its way is taken
    // away when it arrives. Nothing when none is open.
    virtual void WithdrawWarning() = 0;
    // Called just before the program ends: waits, within a short bound, until
    // every warning withdrawn is gone from the screen and what was sent for
    // it has left the program.
    virtual void SettleBeforeEnd() = 0;
};

} // namespace quillamar::platform
