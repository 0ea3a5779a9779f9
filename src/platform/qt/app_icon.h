// The program's icon, rendered from data/quillamar.svg at build time.
#pragma once

#include <QIcon>

namespace quillamar::qt {

QIcon AppIcon();

} // namespace quillamar::qt
