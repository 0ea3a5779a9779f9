// Where the running copy answers on the session bus: its well-known name and
// its object, both from the desktop entry's id, as freedesktop.org has
// it for D-Bus activatable applications.
#pragma once

#include <QString>

namespace quillamar::qt {

// The desktop entry's id, example.quillamar.shutdown.
inline QString AppBusName() { return QStringLiteral(QUILLAMAR_APP_ID); }

// The id with "." turned into "/" and a leading "/": /example/quillamar/shutdown.
inline QString AppObjectPath() {
    return QLatin1Char('/') + AppBusName().replace(QLatin1Char('.'), QLatin1Char('/'));
}

// Our own interface on that object: the count's state, Start, Stop and Postpone.
constexpr const char* kCountdownInterfaceName = "example.quillamar.Countdown1";
inline QString CountdownInterface() { return QLatin1String(kCountdownInterfaceName); }

// Every error a call on it can end with is named under this prefix.
inline QString CountdownErrorPrefix() { return CountdownInterface() + QStringLiteral(".Error."); }

} // namespace quillamar::qt
