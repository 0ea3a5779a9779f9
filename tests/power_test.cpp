// The exact system calls behind each power request.
#include "power/cls_exit_windows.h"

#include <gtest/gtest.h>

#include <functional>

#include "fakes/fake_platform.h"

using namespace quillamar;
using namespace quillamar::testing;

namespace {

// These are the privilege steps as the fake records them. They come before any power request.
const std::vector<std::string> kPrivilegeCalls = {
    "GetCurrentProcess()",
    "OpenProcessToken(0xffffffff, 0x28)",
    "LookupPrivilegeValueA(\"\", \"SeShutdownPrivilege\")",
    "AdjustTokenPrivileges(0x44, 0, {1, 0x13:0x0, 2}, 16)",
    "CloseHandle(0x44)",
};

// The expected call list is the privilege steps followed by the request's own calls.
std::vector<std::string> WithPrivilege(std::vector<std::string> request) {
    std::vector<std::string> calls = kPrivilegeCalls;
    calls.insert(calls.end(), request.begin(), request.end());
    return calls;
}

// Only options 0, 1, 2 and 8 make an ExitWindowsEx call, each with its own first argument. Any
// other option, negative or above 8, makes no request, but the privilege steps are still taken.
TEST(ExitWindows, FlagsByOption) {
    const struct {
        std::int32_t option;
        std::vector<std::string> request;
    } cases[] = {
        {0, {"ExitWindowsEx(4, 0xffffffff)"}},
        {2, {"ExitWindowsEx(7, 0xffffffff)"}},
        {1, {"ExitWindowsEx(5, 0xffffffff)"}},
        {8, {"ExitWindowsEx(12, 0xffffffff)"}},
        {3, {}},
        {4, {}},
        {-1, {}},
        {12, {}},
    };
    for (const auto& c : cases) {
        FakePlatform fake;
        clsExitWindows(fake).ExitWindows(c.option);
        EXPECT_EQ(fake.calls, WithPrivilege(c.request)) << c.option;
    }
}

// Each flag counts only when it is -1. 1 and -2 are ignored like 0. When both are -1, two
// SetSystemPowerState calls are made, with the hibernate call first.
TEST(PutWindowsToSleep, OnlyMinusOneCountsAndHibernateComesFirst) {
    const struct {
        std::int16_t hibernate;
        std::int16_t sleep;
        std::vector<std::string> request;
    } cases[] = {
        {-1, 0, {"SetSystemPowerState(0x0, 0x0)"}},
        {0, -1, {"SetSystemPowerState(0xffffffff, 0x0)"}},
        {-1, -1, {"SetSystemPowerState(0x0, 0x0)", "SetSystemPowerState(0xffffffff, 0x0)"}},
        {1, 1, {}},
        {0, 0, {}},
        {-2, 2, {}},
    };
    for (const auto& c : cases) {
        FakePlatform fake;
        clsExitWindows(fake).PutWindowsToSleep(c.hibernate, c.sleep);
        EXPECT_EQ(fake.calls, WithPrivilege(c.request)) << c.hibernate << "," << c.sleep;
    }
}

// The result is true only if the fake took every request that was made. A call that asks for
// nothing returns true even when the fake would refuse. The refusing platform must also record the
// same calls as the one that takes everything, so a refusal never cuts the sequence short.
TEST(ClsExitWindows, ReportsWhetherEveryRequestItMadeWasTaken) {
    // Refused or not, the calls are the same; asking for nothing is no refusal.
    const struct {
        const char* what;
        std::function<bool(clsExitWindows&)> call;
        bool refusing;
        bool taken;
    } cases[] = {
        {"log-off", [](clsExitWindows& w) { return w.ExitWindows(0); }, false, true},
        {"refused log-off", [](clsExitWindows& w) { return w.ExitWindows(0); }, true, false},
        {"refused power-off", [](clsExitWindows& w) { return w.ExitWindows(8); }, true, false},
        {"no request", [](clsExitWindows& w) { return w.ExitWindows(3); }, true, true},
        {"hibernate", [](clsExitWindows& w) { return w.PutWindowsToSleep(-1, 0); }, false, true},
        {"refused suspend", [](clsExitWindows& w) { return w.PutWindowsToSleep(0, -1); }, true,
         false},
        {"refused both", [](clsExitWindows& w) { return w.PutWindowsToSleep(-1, -1); }, true,
         false},
        {"no sleep request", [](clsExitWindows& w) { return w.PutWindowsToSleep(1, 1); }, true,
         true},
    };
    for (const auto& c : cases) {
        FakePlatform taking;
        FakePlatform fake;
        // Setting refuseWith makes the fake turn down power requests with this refusal.
        if (c.refusing) fake.refuseWith = platform::PowerRefusal{"no", "x.No"};
        clsExitWindows exitWindows(fake);
        EXPECT_EQ(c.call(exitWindows), c.taken) << c.what;
        clsExitWindows reference(taking);
        c.call(reference);
        EXPECT_EQ(fake.calls, taking.calls) << c.what;
    }
}

// Nothing is kept between calls: the second call runs all five privilege steps again. Option 99
// adds no request, so the list is the steps twice over.
TEST(ExitWindows, EveryCallRepeatsThePrivilegeSteps) {
    FakePlatform fake;
    clsExitWindows exitWindows(fake);
    exitWindows.ExitWindows(99);
    exitWindows.ExitWindows(99);
    std::vector<std::string> twice = kPrivilegeCalls;
    twice.insert(twice.end(), kPrivilegeCalls.begin(), kPrivilegeCalls.end());
    EXPECT_EQ(fake.calls, twice);
}

} // namespace
