// The last-chance warning before the countdown's action, shown outside the
// window: a desktop notification, or a balloon on the tray icon.
#pragma once

#include <string>

namespace quillamar::platform {

class WarningNotice {
public:
    virtual ~WarningNotice() = default;

    // Shows the warning, with a way to stop the countdown from it. False when
    // it cannot be shown at all; a platform that learns so only later tells
    // the logic instead.
    virtual bool ShowWarning(const std::string& title, const std::string& text) = 0;
    // Takes the open warning away; nothing when none is open. Returns quickly,
    // and what it sends has left the program by then: the program may end at
    // once afterwards.
    virtual void WithdrawWarning() = 0;
};

} // namespace quillamar::platform
