// The countdown as the user sees it: Start and Stop, the ticks, and the
// carries and borrows between the fields.
#include <gtest/gtest.h>

#include "fakes/fake_platform.h"

using namespace quillamar;
using namespace quillamar::testing;

namespace {

// Sets the three fields by typing, each field's text replaced whole.
void EnterTime(Harness& h, const std::string& hours, const std::string& minutes,
               const std::string& seconds) {
    // Fields are filled hours first and seconds last, so a carry typed into seconds lands on
    // minutes after they have been set, and a carry into hours lands after hours has been set.
    for (auto [field, text] :
         {std::pair{Field::Hours, hours}, {Field::Minutes, minutes}, {Field::Seconds, seconds}}) {
        // The press comes before the typing because the harness inserts typed keys at the caret
        // and refuses a third character unless a selection makes room, so the whole text can only
        // be replaced when the press leaves it selected.
        ASSERT_TRUE(h.PressMouse(field));
        ASSERT_TRUE(h.Type(field, text));
    }
}

class Countdown : public ::testing::Test {
protected:
    // Every test begins from a loaded window with the first focus already given, so typing needs
    // no extra setup.
    void SetUp() override { ASSERT_TRUE(h.Start()); }

    void Enter(const std::string& hours, const std::string& minutes, const std::string& seconds) {
        EnterTime(h, hours, minutes, seconds);
    }

    bool Running() {
        // The tag on Command1 is taken as the source of the running state, and the checks below
        // hold the caption, the timer and the fields to it.
        const bool running = h.window.Command1Tag() == "1";
        // The four places of the running state always change together.
        EXPECT_EQ(h.fake.caption, running ? "Stop" : "Start");
        EXPECT_EQ(h.fake.timerEnabled, running);
        for (const auto& f : h.fake.fields)
            EXPECT_EQ(f.enabled, !running);
        return running;
    }

    Harness h;
};

TEST_F(Countdown, StartsStopsAndResumesFromTheFields) {
    // Forty-five seconds less three ticks reads 0:0:42; stopping leaves the fields as they are,
    // and starting again counts down from 42, not from 45.
    Enter("0", "0", "45");
    ASSERT_TRUE(h.ClickCommand1());
    EXPECT_TRUE(Running());
    h.Tick(3);
    EXPECT_EQ(h.Time(), "0:0:42");

    ASSERT_TRUE(h.ClickCommand1());
    EXPECT_FALSE(Running());
    EXPECT_EQ(h.Time(), "0:0:42");

    ASSERT_TRUE(h.ClickCommand1());
    EXPECT_TRUE(Running());
    h.Tick();
    EXPECT_EQ(h.Time(), "0:0:41");
}

TEST_F(Countdown, ZeroOrUnreadableTimesDoNotStart) {
    const struct {
        const char* hours;
        const char* minutes;
        const char* seconds;
    } cases[] = {{"0", "0", "0"},
                 {"00", "0", "00"},
                 {".5", "0", "0"},   // ".500" reads one half, which rounds to 0
                 {"0", "5.", ".5"}}; // "05..5" is no number
    for (const auto& c : cases) {
        // Each case gets a fresh harness so that carries or a start from an earlier case cannot
        // leak into it.
        Harness fresh;
        ASSERT_TRUE(fresh.Start());
        EnterTime(fresh, c.hours, c.minutes, c.seconds);
        const std::string before = fresh.Time();
        ASSERT_TRUE(fresh.ClickCommand1());
        // The time text from before the click is streamed into each failure so that the failing
        // case can be told apart.
        EXPECT_EQ(fresh.window.Command1Tag(), "0") << before;
        EXPECT_EQ(fresh.fake.caption, "Start") << before;
        EXPECT_FALSE(fresh.fake.timerEnabled) << before;
        EXPECT_EQ(fresh.Time(), before);
    }
}

TEST_F(Countdown, OneMinuteTakesSixtyTicksAndEndsInTheChosenAction) {
    Enter("0", "1", "0");
    ASSERT_TRUE(h.ClickCommand1());
    // The first tick borrows a minute, which gives 0:0:59; 58 more ticks reach 0:0:1, and the
    // sixtieth tick reaches zero and ends the program, so Tick returns false.
    ASSERT_TRUE(h.Tick());
    EXPECT_EQ(h.Time(), "0:0:59");
    ASSERT_TRUE(h.Tick(58));
    EXPECT_EQ(h.Time(), "0:0:1");
    // No power request is sent before the count reaches zero.
    EXPECT_TRUE(h.fake.CallsStartingWith({"ExitWindowsEx", "SetSystemPowerState"}).empty());
    EXPECT_FALSE(h.Tick());
    EXPECT_EQ(h.Time(), "0:0:0");
    // The request goes out while the countdown still reads as running.
    EXPECT_EQ(h.fake.caption, "Stop");
    EXPECT_EQ(h.fake.CallsStartingWith({"ExitWindowsEx", "EndProgram"}),
              (std::vector<std::string>{"ExitWindowsEx(12, 0xffffffff)", "EndProgram"}));
}

TEST_F(Countdown, OneHourChainsTwoBorrowsAndTakes3600Ticks) {
    Enter("1", "0", "0");
    ASSERT_TRUE(h.ClickCommand1());
    // One tick borrows twice: seconds from minutes, and minutes from hours.
    ASSERT_TRUE(h.Tick());
    EXPECT_EQ(h.Time(), "0:59:59");
    // One tick plus 3598 ticks makes 3599 seconds gone, which leaves 0:0:1; the 3600th tick ends
    // the program.
    ASSERT_TRUE(h.Tick(3598));
    EXPECT_EQ(h.Time(), "0:0:1");
    EXPECT_FALSE(h.Tick());
}

TEST_F(Countdown, TypedCarriesAndBorrows) {
    const struct {
        const char* hours;
        const char* minutes;
        const char* seconds;
        const char* expected;
    } cases[] = {
        {"0", "0", "75", "0:1:15"},   {"0", "59", "75", "1:0:15"},
        {"0", "75", "0", "1:15:0"},   {"99", "60", "0", "100:0:0"}, // hours take any value
        {"0", "0", "-5", "-1:59:59"},                               // borrows through both fields
        {"0", "0", "59", "0:0:59"},                                 // 59 does not carry
        {"0", "3", "-1", "0:2:59"},   {"0", "0", "5.", "0:0:5."}, // numeric text keeps its spelling
    };
    for (const auto& c : cases) {
        Harness fresh;
        ASSERT_TRUE(fresh.Start());
        EnterTime(fresh, c.hours, c.minutes, c.seconds);
        // The typed input is streamed into failures so that each case can be identified.
        EXPECT_EQ(fresh.Time(), c.expected) << c.hours << ":" << c.minutes << ":" << c.seconds;
    }
}

TEST_F(Countdown, CarryRunsAsSoonAsTheSecondCharacterIsTyped) {
    ASSERT_TRUE(h.PressMouse(Field::Seconds));
    ASSERT_TRUE(h.Type(Field::Seconds, "7"));
    EXPECT_EQ(h.Time(), "0:0:7");
    // The carry happens while the focus is still in seconds: "7" alone shows 0:0:7, and "75" at
    // once becomes 0:1:15.
    ASSERT_TRUE(h.Type(Field::Seconds, "5"));
    EXPECT_EQ(h.Time(), "0:1:15");
}

TEST_F(Countdown, NegativeHoursStartAndNeverEnd) {
    Enter("-1", "0", "0");
    ASSERT_TRUE(h.ClickCommand1());
    EXPECT_TRUE(Running());
    // 7200 ticks are two hours, so -1:0:0 moves to -3:0:0; the count moves away from zero, so no
    // request is sent.
    ASSERT_TRUE(h.Tick(7200));
    EXPECT_EQ(h.Time(), "-3:0:0");
    EXPECT_TRUE(h.fake.CallsStartingWith({"ExitWindowsEx", "SetSystemPowerState"}).empty());
}

TEST_F(Countdown, HoursWithATrailingPointStartAndTickAsANumber) {
    Enter("1.", "0", "0");
    ASSERT_TRUE(h.ClickCommand1());
    EXPECT_TRUE(Running());
    ASSERT_TRUE(h.Tick());
    // "1." counts as one hour: a single tick borrows through both fields.
    EXPECT_EQ(h.Time(), "0:59:59");
}

TEST_F(Countdown, ZeroTestComparesNumbersNotTexts) {
    Enter("00", "0", "1");
    ASSERT_TRUE(h.ClickCommand1());
    // "00" hours is numerically zero, so one tick from 0:0:1 reaches zero and the program ends.
    EXPECT_FALSE(h.Tick());
    EXPECT_EQ(h.fake.calls.back(), "EndProgram");
}

TEST_F(Countdown, TheActionShownAtZeroIsTheOneRequested) {
    Enter("0", "0", "2");
    ASSERT_TRUE(h.ClickCommand1());
    ASSERT_TRUE(h.Tick());
    // The list stays usable while the fields are locked.
    ASSERT_TRUE(h.SelectAction("Sleep"));
    EXPECT_FALSE(h.Tick());
    EXPECT_EQ(h.fake.CallsStartingWith({"SetSystemPowerState", "ExitWindowsEx", "Write"}),
              (std::vector<std::string>{"Write(Quillamar/Type/ShutdownType=Sleep)",
                                        "SetSystemPowerState(0xffffffff, 0x0)"}));
}

} // namespace
