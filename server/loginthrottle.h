#pragma once

// Slows down password guessing. Logins are counted when they start, those still being checked
// included, so that parallel connections are no way around the count: for one name from one
// address at most `perName` a minute, from one address at most `perAddress` a minute. Past a
// limit, the name (or the address) is blocked for a minute, and further logins are answered
// "Login=False" without a password check. A successful login clears its name's count and
// gives its address its attempt back. The tables are bounded; entries that no longer matter
// are pruned.

#include <QByteArray>
#include <QHash>
#include <QList>

class LoginThrottle {
public:
    static constexpr qint64 WindowMs = 60000;
    static constexpr qint64 BlockMs = 60000;
    static constexpr qsizetype MaxEntries = 100000;

    enum class Verdict { Allowed, NameBlocked, AddressBlocked };

    LoginThrottle(int perName, int perAddress);

    // Counts a login that starts now; refused ones are not counted.
    Verdict begin(const QByteArray& address, const QByteArray& nameKey, qint64 nowMs);
    // A login that failed; true when its name is blocked now from this address.
    bool failed(const QByteArray& address, const QByteArray& nameKey, qint64 nowMs) const;
    void succeeded(const QByteArray& address, const QByteArray& nameKey);
    // Drops entries whose attempts and block have expired.
    void prune(qint64 nowMs);
    qsizetype size() const { return m_names.size() + m_addresses.size(); }

private:
    struct Window {
        QList<qint64> attempts; // start times within the window, oldest first
        qint64 blockedUntil = 0;
    };
    using Table = QHash<QByteArray, Window>;

    static QByteArray key(const QByteArray& address, const QByteArray& nameKey);
    static void forget(Window& w, qint64 nowMs);
    static bool blocked(const Window& w, int limit, qint64 nowMs);
    static Window& entry(Table& table, const QByteArray& key, qint64 nowMs);
    static void prune(Table& table, qint64 nowMs);

    const int m_perName;
    const int m_perAddress;
    Table m_names;
    Table m_addresses;
};
