// The countdown: Start/Stop, the carries and borrows between the fields, and
// the one-second tick. The remaining time is the fields' text and nothing else.
#include <cmath>

#include "app/layout.h"
#include "app/shutdown.h"
#include "countdown/number_text.h"
#include "countdown/warning.h"

namespace quillamar {

namespace {

// A carry or borrow into a neighbour that holds no number (an empty or
// lettered part of the command line) counts from 0, as if the leaving check
// had already cleaned it.
double NumberOrZero(const std::string& text) { return ReadNumber(text).value_or(0.0); }

} // namespace

void Shutdown::OnCommand1Click() {
    if (ReadNumber(m_command1Tag).value_or(0.0) == 0.0) {
        StartCountdown();
    } else {
        StopCountdown();
    }
}

void Shutdown::StartCountdown() {
    // A field that a tick could not read never starts a countdown, even when
    // the joined text happens to read as a number (":5:0" joins to "50").
    for (Field field : {Field::Hours, Field::Minutes, Field::Seconds}) {
        if (!IsNumericText(FieldText(field))) return;
    }
    const auto joined = ReadWholeNumber(m_txtHours.text + m_txtMinutes.text + m_txtSeconds.text);
    if (!joined || *joined == 0) return;

    SetCommand1(std::string(layout::kStopCaption), WriteWholeNumber(1));
    SetFieldEnabled(Field::Hours, false);
    SetFieldEnabled(Field::Minutes, false);
    SetFieldEnabled(Field::Seconds, false);
    SetTimer1Enabled(true);
    HoldAwake();
    m_warningArmed = true;
    if (!m_loading) CheckWarning();
}

void Shutdown::StopCountdown() {
    SetCommand1(std::string(layout::kStartCaption), WriteWholeNumber(0));
    SetTimer1Enabled(false);
    SetFieldEnabled(Field::Hours, true);
    SetFieldEnabled(Field::Minutes, true);
    SetFieldEnabled(Field::Seconds, true);
    WithdrawWarning();
    ReleaseAwake();
}

ControlResult Shutdown::Postpone(std::int64_t minutes) {
    if (m_ending) return ControlResult::Ending;
    if (!Running()) return ControlResult::NotCounting;
    if (minutes < 1 || minutes > kMaxPostponeMinutes) return ControlResult::BadMinutes;
    const auto left = SecondsLeft();
    if (!left) return ControlResult::NeverEnds;
    // Written as the ticks write them: each field in its range, so no carry
    // runs. A start caps the hours (its joined value is a 32-bit number), so
    // the sum stays far inside what a double counts exactly.
    const auto seconds = static_cast<std::int64_t>(*left) + minutes * 60;
    SetFieldText(Field::Hours, WriteWholeNumber(seconds / 3600));
    SetFieldText(Field::Minutes, WriteWholeNumber(seconds / 60 % 60));
    SetFieldText(Field::Seconds, WriteWholeNumber(seconds % 60));
    // The warning was for the old zero.
    WithdrawWarning();
    m_warningArmed = true;
    CheckWarning();
    return ControlResult::Done;
}

void Shutdown::RunChangeRule(Field field) {
    const Field neighbour = field == Field::Seconds ? Field::Minutes : Field::Hours;
    const auto value = ReadNumber(FieldText(field));
    if (!value) return;

    if (*value > 59) {
        const auto whole = ReadWholeNumber(FieldText(field));
        // Beyond the 32-bit range the remainder is taken of the rounded double,
        // which fmod computes exactly, so "150" and a 20-digit text behave alike.
        const double remainder =
            whole ? static_cast<double>(*whole % 60) : std::fmod(RoundHalfEven(*value), 60.0);
        SetFieldText(field, WriteWholeNumber(static_cast<std::int64_t>(remainder)));
        SetFieldText(neighbour, WriteNumber(NumberOrZero(FieldText(neighbour)) + 1));
    }

    const auto after = ReadNumber(FieldText(field));
    if (after && *after < 0) {
        SetFieldText(field, WriteWholeNumber(59));
        SetFieldText(neighbour, WriteNumber(NumberOrZero(FieldText(neighbour)) - 1));
    }
}

void Shutdown::OnTimer1Tick() {
    // The timer may still tick while a refusal is shown: the count is over.
    if (m_ending) return;
    SetFieldText(Field::Seconds, WriteNumber(NumberOrZero(FieldText(Field::Seconds)) - 1));

    const auto seconds = ReadNumber(FieldText(Field::Seconds));
    const auto minutes = ReadNumber(FieldText(Field::Minutes));
    const auto hours = ReadNumber(FieldText(Field::Hours));
    if (seconds == 0.0 && minutes == 0.0 && hours == 0.0) {
        // No warning may outlive the count: the request may end the program
        // at once. Nor may our own inhibitor stand in the way of a suspend.
        WithdrawWarning();
        ReleaseAwake();
        RunChosenAction();
        return;
    }
    CheckWarning();
}

} // namespace quillamar
