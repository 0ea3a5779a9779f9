// Control from outside on a private session bus: the running copy's object
// (org.freedesktop.Application and example.quillamar.Countdown1) in front of
// the real logic with the recording fakes, and the command line's --status,
// --stop and --postpone against it. Each test starts its own dbus-daemon.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <map>
#include <memory>
#include <sys/prctl.h>

#include "app_bus.h"
#include "app_service.h"
#include "control_client.h"
#include "fakes/fake_platform.h"
#include "main_window.h"
#include "signal_recorder.h"

namespace quillamar::qt {
namespace {

using quillamar::testing::FakePlatform;
using quillamar::testing::Harness;

// Outcome strips this prefix from the names of the service's own errors.
const QString kErrorPrefix = QStringLiteral("example.quillamar.Countdown1.Error.");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kApplication = QStringLiteral("org.freedesktop.Application");

// A dbus-daemon of the test's own, with the configuration that starts nothing
// of the machine; it dies with the test.
class PrivateBus {
public:
    // The daemon is given the address of a socket in a temporary directory. --print-address=1
    // makes it write its address to standard output. If no line arrives within 20 seconds, address
    // stays empty and the fixture's SetUp fails.
    PrivateBus() {
        m_daemon.setProgram(QStringLiteral("dbus-daemon"));
        m_daemon.setArguments(
            {QStringLiteral("--config-file=" QUILLAMAR_PRIVATE_BUS_CONFIG),
             QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
             QStringLiteral("--address=unix:path=") + m_dir.path() + QStringLiteral("/bus"),
             QStringLiteral("--print-address=1")});
        // PR_SET_PDEATHSIG runs in the child before it execs. It makes the daemon get SIGTERM if
        // this test process dies without reaching the destructor.
        m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_daemon.start();
        if (m_daemon.waitForReadyRead(20000))
            address = QString::fromUtf8(m_daemon.readLine().trimmed());
    }
    // Every named connection is dropped before the daemon is stopped.
    ~PrivateBus() {
        for (const QString& name : m_connections)
            QDBusConnection::disconnectFromBus(name);
        m_daemon.terminate();
        m_daemon.waitForFinished(10000);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // The name is kept so that the destructor can disconnect it.
    QDBusConnection Connect(const QString& name) {
        m_connections << name;
        return QDBusConnection::connectToBus(address, name);
    }

    QString address;

private:
    // This is declared before m_daemon, so it is destroyed after it and the socket's directory
    // outlives the daemon.
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QStringList m_connections;
};

// Runs call as another process would make it: blocking, on a thread of its
// own, while this thread's event loop lets the service answer.
template <typename Call> auto FromOutside(Call call, const char* what) {
    // std::launch::async forces a new thread, so the blocking call cannot stall this thread.
    auto answer = std::async(std::launch::async, std::move(call));
    // qWaitFor keeps this thread's events flowing for up to 30 seconds. That is what lets the
    // service on the same process see the call and answer it.
    const bool answered = QTest::qWaitFor(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        30000);
    if (!answered) ADD_FAILURE() << "no answer to " << what;
    // If no answer came, get() still waits for the call thread to finish. The call itself gives up
    // after 5 seconds.
    return answer.get();
}

// An error reply or an empty reply gives an empty map.
QVariantMap PropertiesOf(const QDBusMessage& reply) {
    return reply.arguments().isEmpty() ? QVariantMap()
                                       : qdbus_cast<QVariantMap>(reply.arguments().front());
}

// Members are set up in declaration order. The bus starts and learns its address before the two
// connections use it. The service, declared last, is destroyed first, before the connections and
// the daemon go away.
class BusControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(bus.address.isEmpty()) << "the private bus did not start";
        ASSERT_TRUE(serviceBus.isConnected());
        ASSERT_TRUE(clientBus.isConnected());
    }

    // Serves the harness's logic as the program does: each call through the
    // runner, and the state handed over once a call is done.
    void Serve(Harness& h, const std::string& start = "") {
        ASSERT_TRUE(h.Start(start));
        // The runner passes each incoming call through the harness. Only when the harness reports
        // the call done is the settled state handed to the service.
        service = std::make_unique<AppService>([this, &h](const auto& call) {
            const bool done = h.Run([&] { call(h.window); });
            if (done) service->StateSettled(h.window);
            return done;
        });
        // Publish returns an empty string on success, or a one-line reason why the name could not
        // be taken.
        ASSERT_EQ(service->Publish(serviceBus), QString());
    }

    QDBusMessage Call(const QString& interface, const QString& member,
                      const QVariantList& args = {}) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(AppBusName(), AppObjectPath(), interface, member);
        call.setArguments(args);
        // The connection and the message are copied into the lambda, so the call thread uses its
        // own copies.
        QDBusConnection client = clientBus;
        // QDBus::Block waits without an event loop on the call thread, and gives up after 5
        // seconds.
        return FromOutside([client, call] { return client.call(call, QDBus::Block, 5000); },
                           qPrintable(member));
    }
    QDBusMessage Countdown(const QString& member, const QVariantList& args = {}) {
        return Call(CountdownInterface(), member, args);
    }
    QVariantMap State() {
        // GetAll on the countdown interface returns every property at once.
        return PropertiesOf(Call(kProperties, QStringLiteral("GetAll"), {CountdownInterface()}));
    }
    ControlOutcome Control(ControlCommand command, int minutes = 0) {
        QDBusConnection client = clientBus;
        // RunControl runs as the command line would, from outside, against the client connection.
        return FromOutside(
            [client, command, minutes] { return RunControl(client, command, minutes); },
            "the command line");
    }

    PrivateBus bus;
    QDBusConnection serviceBus = bus.Connect(QStringLiteral("service"));
    QDBusConnection clientBus = bus.Connect(QStringLiteral("client"));
    std::unique_ptr<AppService> service;
};

// The error's name after our prefix, "" for a reply, or the whole name of
// anyone else's error; an error always says why on one line.
std::string Outcome(const QDBusMessage& reply) {
    // A normal reply gives "".
    if (reply.type() != QDBusMessage::ErrorMessage) return "";
    EXPECT_FALSE(reply.errorMessage().isEmpty()) << reply.errorName().toStdString();
    EXPECT_FALSE(reply.errorMessage().contains(QLatin1Char('\n')));
    const QString name = reply.errorName();
    return (name.startsWith(kErrorPrefix) ? name.mid(kErrorPrefix.size()) : name).toStdString();
}

// Each row sets a starting time, an optional stored postpone setting and a call. It then checks
// the error name (empty for success), the fields afterwards and whether the count still runs.
// Worked examples: Start "0:0:90" carries to 0:1:30. Postpone 1 at 0:59:30 gives 1:0:30. Without a
// stored setting, a postpone action adds 10 minutes (0:10:0 to 0:20:0). A setting of "3" gives
// 0:13:0. A setting of "0" refuses unless the minutes are passed.
TEST_F(BusControlTest, CallsDoWhatTheLogicSaysOrGetANamedError) {
    const auto u = [](uint value) { return QVariant::fromValue(value); };
    // Each element of a list goes out as a variant: "av".
    const auto av = [](const QVariantList& values) { return QVariant::fromValue(values); };
    const QString stop = QStringLiteral("stop");
    const QString postpone = QStringLiteral("postpone");
    const struct {
        const char* start;
        const char* postponeSetting; // nullptr: not stored
        QString interface;
        const char* member;
        QVariantList args;
        std::string outcome;
        const char* after; // the fields afterwards
        bool running;
    } cases[] = {
        {"0:10:0", nullptr, CountdownInterface(), "Stop", {}, "", "0:10:0", false},
        {"", nullptr, CountdownInterface(), "Stop", {}, "NotCounting", "0:0:0", false},
        {"", nullptr, CountdownInterface(), "Start", {"1:30"}, "", "1:30:0", true},
        {"", nullptr, CountdownInterface(), "Start", {"0:0:90"}, "", "0:1:30", true},
        {"", nullptr, CountdownInterface(), "Start", {"abc"}, "BadTime", "0:0:0", false},
        {"", nullptr, CountdownInterface(), "Start", {"0:0:0"}, "BadTime", "0:0:0", false},
        {"0:10:0",
         nullptr,
         CountdownInterface(),
         "Start",
         {"1"},
         "AlreadyCounting",
         "0:10:0",
         true},
        {"0:10:0", nullptr, CountdownInterface(), "Postpone", {u(5)}, "", "0:15:0", true},
        {"0:59:30", nullptr, CountdownInterface(), "Postpone", {u(1)}, "", "1:0:30", true},
        {"0:10:0", nullptr, CountdownInterface(), "Postpone", {u(0)}, "BadMinutes", "0:10:0", true},
        {"0:10:0",
         nullptr,
         CountdownInterface(),
         "Postpone",
         {u(1441)},
         "BadMinutes",
         "0:10:0",
         true},
        {"", nullptr, CountdownInterface(), "Postpone", {u(5)}, "NotCounting", "0:0:0", false},
        {"-1:0:0", nullptr, CountdownInterface(), "Postpone", {u(5)}, "NeverEnds", "-1:0:0", true},
        // The application's actions: stop, and postpone by the setting or
        // by the minutes given.
        {"0:10:0",
         nullptr,
         kApplication,
         "ActivateAction",
         {stop, av({}), QVariantMap()},
         "",
         "0:10:0",
         false},
        {"",
         nullptr,
         kApplication,
         "ActivateAction",
         {stop, av({}), QVariantMap()},
         "NotCounting",
         "0:0:0",
         false},
        {"0:10:0",
         nullptr,
         kApplication,
         "ActivateAction",
         {postpone, av({}), QVariantMap()},
         "",
         "0:20:0",
         true},
        {"0:10:0",
         "3",
         kApplication,
         "ActivateAction",
         {postpone, av({}), QVariantMap()},
         "",
         "0:13:0",
         true},
        {"0:10:0",
         "0",
         kApplication,
         "ActivateAction",
         {postpone, av({}), QVariantMap()},
         "PostponeOff",
         "0:10:0",
         true},
        {"0:10:0",
         "0",
         kApplication,
         "ActivateAction",
         {postpone, av({u(2)}), QVariantMap()},
         "",
         "0:12:0",
         true},
        {"0:10:0",
         nullptr,
         kApplication,
         "ActivateAction",
         {postpone, av({QStringLiteral("2")}), QVariantMap()},
         "org.freedesktop.DBus.Error.InvalidArgs",
         "0:10:0",
         true},
        {"0:10:0",
         nullptr,
         kApplication,
         "ActivateAction",
         {stop, av({u(2)}), QVariantMap()},
         "org.freedesktop.DBus.Error.InvalidArgs",
         "0:10:0",
         true},
        {"0:10:0",
         nullptr,
         kApplication,
         "ActivateAction",
         {QStringLiteral("pause"), av({}), QVariantMap()},
         "org.freedesktop.DBus.Error.InvalidArgs",
         "0:10:0",
         true},
        {"0:10:0",
         nullptr,
         kApplication,
         "Open",
         {QStringList{"file:///x"}, QVariantMap()},
         "org.freedesktop.DBus.Error.NotSupported",
         "0:10:0",
         true},
        // What the object does not serve.
        {"0:10:0",
         nullptr,
         CountdownInterface(),
         "Start",
         {u(5)},
         "org.freedesktop.DBus.Error.InvalidArgs",
         "0:10:0",
         true},
        {"0:10:0",
         nullptr,
         CountdownInterface(),
         "Pause",
         {},
         "org.freedesktop.DBus.Error.UnknownMethod",
         "0:10:0",
         true},
        {"0:10:0",
         nullptr,
         QStringLiteral("example.quillamar.Countdown2"),
         "Stop",
         {},
         "org.freedesktop.DBus.Error.UnknownInterface",
         "0:10:0",
         true},
        // No interface named: the method is found by its name.
        {"0:10:0", nullptr, QString(), "Stop", {}, "", "0:10:0", false},
    };
    // Every row gets its own harness and its own published service.
    for (const auto& c : cases) {
        const std::string what = std::string(c.member) + " at " + c.start + " (" + c.outcome + ")";
        Harness h;
        // This stores the postpone minutes as the settings store holds them.
        if (c.postponeSetting)
            h.fake.store["Quillamar/Warning/PostponeMinutes"] = c.postponeSetting;
        Serve(h, c.start);
        EXPECT_EQ(Outcome(Call(c.interface, QString::fromLatin1(c.member), c.args)), c.outcome)
            << what;
        EXPECT_EQ(h.Time(), c.after) << what;
        EXPECT_EQ(h.window.Running(), c.running) << what;
        // The service's runner holds a reference to h, so it is destroyed before h goes out of
        // scope at the end of the iteration.
        service.reset();
    }
}

// SecondsLeft follows the count: 600 for 0:10:0 and 598 after two ticks. It reads -1 both when
// stopped and when the count never reaches zero. Running and Action report the other two
// properties.
TEST_F(BusControlTest, PropertiesReadTheCountAndCannotBeSet) {
    Harness h;
    Serve(h, "0:10:0");
    QVariantMap state = State();
    EXPECT_EQ(state.value("Running"), QVariant(true));
    // x: a 64-bit number, as its introspection says.
    EXPECT_EQ(state.value("SecondsLeft"), QVariant::fromValue(qlonglong(600)));
    EXPECT_EQ(state.value("Action"), QVariant(QStringLiteral("Shutdown")));
    ASSERT_TRUE(h.Tick(2));
    const QDBusMessage left =
        Call(kProperties, "Get", {CountdownInterface(), QStringLiteral("SecondsLeft")});
    ASSERT_EQ(Outcome(left), "");
    // Get wraps the value in a variant, so it has to be unwrapped to compare.
    EXPECT_EQ(qdbus_cast<QDBusVariant>(left.arguments().front()).variant(),
              QVariant::fromValue(qlonglong(598)));

    // Stopped, and a count with no end: no seconds to tell.
    ASSERT_TRUE(h.ClickCommand1());
    EXPECT_EQ(State().value("SecondsLeft"), QVariant::fromValue(qlonglong(-1)));
    EXPECT_EQ(State().value("Running"), QVariant(false));
    ASSERT_TRUE(h.SelectAction("Sleep"));
    // Starting at "-1" goes through the harness like any other call, and gives a count that never
    // ends.
    ASSERT_TRUE(h.Run([&] { h.window.StartCountdownAt("-1"); }));
    state = State();
    EXPECT_EQ(state.value("Running"), QVariant(true));
    EXPECT_EQ(state.value("SecondsLeft"), QVariant::fromValue(qlonglong(-1)));
    EXPECT_EQ(state.value("Action"), QVariant(QStringLiteral("Sleep")));

    // These are refusals by the properties interface: writing a read-only property, an unknown
    // property name, a property asked for on the application interface, an unknown interface, and
    // a Get missing its property name.
    const struct {
        QString interface;
        const char* member;
        QVariantList args;
        std::string outcome;
    } refusals[] = {
        {kProperties,
         "Set",
         {CountdownInterface(), QStringLiteral("Running"),
          QVariant::fromValue(QDBusVariant(false))},
         "org.freedesktop.DBus.Error.PropertyReadOnly"},
        {kProperties,
         "Get",
         {CountdownInterface(), QStringLiteral("Paused")},
         "org.freedesktop.DBus.Error.UnknownProperty"},
        {kProperties,
         "Get",
         {kApplication, QStringLiteral("Running")},
         "org.freedesktop.DBus.Error.UnknownProperty"},
        {kProperties,
         "GetAll",
         {QStringLiteral("example.other")},
         "org.freedesktop.DBus.Error.UnknownInterface"},
        {kProperties, "Get", {CountdownInterface()}, "org.freedesktop.DBus.Error.InvalidArgs"},
    };
    for (const auto& r : refusals) {
        EXPECT_EQ(Outcome(Call(r.interface, r.member, r.args)), r.outcome) << r.member;
    }
    // The application interface has no properties, but GetAll on it still succeeds, with an empty
    // map.
    const QDBusMessage none = Call(kProperties, "GetAll", {kApplication});
    EXPECT_EQ(Outcome(none), "");
    EXPECT_TRUE(PropertiesOf(none).isEmpty());
}

// PropertiesChanged is sent only for Running and Action, never for SecondsLeft. Ticks and the
// window's own controls do not pass through the service's runner, so the test hands over the
// settled state by hand after each of them.
TEST_F(BusControlTest, RunningAndActionChangesAreSignalledTheTicksAreNot) {
    Harness h;
    Serve(h, "0:10:0");
    SignalRecorder recorder;
    ASSERT_TRUE(clientBus.connect(AppBusName(), AppObjectPath(), kProperties,
                                  QStringLiteral("PropertiesChanged"), &recorder,
                                  SLOT(Take(QDBusMessage))));
    // changes(n) waits for the n-th signal. It checks that the signal names the countdown
    // interface and invalidates nothing, and returns the changed values.
    const auto changes = [&](std::size_t count) {
        if (!QTest::qWaitFor([&] { return recorder.received.size() >= count; }, 20000)) {
            ADD_FAILURE() << "waiting for PropertiesChanged number " << count;
            return std::map<QString, QVariant>{};
        }
        const QDBusMessage& signal = recorder.received[count - 1];
        EXPECT_EQ(signal.arguments().at(0).toString(), CountdownInterface());
        EXPECT_TRUE(signal.arguments().at(2).toStringList().isEmpty());
        const QVariantMap changed = qdbus_cast<QVariantMap>(signal.arguments().at(1));
        return changed.toStdMap();
    };

    // Ticks change only the seconds left; then a stop from outside.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(h.Tick());
        service->StateSettled(h.window);
    }
    EXPECT_EQ(Outcome(Countdown("Stop")), "");
    // Signals keep their order: the first one is the stop's.
    EXPECT_EQ(changes(1), (std::map<QString, QVariant>{{"Running", false}}));

    // The window's own controls: another action, a start.
    ASSERT_TRUE(h.SelectAction("Reboot"));
    service->StateSettled(h.window);
    EXPECT_EQ(changes(2), (std::map<QString, QVariant>{{"Action", "Reboot"}}));
    ASSERT_TRUE(h.ClickCommand1());
    service->StateSettled(h.window);
    EXPECT_EQ(changes(3), (std::map<QString, QVariant>{{"Running", true}}));
    // A postpone changes the seconds alone.
    EXPECT_EQ(Outcome(Countdown("Postpone", {QVariant::fromValue(5u)})), "");
    EXPECT_EQ(Outcome(Countdown("Stop")), "");
    EXPECT_EQ(changes(4), (std::map<QString, QVariant>{{"Running", false}}));
    // Three ticks and one postpone added no signals of their own.
    EXPECT_EQ(recorder.received.size(), 4u);
}

TEST_F(BusControlTest, IntrospectionNamesWhatIsServed) {
    Harness h;
    Serve(h);
    const QDBusMessage reply =
        Call(QStringLiteral("org.freedesktop.DBus.Introspectable"), "Introspect");
    ASSERT_EQ(Outcome(reply), "");
    // interface -> its members as "method Name(signature)" or
    // "property Name type access[ no-signal]".
    std::map<QString, QStringList> found;
    // Each element's name attribute tells what it names. A method or property becomes an entry,
    // and `member` points to the last entry so that the args and annotations that follow can add
    // to it.
    QXmlStreamReader xml(reply.arguments().front().toString());
    QString interface;
    QString* member = nullptr;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const auto attributes = xml.attributes();
        const QString name = attributes.value("name").toString();
        if (xml.name() == u"interface") {
            interface = name;
            found[interface];
        } else if (xml.name() == u"method") {
            found[interface] << "method " + name + "()";
            member = &found[interface].last();
        } else if (xml.name() == u"arg" && member != nullptr) {
            // Each arg type goes in just before the closing ")". "method Start()" with type "s"
            // becomes "method Start(s)", and a method's arg types are joined in order.
            member->insert(member->size() - 1, attributes.value("type").toString());
        } else if (xml.name() == u"property") {
            found[interface] << "property " + name + " " + attributes.value("type").toString() +
                                    " " + attributes.value("access").toString();
            member = &found[interface].last();
        } else if (xml.name() == u"annotation" && member != nullptr &&
                   name == u"org.freedesktop.DBus.Property.EmitsChangedSignal") {
            // The annotation's value is appended to the property's entry, for example "
            // signal:false" on SecondsLeft.
            member->append(" signal:" + attributes.value("value").toString());
        }
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(found[kApplication], (QStringList{"method Activate(a{sv})", "method Open(asa{sv})",
                                                "method ActivateAction(sava{sv})"}));
    EXPECT_EQ(found[CountdownInterface()],
              (QStringList{"property Running b read", "property SecondsLeft x read signal:false",
                           "property Action s read", "method Start(s)", "method Stop()",
                           "method Postpone(u)"}));
    // The properties and introspection interfaces must be listed, but their members are not
    // checked here.
    EXPECT_EQ(found.count(kProperties), 1u);
    EXPECT_EQ(found.count(QStringLiteral("org.freedesktop.DBus.Introspectable")), 1u);
}

// Closing by the user hides the window while the count goes on. Activate, here with an activation
// token, makes the calls Show and FocusWindow in that order and leaves the count running.
TEST_F(BusControlTest, ActivateShowsTheHiddenWindow) {
    Harness h;
    Serve(h, "1:0:0");
    ASSERT_TRUE(h.Close(kCloseByUser));
    ASSERT_FALSE(h.fake.visible);
    h.fake.calls.clear();
    const QVariantMap platformData{{"activation-token", "from-the-launcher"}};
    EXPECT_EQ(Outcome(Call(kApplication, "Activate", {platformData})), "");
    EXPECT_EQ(h.fake.calls, (std::vector<std::string>{"Show", "FocusWindow"}));
    EXPECT_TRUE(h.window.Running());
}

// The token is placed in XDG_ACTIVATION_TOKEN only on the "wayland" and "wayland-egl" platforms,
// and only while the callback runs. It is unset again afterwards on every platform.
TEST(ActivationTokenTest, GoesToQtsWaylandPlatformForThatActivationAlone) {
    qunsetenv("XDG_ACTIVATION_TOKEN");
    const struct {
        const char* platform;
        const char* token;
        const char* seen; // the environment's token during the activation
    } cases[] = {
        {"wayland", "t1", "t1"}, {"wayland-egl", "t2", "t2"}, {"wayland", "", ""},
        {"xcb", "t3", ""},       {"offscreen", "t4", ""},
    };
    for (const auto& c : cases) {
        // Starting from this marker shows the callback ran, even in the rows where it must see no
        // token.
        QString seen = QStringLiteral("(not activated)");
        ActivateWithToken(QString::fromLatin1(c.platform), QString::fromLatin1(c.token),
                          [&] { seen = qEnvironmentVariable("XDG_ACTIVATION_TOKEN"); });
        EXPECT_EQ(seen.toStdString(), c.seen) << c.platform << " " << c.token;
        EXPECT_FALSE(qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN")) << c.platform;
    }
}

// Each command runs against a copy serving the given start. Status prints the remaining time with
// two-digit minutes and seconds, as in 0:10:00, or a phrase when there is no end. A refused Stop
// or Postpone gives exit status 1 and a one-line problem, and changes no field.
TEST_F(BusControlTest, CommandLineReportsAndActsOnTheRunningCopy) {
    const struct {
        const char* start;
        ControlCommand command;
        int minutes;
        int status;
        std::string output;
        std::string problem;
        const char* after;
    } cases[] = {
        {"0:10:0", ControlCommand::Status, 0, 0, "Power off in 0:10:00", "", "0:10:0"},
        {"", ControlCommand::Status, 0, 0, "Not counting (Shutdown)", "", "0:0:0"},
        {"-1:0:0", ControlCommand::Status, 0, 0, "Counting, never reaching zero (Shutdown)", "",
         "-1:0:0"},
        {"0:10:0", ControlCommand::Stop, 0, 0, "", "", "0:10:0"},
        {"", ControlCommand::Stop, 0, 1, "", "the countdown is not running", "0:0:0"},
        {"0:10:0", ControlCommand::Postpone, 5, 0, "", "", "0:15:0"},
        {"", ControlCommand::Postpone, 5, 1, "", "the countdown is not running", "0:0:0"},
        {"-1:0:0", ControlCommand::Postpone, 5, 1, "",
         "the countdown never reaches zero, so it cannot be postponed", "-1:0:0"},
    };
    for (const auto& c : cases) {
        // The command's enum value is printed as a number to tell the rows apart.
        const std::string what = std::string(c.start) + " " + std::to_string(int(c.command));
        Harness h;
        Serve(h, c.start);
        const ControlOutcome outcome = Control(c.command, c.minutes);
        EXPECT_EQ(outcome.exitStatus, c.status) << what;
        EXPECT_EQ(outcome.output, c.output) << what;
        EXPECT_EQ(outcome.problem, c.problem) << what;
        EXPECT_EQ(h.Time(), c.after) << what;
        service.reset();
    }
}

TEST_F(BusControlTest, CommandLineWithNoCopyOrNoBus) {
    // No one owns the name, and the bus is not asked to start anyone for it.
    const std::string noCopy = "no copy is running";
    // Without a copy, every command exits with kExitNoCopy. Status alone prints "Not running", and
    // it reports no problem.
    for (const auto& [command, output, problem] :
         {std::tuple{ControlCommand::Status, "Not running", std::string()},
          std::tuple{ControlCommand::Stop, "", noCopy},
          std::tuple{ControlCommand::Postpone, "", noCopy}}) {
        const ControlOutcome outcome = Control(command, 5);
        EXPECT_EQ(outcome.exitStatus, kExitNoCopy);
        EXPECT_EQ(outcome.output, output);
        EXPECT_EQ(outcome.problem, problem);
    }
    // The socket path does not exist, so this connection never connects.
    const QDBusConnection nowhere = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/quillamar-test"), QStringLiteral("nowhere"));
    const ControlOutcome outcome = RunControl(nowhere, ControlCommand::Stop, 0);
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
    EXPECT_EQ(outcome.exitStatus, kExitNoCopy);
    EXPECT_EQ(outcome.problem, "there is no session bus to reach a copy on");
}

TEST_F(BusControlTest, ANameHeldByAnotherProgramLeavesTheCopyRunningUnreached) {
    // The client takes the application's name first, so the service's Publish finds it already
    // held.
    ASSERT_TRUE(clientBus.registerService(AppBusName()));
    Harness h;
    ASSERT_TRUE(h.Start("0:10:0"));
    // This runner leaves out the settled-state handover, because the service is never reached.
    AppService unreached([&h](const auto& call) { return h.Run([&] { call(h.window); }); });
    EXPECT_EQ(unreached.Publish(serviceBus),
              QStringLiteral("the name example.quillamar.shutdown is held by another program"));
    EXPECT_TRUE(h.window.Running());
    // The command line finds that program, which is not a copy of ours.
    const ControlOutcome outcome = Control(ControlCommand::Stop);
    EXPECT_EQ(outcome.exitStatus, kExitNotApplicable);
    EXPECT_EQ(outcome.problem.rfind("the running copy did not take the call: ", 0), 0u)
        << outcome.problem;
    EXPECT_TRUE(h.window.Running());
}

// The after-notify callback runs once, after the outermost Notify's work. The nested Notify does
// not trigger it. A Notify whose work throws ProgramEnded returns false and skips the callback.
TEST(AfterNotifyTest, RunsOnceTheOutermostNotificationHasCompleted) {
    FakePlatform fake;
    MainWindow window{QIcon()};
    // The fake fills each of the four platform slots after the window.
    Shutdown logic{Platform{window, fake, fake, fake, fake}};
    // The window has to be attached to the logic before Notify can hand that logic to its
    // callbacks.
    window.Attach(logic);
    std::vector<std::string> seen;
    window.SetAfterNotify([&](const Shutdown&) { seen.push_back("settled"); });
    EXPECT_TRUE(window.Notify([&](Shutdown&) {
        seen.push_back("outer");
        window.Notify([&](Shutdown&) { seen.push_back("inner"); });
        seen.push_back("outer goes on");
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"outer", "inner", "outer goes on", "settled"}));
    // One that unwound left nothing settled.
    seen.clear();
    EXPECT_FALSE(window.Notify([](Shutdown&) { throw quillamar::testing::ProgramEnded{}; }));
    EXPECT_TRUE(seen.empty());
}

} // namespace
} // namespace quillamar::qt
