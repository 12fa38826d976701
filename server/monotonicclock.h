#pragma once

// Milliseconds on the monotonic clock: the time base of the server's limits and log budgets.

#include <QtGlobal>

#include <ctime>

inline qint64 MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
