// The opt-in last-chance warning: read once at start, asked for once per start
// when the time left reaches the setting, and taken away when the countdown
// stops, reaches zero or ends with the program.
#include "countdown/warning.h"

#include <cmath>

#include "app/shutdown.h"
#include "countdown/number_text.h"
#include "power/action_choice.h"

namespace quillamar {

namespace {

std::string Counted(int count, std::string_view unit) {
    return std::to_string(count) + " " + std::string(unit) + (count == 1 ? "" : "s");
}

} // namespace

std::optional<int> ReadPlainNumber(std::string_view text, int max) {
    if (text.empty()) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // Checked at each digit, so that no length of text can overflow.
        if (value > max) return std::nullopt;
    }
    return value;
}

std::string PostponeLabel(int minutes) {
    return minutes > 0 ? "Postpone " + Counted(minutes, "minute") : std::string();
}

std::string ClockText(std::int64_t seconds) {
    std::string text = std::to_string(seconds / 3600);
    for (const std::int64_t part : {seconds / 60 % 60, seconds % 60}) {
        text += part < 10 ? ":0" : ":";
        text += std::to_string(part);
    }
    return text;
}

std::string DurationInWords(int seconds) {
    std::string parts[3];
    std::size_t count = 0;
    if (seconds >= 3600) parts[count++] = Counted(seconds / 3600, "hour");
    if (seconds % 3600 >= 60) parts[count++] = Counted(seconds % 3600 / 60, "minute");
    if (seconds % 60 != 0 || count == 0) parts[count++] = Counted(seconds % 60, "second");
    std::string words = parts[0];
    for (std::size_t i = 1; i < count; ++i)
        words += (i + 1 == count ? " and " : ", ") + parts[i];
    return words;
}

std::optional<WarningWords> WarningFor(std::string_view actionName, int secondsLeft) {
    const auto phrases = PhrasesFor(actionName);
    if (!phrases) return std::nullopt;
    return WarningWords{std::string(phrases->words) + " in " + DurationInWords(secondsLeft),
                        std::string(phrases->outcome) +
                            " when the countdown ends, unless you choose Stop."};
}

void Shutdown::ReadWarningSetting() {
    const auto read = [this](std::string_view key) {
        return m_platform.settings.Read(std::string(kSettingsApplication),
                                        std::string(kWarningSection), std::string(key));
    };
    m_warningSeconds = ReadWarningSeconds(read(kWarningKey)).value_or(0);
    m_postponeMinutes = ReadPostponeMinutes(read(kPostponeKey));
}

std::optional<double> Shutdown::SecondsLeft() const {
    if (!Running()) return std::nullopt;
    // Ticks take whole seconds off, so a field with a fraction never reads
    // exactly 0 (until a borrow rewrites it whole), and negative hours only go
    // further down: such a count has no end to tell of.
    double left = 0.0;
    for (Field field : {Field::Hours, Field::Minutes, Field::Seconds}) {
        const auto value = ReadNumber(FieldText(field));
        if (!value || *value != std::floor(*value)) return std::nullopt;
        if (field == Field::Hours && *value < 0) return std::nullopt;
        left = left * 60 + *value;
    }
    return left;
}

void Shutdown::CheckWarning() {
    if (!m_warningArmed || m_warningSeconds == 0) return;
    const auto left = SecondsLeft();
    if (!left || !(*left > 0 && *left <= m_warningSeconds)) return;
    const auto words = WarningFor(Combo1Text(), static_cast<int>(*left));
    if (!words) return;

    m_warningArmed = false;
    if (m_platform.warning != nullptr &&
        m_platform.warning->ShowWarning(words->title, words->text,
                                        PostponeLabel(m_postponeMinutes))) {
        m_warningOpen = true;
        m_warningShown = true;
    } else {
        ShowWindowInstead();
    }
}

void Shutdown::WithdrawWarning() {
    if (!m_warningOpen) return;
    m_warningOpen = false;
    m_platform.warning->WithdrawWarning();
}

void Shutdown::ShowWindowInstead() {
    // At start the window is about to show, with the focus, anyway.
    if (m_loading || m_ending) return;
    ShowHiddenWindow();
}

void Shutdown::OnWarningStop() {
    // A warning left over from an earlier count stops nothing.
    if (m_ending || !m_warningOpen || !Running()) return;
    OnCommand1Click();
}

void Shutdown::OnWarningPostpone() {
    // As with Stop, a warning left over from an earlier count postpones nothing.
    if (m_ending || !m_warningOpen || m_postponeMinutes == 0) return;
    Postpone(m_postponeMinutes);
}

void Shutdown::OnWarningUnavailable() {
    if (!m_warningOpen) return;
    m_warningOpen = false;
    ShowWindowInstead();
}

} // namespace quillamar
