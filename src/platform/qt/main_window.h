// The "Shutdown" window on Qt: builds the fixed layout, mirrors the logic's
// control state into the widgets, and reports the user's actions to the logic.
#pragma once

#include <QIcon>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "fixed_size_frame.h"
#include "platform/window_layer.h"
#include "precise_ticker.h"
#include "time_field.h"

class QComboBox;
class QLabel;
class QMenu;
class QPushButton;

namespace quillamar {
class Shutdown;
}

namespace quillamar::qt {

// Close reason for everything but the user's close command on the frame:
// signals, the end of the desktop session, an application quit.
constexpr int kCloseByOtherCause = 1;

class MainWindow : public QWidget, public platform::WindowLayer, private TimeFieldEvents {
public:
    // The frame is the platform's unless a test asks for the other one.
    explicit MainWindow(QIcon icon, FrameKind frame = PlatformFrameKind(),
                        QWidget* parent = nullptr);
    ~MainWindow() override;

    // The logic the window reports to; set once, before Load().
    void Attach(Shutdown& logic) { m_logic = &logic; }
    // Tells whether a tray icon is there to bring a hidden window back.
    void SetTrayPresence(std::function<bool()> trayIconShown) {
        m_trayIconShown = std::move(trayIconShown);
    }

    // Runs the start-up sequence, then shows the window centred with the first focus.
    void LoadAndShow();
    // Closes the window for a reason other than the user's close command.
    void CloseForOtherCause();
    // Runs a logic notification so that no exception escapes into Qt; false
    // when it did not complete.
    bool Notify(const std::function<void(Shutdown&)>& notification);
    // Runs after each notification that completed and was not made inside
    // another one: the logic's state is settled then.
    void SetAfterNotify(std::function<void(const Shutdown&)> afterNotify) {
        m_afterNotify = std::move(afterNotify);
    }

    QMenu* PopupMenu() const { return m_popup; }
    const QIcon& Icon() const { return m_icon; }
    TimeField* Field(platform::Field field) const;
    QPushButton* Command1() const { return m_command1; }
    QComboBox* Combo1() const { return m_combo1; }
    // Pixels for a length in twips at this screen's logical resolution.
    int Pixels(int twips) const;

    // WindowLayer
    void ShowFieldText(platform::Field field, const std::string& text) override;
    void SetFieldEnabled(platform::Field field, bool enabled) override;
    void SetFieldSelection(platform::Field field, int start, int length) override;
    void SetButtonCaption(const std::string& caption) override;
    void SetTimerEnabled(bool enabled) override;
    void ShowListSelection(int index) override;
    bool IsWindowVisible() override;
    void SetWindowVisible(bool visible) override;
    void FocusWindow() override;
    void FocusButton() override;
    void ShowPopupMenu() override;
    void DoEvents() override;
    // Also prints the message to standard error as "quillamar: <message>".
    void ShowRefusal(const std::string& message) override;
    std::uintptr_t WindowHandle() override;
    std::uintptr_t IconHandle() override;
    double TwipsPerPixelX() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // TimeFieldEvents
    void FieldKeyPress(platform::Field field, std::int16_t& code) override;
    void FieldTextEdited(platform::Field field) override;
    bool FieldMayLeave(platform::Field field) override;
    void FieldGotFocus(platform::Field field) override;
    void FieldMouseDown(platform::Field field) override;

    void BuildLayout();
    // The close box of our own frame: the user's close, told as such.
    void CloseByUser();
    void Place(QWidget* widget, int left, int top, int width, int height);
    void ShowCentred();
    void ReleaseHeldText(platform::Field field);
    // Gives target the focus for a mouse press on it, after the leaving check
    // of the field that has it; false when the check refused the move.
    bool FocusForPress(QWidget* target);
    // Moves the focus from focused to target, after the leaving check when a
    // time field of this window is left; false when the check refused it.
    bool MoveFocus(QWidget* focused, QWidget* target, Qt::FocusReason reason);

    QIcon m_icon;
    FixedSizeFrame m_frame;
    Shutdown* m_logic = nullptr;
    std::function<bool()> m_trayIconShown;
    std::function<void(const Shutdown&)> m_afterNotify;
    // Notifications under way, the ones made inside others included.
    int m_notifying = 0;
    std::array<TimeField*, 3> m_fields{};
    QPushButton* m_command1 = nullptr;
    QComboBox* m_combo1 = nullptr;
    QMenu* m_popup = nullptr;
    PreciseTicker m_timer1;
    // Non-zero while the logic's state is being mirrored into the widgets:
    // nothing that happens then is the user's doing.
    int m_mirroring = 0;
    // What the logic wrote into a field while the window was hidden. Laying
    // out a field's new text is most of what a tick costs, and a hidden
    // window shows nothing: the text reaches the field when it is needed.
    std::array<std::optional<QString>, 3> m_heldText;
    // After a refused move by mouse, the release of the press that asked for
    // it must not reach the control either.
    bool m_swallowRelease = false;
    // The reason the next close comes for: 0, the user's (kCloseByUser),
    // unless we close for another cause.
    int m_pendingCloseReason = 0;
    bool m_menuOpen = false;
    // Set once a close went on: the window's life is over.
    bool m_closed = false;
    // Sees the application's quit request (the end of the desktop session).
    std::unique_ptr<QObject> m_quitWatcher;
};

} // namespace quillamar::qt
