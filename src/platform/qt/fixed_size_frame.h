// The frame of a fixed-size top-level window of ours (the main window, the
// refusal box). On X11 the window manager draws it and honours a fixed size.
// A Wayland compositor may force any size on a window: a maximised or full
// screen state must be obeyed at once, or it ends the connection. There the
// window draws its own title strip (title, close box) with nothing that
// maximises, keeps no upper size limit so that a forced state can be obeyed,
// asks at once to be a normal window again and returns to its own size.
#pragma once

#include <QObject>
#include <QSize>

#include <functional>

class QEvent;
class QWidget;

namespace quillamar::qt {

enum class FrameKind {
    // The window system's frame, with the size fixed at the toolkit's level.
    Native,
    // A frameless window with our own title strip over the client area.
    Own,
};

// Own on Wayland, Native elsewhere.
FrameKind PlatformFrameKind();

class TitleStrip;

class FixedSizeFrame : public QObject {
public:
    // To be made before window is first shown; it lives no longer than window.
    FixedSizeFrame(QWidget& window, FrameKind kind);
    ~FixedSizeFrame() override;

    FrameKind Kind() const { return m_kind; }
    // Where the window's controls go: the window itself in a native frame,
    // the area under the title strip in our own.
    QWidget* Client() const { return m_client; }
    // Fixes the client area to size; our own strip adds its height above.
    void SetClientSize(QSize size);
    // What our close box does; the window's close() unless set.
    void SetCloseBoxAction(std::function<void()> action) { m_closeBoxAction = std::move(action); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Soon, from the event loop: back to a normal state, then to our size.
    void SettleSoon();
    void Settle();

    QWidget& m_window;
    FrameKind m_kind;
    QWidget* m_client = nullptr;
    TitleStrip* m_strip = nullptr;
    QSize m_fixedSize;
    std::function<void()> m_closeBoxAction;
    // The states the platform last reported: a size forced by the
    // compositor must be kept until it has taken its state back.
    Qt::WindowStates m_platformStates;
    bool m_settlePending = false;
};

} // namespace quillamar::qt
