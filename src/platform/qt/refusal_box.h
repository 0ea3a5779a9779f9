// The box that says why the system refused a power request: an icon, the
// message as plain text and OK, titled like the main window, fixed in size
// in the same frame as the main window.
#pragma once

#include <QDialog>

#include "fixed_size_frame.h"

class QString;

namespace quillamar::qt {

class RefusalBox : public QDialog {
public:
    RefusalBox(const QString& message, FrameKind frame, QWidget* parent = nullptr);
    ~RefusalBox() override;

private:
    FixedSizeFrame m_frame;
};

} // namespace quillamar::qt
