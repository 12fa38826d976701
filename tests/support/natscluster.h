#pragma once

// A throwaway NATS cluster for tests: three nats-server processes (Debian's nats-server, or
// $KELVO_NATS_SERVER) on 127.0.0.1, each with a client port and a route port, routed to each
// other. One server can be killed and started again on its ports, to see the nodes of a
// kelvo-server cluster move to another server and come back.
//
// Without the binary start() fails (with lastError()), so a test that needs it fails rather
// than skips.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>

class NatsCluster {
public:
    static constexpr int Size = 3;

    NatsCluster();
    ~NatsCluster();
    NatsCluster(const NatsCluster&) = delete;
    NatsCluster& operator=(const NatsCluster&) = delete;

    static QString serverBinary();

    // Starts the three servers and waits until every one has its routes to the two others.
    bool start(int timeoutMs = 20000);
    // SIGKILL for server `index`.
    bool kill(int index);
    // Starts server `index` again on its ports and waits for its routes.
    bool restart(int index, int timeoutMs = 20000);

    quint16 clientPort(int index) const { return m_servers[index].clientPort; }
    // "nats://127.0.0.1:P1,nats://127.0.0.1:P2,..." with server `first` first.
    QString urls(int first = 0) const;
    QString lastError() const { return m_error; }
    QString log(int index) const { return m_servers[index].log; }

private:
    struct Server {
        std::unique_ptr<QProcess> process;
        quint16 clientPort = 0;
        quint16 routePort = 0;
        QString log;
    };
    bool launch(int index);
    bool waitForRoutes(int index, qsizetype from, int timeoutMs);
    bool waitUntil(const std::function<bool()>& done, int timeoutMs);

    std::array<Server, Size> m_servers;
    QString m_error;
};

// A TCP port on 127.0.0.1 that nothing listens on just now.
quint16 FreeLocalPort();
