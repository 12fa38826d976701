#pragma once

// Counts events per key within a sliding window (registrations an hour per address, a minute
// server-wide); take() counts one unless `limit` are already in the window. Keys whose events
// have all expired are pruned.

#include <QByteArray>
#include <QHash>
#include <QList>

class WindowCounter {
public:
    WindowCounter(int limit, qint64 windowMs)
        : m_limit(limit)
        , m_windowMs(windowMs) {}

    bool take(const QByteArray& key, qint64 nowMs) {
        QList<qint64>& times = m_times[key];
        forget(times, nowMs);
        if (times.size() >= m_limit)
            return false;
        times.append(nowMs);
        return true;
    }

    void prune(qint64 nowMs) {
        for (auto it = m_times.begin(); it != m_times.end();) {
            forget(*it, nowMs);
            it = it->isEmpty() ? m_times.erase(it) : std::next(it);
        }
    }

private:
    void forget(QList<qint64>& times, qint64 nowMs) const {
        qsizetype old = 0;
        while (old < times.size() && times[old] <= nowMs - m_windowMs)
            ++old;
        times.remove(0, old);
    }

    const int m_limit;
    const qint64 m_windowMs;
    QHash<QByteArray, QList<qint64>> m_times;
};
