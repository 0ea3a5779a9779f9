// Translation of Qt key presses into the typed-character codes the time
// fields' filter expects (the codes a Windows edit control would receive).
#pragma once

#include <cstdint>
#include <optional>

class QKeyEvent;

namespace quillamar::qt {

// The code the key press types, or nothing when it types no character
// (navigation, Delete, Tab, a lone modifier, Ctrl with any other key).
// Ctrl+letter gives its control code, so the editing shortcuts reach the
// filter as 3, 22, 24, 26, 1, 23...; Ctrl+Alt (AltGr) gives the character
// the key produces.
std::optional<std::int16_t> TypedCharacterCode(const QKeyEvent& event);

} // namespace quillamar::qt
