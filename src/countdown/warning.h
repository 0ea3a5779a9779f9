// The opt-in last-chance warning: its settings, and the words it shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillamar {

// One day: a warning further ahead than that warns of nothing in particular.
constexpr int kMaxWarningSeconds = 86400;

// Where the setting is stored, beside the stored choice (under kSettingsApplication).
constexpr std::string_view kWarningSection = "Warning";
constexpr std::string_view kWarningKey = "Seconds";
constexpr std::string_view kPostponeKey = "PostponeMinutes";

constexpr int kDefaultPostponeMinutes = 10;
// One day, as for the warning.
constexpr int kMaxPostponeMinutes = 1440;

// A whole number from 0 to max written as plain decimal digits; empty for
// anything else (blanks, signs, points, exponents, too many).
std::optional<int> ReadPlainNumber(std::string_view text, int max);

// The warning's lead time from its stored or given text; empty when it is
// not a plain number from 0 to kMaxWarningSeconds.
inline std::optional<int> ReadWarningSeconds(std::string_view text) {
    return ReadPlainNumber(text, kMaxWarningSeconds);
}

// The minutes the warning's postpone adds, from their stored text; the
// default for anything but a plain number from 0 to kMaxPostponeMinutes.
inline int ReadPostponeMinutes(std::string_view text) {
    return ReadPlainNumber(text, kMaxPostponeMinutes).value_or(kDefaultPostponeMinutes);
}

// What the warning's postpone is labelled: "Postpone 10 minutes"; empty for 0.
std::string PostponeLabel(int minutes);

// A time left in words, singular and plural right: "1 second",
// "2 minutes and 30 seconds", "1 hour, 1 minute and 5 seconds".
std::string DurationInWords(int seconds);

struct WarningWords {
    std::string title;
    std::string text;
};

// The time left as the status of the count reads it: "1:05:09", hours
// unpadded and as many as it takes.
std::string ClockText(std::int64_t seconds);

// What the warning says for the list entry actionName with secondsLeft to go;
// empty when actionName is no action.
std::optional<WarningWords> WarningFor(std::string_view actionName, int secondsLeft);

} // namespace quillamar
