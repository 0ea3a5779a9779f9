// The command line's --status, --stop and --postpone: calls on the running
// copy's object on the session bus, which never start a copy.
#pragma once

#include <QDBusConnection>

#include <cstdint>
#include <string>

namespace quillamar::qt {

enum class ControlCommand { Status, Stop, Postpone };

// Exit statuses besides 0: the call does not apply (or was not answered);
// no copy runs, as systemctl is-active says of a unit that is not active.
constexpr int kExitNotApplicable = 1;
constexpr int kExitNoCopy = 3;

// How long the running copy may take to answer.
constexpr int kControlTimeoutMs = 5000;

struct ControlOutcome {
    int exitStatus = 0;
    // The line for standard output, without its newline.
    std::string output;
    // Why the command did not work, for standard error after the program's name.
    std::string problem;
};

// What --status prints: "Power off in 0:09:59", "Not counting (Shutdown)", or
// "Counting, never reaching zero (Shutdown)" for a count that has no end
// (secondsLeft -1).
std::string StatusLine(bool running, std::int64_t secondsLeft, const std::string& action);

// Carries out command on the copy that owns the application's name on bus.
ControlOutcome RunControl(const QDBusConnection& bus, ControlCommand command, int minutes,
                          int timeoutMs = kControlTimeoutMs);

} // namespace quillamar::qt
