// The start-up sequence: a second copy, the command-line time and the order
// of the stages.
#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_platform.h"

using namespace quillamar;
using namespace quillamar::testing;

namespace {

// With an empty command line the window comes up stopped: the time reads 0:0:0, the button is
// captioned Start with tag "0", the action defaults to Shutdown at list index 2, the tray icon is
// shown, and focus sits on the hours field.
TEST(Startup, NoCommandLineShowsTheStoppedWindowWithTheIconAndFocusInHours) {
    Harness h;
    ASSERT_TRUE(h.Start());
    EXPECT_EQ(h.Time(), "0:0:0");
    EXPECT_EQ(h.fake.caption, "Start");
    EXPECT_EQ(h.window.Command1Tag(), "0");
    EXPECT_EQ(h.window.Combo1Text(), "Shutdown");
    EXPECT_EQ(h.fake.listIndex, 2);
    EXPECT_TRUE(h.fake.iconShown);
    EXPECT_EQ(h.fake.focus, Control::Hours);
}

// The table shows how the command line is read. Colons split it into at most three fields, and any
// field past the third is dropped. Missing fields become 0. Seconds carry as a whole minute at
// most, so 120 gives 0:1:0. A negative value borrows down the line, so 0:0:-1 becomes -1:59:59. A
// case runs only where the check column is true.
TEST(Startup, CommandLineTimes) {
    const struct {
        const char* commandLine;
        const char* time;
        bool running;
    } cases[] = {
        {"0:1:30", "0:1:30", true},
        {"2", "2:0:0", true},
        {"1:30", "1:30:0", true},
        {"1:2:3:4", "1:2:3", true},
        {"0:0:0", "0:0:0", false},
        {"0:0:90", "0:1:30", true},
        {"0:0:120", "0:1:0", true},  // one more minute, not two
        {"0:0:59.5", "0:1:0", true}, // 59.5 rounds to 60 and carries
        {"abc", "abc:0:0", false},
        {":5:0", ":5:0", false}, // reads as 50 joined, but the hours hold no number
        {"1:x:5", "1:x:5", false},
        {"1:x:75", "1:1:15", true}, // a carry into a field without a number counts from 0
        {"::", "::", false},
        {"/sleepnow 5", "/sleepnow 5:0:0", false},
        {"30000000:0:0", "30000000:0:0", false}, // joined value beyond the 32-bit range
        {"-1:0:0", "-1:0:0", true},
        {"0:59:75", "1:0:15", true},
        {"0:0:-1", "-1:59:59", true},
        {" 5", " 5:0:0", false},
        {"0:0:99999999999999999999", "0:1:40", true}, // 1e20 mod 60, past the 32-bit range
    };
    // A fresh Harness for each case keeps the timer, focus and call log of one case from leaking
    // into the next.
    for (const auto& c : cases) {
        Harness h;
        ASSERT_TRUE(h.Start(c.commandLine)) << c.commandLine;
        EXPECT_EQ(h.Time(), c.time) << c.commandLine;
        EXPECT_EQ(h.window.Command1Tag(), c.running ? "1" : "0") << c.commandLine;
        EXPECT_EQ(h.fake.timerEnabled, c.running) << c.commandLine;
        EXPECT_EQ(h.fake.focus, c.running ? Control::Command1 : Control::Hours) << c.commandLine;
        EXPECT_TRUE(h.fake.iconShown) << c.commandLine;
        // Whatever the command line holds, start-up alone never reaches a suspend or log-off call.
        EXPECT_TRUE(h.fake.CallsStartingWith({"SetSystemPowerState", "ExitWindowsEx"}).empty());
    }
}

// Ninety seconds count down one per tick: 89 ticks leave 0:0:1, and the 90th tick returns false
// because the countdown has ended.
TEST(Startup, CommandLineCountdownRunsToZero) {
    Harness h;
    ASSERT_TRUE(h.Start("0:0:90"));
    ASSERT_TRUE(h.Tick(89));
    EXPECT_EQ(h.Time(), "0:0:1");
    EXPECT_FALSE(h.Tick());
}

TEST(Startup, PendingEventsRunAfterRestoreAndAfterTheFieldsAreFilled) {
    for (const char* stored : {"Reboot", ""}) {
        Harness h;
        h.fake.store["Quillamar/Type/ShutdownType"] = stored;
        std::vector<std::string> seen;
        // Each time pending events are processed, this records the time, the chosen action and the
        // button tag together.
        h.fake.onDoEvents = [&] {
            seen.push_back(h.Time() + " " + h.window.Combo1Text() + " " + h.window.Command1Tag());
        };
        ASSERT_TRUE(h.Start("0:1:30"));
        std::vector<std::string> expected;
        // An empty stored action adds an extra event pass while the action box is still blank,
        // before the Shutdown default is filled in.
        if (std::string(stored).empty()) expected.push_back("0:0:0  0");
        const std::string action = std::string(stored).empty() ? "Shutdown" : stored;
        expected.push_back("0:0:0 " + action + " 0");
        // The tag is still "0" after the fields are filled, so the timer starts only after the
        // last pending events have run.
        expected.push_back("0:1:30 " + action + " 0");
        EXPECT_EQ(seen, expected) << stored;
    }
}

// Its one act: asking the copy that runs to show itself.
TEST(Startup, SecondCopyEndsBeforeAnythingElse) {
    // Even /sleepnow yields to a copy that is already running. Only ShowRunningCopy and EndProgram
    // are logged, with status 0 and the time left untouched.
    for (const char* commandLine : {"", "0:0:5", "/sleepnow", "/SLEEPNOW"}) {
        Harness h;
        h.fake.anotherCopyRunning = true;
        EXPECT_FALSE(h.Start(commandLine));
        EXPECT_EQ(h.fake.calls, (std::vector<std::string>{"ShowRunningCopy", "EndProgram"}))
            << commandLine;
        EXPECT_EQ(h.fake.exitStatus, 0) << commandLine;
        EXPECT_FALSE(h.fake.visible);
        EXPECT_EQ(h.Time(), "0:0:0");
    }
}

TEST(Startup, SleepNowSuspendsAndEndsWithoutWindowOrIcon) {
    // The switch is matched without regard to case, and the stored Reboot action has no effect on
    // it.
    for (const char* commandLine : {"/sleepnow", "/SLEEPNOW", "/SleepNow"}) {
        Harness h;
        h.fake.store["Quillamar/Type/ShutdownType"] = "Reboot";
        EXPECT_FALSE(h.Start(commandLine));
        // Filtering to these prefixes shows a suspend followed by the end, with no shell-icon,
        // log-off or refusal call in between.
        EXPECT_EQ(h.fake.CallsStartingWith({"SetSystemPowerState", "ExitWindowsEx", "Shell",
                                            "ShowRefusal", "EndProgram"}),
                  (std::vector<std::string>{"SetSystemPowerState(0xffffffff, 0x0)", "EndProgram"}))
            << commandLine;
        EXPECT_EQ(h.fake.exitStatus, 0) << commandLine;
        EXPECT_FALSE(h.fake.visible);
    }
}

TEST(Startup, RefusedSleepNowIsShownWithNoIconToRemoveAndEndsWithStatusOne) {
    Harness h;
    // The refusal's reason and code both appear in the message shown, with the code in
    // parentheses, and the program then ends with status 1.
    h.fake.refuseWith =
        platform::PowerRefusal{"it is not supported on this machine", "x.NotSupported"};
    EXPECT_FALSE(h.Start("/sleepnow"));
    EXPECT_EQ(h.fake.CallsStartingWith(
                  {"SetSystemPowerState", "ExitWindowsEx", "Shell", "ShowRefusal", "EndProgram"}),
              (std::vector<std::string>{
                  "SetSystemPowerState(0xffffffff, 0x0)",
                  "ShowRefusal(Suspend was refused: it is not supported on this machine "
                  "(x.NotSupported))",
                  "EndProgram"}));
    EXPECT_EQ(h.fake.exitStatus, 1);
    EXPECT_FALSE(h.fake.visible);
}

} // namespace
