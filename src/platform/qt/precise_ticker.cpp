// Drift-free one-second ticks (see precise_ticker.h).
#include "precise_ticker.h"

#include <algorithm>

namespace quillamar::qt {

PreciseTicker::PreciseTicker(int intervalMs, QObject* parent)
    : QObject(parent), m_intervalMs(intervalMs) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Fire(); });
}

void PreciseTicker::SetEnabled(bool enabled) {
    if (enabled == m_enabled) return;
    m_enabled = enabled;
    if (!enabled) {
        m_timer.stop();
        return;
    }
    m_clock.start();
    m_nextTick = 1;
    ScheduleNext();
}

void PreciseTicker::ScheduleNext() {
    const std::int64_t due = m_nextTick * m_intervalMs;
    const std::int64_t wait = std::max<std::int64_t>(0, due - m_clock.elapsed());
    m_timer.start(static_cast<int>(wait));
}

void PreciseTicker::Fire() {
    if (!m_enabled) return;
    // A tick that comes more than an interval late is not made up: skip to the
    // first deadline still ahead (after a suspend, one tick, not a burst).
    const std::int64_t now = m_clock.elapsed();
    ++m_nextTick;
    while (m_nextTick * m_intervalMs <= now)
        ++m_nextTick;
    // Schedule before the handler runs: it may stop the ticker, or end the program.
    ScheduleNext();
    if (m_onTick) m_onTick();
}

} // namespace quillamar::qt
