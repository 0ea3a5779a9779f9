// One of the three time fields: a line edit that hands every typed character
// to the window's filter first, limits typing (not programmatic text) to two
// characters, and asks before the focus leaves it for another control.
#pragma once

#include <QLineEdit>

#include <cstdint>

#include "platform/window_layer.h"

namespace quillamar::qt {

// What a field reports to the window that owns it.
class TimeFieldEvents {
public:
    virtual ~TimeFieldEvents() = default;
    virtual void FieldKeyPress(platform::Field field, std::int16_t& code) = 0;
    virtual void FieldTextEdited(platform::Field field) = 0;
    // True when the focus may leave the field.
    virtual bool FieldMayLeave(platform::Field field) = 0;
    virtual void FieldGotFocus(platform::Field field) = 0;
    virtual void FieldMouseDown(platform::Field field) = 0;
};

class TimeField : public QLineEdit {
public:
    TimeField(platform::Field field, int typingLimit, TimeFieldEvents& events, QWidget* parent);

    platform::Field Id() const { return m_field; }
    // Moves the focus to target for a move whose leaving check already let it go.
    void HandFocusTo(QWidget* target, Qt::FocusReason reason);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void TypeOneCharacter(QKeyEvent* event, std::int16_t code);
    // Hands the press to the line edit, with its text only when that is the
    // character the filter let through; reports the edit it made.
    void PassOn(QKeyEvent* event, bool withText);

    platform::Field m_field;
    int m_typingLimit;
    TimeFieldEvents& m_events;
    // Set while a Tab move that was already checked hands the focus on.
    bool m_leaveChecked = false;
    // Set while the focus comes back after a refused move.
    bool m_refocusing = false;
};

} // namespace quillamar::qt
