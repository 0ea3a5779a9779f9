// The running copy's object on the session bus: org.freedesktop.Application,
// for another start of the program and for launchers, and our own
// example.quillamar.Countdown1, for scripts and the command line's --status,
// --stop and --postpone. A thin adapter: each call is one call into the
// logic, made as the window makes its own.
#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>

#include <array>
#include <functional>
#include <optional>

namespace quillamar {
class Shutdown;
}

namespace quillamar::qt {

// Runs a call into the logic so that nothing it throws escapes (the window's
// Notify); false when it did not run to its end.
using LogicRunner = std::function<bool(const std::function<void(Shutdown&)>&)>;

// Runs activate, the logic's activation of the window, with the activation
// token another start was given. Qt has no call that takes a token from
// outside; its Wayland platform reads XDG_ACTIVATION_TOKEN when a window asks
// to be activated, and passes it to the compositor. Elsewhere the token means
// nothing and is left out.
void ActivateWithToken(const QString& platformName, const QString& token,
                       const std::function<void()>& activate);

class AppService : public QDBusVirtualObject {
public:
    explicit AppService(LogicRunner run);
    ~AppService() override;

    // Serves the object on bus, then takes the name; empty when both worked,
    // else why the copy cannot be reached.
    QString Publish(const QDBusConnection& bus);

    // The logic's state once a notification has run to its end: a change of
    // Running or Action goes to the bus as PropertiesChanged.
    void StateSettled(const Shutdown& logic);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

    struct State {
        bool running = false;
        // -1 when not counting, or when the count never reaches zero.
        qint64 secondsLeft = -1;
        QString action;
    };

private:
    QDBusMessage Answer(const QDBusMessage& call);
    QDBusMessage AnswerProperties(const QDBusMessage& call);
    std::optional<State> ReadState();

    QDBusMessage Activate(const QDBusMessage& call);
    QDBusMessage Open(const QDBusMessage& call);
    QDBusMessage ActivateAction(const QDBusMessage& call);
    QDBusMessage Start(const QDBusMessage& call);
    QDBusMessage Stop(const QDBusMessage& call);
    QDBusMessage Postpone(const QDBusMessage& call);

    struct Arg {
        const char* type;
        const char* name;
    };
    // One method of the object: what it is served under, its arguments in
    // order (introspection names them), and who answers it.
    struct Method {
        const char* interface;
        const char* name;
        // Unused places have no type.
        std::array<Arg, 3> args;
        QDBusMessage (AppService::*answer)(const QDBusMessage&);
    };
    static const Method kMethods[];

    LogicRunner m_run;
    std::optional<QDBusConnection> m_bus;
    // Running and Action as the bus's watchers last learned them.
    State m_signalled;
};

} // namespace quillamar::qt
