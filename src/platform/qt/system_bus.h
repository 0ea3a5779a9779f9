// The system bus without ever hanging on it: logind's power requests and the
// inhibitor that keeps the machine awake both go through here.
#pragma once

#include <QDBusMessage>
#include <QString>

#include <optional>

namespace quillamar::qt {

// logind's manager object, which power requests and inhibitors go to.
inline const QString kLogindService = QStringLiteral("org.freedesktop.login1");
inline const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
inline const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");

// Error names both of them meet, as the bus gives them (the D-Bus standard,
// libdbus).
inline const QString kAccessDenied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
inline const QString kAuthorizationRequired =
    QStringLiteral("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired");
inline const QString kNoReply = QStringLiteral("org.freedesktop.DBus.Error.NoReply");
inline const QString kTimeout = QStringLiteral("org.freedesktop.DBus.Error.Timeout");

// Whether the system bus is connected, waiting at most timeoutMs; empty when
// that did not come out in time. Setting up the connection has no timeout of
// its own: a bus that takes the connection and never answers would hold the
// caller for ever. So the first use sets it up on a thread of its own, and
// once that has not come in time, no later use waits for it again. Safe from
// any thread.
std::optional<bool> SystemBusConnected(int timeoutMs);

// A call on the system bus that gives up after timeoutMs; never throws, never
// hangs. Without an answer the reply is an error that says why. Safe from any
// thread.
QDBusMessage CallSystemBus(const QDBusMessage& message, int timeoutMs);

} // namespace quillamar::qt
