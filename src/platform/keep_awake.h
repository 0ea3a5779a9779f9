// Keeping the machine from suspending by itself while a countdown runs.
#pragma once

#include <string>

namespace quillamar::platform {

class KeepAwake {
public:
    virtual ~KeepAwake() = default;

    // Asks the system not to suspend for want of activity while held; reason
    // tells the user why. A refusal is no failure of the count: the platform
    // says so in one line and nothing else changes.
    virtual void Hold(const std::string& reason) = 0;
    // Lets go; nothing when nothing is held. Returns once the system has
    // taken it, so that a power request made next cannot be blocked by it.
    virtual void Release() = 0;
};

} // namespace quillamar::platform
