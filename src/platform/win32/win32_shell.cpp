// The shell's notification-area icon call on Win32: the logic's 88-byte
// record goes to Shell_NotifyIconA byte for byte. The warning's balloon takes
// the record's second form, which has room for its title and text.
#include "platform/win32/win32_shell.h"

#include <windows.h>
// After <windows.h>, whose types it uses.
#include <shellapi.h>

#include <algorithm>
#include <cstring>

#include "tray/tray_icon.h"

namespace quillamar::win32 {

namespace {

static_assert(NOTIFYICONDATAA_V2_SIZE == 488, "the second form of NOTIFYICONDATAA is 488 bytes");

// The shell keeps a balloon up at least 10 and at most 30 seconds (older
// Windows; later ones follow the user's accessibility setting).
constexpr UINT kBalloonTimeoutMs = 30000;

// The logic's UTF-8 in the system's ANSI code page, cut to fit a field of
// size bytes with its NUL.
template <std::size_t size> void CopyAnsi(CHAR (&field)[size], const std::string& utf8) {
    std::wstring wide(utf8.size(), L'\0');
    wide.resize(static_cast<std::size_t>(
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                            static_cast<int>(wide.size()))));
    std::string ansi(wide.size() * 2, '\0');
    ansi.resize(static_cast<std::size_t>(
        WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), ansi.data(),
                            static_cast<int>(ansi.size()), nullptr, nullptr)));
    const std::size_t length = std::min(ansi.size(), size - 1);
    std::memcpy(field, ansi.data(), length);
    field[length] = '\0';
}

// The balloon of the icon (window, id 1): shown with text, taken away without.
bool ModifyBalloon(HWND window, const std::string& title, const std::string& text) {
    NOTIFYICONDATAA data{};
    data.cbSize = NOTIFYICONDATAA_V2_SIZE;
    data.hWnd = window;
    data.uID = kTrayIconId;
    data.uFlags = NIF_INFO;
    CopyAnsi(data.szInfo, text);
    CopyAnsi(data.szInfoTitle, title);
    data.uTimeout = kBalloonTimeoutMs;
    data.dwInfoFlags = NIIF_WARNING;
    return ::Shell_NotifyIconA(NIM_MODIFY, &data) != FALSE;
}

} // namespace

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

bool Win32BalloonWarning::ShowWarning(const std::string& title, const std::string& text,
                                      const std::string& /*postponeLabel*/) {
    return ModifyBalloon(m_window, title, text);
}

void Win32BalloonWarning::WithdrawWarning() { ModifyBalloon(m_window, {}, {}); }

} // namespace quillamar::win32
