// Fuzzes the whole window through the in-memory fakes: a command line, a stored
// choice and a stream of user actions, with the window's invariants checked after each.
//
// Input: byte 0 sets up the machine (bits 0-2 the stored choice, bit 3 a settings
// store that refuses writes, bits 4-5 the screen's twips per pixel, bits 6-7: 3
// another copy runs, 1 the system refuses every power request), byte 1 is the
// command line's length and the command line follows, then one byte for the
// warning (bits 0-3 its stored setting, bit 7 a platform that cannot show it);
// every later byte starts one action, its kind being the byte modulo
// kActionKinds, followed by the action's argument bytes. Missing bytes read as 0.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/layout.h"
#include "countdown/number_text.h"
#include "fakes/fake_platform.h"

using namespace quillamar;
using namespace quillamar::testing;

namespace {

// Caps that keep one input within milliseconds.
constexpr std::size_t kMaxActions = 200;
// Counted over the whole session in m_ticks, not per action.
constexpr int kMaxTicks = 1000;
// Once this many deferred actions wait, Defer performs further ones at once.
constexpr std::size_t kMaxPending = 8;

// Start seeds these keys from the setup byte and the warning byte; SelectAction reads kStoreKey
// back.
constexpr const char* kStoreKey = "Quillamar/Type/ShutdownType";
constexpr const char* kWarningKey = "Quillamar/Warning/Seconds";

// The warning's stored settings: none, lead times around the countdowns a
// fuzzer builds, and values that must read as no warning.
constexpr const char* kWarningSettings[] = {nullptr, "0",  "1",    "2",  "3",    "5",
                                            "10",    "59", "60",   "61", "3600", "86400",
                                            "86401", "-5", "30.5", " 30"};
// What the icon's balloon reports: shown, hidden, timed out, clicked.
constexpr std::int32_t kBalloonMessages[] = {1026, 1027, 1028, kTrayBalloonClick};

// Stored choices: none, the five names, and two near misses that must not match.
constexpr const char* kStoredChoices[] = {nullptr,     "Logoff", "Reboot", "Shutdown",
                                          "Hibernate", "Sleep",  "sleep",  "Reboot "};
// Picked by bits 4-5 of the setup byte; 0 and NaN give MouseMove degenerate coordinates, since it
// multiplies tray messages by this scale.
constexpr double kTwipsPerPixel[] = {15.0, 12.0, 0.0, std::numeric_limits<double>::quiet_NaN()};

// Codes beyond plain ASCII: the control codes of the filter's table, and 16-bit
// values whose low byte is a digit, "." or "-" but which are no such character.
constexpr std::int16_t kSpecialCodes[] = {8,  3,      24,    23,     22,     1,    26,     13,
                                          27, 32,     127,   255,    304,    302,  301,    -208,
                                          -1, -32768, 32767, 0x3035, 0x0F39, -200, 0x7F2E, 0};

// Also used by MouseMove as coordinates, multiplied by the screen's twips per pixel.
constexpr std::int32_t kTrayMessages[] = {kTrayLeftDown, kTrayLeftDoubleClick, kTrayRightDown};
// Only kCloseByUser must just hide the window; each other reason must end the program.
constexpr int kCloseReasons[] = {kCloseByUser, 1, 2, -1};

// The calls the fake logs for each list entry's request at zero, in list order.
constexpr const char* kExpectedRequests[] = {
    "ExitWindowsEx(4, 0xffffffff)", "ExitWindowsEx(7, 0xffffffff)", "ExitWindowsEx(12, 0xffffffff)",
    "SetSystemPowerState(0x0, 0x0)", "SetSystemPowerState(0xffffffff, 0x0)"};

// The privilege dance that must come right before any request.
constexpr const char* kPrivilegeCalls[] = {"GetCurrentProcess(", "OpenProcessToken(",
                                           "LookupPrivilegeValueA(", "AdjustTokenPrivileges(",
                                           "CloseHandle("};

// Reads past the end give 0 from Next, Take shortens to what is left, and Double fills its eight
// bytes through Next, so a cut-off double is padded with zero bytes; m_at never passes m_size.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool Done() const { return m_at >= m_size; }
    std::uint8_t Next() { return Done() ? 0 : m_data[m_at++]; }
    std::string Take(std::size_t count) {
        const std::size_t n = std::min(count, m_size - m_at);
        std::string out(reinterpret_cast<const char*>(m_data + m_at), n);
        m_at += n;
        return out;
    }
    double Double() {
        std::uint8_t bytes[sizeof(double)] = {};
        for (auto& byte : bytes)
            byte = Next();
        double value = 0.0;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// The order must stay in step with kKindNames and kActionKinds, since Decode picks a kind by byte
// % kActionKinds and messages index kKindNames by the enum's value.
enum class Kind {
    Key,
    Type,
    MoveFocus,
    PressMouse,
    ClickCommand1,
    SelectAction,
    Tick,
    Close,
    Tray,
    MouseMove,
    Queue,
    Warning,
    Outside,
};
constexpr int kActionKinds = 13;

constexpr const char* kKindNames[] = {
    "Key",   "Type", "MoveFocus", "PressMouse", "ClickCommand1", "SelectAction", "Tick",
    "Close", "Tray", "MouseMove", "Queue",      "Warning",       "Outside"};

// Times a script might hand to a start from outside, good and bad.
constexpr const char* kOutsideTimes[] = {"0:0:3", "1:30", "0:0:90", "-1:0:0", "0:.5:5",
                                         "0:0:0", "abc",  "",       ":5",     "2"};
// Minutes a script might postpone by, in and out of range.
constexpr std::int64_t kPostponeMinutes[] = {1, 10, 1440, 0, -1, 1441};

// What the tray's popup menu runs, as SetPopupPick installs it in onPopup: nothing, the Show item,
// or the Exit item.
enum class PopupPick { Nothing, Show, Exit };

// a and b hold argument bytes and x a raw double, filled as Decode lays them out.
struct Action {
    Kind kind = Kind::Key;
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    double x = 0.0;
};

// Argument bytes by kind: Type two, MouseMove one plus eight more when a % 4 is 3, ClickCommand1
// and Queue none, every other kind one; e.g. bytes 0x0C 0x07 decode as Outside with a 7.
Action Decode(Input& in) {
    Action action;
    action.kind = static_cast<Kind>(in.Next() % kActionKinds);
    switch (action.kind) {
    case Kind::Type:
        action.a = in.Next();
        action.b = in.Next();
        break;
    case Kind::MouseMove:
        action.a = in.Next();
        if (action.a % 4 == 3) action.x = in.Double();
        break;
    case Kind::ClickCommand1:
    case Kind::Queue: break;
    default: action.a = in.Next(); break;
    }
    return action;
}

// Bytes below 0x80 are their own code; higher ones index the 24 special codes, e.g. 0x80 gives 128
// % 24 = 8 and so code 27.
std::int16_t KeyCode(std::uint8_t byte) {
    if (byte < 0x80) return byte;
    return kSpecialCodes[byte % std::size(kSpecialCodes)];
}

// The filter's table: the only codes that may change a field.
bool ReachesField(std::int16_t code) {
    // Key relies on this set: a code outside it must leave all three fields unchanged.
    return code == 8 || code == 3 || code == 24 || code == 23 || (code >= '0' && code <= '9') ||
           code == '.' || code == '-';
}

// AsField converts by number and m_typed is indexed by a Control's number, so the three field
// controls are taken to share their numbers with Field.
bool IsField(Control control) {
    return control == Control::Hours || control == Control::Minutes || control == Control::Seconds;
}

// Both arrays are in Field's numeric order, which Index relies on to name a field.
constexpr Field kFields[] = {Field::Hours, Field::Minutes, Field::Seconds};
constexpr const char* kFieldNames[] = {"txtHours", "txtMinutes", "txtSeconds"};

std::size_t Index(Field field) { return static_cast<std::size_t>(field); }

Field AsField(Control control) { return static_cast<Field>(static_cast<int>(control)); }

// Always returns at least one part: "" gives {""} and "1::3" gives {"1", "", "3"}.
std::vector<std::string> SplitAtColons(const std::string& text) {
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == ':') {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

// Only ASCII capitals are folded, by adding 32, and the length must be exactly 9, so "/SleepNow"
// matches and "/sleepnow " does not.
bool IsSleepNow(const std::string& text) {
    if (text.size() != 9) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
        if (c != "/sleepnow"[i]) return false;
    }
    return true;
}

bool IsPowerCall(const std::string& call) {
    // rfind at position 0 is a starts-with test.
    return call.rfind("ExitWindowsEx(", 0) == 0 || call.rfind("SetSystemPowerState(", 0) == 0;
}

// Text that does not read as a number is never zero here.
bool ReadsZero(const std::string& text) {
    const auto value = ReadNumber(text);
    return value && *value == 0.0;
}

// Bytes outside printable ASCII, and the quote and backslash, become \xNN, so each reported string
// stays on one line.
std::string Escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 32 && byte < 127 && byte != '"' && byte != '\\') {
            out += c;
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02x", byte);
            out += buffer;
        }
    }
    return out;
}

// Decodes one input into a setup and a stream of actions, drives the window through m_h, and
// checks the invariants after start-up and after each top-level action; Check aborts on the first
// broken rule, which the fuzzer records as a crash.
class Session {
public:
    Session(const std::uint8_t* data, std::size_t size) : m_in(data, size) {}

    void Run() {
        if (!Start()) return;
        // Runs until kMaxActions, the end of input, or the end of the program; a Queue action
        // defers the action that follows it instead of performing it.
        for (std::size_t n = 0; n < kMaxActions && !m_in.Done() && !m_h.ended; ++n) {
            m_actionNumber = n + 1;
            Action action = Decode(m_in);
            if (action.kind == Kind::Queue) {
                Defer(Decode(m_in));
                continue;
            }
            Perform(action);
        }
    }

private:
    // Loads the window as the platform does, then checks what the start-up sequence left.
    bool Start() {
        // For example 0xC3 stores "Shutdown" (bits 0-2 are 3), keeps the store writable, picks 15
        // twips per pixel and makes another copy run (bits 6-7 are 3).
        const std::uint8_t setup = m_in.Next();
        if (const char* stored = kStoredChoices[setup & 7]) m_h.fake.store[kStoreKey] = stored;
        m_h.fake.storeWritable = (setup & 8) == 0;
        m_h.fake.twipsPerPixel = kTwipsPerPixel[(setup >> 4) & 3];
        m_h.fake.anotherCopyRunning = (setup >> 6) == 3;
        if ((setup >> 6) == 1) m_h.fake.refuseWith = platform::PowerRefusal{"no", "x.Refused"};
        // The length byte allows up to 255 bytes, fewer if the input ends first.
        m_commandLine = m_in.Take(m_in.Next());
        const std::uint8_t warning = m_in.Next();
        // The low four bits pick one of the 16 settings; entry 0 leaves the key unset.
        if (const char* seconds = kWarningSettings[warning & 15]) {
            m_h.fake.store[kWarningKey] = seconds;
        }
        m_h.fake.warningShows = (warning & 0x80) == 0;

        m_kind = "Start";
        // Taken before start-up, so fields it leaves untouched pass the origin check below.
        const auto before = Snapshot();
        m_h.Start(m_commandLine);
        CheckState();

        // A second copy must log exactly these two calls and nothing else.
        if (m_h.fake.anotherCopyRunning) {
            Check(m_h.ended &&
                      m_h.fake.calls == std::vector<std::string>{"ShowRunningCopy", "EndProgram"},
                  "a second copy did more than ask the first to show itself and end");
            return false;
        }
        if (IsSleepNow(m_commandLine)) {
            Check(m_h.ended, "\"/sleepnow\" did not end the program");
            for (const std::string& call : m_h.fake.calls) {
                Check(call.rfind("Shell_NotifyIconA", 0) != 0, "\"/sleepnow\" added a tray icon");
            }
            return false;
        }
        Check(!m_h.ended, "the program ended at start without a reason");

        const auto stored = m_h.fake.store.find(kStoreKey);
        // Comparison is exact, and with no match the expected index stays 2.
        int expectedIndex = 2; // "Shutdown" when nothing usable is stored
        for (int i = 0; stored != m_h.fake.store.end() && i < 5; ++i) {
            if (stored->second == layout::kActionNames[static_cast<std::size_t>(i)]) {
                expectedIndex = i;
            }
        }
        Check(m_h.window.Combo1Index() == expectedIndex, "the stored choice was not restored");

        // Text that is not numeric text can only be a part of the command line.
        const auto parts = SplitAtColons(m_commandLine);
        // Start-up may leave a field as it was, put numeric text there, or put the matching colon
        // part of the command line, e.g. "x" in Minutes for "1:x:3".
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string& text = m_h.window.FieldText(kFields[i]);
            if (IsNumericText(text) || text == before[i]) continue;
            Check(!m_commandLine.empty() && i < parts.size() && text == parts[i],
                  "start-up put text that is neither a number nor its command-line part");
        }
        return true;
    }

    // Close, a Queue, and anything beyond kMaxPending run at once; other actions are captured by
    // value and wait in pending.
    void Defer(const Action& action) {
        if (action.kind == Kind::Close || action.kind == Kind::Queue ||
            m_h.fake.pending.size() >= kMaxPending) {
            Perform(action);
            return;
        }
        // Runs nested inside whichever handler next lets pending events run; an
        // end of the program there must unwind that handler too.
        m_h.fake.pending.push_back([this, action] {
            // nested is true here, which skips the checks that assume a quiet top-level handler.
            Execute(action, true);
            if (m_h.ended) throw ProgramEnded{};
        });
    }

    // Clears the per-action record of typed fields and ticks, runs the action, then checks the
    // full state and where any non-numeric field text came from.
    void Perform(const Action& action) {
        m_kind = kKindNames[static_cast<int>(action.kind)];
        m_typed[0] = m_typed[1] = m_typed[2] = false;
        m_ticksInAction = 0;
        const auto before = Snapshot();
        Execute(action, false);
        CheckState();
        CheckOrigins(before);
    }

    void Execute(const Action& action, bool nested) {
        switch (action.kind) {
        case Kind::Key: Key(KeyCode(action.a)); break;
        case Kind::Type:
            // Focuses one of the three fields (a % 3) and types only if the focus actually moved
            // there.
            if (MoveFocus(static_cast<Control>(action.a % 3), nested)) Key(KeyCode(action.b));
            break;
        case Kind::MoveFocus: MoveFocus(static_cast<Control>(action.a % 5), nested); break;
        case Kind::PressMouse: m_h.PressMouse(kFields[action.a % 3]); break;
        case Kind::ClickCommand1: ClickCommand1(); break;
        case Kind::SelectAction: SelectAction(action.a % 5, nested); break;
        // Top-level ticks run 1 to 256 times; a nested one runs exactly once.
        case Kind::Tick: Tick(nested ? 1 : 1 + action.a, nested); break;
        case Kind::Close: Close(kCloseReasons[action.a % 4]); break;
        case Kind::Tray:
            // One byte chooses both, e.g. a = 7 sends message index 1 with popup pick 2, Exit.
            SetPopupPick(static_cast<PopupPick>(action.a / 3 % 3));
            m_h.Tray(kTrayMessages[action.a % 3]);
            break;
        case Kind::MouseMove: MouseMove(action); break;
        case Kind::Queue: break;
        case Kind::Warning: Warning(action.a, nested); break;
        case Kind::Outside: Outside(action.a); break;
        }
    }

    // A call from outside the window, as the running copy's bus service or
    // another start of the program makes it.
    void Outside(std::uint8_t a) {
        // a % 5 picks the call: 0 activates, 1 starts with the time at a / 5 % 10, 2 stops, 3 and
        // 4 postpone by the minutes at a / 5 % 6; e.g. a = 6 starts at "1:30".
        Shutdown& w = m_h.window;
        const bool wasRunning = w.Running();
        const auto left = w.SecondsLeft();
        // Ending passes every check below, so a call that never set result breaks none of them.
        ControlResult result = ControlResult::Ending;
        switch (a % 5) {
        case 0: m_h.Run([&] { w.OnActivate(); }); return;
        case 1:
            m_h.Run([&] { result = w.StartCountdownAt(kOutsideTimes[a / 5 % 10]); });
            if (m_h.ended) return;
            // Done means a stopped countdown now runs; a running countdown may only answer
            // AlreadyCounting or Ending.
            Check(result != ControlResult::Done || (!wasRunning && w.Running()),
                  "a start from outside reported a countdown that does not run");
            Check(!wasRunning || result == ControlResult::AlreadyCounting ||
                      result == ControlResult::Ending,
                  "a start from outside went through a running countdown");
            break;
        case 2:
            m_h.Run([&] { result = w.StopRunningCountdown(); });
            if (m_h.ended) return;
            Check(!w.Running(), "a stop from outside left the countdown running");
            break;
        default: {
            const std::int64_t minutes = kPostponeMinutes[a / 5 % 6];
            const auto shownBefore = m_h.fake.CallsStartingWith({"ShowWarning"}).size();
            m_h.Run([&] { result = w.Postpone(minutes); });
            if (m_h.ended) return;
            // A postpone arms the warning again: the count of warnings starts over.
            if (result == ControlResult::Done) {
                m_h.fake.warningsThisStart = static_cast<int>(
                    m_h.fake.CallsStartingWith({"ShowWarning"}).size() - shownBefore);
            }
            if (result == ControlResult::Done) {
                // Exact: 90 seconds left and 10 minutes must give 690.
                Check(left && w.SecondsLeft() == *left + static_cast<double>(minutes) * 60,
                      "a postpone did not add its minutes");
            } else {
                // Holds when both values are empty as well.
                Check(w.SecondsLeft() == left, "a refused postpone changed the time left");
            }
            break;
        }
        }
    }

    // What the platform reports of the warning, whether or not one is open:
    // its news may come late.
    void Warning(std::uint8_t a, bool nested) {
        // a % 5 picks: 0 Stop in the warning, 1 the warning became unavailable, 2 a balloon
        // message chosen by a / 4 % 4, 3 toggles whether the platform can show a warning, 4
        // postpone from the warning.
        switch (a % 5) {
        case 0: {
            const bool wasOpen = m_h.window.WarningOpen();
            const auto before = Snapshot();
            m_h.Run([&] { m_h.window.OnWarningStop(); });
            // Only a top-level Stop of a warning that was open is checked.
            if (nested || m_h.ended || !wasOpen) return;
            Check(m_h.window.Command1Tag() == "0", "Stop in the warning did not stop the count");
            Check(Snapshot() == before, "Stop in the warning changed the remaining time");
            break;
        }
        case 1:
            // The platform learnt that it is not on screen.
            m_h.fake.openWarning.reset();
            m_h.Run([&] { m_h.window.OnWarningUnavailable(); });
            break;
        case 2: m_h.Tray(kBalloonMessages[a / 4 % 4]); break;
        case 3: m_h.fake.warningShows = !m_h.fake.warningShows; break;
        case 4: {
            const bool wasOpen = m_h.window.WarningOpen();
            const auto left = m_h.window.SecondsLeft();
            const auto shownBefore = m_h.fake.CallsStartingWith({"ShowWarning"}).size();
            const auto withdrawnBefore = m_h.fake.CallsStartingWith({"WithdrawWarning"}).size();
            m_h.Run([&] { m_h.window.OnWarningPostpone(); });
            if (m_h.ended) return;
            // A postpone that took effect withdrew the open warning and armed it
            // again, nested inside another handler or not: the count starts over.
            if (m_h.fake.CallsStartingWith({"WithdrawWarning"}).size() > withdrawnBefore) {
                m_h.fake.warningsThisStart = static_cast<int>(
                    m_h.fake.CallsStartingWith({"ShowWarning"}).size() - shownBefore);
            }
            // The minutes are checked only at top level, for a warning that was open, and with a
            // postpone length above 0.
            if (nested || !wasOpen || m_h.window.PostponeMinutes() == 0) return;
            Check(left && m_h.window.SecondsLeft() == *left + 60.0 * m_h.window.PostponeMinutes(),
                  "a postpone from the warning did not add its minutes");
            break;
        }
        }
    }

    // The focused field is marked as typed before the key arrives, so CheckOrigins accepts
    // whatever text results there; a filtered-out key must change no field unless it ended the
    // program.
    void Key(std::int16_t code) {
        const Control focus = m_h.fake.focus;
        const auto before = Snapshot();
        if (IsField(focus)) m_typed[static_cast<std::size_t>(focus)] = true;
        m_h.Key(code);
        if (!ReachesField(code) && !m_h.ended) {
            Check(Snapshot() == before, "a filtered-out key changed a field");
        }
    }

    bool MoveFocus(Control target, bool nested) {
        const Control from = m_h.fake.focus;
        const std::string leaving = IsField(from) ? m_h.window.FieldText(AsField(from)) : "";
        // Checked only at top level with nothing pending, when leaving a field for another control
        // that is not a disabled field.
        const bool checked = !nested && m_h.fake.pending.empty() && IsField(from) &&
                             from != target &&
                             !(IsField(target) && !m_h.fake.FieldOf(AsField(target)).enabled);
        const bool moved = m_h.MoveFocus(target);
        if (!checked || m_h.ended) return moved;
        if (IsNumericText(leaving)) {
            Check(moved && m_h.fake.focus == target, "leaving numeric text was refused");
        } else {
            Check(!moved && m_h.fake.focus == from, "leaving text that is not numeric was allowed");
            Check(m_h.window.FieldText(AsField(from)) == "0",
                  "a refused leave did not put \"0\" in the field");
        }
        if (moved && IsField(target)) {
            const FakeField& f = m_h.fake.FieldOf(AsField(target));
            int characters = 0;
            // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx), e.g. "é5" is
            // three bytes and two characters.
            for (char c : f.text)
                characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            Check(f.selStart == 0 && f.selLength == characters,
                  "a field that got the focus does not have its whole text selected");
        }
        return moved;
    }

    // Checked only at top level with the list focused; the stored name is checked only when the
    // store accepts writes.
    void SelectAction(int index, bool nested) {
        m_h.SelectAction(index);
        if (nested || m_h.ended || m_h.fake.focus != Control::Combo1) return;
        Check(m_h.window.Combo1Index() == index, "the list did not take the user's selection");
        if (m_h.fake.storeWritable) {
            Check(m_h.fake.store[kStoreKey] ==
                      layout::kActionNames[static_cast<std::size_t>(index)],
                  "the selection was not stored at once");
        }
    }

    // Stops at the session's tick cap, once the timer is off, or when the program ends; each
    // top-level tick checks the state and, when both totals are exact, a drop of exactly one
    // second, e.g. 0:1:0 (60) to 0:0:59 (59).
    void Tick(int count, bool nested) {
        for (int i = 0; i < count && m_ticks < kMaxTicks && m_h.fake.timerEnabled && !m_h.ended;
             ++i) {
            ++m_ticks;
            ++m_ticksInAction;
            const auto before = TotalSeconds();
            m_h.Tick(1);
            if (nested) continue;
            CheckState();
            if (before && !m_h.ended) {
                Check(TotalSeconds() == *before - 1, "a tick did not take exactly one second off");
            }
        }
    }

    // The remaining time in seconds, when every field holds a whole number small
    // enough for the sum to be exact.
    std::optional<double> TotalSeconds() const {
        double total = 0.0;
        for (Field field : kFields) {
            const auto value = ReadNumber(m_h.window.FieldText(field));
            // Limiting each field to whole values up to 1e9 keeps the total near 3.6e12 at most,
            // far inside a double's exact integers.
            if (!value || *value != std::floor(*value) || std::fabs(*value) > 1e9) {
                return std::nullopt;
            }
            // Horner form: hours * 3600 + minutes * 60 + seconds.
            total = total * 60 + *value;
        }
        return total;
    }

    // Only a click while running is checked: it must stop the count and leave the fields as they
    // were.
    void ClickCommand1() {
        const bool wasRunning = m_h.window.Command1Tag() == "1";
        const auto before = Snapshot();
        m_h.ClickCommand1();
        if (!wasRunning || m_h.ended) return;
        Check(m_h.window.Command1Tag() == "0", "\"Stop\" did not stop the countdown");
        Check(Snapshot() == before, "\"Stop\" changed the remaining time");
    }

    void Close(int reason) {
        m_h.Close(reason);
        if (reason == kCloseByUser) {
            Check(!m_h.ended && !m_h.fake.visible, "the close box did not just hide the window");
        } else {
            Check(m_h.ended, "a close for another reason did not end the program");
        }
    }

    void MouseMove(const Action& action) {
        SetPopupPick(static_cast<PopupPick>(action.a / 4 % 3));
        // a % 4 of 0 to 2 uses a tray message scaled by twips per pixel; 3 uses the decoded raw
        // double, which may be NaN or infinite.
        const double x =
            action.a % 4 == 3 ? action.x : kTrayMessages[action.a % 4] * m_h.fake.twipsPerPixel;
        m_h.Run([&] { m_h.window.OnMouseMove(x); });
    }

    void SetPopupPick(PopupPick pick) {
        switch (pick) {
        case PopupPick::Nothing: m_h.fake.onPopup = nullptr; break;
        // The lambdas run the window's own menu handlers when the popup is shown.
        case PopupPick::Show: m_h.fake.onPopup = [this] { m_h.window.OnMnuShowClick(); }; break;
        case PopupPick::Exit: m_h.fake.onPopup = [this] { m_h.window.OnMnuExitClick(); }; break;
        }
    }

    std::vector<std::string> Snapshot() const {
        return {m_h.window.FieldText(Field::Hours), m_h.window.FieldText(Field::Minutes),
                m_h.window.FieldText(Field::Seconds)};
    }

    // A field's text that the action changed into something that is not numeric
    // text can only be what the user typed there.
    void CheckOrigins(const std::vector<std::string>& before) {
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string& text = m_h.window.FieldText(kFields[i]);
            if (text == before[i] || IsNumericText(text)) continue;
            Check(m_typed[i], "a rule put text that is not numeric text into a field");
        }
    }

    // Checks that the shown widgets mirror the window's state, that caption, timer and fields
    // agree with the tag, the 0-59 range, that a running count is numeric and short of zero, then
    // the call log, the tray icon and the warning.
    void CheckState() {
        const Shutdown& w = m_h.window;
        FakePlatform& fake = m_h.fake;

        for (Field field : kFields) {
            Check(fake.FieldOf(field).text == w.FieldText(field), "a field's text is not mirrored");
            Check(fake.FieldOf(field).enabled == w.FieldEnabled(field),
                  "a field's enabled state is not mirrored");
        }
        Check(fake.caption == w.Command1Caption(), "the button's caption is not mirrored");
        Check(fake.timerEnabled == w.Timer1Enabled(), "the timer's state is not mirrored");
        Check(fake.listIndex == w.Combo1Index(), "the list's selection is not mirrored");

        const std::string& tag = w.Command1Tag();
        Check(tag == "0" || tag == "1", "the button's tag is neither \"0\" nor \"1\"");
        const bool running = tag == "1";
        Check(w.Command1Caption() == (running ? "Stop" : "Start"),
              "the caption disagrees with the tag");
        Check(w.Timer1Enabled() == running, "the timer disagrees with the tag");
        for (Field field : kFields) {
            Check(w.FieldEnabled(field) == !running,
                  "a field's enabled state disagrees with the tag");
        }

        // Only minutes and seconds that read as numbers are range-checked; hours have no bound.
        for (Field field : {Field::Minutes, Field::Seconds}) {
            const auto value = ReadNumber(w.FieldText(field));
            Check(!value || (*value >= 0 && *value <= 59),
                  "minutes or seconds hold a number outside 0 to 59");
        }
        if (running) {
            for (Field field : kFields) {
                Check(IsNumericText(w.FieldText(field)),
                      "a countdown runs over text that is not a number");
            }
            const bool allZero = ReadsZero(w.FieldText(Field::Hours)) &&
                                 ReadsZero(w.FieldText(Field::Minutes)) &&
                                 ReadsZero(w.FieldText(Field::Seconds));
            // Zero on all three fields while the tag still says running is allowed only once the
            // program has ended.
            Check(m_h.ended || !allZero, "a countdown reached zero and the program went on");
        }

        CheckCalls();
        if (!m_h.ended) Check(fake.iconShown, "the tray icon is gone while the program runs");
        CheckWarning();
    }

    // At most one warning, once per start, only with a setting, only for a
    // count that will end, and none left open once the count is stopped or over.
    void CheckWarning() {
        const Shutdown& w = m_h.window;
        const FakePlatform& fake = m_h.fake;
        Check(w.WarningOpen() == fake.openWarning.has_value(),
              "the window and the platform disagree on whether a warning is open");
        Check(fake.warningsThisStart <= 1, "more than one warning for one start");
        if (w.WarningSeconds() == 0) {
            Check(fake.CallsStartingWith({"ShowWarning"}).empty(),
                  "a warning came with the setting at 0");
        }
        if (w.Command1Tag() == "0") Check(!w.WarningOpen(), "a warning outlived a stop");
        if (!m_h.ended) {
            // Checked only while the program runs.
            Check(fake.awakeFor.has_value() == (w.Running() && w.KeepsAwake()),
                  "the machine is kept awake without a countdown, or not with one");
        }
        if (w.WarningOpen())
            Check(w.SecondsLeft().has_value(), "a warning for a count that never ends");
        if (m_h.ended) Check(!fake.openWarning, "a warning outlived the program");
    }

    // Power requests come only as the very last thing before the program ends,
    // behind the privilege dance, and only for a reason.
    void CheckCalls() {
        // Walks the whole log each time: every power request needs the five privilege calls just
        // before it and must be followed by the end; EndProgram or WindowClosed must be the last
        // entry.
        const std::vector<std::string>& calls = m_h.fake.calls;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const bool last = i + 1 == calls.size();
            if (IsPowerCall(calls[i])) {
                // What is left of a warning may be settled just before the end.
                const auto endsAt = [&calls](std::size_t at) {
                    if (at < calls.size() && calls[at] == "SettleWarning") ++at;
                    return at + 1 == calls.size() && calls[at] == "EndProgram";
                };
                if (m_h.fake.refuseWith) {
                    // Refused: the icon goes if it was there, then the one box, then the end.
                    std::size_t next = i + 1;
                    // Refused tail: power call, an optional icon removal, ShowRefusal, then the
                    // end.
                    if (next < calls.size() && calls[next] == "Shell_NotifyIconA(NIM_DELETE)") {
                        ++next;
                    }
                    Check(next < calls.size() && calls[next].rfind("ShowRefusal(", 0) == 0 &&
                              endsAt(next + 1),
                          "a refused request was not followed by its box and the end");
                    Check(m_h.fake.exitStatus == 1, "a refusal did not end with status 1");
                } else {
                    Check(endsAt(i + 1),
                          "a power request was not followed at once by the end of the program");
                    Check(m_h.fake.exitStatus == 0, "a request that was taken ended with status 1");
                }
                Check(i >= 5, "a power request came without the privilege calls");
                for (std::size_t k = 0; k < 5; ++k) {
                    // The five entries right before the request must start with the privilege
                    // calls in that order.
                    Check(calls[i - 5 + k].rfind(kPrivilegeCalls[k], 0) == 0,
                          "a power request came without the privilege calls");
                }
            }
            if (calls[i] == "EndProgram" || calls[i] == "WindowClosed") {
                Check(last, "something ran after the program ended");
            }
        }
        if (!m_h.ended) return;
        Check(!calls.empty() && (calls.back() == "EndProgram" || calls.back() == "WindowClosed"),
              "the program ended without ending the process or closing the window");
        if (m_h.fake.anotherCopyRunning) return; // Start checks that case
        // The entry before the final one, stepping over SettleWarning and then over the refusal's
        // box and icon removal, is taken as what ended the program.
        std::size_t causeAt = calls.size() - 2;
        // What is left of a warning is settled last, after whatever ended the program.
        if (calls[causeAt] == "SettleWarning") --causeAt;
        if (calls[causeAt].rfind("ShowRefusal(", 0) == 0) {
            const auto words = ActionWords(causeAt);
            // Matches the refusal that Start configures, e.g. "ShowRefusal(Restart was refused: no
            // (x.Refused))".
            Check(calls[causeAt] == "ShowRefusal(" + words + " was refused: no (x.Refused))",
                  "the refusal's message does not name the request that was refused");
            // The icon goes first, and only when it was there.
            if (calls[causeAt - 1] == "Shell_NotifyIconA(NIM_DELETE)") --causeAt;
            --causeAt;
        } else if (calls.back() == "EndProgram") {
            Check(m_h.fake.exitStatus == 0, "an end without a refusal had status 1");
        }
        const std::string& cause = calls[causeAt];
        if (calls.back() == "WindowClosed") {
            Check(cause == "Shell_NotifyIconA(NIM_DELETE)", "a closed window left its tray icon");
        } else if (IsPowerCall(cause)) {
            // "/sleepnow" acts during start-up with no tick, so it must ask for the suspend
            // request.
            if (IsSleepNow(m_commandLine) && std::string_view(m_kind) == "Start") {
                Check(cause == "SetSystemPowerState(0xffffffff, 0x0)",
                      "\"/sleepnow\" asked for something other than a suspend");
                return;
            }
            // Any other request needs a tick in this action, all three fields at zero, and the
            // request at the list's index.
            Check(m_ticksInAction > 0, "a power request came without a tick");
            const Shutdown& w = m_h.window;
            Check(ReadsZero(w.FieldText(Field::Hours)) && ReadsZero(w.FieldText(Field::Minutes)) &&
                      ReadsZero(w.FieldText(Field::Seconds)),
                  "a power request came before the countdown reached zero");
            const int index = w.Combo1Index();
            Check(index >= 0 && index < 5 && cause == kExpectedRequests[index],
                  "the request is not the one the list shows");
        } else {
            // The only other way out is an icon removal followed by EndProgram, as an Exit gives.
            Check(cause == "Shell_NotifyIconA(NIM_DELETE)",
                  "the program ended without a request, an Exit or a second copy");
        }
    }

    // The plain words for the request right before the refusal's box at boxAt.
    std::string ActionWords(std::size_t boxAt) const {
        const auto& calls = m_h.fake.calls;
        // i-- > 0 counts down from boxAt - 1 to 0 without unsigned wrap-around.
        for (std::size_t i = boxAt; i-- > 0;) {
            if (!IsPowerCall(calls[i])) continue;
            if (IsSleepNow(m_commandLine) && std::string_view(m_kind) == "Start") return "Suspend";
            constexpr const char* kWords[] = {"Log off", "Restart", "Power off", "Hibernate",
                                              "Suspend"};
            for (std::size_t k = 0; k < 5; ++k) {
                if (calls[i] == kExpectedRequests[k]) return kWords[k];
            }
            break;
        }
        return "";
    }

    // Reports the action and its number, the command line, each field's text in the window and on
    // screen, the widget state and the last 12 calls, then aborts.
    void Check(bool ok, const char* what) {
        if (ok) return;
        const Shutdown& w = m_h.window;
        std::fprintf(stderr, "window invariant broken: %s\n", what);
        std::fprintf(stderr, "  during action %zu (%s), command line \"%s\"\n", m_actionNumber,
                     m_kind, Escaped(m_commandLine).c_str());
        for (Field field : kFields) {
            std::fprintf(stderr, "  %s: logic \"%s\" %s, shown \"%s\"\n", kFieldNames[Index(field)],
                         Escaped(w.FieldText(field)).c_str(),
                         w.FieldEnabled(field) ? "enabled" : "disabled",
                         Escaped(m_h.fake.FieldOf(field).text).c_str());
        }
        std::fprintf(stderr, "  Command1 \"%s\" tag \"%s\", timer %d, list %d, ended %d\n",
                     w.Command1Caption().c_str(), w.Command1Tag().c_str(), w.Timer1Enabled(),
                     w.Combo1Index(), m_h.ended);
        const auto& calls = m_h.fake.calls;
        const std::size_t from = calls.size() > 12 ? calls.size() - 12 : 0;
        for (std::size_t i = from; i < calls.size(); ++i) {
            std::fprintf(stderr, "  call %zu: %s\n", i, calls[i].c_str());
        }
        std::abort();
    }

    Input m_in;
    Harness m_h;
    std::string m_commandLine;
    std::size_t m_actionNumber = 0;
    const char* m_kind = "";
    // Set by Key for the field that had the focus, cleared by each Perform.
    bool m_typed[3] = {false, false, false};
    // m_ticks counts the whole session against kMaxTicks; m_ticksInAction is cleared per action
    // and lets CheckCalls require a tick before a request.
    int m_ticks = 0;
    int m_ticksInAction = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Each input gets a fresh Session, so no state carries from one run to the next.
    Session session(data, size);
    session.Run();
    return 0;
}
