/*
 * Alternates the probe with short runs of a nested event loop, so this process's own events are
 * still handled.
 */
#include "support/pollwait.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

void pauseFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool pollUntil(const std::function<bool()>& probe, int timeoutMs, int intervalMs) {
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Asked before the deadline check, so the probe runs at least once, even with a timeout of
        // 0.
        if (probe())
            return true;
        if (deadline.hasExpired())
            return false;
        pauseFor(int(qMin<qint64>(intervalMs, qMax<qint64>(1, deadline.remainingTime()))));
    }
}
