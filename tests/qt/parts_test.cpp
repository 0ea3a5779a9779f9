// The Qt layer's pure parts: our options, the status line, key presses to
// typed codes, tray activations to mouse messages, and the tip read back from
// an icon record.
#include <QKeyEvent>

#include <gtest/gtest.h>

#include "command_options.h"
#include "control_client.h"
#include "key_codes.h"
#include "tray_icon.h"

namespace quillamar::qt {
namespace {

// Each case gives an argument list and the mode, dry-run flag and time text expected from it. The
// cases show that ArgumentText drops every argument that starts with "--" and comes before a bare
// "--", known or unknown, along with that "--". It keeps a single-dash value such as "-5:0:0", and
// keeps everything after the bare "--" as plain text.
TEST(CommandOptionsTest, ModesAndArgumentText) {
    struct Case {
        std::vector<std::string> args;
        RunMode mode;
        bool dryRun;
        // The expected ArgumentText result. It is checked in every mode, including Error and Help.
        std::string text;
    };
    // Empty arguments are kept as empty words. {"1", "", "2"} joins to "1", blank, empty, blank,
    // "2", which gives two blanks in a row. {"", "1"} gives a leading blank.
    const Case cases[] = {
        {{}, RunMode::Run, false, ""},
        {{"1:30:0"}, RunMode::Run, false, "1:30:0"},
        {{"--dry-run", "0:0:3"}, RunMode::Run, true, "0:0:3"},
        {{"0:0:3", "--dry-run"}, RunMode::Run, true, "0:0:3"},
        {{"/SleepNow"}, RunMode::Run, false, "/SleepNow"},
        // Several arguments are joined by single blanks, each kept as it is.
        {{"/sleepnow", "5"}, RunMode::Run, false, "/sleepnow 5"},
        {{"1", "", "2"}, RunMode::Run, false, "1  2"},
        {{"", "1"}, RunMode::Run, false, " 1"},
        {{"--dry-run", "", "1"}, RunMode::Run, true, " 1"},
        {{"-5:0:0"}, RunMode::Run, false, "-5:0:0"},
        {{"--help"}, RunMode::Help, false, ""},
        {{"0:0:1", "--version"}, RunMode::Version, false, "0:0:1"},
        {{"--bogus", "1"}, RunMode::Error, false, "1"},
        {{"--dry-run", "--help"}, RunMode::Help, true, ""},
        // After "--" nothing is an option.
        {{"--", "--help"}, RunMode::Run, false, "--help"},
        {{"--dry-run", "--", "--dry-run"}, RunMode::Run, true, "--dry-run"},
    };
    for (const Case& c : cases) {
        const CommandOptions options = ParseCommandOptions(c.args);
        // The printed argument list tags each failure so that the case that broke can be found in
        // the table.
        const std::string shown = ::testing::PrintToString(c.args);
        EXPECT_EQ(options.mode, c.mode) << shown;
        // dryRun is not checked for Help or Version. So the true listed for {"--dry-run",
        // "--help"} records what was typed but is never asserted.
        if (c.mode != RunMode::Help && c.mode != RunMode::Version) {
            EXPECT_EQ(options.dryRun, c.dryRun) << shown;
        }
        // This holds even for errors: {"--bogus", "1"} still yields "1", so a bad option does not
        // disturb the time text.
        EXPECT_EQ(ArgumentText(c.args), c.text) << shown;
    }
    // badOption holds the offending argument's own text, here after a valid time has already been
    // seen.
    EXPECT_EQ(ParseCommandOptions({"1", "--nope"}).badOption, "--nope");
}

// "--warn" accepts a value either as the next argument or after "=". The value must be a whole
// number from 0 to 86400. A missing, negative, out-of-range, empty or clock-style value makes the
// whole invocation an Error.
TEST(CommandOptionsTest, WarnTakesSecondsForThisRunOrIsABadInvocation) {
    struct Case {
        std::vector<std::string> args;
        std::optional<int> seconds; // empty: an error
        std::string text;
    };
    const Case cases[] = {
        {{"--warn", "30", "0:5:0"}, 30, "0:5:0"},
        {{"0:5:0", "--warn=0"}, 0, "0:5:0"},
        {{"--warn", "86400", "--dry-run", "1"}, 86400, "1"},
        {{"--", "--warn", "5"}, std::nullopt, "--warn 5"}, // no option after "--"
        {{"--warn"}, std::nullopt, ""},
        {{"--warn", "--dry-run"}, std::nullopt, ""},
        {{"--warn", "86401"}, std::nullopt, ""},
        {{"--warn=-5"}, std::nullopt, ""},
        {{"--warn", "1:0"}, std::nullopt, ""},
        {{"--warn="}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const CommandOptions options = ParseCommandOptions(c.args);
        const std::string shown = ::testing::PrintToString(c.args);
        // A list that begins with "--" has no options, so "--warn" there is plain text and the
        // mode stays Run with no seconds. This uses front(), so every case must have at least one
        // argument.
        const bool afterEnd = c.args.front() == "--";
        // For example, {"--warn", "86401"} has no seconds and no leading "--", so the expected
        // mode is Error. {"--", "--warn", "5"} expects Run.
        EXPECT_EQ(options.mode, c.seconds || afterEnd ? RunMode::Run : RunMode::Error) << shown;
        EXPECT_EQ(options.warnSeconds, c.seconds) << shown;
        // The time text is compared only when the run goes ahead.
        if (options.mode == RunMode::Run) {
            EXPECT_EQ(ArgumentText(c.args), c.text) << shown;
        }
    }
    // The problem text quotes the value exactly as given and names the accepted range.
    EXPECT_EQ(ParseCommandOptions({"--warn", "x"}).problem,
              "invalid number of seconds for '--warn': 'x' (a whole number from 0 to 86400 is "
              "needed)");
    EXPECT_EQ(ParseCommandOptions({"--warn"}).problem, "option '--warn' needs a number of seconds");
    EXPECT_EQ(ParseCommandOptions({"--nope"}).problem, "unknown option '--nope'");
}

TEST(CommandOptionsTest, StatusStopAndPostponeStandAlone) {
    struct Case {
        std::vector<std::string> args;
        RunMode mode;
        int minutes;
        std::string problem; // for RunMode::Error
    };
    // This is joined after a quote and the option's name, so "'--stop" + alone reads as '--stop'
    // followed by the rest of the sentence.
    const std::string alone = "' acts on the running copy and takes no time and no other option";
    const std::string onlyOne = "only one of '--status', '--stop' and '--postpone' can be given";
    // Postpone takes 1 to 1440 minutes, as a separate argument or after "=". A trailing bare "--"
    // is allowed with "--stop", but "--stop", "--", "1" is refused because the "1" is a time.
    // "--help" wins over "--stop". When two stand-alone options are mixed, the only-one message is
    // given rather than the stand-alone one.
    const Case cases[] = {
        {{"--status"}, RunMode::Status, 0, ""},
        {{"--stop"}, RunMode::Stop, 0, ""},
        {{"--postpone", "15"}, RunMode::Postpone, 15, ""},
        {{"--postpone=1440"}, RunMode::Postpone, 1440, ""},
        {{"--postpone", "1"}, RunMode::Postpone, 1, ""},
        {{"--stop", "--"}, RunMode::Stop, 0, ""},
        {{"--stop", "--help"}, RunMode::Help, 0, ""},
        {{"--", "--stop"}, RunMode::Run, 0, ""},
        {{"--postpone"}, RunMode::Error, 0, "option '--postpone' needs a number of minutes"},
        {{"--postpone", "0"},
         RunMode::Error,
         0,
         "invalid number of minutes for '--postpone': '0' (a whole number from 1 to 1440 is "
         "needed)"},
        {{"--postpone=1441"},
         RunMode::Error,
         0,
         "invalid number of minutes for '--postpone': '1441' (a whole number from 1 to 1440 is "
         "needed)"},
        {{"--postpone", "-5"},
         RunMode::Error,
         0,
         "invalid number of minutes for '--postpone': '-5' (a whole number from 1 to 1440 is "
         "needed)"},
        {{"--postpone="},
         RunMode::Error,
         0,
         "invalid number of minutes for '--postpone': '' (a whole number from 1 to 1440 is "
         "needed)"},
        {{"--stop", "--status"}, RunMode::Error, 0, onlyOne},
        {{"--postpone", "5", "--stop"}, RunMode::Error, 0, onlyOne},
        {{"--stop", "0:10:0"}, RunMode::Error, 0, "'--stop" + alone},
        {{"0:10:0", "--status"}, RunMode::Error, 0, "'--status" + alone},
        {{"--postpone", "5", "--dry-run"}, RunMode::Error, 0, "'--postpone" + alone},
        {{"--warn", "30", "--stop"}, RunMode::Error, 0, "'--stop" + alone},
        {{"--stop", "--", "1"}, RunMode::Error, 0, "'--stop" + alone},
    };
    for (const Case& c : cases) {
        const CommandOptions options = ParseCommandOptions(c.args);
        const std::string shown = ::testing::PrintToString(c.args);
        EXPECT_EQ(options.mode, c.mode) << shown;
        // The minutes are compared only in Postpone mode.
        if (c.mode == RunMode::Postpone) {
            EXPECT_EQ(options.postponeMinutes, c.minutes) << shown;
        }
        // This is checked for every case, so each mode other than Error must leave problem empty.
        EXPECT_EQ(options.problem, c.problem) << shown;
    }
    // The minutes are the option's, never part of a time.
    EXPECT_EQ(ArgumentText({"--postpone", "15"}), "");
}

// StatusLine shows the seconds left as h:mm:ss with the hours unbounded, and uses its own word for
// each known action. For example, 3909 s is 1 h (3600) plus 5 min (300) plus 9 s, which gives
// "1:05:09". 360000 s gives "100:00:00". A count of -1 gives one of two fixed sentences, chosen by
// running, and names the action in parentheses.
TEST(StatusLineTest, TheActionsWordsAndTheClock) {
    struct Case {
        bool running;
        std::int64_t left;
        std::string action;
        std::string line;
    };
    const Case cases[] = {
        {true, 599, "Shutdown", "Power off in 0:09:59"},
        {true, 3909, "Sleep", "Suspend in 1:05:09"},
        {true, 0, "Reboot", "Restart in 0:00:00"},
        {true, 360000, "Hibernate", "Hibernate in 100:00:00"},
        {true, 60, "Logoff", "Log off in 0:01:00"},
        {true, -1, "Shutdown", "Counting, never reaching zero (Shutdown)"},
        {false, -1, "Sleep", "Not counting (Sleep)"},
        // A name the program does not know is shown as it came.
        {true, 5, "Nap", "Nap in 0:00:05"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StatusLine(c.running, c.left, c.action), c.line) << c.action << " " << c.left;
    }
}

// Codes are the character codes of the typed text. A keypad digit gives the same code as the
// main-row digit, keypad Enter the same as Return, and Ctrl+letter the control character.
TEST(KeyCodesTest, KeysMapToTheCodesTheFilterExpects) {
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        QString text;
        // Empty means the key gets no code.
        std::optional<std::int16_t> code;
    };
    const Case cases[] = {
        {Qt::Key_5, Qt::NoModifier, "5", 53},
        {Qt::Key_5, Qt::KeypadModifier, "5", 53},
        {Qt::Key_Period, Qt::NoModifier, ".", 46},
        {Qt::Key_Minus, Qt::NoModifier, "-", 45},
        {Qt::Key_A, Qt::NoModifier, "a", 97},
        {Qt::Key_Space, Qt::NoModifier, " ", 32},
        {Qt::Key_Backspace, Qt::NoModifier, "\b", 8},
        {Qt::Key_C, Qt::ControlModifier, "\x03", 3},
        {Qt::Key_X, Qt::ControlModifier, "\x18", 24},
        {Qt::Key_V, Qt::ControlModifier, "\x16", 22},
        {Qt::Key_Z, Qt::ControlModifier, "\x1a", 26},
        {Qt::Key_A, Qt::ControlModifier, "\x01", 1},
        {Qt::Key_W, Qt::ControlModifier, "\x17", 23},
        {Qt::Key_Return, Qt::NoModifier, "\r", 13},
        {Qt::Key_Enter, Qt::KeypadModifier, "\r", 13},
        {Qt::Key_Escape, Qt::NoModifier, "\x1b", 27},
        // Qt's other editing bindings must not slip past the filter.
        {Qt::Key_Insert, Qt::ShiftModifier, "", 22},
        {Qt::Key_Insert, Qt::ControlModifier, "", 3},
        {Qt::Key_Delete, Qt::ShiftModifier, "", 24},
        // Keys that type nothing reach the field without the filter.
        {Qt::Key_Left, Qt::NoModifier, "", std::nullopt},
        {Qt::Key_Delete, Qt::NoModifier, "", std::nullopt},
        {Qt::Key_Home, Qt::NoModifier, "", std::nullopt},
        {Qt::Key_Shift, Qt::ShiftModifier, "", std::nullopt},
        {Qt::Key_5, Qt::ControlModifier, "", std::nullopt},
    };
    for (const Case& c : cases) {
        // The event carries the key, the modifiers and the text. The Insert and Delete cases have
        // empty text yet map to codes, while Ctrl+5 with empty text maps to none.
        const QKeyEvent event(QEvent::KeyPress, c.key, c.mods, c.text);
        EXPECT_EQ(TypedCharacterCode(event), c.code)
            << "key " << std::hex << c.key << " mods " << c.mods.toInt();
    }
}

// The numbers are the mouse messages the tray handler receives: 513 is the press, 515 the
// double-click and 516 the context request.
TEST(TrayMappingTest, ActivationsBecomeWindowsMouseMessages) {
    using Messages = std::vector<std::int32_t>;
    struct Case {
        QSystemTrayIcon::ActivationReason reason;
        Messages xembed;
        Messages statusNotifierItem;
    };
    // MiddleClick and Unknown produce no message under any protocol.
    const Case cases[] = {
        // A host that reports double-clicks gets a press for a click; one
        // that cannot gets both for its single activation.
        {QSystemTrayIcon::Trigger, {513}, {513, 515}},
        {QSystemTrayIcon::DoubleClick, {515}, {515}},
        {QSystemTrayIcon::Context, {516}, {516}},
        {QSystemTrayIcon::MiddleClick, {}, {}},
        {QSystemTrayIcon::Unknown, {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrayMessagesFor(c.reason, TrayProtocol::XEmbed), c.xembed) << c.reason;
        EXPECT_EQ(TrayMessagesFor(c.reason, TrayProtocol::StatusNotifierItem), c.statusNotifierItem)
            << c.reason;
        // With no tray protocol, every activation produces nothing.
        EXPECT_EQ(TrayMessagesFor(c.reason, TrayProtocol::None), Messages{}) << c.reason;
    }
}

// A registered host always gives StatusNotifierItem, whatever the platform. Without one, only
// "xcb" falls back to XEmbed.
TEST(TrayMappingTest, ProtocolFollowsTheHostAndThePlatform) {
    struct Case {
        bool hostRegistered;
        const char* platform;
        TrayProtocol protocol;
    };
    const Case cases[] = {
        {true, "xcb", TrayProtocol::StatusNotifierItem},
        {true, "wayland", TrayProtocol::StatusNotifierItem},
        {true, "offscreen", TrayProtocol::StatusNotifierItem},
        {false, "xcb", TrayProtocol::XEmbed},
        // Qt's fallback tray is X11's: elsewhere there is none to use.
        {false, "wayland", TrayProtocol::None},
        {false, "offscreen", TrayProtocol::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseTrayProtocol(c.hostRegistered, QString::fromLatin1(c.platform)), c.protocol)
            << c.platform << " host " << c.hostRegistered;
    }
}

TEST(TrayMappingTest, TipIsTheTextBeforeTheNul) {
    // The record is filled with spaces so that the bytes after the tip are not zero. The tip must
    // therefore end at the written NUL, not at the spaces or the field's end.
    platform::NotifyIconRecord record{};
    record.fill(' ');
    const std::string tip = "Quillamar - By www.quillamar.example";
    // The tip is copied to the start of its field, and its NUL goes directly after it.
    std::copy(tip.begin(), tip.end(), record.begin() + platform::kRecordTipOffset);
    record[platform::kRecordTipOffset + tip.size()] = 0;
    EXPECT_EQ(TipOfRecord(record), tip);

    // A tip filling all 64 bytes without a NUL stops at the field's end.
    record.fill('x');
    // Here the bytes outside the tip field are 'x' as well. Getting exactly kRecordTipSize
    // characters shows the read never runs past the field.
    EXPECT_EQ(TipOfRecord(record), std::string(platform::kRecordTipSize, 'x'));
}

} // namespace
} // namespace quillamar::qt
