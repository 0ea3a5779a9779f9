// Key press to typed-character code (see key_codes.h).
#include "key_codes.h"

#include <QKeyEvent>
#include <QKeySequence>

namespace quillamar::qt {

namespace {

constexpr std::int16_t kBackspace = 8;
constexpr std::int16_t kCtrlBackspace = 127;
constexpr std::int16_t kEnter = 13;
constexpr std::int16_t kEscape = 27;
constexpr std::int16_t kCopy = 3;
constexpr std::int16_t kCut = 24;
constexpr std::int16_t kPaste = 22;
constexpr std::int16_t kUndo = 26;
constexpr std::int16_t kRedo = 25;
constexpr std::int16_t kSelectAll = 1;

} // namespace

std::optional<std::int16_t> TypedCharacterCode(const QKeyEvent& event) {
    const auto mods = event.modifiers() & ~Qt::KeypadModifier;
    const bool ctrl = mods.testFlag(Qt::ControlModifier);
    const int key = event.key();

    // Qt also binds editing commands to keys that type nothing on Windows
    // (Shift+Insert pastes, Ctrl+Insert copies); they must not bypass the filter.
    if (event.matches(QKeySequence::Paste)) return kPaste;
    if (event.matches(QKeySequence::Copy)) return kCopy;
    if (event.matches(QKeySequence::Cut)) return kCut;
    if (event.matches(QKeySequence::Undo)) return kUndo;
    if (event.matches(QKeySequence::Redo)) return kRedo;
    if (event.matches(QKeySequence::SelectAll)) return kSelectAll;

    switch (key) {
    case Qt::Key_Backspace: return ctrl ? kCtrlBackspace : kBackspace;
    case Qt::Key_Return:
    case Qt::Key_Enter: return kEnter;
    case Qt::Key_Escape: return kEscape;
    default: break;
    }

    const bool alt = mods.testFlag(Qt::AltModifier);
    if (ctrl && !alt && key >= Qt::Key_A && key <= Qt::Key_Z) {
        return static_cast<std::int16_t>(key - Qt::Key_A + 1);
    }
    // Ctrl without Alt types nothing else. Ctrl+Alt is AltGr on many layouts:
    // the character it gives is typed like any other, and filtered like it.
    if (ctrl && !alt) return std::nullopt;

    const QString text = event.text();
    if (text.isEmpty() || !text.at(0).isPrint()) return std::nullopt;
    // A code unit above 32767 wraps to a negative code, which the filter discards.
    return static_cast<std::int16_t>(text.at(0).unicode());
}

} // namespace quillamar::qt
