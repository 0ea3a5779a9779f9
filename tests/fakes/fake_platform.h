// An in-memory platform: widgets as plain state, a hand-driven timer, a queue
// of pending events, and a log of every call that reaches the system.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/shutdown.h"

namespace quillamar::testing {

// Thrown by EndProgram so that nothing after it runs; the harness catches it.
struct ProgramEnded {};

enum class Control { Hours, Minutes, Seconds, Command1, Combo1, None };

struct FakeField {
    std::string text = "0";
    bool enabled = true;
    int selStart = 0;
    int selLength = 0;
};

class FakePlatform : public platform::WindowLayer,
                     public platform::Process,
                     public platform::SettingsStore,
                     public platform::WindowsPower,
                     public platform::ShellNotify,
                     public platform::WarningNotice,
                     public platform::KeepAwake {
public:
    Platform AsPlatform() { return Platform{*this, *this, *this, *this, *this, this, this}; }

    // What the test sets up.
    std::string commandLine;
    bool anotherCopyRunning = false;
    std::map<std::string, std::string> store; // "application/section/key" -> value
    bool storeWritable = true;
    double twipsPerPixel = 15.0;

    // The mirrored widget state.
    std::array<FakeField, 3> fields;
    std::string caption = "Start";
    bool timerEnabled = false;
    int listIndex = -1;
    bool visible = false;
    Control focus = Control::None;
    bool iconShown = false;
    platform::NotifyIconRecord lastRecord{};
    // Runs when the popup menu opens, standing for the user's pick.
    std::function<void()> onPopup;
    // Runs at the start of every pending-event run.
    std::function<void()> onDoEvents;
    // When set, the system refuses every power request with this refusal.
    std::optional<platform::PowerRefusal> refuseWith;
    // Runs while the refusal's box is up, standing for what happens meanwhile.
    std::function<void()> onRefusalShown;
    // False: the warning cannot be shown at all.
    bool warningShows = true;
    // The warning on screen, if any: its title and text.
    std::optional<std::string> openWarning;
    // The postpone it offers, empty for none.
    std::string openWarningPostpone;
    // The reason the machine is kept awake for, while it is.
    std::optional<std::string> awakeFor;
    // Warnings asked for since the timer last started.
    int warningsThisStart = 0;
    // Moves the focus to Command1 as the window does, leaving check included.
    std::function<void()> onFocusButton;

    // The status the program ended with, once it has ended by EndProgram.
    std::optional<int> exitStatus;

    // Calls that reach the system or change the window as a whole, in order.
    std::vector<std::string> calls;
    std::deque<std::function<void()>> pending;

    FakeField& FieldOf(Field field) { return fields[static_cast<std::size_t>(field)]; }
    // Only the calls whose text starts with one of the prefixes.
    std::vector<std::string> CallsStartingWith(std::initializer_list<const char*> prefixes) const;

    // WindowLayer
    void ShowFieldText(Field field, const std::string& text) override;
    void SetFieldEnabled(Field field, bool enabled) override;
    void SetFieldSelection(Field field, int start, int length) override;
    void SetButtonCaption(const std::string& text) override { caption = text; }
    void SetTimerEnabled(bool enabled) override;
    void ShowListSelection(int index) override { listIndex = index; }
    bool IsWindowVisible() override { return visible; }
    void SetWindowVisible(bool shown) override;
    void FocusWindow() override;
    void FocusButton() override;
    void ShowPopupMenu() override;
    void DoEvents() override;
    void ShowRefusal(const std::string& message) override;
    std::uintptr_t WindowHandle() override { return 0x1234; }
    std::uintptr_t IconHandle() override { return 0xABCD; }
    double TwipsPerPixelX() override { return twipsPerPixel; }

    // Process
    std::string CommandLine() override { return commandLine; }
    bool PreviousInstance() override { return anotherCopyRunning; }
    void ShowRunningCopy() override { calls.push_back("ShowRunningCopy"); }
    [[noreturn]] void EndProgram(int status) override;

    // SettingsStore
    std::string Read(const std::string& application, const std::string& section,
                     const std::string& key) override;
    bool Write(const std::string& application, const std::string& section, const std::string& key,
               const std::string& value) override;

    // WindowsPower
    platform::WinHandle GetCurrentProcess() override;
    void OpenProcessToken(platform::WinHandle process, std::uint32_t desiredAccess,
                          platform::WinHandle& token) override;
    void LookupPrivilegeValueA(const char* systemName, const char* name,
                               platform::Luid& luid) override;
    void AdjustTokenPrivileges(platform::WinHandle token, std::int32_t disableAll,
                               const platform::TokenPrivileges& newState,
                               std::uint32_t bufferLength, platform::TokenPrivileges& previousState,
                               std::uint32_t& returnLength) override;
    void CloseHandle(platform::WinHandle handle) override;
    bool ExitWindowsEx(std::uint32_t flags, std::uint32_t reason) override;
    bool SetSystemPowerState(std::uint32_t suspend, std::uint32_t force) override;
    platform::PowerRefusal LastRefusal() override;

    // ShellNotify
    void Shell_NotifyIconA(std::uint32_t message,
                           const platform::NotifyIconRecord& record) override;

    // WarningNotice
    bool ShowWarning(const std::string& title, const std::string& text,
                     const std::string& postponeLabel) override;
    void WithdrawWarning() override;
    void SettleBeforeEnd() override;

    // KeepAwake
    void Hold(const std::string& reason) override;
    void Release() override;
};

// The window driven as a user would: keys, focus moves, clicks, ticks, tray.
// Every action returns false once the program has ended.
class Harness {
public:
    FakePlatform fake;
    Shutdown window{fake.AsPlatform()};
    bool ended = false;

    Harness();
    // The fake's hooks point back at this harness.
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // Load, then show with the first focus, as the platform does.
    bool Start(const std::string& commandLine = "");
    // Types each character of keys into the field, focusing it first.
    bool Type(Field field, const std::string& keys);
    // One typed code, straight to the focused field.
    bool Key(std::int16_t code);
    // Moves the focus as a click or Tab would; false when the move was refused.
    bool MoveFocus(Control target);
    // A mouse press on a field (any button).
    bool PressMouse(Field field);
    bool ClickCommand1();
    bool SelectAction(int index);
    bool SelectAction(const std::string& name);
    bool Tick(int count = 1);
    bool Close(int reason);
    bool Tray(std::int32_t message);
    bool Run(const std::function<void()>& action);

    // Field texts as the window shows them, "h:m:s".
    std::string Time() const;

private:
    // The focus move itself, inside whatever handler asked for it.
    bool MoveFocusNow(Control target);
};

} // namespace quillamar::testing
