// The Qt window driven as a user would on the offscreen platform, with the
// real logic behind it and the recording fakes for process, store and power.

// Mouse events go through the window, as real ones do: what Qt itself does on
// a press (giving the focus) is part of what is tested.
#define QTEST_QPA_MOUSE_HANDLING

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <sstream>
#include <vector>

#include "app/shutdown.h"
#include "fakes/fake_platform.h"
#include "fixed_size_frame.h"
#include "main_window.h"
#include "refusal_box.h"
#include "termination_signals.h"
#include "tray_icon.h"

namespace quillamar::qt {
namespace {

using platform::Field;

constexpr const char* kStoredChoice = "Quillamar/Type/ShutdownType";

// Returns once the window system has taken every request made before: it
// answers a new window only after them. A Wayland client that ends at once
// may otherwise lose its last requests with its connection.
void SyncWithWindowSystem() {
    QWidget probe;
    probe.resize(1, 1);
    probe.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&probe));
}

class WindowTest : public ::testing::Test {
protected:
    // The platform's frame unless a test asks for the other one.
    explicit WindowTest(FrameKind frame = PlatformFrameKind()) : window(QIcon(), frame) {}

    quillamar::testing::FakePlatform fake;
    MainWindow window;
    // The offscreen platform has no tray: each test says which kind of host
    // it stands in for, and the icon's availability stays false.
    TrayProtocol trayProtocol = TrayProtocol::XEmbed;
    QtShellNotify shell{QIcon(), window.PopupMenu(), [this] { return trayProtocol; }};
    Shutdown logic{Platform{window, fake, fake, fake, shell}};

    void Start(const std::string& commandLine = "") {
        fake.commandLine = commandLine;
        window.SetTrayPresence([this] { return shell.IconShown(); });
        window.Attach(logic);
        shell.SetMessageHandler([this](std::int32_t message) {
            window.Notify([message](Shutdown& s) { s.HandleTrayMessage(message); });
        });
        window.LoadAndShow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    QLineEdit* F(Field field) { return window.Field(field); }
    QWidget* Focused() { return QApplication::focusWidget(); }

    void Type(Field field, const QString& keys) { QTest::keyClicks(F(field), keys); }
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(Focused(), static_cast<Qt::Key>(key), mods);
    }
    // Focuses a field by Tab/Backtab from hours, as a user would.
    void TabTo(Field field) {
        F(Field::Hours)->setFocus(Qt::OtherFocusReason);
        for (int i = 0; i < static_cast<int>(field); ++i)
            Key(Qt::Key_Tab);
        ASSERT_EQ(Focused(), F(field));
    }
    std::string Time() {
        return (F(Field::Hours)->text() + ":" + F(Field::Minutes)->text() + ":" +
                F(Field::Seconds)->text())
            .toStdString();
    }
    bool Called(const std::string& prefix) {
        return std::any_of(fake.calls.begin(), fake.calls.end(),
                           [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
    }
};

TEST_F(WindowTest, LayoutTitleTabOrderAndFirstFocus) {
    Start();
    const double scale = window.logicalDpiX() / 1440.0;
    EXPECT_EQ(window.size(), QSize(qRound(5415 * scale), qRound(765 * scale)));
    if (window.logicalDpiX() == 96) {
        EXPECT_EQ(window.size(), QSize(361, 51));
    }
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_EQ(window.windowTitle(), "Quillamar - By www.quillamar.example");
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(window.font().bold());
    EXPECT_DOUBLE_EQ(window.font().pointSizeF(), 6.75);
    EXPECT_EQ(F(Field::Hours)->geometry(), QRect(qRound(1620 * scale), qRound(60 * scale),
                                                 qRound(375 * scale), qRound(270 * scale)));

    EXPECT_EQ(Focused(), F(Field::Hours));
    EXPECT_EQ(F(Field::Hours)->selectedText(), "0");
    const QWidget* order[] = {F(Field::Minutes), F(Field::Seconds), window.Command1(),
                              window.Combo1(), F(Field::Hours)};
    for (const QWidget* expected : order) {
        Key(Qt::Key_Tab);
        EXPECT_EQ(Focused(), expected) << expected->objectName().toStdString();
    }
    EXPECT_EQ(window.Combo1()->currentText(), "Shutdown");
}

TEST_F(WindowTest, EveryControlHasAnAccessibleNameAndRole) {
    Start("0:1:0");
    const struct {
        QWidget* control;
        const char* name;
        QAccessible::Role role;
    } controls[] = {
        {F(Field::Hours), "Hours", QAccessible::EditableText},
        {F(Field::Minutes), "Minutes", QAccessible::EditableText},
        {F(Field::Seconds), "Seconds", QAccessible::EditableText},
        {window.Command1(), "Stop", QAccessible::Button},
        // Qt on Linux names a list by the entry it shows, and by its label.
        {window.Combo1(), "Shutdown", QAccessible::ComboBox},
    };
    const char* labels[] = {"Hours:", "Minutes:", "Seconds:", nullptr, "Action at zero"};
    for (std::size_t i = 0; i < std::size(controls); ++i) {
        const auto& c = controls[i];
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(c.control);
        ASSERT_NE(accessible, nullptr) << c.name;
        EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), c.name);
        EXPECT_EQ(accessible->role(), c.role) << c.name;
        const auto labelledBy = accessible->relations(QAccessible::Label);
        if (labels[i] == nullptr) {
            EXPECT_TRUE(labelledBy.isEmpty()) << c.name;
            continue;
        }
        ASSERT_EQ(labelledBy.size(), 1) << c.name;
        EXPECT_EQ(labelledBy.front().first->text(QAccessible::Name).toStdString(), labels[i]);
    }
}

// While counting the fields take no input, but the time left they show is
// drawn in the normal text colour, not the grey of disabled text.
TEST_F(WindowTest, TheTimeLeftIsDrawnInTheNormalTextColourWhileCounting) {
    Start("0:1:0");
    QLineEdit* minutes = F(Field::Minutes);
    ASSERT_FALSE(minutes->isEnabled());
    const QColor normal = minutes->palette().color(QPalette::Active, QPalette::Text);
    EXPECT_EQ(minutes->palette().color(QPalette::Disabled, QPalette::Text), normal);
    const QImage drawn = minutes->grab().toImage();
    int darkest = 255;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x)
            darkest = std::min(darkest, qGray(drawn.pixel(x, y)));
    }
    EXPECT_LE(darkest, qGray(normal.rgb()) + 24) << "the digit is drawn greyed";
}

TEST_F(WindowTest, CommandLineTimeStartsWithFocusOnTheButton) {
    Start("0:1:30");
    EXPECT_EQ(Time(), "0:1:30");
    EXPECT_EQ(window.Command1()->text(), "Stop");
    EXPECT_FALSE(F(Field::Hours)->isEnabled());
    EXPECT_EQ(Focused(), window.Command1());
}

TEST_F(WindowTest, TypedCharactersAreFilteredAndLimitedToTwo) {
    Start();
    struct Case {
        QString keys;
        QString shown;
    };
    // Each case starts from "0" selected in the hours field.
    const Case cases[] = {
        {"5", "5"},   {"123", "12"}, {"a", "0"},   {" ", "0"},
        {"-.", "-."}, {"5-", "5-"},  {"x7y", "7"}, {"..", ".."},
    };
    for (const Case& c : cases) {
        window.ShowFieldText(Field::Hours, "0");
        F(Field::Hours)->selectAll();
        Type(Field::Hours, c.keys);
        EXPECT_EQ(F(Field::Hours)->text(), c.shown) << c.keys.toStdString();
    }
}

TEST_F(WindowTest, EveryCharacterTypedWithModifiersIsFilteredAndLimited) {
    Start();
    // Where AltGr is Ctrl+Alt, that is how characters are typed; other Ctrl
    // chords type nothing, and none may slip text in past the filter.
    const Qt::KeyboardModifiers altGr = Qt::ControlModifier | Qt::AltModifier;
    struct Case {
        QString keys;
        Qt::KeyboardModifiers mods;
        QString shown;
    };
    const Case cases[] = {
        {"1", altGr, "1"},
        {"123", altGr, "12"},
        {"-.", altGr, "-."},
        {",", altGr, "0"},
        {"a", altGr, "0"},
        {"!", altGr | Qt::ShiftModifier, "0"},
        {"1", Qt::ControlModifier, "0"},
        {"1", Qt::ControlModifier | Qt::KeypadModifier, "0"},
        {"w", Qt::ControlModifier | Qt::MetaModifier, "0"},
    };
    for (const Case& c : cases) {
        window.ShowFieldText(Field::Hours, "0");
        F(Field::Hours)->selectAll();
        QTest::keyClicks(F(Field::Hours), c.keys, c.mods);
        EXPECT_EQ(F(Field::Hours)->text().toStdString(), c.shown.toStdString())
            << c.keys.toStdString() << " with modifiers " << c.mods;
    }
}

TEST_F(WindowTest, KeySequencesActAsTheirCodes) {
    Start();
    Type(Field::Hours, "12");
    QApplication::clipboard()->setText("34");

    Key(Qt::Key_V, Qt::ControlModifier); // paste: discarded
    Key(Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(F(Field::Hours)->text(), "12");
    Key(Qt::Key_Z, Qt::ControlModifier); // undo: discarded
    EXPECT_EQ(F(Field::Hours)->text(), "12");
    Key(Qt::Key_A, Qt::ControlModifier); // select-all: discarded
    EXPECT_FALSE(F(Field::Hours)->hasSelectedText());
    Key(Qt::Key_Return); // discarded: must not press anything either
    Key(Qt::Key_Escape);
    EXPECT_EQ(window.Command1()->text(), "Start");

    F(Field::Hours)->selectAll();
    Key(Qt::Key_C, Qt::ControlModifier); // copy reaches the field
    EXPECT_EQ(QApplication::clipboard()->text(), "12");
    Key(Qt::Key_End);
    Key(Qt::Key_Backspace); // reaches the field
    EXPECT_EQ(F(Field::Hours)->text(), "1");
    F(Field::Hours)->selectAll();
    Key(Qt::Key_X, Qt::ControlModifier); // cut reaches the field
    EXPECT_EQ(F(Field::Hours)->text(), "");
    EXPECT_EQ(QApplication::clipboard()->text(), "1");
}

TEST_F(WindowTest, EnterAndSpaceOnTheFocusedButtonClickIt) {
    Start();
    TabTo(Field::Seconds);
    Type(Field::Seconds, "30");
    // Not the window's default button: Enter in a field clicks nothing.
    EXPECT_FALSE(window.Command1()->isDefault());
    Key(Qt::Key_Return);
    EXPECT_EQ(window.Command1()->text().toStdString(), "Start");
    Key(Qt::Key_Tab);
    ASSERT_EQ(Focused(), window.Command1());
    struct Press {
        int key;
        Qt::KeyboardModifiers mods;
        const char* after;
    };
    const Press presses[] = {{Qt::Key_Return, Qt::NoModifier, "Stop"},
                             {Qt::Key_Enter, Qt::KeypadModifier, "Start"},
                             {Qt::Key_Space, Qt::NoModifier, "Stop"},
                             {Qt::Key_Space, Qt::NoModifier, "Start"}};
    for (const Press& p : presses) {
        Key(p.key, p.mods);
        EXPECT_EQ(window.Command1()->text().toStdString(), p.after) << p.key;
        EXPECT_EQ(Focused(), window.Command1()) << p.key;
    }
}

TEST_F(WindowTest, AKeyHeldOnTheButtonClicksItOnce) {
    Start();
    TabTo(Field::Seconds);
    Type(Field::Seconds, "30");
    Key(Qt::Key_Tab);
    ASSERT_EQ(Focused(), window.Command1());
    const char* after = "Stop";
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        // As X delivers a held key: the press, then release and press again
        // marked as repeats, then the real release.
        const auto send = [&](QEvent::Type type, bool repeat) {
            QKeyEvent event(type, key, Qt::NoModifier, key == Qt::Key_Space ? " " : "\r", repeat);
            QApplication::sendEvent(window.Command1(), &event);
        };
        send(QEvent::KeyPress, false);
        for (int i = 0; i < 5; ++i) {
            send(QEvent::KeyRelease, true);
            send(QEvent::KeyPress, true);
        }
        send(QEvent::KeyRelease, false);
        EXPECT_EQ(window.Command1()->text().toStdString(), after) << key;
        after = std::string_view(after) == "Stop" ? "Start" : "Stop";
    }
}

TEST_F(WindowTest, ProgrammaticTextIsNotCutByTheTypingLimit) {
    Start();
    Type(Field::Hours, "99");
    TabTo(Field::Minutes);
    Type(Field::Minutes, "60"); // the carry runs as the second character lands
    EXPECT_EQ(Time(), "100:0:0");
    TabTo(Field::Seconds);
    Type(Field::Seconds, "75");
    EXPECT_EQ(Time(), "100:1:15");
}

TEST_F(WindowTest, RefusedFocusMoveKeepsFocusAndSwallowsTheClick) {
    Start();
    TabTo(Field::Minutes);
    Type(Field::Minutes, "5");
    F(Field::Hours)->setFocus(Qt::MouseFocusReason);
    Type(Field::Hours, "-");

    // By mouse onto the button: the field resets, keeps the focus, and the
    // click does not start the countdown.
    QTest::mouseClick(window.Command1(), Qt::LeftButton);
    EXPECT_EQ(F(Field::Hours)->text(), "0");
    EXPECT_EQ(Focused(), F(Field::Hours));
    EXPECT_EQ(window.Command1()->text(), "Start");
    // The focus never left, so no got-focus rule selected the text.
    EXPECT_FALSE(F(Field::Hours)->hasSelectedText());

    // By mouse onto the list: its popup does not open. (The caret follows
    // the "0", so Backspace empties the field first.)
    Key(Qt::Key_Backspace);
    Type(Field::Hours, ".");
    QTest::mouseClick(window.Combo1(), Qt::LeftButton);
    EXPECT_EQ(F(Field::Hours)->text(), "0");
    EXPECT_EQ(Focused(), F(Field::Hours));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    // By mouse onto another field, and by Tab.
    Key(Qt::Key_Backspace);
    Type(Field::Hours, "-");
    QTest::mouseClick(F(Field::Seconds), Qt::LeftButton);
    EXPECT_EQ(Focused(), F(Field::Hours));
    Key(Qt::Key_Backspace);
    Type(Field::Hours, "-");
    Key(Qt::Key_Tab);
    EXPECT_EQ(F(Field::Hours)->text(), "0");
    EXPECT_EQ(Focused(), F(Field::Hours));
    EXPECT_FALSE(F(Field::Hours)->hasSelectedText());

    // The next click, from a valid field, goes through.
    QTest::mouseClick(window.Command1(), Qt::LeftButton);
    EXPECT_EQ(Focused(), window.Command1());
    EXPECT_EQ(window.Command1()->text(), "Stop");
    EXPECT_EQ(Time(), "0:5:0");
}

TEST_F(WindowTest, RefusedMoveToAFieldThatHoldsNoNumberRunsNoOtherCheck) {
    Start("1:x:5");
    ASSERT_EQ(Time(), "1:x:5");
    ASSERT_EQ(Focused(), F(Field::Hours));
    QWidget* minutes = F(Field::Minutes);
    const struct {
        const char* what;
        std::function<void()> move;
    } moves[] = {
        {"left press", [&] { QTest::mouseClick(minutes, Qt::LeftButton); }},
        {"right press", [&] { QTest::mouseClick(minutes, Qt::RightButton); }},
        {"middle press", [&] { QTest::mouseClick(minutes, Qt::MiddleButton); }},
        // Any other move, which Qt makes before the field can refuse it.
        {"unchecked move", [&] { minutes->setFocus(Qt::OtherFocusReason); }},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.what);
        Key(Qt::Key_Backspace);
        ASSERT_EQ(F(Field::Hours)->text().toStdString(), "");
        m.move();
        EXPECT_EQ(Focused(), F(Field::Hours));
        // Only the field being left was checked: the minutes keep their "x".
        EXPECT_EQ(Time(), "0:x:5");
        EXPECT_EQ(logic.FieldText(Field::Minutes), "x");
    }
}

TEST_F(WindowTest, EditsByKeysThatTypeNoCharacterReachTheRules) {
    Start();
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
    };
    const Case cases[] = {{Qt::Key_Delete, Qt::NoModifier}, {Qt::Key_Delete, Qt::ControlModifier}};
    for (const Case& c : cases) {
        // "5." is a number; deleting the "5" leaves ".", which is none, so
        // leaving for the button must refuse.
        Type(Field::Hours, "5.");
        Key(Qt::Key_Home);
        Key(c.key, c.mods);
        ASSERT_EQ(F(Field::Hours)->text(), ".") << c.key;
        QTest::mouseClick(window.Command1(), Qt::LeftButton);
        EXPECT_EQ(F(Field::Hours)->text(), "0") << c.key;
        EXPECT_EQ(window.Command1()->text(), "Start") << c.key;
        F(Field::Hours)->selectAll();
    }
}

TEST_F(WindowTest, WholeTextIsSelectedOnFocusAndOnEveryButtonPress) {
    Start();
    Type(Field::Hours, "12");
    TabTo(Field::Minutes);
    EXPECT_EQ(F(Field::Minutes)->selectedText(), "0");
    Type(Field::Minutes, "5");
    EXPECT_EQ(F(Field::Minutes)->text(), "5"); // replaced, not "05" or "50"

    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
        F(Field::Hours)->deselect();
        QTest::mouseClick(F(Field::Hours), button, Qt::NoModifier, QPoint(3, 5));
        EXPECT_EQ(F(Field::Hours)->selectedText(), "12") << button;
    }
    // The middle button must not paste the X selection past the filter.
    EXPECT_EQ(F(Field::Hours)->text(), "12");
}

TEST_F(WindowTest, UserSelectionsAreStoredButMirroredOnesAreNot) {
    Start();
    EXPECT_EQ(fake.store.count(kStoredChoice), 0u); // the restored default is not written
    window.Combo1()->setFocus(Qt::TabFocusReason);
    Key(Qt::Key_Up);
    EXPECT_EQ(window.Combo1()->currentText(), "Reboot");
    EXPECT_EQ(fake.store[kStoredChoice], "Reboot");
    window.ShowListSelection(4);
    EXPECT_EQ(window.Combo1()->currentText(), "Sleep");
    EXPECT_EQ(fake.store[kStoredChoice], "Reboot");
}

TEST_F(WindowTest, WithoutATrayTheCloseBoxMinimisesAndATrayDoubleClickRestores) {
    Start();
    ASSERT_FALSE(shell.IconShown()); // the offscreen platform has no tray
    ASSERT_NE(shell.TrayIcon(), nullptr);
    bool cancel = false;
    logic.OnQueryClose(kCloseByUser, cancel);
    EXPECT_TRUE(cancel);
    EXPECT_TRUE(window.isMinimized());
    EXPECT_FALSE(window.IsWindowVisible());

    // A host that reports double-clicks: the click alone leaves the window
    // where it is, the double-click brings it back.
    emit shell.TrayIcon()->activated(QSystemTrayIcon::Trigger);
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.IsWindowVisible());
    emit shell.TrayIcon()->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.IsWindowVisible(); }, 5000));
}

TEST_F(WindowTest, OneStatusNotifierActivationShowsTheHiddenWindow) {
    trayProtocol = TrayProtocol::StatusNotifierItem;
    Start();
    ASSERT_NE(shell.TrayIcon(), nullptr);
    // Such a host draws the menu itself, from the one exported with the icon.
    EXPECT_EQ(shell.TrayIcon()->contextMenu(), window.PopupMenu());
    window.SetWindowVisible(false);
    ASSERT_FALSE(window.IsWindowVisible());
    emit shell.TrayIcon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.IsWindowVisible(); }, 5000));
}

TEST_F(WindowTest, WhereQtHasNoTrayNoIconIsMade) {
    trayProtocol = TrayProtocol::None;
    Start();
    EXPECT_EQ(shell.TrayIcon(), nullptr);
    EXPECT_FALSE(shell.IconShown());
    bool cancel = false;
    logic.OnQueryClose(kCloseByUser, cancel);
    EXPECT_TRUE(cancel);
    // Minimised, not hidden: nothing could bring a hidden window back.
    EXPECT_TRUE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
    // This test also runs under a compositor, which must see the request
    // before the window goes.
    SyncWithWindowSystem();
}

TEST_F(WindowTest, ContextActivationOpensTheMenuAndShowWindowWorks) {
    Start();
    window.SetWindowVisible(false);
    ASSERT_FALSE(window.IsWindowVisible());
    bool menuSeen = false;
    // The menu runs its own event loop: it is answered from a timer.
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return;
        answer.stop();
        menuSeen = true;
        EXPECT_EQ(menu->actions().size(), 2);
        EXPECT_EQ(menu->actions().at(0)->text(), "Show Window");
        EXPECT_EQ(menu->actions().at(1)->text(), "Exit");
        menu->actions().at(0)->trigger();
        menu->close();
    });
    answer.start();
    emit shell.TrayIcon()->activated(QSystemTrayIcon::Context);
    // The activation is delivered once the icon's own handling is over.
    EXPECT_FALSE(menuSeen);
    EXPECT_TRUE(QTest::qWaitFor([&] { return menuSeen; }, 5000));
    EXPECT_TRUE(window.IsWindowVisible());
}

// A Wayland compositor's close (Alt+F4, a task bar's Close) reaches the
// window through QWindow::close(), which Qt does not mark spontaneous.
TEST_F(WindowTest, TheWindowSystemsCloseIsTheUsersAndOnlyHides) {
    Start();
    ASSERT_NE(shell.TrayIcon(), nullptr);
    window.windowHandle()->close();
    EXPECT_NE(shell.TrayIcon(), nullptr);
    EXPECT_TRUE(window.isMinimized() || !window.isVisible());
    // A close the program starts for another cause still goes on.
    window.CloseForOtherCause();
    EXPECT_EQ(shell.TrayIcon(), nullptr);
}

TEST_F(WindowTest, CloseForAnotherCauseGoesOnAndRemovesTheIcon) {
    Start();
    ASSERT_NE(shell.TrayIcon(), nullptr);
    window.CloseForOtherCause();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(shell.TrayIcon(), nullptr);
    EXPECT_FALSE(Called("EndProgram"));
    EXPECT_FALSE(Called("ExitWindowsEx"));
}

TEST_F(WindowTest, QuitRequestWhileHiddenClosesForAnotherCause) {
    Start();
    ASSERT_NE(shell.TrayIcon(), nullptr);
    window.hide(); // as the close box does where there is a tray
    // What the session manager's end of the session sends the application.
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    EXPECT_EQ(shell.TrayIcon(), nullptr);
    EXPECT_FALSE(Called("EndProgram"));
    EXPECT_FALSE(Called("ExitWindowsEx"));
}

// A store whose read raises a termination signal: it is handled in the
// pending-event run that follows the read in the start-up sequence.
class SignalDuringRead : public quillamar::testing::FakePlatform {
public:
    std::string Read(const std::string& application, const std::string& section,
                     const std::string& key) override {
        ::raise(SIGTERM);
        return FakePlatform::Read(application, section, key);
    }
};

TEST(StartUpTest, TerminationSignalDuringTheStartUpEndsTheProgramUnshown) {
    SignalDuringRead fake;
    fake.commandLine = "0:0:5";
    MainWindow window{QIcon()};
    Shutdown logic{Platform{window, fake, fake, fake, fake}};
    window.Attach(logic);
    TerminationSignals termination([&window] { window.CloseForOtherCause(); });

    // As main() does; a guard ends the loop should nothing else.
    window.LoadAndShow();
    QTimer::singleShot(10000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(window.isVisible());
    // The termination step ran, once; the rest of the sequence did not: no
    // countdown, no icon.
    EXPECT_EQ(fake.CallsStartingWith(
                  {"Shell_NotifyIconA", "EndProgram", "ExitWindowsEx", "SetSystemPowerState"}),
              std::vector<std::string>{"Shell_NotifyIconA(NIM_DELETE)"});
    EXPECT_EQ(logic.Command1Caption(), "Start");
}

TEST_F(WindowTest, HiddenWindowsFieldsCatchUpWhenShown) {
    Start("0:0:9");
    window.hide(); // as the close box does where there is a tray
    ASSERT_TRUE(QTest::qWaitFor([&] { return logic.FieldText(Field::Seconds) == "8"; }, 5000));
    // Nothing is laid out for a window nobody sees.
    EXPECT_EQ(F(Field::Seconds)->text(), "9");
    window.SetWindowVisible(true);
    EXPECT_EQ(F(Field::Seconds)->text().toStdString(), logic.FieldText(Field::Seconds));
}

TEST_F(WindowTest, TicksCountDownToTheChosenRequest) {
    Start("0:0:2");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Called("ExitWindowsEx(12"); }, 10000));
    EXPECT_TRUE(Called("EndProgram"));
    EXPECT_EQ(Time(), "0:0:0");
}

// ----- The frame a window has on Wayland ----------------------------------
// These run on the offscreen platform and again under a Wayland compositor
// (the end-to-end case fixed-size-widgets), where the states are the
// compositor's doing and a surface of the wrong size ends the connection.

class OwnFrameTest : public WindowTest {
protected:
    OwnFrameTest() : WindowTest(FrameKind::Own) {}
};

constexpr Qt::WindowStates kForcedStates = Qt::WindowMaximized | Qt::WindowFullScreen;

// The window states the platform (a compositor) reported for a window, and
// the sizes the window took, from the events they came with.
class PlatformReports : public QObject {
public:
    explicit PlatformReports(QWidget& window) {
        window.windowHandle()->installEventFilter(this);
        window.installEventFilter(this);
    }

    // A state that fixes the size from outside was reported, then taken back.
    bool ForcedThenNormal() const {
        const auto forced = std::find_if(m_states.begin(), m_states.end(),
                                         [](Qt::WindowStates s) { return s & kForcedStates; });
        return forced != m_states.end() && !(m_states.back() & kForcedStates);
    }
    std::string Text() const {
        std::ostringstream text;
        text << "states";
        for (Qt::WindowStates s : m_states)
            text << " " << s.toInt();
        text << ", sizes";
        for (QSize s : m_sizes)
            text << " " << s.width() << "x" << s.height();
        return text.str();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only the platform's reports reach the QWindow spontaneously.
        if (event->type() == QEvent::WindowStateChange && event->spontaneous()) {
            if (auto* handle = qobject_cast<QWindow*>(watched))
                m_states.push_back(handle->windowStates());
        } else if (event->type() == QEvent::Resize && watched->isWidgetType()) {
            m_sizes.push_back(static_cast<QResizeEvent*>(event)->size());
        }
        return false;
    }

private:
    std::vector<Qt::WindowStates> m_states;
    std::vector<QSize> m_sizes;
};

// Each state that takes a window's size out of its hands is obeyed, then
// undone: the window normal again, at its own size.
void ExpectForcedStatesUndone(QWidget& window) {
    const QSize fixed = window.size();
    const struct {
        const char* what;
        std::function<void()> ask;
    } requests[] = {
        {"showMaximized", [&] { window.showMaximized(); }},
        {"showFullScreen", [&] { window.showFullScreen(); }},
        {"maximised and full screen", [&] { window.setWindowState(kForcedStates); }},
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request.what);
        PlatformReports reports(window);
        request.ask();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return reports.ForcedThenNormal() && window.size() == fixed &&
                       !(window.windowState() & kForcedStates);
            },
            10000))
            << reports.Text() << "; now " << window.windowState().toInt();
    }
    // A compositor answers a new surface only after all that came before it:
    // had it refused a buffer, the connection, and this process, would be gone.
    window.hide();
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.size(), fixed);
}

TEST_F(OwnFrameTest, MainWindowObeysAndUndoesForcedStates) {
    Start("0:5:0");
    ExpectForcedStatesUndone(window);
    EXPECT_EQ(window.Command1()->text(), "Stop");
}

TEST(OwnFrameBoxTest, RefusalBoxObeysAndUndoesForcedStates) {
    RefusalBox box(QStringLiteral("Hibernate was refused: it is not supported on this machine "
                                  "(org.freedesktop.login1.SleepVerbNotSupported)"),
                   FrameKind::Own);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    ExpectForcedStatesUndone(box);
}

TEST_F(OwnFrameTest, TitleStripClosesAsTheUserDoesAndNothingElse) {
    trayProtocol = TrayProtocol::None;
    Start();
    auto* strip = window.findChild<QWidget*>("titleStrip");
    auto* closeBox = window.findChild<QToolButton*>("closeBox");
    ASSERT_NE(strip, nullptr);
    ASSERT_NE(closeBox, nullptr);
    const QSize size = window.size();
    // A press on the strip moves no focus, as on a window manager's frame:
    // the half-typed field is not checked, and keeps the focus and its text.
    Type(Field::Hours, "-");
    const QPoint onTitle(strip->width() / 3, strip->height() / 2);
    QTest::mouseClick(strip, Qt::LeftButton, Qt::NoModifier, onTitle);
    QTest::mouseDClick(strip, Qt::LeftButton, Qt::NoModifier, onTitle);
    QCoreApplication::processEvents();
    EXPECT_EQ(Focused(), F(Field::Hours));
    EXPECT_EQ(F(Field::Hours)->text(), "-");
    EXPECT_FALSE(window.windowState() &
                 (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized));
    EXPECT_EQ(window.size(), size);

    // The user's close: without a tray it minimises the window.
    QTest::mouseClick(closeBox, Qt::LeftButton);
    EXPECT_TRUE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
}

TEST(OwnFrameBoxTest, ReturnOrTheCloseBoxDismissesTheRefusalBox) {
    const struct {
        const char* what;
        std::function<void(RefusalBox&)> dismiss;
        int result;
    } cases[] = {
        {"Return", [](RefusalBox& box) { QTest::keyClick(&box, Qt::Key_Return); },
         QDialog::Accepted},
        {"close box",
         [](RefusalBox& box) {
             QTest::mouseClick(box.findChild<QToolButton*>("closeBox"), Qt::LeftButton);
         },
         QDialog::Rejected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RefusalBox box(QStringLiteral("Suspend was refused"), FrameKind::Own);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        c.dismiss(box);
        EXPECT_FALSE(box.isVisible());
        EXPECT_EQ(box.result(), c.result);
    }
}

TEST(OwnFrameTitleTest, TheTitleFitsOrIsCutWithAnEllipsis) {
    const QString title = QStringLiteral("Quillamar - By www.quillamar.example");
    const struct {
        int clientWidth;
        bool whole;
    } cases[] = {{2000, true}, {150, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clientWidth);
        QWidget window;
        window.setWindowTitle(title);
        FixedSizeFrame frame(window, FrameKind::Own);
        frame.SetClientSize(QSize(c.clientWidth, 50));
        const auto* shown = window.findChild<QLabel*>("title");
        ASSERT_NE(shown, nullptr);
        if (c.whole) {
            EXPECT_EQ(shown->text(), title);
            EXPECT_EQ(shown->toolTip(), "");
        } else {
            ASSERT_TRUE(shown->text().endsWith(QChar(0x2026))) << shown->text().toStdString();
            EXPECT_TRUE(title.startsWith(shown->text().chopped(1)));
            EXPECT_LT(shown->text().size(), title.size());
            EXPECT_EQ(shown->toolTip(), title);
        }
        window.setWindowTitle(QStringLiteral("Q"));
        EXPECT_EQ(shown->text(), "Q");
    }
}

} // namespace
} // namespace quillamar::qt
