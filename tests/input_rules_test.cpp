// What typing, leaving a field and focusing a field do to the time fields.
#include <gtest/gtest.h>

#include "fakes/fake_platform.h"

using namespace quillamar;
using namespace quillamar::testing;

namespace {

// True comes back as -1 and false as 0, and both bounds count as inside: 48 and 57 are in, 47 and
// 58 are out. 304 would become 48 if it were cut to its low byte (304 - 256), so the 0 it gets
// shows the whole 16-bit value is compared.
TEST(Iswithin, InclusiveBoundsWidenedFromBytes) {
    const std::uint8_t zero = 48;
    const std::uint8_t nine = 57;
    const struct {
        std::int16_t var;
        std::int16_t expected;
    } cases[] = {{48, -1}, {57, -1}, {52, -1}, {47, 0}, {58, 0}, {-1, 0}, {-32768, 0}, {304, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(Shutdown::iswithin(c.var, zero, nine), c.expected) << c.var;
    // 250 as a byte is the top of the range here. If it were read as signed it would be -6 and the
    // range would be empty, so the -1 shows bytes are widened without a sign.
    const std::uint8_t high = 250;
    EXPECT_EQ(Shutdown::iswithin(std::int16_t{250}, zero, high), -1);
}

// OnKeyPress takes the key code by reference. A key it lets through keeps its code, and a
// discarded key comes back as 0. Only the four control codes 8, 3, 24 and 23 pass, along with
// digits, '.' and '-'. 0x130 fails, although its low byte is '0'.
TEST(FilterTypedCharacter, LetsDigitsPointMinusAndFourControlCodesThrough) {
    Harness h;
    ASSERT_TRUE(h.Start());
    const struct {
        std::int16_t code;
        bool passes;
    } cases[] = {{8, true},     {3, true},    {24, true},   {23, true},   {'0', true},
                 {'9', true},   {'.', true},  {'-', true},  {22, false},  {26, false},
                 {1, false},    {13, false},  {27, false},  {' ', false}, {'a', false},
                 {'Z', false},  {'/', false}, {':', false}, {'+', false}, {-1, false},
                 {0x130, false}};
    for (const auto& c : cases) {
        std::int16_t code = c.code;
        // Each case gets a fresh copy of the code, because the call may zero it.
        h.window.OnKeyPress(Field::Hours, code);
        EXPECT_EQ(code, c.passes ? c.code : 0) << c.code;
    }
}

// The filter only judges characters, not the resulting text. In "a 5" the letter and the space are
// dropped. A minus after a digit is still accepted, which leaves "5-" in the field even though
// that is not numeric text. Backspace (8) then removes the last character.
TEST(FilterTypedCharacter, DiscardedKeysChangeNothingAndSignsGoAnywhere) {
    Harness h;
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.Type(Field::Hours, "a 5"));
    EXPECT_EQ(h.fake.FieldOf(Field::Hours).text, "5");
    for (std::int16_t code : {22, 26, 1, 13, 27})
        ASSERT_TRUE(h.Key(code));
    EXPECT_EQ(h.fake.FieldOf(Field::Hours).text, "5");
    ASSERT_TRUE(h.Type(Field::Hours, "-"));
    EXPECT_EQ(h.fake.FieldOf(Field::Hours).text, "5-");
    ASSERT_TRUE(h.Key(8));
    EXPECT_EQ(h.fake.FieldOf(Field::Hours).text, "5");
}

// The two-character limit applies only to typed keys, so "123" stops at "12". The program writes
// fields itself without that limit. With 99 hours and 75 minutes, the extra hour from 75 minutes
// (1:15) turns the hours into "100", which is three characters.
TEST(FilterTypedCharacter, TypingStopsAtTwoCharactersButProgramTextDoesNot) {
    Harness h;
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.Type(Field::Hours, "123"));
    EXPECT_EQ(h.fake.FieldOf(Field::Hours).text, "12");
    // The mouse press selects the whole "12", so the "99" typed next replaces it instead of being
    // refused.
    ASSERT_TRUE(h.PressMouse(Field::Hours));
    ASSERT_TRUE(h.Type(Field::Hours, "99"));
    ASSERT_TRUE(h.PressMouse(Field::Minutes));
    ASSERT_TRUE(h.Type(Field::Minutes, "75"));
    EXPECT_EQ(h.Time(), "100:15:0");
}

// The check runs on leaving the field, whatever the focus is moving to: a button, the combo box or
// another field. Text with no digit, or with a digit but a misplaced sign as in "5-", is replaced
// by "0". The focus then stays on Hours.
TEST(CheckFieldOnLeave, ResetsTextWithoutDigitsAndKeepsTheFocus) {
    for (const char* text : {"", ".", "-", "..", "--", ".-", "-.", "5-"}) {
        for (Control target : {Control::Command1, Control::Combo1, Control::Minutes}) {
            Harness h;
            ASSERT_TRUE(h.Start());
            // Backspace removes the starting "0", which was selected, so the field holds exactly
            // the typed text.
            ASSERT_TRUE(h.Key(8));
            ASSERT_TRUE(h.Type(Field::Hours, text));
            // MoveFocus reports false when the leave check refused the move.
            EXPECT_FALSE(h.MoveFocus(target)) << text;
            EXPECT_EQ(h.fake.focus, Control::Hours) << text;
            EXPECT_EQ(h.fake.FieldOf(Field::Hours).text, "0") << text;
        }
    }
}

// The empty Seconds field is caught when the click tries to take the focus away. The button's tag
// stays "0", the field is reset to "0", and the focus remains on Seconds.
TEST(CheckFieldOnLeave, RefusedMoveSwallowsTheClick) {
    Harness h;
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.PressMouse(Field::Seconds));
    ASSERT_TRUE(h.Key(8));
    ASSERT_TRUE(h.ClickCommand1());
    EXPECT_EQ(h.window.Command1Tag(), "0");
    EXPECT_EQ(h.fake.FieldOf(Field::Seconds).text, "0");
    EXPECT_EQ(h.fake.focus, Control::Seconds);
}

// Text that reads as a number is left exactly as typed, including a leading sign or a trailing or
// leading point. It is not rewritten into a normal form.
TEST(CheckFieldOnLeave, NumericTextIsKeptAndTheFocusMoves) {
    for (const char* text : {"7", "-5", "5.", ".5"}) {
        Harness h;
        ASSERT_TRUE(h.Start());
        ASSERT_TRUE(h.Type(Field::Hours, text));
        EXPECT_TRUE(h.MoveFocus(Control::Command1)) << text;
        EXPECT_EQ(h.fake.FieldOf(Field::Hours).text, text);
    }
}

// At start, Hours holds "0" with that one character selected.
TEST(SelectWholeText, FocusAndEveryMousePressSelectTheWholeText) {
    Harness h;
    ASSERT_TRUE(h.Start());
    EXPECT_EQ(h.fake.FieldOf(Field::Hours).selLength, 1);
    // Tab into a field holding "0" and type: the "0" is replaced.
    ASSERT_TRUE(h.MoveFocus(Control::Minutes));
    // Tabbing in selected the whole "0", so the '5' replaces it instead of being appended to it.
    ASSERT_TRUE(h.Key('5'));
    EXPECT_EQ(h.fake.FieldOf(Field::Minutes).text, "5");
    // Without a new selection, the next digit is appended.
    ASSERT_TRUE(h.Type(Field::Minutes, "2"));
    EXPECT_EQ(h.fake.FieldOf(Field::Minutes).text, "52");
    // Each mouse press selects the whole text again, from position 0 over both characters.
    ASSERT_TRUE(h.PressMouse(Field::Minutes));
    EXPECT_EQ(h.fake.FieldOf(Field::Minutes).selStart, 0);
    EXPECT_EQ(h.fake.FieldOf(Field::Minutes).selLength, 2);
}

// The selection step runs the events that are waiting in the queue. The fake's pending list is
// emptied during the press, so a handler queued before the press has already run when it ends.
TEST(SelectWholeText, LetsPendingEventsRunInside) {
    Harness h;
    ASSERT_TRUE(h.Start());
    bool ran = false;
    h.fake.pending.push_back([&] { ran = true; });
    ASSERT_TRUE(h.PressMouse(Field::Hours));
    EXPECT_TRUE(ran);
}

// A lone "-" is left alone, so the fields read "0:0:-". Once a digit follows, the negative seconds
// are carried at once: 0:0:-5 becomes -1:59:59, with the borrow taken through minutes into hours.
TEST(InputRules, MinusThenDigitBorrowsAtOnce) {
    Harness h;
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.Type(Field::Seconds, "-"));
    EXPECT_EQ(h.Time(), "0:0:-");
    ASSERT_TRUE(h.Type(Field::Seconds, "5"));
    EXPECT_EQ(h.Time(), "-1:59:59");
}

} // namespace
