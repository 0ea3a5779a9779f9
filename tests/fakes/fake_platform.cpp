// The in-memory platform and the user-like harness around the window.
#include "fakes/fake_platform.h"

#include <cstdio>

namespace quillamar::testing {

namespace {

// Lower-case hex with a 0x prefix lets logged calls be compared as exact strings; 0xFFFFFFFF, for
// example, is logged as "0xffffffff".
std::string Hex(std::uint64_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
    return buffer;
}

// Only the three text fields take validation, keys and got-focus; Command1, Combo1 and None take
// none of these.
bool IsField(Control control) {
    return control == Control::Hours || control == Control::Minutes || control == Control::Seconds;
}

// The cast keeps the numeric value, so it maps a control to the right field only when both enums
// number Hours, Minutes and Seconds alike; every caller here checks IsField first or passes a
// Field.
Field AsField(Control control) { return static_cast<Field>(static_cast<int>(control)); }

Control AsControl(Field field) { return static_cast<Control>(static_cast<int>(field)); }

} // namespace

// Calls keep their logged order, and each call is kept at most once even when several prefixes
// match it.
std::vector<std::string>
FakePlatform::CallsStartingWith(std::initializer_list<const char*> prefixes) const {
    std::vector<std::string> out;
    for (const std::string& call : calls) {
        for (const char* prefix : prefixes) {
            // rfind from position 0 can only match at the start, so this is a prefix test.
            if (call.rfind(prefix, 0) == 0) {
                out.push_back(call);
                break;
            }
        }
    }
    return out;
}

// Setting a text puts the caret after the last character with nothing selected.
void FakePlatform::ShowFieldText(Field field, const std::string& text) {
    FakeField& f = FieldOf(field);
    f.text = text;
    f.selStart = static_cast<int>(text.size());
    f.selLength = 0;
}

void FakePlatform::SetFieldEnabled(Field field, bool enabled) { FieldOf(field).enabled = enabled; }

void FakePlatform::SetFieldSelection(Field field, int start, int length) {
    FieldOf(field).selStart = start;
    FieldOf(field).selLength = length;
}

void FakePlatform::SetTimerEnabled(bool enabled) {
    // The warning count resets only when the timer goes from off to on, so enabling it again while
    // it runs keeps the count.
    if (enabled && !timerEnabled) warningsThisStart = 0;
    timerEnabled = enabled;
}

void FakePlatform::SetWindowVisible(bool shown) {
    visible = shown;
    calls.push_back(shown ? "Show" : "Hide");
}

void FakePlatform::FocusWindow() {
    // A focus request made while the window is hidden is logged apart from one made while it is
    // shown.
    calls.push_back(visible ? "FocusWindow" : "FocusWindow(hidden)");
}

void FakePlatform::FocusButton() {
    calls.push_back("FocusButton");
    // The harness sets this hook so that the window's own button focus runs the real focus move,
    // including validation of the field being left.
    if (onFocusButton) onFocusButton();
}

void FakePlatform::ShowPopupMenu() {
    calls.push_back("ShowPopupMenu");
    if (onPopup) onPopup();
}

// onDoEvents runs first; then the queue is drained in FIFO order, and events queued by a running
// event are drained in the same call because the loop checks the queue again after each one.
void FakePlatform::DoEvents() {
    if (onDoEvents) onDoEvents();
    while (!pending.empty()) {
        auto event = std::move(pending.front());
        pending.pop_front();
        event();
    }
}

void FakePlatform::ShowRefusal(const std::string& message) {
    calls.push_back("ShowRefusal(" + message + ")");
    if (onRefusalShown) onRefusalShown();
}

void FakePlatform::EndProgram(int status) {
    calls.push_back("EndProgram");
    exitStatus = status;
    // Throwing stops the rest of the window's handler; the status is recorded before the throw.
    throw ProgramEnded{};
}

std::string FakePlatform::Read(const std::string& application, const std::string& section,
                               const std::string& key) {
    // A missing key reads as an empty string.
    const auto found = store.find(application + "/" + section + "/" + key);
    return found == store.end() ? std::string() : found->second;
}

bool FakePlatform::Write(const std::string& application, const std::string& section,
                         const std::string& key, const std::string& value) {
    const std::string name = application + "/" + section + "/" + key;
    // The write is logged even when the store refuses it; a refused write returns false and leaves
    // the store unchanged.
    calls.push_back("Write(" + name + "=" + value + ")");
    if (!storeWritable) return false;
    store[name] = value;
    return true;
}

platform::WinHandle FakePlatform::GetCurrentProcess() {
    calls.push_back("GetCurrentProcess()");
    // Handles and LUID values are fixed so that they can be matched in later logged arguments.
    return 0xFFFFFFFF;
}

void FakePlatform::OpenProcessToken(platform::WinHandle process, std::uint32_t desiredAccess,
                                    platform::WinHandle& token) {
    calls.push_back("OpenProcessToken(" + Hex(process) + ", " + Hex(desiredAccess) + ")");
    token = 0x44;
}

void FakePlatform::LookupPrivilegeValueA(const char* systemName, const char* name,
                                         platform::Luid& luid) {
    // Appended rather than concatenated: GCC 12 misreads "x" + std::string as an overlap.
    const std::string system =
        systemName ? std::string("\"").append(systemName).append("\"") : "null";
    calls.push_back("LookupPrivilegeValueA(" + system + ", \"" + name + "\")");
    luid.lowPart = 0x13;
    luid.highPart = 0;
}

void FakePlatform::AdjustTokenPrivileges(platform::WinHandle token, std::int32_t disableAll,
                                         const platform::TokenPrivileges& newState,
                                         std::uint32_t bufferLength,
                                         platform::TokenPrivileges& previousState,
                                         std::uint32_t& returnLength) {
    calls.push_back("AdjustTokenPrivileges(" + Hex(token) + ", " + std::to_string(disableAll) +
                    ", {" + std::to_string(newState.privilegeCount) + ", " +
                    Hex(newState.luid.lowPart) + ":" + Hex(newState.luid.highPart) + ", " +
                    std::to_string(newState.attributes) + "}, " + std::to_string(bufferLength) +
                    ")");
    previousState = platform::TokenPrivileges{};
    // The previous state is always cleared and returned with a fixed length.
    returnLength = 16;
}

void FakePlatform::CloseHandle(platform::WinHandle handle) {
    calls.push_back("CloseHandle(" + Hex(handle) + ")");
}

bool FakePlatform::ExitWindowsEx(std::uint32_t flags, std::uint32_t reason) {
    calls.push_back("ExitWindowsEx(" + std::to_string(flags) + ", " + Hex(reason) + ")");
    // When refuseWith is set, every request is still logged but returns false.
    return !refuseWith;
}

bool FakePlatform::SetSystemPowerState(std::uint32_t suspend, std::uint32_t force) {
    calls.push_back("SetSystemPowerState(" + Hex(suspend) + ", " + Hex(force) + ")");
    return !refuseWith;
}

platform::PowerRefusal FakePlatform::LastRefusal() {
    // With no refusal set, a default-constructed refusal is returned.
    return refuseWith.value_or(platform::PowerRefusal{});
}

void FakePlatform::Shell_NotifyIconA(std::uint32_t message,
                                     const platform::NotifyIconRecord& record) {
    // Any message other than NIM_ADD is logged as NIM_DELETE and marks the icon as hidden.
    calls.push_back(message == platform::NIM_ADD ? "Shell_NotifyIconA(NIM_ADD)"
                                                 : "Shell_NotifyIconA(NIM_DELETE)");
    lastRecord = record;
    iconShown = message == platform::NIM_ADD;
}

bool FakePlatform::ShowWarning(const std::string& title, const std::string& text,
                               const std::string& postponeLabel) {
    calls.push_back("ShowWarning(" + title + " | " + text + ")");
    // The count grows even when the warning cannot be shown; in that case false is returned and
    // openWarning is not touched.
    ++warningsThisStart;
    if (!warningShows) return false;
    openWarning = title + " | " + text;
    openWarningPostpone = postponeLabel;
    return true;
}

void FakePlatform::Hold(const std::string& reason) {
    calls.push_back("HoldAwake(" + reason + ")");
    awakeFor = reason;
}

void FakePlatform::Release() {
    calls.push_back("ReleaseAwake");
    awakeFor.reset();
}

void FakePlatform::SettleBeforeEnd() { calls.push_back("SettleWarning"); }

void FakePlatform::WithdrawWarning() {
    calls.push_back("WithdrawWarning");
    openWarning.reset();
}

Harness::Harness() {
    // The hook captures this harness, so the harness must stay where it is for as long as the
    // window may ask for focus.
    fake.onFocusButton = [this] { MoveFocusNow(Control::Command1); };
}

bool Harness::Run(const std::function<void()>& action) {
    // Once the program has ended, no further action runs; a ProgramEnded thrown from anywhere
    // inside the action marks the end.
    if (ended) return false;
    try {
        action();
    } catch (const ProgramEnded&) {
        ended = true;
    }
    return !ended;
}

bool Harness::Start(const std::string& commandLine) {
    // The command line is set before OnLoad so the load can read it, and the window counts as
    // shown only once the load has returned.
    fake.commandLine = commandLine;
    if (!Run([&] { window.OnLoad(); })) return false;
    fake.visible = true;
    // The first focus goes to hours unless the load disabled that field, in which case it goes to
    // Command1.
    return MoveFocus(fake.FieldOf(Field::Hours).enabled ? Control::Hours : Control::Command1);
}

bool Harness::MoveFocus(Control target) {
    bool moved = false;
    const bool running = Run([&] { moved = MoveFocusNow(target); });
    return running && moved;
}

bool Harness::MoveFocusNow(Control target) {
    // A move to the control that already has focus runs neither validation nor got-focus.
    if (fake.focus == target) return true;
    if (IsField(target) && !fake.FieldOf(AsField(target)).enabled) return false;
    if (IsField(fake.focus)) {
        std::int16_t cancel = 0;
        // Leaving a field runs its validation first; a nonzero cancel keeps the focus where it is,
        // and the target then gets no got-focus.
        window.OnValidate(AsField(fake.focus), cancel);
        if (cancel != 0) return false;
    }
    fake.focus = target;
    if (IsField(target)) window.OnGotFocus(AsField(target));
    return true;
}

bool Harness::Key(std::int16_t code) {
    // With no field focused, the key is dropped.
    if (!IsField(fake.focus)) return !ended;
    const Field field = AsField(fake.focus);
    return Run([&] {
        FakeField& f = fake.FieldOf(field);
        if (!f.enabled) return;
        window.OnKeyPress(field, code);
        // When the code is 0 after the key handler, the text is left as it is.
        if (code == 0) return;
        std::string text = f.text;
        const auto start = static_cast<std::size_t>(f.selStart);
        const auto length = static_cast<std::size_t>(f.selLength);
        // Code 8 deletes the selection, or else the character before the caret; code 24 deletes
        // only the selection; other codes below 32 only clear the selection.
        if (code == 8) {
            if (length > 0) {
                text.erase(start, length);
            } else if (start > 0) {
                text.erase(start - 1, 1);
                f.selStart -= 1;
            }
        } else if (code == 24) {
            text.erase(start, length);
        } else if (code >= 32) {
            // The typing limit: a replaced selection makes room.
            if (text.size() - length >= 2) return;
            text.replace(start, length, 1, static_cast<char>(code));
            f.selStart += 1;
        }
        f.selLength = 0;
        // The edit handler runs only when the text really changed, so a backspace at the caret's
        // start or a refused key does not reach it.
        if (text == f.text) return;
        f.text = text;
        window.OnTextEdited(field, text);
    });
}

bool Harness::Type(Field field, const std::string& keys) {
    // When the focus move is refused, nothing is typed and the result still reports whether the
    // program is running.
    if (!MoveFocus(AsControl(field))) return !ended;
    for (char c : keys) {
        // Casting through unsigned char keeps bytes above 127 positive as key codes.
        if (!Key(static_cast<std::int16_t>(static_cast<unsigned char>(c)))) return false;
    }
    return true;
}

bool Harness::PressMouse(Field field) {
    if (!MoveFocus(AsControl(field))) return !ended;
    return Run([&] { window.OnMouseDown(field); });
}

bool Harness::ClickCommand1() {
    if (!MoveFocus(Control::Command1)) return !ended;
    return Run([&] { window.OnCommand1Click(); });
}

bool Harness::SelectAction(int index) {
    if (!MoveFocus(Control::Combo1)) return !ended;
    // The list index is set before the handler runs, as the list would show the pick.
    fake.listIndex = index;
    return Run([&] { window.OnCombo1Select(index); });
}

bool Harness::SelectAction(const std::string& name) {
    // The names map to indices 0 to 4 in this order; an unknown name selects nothing.
    static const char* const names[] = {"Logoff", "Reboot", "Shutdown", "Hibernate", "Sleep"};
    for (int i = 0; i < 5; ++i) {
        if (name == names[i]) return SelectAction(i);
    }
    return !ended;
}

bool Harness::Tick(int count) {
    // Ticking stops as soon as the timer is disabled, so ticks after a stop or at zero do nothing;
    // false is returned once the program has ended.
    for (int i = 0; i < count && fake.timerEnabled; ++i) {
        if (!Run([&] { window.OnTimer1Tick(); })) return false;
    }
    return !ended;
}

bool Harness::Close(int reason) {
    return Run([&] {
        bool cancel = false;
        // A cancelled close leaves the program running; otherwise termination runs, the close is
        // logged, and ended is set, so this call and every later action return false.
        window.OnQueryClose(reason, cancel);
        if (cancel) return;
        window.OnTerminate();
        fake.calls.push_back("WindowClosed");
        ended = true;
    });
}

bool Harness::Tray(std::int32_t message) {
    return Run([&] { window.HandleTrayMessage(message); });
}

std::string Harness::Time() const {
    const auto& f = fake.fields;
    // The texts are joined as they are, so spellings such as "5." or "-1" show as typed.
    return f[0].text + ":" + f[1].text + ":" + f[2].text;
}

} // namespace quillamar::testing
