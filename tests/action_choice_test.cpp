// The stored choice and what happens at zero for each action.
#include <gtest/gtest.h>

#include "fakes/fake_platform.h"

using namespace quillamar;
using namespace quillamar::testing;

namespace {

const char* const kKey = "Quillamar/Type/ShutdownType";

TEST(RunChosenAction, EachActionMakesOneRequestAndTheProgramEndsRightAfter) {
    const struct {
        const char* action;
        const char* request;
    } cases[] = {
        {"Logoff", "ExitWindowsEx(4, 0xffffffff)"},
        {"Reboot", "ExitWindowsEx(7, 0xffffffff)"},
        {"Shutdown", "ExitWindowsEx(12, 0xffffffff)"},
        {"Hibernate", "SetSystemPowerState(0x0, 0x0)"},
        {"Sleep", "SetSystemPowerState(0xffffffff, 0x0)"},
    };
    for (const auto& c : cases) {
        Harness h;
        ASSERT_TRUE(h.Start("0:0:2"));
        ASSERT_TRUE(h.SelectAction(c.action));
        ASSERT_TRUE(h.Tick());
        EXPECT_FALSE(h.Tick()) << c.action;
        const auto calls = h.fake.CallsStartingWith(
            {"ExitWindowsEx", "SetSystemPowerState", "EndProgram", "Shell", "GetCurrentProcess"});
        // The icon is not deleted on this path.
        EXPECT_EQ(calls, (std::vector<std::string>{"Shell_NotifyIconA(NIM_ADD)",
                                                   "GetCurrentProcess()", c.request, "EndProgram"}))
            << c.action;
        EXPECT_EQ(h.fake.calls.back(), "EndProgram");
    }
}

TEST(StoredChoice, RestoredAtStartOrShutdownWhenNothingUsableIsStored) {
    const struct {
        const char* stored; // nullptr: no entry at all
        const char* shown;
    } cases[] = {{nullptr, "Shutdown"},  {"", "Shutdown"},           {"Standby", "Shutdown"},
                 {"reboot", "Shutdown"}, {"Hibernate", "Hibernate"}, {"Logoff", "Logoff"},
                 {"Sleep", "Sleep"}};
    for (const auto& c : cases) {
        Harness h;
        if (c.stored) h.fake.store[kKey] = c.stored;
        ASSERT_TRUE(h.Start());
        EXPECT_EQ(h.window.Combo1Text(), c.shown) << (c.stored ? c.stored : "(none)");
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
    EXPECT_EQ(first.fake.CallsStartingWith({"Write"}),
              (std::vector<std::string>{"Write(Quillamar/Type/ShutdownType=Hibernate)",
                                        "Write(Quillamar/Type/ShutdownType=Reboot)"}));
    // Zero ends the program at once; the choice was already written through.
    EXPECT_FALSE(first.Tick());

    Harness second;
    second.fake.store = first.fake.store;
    ASSERT_TRUE(second.Start());
    EXPECT_EQ(second.window.Combo1Text(), "Reboot");
}

TEST(StoredChoice, FailedWriteKeepsTheSelectionAndTheOldStoredValue) {
    Harness h;
    h.fake.store[kKey] = "Logoff";
    h.fake.storeWritable = false;
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.SelectAction("Sleep"));
    EXPECT_EQ(h.window.Combo1Text(), "Sleep");
    EXPECT_EQ(h.fake.store[kKey], "Logoff");

    Harness next;
    next.fake.store = h.fake.store;
    ASSERT_TRUE(next.Start());
    EXPECT_EQ(next.window.Combo1Text(), "Logoff");
}

} // namespace
