// The notification-area icon record, built byte for byte as the shell takes it.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/shell_notify.h"

namespace quillamar {

constexpr std::uint32_t kTrayIconId = 1;
constexpr std::uint32_t kTrayIconFlags = 7; // NIF_MESSAGE | NIF_ICON | NIF_TIP
constexpr std::uint32_t kTrayCallbackMessage = 512;

// The 88-byte record: handles cut to 32 bits, the tip as ANSI text followed by
// one NUL and then spaces, cut at 64 bytes.
platform::NotifyIconRecord BuildTrayIconData(std::uint32_t windowHandle, std::uint32_t iconHandle,
                                             std::string_view tip);

} // namespace quillamar
