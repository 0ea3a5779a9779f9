// The running copy's object on the session bus (see app_service.h).
#include "app_service.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include "app/shutdown.h"
#include "app_bus.h"
#include "countdown/warning.h"

namespace quillamar::qt {

namespace {

// Used as the interface of the first three kMethods entries; the QString form below lets a Get or
// GetAll on org.freedesktop.Application be told apart from an unknown interface, since that
// interface has no properties.
constexpr const char* kApplicationInterfaceName = "org.freedesktop.Application";
const QString kApplicationInterface = QLatin1String(kApplicationInterfaceName);
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kIntrospectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");
// The two names ActivateAction accepts; any other name is answered with InvalidArgs that lists
// both.
const QString kStopAction = QStringLiteral("stop");
const QString kPostponeAction = QStringLiteral("postpone");

// One property of the Countdown1 interface: introspect writes an element for each entry, and
// AnswerProperties accepts a name only if it is listed here.
struct Property {
    const char* name;
    const char* type;
    // Whether a change is signalled. The seconds left change every second:
    // a signal for each would wake every watcher, and this program with it.
    bool signalled;
};
// Each name here must also be a key of PropertiesOf, or a Get finds the name but replies with an
// empty value.
const Property kProperties[] = {
    {"Running", "b", true},
    {"SecondsLeft", "x", false},
    {"Action", "s", true},
};

// SecondsLeft goes in through fromValue so that the value stays a qint64 and is sent as the D-Bus
// type x that kProperties announces.
QVariantMap PropertiesOf(const AppService::State& state) {
    return {{QStringLiteral("Running"), state.running},
            {QStringLiteral("SecondsLeft"), QVariant::fromValue(state.secondsLeft)},
            {QStringLiteral("Action"), state.action}};
}

// The error's name is the interface's error prefix plus name, so NotCounting becomes
// example.quillamar.Countdown1.Error.NotCounting.
QDBusMessage Error(const QDBusMessage& call, const char* name, const QString& message) {
    return call.createErrorReply(CountdownErrorPrefix() + QLatin1String(name), message);
}

// The answer to a call that asked the logic for something.
QDBusMessage ReplyFor(const QDBusMessage& call, std::optional<ControlResult> result,
                      const QString& time = {}) {
    // An empty result means the runner never reached the line that stores it, so it gets the same
    // answer as Ending: the program is going away.
    switch (result.value_or(ControlResult::Ending)) {
    case ControlResult::Done: return call.createReply();
    case ControlResult::NotCounting:
        return Error(call, "NotCounting", QStringLiteral("the countdown is not running"));
    case ControlResult::AlreadyCounting:
        return Error(call, "AlreadyCounting", QStringLiteral("the countdown is already running"));
    // time is the text Start was given; the other callers leave it empty, and none of their
    // results reach this case.
    case ControlResult::BadTime:
        return Error(call, "BadTime",
                     QStringLiteral("'%1' is no time to count down (HOURS[:MINUTES[:SECONDS]], "
                                    "more than zero)")
                         .arg(time));
    case ControlResult::NeverEnds:
        return Error(call, "NeverEnds",
                     QStringLiteral("the countdown never reaches zero, so it cannot be postponed"));
    case ControlResult::BadMinutes:
        return Error(call, "BadMinutes",
                     QStringLiteral("the minutes to postpone must be a whole number from 1 to %1")
                         .arg(kMaxPostponeMinutes));
    // Ending, like a value outside the enum, leaves the switch and gets the shared reply below.
    case ControlResult::Ending: break;
    }
    return Error(call, "Ending", QStringLiteral("the program is ending"));
}

// The signature of a method's arguments, each given by its type.
template <typename Args> QString Signature(const Args& args) {
    // Joins the types in order and skips unused places, so Open gives "asa{sv}" and Stop, whose
    // places are all empty, gives "".
    QString signature;
    for (const auto& arg : args) {
        if (arg.type != nullptr) signature += QLatin1String(arg.type);
    }
    return signature;
}

} // namespace

// An empty token, or a platform whose name does not start with "wayland", means a plain activation
// with nothing put in the environment.
void ActivateWithToken(const QString& platformName, const QString& token,
                       const std::function<void()>& activate) {
    if (token.isEmpty() || !platformName.startsWith(u"wayland")) {
        activate();
        return;
    }
    // Set before activate runs, because the Wayland platform reads the variable at the moment the
    // window asks to be activated.
    qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
    activate();
    // A token serves one activation. Qt takes it out of the environment once
    // it has used it; one it could not use (a compositor without the
    // activation protocol) must not stand in for a later activation.
    qunsetenv("XDG_ACTIVATION_TOKEN");
}

// This table drives both introspect and Answer. Entries of one interface must stay next to each
// other: introspect opens a new interface element whenever the interface changes, so splitting
// them would write the same interface twice.
const AppService::Method AppService::kMethods[] = {
    {kApplicationInterfaceName, "Activate", {{{"a{sv}", "platform_data"}}}, &AppService::Activate},
    {kApplicationInterfaceName,
     "Open",
     {{{"as", "uris"}, {"a{sv}", "platform_data"}}},
     &AppService::Open},
    {kApplicationInterfaceName,
     "ActivateAction",
     {{{"s", "action_name"}, {"av", "parameter"}, {"a{sv}", "platform_data"}}},
     &AppService::ActivateAction},
    {kCountdownInterfaceName, "Start", {{{"s", "time"}}}, &AppService::Start},
    {kCountdownInterfaceName, "Stop", {}, &AppService::Stop},
    {kCountdownInterfaceName, "Postpone", {{{"u", "minutes"}}}, &AppService::Postpone},
};

AppService::AppService(LogicRunner run) : m_run(std::move(run)) {}

// The object goes from the bus with it (QtDBus watches it); the name is
// released by the bus when the program ends. Releasing it here would bring the
// bus's NameLost while the program is tearing down.
AppService::~AppService() = default;

QString AppService::Publish(const QDBusConnection& bus) {
    // Without a connection neither the object nor the name can be had, and the text says why.
    if (!bus.isConnected()) return QStringLiteral("there is no session bus");
    // The object answers before anyone can find it by name.
    QDBusConnection connection = bus;
    // Fails when some object is already registered at the path on this connection; the name is
    // then not even tried for.
    if (!connection.registerVirtualObject(AppObjectPath(), this)) {
        return QStringLiteral("the object %1 is already served").arg(AppObjectPath());
    }
    // Starts from the state at publishing, so the first StateSettled signals only what has changed
    // since; if the read fails, the defaults (not running, empty action) stand.
    if (const auto state = ReadState()) m_signalled = *state;
    // From here on StateSettled sends its signals on this connection.
    m_bus = bus;
    // Never queued and never handed over: the name is this copy's, or the
    // program that holds it keeps it.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        connection.interface()->registerService(AppBusName(),
                                                QDBusConnectionInterface::DontQueueService,
                                                QDBusConnectionInterface::DontAllowReplacement);
    // An invalid reply means the request for the name itself failed, and the bus's own error text
    // and name are passed on.
    if (!reply.isValid()) {
        return QStringLiteral("the name %1 could not be taken: %2 (%3)")
            .arg(AppBusName(), reply.error().message(), reply.error().name());
    }
    // With no queueing and no replacement, any answer other than ServiceRegistered means the name
    // stays with its holder.
    if (reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        return QStringLiteral("the name %1 is held by another program").arg(AppBusName());
    }
    return {};
}

// Only properties whose value differs from m_signalled go into the signal. For example, if Running
// goes from false to true and the action stays Shutdown, the map holds Running alone. SecondsLeft
// is never signalled.
void AppService::StateSettled(const Shutdown& logic) {
    // Before Publish has stored a connection there is nobody to tell.
    if (!m_bus) return;
    const bool running = logic.Running();
    const QString action = QString::fromStdString(logic.Combo1Text());
    QVariantMap changed;
    if (running != m_signalled.running) changed.insert(QStringLiteral("Running"), running);
    if (action != m_signalled.action) changed.insert(QStringLiteral("Action"), action);
    if (changed.isEmpty()) return;
    m_signalled.running = running;
    m_signalled.action = action;
    QDBusMessage signal = QDBusMessage::createSignal(AppObjectPath(), kPropertiesInterface,
                                                     QStringLiteral("PropertiesChanged"));
    // PropertiesChanged carries (sa{sv}as): the interface, the changed values, and an empty list
    // of invalidated names.
    signal << CountdownInterface() << changed << QStringList();
    m_bus->send(signal);
}

// path is not needed: the object is registered at one path. Consecutive kMethods entries are
// grouped into one interface element, and Countdown1 gets its properties when its element opens.
QString AppService::introspect(const QString& path) const {
    Q_UNUSED(path);
    QString xml;
    QString open;
    for (const Method& method : kMethods) {
        // A new interface closes the element before it (none is open before the first), which is
        // why the loop's last element is closed after it.
        if (open != QLatin1String(method.interface)) {
            if (!open.isEmpty()) xml += QLatin1String("  </interface>\n");
            open = QLatin1String(method.interface);
            xml += QStringLiteral("  <interface name=\"%1\">\n").arg(open);
            if (open == CountdownInterface()) {
                for (const Property& property : kProperties) {
                    xml += QStringLiteral("    <property name=\"%1\" type=\"%2\" access=\"read\"")
                               .arg(QLatin1String(property.name), QLatin1String(property.type));
                    // Signalled properties close at once; the others carry the annotation that
                    // they emit no change signal, so watchers know to poll SecondsLeft.
                    xml += property.signalled
                               ? QStringLiteral("/>\n")
                               : QStringLiteral(">\n      <annotation "
                                                "name=\"org.freedesktop.DBus.Property."
                                                "EmitsChangedSignal\" value=\"false\"/>\n"
                                                "    </property>\n");
                }
            }
        }
        xml += QStringLiteral("    <method name=\"%1\">\n").arg(QLatin1String(method.name));
        for (const Arg& arg : method.args) {
            // Unused places have no type and are skipped, matching Signature.
            if (arg.type == nullptr) continue;
            xml += QStringLiteral("      <arg name=\"%1\" type=\"%2\" direction=\"in\"/>\n")
                       .arg(QLatin1String(arg.name), QLatin1String(arg.type));
        }
        xml += QLatin1String("    </method>\n");
    }
    xml += QLatin1String("  </interface>\n");
    return xml;
}

bool AppService::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    // Returning false leaves the message to Qt; signals and replies sent to this path are not this
    // object's business.
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    // Introspection is Qt's, from introspect() and its own interfaces.
    if (message.interface() == kIntrospectableInterface ||
        (message.interface().isEmpty() && message.member() == QLatin1String("Introspect"))) {
        return false;
    }
    const QDBusMessage reply = Answer(message);
    // Answer runs whether or not a reply is wanted, so a call marked no-reply still acts; only the
    // sending of its reply is skipped.
    if (message.isReplyRequired()) connection.send(reply);
    return true;
}

// Property calls go first, including Get, GetAll and Set sent without an interface. A call with no
// interface matches the first entry in kMethods with that name. known tells an interface that does
// not exist (UnknownInterface) from a method missing in one that does (UnknownMethod).
QDBusMessage AppService::Answer(const QDBusMessage& call) {
    const QString interface = call.interface();
    const QString member = call.member();
    const bool anyInterface = interface.isEmpty();
    if (interface == kPropertiesInterface ||
        (anyInterface && (member == QLatin1String("Get") || member == QLatin1String("GetAll") ||
                          member == QLatin1String("Set")))) {
        return AnswerProperties(call);
    }
    bool known = false;
    for (const Method& method : kMethods) {
        if (!anyInterface && interface != QLatin1String(method.interface)) continue;
        known = true;
        if (member != QLatin1String(method.name)) continue;
        const QString signature = Signature(method.args);
        // Checked before dispatch so that each handler can read arguments().at(i) and cast it
        // without testing. Postpone sent with an i gets "Postpone takes (u), not (i)".
        if (call.signature() != signature) {
            return call.createErrorReply(
                QDBusError::InvalidArgs,
                QStringLiteral("%1 takes (%2), not (%3)").arg(member, signature, call.signature()));
        }
        // Calls the handler stored in the entry on this object.
        return (this->*method.answer)(call);
    }
    // A call with no interface always has known set, since every entry is checked, so it ends with
    // UnknownMethod, naming the object path.
    if (!known) {
        return call.createErrorReply(
            QDBusError::UnknownInterface,
            QStringLiteral("no interface %1 at %2").arg(interface, AppObjectPath()));
    }
    return call.createErrorReply(QDBusError::UnknownMethod,
                                 QStringLiteral("no method %1 in %2")
                                     .arg(member, anyInterface ? AppObjectPath() : interface));
}

QDBusMessage AppService::AnswerProperties(const QDBusMessage& call) {
    const QString member = call.member();
    const QString signature = call.signature();
    // The exact signature is checked first, so args.at(0), and for Get and Set args.at(1), exist
    // below.
    const bool wellFormed =
        (member == QLatin1String("Get") && signature == QLatin1String("ss")) ||
        (member == QLatin1String("GetAll") && signature == QLatin1String("s")) ||
        (member == QLatin1String("Set") && signature == QLatin1String("ssv"));
    if (!wellFormed) {
        return call.createErrorReply(
            QDBusError::InvalidArgs,
            QStringLiteral("no method %1(%2) in %3").arg(member, signature, kPropertiesInterface));
    }
    const QVariantList args = call.arguments();
    const QString interface = args.at(0).toString();
    // An empty interface name counts as Countdown1. org.freedesktop.Application is accepted but
    // has no properties: GetAll answers an empty map, and Get or Set end in UnknownProperty.
    const bool ours = interface.isEmpty() || interface == CountdownInterface();
    if (!ours && interface != kApplicationInterface) {
        return call.createErrorReply(
            QDBusError::UnknownInterface,
            QStringLiteral("no interface %1 at %2").arg(interface, AppObjectPath()));
    }
    if (member == QLatin1String("GetAll")) {
        if (!ours) return call.createReply(QVariantMap());
        const auto state = ReadState();
        return state ? call.createReply(PropertiesOf(*state)) : ReplyFor(call, std::nullopt);
    }
    const QString name = args.at(1).toString();
    bool exists = false;
    for (const Property& property : kProperties) {
        // A known name asked for on the Application interface leaves exists false.
        if (name == QLatin1String(property.name)) exists = ours;
    }
    if (!exists) {
        return call.createErrorReply(QDBusError::UnknownProperty,
                                     QStringLiteral("no property %1 in %2")
                                         .arg(name, ours ? CountdownInterface() : interface));
    }
    // Set on an unknown name has already failed as UnknownProperty; on a known one it fails here,
    // since nothing can be written.
    if (member == QLatin1String("Set")) {
        return call.createErrorReply(QDBusError::PropertyReadOnly,
                                     QStringLiteral("%1 is read-only").arg(name));
    }
    // Read fresh, not taken from m_signalled, so SecondsLeft is current and Running and Action
    // match the logic even between signals.
    const auto state = ReadState();
    if (!state) return ReplyFor(call, std::nullopt);
    // Get must answer a variant, so the value is wrapped in a QDBusVariant and the reply's type is
    // v.
    return call.createReply(QVariant::fromValue(QDBusVariant(PropertiesOf(*state).value(name))));
}

std::optional<AppService::State> AppService::ReadState() {
    State state;
    // The values are filled inside the runner; if it stops early, read is false and the partly
    // filled state is thrown away.
    const bool read = m_run([&state](Shutdown& logic) {
        state.running = logic.Running();
        const auto left = logic.SecondsLeft();
        // No value becomes -1, the value State documents for no count or one that never ends.
        state.secondsLeft = left ? static_cast<qint64>(*left) : -1;
        state.action = QString::fromStdString(logic.Combo1Text());
    });
    if (!read) return std::nullopt;
    return state;
}

QDBusMessage AppService::Activate(const QDBusMessage& call) {
    // The signature check has already made this argument an a{sv}. A missing activation-token
    // gives an empty token, and with it a plain activation.
    const auto platformData = qdbus_cast<QVariantMap>(call.arguments().at(0));
    const QString token = platformData.value(QStringLiteral("activation-token")).toString();
    bool done = false;
    ActivateWithToken(QGuiApplication::platformName(), token,
                      [this, &done] { done = m_run([](Shutdown& logic) { logic.OnActivate(); }); });
    // done stays false when the runner did not finish, and the call then ends with the Ending
    // error.
    return done ? call.createReply() : ReplyFor(call, std::nullopt);
}

QDBusMessage AppService::Open(const QDBusMessage& call) {
    // Every Open is refused; the signature is still checked first, so a malformed Open gets
    // InvalidArgs instead.
    return call.createErrorReply(QDBusError::NotSupported,
                                 QStringLiteral("quillamar opens no files"));
}

QDBusMessage AppService::ActivateAction(const QDBusMessage& call) {
    const QVariantList args = call.arguments();
    const QString name = args.at(0).toString();
    const auto parameter = qdbus_cast<QVariantList>(args.at(1));
    // stop takes an empty parameter list and then behaves exactly like the Stop method, replying
    // to this same call.
    if (name == kStopAction) {
        if (!parameter.isEmpty()) {
            return call.createErrorReply(QDBusError::InvalidArgs,
                                         QStringLiteral("the action stop takes no parameter"));
        }
        return Stop(call);
    }
    if (name != kPostponeAction) {
        return call.createErrorReply(
            QDBusError::InvalidArgs,
            QStringLiteral("there is no action '%1' (there are stop and postpone)").arg(name));
    }
    std::optional<std::int64_t> minutes;
    // Only a single u is taken as minutes; a number sent as another type, such as i, falls to the
    // InvalidArgs below.
    if (parameter.size() == 1 && parameter.front().metaType() == QMetaType::fromType<uint>()) {
        minutes = parameter.front().toUInt();
    } else if (!parameter.isEmpty()) {
        return call.createErrorReply(
            QDBusError::InvalidArgs,
            QStringLiteral("the action postpone takes its minutes as one u, or nothing"));
    }
    // Without minutes it does what the warning's postpone does.
    std::optional<ControlResult> result;
    // Set inside the runner, so that the configured minutes are read in the same pass as the
    // postpone.
    bool switchedOff = false;
    m_run([&](Shutdown& logic) {
        // Without minutes the configured value is used: with PostponeMinutes at 10, an empty
        // parameter becomes Postpone(10).
        const std::int64_t asked = minutes.value_or(logic.PostponeMinutes());
        // Only a configured 0 counts as switched off; an explicit 0 is passed on to the logic to
        // judge.
        switchedOff = asked == 0 && !minutes;
        if (!switchedOff) result = logic.Postpone(asked);
    });
    // If the runner stops early, switchedOff stays false and result stays empty, so the reply is
    // the Ending error.
    if (switchedOff) {
        return Error(call, "PostponeOff",
                     QStringLiteral("postponing is switched off ([Warning] PostponeMinutes is 0)"));
    }
    return ReplyFor(call, result);
}

QDBusMessage AppService::Start(const QDBusMessage& call) {
    // The text goes to ReplyFor as well, so a BadTime error can quote it back.
    const QString time = call.arguments().at(0).toString();
    std::optional<ControlResult> result;
    m_run([&](Shutdown& logic) { result = logic.StartCountdownAt(time.toStdString()); });
    return ReplyFor(call, result, time);
}

QDBusMessage AppService::Stop(const QDBusMessage& call) {
    std::optional<ControlResult> result;
    m_run([&](Shutdown& logic) { result = logic.StopRunningCountdown(); });
    return ReplyFor(call, result);
}

QDBusMessage AppService::Postpone(const QDBusMessage& call) {
    // A u always fits in the int64; whether the number of minutes is allowed is left to the logic,
    // which can answer BadMinutes.
    const std::int64_t minutes = call.arguments().at(0).toUInt();
    std::optional<ControlResult> result;
    m_run([&](Shutdown& logic) { result = logic.Postpone(minutes); });
    return ReplyFor(call, result);
}

} // namespace quillamar::qt
