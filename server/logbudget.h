#pragma once

// The server-wide budget of log lines about connections: a burst, then a steady rate, shared
// by every connection, so that thousands of connections writing junk cannot grow the log
// faster than that together. Lines over the budget are counted; the count is told with the
// next line that goes out.

#include "tokenbucket.h"

#include <QtGlobal>

class LogBudget {
public:
    explicit LogBudget(int linesPerSecond)
        : m_bucket(linesPerSecond, linesPerSecond * 10) {}

    // True when a line may be written now; otherwise it is counted as left out.
    bool take(qint64 nowMs) {
        if (m_bucket.take(nowMs))
            return true;
        ++m_leftOut;
        return false;
    }
    // The lines left out since the last call.
    qint64 takeLeftOut() {
        const qint64 n = m_leftOut;
        m_leftOut = 0;
        return n;
    }

private:
    TokenBucket m_bucket;
    qint64 m_leftOut = 0;
};
