// Keeps every D-Bus signal it is connected to, in the order they came.
#pragma once

#include <QDBusMessage>
#include <QObject>

#include <vector>

namespace quillamar::qt {

class SignalRecorder : public QObject {
    Q_OBJECT

public:
    std::vector<QDBusMessage> received;

public slots:
    void Take(const QDBusMessage& message) { received.push_back(message); }
};

} // namespace quillamar::qt
