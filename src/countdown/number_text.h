// Number conversions shared by the countdown and the time-field rules. The
// fields hold their values as text; these read and write that text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillamar {

// An optional "-", then digits with at most one "." before, among or after
// them, and at least one digit. Nothing else: no blanks, "+", exponent or
// trailing sign.
bool IsNumericText(std::string_view text);

// The value of numeric text; empty for any other text. Never fails on numeric
// text: beyond the double range it gives the largest finite value of that sign.
std::optional<double> ReadNumber(std::string_view text);

// Rounds to the nearest integer, halves to the even one.
double RoundHalfEven(double value);

// The rounded value as a 32-bit integer; empty when the text is not numeric
// text or the rounded value is out of range.
std::optional<std::int32_t> ReadWholeNumber(std::string_view text);

// 15 significant digits, plain decimal (never an exponent), "-" for negative
// values, no trailing zeros and no bare point: 59 -> "59", 0.5 -> "0.5".
std::string WriteNumber(double value);

std::string WriteWholeNumber(std::int64_t value);

} // namespace quillamar
