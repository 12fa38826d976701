#pragma once

// A token bucket: `rate` tokens a second up to `burst`; take() spends one when there is one.
// Times are milliseconds on a monotonic clock; the bucket starts full.

#include <QtGlobal>

class TokenBucket {
public:
    TokenBucket(int ratePerSecond, int burst)
        : m_rate(ratePerSecond)
        , m_burst(burst)
        , m_milliTokens(qint64(burst) * 1000) {}

    bool take(qint64 nowMs) {
        refill(nowMs);
        if (m_milliTokens < 1000)
            return false;
        m_milliTokens -= 1000;
        return true;
    }

private:
    void refill(qint64 nowMs) {
        if (m_lastMs == 0 || nowMs < m_lastMs) {
            m_lastMs = nowMs;
            return;
        }
        const qint64 cap = qint64(m_burst) * 1000;
        m_milliTokens = qMin(cap, m_milliTokens + (nowMs - m_lastMs) * m_rate);
        m_lastMs = nowMs;
    }

    int m_rate;
    int m_burst;
    qint64 m_milliTokens; // thousandths of a token
    qint64 m_lastMs = 0;
};
