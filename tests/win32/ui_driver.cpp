// Drives the real quillamar.exe from another process under Wine: starts it,
// sends it the window messages a user or the shell would, and reads its
// controls back. Also serves the trace tests as a small command-line helper
// ("--poke ..."), since those run the program under Wine's relay trace.
#include <windows.h>
// After <windows.h>, whose types they use.
#include <oleacc.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/layout.h"
#include "platform/win32/control_ids.h"

namespace {

using namespace quillamar::win32;
namespace layout = quillamar::layout;

std::string g_exePath;
// The test build whose power requests the system refuses; empty when not given.
std::string g_refusingExePath;

constexpr UINT kTrayCallback = WM_MOUSEMOVE;
constexpr WPARAM kTrayIconId = 1;
constexpr int kStartTimeoutMs = 20000;

// CMake hands over a Unix path; Wine maps the Unix root to drive Z:.
std::string WindowsPath(std::string path) {
    if (!path.empty() && path[0] == '/') {
        for (char& c : path) {
            if (c == '/') c = '\\';
        }
        path = "Z:" + path;
    }
    return path;
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// As WaitFor, dispatching this thread's own messages meanwhile: a window of
// the driver's own must answer what another program's activation sends it.
bool PumpingWaitFor(const std::function<bool()>& condition, int timeoutMs = 5000) {
    return WaitFor(
        [&] {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageA(&msg);
            return condition();
        },
        timeoutMs);
}

void ResetStoredChoice(const std::optional<std::string>& value) {
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Quillamar");
    if (!value) return;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Quillamar\\Type", 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "ShutdownType", 0, REG_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
                   static_cast<DWORD>(value->size() + 1));
    RegCloseKey(key);
}

// Stores the choice as raw registry data of any type, as another tool might.
void StoreRawChoice(DWORD type, const std::string& bytes) {
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Quillamar");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Quillamar\\Type", 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, "ShutdownType", 0, type,
                             reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// The warning's lead time, as the registry editor stores a number.
void StoreWarningSeconds(DWORD seconds) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Quillamar\\Warning", 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, "Seconds", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seconds),
                             sizeof seconds),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// The stored value's type and size in bytes, as the registry reports them.
std::pair<DWORD, DWORD> StoredTypeAndSize() {
    DWORD type = REG_NONE;
    DWORD size = 0;
    RegGetValueA(HKEY_CURRENT_USER, "Software\\Quillamar\\Type", "ShutdownType",
                 RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size);
    return {type, size};
}

std::optional<std::string> StoredChoice() {
    char buffer[256] = {};
    DWORD size = sizeof(buffer);
    if (RegGetValueA(HKEY_CURRENT_USER, "Software\\Quillamar\\Type", "ShutdownType", RRF_RT_REG_SZ,
                     nullptr, buffer, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::string(buffer);
}

struct TopWindowSearch {
    DWORD processId;
    const std::function<bool(HWND, const std::string&)>& matches;
    HWND found;
};

BOOL CALLBACK MatchTopWindow(HWND hwnd, LPARAM param) {
    auto* search = reinterpret_cast<TopWindowSearch*>(param);
    char name[64] = {};
    GetClassNameA(hwnd, name, sizeof(name));
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    if (owner != search->processId || !search->matches(hwnd, name)) return TRUE;
    search->found = hwnd;
    return FALSE;
}

// The first top-level window of the process whose handle and class name match.
HWND FindTopWindow(DWORD processId,
                   const std::function<bool(HWND, const std::string& className)>& matches) {
    TopWindowSearch search{processId, matches, nullptr};
    EnumWindows(MatchTopWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND FindMainWindow(DWORD processId) {
    return FindTopWindow(processId, [](HWND, const std::string& className) {
        return className == kWindowClassName;
    });
}

BOOL CALLBACK MatchPopupMenu(HWND hwnd, LPARAM param) {
    char name[16] = {};
    GetClassNameA(hwnd, name, sizeof(name));
    if (std::string(name) == "#32768" && IsWindowVisible(hwnd)) {
        *reinterpret_cast<HWND*>(param) = hwnd;
        return FALSE;
    }
    return TRUE;
}

// The popup menu window that the program's thread shows, if any.
HWND FindPopupMenu(DWORD threadId) {
    HWND found = nullptr;
    EnumThreadWindows(threadId, MatchPopupMenu, reinterpret_cast<LPARAM>(&found));
    return found;
}

// Moves the pointer and waits until it stays there. Under Wine's virtual
// desktop the X server reports each warp back later, so an earlier move can
// still land after a newer one; a message posted in between would carry it.
bool MovePointer(int x, int y) {
    int steady = 0;
    return WaitFor([&] {
        POINT now{};
        GetCursorPos(&now);
        if (now.x != x || now.y != y) {
            SetCursorPos(x, y);
            steady = 0;
            return false;
        }
        return ++steady >= 10;
    });
}

// Where a user's pointer is when the shell reports a click on the icon: far
// from the window, which tells the shell's messages from real pointer moves.
bool PointerToTheTray() {
    return MovePointer(GetSystemMetrics(SM_CXSCREEN) - 2, GetSystemMetrics(SM_CYSCREEN) - 2);
}

// One running copy of the program, ended when the test is over.
class App {
public:
    App() = default;
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App() { Kill(); }

    // The program this copy runs.
    std::string exePath = g_exePath;

    // Starts the program with the exact command line "<name> + rest".
    bool Spawn(const std::string& rest, bool quotedName = true) {
        std::string commandLine = quotedName ? "\"" + exePath + "\"" : exePath;
        commandLine += rest;
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        return CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &m_process) != FALSE;
    }

    // Starts the program as Spawn does and waits for its window to show;
    // false when no window showed.
    bool Launch(const std::string& rest, bool quotedName = true) {
        if (!Spawn(rest, quotedName)) return false;
        const auto shown = [&] {
            m_hwnd = FindMainWindow(m_process.dwProcessId);
            return m_hwnd != nullptr && IsWindowVisible(m_hwnd);
        };
        WaitFor([&] { return shown() || !Running(); }, kStartTimeoutMs);
        return shown();
    }

    // Waits for the program to end by itself; its exit code, or nothing on timeout.
    std::optional<DWORD> WaitForExit(int timeoutMs = 10000) {
        if (m_process.hProcess == nullptr) return std::nullopt;
        if (WaitForSingleObject(m_process.hProcess, timeoutMs) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(m_process.hProcess, &code);
        return code;
    }

    bool Running() const {
        return m_process.hProcess != nullptr &&
               WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT;
    }

    void Kill() {
        if (m_process.hProcess == nullptr) return;
        if (Running()) TerminateProcess(m_process.hProcess, 99);
        WaitForSingleObject(m_process.hProcess, 10000);
        CloseHandle(m_process.hProcess);
        CloseHandle(m_process.hThread);
        m_process = {};
    }

    HWND Window() const { return m_hwnd; }
    DWORD ProcessId() const { return m_process.dwProcessId; }
    HWND Control(int id) const { return GetDlgItem(m_hwnd, id); }
    DWORD ThreadId() const { return m_process.dwThreadId; }

    std::string Text(int id) const { return TextOf(Control(id)); }
    static std::string TextOf(HWND hwnd) {
        char buffer[256] = {};
        SendMessageA(hwnd, WM_GETTEXT, sizeof(buffer), reinterpret_cast<LPARAM>(buffer));
        return buffer;
    }
    std::vector<std::string> Fields() const {
        return {Text(kIdTxtHours), Text(kIdTxtMinutes), Text(kIdTxtSeconds)};
    }
    bool Enabled(int id) const { return IsWindowEnabled(Control(id)) != FALSE; }
    bool Visible() const { return IsWindowVisible(m_hwnd) != FALSE; }

    HWND Focus() const {
        GUITHREADINFO info{};
        info.cbSize = sizeof(info);
        GetGUIThreadInfo(m_process.dwThreadId, &info);
        return info.hwndFocus;
    }
    int FocusId() const { return Focus() == nullptr ? 0 : GetDlgCtrlID(Focus()); }

    std::pair<int, int> Selection(int id) const {
        const auto range = SendMessageA(Control(id), EM_GETSEL, 0, 0);
        return {LOWORD(range), HIWORD(range)};
    }

    // A left click as the control itself receives it.
    void Click(int id) const {
        SendMessageA(Control(id), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
        SendMessageA(Control(id), WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
    }
    void Type(int id, const std::string& characters) const {
        for (char c : characters) {
            SendMessageA(Control(id), WM_CHAR, static_cast<unsigned char>(c), 1);
        }
    }
    // Keys go through the program's message loop, as real keys do.
    void PostKey(HWND target, UINT key) const {
        PostMessageA(target, WM_KEYDOWN, key, 1);
        PostMessageA(target, WM_KEYUP, key, 0xC0000001);
    }
    void TrayMessage(UINT message, bool wait = true) const {
        if (wait) {
            SendMessageA(m_hwnd, kTrayCallback, kTrayIconId, message);
        } else {
            PostMessageA(m_hwnd, kTrayCallback, kTrayIconId, message);
        }
    }

private:
    PROCESS_INFORMATION m_process{};
    HWND m_hwnd = nullptr;
};

class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetStoredChoice(std::nullopt);
        ASSERT_TRUE(PointerToTheTray());
    }

    void Start(const std::string& arguments = "") {
        ASSERT_TRUE(app.Launch(arguments.empty() ? "" : " " + arguments))
            << "no window within " << kStartTimeoutMs << " ms";
        // Wine activates a new window a little after showing it.
        ASSERT_TRUE(WaitFor([&] { return app.Focus() != nullptr; })) << "no control has the focus";
    }

    // Focuses a field by a click, which also selects its whole text.
    void ClickField(int id) {
        app.Click(id);
        ASSERT_EQ(app.FocusId(), id);
    }

    App app;
};

int ScreenDpiX() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi;
}

TEST_F(UiTest, FirstShowIsCentredStoppedAndLaidOutInTwips) {
    Start();
    EXPECT_EQ(app.Fields(), (std::vector<std::string>{"0", "0", "0"}));
    EXPECT_EQ(app.Text(kIdCommand1), "Start");
    EXPECT_EQ(app.Text(kIdCombo1), "Shutdown");
    EXPECT_EQ(app.FocusId(), kIdTxtHours);
    EXPECT_EQ(App::TextOf(app.Window()), layout::kWindowTitle);

    const LONG style = GetWindowLongA(app.Window(), GWL_STYLE);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));

    const int dpi = ScreenDpiX();
    RECT client{};
    GetClientRect(app.Window(), &client);
    EXPECT_EQ(client.right, MulDiv(layout::kClientWidth, dpi, 1440));
    EXPECT_EQ(client.bottom, MulDiv(layout::kClientHeight, dpi, 1440));

    RECT frame{};
    GetWindowRect(app.Window(), &frame);
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    EXPECT_LE(std::abs(frame.left + frame.right - screenWidth), 1);
    EXPECT_LE(std::abs(frame.top + frame.bottom - screenHeight), 1);

    struct Expected {
        int id;
        layout::Rect rect;
    };
    for (const Expected& e :
         {Expected{kIdTxtHours, layout::kTxtHours}, Expected{kIdTxtMinutes, layout::kTxtMinutes},
          Expected{kIdTxtSeconds, layout::kTxtSeconds}, Expected{kIdCommand1, layout::kCommand1},
          Expected{kIdLabel1, layout::kLabel1}}) {
        RECT r{};
        GetWindowRect(app.Control(e.id), &r);
        MapWindowPoints(nullptr, app.Window(), reinterpret_cast<POINT*>(&r), 2);
        EXPECT_EQ(r.left, MulDiv(e.rect.left, dpi, 1440)) << "control " << e.id;
        EXPECT_EQ(r.top, MulDiv(e.rect.top, dpi, 1440)) << "control " << e.id;
        EXPECT_EQ(r.right - r.left, MulDiv(e.rect.width, dpi, 1440)) << "control " << e.id;
    }
    // The list keeps the action names in their own order, which its indices rely on.
    HWND combo = app.Control(kIdCombo1);
    ASSERT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), LRESULT{layout::kActionNames.size()});
    for (std::size_t i = 0; i < layout::kActionNames.size(); ++i) {
        wchar_t entry[32] = {}; // the A form gives one character across processes under Wine
        SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(entry));
        EXPECT_EQ(std::wstring(entry),
                  std::wstring(layout::kActionNames[i].begin(), layout::kActionNames[i].end()));
    }
    // The mirrored start-up selection is not a user's choice: nothing was stored.
    EXPECT_FALSE(StoredChoice().has_value());
}

TEST_F(UiTest, StoredChoiceIsRestored) {
    const struct {
        std::optional<std::string> stored;
        const char* shown;
    } cases[] = {{"Hibernate", "Hibernate"},
                 {"Logoff", "Logoff"},
                 {"", "Shutdown"},
                 {"Standby", "Shutdown"}};
    for (const auto& c : cases) {
        ResetStoredChoice(c.stored);
        App copy;
        ASSERT_TRUE(copy.Launch(""));
        EXPECT_EQ(copy.Text(kIdCombo1), c.shown) << "stored " << c.stored.value_or("(none)");
    }
}

TEST_F(UiTest, ValueOfTheWrongTypeOrLengthIsNoStoredChoice) {
    using namespace std::string_literals;
    const struct {
        const char* what;
        DWORD type;
        std::string bytes;
        const char* shown;
    } cases[] = {
        // Forms of a plain string that still hold the name.
        {"string without its NUL", REG_SZ, "Logoff"s, "Logoff"},
        {"string with two NULs", REG_SZ, "Logoff\0\0"s, "Logoff"},
        // Anything else is not a stored choice, whatever its bytes spell.
        {"DWORD", REG_DWORD, "\x01\0\0\0"s, "Shutdown"},
        {"binary", REG_BINARY, "Logoff\0"s, "Shutdown"},
        {"expandable string", REG_EXPAND_SZ, "Logoff\0"s, "Shutdown"},
        {"multi-string", REG_MULTI_SZ, "Logoff\0\0"s, "Shutdown"},
        {"no type", REG_NONE, "Logoff\0"s, "Shutdown"},
        {"empty string data", REG_SZ, ""s, "Shutdown"},
        {"text after the NUL", REG_SZ, "Logoff\0Reboot\0"s, "Shutdown"},
        {"string too long", REG_SZ, "Logoff"s + std::string(8000, '\0'), "Shutdown"},
        {"1 MB of binary", REG_BINARY, std::string(1 << 20, 'x'), "Shutdown"},
    };
    for (const auto& c : cases) {
        StoreRawChoice(c.type, c.bytes);
        const auto before = StoredTypeAndSize();
        App copy;
        ASSERT_TRUE(copy.Launch("")) << c.what;
        EXPECT_EQ(copy.Text(kIdCombo1), c.shown) << c.what;
        EXPECT_EQ(copy.Text(kIdCommand1), "Start") << c.what;
        // Reading never rewrites the value: nothing another tool put there is lost.
        EXPECT_EQ(StoredTypeAndSize(), before) << c.what;
    }
}

TEST_F(UiTest, CommandLineFillsFieldsAndStarts) {
    const struct {
        std::string rest; // what follows the program's name, blanks included
        bool quoted;
        std::vector<std::string> fields;
        bool running;
    } cases[] = {
        {" 0:1:30", true, {"0", "1", "30"}, true}, {"    0:1:30", false, {"0", "1", "30"}, true},
        {"\t2", true, {"2", "0", "0"}, true},      {"0:0:90", true, {"0", "1", "30"}, true},
        {" 1:2:3:4", true, {"1", "2", "3"}, true}, {" 123:0:0", true, {"123", "0", "0"}, true},
        {" 0:0:0", true, {"0", "0", "0"}, false},  {" abc", false, {"abc", "0", "0"}, false},
    };
    for (const auto& c : cases) {
        App copy;
        ASSERT_TRUE(copy.Launch(c.rest, c.quoted)) << "command line rest [" << c.rest << "]";
        EXPECT_EQ(copy.Fields(), c.fields) << "command line rest [" << c.rest << "]";
        EXPECT_EQ(copy.Text(kIdCommand1), c.running ? "Stop" : "Start") << "[" << c.rest << "]";
        EXPECT_EQ(copy.Enabled(kIdTxtHours), !c.running) << "[" << c.rest << "]";
        EXPECT_EQ(copy.FocusId(), c.running ? kIdCommand1 : kIdTxtHours) << "[" << c.rest << "]";
    }
}

TEST_F(UiTest, TypingIsFilteredAndLimitedButProgramTextIsNot) {
    Start();
    ClickField(kIdTxtHours);
    EXPECT_EQ(app.Selection(kIdTxtHours), std::make_pair(0, 1));
    // Letters, space, Enter, Escape, Ctrl+V, Ctrl+Z and Ctrl+A never reach the field.
    app.Type(kIdTxtHours, "a Z\r\x1b\x16\x1a\x01");
    EXPECT_EQ(app.Text(kIdTxtHours), "0");
    app.Type(kIdTxtHours, "123");
    EXPECT_EQ(app.Text(kIdTxtHours), "12") << "typing stops at two characters";
    app.Type(kIdTxtHours, "\b\b-.");
    EXPECT_EQ(app.Text(kIdTxtHours), "-.");

    // A carry puts a longer text into the hours than typing could.
    ClickField(kIdTxtHours);
    app.Type(kIdTxtHours, "99");
    ClickField(kIdTxtMinutes);
    app.Type(kIdTxtMinutes, "60");
    EXPECT_EQ(app.Fields(), (std::vector<std::string>{"100", "0", "0"}));
    ClickField(kIdTxtSeconds);
    app.Type(kIdTxtSeconds, "75");
    EXPECT_EQ(app.Fields(), (std::vector<std::string>{"100", "1", "15"}));
    ClickField(kIdTxtSeconds);
    app.Type(kIdTxtSeconds, "-5");
    EXPECT_EQ(app.Fields(), (std::vector<std::string>{"100", "0", "59"}));
}

TEST_F(UiTest, RefusedMoveKeepsFocusAndSwallowsTheClick) {
    Start();
    ClickField(kIdTxtSeconds);
    app.Type(kIdTxtSeconds, "5");
    ClickField(kIdTxtHours);
    app.Type(kIdTxtHours, "-");

    app.Click(kIdCommand1);
    EXPECT_EQ(app.Text(kIdTxtHours), "0");
    EXPECT_EQ(app.FocusId(), kIdTxtHours);
    EXPECT_EQ(app.Text(kIdCommand1), "Start") << "the refused click must not start";

    ClickField(kIdTxtHours);
    app.Type(kIdTxtHours, ".");
    app.Click(kIdCombo1);
    EXPECT_EQ(app.Text(kIdTxtHours), "0");
    EXPECT_EQ(app.FocusId(), kIdTxtHours);
    EXPECT_EQ(SendMessageA(app.Control(kIdCombo1), CB_GETDROPPEDSTATE, 0, 0), 0);

    // Tab runs the same check, through the program's own message loop.
    ClickField(kIdTxtHours);
    app.Type(kIdTxtHours, "-");
    app.PostKey(app.Control(kIdTxtHours), VK_TAB);
    ASSERT_TRUE(WaitFor([&] { return app.Text(kIdTxtHours) == "0"; }));
    EXPECT_EQ(app.FocusId(), kIdTxtHours);
    app.PostKey(app.Control(kIdTxtHours), VK_TAB);
    ASSERT_TRUE(WaitFor([&] { return app.FocusId() == kIdTxtMinutes; }));
    EXPECT_EQ(app.Selection(kIdTxtMinutes), std::make_pair(0, 1)) << "focus selects the text";

    // A valid field lets the click through.
    ClickField(kIdTxtHours);
    app.Type(kIdTxtHours, "7");
    app.Click(kIdCommand1);
    EXPECT_EQ(app.FocusId(), kIdCommand1);
    EXPECT_EQ(app.Text(kIdCommand1), "Stop");
}

TEST_F(UiTest, RefusedMoveToAFieldThatHoldsNoNumberRunsNoOtherCheck) {
    Start("1:x:5");
    ASSERT_EQ(app.Fields(), (std::vector<std::string>{"1", "x", "5"}));
    HWND minutes = app.Control(kIdTxtMinutes);
    const struct {
        const char* what;
        std::function<void()> move;
    } moves[] = {
        {"left press", [&] { app.Click(kIdTxtMinutes); }},
        // The edit's context menu takes the focus first; a refused move
        // opens no menu, so the message comes back at once.
        {"context menu",
         [&] {
             POINT at{3, 3};
             ClientToScreen(minutes, &at);
             DWORD_PTR ignored = 0;
             if (!SendMessageTimeoutA(minutes, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(minutes),
                                      MAKELPARAM(at.x, at.y), SMTO_NORMAL, 3000, &ignored)) {
                 ADD_FAILURE() << "a menu opened";
                 if (HWND menu = FindPopupMenu(app.ThreadId())) app.PostKey(menu, VK_ESCAPE);
             }
         }},
        // Any other move, which happens before the field can refuse it: the
        // focus comes back afterwards.
        {"unchecked move",
         [&] {
             const DWORD self = GetCurrentThreadId();
             ASSERT_TRUE(AttachThreadInput(self, app.ThreadId(), TRUE));
             SetFocus(minutes);
             AttachThreadInput(self, app.ThreadId(), FALSE);
             ASSERT_TRUE(WaitFor([&] { return app.FocusId() == kIdTxtHours; }));
         }},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.what);
        ClickField(kIdTxtHours);
        app.Type(kIdTxtHours, "\b");
        ASSERT_EQ(app.Text(kIdTxtHours), "");
        m.move();
        EXPECT_EQ(app.FocusId(), kIdTxtHours);
        // Only the field being left was checked: the minutes keep their "x".
        EXPECT_EQ(app.Fields(), (std::vector<std::string>{"0", "x", "5"}));
    }
}

TEST_F(UiTest, EnterAndSpaceOnTheFocusedButtonClickIt) {
    Start();
    ClickField(kIdTxtSeconds);
    app.Type(kIdTxtSeconds, "30");
    // Enter in a field is no click.
    app.PostKey(app.Control(kIdTxtSeconds), VK_RETURN);
    app.PostKey(app.Control(kIdTxtSeconds), VK_TAB);
    ASSERT_TRUE(WaitFor([&] { return app.FocusId() == kIdCommand1; }));
    EXPECT_EQ(app.Text(kIdCommand1), "Start");
    EXPECT_EQ(app.Text(kIdTxtSeconds), "30");
    // Still no default button: the window is no dialog.
    EXPECT_EQ(GetWindowLongA(app.Control(kIdCommand1), GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);

    const struct {
        const char* key;
        UINT vk;
        const char* after;
    } presses[] = {{"Enter", VK_RETURN, "Stop"},
                   {"Enter", VK_RETURN, "Start"},
                   {"Space", VK_SPACE, "Stop"},
                   {"Space", VK_SPACE, "Start"}};
    for (const auto& p : presses) {
        app.PostKey(app.Control(kIdCommand1), p.vk);
        EXPECT_TRUE(WaitFor([&] { return app.Text(kIdCommand1) == p.after; }))
            << p.key << " should have made it " << p.after;
    }
}

TEST_F(UiTest, AKeyHeldOnTheButtonClicksItOnce) {
    Start();
    ClickField(kIdTxtSeconds);
    app.Type(kIdTxtSeconds, "30");
    app.PostKey(app.Control(kIdTxtSeconds), VK_TAB);
    ASSERT_TRUE(WaitFor([&] { return app.FocusId() == kIdCommand1; }));

    // A held key repeats its WM_KEYDOWN with bit 30 set (the key was down
    // already). Enter clicks on the press, Space on the release. Sent, so
    // that the caption can be read after each message.
    constexpr LPARAM kRepeat = 1 << 30;
    constexpr LPARAM kRelease = 0xC0000001;
    const struct {
        const char* key;
        UINT vk;
        const char* whileHeld;
        const char* released;
    } holds[] = {{"Enter", VK_RETURN, "Stop", "Stop"}, {"Space", VK_SPACE, "Stop", "Start"}};
    HWND button = app.Control(kIdCommand1);
    for (const auto& h : holds) {
        SCOPED_TRACE(h.key);
        SendMessageA(button, WM_KEYDOWN, h.vk, 1);
        EXPECT_EQ(app.Text(kIdCommand1), h.whileHeld) << "after the press";
        for (int i = 1; i <= 3; ++i) {
            SendMessageA(button, WM_KEYDOWN, h.vk, kRepeat | 1);
            EXPECT_EQ(app.Text(kIdCommand1), h.whileHeld) << "after repeat " << i;
        }
        SendMessageA(button, WM_KEYUP, h.vk, kRelease);
        EXPECT_EQ(app.Text(kIdCommand1), h.released) << "after the release";
    }
}

TEST_F(UiTest, KeyboardMovesToTheButtonAndTheListAreChecked) {
    // Real keys, so that the program's own key state sees Shift.
    const auto press = [](std::initializer_list<WORD> keys) {
        std::vector<INPUT> inputs;
        for (WORD key : keys) {
            INPUT input{};
            input.type = INPUT_KEYBOARD;
            input.ki.wVk = key;
            inputs.push_back(input);
        }
        for (auto it = keys.end(); it != keys.begin();) {
            INPUT input{};
            input.type = INPUT_KEYBOARD;
            input.ki.wVk = *--it;
            input.ki.dwFlags = KEYEVENTF_KEYUP;
            inputs.push_back(input);
        }
        SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    };
    const struct {
        const char* what;
        int field;
        std::initializer_list<WORD> keys;
        int target;
    } cases[] = {
        {"Tab from the seconds", kIdTxtSeconds, {VK_TAB}, kIdCommand1},
        {"Shift+Tab from the hours", kIdTxtHours, {VK_SHIFT, VK_TAB}, kIdCombo1},
    };
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClickField(c.field);
        app.Type(c.field, "-");
        press(c.keys);
        ASSERT_TRUE(WaitFor([&] { return app.Text(c.field) == "0"; }));
        EXPECT_EQ(app.FocusId(), c.field) << "a refused move keeps the focus";
        press(c.keys);
        ASSERT_TRUE(WaitFor([&] { return app.FocusId() == c.target; }));
        EXPECT_EQ(app.Text(kIdCommand1), "Start");
    }
}

TEST_F(UiTest, EveryMouseButtonSelectsTheWholeField) {
    Start();
    ClickField(kIdTxtMinutes);
    app.Type(kIdTxtMinutes, "12");
    const struct {
        const char* what;
        UINT message;
        WPARAM wParam;
    } presses[] = {
        {"right", WM_RBUTTONDOWN, MK_RBUTTON},
        {"middle", WM_MBUTTONDOWN, MK_MBUTTON},
        {"first extra", WM_XBUTTONDOWN, MAKEWPARAM(MK_XBUTTON1, XBUTTON1)},
        {"second extra", WM_XBUTTONDOWN, MAKEWPARAM(MK_XBUTTON2, XBUTTON2)},
    };
    for (const auto& p : presses) {
        SendMessageA(app.Control(kIdTxtMinutes), EM_SETSEL, 2, 2);
        SendMessageA(app.Control(kIdTxtMinutes), p.message, p.wParam, MAKELPARAM(3, 3));
        EXPECT_EQ(app.Selection(kIdTxtMinutes), std::make_pair(0, 2)) << p.what << " button";
    }
}

TEST_F(UiTest, TabOrderSkipsDisabledFields) {
    Start();
    const int order[] = {kIdTxtMinutes, kIdTxtSeconds, kIdCommand1, kIdCombo1, kIdTxtHours};
    int current = kIdTxtHours;
    for (int expected : order) {
        ASSERT_EQ(app.FocusId(), current);
        app.PostKey(app.Control(current), VK_TAB);
        ASSERT_TRUE(WaitFor([&] { return app.FocusId() == expected; }))
            << "expected " << expected << ", focus on " << app.FocusId();
        current = expected;
    }
    ClickField(kIdTxtSeconds);
    app.Type(kIdTxtSeconds, "50");
    app.Click(kIdCommand1);
    ASSERT_EQ(app.Text(kIdCommand1), "Stop");
    app.PostKey(app.Focus(), VK_TAB);
    ASSERT_TRUE(WaitFor([&] { return app.FocusId() == kIdCombo1; }));
    app.PostKey(app.Focus(), VK_TAB);
    ASSERT_TRUE(WaitFor([&] { return app.FocusId() == kIdCommand1; }));
}

TEST_F(UiTest, StartCountsDownAndStopKeepsTheTime) {
    Start();
    ClickField(kIdTxtSeconds);
    app.Type(kIdTxtSeconds, "30");
    app.Click(kIdCommand1);
    EXPECT_EQ(app.Text(kIdCommand1), "Stop");
    for (int id : {kIdTxtHours, kIdTxtMinutes, kIdTxtSeconds})
        EXPECT_FALSE(app.Enabled(id));
    ASSERT_TRUE(WaitFor([&] { return app.Text(kIdTxtSeconds) == "28"; }, 4000));

    app.Click(kIdCommand1);
    EXPECT_EQ(app.Text(kIdCommand1), "Start");
    for (int id : {kIdTxtHours, kIdTxtMinutes, kIdTxtSeconds})
        EXPECT_TRUE(app.Enabled(id));
    const std::string kept = app.Text(kIdTxtSeconds);
    EXPECT_TRUE(kept == "28" || kept == "27") << kept;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(app.Text(kIdTxtSeconds), kept) << "stopped means no more ticks";

    // Start at 0:0:0 changes nothing.
    ClickField(kIdTxtSeconds);
    app.Type(kIdTxtSeconds, "0");
    app.Click(kIdCommand1);
    EXPECT_EQ(app.Text(kIdCommand1), "Start");
}

TEST_F(UiTest, UserSelectionIsStoredAtOnce) {
    Start();
    HWND combo = app.Control(kIdCombo1);
    SendMessageA(combo, WM_KEYDOWN, VK_DOWN, 1);
    EXPECT_EQ(app.Text(kIdCombo1), "Hibernate");
    EXPECT_EQ(StoredChoice(), "Hibernate");
    SendMessageA(combo, WM_KEYDOWN, VK_HOME, 1);
    EXPECT_EQ(StoredChoice(), "Logoff");

    App second;
    app.Kill();
    ASSERT_TRUE(second.Launch(""));
    EXPECT_EQ(second.Text(kIdCombo1), "Logoff");
}

TEST_F(UiTest, CloseBoxHidesAndTheTrayBringsTheWindowBack) {
    Start("0:2:0");
    constexpr LPARAM kAltDown = 1 << 29;
    const struct {
        const char* what;
        std::function<void()> close;
    } closes[] = {
        {"close box", [&] { SendMessageA(app.Window(), WM_SYSCOMMAND, SC_CLOSE, 0); }},
        // The low bits of the command carry no meaning.
        {"window menu's Close",
         [&] { SendMessageA(app.Window(), WM_SYSCOMMAND, SC_CLOSE | 2, 0); }},
        // Through the program's message loop, to the control with the focus.
        {"Alt+F4", [&] { PostMessageA(app.Focus(), WM_SYSKEYDOWN, VK_F4, kAltDown | 1); }},
    };
    for (const auto& c : closes) {
        SCOPED_TRACE(c.what);
        c.close();
        EXPECT_TRUE(WaitFor([&] { return !app.Visible(); }));
        EXPECT_TRUE(app.Running());
        // Countdown goes on while hidden.
        const std::string before = app.Text(kIdTxtSeconds);
        ASSERT_TRUE(WaitFor([&] { return app.Text(kIdTxtSeconds) != before; }, 3000));

        app.TrayMessage(WM_LBUTTONDOWN);
        EXPECT_FALSE(app.Visible()) << "a press does not show a hidden window";
        app.TrayMessage(WM_LBUTTONUP);
        app.TrayMessage(WM_RBUTTONUP);
        EXPECT_FALSE(app.Visible());
        app.TrayMessage(WM_LBUTTONDBLCLK);
        EXPECT_TRUE(app.Visible());
        EXPECT_EQ(app.Text(kIdCommand1), "Stop");
    }
}

TEST_F(UiTest, RealPointerMovesNeverOpenTheMenu) {
    Start();
    // At 150 % a move at pixel column 516 of the surface decodes to the right
    // button's press. A real move is where the pointer is; the shell's is not.
    POINT pointer{WM_RBUTTONDOWN, 0};
    ClientToScreen(app.Window(), &pointer);
    ASSERT_TRUE(MovePointer(pointer.x, pointer.y));
    PostMessageA(app.Window(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(WM_RBUTTONDOWN, 0));
    app.TrayMessage(WM_LBUTTONDBLCLK); // handled after the move: a barrier
    EXPECT_EQ(FindPopupMenu(app.ThreadId()), nullptr);
    ASSERT_TRUE(PointerToTheTray());
    app.TrayMessage(WM_RBUTTONDOWN, false);
    EXPECT_TRUE(WaitFor([&] { return FindPopupMenu(app.ThreadId()) != nullptr; }));
}

TEST_F(UiTest, HiddenWindowTakesEveryIconMessageAsTheTrays) {
    Start();
    SendMessageA(app.Window(), WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_FALSE(app.Visible());
    // The pointer where the hidden surface's column 516 would be: no real
    // move can come from there, so the message is the shell's.
    POINT pointer{WM_RBUTTONDOWN, 0};
    ClientToScreen(app.Window(), &pointer);
    ASSERT_TRUE(MovePointer(pointer.x, pointer.y));
    app.TrayMessage(WM_RBUTTONDOWN, false);
    EXPECT_TRUE(WaitFor([&] { return FindPopupMenu(app.ThreadId()) != nullptr; }));
}

TEST_F(UiTest, PressOnTheIconFocusesTheShownWindow) {
    Start();
    // Another window takes the foreground, as a user working elsewhere would.
    struct OwnWindow {
        HWND hwnd;
        ~OwnWindow() { DestroyWindow(hwnd); }
    } elsewhere{CreateWindowExA(0, "STATIC", "elsewhere", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                200, 100, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr)};
    HWND other = elsewhere.hwnd;
    ASSERT_NE(other, nullptr);
    const auto foregroundIs = [](HWND hwnd) {
        return PumpingWaitFor([&] { return GetForegroundWindow() == hwnd; });
    };
    SetForegroundWindow(other);
    ASSERT_TRUE(foregroundIs(other));

    app.TrayMessage(WM_LBUTTONDBLCLK);
    EXPECT_EQ(GetForegroundWindow(), other) << "a double-click leaves a shown window alone";
    app.TrayMessage(WM_LBUTTONDOWN);
    EXPECT_TRUE(foregroundIs(app.Window())) << "a press gives the shown window the focus";
    EXPECT_EQ(app.FocusId(), kIdTxtHours);
}

TEST_F(UiTest, RightButtonOpensTheMenuAndShowWindowShows) {
    Start();
    SendMessageA(app.Window(), WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_FALSE(app.Visible());
    app.TrayMessage(WM_RBUTTONDOWN, false);
    HWND menu = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (menu = FindPopupMenu(app.ThreadId())) != nullptr; }));
    app.PostKey(menu, VK_DOWN);
    app.PostKey(menu, VK_RETURN);
    ASSERT_TRUE(WaitFor([&] { return app.Visible(); })) << "Show Window shows the window";
    EXPECT_TRUE(app.Running());
}

BOOL CALLBACK MatchBalloon(HWND hwnd, LPARAM param) {
    char name[32] = {};
    GetClassNameA(hwnd, name, sizeof(name));
    // TTS_BALLOON tells it from the tip of an icon under the pointer.
    constexpr LONG kBalloonStyle = 0x40;
    if (std::string(name) == "tooltips_class32" && IsWindowVisible(hwnd) &&
        (GetWindowLongA(hwnd, GWL_STYLE) & kBalloonStyle) != 0) {
        *reinterpret_cast<HWND*>(param) = hwnd;
        return FALSE;
    }
    return TRUE;
}

// The shell shows a balloon as a balloon-style tooltip window of its own;
// the program shows none.
bool BalloonShown() {
    HWND found = nullptr;
    EnumWindows(MatchBalloon, reinterpret_cast<LPARAM>(&found));
    return found != nullptr;
}

TEST_F(UiTest, WarningBalloonAndItsClickShowTheHiddenWindowWithTheButtonFocused) {
    // Zero must never come: under Wine the request would end this driver too.
    StoreWarningSeconds(8);
    Start("0:0:10");
    ASSERT_EQ(app.FocusId(), kIdCommand1);
    app.PostKey(app.Control(kIdCommand1), VK_TAB);
    ASSERT_TRUE(WaitFor([&] { return app.FocusId() == kIdCombo1; }));
    SendMessageA(app.Window(), WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_FALSE(app.Visible());
    EXPECT_FALSE(BalloonShown());

    ASSERT_TRUE(WaitFor(BalloonShown, 6000)) << "no balloon two seconds in";
    EXPECT_FALSE(app.Visible()) << "a shown balloon needs no window";
    // The balloon's own news: shown, hidden, timed out.
    for (UINT message : {NIN_BALLOONSHOW, NIN_BALLOONHIDE, NIN_BALLOONTIMEOUT})
        app.TrayMessage(message);
    EXPECT_FALSE(app.Visible());

    app.TrayMessage(NIN_BALLOONUSERCLICK);
    EXPECT_TRUE(app.Visible());
    EXPECT_EQ(app.FocusId(), kIdCommand1);
    EXPECT_EQ(app.Text(kIdCommand1), "Stop");
    // Enter on the button then stops the count.
    app.PostKey(app.Focus(), VK_RETURN);
    EXPECT_TRUE(WaitFor([&] { return app.Text(kIdCommand1) == "Start"; }));
    EXPECT_TRUE(app.Running());
}

TEST_F(UiTest, ExitFromTheMenuEndsTheProgram) {
    Start("0:0:50");
    app.TrayMessage(WM_RBUTTONDOWN, false);
    HWND menu = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (menu = FindPopupMenu(app.ThreadId())) != nullptr; }));
    app.PostKey(menu, VK_DOWN);
    app.PostKey(menu, VK_DOWN);
    app.PostKey(menu, VK_RETURN);
    EXPECT_EQ(app.WaitForExit(), 0u);
}

TEST_F(UiTest, OtherClosesEndTheProgram) {
    const struct {
        const char* what;
        std::function<void(HWND)> close;
    } cases[] = {
        {"task manager's WM_CLOSE", [](HWND w) { PostMessageA(w, WM_CLOSE, 0, 0); }},
        {"end of the session",
         [](HWND w) {
             if (SendMessageA(w, WM_QUERYENDSESSION, 0, 0)) SendMessageA(w, WM_ENDSESSION, TRUE, 0);
         }},
    };
    for (const auto& c : cases) {
        App copy;
        ASSERT_TRUE(copy.Launch(""));
        c.close(copy.Window());
        EXPECT_EQ(copy.WaitForExit(), 0u) << c.what;
    }
}

TEST_F(UiTest, SecondCopyEndsAtOnce) {
    Start();
    App second;
    EXPECT_FALSE(second.Launch(" 0:0:5")) << "a second copy shows no window";
    EXPECT_EQ(second.WaitForExit(), 0u);
    EXPECT_EQ(app.Fields(), (std::vector<std::string>{"0", "0", "0"}));
    EXPECT_EQ(app.Text(kIdCommand1), "Start");
}

TEST_F(UiTest, ASecondStartShowsTheRunningCopy) {
    // Far from zero: under Wine the request would end this driver too.
    Start("1:0:0");
    ASSERT_EQ(app.FocusId(), kIdCommand1);
    // A window of the driver's own, to be in front instead of the program's.
    struct OwnWindow {
        HWND hwnd;
        ~OwnWindow() { DestroyWindow(hwnd); }
    } elsewhere{CreateWindowExA(0, "STATIC", "elsewhere", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                nullptr, nullptr, GetModuleHandleA(nullptr), nullptr)};
    ASSERT_NE(elsewhere.hwnd, nullptr);
    const auto inFront = [&] {
        return app.Visible() && !IsIconic(app.Window()) && GetForegroundWindow() == app.Window();
    };
    const auto hide = [&] { SendMessageA(app.Window(), WM_SYSCOMMAND, SC_CLOSE, 0); };
    const struct {
        const char* what;
        std::function<void()> putAway;
        // What follows the program's name, one entry per start; all are made
        // before any has ended.
        std::vector<std::string> starts;
    } cases[] = {
        {"hidden by its close box", hide, {""}},
        {"hidden; started with a time", hide, {" 0:0:5"}},
        {"hidden; started with the sleep switch", hide, {" /sleepnow"}},
        // Each start has a window of the same class while it asks.
        {"hidden; started twice at once", hide, {"", ""}},
        {"minimised", [&] { ShowWindow(app.Window(), SW_MINIMIZE); }, {""}},
        {"behind another window",
         [&] {
             ShowWindow(elsewhere.hwnd, SW_SHOW);
             SetForegroundWindow(elsewhere.hwnd);
             PumpingWaitFor([&] { return GetForegroundWindow() == elsewhere.hwnd; });
         },
         {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.putAway();
        ASSERT_FALSE(inFront());

        std::vector<std::unique_ptr<App>> starts;
        for (const std::string& rest : c.starts) {
            starts.push_back(std::make_unique<App>());
            ASSERT_TRUE(starts.back()->Spawn(rest));
        }
        bool ownWindowShown = false;
        const bool ended = PumpingWaitFor(
            [&] {
                bool running = false;
                for (const auto& start : starts) {
                    HWND own = FindMainWindow(start->ProcessId());
                    ownWindowShown = ownWindowShown || (own != nullptr && IsWindowVisible(own));
                    running = running || start->Running();
                }
                return !running;
            },
            kStartTimeoutMs);
        ASSERT_TRUE(ended) << "a second start is still running";
        EXPECT_FALSE(ownWindowShown) << "a second start showed a window of its own";
        for (const auto& start : starts)
            EXPECT_EQ(start->WaitForExit(0), 0u);

        EXPECT_TRUE(PumpingWaitFor(inFront)) << "the running copy is not in front";
        EXPECT_EQ(app.FocusId(), kIdCommand1);
        // The count went on, untouched by what the second start was given.
        EXPECT_TRUE(app.Running());
        EXPECT_EQ(app.Text(kIdCommand1), "Stop");
        EXPECT_FALSE(app.Enabled(kIdTxtHours));
    }
}

// What a screen reader learns of a control through MSAA.
struct AccessibleInfo {
    HRESULT nameResult = E_FAIL;
    std::wstring name;
    LONG role = -1;
};

AccessibleInfo ReadAccessible(HWND hwnd) {
    AccessibleInfo info;
    IAccessible* object = nullptr;
    if (FAILED(AccessibleObjectFromWindow(hwnd, OBJID_CLIENT, IID_IAccessible,
                                          reinterpret_cast<void**>(&object))) ||
        object == nullptr) {
        return info;
    }
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    info.nameResult = object->get_accName(self, &name);
    if (name != nullptr) {
        info.name = name;
        SysFreeString(name);
    }
    VARIANT role;
    VariantInit(&role);
    if (SUCCEEDED(object->get_accRole(self, &role)) && role.vt == VT_I4) info.role = role.lVal;
    VariantClear(&role);
    object->Release();
    return info;
}

std::wstring Wide(std::string_view text) { return std::wstring(text.begin(), text.end()); }

bool RunsUnderWine() {
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

TEST_F(UiTest, EveryControlHasAnAccessibleNameAndRole) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    // Wine 8's oleacc knows the edit among these classes, not the button or
    // the list: those are plain client areas there, named by their own text
    // (the list by the entry it shows). Windows names the list by the label
    // before it, as it does a field.
    const bool wine = RunsUnderWine();
    const struct {
        const char* what;
        const char* arguments;
        const char* button;
    } states[] = {{"stopped", "", "Start"}, {"counting", " 1:0:0", "Stop"}};
    for (const auto& state : states) {
        SCOPED_TRACE(state.what);
        App copy;
        ASSERT_TRUE(copy.Launch(state.arguments));
        const struct {
            int id;
            std::string_view name;
            LONG role;
        } controls[] = {
            // The label before each field names it; disabled while counting, it keeps its name.
            {kIdTxtHours, layout::kLabel1Caption, ROLE_SYSTEM_TEXT},
            {kIdTxtMinutes, layout::kLabel2Caption, ROLE_SYSTEM_TEXT},
            {kIdTxtSeconds, layout::kLabel3Caption, ROLE_SYSTEM_TEXT},
            {kIdCommand1, state.button, wine ? ROLE_SYSTEM_CLIENT : ROLE_SYSTEM_PUSHBUTTON},
            {kIdCombo1, wine ? std::string_view("Shutdown") : layout::kCombo1AccessibleName,
             wine ? ROLE_SYSTEM_CLIENT : ROLE_SYSTEM_COMBOBOX},
        };
        for (const auto& control : controls) {
            const AccessibleInfo info = ReadAccessible(copy.Control(control.id));
            EXPECT_EQ(info.nameResult, S_OK) << "control " << control.id;
            EXPECT_EQ(info.name, Wide(control.name)) << "control " << control.id;
            EXPECT_EQ(info.role, control.role) << "control " << control.id;
        }
        // What Windows reads the list's name from, where Wine cannot tell:
        // a label just before the list in the window order, never shown.
        HWND label = GetWindow(copy.Control(kIdCombo1), GW_HWNDPREV);
        char className[16] = {};
        GetClassNameA(label, className, sizeof className);
        EXPECT_STRCASEEQ(className, "Static");
        EXPECT_EQ(App::TextOf(label), layout::kCombo1AccessibleName);
        EXPECT_FALSE(IsWindowVisible(label));
    }
    CoUninitialize();
}

// The message box a copy shows, found by its class and the window's title.
HWND FindMessageBox(DWORD processId) {
    return FindTopWindow(processId, [](HWND hwnd, const std::string& className) {
        return className == "#32770" && IsWindowVisible(hwnd) &&
               App::TextOf(hwnd) == layout::kWindowTitle;
    });
}

// The system's own text for an error, as the program shows it.
std::string SystemText(DWORD error) {
    char text[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                   text, sizeof(text), nullptr);
    std::string out = text;
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n' || out.back() == '.'))
        out.pop_back();
    return out;
}

TEST_F(UiTest, ARefusedRequestShowsWhyAndEndsWithStatusOne) {
    if (g_refusingExePath.empty()) GTEST_SKIP() << "no refusing build given";
    const struct {
        const char* stored;
        const char* arguments;
        std::string message;
        // Instead of OK: the session ends while the box is up.
        bool endSession;
    } cases[] = {
        {"Shutdown", " 0:0:1",
         "Power off was refused: " + SystemText(ERROR_PRIVILEGE_NOT_HELD) + " (error 1314)", false},
        {"Hibernate", " 0:0:1",
         "Hibernate was refused: " + SystemText(ERROR_NOT_SUPPORTED) + " (error 50)", false},
        // Before any window shows, and with no icon to remove.
        {"Logoff", " /sleepnow",
         "Suspend was refused: " + SystemText(ERROR_NOT_SUPPORTED) + " (error 50)", false},
        {"Reboot", " 0:0:1",
         "Restart was refused: " + SystemText(ERROR_PRIVILEGE_NOT_HELD) + " (error 1314)", true},
    };
    for (const auto& c : cases) {
        ResetStoredChoice(std::string(c.stored));
        App refusing;
        refusing.exePath = g_refusingExePath;
        ASSERT_TRUE(refusing.Spawn(c.arguments)) << c.arguments;
        HWND box = nullptr;
        ASSERT_TRUE(WaitFor([&] { return (box = FindMessageBox(refusing.ProcessId())) != nullptr; },
                            kStartTimeoutMs))
            << c.stored << ": no message box";
        // The box's text is the static control Windows gives the id 0xFFFF.
        const std::string text = App::TextOf(GetDlgItem(box, 0xFFFF));
        std::printf("%s: the box reads \"%s\"\n", c.stored, text.c_str());
        EXPECT_EQ(text, c.message) << c.stored;
        EXPECT_TRUE(refusing.Running()) << c.stored << ": the program did not wait for the box";
        if (c.endSession) {
            // As Windows does at log-off: ask, then end the session if allowed.
            HWND window = FindMainWindow(refusing.ProcessId());
            ASSERT_NE(window, nullptr);
            const auto allowed = SendMessageA(window, WM_QUERYENDSESSION, 0, 0);
            SendMessageTimeoutA(window, WM_ENDSESSION, allowed, 0, SMTO_NORMAL, 2000, nullptr);
        } else {
            PostMessageA(box, WM_COMMAND, IDOK, 0);
        }
        EXPECT_EQ(refusing.WaitForExit(), 1u) << c.stored;
    }
}

TEST_F(UiTest, TheRefusalBoxIsSeenWhetherTheWindowIsShownOrHidden) {
    if (g_refusingExePath.empty()) GTEST_SKIP() << "no refusing build given";
    const struct {
        const char* what;
        bool hidden;
        // Instead of OK: a task manager closes the window while the box is up.
        bool closeWindow;
    } cases[] = {
        {"window shown", false, false},
        {"window hidden", true, false},
        // The box's own loop serves the hidden window, which does not own it.
        {"window hidden, closed by a task manager", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool hidden = c.hidden;
        ResetStoredChoice(std::string("Shutdown"));
        App refusing;
        refusing.exePath = g_refusingExePath;
        ASSERT_TRUE(refusing.Launch(""));
        refusing.Click(kIdTxtSeconds);
        refusing.Type(kIdTxtSeconds, "1");
        if (hidden) SendMessageA(refusing.Window(), WM_SYSCOMMAND, SC_CLOSE, 0);
        ASSERT_EQ(refusing.Visible(), !hidden);
        // The click as the button reports it: a hidden window's button takes no press.
        SendMessageA(refusing.Window(), WM_COMMAND, MAKEWPARAM(kIdCommand1, BN_CLICKED),
                     reinterpret_cast<LPARAM>(refusing.Control(kIdCommand1)));
        ASSERT_EQ(refusing.Text(kIdCommand1), "Stop");

        HWND box = nullptr;
        ASSERT_TRUE(WaitFor([&] { return (box = FindMessageBox(refusing.ProcessId())) != nullptr; },
                            kStartTimeoutMs))
            << "no message box";
        EXPECT_TRUE(IsWindowEnabled(box));
        EXPECT_TRUE(WaitFor([&] { return GetForegroundWindow() == box; }))
            << "the box is not in the foreground";
        if (hidden) {
            // Nothing else of the program is on screen: the box stands alone,
            // above other windows, with a button of its own on the task bar.
            // It is raised as it activates, so a moment after it shows.
            EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
            EXPECT_TRUE(WaitFor([&] {
                return (GetWindowLongA(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
            })) << "the box is not topmost";
            EXPECT_EQ(GetWindowLongA(box, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
        } else {
            EXPECT_EQ(GetWindow(box, GW_OWNER), refusing.Window());
            EXPECT_FALSE(IsWindowEnabled(refusing.Window())) << "the box is modal to the window";
        }
        if (c.closeWindow) {
            PostMessageA(refusing.Window(), WM_CLOSE, 0, 0);
        } else {
            PostMessageA(box, WM_COMMAND, IDOK, 0);
        }
        EXPECT_EQ(refusing.WaitForExit(), 1u);
    }
}

// Helpers for the trace tests, which start the program themselves.
int Poke(const std::vector<std::string>& args) {
    auto mainWindow = [] {
        HWND hwnd = nullptr;
        WaitFor(
            [&] {
                hwnd = FindWindowA(kWindowClassName, nullptr);
                return hwnd != nullptr && IsWindowVisible(hwnd);
            },
            kStartTimeoutMs);
        return hwnd;
    };
    for (const std::string& command : args) {
        HWND hwnd = mainWindow();
        if (hwnd == nullptr) {
            fprintf(stderr, "poke: no window to %s\n", command.c_str());
            return 1;
        }
        if (command == "wait-window") {
            continue;
        } else if (command == "taskbar-created") {
            SendMessageA(hwnd, RegisterWindowMessageA("TaskbarCreated"), 0, 0);
        } else if (command == "close") {
            PostMessageA(hwnd, WM_CLOSE, 0, 0);
        } else if (command == "hide") {
            // The close box: the window hides and the program goes on.
            SendMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        } else if (command == "stop") {
            // The button's click, as it reports one; only a running count stops.
            HWND button = GetDlgItem(hwnd, kIdCommand1);
            if (App::TextOf(button) != layout::kStopCaption) {
                fprintf(stderr, "poke: nothing to stop, the button reads %s\n",
                        App::TextOf(button).c_str());
                return 1;
            }
            SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(kIdCommand1, BN_CLICKED),
                         reinterpret_cast<LPARAM>(button));
            if (App::TextOf(button) != layout::kStartCaption) {
                fprintf(stderr, "poke: the count did not stop\n");
                return 1;
            }
        } else if (command == "end-session") {
            // As Windows does at log-off: ask, then end the session if allowed.
            const BOOL allowed = static_cast<BOOL>(SendMessageA(hwnd, WM_QUERYENDSESSION, 0, 0));
            SendMessageA(hwnd, WM_ENDSESSION, allowed, 0);
        } else if (command == "menu-exit") {
            if (!PointerToTheTray()) {
                fprintf(stderr, "poke: the pointer did not stay where it was put\n");
                return 1;
            }
            PostMessageA(hwnd, kTrayCallback, kTrayIconId, WM_RBUTTONDOWN);
            HWND menu = nullptr;
            const DWORD thread = GetWindowThreadProcessId(hwnd, nullptr);
            if (!WaitFor([&] { return (menu = FindPopupMenu(thread)) != nullptr; })) {
                fprintf(stderr, "poke: the popup menu did not open\n");
                return 1;
            }
            for (UINT key : {VK_DOWN, VK_DOWN, VK_RETURN})
                PostMessageA(menu, WM_KEYDOWN, key, 1);
        } else {
            fprintf(stderr, "poke: unknown command %s\n", command.c_str());
            return 2;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--poke") {
        return Poke(std::vector<std::string>(argv + 2, argv + argc));
    }
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2 && argc != 3) {
        fprintf(stderr,
                "usage: %s [gtest options] PATH-TO-quillamar.exe [PATH-TO-quillamar_refusing.exe]\n"
                "       %s --poke "
                "wait-window|taskbar-created|close|hide|stop|end-session|menu-exit...\n",
                argv[0], argv[0]);
        return 2;
    }
    g_exePath = WindowsPath(argv[1]);
    if (argc == 3) g_refusingExePath = WindowsPath(argv[2]);
    return RUN_ALL_TESTS();
}
