/*
 * Counts logins in a sliding window, in one table by address and in another by address and name.
 * begin() records an attempt only after both tables let it pass; failed() just reads the block
 * that begin() may have set, and succeeded() takes the count back. The caller supplies the time,
 * which must not run backwards, because old attempts are trimmed from the front of each list.
 */
#include "loginthrottle.h"

LoginThrottle::LoginThrottle(int perName, int perAddress)
    : m_perName(perName)
    , m_perAddress(perAddress) {}

// The NUL byte keeps the pairs "ab", "c" and "a", "bc" from giving the same key.
QByteArray LoginThrottle::key(const QByteArray& address, const QByteArray& nameKey) {
    QByteArray k;
    k.reserve(address.size() + 1 + nameKey.size());
    k.append(address).append('\0').append(nameKey);
    return k;
}

void LoginThrottle::forget(Window& w, qint64 nowMs) {
    qsizetype old = 0;
    // An attempt exactly WindowMs old is dropped: one made at 1000 is gone at 61000.
    while (old < w.attempts.size() && w.attempts[old] <= nowMs - WindowMs)
        ++old;
    w.attempts.remove(0, old);
}

bool LoginThrottle::blocked(const Window& w, int limit, qint64 nowMs) {
    return w.blockedUntil > nowMs || w.attempts.size() >= limit;
}

LoginThrottle::Window& LoginThrottle::entry(Table& table, const QByteArray& key, qint64 nowMs) {
    auto it = table.find(key);
    if (it == table.end()) {
        if (table.size() >= MaxEntries)
            prune(table, nowMs);
        // Still full: every entry is live, and an arbitrary one makes room. Filling the table
        // takes 100,000 counted logins a minute.
        if (table.size() >= MaxEntries)
            table.erase(table.begin());
        it = table.insert(key, Window{});
    }
    forget(*it, nowMs);
    return *it;
}

LoginThrottle::Verdict LoginThrottle::begin(const QByteArray& address, const QByteArray& nameKey,
                                            qint64 nowMs) {
    // This reference survives the entry() call below, which may change m_names but not
    // m_addresses.
    Window& byAddress = entry(m_addresses, address, nowMs);
    if (blocked(byAddress, m_perAddress, nowMs))
        return Verdict::AddressBlocked;
    Window& byName = entry(m_names, key(address, nameKey), nowMs);
    if (blocked(byName, m_perName, nowMs))
        return Verdict::NameBlocked;
    byAddress.attempts.append(nowMs);
    byName.attempts.append(nowMs);
    // The login that reaches a limit still passes: with a limit of 5 the fifth sets the block and
    // the sixth is refused.
    if (byAddress.attempts.size() >= m_perAddress)
        byAddress.blockedUntil = nowMs + BlockMs;
    if (byName.attempts.size() >= m_perName)
        byName.blockedUntil = nowMs + BlockMs;
    return Verdict::Allowed;
}

bool LoginThrottle::failed(const QByteArray& address, const QByteArray& nameKey,
                           qint64 nowMs) const {
    const auto it = m_names.constFind(key(address, nameKey));
    return it != m_names.cend() && it->blockedUntil > nowMs;
}

void LoginThrottle::succeeded(const QByteArray& address, const QByteArray& nameKey) {
    m_names.remove(key(address, nameKey));
    const auto it = m_addresses.find(address);
    if (it == m_addresses.end() || it->attempts.isEmpty())
        return;
    it->attempts.removeLast();
    // Falling below the limit lifts the address's block at once.
    if (it->attempts.size() < m_perAddress)
        it->blockedUntil = 0;
}

void LoginThrottle::prune(Table& table, qint64 nowMs) {
    for (auto it = table.begin(); it != table.end();) {
        forget(*it, nowMs);
        if (it->attempts.isEmpty() && it->blockedUntil <= nowMs)
            it = table.erase(it);
        else
            ++it;
    }
}

void LoginThrottle::prune(qint64 nowMs) {
    prune(m_names, nowMs);
    prune(m_addresses, nowMs);
}
