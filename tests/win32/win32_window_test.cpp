// The Win32 window in this process, with the real logic behind it and the
// recording fakes for process, store, power and shell: for what the driver
// cannot time from outside, such as a close during the start-up sequence.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/shutdown.h"
#include "fakes/fake_platform.h"
#include "platform/win32/control_ids.h"
#include "platform/win32/win32_window.h"

namespace {

using namespace quillamar;

// Polls condition until it holds or timeoutMs pass; false on timeout.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

BOOL CALLBACK MatchMessageBox(HWND hwnd, LPARAM param) {
    char name[16] = {};
    GetClassNameA(hwnd, name, sizeof(name));
    if (std::string(name) != "#32770" || !IsWindowVisible(hwnd)) return TRUE;
    *reinterpret_cast<HWND*>(param) = hwnd;
    return FALSE;
}

// The message box that the thread shows, if any.
HWND FindMessageBox(DWORD threadId) {
    HWND found = nullptr;
    EnumThreadWindows(threadId, MatchMessageBox, reinterpret_cast<LPARAM>(&found));
    return found;
}

// A store whose read runs an action: the start-up sequence lets pending
// events run right after reading the stored choice.
class ActionDuringRead : public quillamar::testing::FakePlatform {
public:
    std::function<void()> onRead;

    std::string Read(const std::string& application, const std::string& section,
                     const std::string& key) override {
        if (onRead) onRead();
        return FakePlatform::Read(application, section, key);
    }
};

TEST(Win32WindowTest, CloseForAnotherCauseDuringTheStartUpEndsTheProgramUnshown) {
    const struct {
        const char* what;
        std::function<void(HWND)> post;
    } closes[] = {
        {"task manager's WM_CLOSE", [](HWND w) { PostMessageA(w, WM_CLOSE, 0, 0); }},
        {"end of the session",
         [](HWND w) {
             PostMessageA(w, WM_QUERYENDSESSION, 0, 0);
             PostMessageA(w, WM_ENDSESSION, TRUE, 0);
         }},
    };
    for (const auto& c : closes) {
        SCOPED_TRACE(c.what);
        ActionDuringRead fake;
        fake.commandLine = "0:0:5";
        {
            win32::Win32Window window(GetModuleHandleA(nullptr));
            ASSERT_TRUE(window.Create());
            Shutdown logic(Platform{window, fake, fake, fake, fake});
            window.Attach(logic, fake);
            const auto hwnd = reinterpret_cast<HWND>(window.WindowHandle());
            fake.onRead = [&] { c.post(hwnd); };

            window.Load();
            window.ShowFirstTime();
            EXPECT_FALSE(IsWindowVisible(hwnd));
            EXPECT_EQ(window.Run(), 0);
            // The termination step ran, once; the rest of the sequence did
            // not: no countdown, no icon.
            EXPECT_EQ(fake.CallsStartingWith({"Shell_NotifyIconA", "EndProgram", "ExitWindowsEx",
                                              "SetSystemPowerState"}),
                      std::vector<std::string>{"Shell_NotifyIconA(NIM_DELETE)"});
            EXPECT_EQ(logic.Command1Caption(), "Start");
        }
        UnregisterClassA(win32::kWindowClassName, GetModuleHandleA(nullptr));
    }
}

TEST(Win32WindowTest, ARestartedTaskBarGetsBackOnlyAnIconThatIsAdded) {
    quillamar::testing::FakePlatform fake;
    fake.commandLine = "0:0:1";
    fake.refuseWith = platform::PowerRefusal{"a privilege is not held", "error 1314"};
    const UINT taskbarCreated = RegisterWindowMessageA("TaskbarCreated");
    const auto iconCalls = [&] { return fake.CallsStartingWith({"Shell_NotifyIconA"}); };
    const std::string add = "Shell_NotifyIconA(NIM_ADD)";
    const std::string remove = "Shell_NotifyIconA(NIM_DELETE)";
    {
        win32::Win32Window window(GetModuleHandleA(nullptr));
        ASSERT_TRUE(window.Create());
        Shutdown logic(Platform{window, fake, fake, fake, fake});
        window.Attach(logic, fake);
        window.Load();
        window.ShowFirstTime();
        const auto hwnd = reinterpret_cast<HWND>(window.WindowHandle());
        SendMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        ASSERT_FALSE(IsWindowVisible(hwnd));

        // While the count runs the icon is there to come back.
        SendMessageA(hwnd, taskbarCreated, 0, 0);
        ASSERT_EQ(iconCalls(), (std::vector<std::string>{add, add}));

        // At zero the request is refused and the icon goes; the task bar
        // restarts while the box says why. The broadcast comes from another
        // thread, as Explorer's comes from another process.
        const DWORD thread = GetCurrentThreadId();
        std::atomic<bool> boxSeen = false;
        std::thread explorer([&] {
            HWND box = nullptr;
            if (!WaitFor([&] { return (box = FindMessageBox(thread)) != nullptr; })) {
                // Unwinds the loop below instead of leaving it waiting.
                PostMessageA(hwnd, WM_CLOSE, 0, 0);
                return;
            }
            boxSeen = true;
            SendMessageA(hwnd, taskbarCreated, 0, 0);
            PostMessageA(box, WM_COMMAND, IDOK, 0);
        });
        MSG msg;
        while (!fake.exitStatus && GetMessageA(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        explorer.join();
        EXPECT_TRUE(boxSeen) << "no refusal box within 10 s";
        EXPECT_EQ(fake.exitStatus, platform::kExitRefused);
        EXPECT_EQ(iconCalls(), (std::vector<std::string>{add, add, remove}));
    }
    // The window's end leaves its quit message for a loop that is no longer there.
    MSG quit;
    while (PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    UnregisterClassA(win32::kWindowClassName, GetModuleHandleA(nullptr));
}

} // namespace
