#pragma once

// Places in the password work (checks and hashes, waiting or running): at most `total`, and at
// most `perAddress` of them for one address, so that one address flooding the server with
// logins waits behind its own jobs and everybody else's still go through.

#include <QByteArray>
#include <QHash>

class HashQueue {
public:
    HashQueue(int total, int perAddress)
        : m_total(total)
        , m_perAddress(perAddress) {}

    // Takes a place for the address; false when the queue or the address's share is full.
    bool acquire(const QByteArray& address) {
        if (m_used >= m_total)
            return false;
        int& mine = m_byAddress[address];
        if (mine >= m_perAddress) {
            if (mine == 0)
                m_byAddress.remove(address);
            return false;
        }
        ++mine;
        ++m_used;
        return true;
    }

    void release(const QByteArray& address) {
        const auto it = m_byAddress.find(address);
        if (it == m_byAddress.end())
            return;
        --m_used;
        if (--*it <= 0)
            m_byAddress.erase(it);
    }

    int used() const { return m_used; }

private:
    const int m_total;
    const int m_perAddress;
    int m_used = 0;
    QHash<QByteArray, int> m_byAddress;
};
