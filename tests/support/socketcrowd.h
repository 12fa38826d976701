#pragma once

// Many raw TCP connections to a local server from one source address (127.0.0.x), for the
// tests of abuse: opened without waiting for each other, optionally each sending some bytes,
// then held idle until the crowd is destroyed. Nothing is read but the end of a connection.
//
//     SocketCrowd attacker("127.0.0.2");
//     QCOMPARE(attacker.open(server.port(), 10050), 10050);
//     QVERIFY(attacker.stillOpen() <= 64);

#include <QByteArray>

#include <functional>
#include <vector>

class SocketCrowd {
public:
    explicit SocketCrowd(QByteArray sourceAddress);
    ~SocketCrowd();
    SocketCrowd(const SocketCrowd&) = delete;
    SocketCrowd& operator=(const SocketCrowd&) = delete;

    // Raises this process's descriptor limit to at least `needed` (as far as the hard limit
    // allows); false when it stays below.
    static bool raiseDescriptorLimit(int needed);

    // Starts `count` connections to 127.0.0.1:port and waits (up to `timeoutMs`) until each
    // is connected or has failed; returns how many are connected.
    int open(quint16 port, int count, int timeoutMs = 20000);
    // Writes `bytes(i)` once to every connected socket i (in one write each); returns how
    // many took it whole.
    int sendToEach(const std::function<QByteArray(int index)>& bytes);
    // How many connections the server has not closed (as far as their ends have arrived).
    int stillOpen();
    int size() const { return int(m_fds.size()); }

private:
    QByteArray m_source;
    std::vector<int> m_fds; // -1 once failed or closed
};
