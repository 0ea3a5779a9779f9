// The opt-in last-chance warning: its setting, when it is asked for, what it
// says, Stop from it, and when it is taken away.
#include "countdown/warning.h"

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"

using namespace quillamar;
using namespace quillamar::testing;

namespace {

// The store key the fake reads the warning's lead time from; a missing or rejected entry reads as
// 0, meaning no warning.
const char* const kSetting = "Quillamar/Warning/Seconds";
const std::string kPowerOffText =
    "The computer will be powered off when the countdown ends, unless you choose Stop.";

// Builds the entry the fake logs for a shown warning: title and text joined by " | ", with the
// power-off text as the default.
std::string Shown(const std::string& title, const std::string& text = kPowerOffText) {
    return "ShowWarning(" + title + " | " + text + ")";
}

// Only the warning's calls and what they are ordered against.
std::vector<std::string> WarningCalls(const FakePlatform& fake) {
    // Keeps only the warning's own calls and those they must be ordered against: showing and
    // focusing, the power request, the tray icon and the program's end.
    return fake.CallsStartingWith({"ShowWarning", "WithdrawWarning", "SettleWarning", "Show",
                                   "FocusWindow", "FocusButton", "Hide", "GetCurrentProcess",
                                   "ExitWindowsEx", "Shell_NotifyIconA", "EndProgram",
                                   "WindowClosed"});
}

TEST(WarningSetting, OnlyPlainDigitsUpToOneDayCount) {
    const struct {
        const char* stored; // nullptr: no entry at all
        int seconds;
    } cases[] = {
        {nullptr, 0},     {"", 0},      {"0", 0},
        {"30", 30},       {"0030", 30}, {"1", 1},
        {"86400", 86400}, {"86401", 0}, {"-5", 0},
        {"30.5", 0},      {" 30", 0},   {"30 ", 0},
        {"+30", 0},       {"1e3", 0},   {"0x1E", 0},
        {"3O", 0},        {"٣٠", 0},    {"99999999999999999999", 0},
    };
    // Only ASCII digits count, with leading zeros allowed, up to 86400. Signs, blanks, fractions,
    // exponents, hex, letters, non-ASCII digits and a 20-digit value all read as 0, as do an empty
    // entry and a missing one.
    for (const auto& c : cases) {
        Harness h;
        if (c.stored) h.fake.store[kSetting] = c.stored;
        ASSERT_TRUE(h.Start());
        // The value is quoted so that empty and blank-bearing values stay visible in the failure
        // output; "(none)" marks a missing entry.
        const std::string shown = c.stored ? std::string("\"") + c.stored + "\"" : "(none)";
        EXPECT_EQ(h.window.WarningSeconds(), c.seconds) << shown;
        // Reading never writes: a bad value stays as it was.
        EXPECT_TRUE(h.fake.CallsStartingWith({"Write"}).empty()) << shown;
    }
}

TEST(WarningWords, NameTheActionAndTheTimeLeftInPlainWords) {
    const struct {
        const char* action;
        int seconds;
        const char* title;
        const char* text;
    } cases[] = {
        {"Logoff", 30, "Log off in 30 seconds",
         "You will be logged off when the countdown ends, unless you choose Stop."},
        {"Reboot", 1, "Restart in 1 second",
         "The computer will restart when the countdown ends, unless you choose Stop."},
        {"Shutdown", 60, "Power off in 1 minute", kPowerOffText.c_str()},
        {"Hibernate", 90, "Hibernate in 1 minute and 30 seconds",
         "The computer will hibernate when the countdown ends, unless you choose Stop."},
        {"Sleep", 3661, "Suspend in 1 hour, 1 minute and 1 second",
         "The computer will be suspended when the countdown ends, unless you choose Stop."},
        {"Shutdown", 7320, "Power off in 2 hours and 2 minutes", kPowerOffText.c_str()},
        {"Shutdown", 86400, "Power off in 24 hours", kPowerOffText.c_str()},
        {"Shutdown", 3602, "Power off in 1 hour and 2 seconds", kPowerOffText.c_str()},
    };
    // Each title lists only the non-zero units, largest first, singular for 1, joined by commas
    // and a final "and". 3661 gives 1 hour, 1 minute and 1 second, 3602 skips the zero minutes,
    // and 86400 stays 24 hours. The text depends on the action alone.
    for (const auto& c : cases) {
        const auto words = WarningFor(c.action, c.seconds);
        ASSERT_TRUE(words) << c.action;
        EXPECT_EQ(words->title, c.title);
        EXPECT_EQ(words->text, c.text);
    }
    // Action names must match exactly, case included; an unknown or empty name yields no words.
    EXPECT_FALSE(WarningFor("shutdown", 5));
    EXPECT_FALSE(WarningFor("", 5));
}

class Warning : public ::testing::Test {
protected:
    void Start(const std::string& setting, const std::string& commandLine = "") {
        h.fake.store[kSetting] = setting;
        ASSERT_TRUE(h.Start(commandLine));
    }
    // Counts every warning shown so far, including any that were later withdrawn.
    std::size_t WarningsShown() const { return h.fake.CallsStartingWith({"ShowWarning"}).size(); }

    Harness h;
};

// The request at zero waits on nothing the warning needs: whatever is left of
// it is settled after the request, just before the end.
TEST_F(Warning, AskedOnceWhenTheTimeLeftReachesTheSettingAndWithdrawnBeforeTheRequest) {
    // Ten seconds with a 3-second lead: six ticks leave 4 and no warning, and the seventh tick
    // leaves 3 and shows it. Two more ticks reach 1, and the last tick ends the run.
    Start("3", "0:0:10");
    ASSERT_TRUE(h.Tick(6));
    EXPECT_EQ(WarningsShown(), 0u) << "4 seconds left";
    ASSERT_TRUE(h.Tick());
    EXPECT_EQ(h.fake.openWarning, "Power off in 3 seconds | " + kPowerOffText);
    ASSERT_TRUE(h.Tick(2));
    EXPECT_FALSE(h.Tick());
    EXPECT_EQ(
        WarningCalls(h.fake),
        (std::vector<std::string>{"Shell_NotifyIconA(NIM_ADD)", Shown("Power off in 3 seconds"),
                                  "WithdrawWarning", "GetCurrentProcess()",
                                  "ExitWindowsEx(12, 0xffffffff)", "SettleWarning", "EndProgram"}));
}

TEST_F(Warning, AStartWithLessLeftWarnsAtOnceNamingTheListAsItIsThen) {
    // Typed, then started by the button: at the click.
    Start("60");
    // 30 seconds left is under the 60-second lead, so the warning shows on the click itself,
    // naming Reboot as "Restart", and nothing is withdrawn.
    ASSERT_TRUE(h.SelectAction("Reboot"));
    ASSERT_TRUE(h.Type(Field::Seconds, "30"));
    h.fake.calls.clear();
    ASSERT_TRUE(h.ClickCommand1());
    EXPECT_EQ(h.fake.CallsStartingWith({"ShowWarning", "WithdrawWarning"}),
              std::vector<std::string>{Shown(
                  "Restart in 30 seconds",
                  "The computer will restart when the countdown ends, unless you choose Stop.")});

    // From the command line: once the icon is there for a balloon to hang on.
    Harness fromCommandLine;
    fromCommandLine.fake.store[kSetting] = "3600";
    // One hour equals the lead, so the warning shows at start, right after the icon is added.
    ASSERT_TRUE(fromCommandLine.Start("1:0:0"));
    EXPECT_EQ(
        WarningCalls(fromCommandLine.fake),
        (std::vector<std::string>{"Shell_NotifyIconA(NIM_ADD)", Shown("Power off in 1 hour")}));
}

TEST_F(Warning, StopAndStartArmItAgainOncePerStart) {
    // Three ticks leave 5, which shows the warning. Stop withdraws it, and Start again with 5 left
    // shows it at once. Three more ticks reach 0:0:2 with no third showing, so each start warns at
    // most once.
    Start("5", "0:0:8");
    ASSERT_TRUE(h.Tick(3));
    ASSERT_TRUE(h.fake.openWarning);
    ASSERT_TRUE(h.ClickCommand1()); // Stop at 0:0:5
    EXPECT_FALSE(h.fake.openWarning);
    ASSERT_TRUE(h.ClickCommand1()); // Start again with 5 left: at once
    ASSERT_TRUE(h.Tick(3));
    EXPECT_EQ(h.Time(), "0:0:2");
    EXPECT_EQ(h.fake.CallsStartingWith({"ShowWarning", "WithdrawWarning"}),
              (std::vector<std::string>{Shown("Power off in 5 seconds"), "WithdrawWarning",
                                        Shown("Power off in 5 seconds")}));
}

TEST_F(Warning, StopFromTheWarningIsTheButtonsStopAndLeavesTheWindowAsItIs) {
    Start("5", "0:0:5");
    ASSERT_TRUE(h.Close(kCloseByUser)); // hidden in the tray
    ASSERT_TRUE(h.fake.openWarning);
    h.fake.calls.clear();
    // OnWarningStop stops just as the button does: tag "0", Start caption, timer off, fields
    // enabled and the time kept. It leaves the hidden window hidden and logs only the withdrawal
    // and ReleaseAwake.
    ASSERT_TRUE(h.Run([&] { h.window.OnWarningStop(); }));
    EXPECT_EQ(h.window.Command1Tag(), "0");
    EXPECT_EQ(h.fake.caption, "Start");
    EXPECT_FALSE(h.fake.timerEnabled);
    EXPECT_TRUE(h.fake.FieldOf(Field::Seconds).enabled);
    EXPECT_EQ(h.Time(), "0:0:5");
    EXPECT_FALSE(h.fake.visible);
    EXPECT_EQ(h.fake.calls, (std::vector<std::string>{"WithdrawWarning", "ReleaseAwake"}));

    // Stopped, and after a new start that has not warned yet: it stops nothing.
    h.fake.calls.clear();
    // Once stopped, a second OnWarningStop does nothing. After a restart with 30 left, which is
    // above the 5-second lead, no warning is open, so OnWarningStop leaves the count running.
    ASSERT_TRUE(h.Run([&] { h.window.OnWarningStop(); }));
    ASSERT_TRUE(h.Type(Field::Seconds, "30"));
    ASSERT_TRUE(h.ClickCommand1());
    ASSERT_TRUE(h.Run([&] { h.window.OnWarningStop(); }));
    EXPECT_EQ(h.window.Command1Tag(), "1");
    EXPECT_TRUE(h.fake.CallsStartingWith({"ShowWarning", "WithdrawWarning"}).empty());
}

TEST_F(Warning, WhereItCannotShowTheHiddenWindowShowsInstead) {
    // At once...
    h.fake.warningShows = false;
    // The fake is set to fail before Start, so every attempt here is reported as not shown.
    Start("2", "0:0:4");
    ASSERT_TRUE(h.Close(kCloseByUser));
    h.fake.calls.clear();
    // Two ticks leave 2, which reaches the lead. The attempt is logged, then the hidden window is
    // shown and focused instead, and no warning counts as open.
    ASSERT_TRUE(h.Tick(2));
    EXPECT_EQ(h.fake.calls,
              (std::vector<std::string>{Shown("Power off in 2 seconds"), "Show", "FocusWindow"}));
    EXPECT_FALSE(h.window.WarningOpen());

    // ...or learnt later; a shown window stays as it is.
    for (bool hidden : {true, false}) {
        Harness later;
        later.fake.store[kSetting] = "2";
        ASSERT_TRUE(later.Start("0:0:2"));
        if (hidden) {
            ASSERT_TRUE(later.Close(kCloseByUser));
        }
        later.fake.calls.clear();
        // OnWarningUnavailable shows only a hidden window; a shown window gets no calls at all.
        ASSERT_TRUE(later.Run([&] { later.window.OnWarningUnavailable(); }));
        const std::vector<std::string> expected =
            hidden ? std::vector<std::string>{"Show", "FocusWindow"} : std::vector<std::string>{};
        EXPECT_EQ(later.fake.calls, expected) << (hidden ? "hidden" : "shown");
        // Nothing is left to withdraw at zero.
        EXPECT_FALSE(later.Tick(2));
        EXPECT_TRUE(later.fake.CallsStartingWith({"WithdrawWarning"}).empty());
    }

    // A warning stopped before the news came: nothing shows.
    Harness stopped;
    stopped.fake.store[kSetting] = "2";
    ASSERT_TRUE(stopped.Start("0:0:2"));
    ASSERT_TRUE(stopped.Close(kCloseByUser));
    // Stopping from the warning first leaves nothing for OnWarningUnavailable to act on.
    ASSERT_TRUE(stopped.Run([&] { stopped.window.OnWarningStop(); }));
    stopped.fake.calls.clear();
    ASSERT_TRUE(stopped.Run([&] { stopped.window.OnWarningUnavailable(); }));
    EXPECT_TRUE(stopped.fake.calls.empty());
}

TEST(WarningAtTheEnd, ExitAndOtherClosesWithdrawItBeforeTheIconGoes) {
    for (bool byExit : {true, false}) {
        Harness app;
        app.fake.store[kSetting] = "10";
        // A 10-second lead on a 10-second start opens the warning at once, so both ways of ending
        // have a warning to withdraw.
        ASSERT_TRUE(app.Start("0:0:10"));
        app.fake.calls.clear();
        EXPECT_FALSE(byExit ? app.Run([&] { app.window.OnMnuExitClick(); }) : app.Close(1));
        // The warning is withdrawn before the icon is deleted, and SettleWarning follows the
        // deletion, ahead of the program's end.
        EXPECT_EQ(
            WarningCalls(app.fake),
            (std::vector<std::string>{"WithdrawWarning", "Shell_NotifyIconA(NIM_DELETE)",
                                      "SettleWarning", byExit ? "EndProgram" : "WindowClosed"}));
    }
}

TEST(WarningNever, ForACountThatNeverEndsOrWithTheSettingAtZero) {
    // Ticks take whole seconds off: a fraction never counts down to exactly
    // 0, and negative hours only go further down.
    const struct {
        const char* setting;
        const char* start;
    } cases[] = {
        {"0", "0:0:3"},    {"86400", "-1:0:0"}, {"60", "0:.5:5"},
        {"60", "0:0:5.5"}, {"60", "0:1.5:0"},   {"86400", "1.5:0:0"},
    };
    // Setting 0 never warns, and -1:0:0 only moves away from zero. 130 ticks go past every whole
    // part here; their result is ignored, since the 0:0:3 case ends the run within them.
    for (const auto& c : cases) {
        Harness app;
        app.fake.store[kSetting] = c.setting;
        ASSERT_TRUE(app.Start(c.start)) << c.start;
        // Tag "1" shows each start is counting, so a missing warning cannot come from a start that
        // never happened.
        ASSERT_EQ(app.window.Command1Tag(), "1") << c.start;
        app.Tick(130);
        EXPECT_TRUE(app.fake.CallsStartingWith({"ShowWarning", "WithdrawWarning"}).empty())
            << c.setting << " " << c.start << " now " << app.Time();
    }
}

TEST_F(Warning, AFractionBorrowedAwayMakesTheCountWholeAndWarnedAtTheRightSecond) {
    Start("3600", "1:.5:5");
    ASSERT_TRUE(h.Tick(5));
    // At 1:.5:0 the count still holds a fraction, and no warning has shown.
    EXPECT_EQ(h.Time(), "1:.5:0");
    EXPECT_EQ(WarningsShown(), 0u);
    ASSERT_TRUE(h.Tick());
    // The next tick borrows the fraction away and makes the whole 0:59:59, 3599 seconds, which is
    // within the lead. The warning shows then and names that time.
    EXPECT_EQ(h.Time(), "0:59:59");
    EXPECT_EQ(h.fake.openWarning, "Power off in 59 minutes and 59 seconds | " + kPowerOffText);
}

TEST_F(Warning, BalloonClickShowsTheWindowWithTheButtonFocused) {
    Start("5", "0:0:5");
    for (bool hidden : {true, false}) {
        if (hidden) {
            ASSERT_TRUE(h.Close(kCloseByUser));
        }
        // The focus is put on the list first, so the test can see the balloon click move it to the
        // button.
        h.fake.focus = Control::Combo1;
        h.fake.calls.clear();
        // A balloon click on a hidden window shows it, then focuses the window and then the
        // button; on a shown window only the two focus calls come.
        ASSERT_TRUE(h.Tray(kTrayBalloonClick));
        EXPECT_EQ(h.fake.calls,
                  hidden ? (std::vector<std::string>{"Show", "FocusWindow", "FocusButton"})
                         : (std::vector<std::string>{"FocusWindow", "FocusButton"}));
        EXPECT_TRUE(h.fake.visible);
        EXPECT_EQ(h.fake.focus, Control::Command1);
    }
    // The balloon's other news (shown, hidden, timed out) changes nothing.
    h.fake.calls.clear();
    // None of these three messages logs any call.
    for (std::int32_t message : {1026, 1027, 1028})
        ASSERT_TRUE(h.Tray(message));
    EXPECT_TRUE(h.fake.calls.empty());
}

} // namespace
