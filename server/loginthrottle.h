#pragma once

// Slows down password guessing: three failed logins within a minute for one name from one
// address block further logins for that name from that address for a minute; those are
// answered "Login=False" without checking the password. A successful login clears the record.
// The table is bounded; entries that no longer matter are pruned.

#include <QByteArray>
#include <QHash>

#include <array>

class LoginThrottle {
public:
    static constexpr int MaxFailures = 3;
    static constexpr qint64 WindowMs = 60000;
    static constexpr qint64 BlockMs = 60000;
    static constexpr qsizetype MaxEntries = 100000;

    // True while logins for this name from this address are blocked.
    bool isBlocked(const QByteArray& address, const QByteArray& nameKey, qint64 nowMs) const;
    // Records a failed login; returns true when it starts a block.
    bool recordFailure(const QByteArray& address, const QByteArray& nameKey, qint64 nowMs);
    void recordSuccess(const QByteArray& address, const QByteArray& nameKey);
    // Drops entries whose failures and block have expired.
    void prune(qint64 nowMs);
    qsizetype size() const { return m_entries.size(); }

private:
    struct Entry {
        std::array<qint64, MaxFailures> failures{}; // times of the latest failures, ring
        int count = 0;                              // failures recorded, at most MaxFailures
        int next = 0;                               // ring position of the next failure
        qint64 blockedUntil = 0;
    };
    static QByteArray key(const QByteArray& address, const QByteArray& nameKey);
    static bool expired(const Entry& e, qint64 nowMs);

    QHash<QByteArray, Entry> m_entries;
};
