// Fuzzes the number conversions with arbitrary bytes read as field text and as doubles.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "countdown/number_text.h"

using namespace quillamar;

namespace {

[[noreturn]] void Fail(const char* what, std::string_view text, double value) {
    std::fprintf(stderr, "number_text invariant broken: %s\n  text (%zu bytes): \"", what,
                 text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 32 && byte < 127 && byte != '"' && byte != '\\') {
            std::fputc(byte, stderr);
        } else {
            std::fprintf(stderr, "\\x%02x", byte);
        }
    }
    std::fprintf(stderr, "\"\n  value: %.17g\n", value);
    std::abort();
}

void Check(bool ok, const char* what, std::string_view text, double value = 0.0) {
    if (!ok) Fail(what, text, value);
}

// The documented form of numeric text, written out independently of the code
// under test: an optional leading "-", at most one ".", at least one digit.
bool MatchesNumericForm(std::string_view text) {
    std::size_t digits = 0;
    std::size_t points = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.') {
            ++points;
        } else if (!(c == '-' && i == 0)) {
            return false;
        }
    }
    return digits > 0 && points <= 1;
}

// Significant digits of written text: from the first to the last non-zero digit.
std::size_t SignificantDigits(std::string_view text) {
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') digits += c;
    }
    const auto first = digits.find_first_not_of('0');
    if (first == std::string::npos) return 0;
    return digits.find_last_not_of('0') - first + 1;
}

// What the countdown writes must read back as nearly the same number, in the
// plain form the fields show: no exponent, no trailing zeros, no bare point.
void CheckWritten(double value) {
    if (!std::isfinite(value)) return;
    const std::string text = WriteNumber(value);
    Check(IsNumericText(text), "WriteNumber gave text that is not numeric text", text, value);

    const auto point = text.find('.');
    if (point != std::string::npos) {
        Check(text.back() != '0', "WriteNumber left a trailing zero after the point", text, value);
        Check(text.back() != '.', "WriteNumber left a bare point", text, value);
        Check(point > 0 && text[point - 1] >= '0' && text[point - 1] <= '9',
              "WriteNumber wrote no digit before the point", text, value);
    }
    const std::size_t intStart = text.front() == '-' ? 1 : 0;
    const std::size_t intEnd = point == std::string::npos ? text.size() : point;
    Check(intEnd - intStart == 1 || text[intStart] != '0',
          "WriteNumber wrote a leading zero in the whole part", text, value);
    Check((text.front() == '-') == (value < 0 && text != "0"),
          "WriteNumber's sign does not match the value", text, value);
    Check(SignificantDigits(text) <= 15, "WriteNumber wrote more than 15 significant digits", text,
          value);

    const auto back = ReadNumber(text);
    Check(back.has_value(), "written text does not read back", text, value);
    if (value == 0.0) {
        Check(*back == 0.0, "zero does not read back as zero", text, value);
    } else {
        const double error = std::fabs(*back - value) / std::fabs(value);
        Check(error <= 1e-14, "written text reads back beyond 15 significant digits", text, value);
    }
    // Fifteen digits survive a double, so writing what was read changes nothing.
    Check(WriteNumber(*back) == text, "writing the read-back value gives other text", text, value);
}

void CheckText(std::string_view text) {
    const bool numeric = IsNumericText(text);
    const auto number = ReadNumber(text);
    const auto whole = ReadWholeNumber(text);

    Check(numeric == MatchesNumericForm(text), "IsNumericText disagrees with the numeric form",
          text);
    Check(numeric == number.has_value(), "IsNumericText disagrees with ReadNumber", text);
    if (!numeric) {
        Check(!whole.has_value(), "ReadWholeNumber read text that is not numeric text", text);
        return;
    }

    const double value = *number;
    Check(std::isfinite(value), "ReadNumber gave a value that is not finite", text, value);

    // The C library's reading of the same text, as a second opinion; numeric
    // text is a subset of what strtod takes.
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const double reference = std::strtod(copy.c_str(), &end);
    Check(end == copy.c_str() + copy.size(), "strtod does not take all of the numeric text", text);
    if (std::isinf(reference)) {
        Check(value == std::copysign(std::numeric_limits<double>::max(), reference),
              "an overflowing text does not read as the largest finite value", text, value);
    } else if (errno == ERANGE) {
        Check(value == reference || value == 0.0, "an underflowing text reads wrong", text, value);
    } else {
        Check(value == reference, "ReadNumber differs from strtod", text, value);
    }

    const double rounded = RoundHalfEven(value);
    Check(rounded == std::floor(rounded), "RoundHalfEven gave a fraction", text, rounded);
    Check(std::fabs(rounded - value) <= 0.5, "RoundHalfEven moved more than a half", text, value);
    if (std::fabs(rounded - value) == 0.5) {
        Check(std::fmod(rounded, 2.0) == 0.0, "a half did not round to the even integer", text,
              value);
    }
    const bool inRange = rounded >= std::numeric_limits<std::int32_t>::min() &&
                         rounded <= std::numeric_limits<std::int32_t>::max();
    Check(whole.has_value() == inRange, "ReadWholeNumber's range test is wrong", text, rounded);
    if (whole) {
        Check(static_cast<double>(*whole) == rounded, "ReadWholeNumber is not the rounded value",
              text, value);
        Check(ReadWholeNumber(WriteWholeNumber(*whole)) == whole,
              "a whole number does not survive writing and reading", text, value);
    }

    CheckWritten(value);
    // A tick subtracts one, a carry adds one.
    CheckWritten(value - 1);
    CheckWritten(value + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckText(text);

    // The same bytes as the binary form of doubles reach values no short text gives.
    for (std::size_t at = 0; at + sizeof(double) <= size && at < 4 * sizeof(double);
         at += sizeof(double)) {
        double value = 0.0;
        std::memcpy(&value, data + at, sizeof value);
        CheckWritten(value);
        if (std::isfinite(value)) CheckText(WriteNumber(value));
    }
    return 0;
}
