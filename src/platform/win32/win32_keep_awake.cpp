// Keeping the machine awake on Win32 (see win32_keep_awake.h).
#include "platform/win32/win32_keep_awake.h"

#include <windows.h>

#include <type_traits>

namespace quillamar::win32 {

static_assert(std::is_same_v<decltype(&::SetThreadExecutionState), SetExecutionStateCall>,
              "SetExecutionStateCall has SetThreadExecutionState's signature");

Win32KeepAwake::Win32KeepAwake() : Win32KeepAwake(::SetThreadExecutionState, stderr) {}

void Win32KeepAwake::Hold(const std::string& /*reason*/) {
    // The execution state carries no reason: the system names the program
    // itself as what keeps it awake. The display may still go dark, and a
    // suspend that someone asks for is never held up by it; only the one for
    // want of activity waits.
    if (m_held) return;
    if (m_call(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0) {
        Report("could not keep the computer awake while counting");
        return;
    }
    m_held = true;
}

void Win32KeepAwake::Release() {
    if (!m_held) return;
    m_held = false;
    if (m_call(ES_CONTINUOUS) == 0) Report("could not let the computer sleep again by itself");
}

void Win32KeepAwake::Report(const char* what) {
    // The count goes on either way; nothing pops up for it.
    std::fprintf(m_report, "quillamar: %s (SetThreadExecutionState refused)\n", what);
    std::fflush(m_report);
}

} // namespace quillamar::win32
