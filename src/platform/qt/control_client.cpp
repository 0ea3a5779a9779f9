// The command line's control of the running copy (see control_client.h).
#include "control_client.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QVariantMap>

#include "app_bus.h"
#include "countdown/warning.h"
#include "power/action_choice.h"

namespace quillamar::qt {

namespace {

// The answers of a bus where no one owns the name (the flag that would start
// a service for it is off), or of no bus at all.
bool NoCopy(const QString& errorName) {
    return errorName == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.Disconnected");
}

// Blocks the calling thread until a reply comes, an error reply comes, or timeoutMs passes. The
// returned message's type tells which of these happened.
QDBusMessage Call(const QDBusConnection& bus, const QString& interface, const QString& method,
                  const QVariantList& arguments, int timeoutMs) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(AppBusName(), AppObjectPath(), interface, method);
    call.setArguments(arguments);
    // Asking a copy that is not there must not start one.
    call.setAutoStartService(false);
    return bus.call(call, QDBus::Block, timeoutMs);
}

// Turns an error reply into an outcome. A missing copy gives kExitNoCopy, and every other failure
// gives kExitNotApplicable. For Status with no copy, "Not running" goes to standard output and the
// problem stays empty unless the bus itself is gone.
ControlOutcome Failed(const QDBusMessage& reply, ControlCommand command, int timeoutMs) {
    const QString name = reply.errorName();
    if (NoCopy(name)) {
        ControlOutcome outcome{kExitNoCopy, {}, {}};
        if (command == ControlCommand::Status) outcome.output = "Not running";
        // Of the three names NoCopy accepts, only the bus-level one ends this way.
        if (name.endsWith(QLatin1String("Disconnected"))) {
            outcome.problem = "there is no session bus to reach a copy on";
        } else if (command != ControlCommand::Status) {
            outcome.problem = "no copy is running";
        }
        return outcome;
    }
    // Our own errors say plainly why the call does not apply.
    if (name.startsWith(CountdownErrorPrefix())) {
        return {kExitNotApplicable, {}, reply.errorMessage().toStdString()};
    }
    if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Timeout")) {
        // The division truncates: 5000 ms reads "5 seconds", and 2500 would read "2".
        return {kExitNotApplicable,
                {},
                "the running copy did not answer within " + std::to_string(timeoutMs / 1000) +
                    " seconds"};
    }
    // Any other error keeps both the server's message and the error name, so the user can still
    // see the cause.
    return {kExitNotApplicable,
            {},
            "the running copy did not take the call: " +
                QStringLiteral("%1 (%2)").arg(reply.errorMessage(), name).toStdString()};
}

} // namespace

// A negative secondsLeft means a count that never ends. Otherwise the action's phrase, or the
// action text itself, is followed by ClockText of the seconds.
std::string StatusLine(bool running, std::int64_t secondsLeft, const std::string& action) {
    if (!running) return "Not counting (" + action + ")";
    if (secondsLeft < 0) return "Counting, never reaching zero (" + action + ")";
    // When PhrasesFor has nothing for this action, the raw action text stands in.
    const auto phrases = PhrasesFor(action);
    return (phrases ? std::string(phrases->words) : action) + " in " + ClockText(secondsLeft);
}

ControlOutcome RunControl(const QDBusConnection& bus, ControlCommand command, int minutes,
                          int timeoutMs) {
    QDBusMessage reply;
    switch (command) {
    case ControlCommand::Status:
        // One call for all three, so that they belong together.
        reply = Call(bus, QStringLiteral("org.freedesktop.DBus.Properties"),
                     QStringLiteral("GetAll"), {CountdownInterface()}, timeoutMs);
        break;
    case ControlCommand::Stop:
        reply = Call(bus, CountdownInterface(), QStringLiteral("Stop"), {}, timeoutMs);
        break;
    case ControlCommand::Postpone:
        // The minutes travel as an unsigned 32-bit D-Bus value.
        reply = Call(bus, CountdownInterface(), QStringLiteral("Postpone"),
                     {QVariant::fromValue(static_cast<uint>(minutes))}, timeoutMs);
        break;
    }
    // Anything but a method return goes to Failed. A successful Stop or Postpone returns the
    // default outcome: exit status 0, nothing printed.
    if (reply.type() != QDBusMessage::ReplyMessage) return Failed(reply, command, timeoutMs);
    if (command != ControlCommand::Status) return {};

    // GetAll answers with one dictionary of properties. An empty argument list yields an empty
    // map, whose missing values then fail the type check below.
    const QVariantList arguments = reply.arguments();
    const auto properties =
        arguments.isEmpty() ? QVariantMap() : qdbus_cast<QVariantMap>(arguments.front());
    const QVariant running = properties.value(QStringLiteral("Running"));
    const QVariant left = properties.value(QStringLiteral("SecondsLeft"));
    const QVariant action = properties.value(QStringLiteral("Action"));
    // Each property must have exactly the type named here. A missing key gives an invalid QVariant
    // and fails this check as well.
    if (running.metaType() != QMetaType::fromType<bool>() ||
        left.metaType() != QMetaType::fromType<qlonglong>() ||
        action.metaType() != QMetaType::fromType<QString>()) {
        return {kExitNotApplicable, {}, "the running copy's answer makes no sense"};
    }
    return {
        0, StatusLine(running.toBool(), left.toLongLong(), action.toString().toStdString()), {}};
}

} // namespace quillamar::qt
