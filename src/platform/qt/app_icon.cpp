// The program's icon from the embedded renderings (see app_icon.h).
#include "app_icon.h"

namespace quillamar::qt {

QIcon AppIcon() {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icons/quillamar-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

} // namespace quillamar::qt
