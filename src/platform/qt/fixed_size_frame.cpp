// The frame of a fixed-size top-level window of ours (see fixed_size_frame.h).
#include "fixed_size_frame.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QToolButton>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace quillamar::qt {

namespace {

constexpr Qt::WindowStates kForcedStates = Qt::WindowMaximized | Qt::WindowFullScreen;
constexpr int kStripMargin = 4;
constexpr int kIconSize = 16;

} // namespace

FrameKind PlatformFrameKind() {
    return QGuiApplication::platformName().startsWith(u"wayland") ? FrameKind::Own
                                                                  : FrameKind::Native;
}

// The window's icon, its title (cut short with an ellipsis where it does not
// fit) and a close box. A press elsewhere on it moves the window; nothing on
// it maximises, a double-click included.
class TitleStrip : public QWidget {
public:
    explicit TitleStrip(QWidget& window) : QWidget(&window) {
        setObjectName(QStringLiteral("titleStrip"));
        // A press here must not take the focus from a field being edited
        // (its leaving check would run), as a window manager's frame does not.
        setFocusPolicy(Qt::NoFocus);
        QFont titleFont = QApplication::font();
        titleFont.setBold(true);
        setFont(titleFont);

        m_icon = new QLabel(this);
        m_title = new QLabel(this);
        m_title->setObjectName(QStringLiteral("title"));
        m_title->setTextFormat(Qt::PlainText);
        m_close = new QToolButton(this);
        m_close->setObjectName(QStringLiteral("closeBox"));
        m_close->setAccessibleName(QStringLiteral("Close"));
        m_close->setFocusPolicy(Qt::NoFocus);
        m_close->setAutoRaise(true);
        m_close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton, nullptr, this));
    }

    QToolButton* CloseBox() const { return m_close; }

    int StripHeight() const {
        return std::max(kIconSize, QFontMetrics(font()).height()) + 2 * kStripMargin;
    }

    // Unlike a resize event, which a hidden window gets only when shown, this
    // lays the strip out at once.
    void Place(const QRect& rect) {
        setGeometry(rect);
        LayOut();
    }

    void SetTitle(const QString& title) {
        m_fullTitle = title;
        LayOut();
    }

    void SetIcon(const QIcon& icon) {
        m_icon->setPixmap(icon.pixmap(kIconSize, kIconSize));
        m_hasIcon = !icon.isNull();
        m_icon->setHidden(!m_hasIcon);
        LayOut();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        LayOut();
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor base = palette().color(QPalette::Window);
        painter.fillRect(rect(), base.darker(window()->isActiveWindow() ? 120 : 106));
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawLine(0, height() - 1, width() - 1, height() - 1);
    }

    void mousePressEvent(QMouseEvent* event) override {
        event->accept();
        if (event->button() != Qt::LeftButton) return;
        if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
    }

    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }

private:
    void LayOut() {
        const int side = height() - 4;
        m_close->setGeometry(width() - side - 2, 2, side, side);
        int left = kStripMargin;
        if (m_hasIcon) {
            m_icon->setGeometry(left, (height() - kIconSize) / 2, kIconSize, kIconSize);
            left += kIconSize + kStripMargin;
        }
        const int room = std::max(0, m_close->x() - kStripMargin - left);
        m_title->setGeometry(left, 0, room, height());
        const QString shown = QFontMetrics(font()).elidedText(m_fullTitle, Qt::ElideRight, room);
        m_title->setText(shown);
        m_title->setToolTip(shown == m_fullTitle ? QString() : m_fullTitle);
    }

    QLabel* m_icon = nullptr;
    QLabel* m_title = nullptr;
    QToolButton* m_close = nullptr;
    QString m_fullTitle;
    bool m_hasIcon = false;
};

FixedSizeFrame::FixedSizeFrame(QWidget& window, FrameKind kind)
    : m_window(window), m_kind(kind), m_client(&window) {
    if (m_kind == FrameKind::Native) return;
    // No frame from Qt's Wayland decorations, which offer to maximise and
    // cannot follow the size that a maximised state then forces. The hints
    // for a frame's buttons go: Qt would keep them over the frameless one.
    m_window.setWindowFlags((m_window.windowFlags() & Qt::WindowType_Mask) |
                            Qt::FramelessWindowHint);
    m_strip = new TitleStrip(window);
    m_client = new QWidget(&window);
    m_client->setObjectName(QStringLiteral("client"));
    m_closeBoxAction = [&window] { window.close(); };
    QObject::connect(m_strip->CloseBox(), &QToolButton::clicked, this,
                     [this] { m_closeBoxAction(); });
    m_strip->SetTitle(window.windowTitle());
    m_strip->SetIcon(window.windowIcon());
    m_window.installEventFilter(this);
}

FixedSizeFrame::~FixedSizeFrame() = default;

void FixedSizeFrame::SetClientSize(QSize size) {
    if (m_kind == FrameKind::Native) {
        m_fixedSize = size;
        m_window.setFixedSize(size);
        return;
    }
    const int stripHeight = m_strip->StripHeight();
    m_fixedSize = QSize(size.width(), size.height() + stripHeight);
    m_strip->Place(QRect(0, 0, size.width(), stripHeight));
    m_client->setGeometry(0, stripHeight, size.width(), size.height());
    // No maximum: a state the compositor forces must be obeyed (see Settle).
    m_window.setMinimumSize(m_fixedSize);
    m_window.resize(m_fixedSize);
}

bool FixedSizeFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &m_window) {
        switch (event->type()) {
        case QEvent::Show:
            // The platform's reports reach the window's QWindow, which exists
            // once the window was shown (installing twice is installing once).
            if (QWindow* handle = m_window.windowHandle()) handle->installEventFilter(this);
            break;
        case QEvent::WindowStateChange:
        case QEvent::Resize: SettleSoon(); break;
        case QEvent::WindowTitleChange: m_strip->SetTitle(m_window.windowTitle()); break;
        case QEvent::WindowIconChange: m_strip->SetIcon(m_window.windowIcon()); break;
        case QEvent::ActivationChange: m_strip->update(); break;
        default: break;
        }
    } else if (event->type() == QEvent::WindowStateChange && event->spontaneous()) {
        // Only the platform's reports come spontaneously; a state we request
        // changes the QWindow's state at once, before the compositor agrees.
        if (auto* handle = qobject_cast<QWindow*>(watched)) {
            m_platformStates = handle->windowStates();
            SettleSoon();
        }
    }
    return false;
}

void FixedSizeFrame::SettleSoon() {
    if (m_settlePending) return;
    m_settlePending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_settlePending = false;
            Settle();
        },
        Qt::QueuedConnection);
}

void FixedSizeFrame::Settle() {
    // Qt has already obeyed a maximised or full-screen state by the time we
    // hear of it: asking for a normal state again is all that is left, and
    // the compositor then gives the window back its own size.
    const Qt::WindowStates state = m_window.windowState();
    if (state & kForcedStates) m_window.setWindowState(state & ~kForcedStates);
    // While the compositor holds such a state, the size is its to choose;
    // a resize then would break the protocol.
    if ((m_platformStates & kForcedStates) || m_fixedSize.isEmpty()) return;
    if (m_window.size() != m_fixedSize) m_window.resize(m_fixedSize);
}

} // namespace quillamar::qt
