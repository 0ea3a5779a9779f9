// Keeping the machine awake while counting: taken when a countdown starts,
// let go when it stops, before the request at zero, and when the program ends.
#include "countdown/keep_awake.h"

#include <cmath>

#include "app/shutdown.h"
#include "countdown/warning.h"
#include "power/action_choice.h"

namespace quillamar {

// Only ASCII letters are lowered, so "FALSE" and "False" turn it off, while "no" or "off" leave it
// on.
bool ReadKeepAwake(std::string_view text) {
    std::string lower;
    for (char c : text)
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return lower != "false" && lower != "0";
}

std::string KeepAwakeReason(std::string_view actionName, std::optional<double> secondsLeft) {
    const auto phrases = PhrasesFor(actionName);
    // An action name that has no phrases is used as it is written.
    const std::string action = phrases ? std::string(phrases->words) : std::string(actionName);
    // Past the int range the cast below would overflow, so a count with no known end, or one that
    // long, names no time.
    if (!secondsLeft || *secondsLeft > 2147483647.0) {
        return "A countdown to " + action + " is running";
    }
    return action + " in " + DurationInWords(static_cast<int>(*secondsLeft)) +
           ", when the countdown ends";
}

void Shutdown::ReadKeepAwakeSetting() {
    m_keepAwake = ReadKeepAwake(m_platform.settings.Read(std::string(kSettingsApplication),
                                                         std::string(kCountdownSection),
                                                         std::string(kKeepAwakeKey)));
}

void Shutdown::HoldAwake() {
    // The hold is taken at most once per start. The flag is set only when a keep-awake object
    // exists, which lets ReleaseAwake call it without checking.
    if (!m_keepAwake || m_platform.keepAwake == nullptr || m_awakeHeld) return;
    m_awakeHeld = true;
    m_platform.keepAwake->Hold(KeepAwakeReason(Combo1Text(), SecondsLeft()));
}

void Shutdown::ReleaseAwake() {
    // Only a hold taken here is released, so stop, zero and program end may all call this in turn.
    if (!m_awakeHeld) return;
    m_awakeHeld = false;
    m_platform.keepAwake->Release();
}

} // namespace quillamar
