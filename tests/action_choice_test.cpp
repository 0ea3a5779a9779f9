// The stored choice, what happens at zero for each action, and what follows a
// request that the system refused.
#include <gtest/gtest.h>

#include "fakes/fake_platform.h"

using namespace quillamar;
using namespace quillamar::testing;

namespace {

// The fake store keys an entry as application/section/key; this is section Type, key ShutdownType,
// the entry SaveChosenAction writes and RestoreChosenAction reads.
const char* const kKey = "Quillamar/Type/ShutdownType";

TEST(RunChosenAction, EachActionMakesOneRequestAndTheProgramEndsRightAfter) {
    const struct {
        const char* action;
        // The flags are the forced ones clsExitWindows builds: Logoff 0|4 = 4, Reboot 2|1|4 = 7,
        // and Shutdown asks for power-off, 8|4 = 12. Hibernate passes 0 as the suspend flag, and
        // Sleep passes -1, which widens with its sign to 0xffffffff.
        const char* request;
    } cases[] = {
        {"Logoff", "ExitWindowsEx(4, 0xffffffff)"},
        {"Reboot", "ExitWindowsEx(7, 0xffffffff)"},
        {"Shutdown", "ExitWindowsEx(12, 0xffffffff)"},
        {"Hibernate", "SetSystemPowerState(0x0, 0x0)"},
        {"Sleep", "SetSystemPowerState(0xffffffff, 0x0)"},
    };
    // From 0:0:2 the first tick leaves one second; the second reaches zero, and the program ends
    // inside it, so that tick reports false.
    for (const auto& c : cases) {
        Harness h;
        ASSERT_TRUE(h.Start("0:0:2"));
        ASSERT_TRUE(h.SelectAction(c.action));
        ASSERT_TRUE(h.Tick());
        EXPECT_FALSE(h.Tick()) << c.action;
        // GetCurrentProcess stands for the whole privilege dance. Any Shell call is kept, so a
        // NIM_DELETE would show up here.
        const auto calls = h.fake.CallsStartingWith(
            {"ExitWindowsEx", "SetSystemPowerState", "EndProgram", "Shell", "GetCurrentProcess"});
        // The icon is not deleted on this path.
        EXPECT_EQ(calls, (std::vector<std::string>{"Shell_NotifyIconA(NIM_ADD)",
                                                   "GetCurrentProcess()", c.request, "EndProgram"}))
            << c.action;
        // A taken request goes straight to EndProgram with status 0 and skips the refusal path, so
        // nothing is recorded after it.
        EXPECT_EQ(h.fake.calls.back(), "EndProgram");
        EXPECT_EQ(h.fake.exitStatus, 0) << c.action;
        EXPECT_TRUE(h.fake.CallsStartingWith({"ShowRefusal"}).empty()) << c.action;
    }
}

TEST(RunChosenAction, ARefusedRequestIsShownAfterTheIconGoesAndEndsWithStatusOne) {
    const struct {
        const char* action;
        const char* request;
        // RefusalMessage uses the action's words, not its list name: Shutdown is reported as Power
        // off and Sleep as Suspend.
        const char* message;
    } cases[] = {
        {"Logoff", "ExitWindowsEx(4, 0xffffffff)", "Log off was refused: no session (x.NoSession)"},
        {"Reboot", "ExitWindowsEx(7, 0xffffffff)", "Restart was refused: no session (x.NoSession)"},
        {"Shutdown", "ExitWindowsEx(12, 0xffffffff)",
         "Power off was refused: no session (x.NoSession)"},
        {"Hibernate", "SetSystemPowerState(0x0, 0x0)",
         "Hibernate was refused: no session (x.NoSession)"},
        {"Sleep", "SetSystemPowerState(0xffffffff, 0x0)",
         "Suspend was refused: no session (x.NoSession)"},
    };
    for (const auto& c : cases) {
        Harness h;
        // Every request is refused with this reason and error name, so each message ends with "no
        // session (x.NoSession)".
        h.fake.refuseWith = platform::PowerRefusal{"no session", "x.NoSession"};
        ASSERT_TRUE(h.Start("0:0:2"));
        ASSERT_TRUE(h.SelectAction(c.action));
        ASSERT_TRUE(h.Tick());
        EXPECT_FALSE(h.Tick()) << c.action;
        // The same requests as after success; only the end differs.
        const std::vector<std::string> expected = {
            "GetCurrentProcess()",
            "OpenProcessToken(0xffffffff, 0x28)",
            "LookupPrivilegeValueA(\"\", \"SeShutdownPrivilege\")",
            "AdjustTokenPrivileges(0x44, 0, {1, 0x13:0x0, 2}, 16)",
            "CloseHandle(0x44)",
            c.request,
            "Shell_NotifyIconA(NIM_DELETE)",
            std::string("ShowRefusal(") + c.message + ")",
            "EndProgram"};
        // Only the tail of the log is compared, since the start records its own calls first. In
        // it, 0x28 is the adjust right 0x20 with the query right 0x08, and 16 is the size of the
        // one-entry TokenPrivileges.
        const auto& calls = h.fake.calls;
        ASSERT_GE(calls.size(), expected.size()) << c.action;
        EXPECT_EQ(std::vector<std::string>(
                      calls.end() - static_cast<std::ptrdiff_t>(expected.size()), calls.end()),
                  expected)
            << c.action;
        // There is exactly one box, even though the program ends right after it.
        EXPECT_EQ(h.fake.CallsStartingWith({"ShowRefusal"}).size(), 1u) << c.action;
        EXPECT_EQ(h.fake.exitStatus, 1) << c.action;
        // RemoveTrayIcon runs before ShowRefusal, so the icon is already gone while the box is up.
        EXPECT_FALSE(h.fake.iconShown) << c.action;
    }
}

// An empty reason becomes "no reason was given", and an empty error name drops the parenthesised
// part altogether.
TEST(RunChosenAction, RefusalMessageLeavesOutWhatTheSystemDidNotSay) {
    EXPECT_EQ(RefusalMessage("Hibernate", {"the request is not supported", "error 50"}),
              "Hibernate was refused: the request is not supported (error 50)");
    EXPECT_EQ(RefusalMessage("Restart", {"", "x.Failed"}),
              "Restart was refused: no reason was given (x.Failed)");
    EXPECT_EQ(RefusalMessage("Log off", {"no session to end", ""}),
              "Log off was refused: no session to end");
}

TEST(RunChosenAction, WhileTheRefusalIsShownOnlyAnEndForAnotherCauseDoesAnything) {
    // Ticks, tray messages, the menu and the close box do nothing while the
    // user reads the box; a signal or the end of the session ends the program
    // at once with the refusal's status, without touching the icon again.
    const struct {
        const char* what;
        int closeReason; // -1: no close at all
    } cases[] = {{"ticks, tray and menu", -1}, {"close box", kCloseByUser}, {"signal", 1}};
    for (const auto& c : cases) {
        Harness h;
        h.fake.refuseWith = platform::PowerRefusal{"busy", "x.Busy"};
        ASSERT_TRUE(h.Start("0:0:1"));
        std::size_t callsWhenShown = 0;
        bool closeWentOn = false;
        // The hook runs inside ShowRefusal while the box is up, after m_ending was set, so each
        // handler below must return early.
        h.fake.onRefusalShown = [&] {
            callsWhenShown = h.fake.calls.size();
            h.window.OnTimer1Tick();
            h.window.HandleTrayMessage(kTrayLeftDoubleClick);
            h.window.HandleTrayMessage(kTrayRightDown);
            h.window.OnMnuShowClick();
            h.window.OnMnuExitClick();
            if (c.closeReason < 0) return;
            bool cancel = false;
            // With kCloseByUser the close is cancelled without hiding the window. Any other reason
            // is let through, and OnTerminate then ends at once with status 1 because m_ending is
            // set.
            h.window.OnQueryClose(c.closeReason, cancel);
            if (cancel) return;
            closeWentOn = true;
            h.window.OnTerminate();
        };
        EXPECT_FALSE(h.Tick()) << c.what;
        // Either way, the only call after the box appeared is the single EndProgram, made by
        // OnTerminate or by EndAfterRequest once the box returns.
        EXPECT_EQ(h.fake.calls.size(), callsWhenShown + 1) << c.what; // EndProgram alone
        EXPECT_EQ(h.fake.calls.back(), "EndProgram") << c.what;
        EXPECT_EQ(h.fake.exitStatus, 1) << c.what;
        EXPECT_EQ(closeWentOn, c.closeReason > 0) << c.what;
        // The one NIM_DELETE is the one made before the box; OnTerminate ends before reaching its
        // own RemoveTrayIcon.
        EXPECT_EQ(h.fake.CallsStartingWith({"Shell_NotifyIconA(NIM_DELETE)"}).size(), 1u) << c.what;
    }
}

TEST(StoredChoice, RestoredAtStartOrShutdownWhenNothingUsableIsStored) {
    const struct {
        const char* stored; // nullptr: no entry at all
        const char* shown;
    } cases[] = {{nullptr, "Shutdown"},  {"", "Shutdown"},           {"Standby", "Shutdown"},
                 {"reboot", "Shutdown"}, {"Hibernate", "Hibernate"}, {"Logoff", "Logoff"},
                 {"Sleep", "Sleep"}};
    // Standby and the lower-case reboot match no entry exactly and leave the list text empty. Like
    // a missing or empty entry, they fall back to Shutdown.
    for (const auto& c : cases) {
        Harness h;
        if (c.stored) h.fake.store[kKey] = c.stored;
        ASSERT_TRUE(h.Start());
        EXPECT_EQ(h.window.Combo1Text(), c.shown) << (c.stored ? c.stored : "(none)");
        // The index mirrored to the window through ShowListSelection must agree with the list's
        // own.
        EXPECT_EQ(h.fake.listIndex, h.window.Combo1Index());
        // Restoring is no selection by the user: nothing is written back.
        EXPECT_TRUE(h.fake.CallsStartingWith({"Write"}).empty());
    }
}

TEST(StoredChoice, EverySelectionIsWrittenAndSurvivesARestart) {
    Harness first;
    ASSERT_TRUE(first.Start("0:0:1"));
    ASSERT_TRUE(first.SelectAction("Hibernate"));
    ASSERT_TRUE(first.SelectAction("Reboot"));
    // Each selection is written at once and in order, so the store holds the later one.
    EXPECT_EQ(first.fake.CallsStartingWith({"Write"}),
              (std::vector<std::string>{"Write(Quillamar/Type/ShutdownType=Hibernate)",
                                        "Write(Quillamar/Type/ShutdownType=Reboot)"}));
    // Zero ends the program at once; the choice was already written through.
    EXPECT_FALSE(first.Tick());

    // A second harness holding a copy of the first one's store stands for the next start.
    Harness second;
    second.fake.store = first.fake.store;
    ASSERT_TRUE(second.Start());
    EXPECT_EQ(second.window.Combo1Text(), "Reboot");
}

TEST(StoredChoice, FailedWriteKeepsTheSelectionAndTheOldStoredValue) {
    Harness h;
    h.fake.store[kKey] = "Logoff";
    // From here on writes fail, and SaveChosenAction skips the failure.
    h.fake.storeWritable = false;
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectAction("Sleep"));
    EXPECT_EQ(h.window.Combo1Text(), "Sleep");
    // The list keeps Sleep while the store still holds Logoff, so the next start shows Logoff.
    EXPECT_EQ(h.fake.store[kKey], "Logoff");

    Harness next;
    next.fake.store = h.fake.store;
    ASSERT_TRUE(next.Start());
    EXPECT_EQ(next.window.Combo1Text(), "Logoff");
}

} // namespace
