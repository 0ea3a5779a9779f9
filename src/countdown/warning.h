// The opt-in last-chance warning: its setting, and the words it shows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillamar {

// One day: a warning further ahead than that warns of nothing in particular.
constexpr int kMaxWarningSeconds = 86400;

// Where the setting is stored, beside the stored choice (under kSettingsApplication).
constexpr std::string_view kWarningSection = "Warning";
constexpr std::string_view kWarningKey = "Seconds";

// The warning's lead time from its stored or given text: only a whole number
// from 0 to kMaxWarningSeconds written as plain decimal digits; empty for
// anything else (blanks, signs, points, exponents, too many).
std::optional<int> ReadWarningSeconds(std::string_view text);

// A time left in words, singular and plural right: "1 second",
// "2 minutes and 30 seconds", "1 hour, 1 minute and 5 seconds".
std::string DurationInWords(int seconds);

struct WarningWords {
    std::string title;
    std::string text;
};

// What the warning says for the list entry actionName with secondsLeft to go;
// empty when actionName is no action.
std::optional<WarningWords> WarningFor(std::string_view actionName, int secondsLeft);

} // namespace quillamar
