// The shell's notification-area icon call on Win32: the logic's 88-byte
// record goes to Shell_NotifyIconA byte for byte.
#include "platform/win32/win32_shell.h"

#include <windows.h>
// After <windows.h>, whose types it uses.
#include <shellapi.h>

#include <cstring>

namespace quillamar::win32 {

static_assert(NOTIFYICONDATAA_V1_SIZE == platform::kNotifyIconRecordSize,
              "the record is the first, 88-byte form of NOTIFYICONDATAA");

void Win32ShellNotify::Shell_NotifyIconA(std::uint32_t message,
                                         const platform::NotifyIconRecord& record) {
    // Copied into a real NOTIFYICONDATAA for its alignment; cbSize (88) tells
    // the shell to read only the first form's fields.
    NOTIFYICONDATAA data{};
    std::memcpy(&data, record.data(), record.size());
    ::Shell_NotifyIconA(message, &data);
}

} // namespace quillamar::win32
