// SIGTERM, SIGINT and SIGHUP turned into a call on the event loop, through a
// self-pipe: the signal handler itself only writes one byte.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace quillamar::qt {

class TerminationSignals : public QObject {
public:
    // Installs the handlers and unblocks the signals; onSignal runs on the
    // event loop for each signal.
    // Throws std::runtime_error when the pipe cannot be made.
    explicit TerminationSignals(std::function<void()> onSignal, QObject* parent = nullptr);
    ~TerminationSignals() override;

private:
    void Drain();

    std::function<void()> m_onSignal;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace quillamar::qt
