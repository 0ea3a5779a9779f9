// The main window on Win32: layout in twips at the screen's real DPI, the
// subclassed controls, tab navigation with the leaving check, the timer, the
// popup menu, the tray callback and the close reasons.
#include "platform/win32/win32_window.h"

#include <windows.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "app/layout.h"
#include "app/shutdown.h"
#include "platform/win32/control_ids.h"
#include "platform/win32/resource.h"

namespace quillamar::win32 {

using platform::Field;

namespace {

// Close reasons other than the user's own close command on the frame.
constexpr int kCloseBySession = 2;
constexpr int kCloseByTaskManager = 3;

// Puts focus back into a field whose leaving check refused a move that was
// not checked beforehand (wParam: the field's window).
constexpr UINT kMsgRefocus = WM_APP + 1;

// Unwinds the logic's handler that let pending events run when the window
// ended meanwhile: nothing of it is left to do.
struct WindowClosed {};

constexpr std::array<Field, 3> kFields{Field::Hours, Field::Minutes, Field::Seconds};

// No exception may cross a window procedure: the frames of user32 between
// here and the message loop cannot be unwound.
template <class F> void Guarded(F&& f) noexcept {
    try {
        f();
    } catch (...) {
        // The program reports nothing to the user; the handler is abandoned.
    }
}

std::string ToString(std::string_view text) { return std::string(text); }

// Raises a message box of this thread above every window that is not
// topmost, as it activates: MB_TOPMOST alone is not honoured everywhere (Wine
// ignores it). Raising it again on a later activation changes nothing.
LRESULT CALLBACK RaiseMessageBox(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE) {
        HWND activated = reinterpret_cast<HWND>(wParam);
        char className[8] = {};
        GetClassNameA(activated, className, sizeof className);
        if (std::string_view(className) == "#32770") {
            SetWindowPos(activated, HWND_TOPMOST, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

} // namespace

struct WindowProcs {
    static LRESULT CALLBACK Main(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
            self = static_cast<Win32Window*>(create->lpCreateParams);
            SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
            self->m_hwnd = hwnd;
        }
        if (self == nullptr) return DefWindowProcA(hwnd, message, wParam, lParam);
        return self->MainMessage(message, wParam, lParam);
    }

    static LRESULT CALLBACK Control(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        for (int i = 0; i < Win32Window::kControlCount; ++i) {
            if (self->m_controls[i] == hwnd) {
                return self->ControlMessage(static_cast<Win32Window::Control>(i), message, wParam,
                                            lParam);
            }
        }
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
};

Win32Window::Win32Window(HINSTANCE__* instance) : m_instance(instance) {}

Win32Window::~Win32Window() {
    if (m_hwnd != nullptr) DestroyWindow(m_hwnd);
    if (m_popup != nullptr) DestroyMenu(m_popup);
    if (m_font != nullptr) DeleteObject(m_font);
}

bool Win32Window::Create() {
    HDC screen = GetDC(nullptr);
    m_dpiX = GetDeviceCaps(screen, LOGPIXELSX);
    m_dpiY = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);

    m_icon = static_cast<HICON>(LoadImageA(m_instance, MAKEINTRESOURCEA(IDI_QUILLAMAR), IMAGE_ICON,
                                           GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON),
                                           LR_DEFAULTCOLOR));
    m_smallIcon = static_cast<HICON>(LoadImageA(m_instance, MAKEINTRESOURCEA(IDI_QUILLAMAR),
                                                IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));

    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = WindowProcs::Main;
    wc.hInstance = m_instance;
    wc.hIcon = m_icon;
    wc.hIconSm = m_smallIcon;
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)); // IDC_ARROW
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kWindowClassName;
    if (RegisterClassExA(&wc) == 0) return false;

    constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    RECT frame{0, 0, ToPixelsX(layout::kClientWidth), ToPixelsY(layout::kClientHeight)};
    AdjustWindowRectEx(&frame, kStyle, FALSE, 0);
    const std::string title = ToString(layout::kWindowTitle);
    if (CreateWindowExA(0, kWindowClassName, title.c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                        frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                        m_instance, this) == nullptr) {
        return false;
    }

    // A fixed-size window without minimise or maximise box offers only Move and Close.
    HMENU system = GetSystemMenu(m_hwnd, FALSE);
    for (UINT command : {SC_RESTORE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE}) {
        DeleteMenu(system, command, MF_BYCOMMAND);
    }

    m_popup = CreatePopupMenu();
    AppendMenuA(m_popup, MF_STRING, kIdMnuShow, ToString(layout::kMenuShowCaption).c_str());
    AppendMenuA(m_popup, MF_STRING, kIdMnuExit, ToString(layout::kMenuExitCaption).c_str());

    // Explorer broadcasts this after it restarts, having forgotten every icon
    // (see MainMessage for which one comes back). The filter lets it through
    // when this program runs elevated, above Explorer's integrity level.
    m_taskbarCreatedMessage = RegisterWindowMessageA("TaskbarCreated");
    ChangeWindowMessageFilterEx(m_hwnd, m_taskbarCreatedMessage, MSGFLT_ALLOW, nullptr);
    // A second start of the program asks for the window with this one.
    m_showWindowMessage = RegisterWindowMessageA(kShowWindowMessageName);
    ChangeWindowMessageFilterEx(m_hwnd, m_showWindowMessage, MSGFLT_ALLOW, nullptr);

    return CreateControls();
}

bool Win32Window::CreateControls() {
    const int fontHeight = static_cast<int>(std::lround(layout::kFontPoints * m_dpiY / 72.0));
    m_font = CreateFontA(-fontHeight, 0, 0, 0, layout::kFontWeight, FALSE, FALSE, FALSE,
                         DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                         DEFAULT_PITCH | FF_SWISS, ToString(layout::kFontFace).c_str());

    // Created in the window's own order; the tab order is kept separately.
    const auto& combo = layout::kCombo1;
    HWND combo1 =
        CreateChild("COMBOBOX", "", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_HASSTRINGS, 0,
                    kIdCombo1, combo.left, combo.top, combo.width,
                    combo.height * (1 + static_cast<int>(layout::kActionNames.size())));
    const DWORD editStyle = WS_TABSTOP | ES_CENTER | ES_AUTOHSCROLL;
    HWND seconds = CreateChild("EDIT", "0", editStyle, WS_EX_CLIENTEDGE, kIdTxtSeconds,
                               layout::kTxtSeconds.left, layout::kTxtSeconds.top,
                               layout::kTxtSeconds.width, layout::kTxtSeconds.height);
    HWND minutes = CreateChild("EDIT", "0", editStyle, WS_EX_CLIENTEDGE, kIdTxtMinutes,
                               layout::kTxtMinutes.left, layout::kTxtMinutes.top,
                               layout::kTxtMinutes.width, layout::kTxtMinutes.height);
    HWND hours =
        CreateChild("EDIT", "0", editStyle, WS_EX_CLIENTEDGE, kIdTxtHours, layout::kTxtHours.left,
                    layout::kTxtHours.top, layout::kTxtHours.width, layout::kTxtHours.height);
    HWND command1 =
        CreateChild("BUTTON", ToString(layout::kStartCaption).c_str(), WS_TABSTOP | BS_PUSHBUTTON,
                    0, kIdCommand1, layout::kCommand1.left, layout::kCommand1.top,
                    layout::kCommand1.width, layout::kCommand1.height);
    struct LabelSpec {
        int id;
        layout::Rect rect;
        std::string_view caption;
    };
    const LabelSpec labels[] = {{kIdLabel4, layout::kLabel4, layout::kLabel4Caption},
                                {kIdLabel3, layout::kLabel3, layout::kLabel3Caption},
                                {kIdLabel2, layout::kLabel2, layout::kLabel2Caption},
                                {kIdLabel1, layout::kLabel1, layout::kLabel1Caption}};
    for (const auto& label : labels) {
        if (CreateChild("STATIC", ToString(label.caption).c_str(), SS_LEFT | SS_NOPREFIX, 0,
                        label.id, label.rect.left, label.rect.top, label.rect.width,
                        label.rect.height) == nullptr) {
            return false;
        }
    }
    HWND comboLabel = CreateChild("STATIC", ToString(layout::kCombo1AccessibleName).c_str(),
                                  SS_LEFT | SS_NOPREFIX, 0, kIdCombo1Label, combo.left, combo.top,
                                  combo.width, combo.height, false);
    m_controls = {hours, minutes, seconds, command1, combo1};
    for (HWND control : m_controls) {
        if (control == nullptr) return false;
    }
    if (comboLabel == nullptr) return false;

    // Screen readers name a field or a list by the label before it in the
    // window order (the creation order, which stays as it is, puts the list
    // first and every label last): the order becomes that of the row as it
    // reads, each label before its control. The tab order is kept apart and
    // does not change.
    HWND previous = HWND_TOP;
    for (HWND hwnd : {GetDlgItem(m_hwnd, kIdLabel4), GetDlgItem(m_hwnd, kIdLabel1), hours,
                      GetDlgItem(m_hwnd, kIdLabel2), minutes, GetDlgItem(m_hwnd, kIdLabel3),
                      seconds, command1, comboLabel, combo1}) {
        SetWindowPos(hwnd, previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        previous = hwnd;
    }

    for (HWND edit : {hours, minutes, seconds}) {
        // Limits typing only: text the program puts in may be longer.
        SendMessageA(edit, EM_LIMITTEXT, layout::kFieldTypingLimit, 0);
    }
    for (auto name : layout::kActionNames) {
        SendMessageA(combo1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(ToString(name).c_str()));
    }
    // The closed list's height comes from its item height; bring it to the layout's.
    RECT closed{};
    GetWindowRect(combo1, &closed);
    const int wanted = ToPixelsY(combo.height);
    const auto fieldHeight = SendMessageA(combo1, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
    if (fieldHeight > 0) {
        const int adjusted = static_cast<int>(fieldHeight) + wanted - (closed.bottom - closed.top);
        if (adjusted > 0) {
            SendMessageA(combo1, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), adjusted);
        }
    }

    for (int i = 0; i < kControlCount; ++i) {
        SetWindowLongPtrA(m_controls[i], GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        m_originalProcs[i] = SetWindowLongPtrA(m_controls[i], GWLP_WNDPROC,
                                               reinterpret_cast<LONG_PTR>(WindowProcs::Control));
    }
    return true;
}

HWND Win32Window::CreateChild(const char* className, const char* text, unsigned long style,
                              unsigned long exStyle, int id, int left, int top, int width,
                              int height, bool visible) {
    if (visible) style |= WS_VISIBLE;
    HWND child =
        CreateWindowExA(exStyle, className, text, WS_CHILD | style, ToPixelsX(left), ToPixelsY(top),
                        ToPixelsX(width), ToPixelsY(height), m_hwnd,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), m_instance, nullptr);
    if (child != nullptr) SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
    return child;
}

int Win32Window::ToPixelsX(int twips) const { return MulDiv(twips, m_dpiX, layout::kTwipsPerInch); }
int Win32Window::ToPixelsY(int twips) const { return MulDiv(twips, m_dpiY, layout::kTwipsPerInch); }

void Win32Window::Attach(Shutdown& app, platform::ShellNotify& shell) {
    m_app = &app;
    m_shell = &shell;
}

void Win32Window::Load() {
    if (m_app == nullptr) return;
    try {
        m_app->OnLoad();
    } catch (const WindowClosed&) {
        // Closed for another cause during the sequence's pending-event runs.
    }
}

void Win32Window::ShowFirstTime() {
    // A window closed during the start-up never shows: the message loop ends.
    if (m_terminated) return;
    RECT frame{};
    GetWindowRect(m_hwnd, &frame);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    SetWindowPos(m_hwnd, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    m_lastFocus = FirstFocusable();
    // From here on this is the copy that runs: a second start may ask for it.
    SetPropA(m_hwnd, kRunningCopyProperty, m_hwnd);
    ShowWindow(m_hwnd, SW_SHOW);
    UpdateWindow(m_hwnd);
    if (GetFocus() != m_lastFocus && m_lastFocus != nullptr) SetFocus(m_lastFocus);
}

int Win32Window::Run() {
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (PreTranslate(msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return static_cast<int>(msg.wParam);
}

void Win32Window::DoEvents() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // Leave it for the message loop, which ends the program.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (PreTranslate(msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    // A close for another cause (a task manager, the end of the session) ran
    // meanwhile and the termination step is done: the handler that asked, the
    // start-up sequence among them, goes no further.
    if (m_terminated) throw WindowClosed{};
}

bool Win32Window::PreTranslate(MSG& msg) {
    if (msg.message != WM_KEYDOWN || msg.wParam != VK_TAB) return false;
    if (msg.hwnd != m_hwnd && !IsChild(m_hwnd, msg.hwnd)) return false;
    if (GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0) return false;
    if (SendMessageA(m_controls[kCombo1], CB_GETDROPPEDSTATE, 0, 0) != 0) return false;
    Guarded([&] { MoveFocusByTab(GetKeyState(VK_SHIFT) < 0); });
    return true;
}

void Win32Window::MoveFocusByTab(bool backwards) {
    HWND focus = GetFocus();
    int current = -1;
    for (int i = 0; i < kControlCount; ++i) {
        if (m_controls[i] == focus) current = i;
    }
    if (current < 0) current = backwards ? 0 : kControlCount - 1;
    for (int step = 1; step <= kControlCount; ++step) {
        const int index = (current + (backwards ? kControlCount - step : step)) % kControlCount;
        HWND candidate = m_controls[index];
        if (!IsWindowEnabled(candidate) || !::IsWindowVisible(candidate)) continue;
        if (candidate == focus) return;
        if (AllowFocusMove(candidate)) SetFocus(candidate);
        m_checkedTarget = nullptr;
        return;
    }
}

HWND Win32Window::FirstFocusable() const {
    for (HWND control : m_controls) {
        if (IsWindowEnabled(control)) return control;
    }
    return nullptr;
}

bool Win32Window::IsOwnControl(HWND hwnd) const {
    for (HWND control : m_controls) {
        if (control == hwnd) return true;
    }
    return false;
}

std::optional<Field> Win32Window::FieldOf(HWND hwnd) const {
    for (Field field : kFields) {
        if (FieldWindow(field) == hwnd) return field;
    }
    return std::nullopt;
}

HWND Win32Window::FieldWindow(Field field) const {
    switch (field) {
    case Field::Hours: return m_controls[kHours];
    case Field::Minutes: return m_controls[kMinutes];
    case Field::Seconds: return m_controls[kSeconds];
    }
    return nullptr;
}

std::string Win32Window::TextOf(HWND hwnd) const {
    std::string text(static_cast<std::size_t>(GetWindowTextLengthA(hwnd)) + 1, '\0');
    text.resize(
        static_cast<std::size_t>(GetWindowTextA(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

bool Win32Window::AllowFocusMove(HWND target) {
    HWND from = GetFocus();
    const auto field = FieldOf(from);
    if (!field || from == target || m_app == nullptr) return true;
    std::int16_t cancel = kFalse;
    m_app->OnValidate(*field, cancel);
    if (cancel == kTrue) {
        if (GetFocus() != from && IsWindowEnabled(from)) SetFocus(from);
        return false;
    }
    m_checkedTarget = target;
    return true;
}

std::intptr_t Win32Window::CallOriginal(Control control, unsigned message, std::uintptr_t wParam,
                                        std::intptr_t lParam) {
    return CallWindowProcA(reinterpret_cast<WNDPROC>(m_originalProcs[control]), m_controls[control],
                           message, wParam, lParam);
}

std::intptr_t Win32Window::ControlMessage(Control control, unsigned message, std::uintptr_t wParam,
                                          std::intptr_t lParam) {
    HWND hwnd = m_controls[control];
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // A press that would take the focus from a time field runs the leaving
        // check first; a refused move swallows the press, so no click follows.
        if (GetFocus() != hwnd) {
            bool allowed = true;
            Guarded([&] { allowed = AllowFocusMove(hwnd); });
            if (!allowed) return 0;
            const auto result = control <= kSeconds
                                    ? FieldMessage(kFields[control], message, wParam, lParam)
                                    : CallOriginal(control, message, wParam, lParam);
            m_checkedTarget = nullptr;
            return result;
        }
        break;
    case WM_CONTEXTMENU:
        // The edit's own menu takes the focus before it opens: the leaving
        // check comes first, and a refused move opens no menu.
        if (control <= kSeconds && GetFocus() != hwnd) {
            bool allowed = true;
            Guarded([&] { allowed = AllowFocusMove(hwnd); });
            if (!allowed) return 0;
            const auto result = CallOriginal(control, message, wParam, lParam);
            m_checkedTarget = nullptr;
            return result;
        }
        break;
    case WM_KEYDOWN:
        // Enter on the focused button clicks it, as in a dialog (Space the
        // button does itself, once, on the release); the window is no dialog,
        // and the button is no default button. A held key repeats its
        // WM_KEYDOWN with bit 30 set: one press is one click, or holding Enter
        // would start and stop the count over and over.
        if (control == kCommand1 && wParam == VK_RETURN) {
            constexpr LPARAM kWasDown = LPARAM{1} << 30;
            if ((lParam & kWasDown) == 0) {
                SendMessageA(m_hwnd, WM_COMMAND, MAKEWPARAM(kIdCommand1, BN_CLICKED),
                             reinterpret_cast<LPARAM>(hwnd));
            }
            return 0;
        }
        break;
    case WM_SETFOCUS: m_lastFocus = hwnd; break;
    default: break;
    }
    if (control <= kSeconds) return FieldMessage(kFields[control], message, wParam, lParam);
    return CallOriginal(control, message, wParam, lParam);
}

std::intptr_t Win32Window::FieldMessage(Field field, unsigned message, std::uintptr_t wParam,
                                        std::intptr_t lParam) {
    const Control control = static_cast<Control>(static_cast<int>(field));
    HWND hwnd = m_controls[control];
    switch (message) {
    case WM_CHAR: {
        if (m_app == nullptr) break;
        auto code = static_cast<std::int16_t>(static_cast<unsigned char>(wParam));
        Guarded([&] { m_app->OnKeyPress(field, code); });
        if (code == 0) return 0;
        const std::string before = TextOf(hwnd);
        ++m_typing;
        const auto result =
            CallOriginal(control, message, static_cast<unsigned char>(code), lParam);
        --m_typing;
        const std::string after = TextOf(hwnd);
        if (after != before) Guarded([&] { m_app->OnTextEdited(field, after); });
        return result;
    }
    case WM_SETFOCUS: {
        const auto result = CallOriginal(control, message, wParam, lParam);
        if (m_app != nullptr) Guarded([&] { m_app->OnGotFocus(field); });
        return result;
    }
    case WM_KILLFOCUS: {
        // A move between the window's own controls that no press or key
        // checked beforehand (a right click, for one) is checked now; a refusal
        // brings the focus back once the move has finished.
        HWND target = reinterpret_cast<HWND>(wParam);
        const bool checked = target == m_checkedTarget;
        m_checkedTarget = nullptr;
        if (!checked && m_app != nullptr && target != hwnd && IsOwnControl(target)) {
            std::int16_t cancel = kFalse;
            Guarded([&] { m_app->OnValidate(field, cancel); });
            if (cancel == kTrue)
                PostMessageA(m_hwnd, kMsgRefocus, reinterpret_cast<WPARAM>(hwnd), 0);
        }
        break;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
    case WM_XBUTTONDOWN:
    case WM_XBUTTONDBLCLK: {
        // The edit places the caret first; the whole-text selection comes after it.
        const auto result = CallOriginal(control, message, wParam, lParam);
        if (m_app != nullptr) Guarded([&] { m_app->OnMouseDown(field); });
        return result;
    }
    default: break;
    }
    return CallOriginal(control, message, wParam, lParam);
}

std::intptr_t Win32Window::MainMessage(unsigned message, std::uintptr_t wParam,
                                       std::intptr_t lParam) {
    if (message == m_taskbarCreatedMessage && m_taskbarCreatedMessage != 0) {
        // Only an icon that is on the tray now comes back. The record outlives
        // the icon, which goes before a refusal is shown: added again then, it
        // would be left behind, orphaned, once the program ends.
        if (m_app != nullptr && m_shell != nullptr && m_app->TrayIconAdded()) {
            Guarded([&] { m_shell->Shell_NotifyIconA(platform::NIM_ADD, m_app->TrayIconData()); });
        }
        return 0;
    }
    if (message == m_showWindowMessage && m_showWindowMessage != 0) {
        if (m_app != nullptr) Guarded([&] { m_app->OnActivate(); });
        return 0;
    }
    switch (message) {
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        if (m_app == nullptr) break;
        if (lParam == 0 && code == 0) {
            if (id == kIdMnuShow) Guarded([&] { m_app->OnMnuShowClick(); });
            if (id == kIdMnuExit) Guarded([&] { m_app->OnMnuExitClick(); });
            return 0;
        }
        if (id == kIdCommand1 && code == BN_CLICKED) {
            Guarded([&] { m_app->OnCommand1Click(); });
            return 0;
        }
        if (id == kIdCombo1 && code == CBN_SELCHANGE && m_mirroring == 0) {
            const auto index = SendMessageA(m_controls[kCombo1], CB_GETCURSEL, 0, 0);
            if (index >= 0) Guarded([&] { m_app->OnCombo1Select(static_cast<int>(index)); });
            return 0;
        }
        if (code == EN_CHANGE && m_mirroring == 0 && m_typing == 0) {
            // Edits other than typed characters: Delete, the edit's own Paste and Undo.
            HWND edit = reinterpret_cast<HWND>(lParam);
            if (const auto field = FieldOf(edit)) {
                const std::string text = TextOf(edit);
                Guarded([&] { m_app->OnTextEdited(*field, text); });
            }
            return 0;
        }
        break;
    }
    case WM_TIMER:
        if (wParam == kTimer1Id) {
            OnTimer();
            return 0;
        }
        break;
    case WM_MOUSEMOVE:
        if (m_app != nullptr && IsTrayCallback(wParam, lParam)) {
            const double xTwips = GET_X_LPARAM(lParam) * TwipsPerPixelX();
            Guarded([&] { m_app->OnMouseMove(xTwips); });
        }
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE) {
            if (IsOwnControl(GetFocus())) m_lastFocus = GetFocus();
        } else if (!IsIconic(m_hwnd)) {
            // Back to the control that had the focus, not to the frame.
            HWND target = m_lastFocus != nullptr && IsWindowEnabled(m_lastFocus) ? m_lastFocus
                                                                                 : FirstFocusable();
            if (target != nullptr) SetFocus(target);
        }
        return 0;
    case kMsgRefocus: {
        HWND field = reinterpret_cast<HWND>(wParam);
        if (IsWindowEnabled(field) && GetFocus() != field) {
            // The control that took the focus gives it straight back: that is
            // no leaving of its own, and its own check must not run.
            m_checkedTarget = field;
            SetFocus(field);
            m_checkedTarget = nullptr;
        }
        return 0;
    }
    case WM_CTLCOLORSTATIC: {
        // Labels have a transparent background; disabled edits keep their own.
        HWND control = reinterpret_cast<HWND>(lParam);
        const int id = GetDlgCtrlID(control);
        if (id >= kIdLabel1 && id <= kIdLabel4) {
            HDC dc = reinterpret_cast<HDC>(wParam);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
            return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
        }
        break;
    }
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            // The close box, Alt+F4 and the window menu's Close: the user's close.
            RequestClose(kCloseByUser);
            return 0;
        }
        break;
    case WM_CLOSE: RequestClose(kCloseByTaskManager); return 0;
    case WM_QUERYENDSESSION: {
        bool cancel = false;
        if (m_app != nullptr) Guarded([&] { m_app->OnQueryClose(kCloseBySession, cancel); });
        m_sessionEnding = !cancel;
        return cancel ? FALSE : TRUE;
    }
    case WM_ENDSESSION:
        if (wParam != 0 && m_sessionEnding) Terminate();
        m_sessionEnding = false;
        return 0;
    case WM_DESTROY:
        RemovePropA(m_hwnd, kRunningCopyProperty);
        KillTimer(m_hwnd, kTimer1Id);
        PostQuitMessage(0);
        return 0;
    default: break;
    }
    return DefWindowProcA(m_hwnd, message, wParam, lParam);
}

bool Win32Window::IsTrayCallback(std::uintptr_t wParam, std::intptr_t lParam) const {
    // The shell sends the icon's id as wParam and a mouse message number as
    // lParam. A real pointer move over the window's surface carries the
    // pointer's own position, which the message's recorded cursor position
    // confirms; such moves never reach the tray decoding, whatever the DPI.
    // A hidden window gets no real moves at all.
    const auto& record = m_app->TrayIconData();
    std::uint32_t id = 0;
    for (int i = 3; i >= 0; --i)
        id = (id << 8) | record[platform::kRecordIdOffset + i];
    if (wParam != id) return false;
    if (!::IsWindowVisible(m_hwnd)) return true;
    const DWORD position = GetMessagePos();
    POINT pointer{GET_X_LPARAM(position), GET_Y_LPARAM(position)};
    ScreenToClient(m_hwnd, &pointer);
    return pointer.x != GET_X_LPARAM(lParam) || pointer.y != GET_Y_LPARAM(lParam);
}

void Win32Window::RequestClose(int reason) {
    if (m_app == nullptr || m_terminated) return;
    bool cancel = false;
    Guarded([&] { m_app->OnQueryClose(reason, cancel); });
    if (!cancel) Terminate();
}

void Win32Window::Terminate() {
    if (m_terminated) return;
    m_terminated = true;
    if (m_app != nullptr) Guarded([&] { m_app->OnTerminate(); });
    DestroyWindow(m_hwnd);
}

void Win32Window::OnTimer() {
    // Ticks keep to a grid of whole seconds from the start, so scheduling
    // delays do not add up; a tick more than an interval late is not made up.
    const std::uint64_t now = GetTickCount64();
    const std::uint64_t elapsedIntervals = (now - m_timerStart) / layout::kTimerIntervalMs;
    m_tickIndex = std::max(m_tickIndex + 1, elapsedIntervals);
    const std::uint64_t next = m_timerStart + (m_tickIndex + 1) * layout::kTimerIntervalMs;
    SetTimer(m_hwnd, kTimer1Id, static_cast<UINT>(next - now), nullptr);
    if (m_app != nullptr) Guarded([&] { m_app->OnTimer1Tick(); });
}

void Win32Window::ShowFieldText(Field field, const std::string& text) {
    HWND edit = FieldWindow(field);
    if (TextOf(edit) == text) return;
    ++m_mirroring;
    SetWindowTextA(edit, text.c_str());
    --m_mirroring;
}

void Win32Window::SetFieldEnabled(Field field, bool enabled) {
    EnableWindow(FieldWindow(field), enabled ? TRUE : FALSE);
}

void Win32Window::SetFieldSelection(Field field, int start, int length) {
    SendMessageA(FieldWindow(field), EM_SETSEL, start, start + length);
}

void Win32Window::SetButtonCaption(const std::string& caption) {
    SetWindowTextA(m_controls[kCommand1], caption.c_str());
}

void Win32Window::SetTimerEnabled(bool enabled) {
    if (enabled == m_timerEnabled) return;
    m_timerEnabled = enabled;
    if (enabled) {
        m_timerStart = GetTickCount64();
        m_tickIndex = 0;
        SetTimer(m_hwnd, kTimer1Id, layout::kTimerIntervalMs, nullptr);
    } else {
        KillTimer(m_hwnd, kTimer1Id);
    }
}

void Win32Window::ShowListSelection(int index) {
    ++m_mirroring;
    SendMessageA(m_controls[kCombo1], CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    --m_mirroring;
}

bool Win32Window::IsWindowVisible() { return ::IsWindowVisible(m_hwnd) != FALSE; }

void Win32Window::SetWindowVisible(bool visible) {
    ShowWindow(m_hwnd, visible ? SW_SHOW : SW_HIDE);
}

void Win32Window::FocusWindow() {
    // Minimised by other means than a box it does not have (a program, a
    // shortcut of the shell): it comes back to be seen.
    if (IsIconic(m_hwnd)) ShowWindow(m_hwnd, SW_RESTORE);
    SetForegroundWindow(m_hwnd);
    if (!IsOwnControl(GetFocus())) {
        HWND target =
            m_lastFocus != nullptr && IsWindowEnabled(m_lastFocus) ? m_lastFocus : FirstFocusable();
        if (target != nullptr) SetFocus(target);
    }
}

void Win32Window::FocusButton() {
    // As a press on the button would: the field being left is checked first.
    HWND button = m_controls[kCommand1];
    if (AllowFocusMove(button)) SetFocus(button);
    m_checkedTarget = nullptr;
}

void Win32Window::ShowPopupMenu() {
    POINT pointer{};
    GetCursorPos(&pointer);
    // Without the window in the foreground the menu would not close when the
    // user clicks elsewhere; the posted message lets a second popup open at once.
    SetForegroundWindow(m_hwnd);
    TrackPopupMenu(m_popup, TPM_LEFTALIGN | TPM_RIGHTBUTTON, pointer.x, pointer.y, 0, m_hwnd,
                   nullptr);
    PostMessageA(m_hwnd, WM_NULL, 0, 0);
}

void Win32Window::ShowRefusal(const std::string& message) {
    // A shown window owns the box, which is modal to it. A hidden one (the
    // usual case at zero, and always before the first show) must not: the
    // box would stay out of sight and off the task bar, with the icon already
    // gone, while the program holds the single-instance mutex. So the box
    // stands alone then, in the foreground and above other windows, with a
    // button of its own on the task bar. Either way the box's own loop
    // dispatches the window's messages meanwhile: the logic ignores the ticks,
    // the tray and the menu then, but the end of the session or a task
    // manager's close still ends the program.
    const std::string title = ToString(layout::kWindowTitle);
    if (::IsWindowVisible(m_hwnd)) {
        MessageBoxA(m_hwnd, message.c_str(), title.c_str(),
                    MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
        return;
    }
    HHOOK raise = SetWindowsHookExA(WH_CBT, RaiseMessageBox, nullptr, GetCurrentThreadId());
    MessageBoxA(nullptr, message.c_str(), title.c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
    if (raise != nullptr) UnhookWindowsHookEx(raise);
}

std::uintptr_t Win32Window::WindowHandle() { return reinterpret_cast<std::uintptr_t>(m_hwnd); }

std::uintptr_t Win32Window::IconHandle() { return reinterpret_cast<std::uintptr_t>(m_smallIcon); }

double Win32Window::TwipsPerPixelX() { return static_cast<double>(layout::kTwipsPerInch) / m_dpiX; }

} // namespace quillamar::win32
