// The "Shutdown" window on Qt (see main_window.h).
#include "main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>

#include <cstdio>
#include <exception>

#include "app/layout.h"
#include "app/shutdown.h"
#include "refusal_box.h"

namespace quillamar::qt {

namespace {

QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// UTF-16 position of the code point at index codePoints, clamped to the text.
int Utf16Offset(const QString& text, int from, int codePoints) {
    int pos = from;
    for (int i = 0; i < codePoints && pos < text.size(); ++i) {
        pos += (text.at(pos).isHighSurrogate() && pos + 1 < text.size()) ? 2 : 1;
    }
    return pos;
}

std::size_t FieldIndex(platform::Field field) { return static_cast<std::size_t>(field); }

// Unwinds the logic's handler that let pending events run when the window
// closed meanwhile: nothing of it is left to do. Notify() catches it.
struct WindowClosed {};

// Platforms without a window stack (the offscreen one among them) have no
// raise and say so on every call.
void RaiseWhereStacked(QWidget& window) {
    static const bool stacked = !QGuiApplication::platformName().startsWith(u"offscreen") &&
                                !QGuiApplication::platformName().startsWith(u"minimal");
    if (stacked) window.raise();
}

// The keys that press a focused push button.
bool IsButtonKey(const QKeyEvent& event) {
    return event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter ||
           event.key() == Qt::Key_Space || event.key() == Qt::Key_Select;
}

// Runs a callback when the application is asked to quit, before Qt acts on it.
class QuitWatcher : public QObject {
public:
    explicit QuitWatcher(std::function<void()> onQuit) : m_onQuit(std::move(onQuit)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) m_onQuit();
        return false;
    }

private:
    std::function<void()> m_onQuit;
};

} // namespace

MainWindow::MainWindow(QIcon icon, FrameKind frame, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_icon(std::move(icon)), m_frame(*this, frame), m_timer1(layout::kTimerIntervalMs, this) {
    setObjectName("Shutdown");
    setWindowTitle(ToQString(layout::kWindowTitle));
    setWindowIcon(m_icon);
    QFont font(ToQString(layout::kFontFace));
    font.setPointSizeF(layout::kFontPoints);
    font.setWeight(QFont::Bold);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    setFont(font);
    BuildLayout();
    m_frame.SetCloseBoxAction([this] { CloseByUser(); });
    m_timer1.SetOnTick([this] { Notify([](Shutdown& logic) { logic.OnTimer1Tick(); }); });

    // The session manager ends the session with a quit request, before which
    // Qt closes only the windows that are shown: a window hidden in the tray
    // must still close for another cause, so that its termination step runs.
    m_quitWatcher = std::make_unique<QuitWatcher>([this] {
        if (!m_closed) CloseForOtherCause();
    });
    QCoreApplication::instance()->installEventFilter(m_quitWatcher.get());
}

MainWindow::~MainWindow() = default;

int MainWindow::Pixels(int twips) const {
    return qRound(twips * logicalDpiX() / static_cast<double>(layout::kTwipsPerInch));
}

void MainWindow::Place(QWidget* widget, int left, int top, int width, int height) {
    widget->setGeometry(Pixels(left), Pixels(top), Pixels(width), Pixels(height));
}

void MainWindow::BuildLayout() {
    m_frame.SetClientSize(QSize(Pixels(layout::kClientWidth), Pixels(layout::kClientHeight)));
    QWidget* client = m_frame.Client();

    // Created in the window's own order; the tab order is set below.
    m_combo1 = new QComboBox(client);
    m_combo1->setObjectName("Combo1");
    m_combo1->setEditable(false);
    for (std::string_view name : layout::kActionNames)
        m_combo1->addItem(ToQString(name));
    m_combo1->setCurrentIndex(-1);
    // Like the fields and the button, it takes the focus on a press from
    // this window, not from Qt (see FocusForPress).
    m_combo1->setFocusPolicy(Qt::TabFocus);
    Place(m_combo1, layout::kCombo1.left, layout::kCombo1.top, layout::kCombo1.width,
          layout::kCombo1.height);
    QObject::connect(m_combo1, &QComboBox::activated, this, [this](int index) {
        if (m_mirroring > 0) return;
        Notify([index](Shutdown& logic) { logic.OnCombo1Select(index); });
    });

    const struct {
        platform::Field field;
        const char* name;
        std::string_view accessibleName;
        layout::Rect rect;
    } fields[] = {
        {platform::Field::Seconds, "txtSeconds", layout::kTxtSecondsAccessibleName,
         layout::kTxtSeconds},
        {platform::Field::Minutes, "txtMinutes", layout::kTxtMinutesAccessibleName,
         layout::kTxtMinutes},
        {platform::Field::Hours, "txtHours", layout::kTxtHoursAccessibleName, layout::kTxtHours},
    };
    for (const auto& entry : fields) {
        auto* edit = new TimeField(entry.field, layout::kFieldTypingLimit, *this, client);
        edit->setObjectName(entry.name);
        edit->setAccessibleName(ToQString(entry.accessibleName));
        // While counting the fields are disabled, yet the time left is what
        // the user reads there: drawn in the normal text colour, not greyed.
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Disabled, QPalette::Text,
                         palette.color(QPalette::Active, QPalette::Text));
        edit->setPalette(palette);
        edit->setText("0");
        Place(edit, entry.rect.left, entry.rect.top, entry.rect.width, entry.rect.height);
        m_fields[FieldIndex(entry.field)] = edit;
    }

    m_command1 = new QPushButton(ToQString(layout::kStartCaption), client);
    m_command1->setObjectName("Command1");
    // Enter on the focused button presses it; it is still not a default button,
    // since this is no dialog.
    m_command1->setAutoDefault(true);
    m_command1->setFocusPolicy(Qt::TabFocus);
    Place(m_command1, layout::kCommand1.left, layout::kCommand1.top, layout::kCommand1.width,
          layout::kCommand1.height);
    QObject::connect(m_command1, &QPushButton::clicked, this,
                     [this] { Notify([](Shutdown& logic) { logic.OnCommand1Click(); }); });

    const struct {
        const char* name;
        std::string_view caption;
        layout::Rect rect;
        // The control the label names for screen readers, if any.
        QWidget* names;
    } labels[] = {
        {"Label4", layout::kLabel4Caption, layout::kLabel4, nullptr},
        {"Label3", layout::kLabel3Caption, layout::kLabel3, Field(platform::Field::Seconds)},
        {"Label2", layout::kLabel2Caption, layout::kLabel2, Field(platform::Field::Minutes)},
        {"Label1", layout::kLabel1Caption, layout::kLabel1, Field(platform::Field::Hours)},
    };
    for (const auto& entry : labels) {
        auto* label = new QLabel(ToQString(entry.caption), client);
        label->setObjectName(entry.name);
        label->setBuddy(entry.names);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setFocusPolicy(Qt::NoFocus);
        label->setAutoFillBackground(false);
        label->setAttribute(Qt::WA_TranslucentBackground);
        Place(label, entry.rect.left, entry.rect.top, entry.rect.width, entry.rect.height);
    }
    // The list shows no label of its own; screen readers find it by this one,
    // which is never shown (on Linux Qt names a list by its text and its label).
    auto* comboLabel = new QLabel(ToQString(layout::kCombo1AccessibleName), client);
    comboLabel->setObjectName("Combo1Label");
    comboLabel->setBuddy(m_combo1);
    comboLabel->hide();

    setTabOrder(m_fields[FieldIndex(platform::Field::Hours)],
                m_fields[FieldIndex(platform::Field::Minutes)]);
    setTabOrder(m_fields[FieldIndex(platform::Field::Minutes)],
                m_fields[FieldIndex(platform::Field::Seconds)]);
    setTabOrder(m_fields[FieldIndex(platform::Field::Seconds)], m_command1);
    setTabOrder(m_command1, m_combo1);

    for (QWidget* control : {static_cast<QWidget*>(m_command1), static_cast<QWidget*>(m_combo1)}) {
        control->installEventFilter(this);
    }
    for (TimeField* field : m_fields)
        field->installEventFilter(this);

    m_popup = new QMenu(ToQString(layout::kMenuCaption), this);
    m_popup->setObjectName("mnuPopup");
    QAction* show = m_popup->addAction(ToQString(layout::kMenuShowCaption));
    show->setObjectName("mnuShow");
    QAction* exit = m_popup->addAction(ToQString(layout::kMenuExitCaption));
    exit->setObjectName("mnuExit");
    QObject::connect(show, &QAction::triggered, this,
                     [this] { Notify([](Shutdown& logic) { logic.OnMnuShowClick(); }); });
    QObject::connect(exit, &QAction::triggered, this,
                     [this] { Notify([](Shutdown& logic) { logic.OnMnuExitClick(); }); });
}

TimeField* MainWindow::Field(platform::Field field) const { return m_fields[FieldIndex(field)]; }

bool MainWindow::Notify(const std::function<void(Shutdown&)>& notification) {
    if (m_logic == nullptr) return false;
    bool completed = true;
    ++m_notifying;
    // Nothing the logic throws may unwind through Qt's event dispatch.
    try {
        notification(*m_logic);
        if (m_notifying == 1 && m_afterNotify) m_afterNotify(*m_logic);
    } catch (...) {
        completed = false;
    }
    --m_notifying;
    return completed;
}

void MainWindow::LoadAndShow() {
    Notify([](Shutdown& logic) { logic.OnLoad(); });
    if (m_closed) {
        // Closed for another cause during the start-up's pending-event runs,
        // before any event loop ran to end: the window never shows, and the
        // main loop ends as soon as it starts.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        return;
    }
    TimeField* hours = Field(platform::Field::Hours);
    if (hours->isEnabled()) {
        hours->setFocus(Qt::OtherFocusReason);
    } else {
        m_command1->setFocus(Qt::OtherFocusReason);
    }
    ShowCentred();
}

void MainWindow::ShowCentred() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        const QRect area = screen->geometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    show();
    RaiseWhereStacked(*this);
    activateWindow();
}

void MainWindow::CloseForOtherCause() {
    if (m_closed) return;
    m_pendingCloseReason = kCloseByOtherCause;
    close();
    m_pendingCloseReason = kCloseByUser;
}

void MainWindow::CloseByUser() { close(); }

void MainWindow::closeEvent(QCloseEvent* event) {
    // Every close is the user's but those we start for another cause (a
    // signal, the end of the session or of the application, which the quit
    // watcher turns into one). Which closes Qt marks spontaneous says nothing:
    // a window manager's close on X is, a Wayland compositor's (Alt+F4, a task
    // bar's Close) is not.
    const int reason = m_pendingCloseReason;
    bool cancel = false;
    Notify([reason, &cancel](Shutdown& logic) { logic.OnQueryClose(reason, cancel); });
    if (cancel) {
        event->ignore();
        return;
    }
    event->accept();
    m_closed = true;
    Notify([](Shutdown& logic) { logic.OnTerminate(); });
    QCoreApplication::exit(0);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
        // A held key repeats its press, and the button takes each Enter as a
        // click of its own: the count would start and stop by turns.
        if (watched == m_command1 && IsButtonKey(*static_cast<QKeyEvent*>(event)) &&
            static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
            return true;
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (!FocusForPress(static_cast<QWidget*>(watched))) {
            m_swallowRelease = true;
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (m_swallowRelease) {
            m_swallowRelease = false;
            return true;
        }
        break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::FieldKeyPress(platform::Field field, std::int16_t& code) {
    if (!Notify([field, &code](Shutdown& logic) { logic.OnKeyPress(field, code); })) code = 0;
}

void MainWindow::FieldTextEdited(platform::Field field) {
    const std::string text = Field(field)->text().toStdString();
    Notify([field, &text](Shutdown& logic) { logic.OnTextEdited(field, text); });
}

bool MainWindow::FieldMayLeave(platform::Field field) {
    if (m_mirroring > 0 || m_logic == nullptr) return true;
    std::int16_t cancel = kFalse;
    Notify([field, &cancel](Shutdown& logic) { logic.OnValidate(field, cancel); });
    return cancel == kFalse;
}

bool MainWindow::FocusForPress(QWidget* target) {
    // The controls leave clicks out of their focus policy, so Qt moves no
    // focus before the press arrives here: a refused move never happens, and
    // no other control gains and loses the focus (and runs its own rules) on
    // the way.
    return MoveFocus(QApplication::focusWidget(), target, Qt::MouseFocusReason);
}

bool MainWindow::MoveFocus(QWidget* focused, QWidget* target, Qt::FocusReason reason) {
    if (focused == target || !target->isEnabled()) return true;
    auto* field = dynamic_cast<TimeField*>(focused);
    if (field == nullptr || field->window() != this) {
        target->setFocus(reason);
        return true;
    }
    if (!FieldMayLeave(field->Id())) return false;
    field->HandFocusTo(target, reason);
    return true;
}

void MainWindow::FieldGotFocus(platform::Field field) {
    Notify([field](Shutdown& logic) { logic.OnGotFocus(field); });
}

void MainWindow::FieldMouseDown(platform::Field field) {
    Notify([field](Shutdown& logic) { logic.OnMouseDown(field); });
}

void MainWindow::ShowFieldText(platform::Field field, const std::string& text) {
    m_heldText[FieldIndex(field)] = QString::fromStdString(text);
    if (isVisible()) ReleaseHeldText(field);
}

void MainWindow::ReleaseHeldText(platform::Field field) {
    auto& held = m_heldText[FieldIndex(field)];
    if (!held) return;
    ++m_mirroring;
    Field(field)->setText(*held);
    --m_mirroring;
    held.reset();
}

void MainWindow::showEvent(QShowEvent* event) {
    for (auto field : {platform::Field::Hours, platform::Field::Minutes, platform::Field::Seconds})
        ReleaseHeldText(field);
    QWidget::showEvent(event);
}

void MainWindow::SetFieldEnabled(platform::Field field, bool enabled) {
    ++m_mirroring;
    Field(field)->setEnabled(enabled);
    --m_mirroring;
}

void MainWindow::SetFieldSelection(platform::Field field, int start, int length) {
    ReleaseHeldText(field);
    TimeField* edit = Field(field);
    const QString text = edit->text();
    const int from = Utf16Offset(text, 0, std::max(start, 0));
    const int to = Utf16Offset(text, from, std::max(length, 0));
    ++m_mirroring;
    edit->setSelection(from, to - from);
    --m_mirroring;
}

void MainWindow::SetButtonCaption(const std::string& caption) {
    m_command1->setText(QString::fromStdString(caption));
}

void MainWindow::SetTimerEnabled(bool enabled) { m_timer1.SetEnabled(enabled); }

void MainWindow::ShowListSelection(int index) {
    ++m_mirroring;
    const QSignalBlocker blocker(m_combo1);
    m_combo1->setCurrentIndex(index);
    --m_mirroring;
}

bool MainWindow::IsWindowVisible() { return isVisible() && !isMinimized(); }

void MainWindow::SetWindowVisible(bool visible) {
    if (visible) {
        if (isMinimized()) {
            showNormal();
        } else {
            show();
        }
        RaiseWhereStacked(*this);
        return;
    }
    // Without an icon in a tray, a hidden window could never come back (and
    // its countdown could not be stopped): minimise it instead.
    if (m_trayIconShown && m_trayIconShown()) {
        hide();
    } else {
        showMinimized();
    }
}

void MainWindow::FocusWindow() {
    RaiseWhereStacked(*this);
    activateWindow();
}

void MainWindow::FocusButton() {
    // As a press on the button would: the field being left is checked first.
    // The window's own focus widget, since it may not be active yet.
    MoveFocus(focusWidget(), m_command1, Qt::OtherFocusReason);
}

void MainWindow::ShowPopupMenu() {
    if (m_menuOpen) return;
    m_menuOpen = true;
    m_popup->exec(QCursor::pos());
    m_menuOpen = false;
}

void MainWindow::DoEvents() {
    // User input waits for the main loop: a click delivered inside the handler
    // of its own press would arrive in the wrong order.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // A close for another cause (a termination signal, the end of the
    // session) ran meanwhile and the termination step is done: the handler
    // that asked, the start-up sequence among them, goes no further.
    if (m_closed) throw WindowClosed{};
}

void MainWindow::ShowRefusal(const std::string& message) {
    std::fprintf(stderr, "quillamar: %s\n", message.c_str());
    std::fflush(stderr);
    // Nobody could see or dismiss a box on the offscreen platform: the line
    // above is all there is.
    if (QGuiApplication::platformName() == QStringLiteral("offscreen")) return;
    // A hidden or minimised window (in the tray, never shown, or minimised for
    // want of a tray) is no parent to place the box over, and could take the
    // box out of sight with it: then the box stands alone.
    RefusalBox box(QString::fromStdString(message), m_frame.Kind(),
                   IsWindowVisible() ? this : nullptr);
    box.exec();
}

std::uintptr_t MainWindow::WindowHandle() { return static_cast<std::uintptr_t>(winId()); }

std::uintptr_t MainWindow::IconHandle() { return static_cast<std::uintptr_t>(m_icon.cacheKey()); }

double MainWindow::TwipsPerPixelX() {
    return static_cast<double>(layout::kTwipsPerInch) / logicalDpiX();
}

} // namespace quillamar::qt
