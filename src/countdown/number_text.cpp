// Locale-free on purpose: the Qt build sets the C library's locale from the
// environment, and a German desktop must still read "5.5" as five and a half.
#include "countdown/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace quillamar {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

// At most one leading '-' is skipped, then digits and one '.' are accepted. A digit is required,
// so "-", "." and "-." fail, while ".5", "5." and "-0" pass.
bool IsNumericText(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') ++i;
    bool digit = false;
    bool point = false;
    for (; i < text.size(); ++i) {
        if (IsDigit(text[i])) {
            digit = true;
        } else if (text[i] == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digit;
}

std::optional<double> ReadNumber(std::string_view text) {
    if (!IsNumericText(text)) return std::nullopt;
    // IsNumericText demands a digit, so text is never empty here. from_chars gets the body without
    // its sign.
    const bool negative = text.front() == '-';
    const std::string_view body = negative ? text.substr(1) : text;
    double value = 0.0;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (error == std::errc::result_out_of_range) {
        // Tell overflow from underflow by the integer part's significant digits.
        const std::string_view whole = body.substr(0, body.find('.'));
        // Underflow, such as "0.000…1" far below the double range, has no significant integer
        // digit and gives 0. "1" followed by 400 zeros gives the largest double.
        const auto first = whole.find_first_not_of('0');
        value = first == std::string_view::npos ? 0.0 : std::numeric_limits<double>::max();
    } else if (error != std::errc() || end != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// 2.5 gives 2 and 3.5 gives 4. For -2.5, floor is -3 and fmod(-3, 2) is -1, so the result is -2.
double RoundHalfEven(double value) {
    const double floor = std::floor(value);
    const double fraction = value - floor;
    if (fraction > 0.5) return floor + 1.0;
    if (fraction < 0.5) return floor;
    return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1.0;
}

std::optional<std::int32_t> ReadWholeNumber(std::string_view text) {
    const auto value = ReadNumber(text);
    if (!value) return std::nullopt;
    const double rounded = RoundHalfEven(*value);
    // The range is checked after rounding: "2147483647.4" reads 2147483647, but "2147483647.5"
    // rounds to the even 2147483648 and gives empty.
    if (rounded < std::numeric_limits<std::int32_t>::min() ||
        rounded > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(rounded);
}

std::string WriteNumber(double value) {
    // Zero (and -0), infinities and NaN all write "0".
    if (value == 0.0 || !std::isfinite(value)) return "0";
    // d.dddddddddddddde±x: the 15 significant digits and the decimal exponent.
    char buffer[64];
    // Fourteen digits after the point give 15 significant digits, rounded by to_chars.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                      std::chars_format::scientific, 14);
    const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const auto e = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(0, e)) {
        if (c != '.') digits += c;
    }
    const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
    // For 59, "5.90000000000000e+01" gives digits "59" and exponent 1.
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string out = value < 0 ? "-" : "";
    // 59 has pointAt 2, equal to the digit count, giving "59". For 0.05, pointAt is -1, giving
    // "0." then "0" then "5". For 1.5e20, the digits "15" get 19 zeros appended.
    const int pointAt = exponent + 1; // digits before the decimal point
    if (pointAt <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-pointAt), '0');
        out += digits;
    } else if (static_cast<std::size_t>(pointAt) >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(pointAt) - digits.size(), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(pointAt));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(pointAt));
    }
    return out;
}

std::string WriteWholeNumber(std::int64_t value) { return std::to_string(value); }

} // namespace quillamar
