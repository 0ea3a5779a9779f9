// The time field widget (see time_field.h).
#include "time_field.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include "key_codes.h"

namespace quillamar::qt {

TimeField::TimeField(platform::Field field, int typingLimit, TimeFieldEvents& events,
                     QWidget* parent)
    : QLineEdit(parent), m_field(field), m_typingLimit(typingLimit), m_events(events) {
    setAlignment(Qt::AlignCenter);
    // No click focus from Qt, which would move the focus before anyone could
    // refuse it: the window gives the focus on a press, after the check.
    setFocusPolicy(Qt::TabFocus);
    // Text may only arrive as typed characters, which the filter sees: no
    // context-menu paste, no drops, no input-method commits.
    setContextMenuPolicy(Qt::NoContextMenu);
    setAcceptDrops(false);
    setDragEnabled(false);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

namespace {

// True when the press inserts its own text, and that text is the character
// the filter was handed.
bool TypesItsText(const QKeyEvent& event, std::int16_t code) {
    const QString text = event.text();
    return !text.isEmpty() && text.at(0).isPrint() &&
           static_cast<std::int16_t>(text.at(0).unicode()) == code;
}

} // namespace

void TimeField::keyPressEvent(QKeyEvent* event) {
    const std::optional<std::int16_t> typed = TypedCharacterCode(*event);
    if (!typed) {
        // Navigation, Delete and the like: no character, no filter.
        PassOn(event, false);
        return;
    }
    const QString text = event->text();
    if (text.size() > 1 && TypesItsText(*event, *typed)) {
        // A key that types several characters at once: each one is filtered.
        for (const QChar ch : text) {
            QKeyEvent single(QEvent::KeyPress, event->key(), event->modifiers(), QString(ch));
            TypeOneCharacter(&single, static_cast<std::int16_t>(ch.unicode()));
        }
        event->accept();
        return;
    }
    TypeOneCharacter(event, *typed);
}

void TimeField::TypeOneCharacter(QKeyEvent* event, std::int16_t code) {
    const bool typesText = TypesItsText(*event, code);
    m_events.FieldKeyPress(m_field, code);
    if (code == 0) {
        // Discarded: nothing is inserted and the key does nothing else either
        // (Enter and Escape must not reach the window).
        event->accept();
        return;
    }
    if (typesText) {
        // The typing limit counts what the text would hold after the key
        // replaced the selection; programmatic text is never cut by it.
        const qsizetype kept = text().size() - selectedText().size();
        if (kept >= m_typingLimit) {
            event->accept();
            return;
        }
    }
    PassOn(event, typesText);
}

void TimeField::PassOn(QKeyEvent* event, bool withText) {
    const QString before = text();
    if (withText) {
        QLineEdit::keyPressEvent(event);
    } else {
        // The key's own function (a move, Delete, copy) without its text:
        // QLineEdit would insert the text of some chords that type no
        // character (Ctrl with a keypad digit, Ctrl+Meta+letter), past the
        // filter and the typing limit.
        QKeyEvent bare(event->type(), event->key(), event->modifiers(), event->nativeScanCode(),
                       event->nativeVirtualKey(), event->nativeModifiers(), QString(),
                       event->isAutoRepeat(), static_cast<quint16>(event->count()));
        QLineEdit::keyPressEvent(&bare);
        event->setAccepted(bare.isAccepted());
    }
    // An edit made so is still the user's, and the field's rules must see it.
    if (text() != before) m_events.FieldTextEdited(m_field);
}

void TimeField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // Taking back the focus after a refused move is no new arrival: the focus,
    // as the user sees it, never left.
    if (m_refocusing) return;
    m_events.FieldGotFocus(m_field);
}

void TimeField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (m_leaveChecked) return;
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) return;
    // A move that nobody checked beforehand (Tab and presses are): Qt has
    // already moved the focus, and the widget that now holds it is the
    // control asked for. Only moves inside our own window are checked.
    QWidget* target = QApplication::focusWidget();
    if (target == nullptr || target == this || target->window() != window()) return;
    if (!m_events.FieldMayLeave(m_field)) {
        // The control that took the focus gives it straight back: that is no
        // leaving of its own, and its own check must not run.
        auto* other = dynamic_cast<TimeField*>(target);
        if (other != nullptr) other->m_leaveChecked = true;
        m_refocusing = true;
        setFocus(Qt::OtherFocusReason);
        m_refocusing = false;
        if (other != nullptr) other->m_leaveChecked = false;
    }
}

bool TimeField::focusNextPrevChild(bool next) {
    // Tab and Backtab: check before the move, so a refused one never happens.
    if (!m_events.FieldMayLeave(m_field)) return true;
    m_leaveChecked = true;
    const bool moved = QLineEdit::focusNextPrevChild(next);
    m_leaveChecked = false;
    return moved;
}

void TimeField::HandFocusTo(QWidget* target, Qt::FocusReason reason) {
    m_leaveChecked = true;
    target->setFocus(reason);
    m_leaveChecked = false;
}

void TimeField::mousePressEvent(QMouseEvent* event) {
    QLineEdit::mousePressEvent(event);
    m_events.FieldMouseDown(m_field);
}

void TimeField::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double-click is a button press too.
    QLineEdit::mouseDoubleClickEvent(event);
    m_events.FieldMouseDown(m_field);
}

void TimeField::mouseReleaseEvent(QMouseEvent* event) {
    // The middle button would paste the X selection past the filter.
    if (event->button() == Qt::MiddleButton) {
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

} // namespace quillamar::qt
