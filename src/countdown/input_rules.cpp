// The rules that keep typed text in the time fields numeric.
#include "app/shutdown.h"
#include "app/text.h"
#include "countdown/number_text.h"

namespace quillamar {

namespace {

// The keys let through untouched: backspace, and the control codes of Ctrl+W, Ctrl+C and Ctrl+X
// (the letter's place in the alphabet).
constexpr std::int16_t kBackspace = 8;
constexpr std::int16_t kCtrlW = 23;
constexpr std::int16_t kCtrlC = 3;
constexpr std::int16_t kCtrlX = 24;

} // namespace

std::int16_t Shutdown::iswithin(const std::int16_t& var, const std::uint8_t& min,
                                const std::uint8_t& max) {
    const auto low = static_cast<std::int16_t>(min);
    const auto high = static_cast<std::int16_t>(max);
    // Both bounds are widened to int16, so negative codes or codes above 255 compare as plain
    // numbers against the closed range min to max.
    return var >= low && var <= high ? kTrue : kFalse;
}

void Shutdown::FilterTypedCharacter(Field, std::int16_t& keyCode) {
    if (keyCode == kBackspace || keyCode == kCtrlW || keyCode == kCtrlC || keyCode == kCtrlX) {
        return;
    }
    const auto zero = static_cast<std::uint8_t>('0');
    const auto nine = static_cast<std::uint8_t>('9');
    // Any other key that is not a digit, '.' or '-' becomes 0. Text such as "1-2" can still be
    // typed, and the check on leaving catches it.
    if (iswithin(keyCode, zero, nine) == kFalse && keyCode != '.' && keyCode != '-') keyCode = 0;
}

// Numeric text such as "-5" or "1." stays. Anything else becomes "0", and cancel is set to kTrue.
void Shutdown::CheckFieldOnLeave(Field field, std::int16_t& cancel) {
    if (IsNumericText(FieldText(field))) return;
    SetFieldText(field, "0");
    cancel = kTrue;
}

void Shutdown::SelectWholeText(Field field) {
    m_platform.window.SetFieldSelection(field, 0, CharacterCount(FieldText(field)));
    m_platform.window.DoEvents();
}

} // namespace quillamar
