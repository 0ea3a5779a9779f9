// Keeping the machine awake on Win32: the thread's execution state, which the
// system consults before it suspends for want of activity.
#pragma once

#include <cstdio>
#include <string>

#include "platform/keep_awake.h"

namespace quillamar::win32 {

// SetThreadExecutionState by its Windows signature (EXECUTION_STATE WINAPI
// f(EXECUTION_STATE)), so that a test can stand in for it; 0 is a refusal.
using SetExecutionStateCall = unsigned long(__stdcall*)(unsigned long flags);

class Win32KeepAwake final : public platform::KeepAwake {
public:
    // The system's own call; a refusal is told on stderr.
    Win32KeepAwake();
    Win32KeepAwake(SetExecutionStateCall call, std::FILE* report)
        : m_call(call), m_report(report) {}

    void Hold(const std::string& reason) override;
    void Release() override;

private:
    void Report(const char* what);

    SetExecutionStateCall m_call;
    std::FILE* m_report;
    bool m_held = false;
};

} // namespace quillamar::win32
