// The tray icon: its record, the decoding of its mouse messages, the popup
// menu's two items, and hiding the window instead of closing it.
#include "tray/tray_icon.h"

#include <cmath>
#include <limits>

#include "app/layout.h"
#include "app/shutdown.h"
#include "countdown/number_text.h"

namespace quillamar {

namespace {

void Put32(platform::NotifyIconRecord& record, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        record[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// The tip is plain ASCII; anything else could not be trusted to survive the
// ANSI code page, so it becomes "?".
std::uint8_t ToAnsi(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 ? byte : static_cast<std::uint8_t>('?');
}

} // namespace

platform::NotifyIconRecord BuildTrayIconData(std::uint32_t windowHandle, std::uint32_t iconHandle,
                                             std::string_view tip) {
    platform::NotifyIconRecord record{};
    Put32(record, 0, static_cast<std::uint32_t>(platform::kNotifyIconRecordSize));
    Put32(record, platform::kRecordWindowOffset, windowHandle);
    Put32(record, platform::kRecordIdOffset, kTrayIconId);
    Put32(record, 12, kTrayIconFlags);
    Put32(record, platform::kRecordCallbackOffset, kTrayCallbackMessage);
    Put32(record, platform::kRecordIconOffset, iconHandle);
    std::size_t at = platform::kRecordTipOffset;
    const std::size_t end = at + platform::kRecordTipSize;
    for (char c : tip) {
        if (at == end) break;
        record[at++] = ToAnsi(c);
    }
    if (at < end) record[at++] = 0;
    while (at < end)
        record[at++] = ' ';
    return record;
}

void Shutdown::AddTrayIcon() {
    m_trayIconData = BuildTrayIconData(static_cast<std::uint32_t>(m_platform.window.WindowHandle()),
                                       static_cast<std::uint32_t>(m_platform.window.IconHandle()),
                                       layout::kTrayTip);
    m_platform.shell.Shell_NotifyIconA(platform::NIM_ADD, m_trayIconData);
    m_trayIconAdded = true;
}

void Shutdown::RemoveTrayIcon() {
    m_platform.shell.Shell_NotifyIconA(platform::NIM_DELETE, m_trayIconData);
    m_trayIconAdded = false;
}

std::int16_t Shutdown::WindowVisibility() {
    return m_platform.window.IsWindowVisible() ? kTrue : kFalse;
}

void Shutdown::HandleTrayMessage(std::int32_t message) {
    // The icon is gone while a refusal is shown; a message still on its way does nothing.
    if (m_ending) return;
    switch (message) {
    case kTrayLeftDown:
        if (WindowVisibility() == kTrue) m_platform.window.FocusWindow();
        break;
    case kTrayLeftDoubleClick: ShowHiddenWindow(); break;
    case kTrayRightDown: m_platform.window.ShowPopupMenu(); break;
    case kTrayBalloonClick:
        // The warning's balloon offers no Stop of its own: the window does,
        // with the button ready for Enter or Space.
        OnActivate();
        m_platform.window.FocusButton();
        break;
    default: break;
    }
}

void Shutdown::OnMouseMove(double xTwips) {
    const double message = RoundHalfEven(xTwips / m_platform.window.TwipsPerPixelX());
    // Written so that a NaN (a screen that reports no resolution) fails too.
    if (!(message >= std::numeric_limits<std::int32_t>::min() &&
          message <= std::numeric_limits<std::int32_t>::max())) {
        return;
    }
    HandleTrayMessage(static_cast<std::int32_t>(message));
}

void Shutdown::OnQueryClose(int reason, bool& cancel) {
    if (reason != kCloseByUser) return;
    // Under a refusal's box the window stays as it is.
    if (!m_ending) m_platform.window.SetWindowVisible(false);
    cancel = true;
}

void Shutdown::OnTerminate() {
    // A signal or the end of the session while a refusal is shown ends the
    // program at once, as the refusal would have; the icon is already gone.
    if (m_ending) EndProgram(platform::kExitRefused);
    // A warning whose Stop points at a program that is gone helps no one.
    WithdrawWarning();
    ReleaseAwake();
    RemoveTrayIcon();
    // The platform ends the program next.
    if (m_warningShown) m_platform.warning->SettleBeforeEnd();
}

void Shutdown::ShowHiddenWindow() {
    if (WindowVisibility() == kFalse) {
        m_platform.window.SetWindowVisible(true);
        m_platform.window.FocusWindow();
    }
}

void Shutdown::OnMnuShowClick() {
    if (m_ending) return;
    ShowHiddenWindow();
}

void Shutdown::OnMnuExitClick() {
    if (m_ending) return;
    WithdrawWarning();
    ReleaseAwake();
    RemoveTrayIcon();
    EndProgram(platform::kExitSuccess);
}

} // namespace quillamar
