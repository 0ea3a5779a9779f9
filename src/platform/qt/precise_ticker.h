// A one-second tick scheduled against a monotonic deadline, so that the
// lateness of one tick never shifts the ones after it.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>

namespace quillamar::qt {

class PreciseTicker : public QObject {
public:
    explicit PreciseTicker(int intervalMs, QObject* parent = nullptr);

    void SetOnTick(std::function<void()> onTick) { m_onTick = std::move(onTick); }
    // Enabling a stopped ticker starts a fresh schedule: the first tick comes
    // one interval later. Enabling a running one changes nothing.
    void SetEnabled(bool enabled);
    bool IsEnabled() const { return m_enabled; }

private:
    void Fire();
    void ScheduleNext();

    int m_intervalMs;
    bool m_enabled = false;
    QTimer m_timer;
    QElapsedTimer m_clock;
    // Index of the next tick: it is due at start + m_nextTick intervals.
    std::int64_t m_nextTick = 1;
    std::function<void()> m_onTick;
};

} // namespace quillamar::qt
