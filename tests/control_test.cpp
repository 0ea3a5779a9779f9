// The countdown in the user's hands from outside the window: postponing it
// (from the warning or a script), starting and stopping it by call, showing
// the window for another start, and keeping the machine awake meanwhile.
#include <gtest/gtest.h>

#include "countdown/keep_awake.h"
#include "countdown/warning.h"
#include "fakes/fake_platform.h"

using namespace quillamar;
using namespace quillamar::testing;

namespace {

// Fake store keys for the warning's lead time in seconds, the postpone length in minutes and the
// keep-awake switch.
const char* const kWarningSetting = "Quillamar/Warning/Seconds";
const char* const kPostponeSetting = "Quillamar/Warning/PostponeMinutes";
const char* const kKeepAwakeSetting = "Quillamar/Countdown/KeepAwake";

ControlResult Call(Harness& h, const std::function<ControlResult()>& call) {
    // Ending comes back only when call never assigns a result. Run must also report the program
    // still going, or the expectation fails.
    ControlResult result = ControlResult::Ending;
    EXPECT_TRUE(h.Run([&] { result = call(); }));
    return result;
}

TEST(Postpone, AddsMinutesAndWritesTheFieldsAsATickWould) {
    const struct {
        const char* start;
        int ticks;
        std::int64_t minutes;
        const char* after;
    } cases[] = {
        {"0:0:30", 0, 10, "0:10:30"},      {"0:55:0", 1, 10, "1:4:59"}, {"0:59:59", 0, 1, "1:0:59"},
        {"23:59:59", 0, 1440, "47:59:59"}, {"0:0:120", 0, 1, "0:2:0"},  {"1:.5:5", 6, 1, "1:0:59"},
        {"150:0:0", 0, 60, "151:0:0"},
    };
    // A postpone moves the remaining time and rewrites the fields unpadded. For example, 0:55:0
    // after one tick is 0:54:59, and ten more minutes carry into the hour as 1:4:59. Hours may
    // pass 24, as 47:59:59 and 151:0:0 show.
    for (const auto& c : cases) {
        Harness h;
        ASSERT_TRUE(h.Start(c.start));
        ASSERT_TRUE(h.Tick(c.ticks));
        EXPECT_EQ(Call(h, [&] { return h.window.Postpone(c.minutes); }), ControlResult::Done)
            << c.start;
        EXPECT_EQ(h.Time(), c.after) << c.start << " +" << c.minutes;
        EXPECT_EQ(h.window.Command1Tag(), "1");
        // The countdown keeps running after a postpone.
        EXPECT_TRUE(h.fake.timerEnabled);
    }
}

TEST(Postpone, RefusedWhereItCannotApplyAndChangesNothing) {
    const struct {
        const char* start;
        std::int64_t minutes;
        ControlResult result;
    } cases[] = {
        {"", 10, ControlResult::NotCounting},        {"-1:0:0", 10, ControlResult::NeverEnds},
        {"0:.5:5", 10, ControlResult::NeverEnds},    {"1.5:0:0", 10, ControlResult::NeverEnds},
        {"0:0:30", 0, ControlResult::BadMinutes},    {"0:0:30", -1, ControlResult::BadMinutes},
        {"0:0:30", 1441, ControlResult::BadMinutes},
    };
    // No time gives NotCounting, and a negative or fractional field gives NeverEnds. Minutes
    // outside 1 to 1440 give BadMinutes; 1440 itself is accepted in the setting test below.
    for (const auto& c : cases) {
        Harness h;
        ASSERT_TRUE(h.Start(c.start));
        const std::string before = h.Time();
        // The log is cleared so that an empty one proves the refused call reached no platform
        // operation.
        h.fake.calls.clear();
        EXPECT_EQ(Call(h, [&] { return h.window.Postpone(c.minutes); }), c.result)
            << c.start << " +" << c.minutes;
        EXPECT_EQ(h.Time(), before);
        EXPECT_TRUE(h.fake.calls.empty()) << c.start;
    }
}

TEST(Postpone, FromTheWarningWithdrawsItAndWarnsAgainBeforeTheNewZero) {
    Harness h;
    h.fake.store[kWarningSetting] = "60";
    // With a 60 s lead and only 50 s left, the warning is open from the start.
    ASSERT_TRUE(h.Start("0:0:50"));
    ASSERT_TRUE(h.fake.openWarning);
    EXPECT_EQ(h.fake.openWarningPostpone, "Postpone 10 minutes");
    h.fake.calls.clear();
    ASSERT_TRUE(h.Run([&] { h.window.OnWarningPostpone(); }));
    EXPECT_EQ(h.Time(), "0:10:50");
    EXPECT_FALSE(h.fake.openWarning);
    // Withdrawing the warning is the only platform call the postpone makes.
    EXPECT_EQ(h.fake.calls, std::vector<std::string>{"WithdrawWarning"});

    // No request at the old zero; the warning comes once more, 60 s ahead.
    ASSERT_TRUE(h.Tick(50));
    EXPECT_TRUE(h.fake.CallsStartingWith({"ExitWindowsEx", "ShowWarning"}).empty());
    // The first 50 ticks pass the old zero at 0:10:0; 540 more leave 60 s, the lead time, and the
    // warning comes back.
    ASSERT_TRUE(h.Tick(540));
    EXPECT_EQ(h.fake.openWarning,
              "Power off in 1 minute | The computer will be powered off when the countdown ends, "
              "unless you choose Stop.");
    // Once withdrawn, a postpone from it does nothing.
    ASSERT_TRUE(h.ClickCommand1());
    ASSERT_TRUE(h.Run([&] { h.window.OnWarningPostpone(); }));
    // The stopped countdown keeps 0:1:0 untouched.
    EXPECT_EQ(h.Time(), "0:1:0");
}

TEST(Postpone, ItsMinutesComeFromTheSettingWithTenForAnythingElse) {
    const struct {
        const char* stored; // nullptr: no entry
        int minutes;
        const char* label;
        const char* afterPostpone;
    } cases[] = {
        {nullptr, 10, "Postpone 10 minutes", "0:10:5"},
        {"1", 1, "Postpone 1 minute", "0:1:5"},
        {"1440", 1440, "Postpone 1440 minutes", "24:0:5"},
        {"0", 0, "", "0:0:5"},
        {"1441", 10, "Postpone 10 minutes", "0:10:5"},
        {"-5", 10, "Postpone 10 minutes", "0:10:5"},
        {"15m", 10, "Postpone 10 minutes", "0:10:5"},
    };
    // Only a whole number from 0 to 1440 is taken. 0 gives an empty label and a postpone that adds
    // nothing, while 1441, -5 and 15m fall back to 10.
    for (const auto& c : cases) {
        Harness h;
        h.fake.store[kWarningSetting] = std::string("5");
        if (c.stored) h.fake.store[kPostponeSetting] = std::string(c.stored);
        // A 5 s lead with 5 s left opens the warning at once, with its postpone label.
        ASSERT_TRUE(h.Start("0:0:5"));
        EXPECT_EQ(h.window.PostponeMinutes(), c.minutes);
        EXPECT_EQ(h.fake.openWarningPostpone, c.label);
        ASSERT_TRUE(h.Run([&] { h.window.OnWarningPostpone(); }));
        EXPECT_EQ(h.Time(), c.afterPostpone) << (c.stored ? c.stored : "(none)");
    }
}

TEST(OutsideControl, StartReadsTheTimeAsTheCommandLineOrChangesNothing) {
    const struct {
        const char* time;
        ControlResult result;
        const char* after;
    } cases[] = {
        {"1:30", ControlResult::Done, "1:30:0"},
        {"2", ControlResult::Done, "2:0:0"},
        {"0:0:90", ControlResult::Done, "0:1:30"},
        {"0:1:2:3", ControlResult::Done, "0:1:2"},
        {"-1:0:0", ControlResult::Done, "-1:0:0"},
        {"0:0:0", ControlResult::BadTime, "0:0:42"},
        {"abc", ControlResult::BadTime, "0:0:42"},
        {"", ControlResult::BadTime, "0:0:42"},
        {":5", ControlResult::BadTime, "0:0:42"},
        {"0:5.:.5", ControlResult::BadTime, "0:0:42"},
        {"99999999999", ControlResult::BadTime, "0:0:42"},
    };
    // The time text is read as on the command line. 1:30 is hours and minutes, 2 is hours, 90 s
    // become 0:1:30, a fourth field is dropped and -1:0:0 is accepted. A zero, empty, non-numeric,
    // leading-colon, misplaced-dot or overflowing time gives BadTime and leaves the stopped 42 s
    // as they were.
    for (const auto& c : cases) {
        Harness h;
        ASSERT_TRUE(h.Start("0:0:42"));
        ASSERT_TRUE(h.ClickCommand1()); // stopped, 42 s kept
        EXPECT_EQ(Call(h, [&] { return h.window.StartCountdownAt(c.time); }), c.result) << c.time;
        EXPECT_EQ(h.Time(), c.after) << c.time;
        const bool started = c.result == ControlResult::Done;
        EXPECT_EQ(h.window.Running(), started) << c.time;
        EXPECT_EQ(h.fake.caption, started ? "Stop" : "Start");
    }

    // Start is refused while counting, whatever the time.
    Harness counting;
    ASSERT_TRUE(counting.Start("0:0:42"));
    EXPECT_EQ(Call(counting, [&] { return counting.window.StartCountdownAt("1:0:0"); }),
              ControlResult::AlreadyCounting);
    EXPECT_EQ(counting.Time(), "0:0:42");
}

TEST(OutsideControl, StopIsTheButtonsStop) {
    Harness h;
    ASSERT_TRUE(h.Start("0:0:42"));
    ASSERT_TRUE(h.Tick(2));
    EXPECT_EQ(Call(h, [&] { return h.window.StopRunningCountdown(); }), ControlResult::Done);
    EXPECT_EQ(h.Time(), "0:0:40");
    EXPECT_FALSE(h.window.Running());
    EXPECT_TRUE(h.fake.FieldOf(Field::Seconds).enabled);
    // A second stop finds nothing counting.
    EXPECT_EQ(Call(h, [&] { return h.window.StopRunningCountdown(); }), ControlResult::NotCounting);
}

TEST(OutsideControl, ActivateShowsTheWindowWithTheFocus) {
    Harness h;
    ASSERT_TRUE(h.Start());
    h.fake.calls.clear();
    ASSERT_TRUE(h.Run([&] { h.window.OnActivate(); }));
    // The window is already visible, so only the focus moves.
    EXPECT_EQ(h.fake.calls, std::vector<std::string>{"FocusWindow"});

    // A close by the user hides the window, so activation has to show it before focusing.
    ASSERT_TRUE(h.Close(kCloseByUser));
    h.fake.calls.clear();
    ASSERT_TRUE(h.Run([&] { h.window.OnActivate(); }));
    EXPECT_EQ(h.fake.calls, (std::vector<std::string>{"Show", "FocusWindow"}));
}

TEST(OutsideControl, NothingAppliesWhileARefusalIsShown) {
    Harness h;
    h.fake.refuseWith = platform::PowerRefusal{"no session", "x.NoSession"};
    ASSERT_TRUE(h.Start("0:0:1"));
    ControlResult start{}, stop{}, postpone{};
    // The hook runs while the refusal box is up; every control call must return Ending and record
    // nothing.
    h.fake.onRefusalShown = [&] {
        h.fake.calls.clear();
        h.window.OnActivate();
        start = h.window.StartCountdownAt("1:0:0");
        stop = h.window.StopRunningCountdown();
        postpone = h.window.Postpone(10);
        EXPECT_TRUE(h.fake.calls.empty());
    };
    EXPECT_FALSE(h.Tick());
    EXPECT_EQ(start, ControlResult::Ending);
    EXPECT_EQ(stop, ControlResult::Ending);
    EXPECT_EQ(postpone, ControlResult::Ending);
}

TEST(KeepAwake, HeldWhileCountingAndLetGoBeforeTheRequest) {
    Harness h;
    ASSERT_TRUE(h.Start("0:1:30"));
    // The hold names the action in its words, Power off for the default Shutdown, and the
    // remaining time.
    EXPECT_EQ(h.fake.awakeFor, "Power off in 1 minute and 30 seconds, when the countdown ends");
    ASSERT_TRUE(h.ClickCommand1());
    // Stopping lets go of the hold.
    EXPECT_FALSE(h.fake.awakeFor);
    ASSERT_TRUE(h.SelectAction("Sleep"));
    ASSERT_TRUE(h.ClickCommand1());
    EXPECT_EQ(h.fake.awakeFor, "Suspend in 1 minute and 30 seconds, when the countdown ends");
    h.fake.calls.clear();
    // 90 ticks from 1:30 reach zero. The hold is let go before the privilege steps and the
    // request, and it is never taken again.
    EXPECT_FALSE(h.Tick(90));
    const auto calls = h.fake.CallsStartingWith(
        {"HoldAwake", "ReleaseAwake", "GetCurrentProcess", "SetSystemPowerState", "EndProgram"});
    EXPECT_EQ(calls,
              (std::vector<std::string>{"ReleaseAwake", "GetCurrentProcess()",
                                        "SetSystemPowerState(0xffffffff, 0x0)", "EndProgram"}));

    // Refused, too: let go before the request, never held again.
    Harness refused;
    refused.fake.refuseWith = platform::PowerRefusal{"blocked", "x.Blocked"};
    ASSERT_TRUE(refused.Start("0:0:1"));
    refused.fake.calls.clear();
    EXPECT_FALSE(refused.Tick());
    EXPECT_EQ(refused.fake.CallsStartingWith({"HoldAwake", "ReleaseAwake", "ExitWindowsEx"}),
              (std::vector<std::string>{"ReleaseAwake", "ExitWindowsEx(12, 0xffffffff)"}));
}

TEST(KeepAwake, LetGoWhenTheProgramEndsAndNeverHeldWithoutACount) {
    for (bool byExit : {true, false}) {
        Harness h;
        ASSERT_TRUE(h.Start("1:0:0"));
        h.fake.calls.clear();
        // Close(1) is a close for a reason other than kCloseByUser, so it goes on to end the
        // program; the menu's Exit ends it directly. Either way, the release is the first recorded
        // call.
        EXPECT_FALSE(byExit ? h.Run([&] { h.window.OnMnuExitClick(); }) : h.Close(1));
        EXPECT_EQ(h.fake.calls.front(), "ReleaseAwake") << byExit;
    }
    // None of these command lines starts a countdown, so nothing is ever held.
    for (const char* commandLine : {"", "/sleepnow", "0:0:0", "abc"}) {
        Harness h;
        // The start's result is left unchecked, since with /sleepnow the program ends during it.
        h.Start(commandLine);
        EXPECT_TRUE(h.fake.CallsStartingWith({"HoldAwake"}).empty()) << commandLine;
    }
}

TEST(KeepAwake, OnUnlessTheSettingSaysFalseOrZero) {
    const struct {
        const char* stored;
        bool on;
    } cases[] = {
        {nullptr, true}, {"true", true},   {"1", true},      {"yes", true},
        {"", true},      {"false", false}, {"False", false}, {"0", false},
    };
    // Only false, in any letter case, or 0 turns it off; an empty or unknown text leaves it on.
    for (const auto& c : cases) {
        Harness h;
        if (c.stored) h.fake.store[kKeepAwakeSetting] = c.stored;
        ASSERT_TRUE(h.Start("0:0:30"));
        EXPECT_EQ(h.window.KeepsAwake(), c.on) << (c.stored ? c.stored : "(none)");
        EXPECT_EQ(h.fake.awakeFor.has_value(), c.on) << (c.stored ? c.stored : "(none)");
    }
}

} // namespace
