// The shell's notification-area icon call, taking the 88-byte icon record
// (NOTIFYICONDATAA in its first form, little-endian, 32-bit handles).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quillamar::platform {

constexpr std::size_t kNotifyIconRecordSize = 88;
using NotifyIconRecord = std::array<std::uint8_t, kNotifyIconRecordSize>;

constexpr std::uint32_t NIM_ADD = 0;
constexpr std::uint32_t NIM_DELETE = 2;

// Record offsets a shell implementation reads.
constexpr std::size_t kRecordWindowOffset = 4;
constexpr std::size_t kRecordIdOffset = 8;
constexpr std::size_t kRecordCallbackOffset = 16;
constexpr std::size_t kRecordIconOffset = 20;
constexpr std::size_t kRecordTipOffset = 24;
constexpr std::size_t kRecordTipSize = 64;

class ShellNotify {
public:
    virtual ~ShellNotify() = default;

    // Its result is never tested.
    virtual void Shell_NotifyIconA(std::uint32_t message, const NotifyIconRecord& record) = 0;
};

} // namespace quillamar::platform
