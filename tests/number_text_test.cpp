// Reading and writing the numbers that the time fields hold as text.
#include "countdown/number_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>

using namespace quillamar;

// Numeric text is digits with at most one leading minus and at most one point, and it needs at
// least one digit. Length does not matter, so a 20-digit run passes. IsNumericText and ReadNumber
// accept the same texts.
TEST(NumericText, AcceptsDigitsWithOneSignAndOnePoint) {
    for (const char* text :
         {"7", "59", "-5", "-1", "5.", ".5", "-.5", "00", "1.00", "120", "99999999999999999999"}) {
        EXPECT_TRUE(IsNumericText(text)) << text;
        EXPECT_TRUE(ReadNumber(text).has_value()) << text;
    }
}

// A text is rejected if it has no digit, a sign that is not first, a second point or sign, spaces,
// a plus, an exponent, a hex prefix or a comma. Each rejected text also makes ReadNumber return no
// value.
TEST(NumericText, RejectsTextWithoutDigitsOrWithStrayCharacters) {
    for (const char* text : {"", ".", "-", "..", "--", ".-", "-.", "5-", "5..", "1.2.3", "--5",
                             " 5", "5 ", "+5", "1e3", "abc", "x1", "0x10", "1,5"}) {
        EXPECT_FALSE(IsNumericText(text)) << '"' << text << '"';
        EXPECT_FALSE(ReadNumber(text).has_value()) << '"' << text << '"';
    }
}

TEST(ReadNumber, GivesTheValue) {
    EXPECT_EQ(*ReadNumber("5."), 5.0);
    EXPECT_EQ(*ReadNumber(".5"), 0.5);
    EXPECT_EQ(*ReadNumber("-1"), -1.0);
    // A leading zero does not make the number octal: "0130" reads as 130.
    EXPECT_EQ(*ReadNumber("0130"), 130.0);
    EXPECT_EQ(*ReadNumber("-100"), -100.0);
}

// Values beyond the double range give the largest finite double of the same sign, not infinity or
// failure. A fraction below the smallest double reads as 0.
TEST(ReadNumber, SaturatesInsteadOfFailingBeyondTheDoubleRange) {
    const std::string huge(400, '9');
    EXPECT_EQ(*ReadNumber(huge), DBL_MAX);
    EXPECT_EQ(*ReadNumber("-" + huge), -DBL_MAX);
    EXPECT_EQ(*ReadNumber("0." + std::string(400, '0') + "1"), 0.0);
}

// Ties go to the even neighbour: 0.5 goes to 0, 1.5 and 2.5 go to 2, and 59.5 goes to 60. A point
// and trailing zeros, as in ".500" and "1.00", are read as usual.
TEST(ReadWholeNumber, RoundsHalvesToEven) {
    const struct {
        const char* text;
        int expected;
    } cases[] = {{"0.5", 0},   {"1.5", 2},   {"2.5", 2},   {"-0.5", 0}, {"59.5", 60},
                 {"-1.5", -2}, {"-2.5", -2}, {"2.51", 3},  {"2.49", 2}, {".500", 0},
                 {"1.00", 1},  {"000", 0},   {"0130", 130}};
    for (const auto& c : cases) {
        ASSERT_TRUE(ReadWholeNumber(c.text).has_value()) << c.text;
        EXPECT_EQ(*ReadWholeNumber(c.text), c.expected) << c.text;
    }
}

// The range check is made after rounding. 2147483647.4 rounds down and fits. 2147483647.5 ties to
// the even 2147483648, which is one past the top, so it fails.
TEST(ReadWholeNumber, FailsOutsideThe32BitRangeAndOnNonNumericText) {
    EXPECT_EQ(*ReadWholeNumber("2147483647"), 2147483647);
    // The value is written as -2147483647 - 1 because the literal 2147483648 does not fit in an
    // int.
    EXPECT_EQ(*ReadWholeNumber("-2147483648"), -2147483647 - 1);
    EXPECT_EQ(*ReadWholeNumber("2147483647.4"), 2147483647);
    for (const char* text :
         {"2147483648", "-2147483649", "2147483647.5", "99999999999", "5..5", "", "-"}) {
        EXPECT_FALSE(ReadWholeNumber(text).has_value()) << text;
    }
}

// The output never has an exponent and is rounded to 15 significant digits, with zeros padding the
// rest. For example, 123456789012345678 becomes 123456789012346 followed by three zeros. That
// rounding also turns 0.1 + 0.2 into "0.3" and 9.9999999999999999 into "10". Negative zero prints
// as "0".
TEST(WriteNumber, PlainDecimalWith15SignificantDigits) {
    const struct {
        double value;
        const char* expected;
    } cases[] = {{59, "59"},
                 {-1, "-1"},
                 {0, "0"},
                 {-0.0, "0"},
                 {0.5, "0.5"},
                 {-0.5, "-0.5"},
                 {1.25, "1.25"},
                 {100, "100"},
                 {1e20, "100000000000000000000"},
                 {0.001, "0.001"},
                 {1.0 / 3.0, "0.333333333333333"},
                 {2.0 / 3.0, "0.666666666666667"},
                 {123456789012345678.0, "123456789012346000"},
                 {0.1 + 0.2, "0.3"},
                 {-0.5 - 1, "-1.5"},
                 {9.9999999999999999, "10"}};
    for (const auto& c : cases)
        EXPECT_EQ(WriteNumber(c.value), c.expected) << c.value;
}

// Even at the extremes the text stays plain numeric text. DBL_MAX comes out as a full row of
// digits and 5e-300 as a point followed by zeros, and each reads back within a relative 1e-14.
TEST(WriteNumber, ReadsBackWithin15SignificantDigits) {
    for (double value : {0.5, -2.75, 1e-7, 12345.678901234, DBL_MAX, -DBL_MAX, 1e300, 5e-300}) {
        const std::string text = WriteNumber(value);
        ASSERT_TRUE(IsNumericText(text)) << text;
        EXPECT_NEAR(*ReadNumber(text), value, std::abs(value) * 1e-14) << text;
    }
}

TEST(WriteWholeNumber, DigitsWithSign) {
    EXPECT_EQ(WriteWholeNumber(59), "59");
    // The lowest 32-bit value is passed as a long long and keeps its sign.
    EXPECT_EQ(WriteWholeNumber(-2147483648LL), "-2147483648");
}
