// The Win32 window in this process, with the real logic behind it and the
// recording fakes for process, store, power and shell: for what the driver
// cannot time from outside, such as a close during the start-up sequence.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/shutdown.h"
#include "fakes/fake_platform.h"
#include "platform/win32/control_ids.h"
#include "platform/win32/win32_window.h"

namespace {

using namespace quillamar;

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

} // namespace
