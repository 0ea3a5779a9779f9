// The program's icon from the embedded renderings (see app_icon.h).
#include "app_icon.h"

namespace quillamar::qt {

QIcon AppIcon() {
    QIcon icon;
    // Up to 64 px only: on X11 every size the window icon holds is decoded and
    // sent to the server at start-up (the 128 and 256 px ones were about a
    // sixth of the start-up time). Launchers and task switchers take the large
    // sizes from the installed theme icons through the desktop file instead.
    for (int size : {16, 22, 24, 32, 48, 64}) {
        icon.addFile(QStringLiteral(":/icons/quillamar-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

} // namespace quillamar::qt
