#pragma once

// The scripted IM server of the main window tests, on 127.0.0.1, next to the client harness
// those tests drive.

#include "protocol/wirecodec.h"
#include "support/clientharness.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// One scripted IM server: listens on a free 127.0.0.1 port, takes one client at a time,
// keeps every byte the client sends and writes what the test tells it to.
class FakeImServer : public QObject {
public:
    FakeImServer() {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* next = m_server.nextPendingConnection()) {
                ++connections;
                m_client = next;
                QObject::connect(next, &QTcpSocket::readyRead, this,
                                 [this, next] { received += next->readAll(); });
                QObject::connect(next, &QTcpSocket::disconnected, this, [this] { ++disconnects; });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QString hostText() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }
    bool hasClient() const {
        return m_client && m_client->state() == QAbstractSocket::ConnectedState;
    }
    bool waitForClient(int timeoutMs = 5000) {
        return waitUntil([this] { return hasClient(); }, timeoutMs);
    }
    bool waitForBytes(const QByteArray& bytes, int timeoutMs = 5000) {
        return waitUntil([&] { return received.contains(bytes); }, timeoutMs);
    }
    bool waitForDisconnect(int timeoutMs = 5000) {
        return waitUntil([this] { return disconnects > 0; }, timeoutMs);
    }
    void send(const QByteArray& bytes) {
        if (m_client) {
            m_client->write(bytes);
            m_client->flush();
        }
    }
    // One server record, framed as the server frames it.
    void sendRecord(const QString& code, const QStringList& fields) {
        send(Wire::toWire(Wire::buildRecord(code, fields)));
    }
    void closeClient() {
        if (m_client)
            m_client->disconnectFromHost();
    }

    QByteArray received;
    int connections = 0;
    int disconnects = 0;

private:
    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
};
