// Keeping the machine from suspending by itself while a countdown runs: the
// setting, and what the system is told.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillamar {

// Beside the stored choice (under kSettingsApplication).
constexpr std::string_view kCountdownSection = "Countdown";
constexpr std::string_view kKeepAwakeKey = "KeepAwake";

// On unless the stored text reads "false" (any letter case) or "0", as a
// registry DWORD 0 does.
bool ReadKeepAwake(std::string_view text);

// Why the machine is kept awake, naming the action and the time left:
// "Power off in 1 hour and 30 minutes, when the countdown ends".
std::string KeepAwakeReason(std::string_view actionName, std::optional<double> secondsLeft);

} // namespace quillamar
