// The shell's notification-area icon call on Win32.
#pragma once

#include "platform/shell_notify.h"

namespace quillamar::win32 {

class Win32ShellNotify final : public platform::ShellNotify {
public:
    void Shell_NotifyIconA(std::uint32_t message,
                           const platform::NotifyIconRecord& record) override;
};

} // namespace quillamar::win32
