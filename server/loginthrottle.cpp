#include "loginthrottle.h"

QByteArray LoginThrottle::key(const QByteArray& address, const QByteArray& nameKey) {
    QByteArray k;
    k.reserve(address.size() + 1 + nameKey.size());
    k.append(address).append('\0').append(nameKey);
    return k;
}

bool LoginThrottle::expired(const Entry& e, qint64 nowMs) {
    if (e.blockedUntil > nowMs)
        return false;
    for (int i = 0; i < e.count; ++i)
        if (e.failures[size_t(i)] > nowMs - WindowMs)
            return false;
    return true;
}

bool LoginThrottle::isBlocked(const QByteArray& address, const QByteArray& nameKey,
                              qint64 nowMs) const {
    const auto it = m_entries.constFind(key(address, nameKey));
    return it != m_entries.cend() && it->blockedUntil > nowMs;
}

bool LoginThrottle::recordFailure(const QByteArray& address, const QByteArray& nameKey,
                                  qint64 nowMs) {
    const QByteArray k = key(address, nameKey);
    auto it = m_entries.find(k);
    if (it == m_entries.end()) {
        if (m_entries.size() >= MaxEntries)
            prune(nowMs);
        // Still full: every entry is live, and an arbitrary one makes room. Filling the table
        // takes 100,000 failed logins a minute, each of them a password check.
        if (m_entries.size() >= MaxEntries)
            m_entries.erase(m_entries.begin());
        it = m_entries.insert(k, Entry{});
    }
    Entry& e = *it;
    e.failures[size_t(e.next)] = nowMs;
    e.next = (e.next + 1) % MaxFailures;
    if (e.count < MaxFailures)
        ++e.count;
    if (e.count < MaxFailures || e.blockedUntil > nowMs)
        return false;
    // The oldest of the last three failures is at the ring's next position.
    if (e.failures[size_t(e.next)] <= nowMs - WindowMs)
        return false;
    e.blockedUntil = nowMs + BlockMs;
    return true;
}

void LoginThrottle::recordSuccess(const QByteArray& address, const QByteArray& nameKey) {
    m_entries.remove(key(address, nameKey));
}

void LoginThrottle::prune(qint64 nowMs) {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (expired(*it, nowMs))
            it = m_entries.erase(it);
        else
            ++it;
    }
}
