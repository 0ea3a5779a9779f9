// Where the running copy answers on the session bus: its well-known name and
// its object, both from the desktop entry's id, as the desktop entry
// specification has it for D-Bus activatable applications.
#pragma once

#include <QString>

namespace quillamar::qt {

// The desktop entry's id, example.quillamar.shutdown.
inline QString AppBusName() { return QStringLiteral(QUILLAMAR_APP_ID); }

// The id with "." turned into "/" and a leading "/": /example/quillamar/shutdown.
inline QString AppObjectPath() {
    return QLatin1Char('/') + AppBusName().replace(QLatin1Char('.'), QLatin1Char('/'));
}

} // namespace quillamar::qt
