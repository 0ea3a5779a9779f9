// The system bus without ever hanging on it: logind's power requests and the
// inhibitor that keeps the machine awake both go through here.
#pragma once

#include <QDBusMessage>

#include <optional>

namespace quillamar::qt {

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
