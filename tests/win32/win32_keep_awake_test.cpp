// The Windows keep-awake with a stand-in for SetThreadExecutionState: what
// it asks of the system, and that a refusal is said once and changes nothing
// else. The real calls show in the relay traces of power-trace-test.sh.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "platform/win32/win32_keep_awake.h"

namespace {

std::vector<unsigned long> g_calls;
// What the stand-in answers, one per call; 0 is a refusal.
std::deque<EXECUTION_STATE> g_answers;

EXECUTION_STATE WINAPI RecordExecutionState(EXECUTION_STATE flags) {
    g_calls.push_back(flags);
    const EXECUTION_STATE answer = g_answers.empty() ? ES_CONTINUOUS : g_answers.front();
    if (!g_answers.empty()) g_answers.pop_front();
    return answer;
}

std::string ReadAll(std::FILE* file) {
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;)
        text += static_cast<char>(c);
    return text;
}

TEST(Win32KeepAwakeTest, HoldsUntilReleasedAndSaysARefusalInOneLine) {
    constexpr EXECUTION_STATE kHold = ES_CONTINUOUS | ES_SYSTEM_REQUIRED;
    constexpr EXECUTION_STATE kLetGo = ES_CONTINUOUS;
    // The state before the call, as the system answers a success.
    constexpr EXECUTION_STATE kBefore = ES_CONTINUOUS;
    const struct {
        const char* what;
        std::deque<EXECUTION_STATE> answers;
        std::vector<unsigned long> calls;
        std::string report;
    } cases[] = {
        {"taken and let go", {kBefore, kBefore}, {kHold, kLetGo}, ""},
        // Nothing is held then, so there is nothing to let go.
        {"hold refused",
         {0},
         {kHold},
         "quillamar: could not keep the computer awake while counting "
         "(SetThreadExecutionState refused)\n"},
        {"letting go refused",
         {kBefore, 0},
         {kHold, kLetGo},
         "quillamar: could not let the computer sleep again by itself "
         "(SetThreadExecutionState refused)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_calls.clear();
        g_answers = c.answers;
        std::FILE* report = std::tmpfile();
        ASSERT_NE(report, nullptr);
        {
            quillamar::win32::Win32KeepAwake awake(RecordExecutionState, report);
            awake.Hold("Power off in 1 minute, when the countdown ends");
            awake.Release();
            // Already let go: the system hears nothing more.
            awake.Release();
        }
        EXPECT_EQ(g_calls, c.calls);
        EXPECT_EQ(ReadAll(report), c.report);
        std::fclose(report);
    }
}

} // namespace
