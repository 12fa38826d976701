#pragma once

// The client harness as the offline messages and user search windows see it: the add-buddy
// dialog from the registry, OpenPMWindow noted as it is called, the reports shown. WirePeer is
// a server on 127.0.0.1 that the session connects to, so that tests see the exact bytes a
// window sends.

#include "contacts/frmaddbuddy.h"
#include "support/clientharness.h"

#include <QSignalSpy>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

struct ClientTestFixture : ClientHarness {
    ClientTestFixture()
        : ClientHarness(QStringLiteral("127.0.0.1")) {
        settings().SettingsFile = context.paths.settingsFile();
        buddies.ResetBuddyTree();
        windows.setFactory(frmAddBuddy::FormName,
                           [this]() -> QWidget* { return new frmAddBuddy(context, model()); });
    }

    // Every report box shown so far (style 48).
    QStringList reports() const {
        QStringList texts;
        for (const RecordingMessageService::Call& call : messages.calls()) {
            if (call.style == MsgBox::Warning)
                texts << call.text;
        }
        return texts;
    }

    // OpenPMWindow, noting every user it is called for.
    std::function<void(const QString&)> pmOpener() {
        return [this](const QString& user) {
            pmOpened << user;
            pm.OpenPMWindow(user);
        };
    }

    // Waits for the dispatcher to handle everything it holds.
    bool dispatch(const QByteArray& bytes, int timeoutMs = 10000) {
        QSignalSpy drained(&dispatcher, &Dispatcher::drained);
        dispatcher.DataArrival(bytes);
        return drained.count() > 0 || drained.wait(timeoutMs);
    }

    QStringList pmOpened;
};

// The server end of the session's connection, on 127.0.0.1.
class WirePeer {
public:
    // Listens on a free port and connects `session` to it.
    bool connect(Session& session, int timeoutMs = 5000) {
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            return false;
        QSignalSpy connected(&session, &Session::connected);
        QSignalSpy accepted(&m_server, &QTcpServer::newConnection);
        session.connectToHost(QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()));
        if (connected.isEmpty() && !connected.wait(timeoutMs))
            return false;
        if (!m_server.hasPendingConnections() && accepted.isEmpty() && !accepted.wait(timeoutMs))
            return false;
        m_peer.reset(m_server.nextPendingConnection());
        return m_peer != nullptr;
    }

    // Waits until `size` bytes have come, or the time is up; returns what came.
    QByteArray waitForBytes(qsizetype size, int timeoutMs = 5000) {
        while (m_peer && m_received.size() < size) {
            m_received += m_peer->readAll();
            if (m_received.size() >= size)
                break;
            QSignalSpy ready(m_peer.get(), &QTcpSocket::readyRead);
            if (!ready.wait(timeoutMs))
                break;
        }
        if (m_peer)
            m_received += m_peer->readAll();
        return m_received;
    }

    // What has come so far, after a short look for more.
    QByteArray received(int graceMs = 50) {
        if (m_peer) {
            QSignalSpy ready(m_peer.get(), &QTcpSocket::readyRead);
            ready.wait(graceMs);
            m_received += m_peer->readAll();
        }
        return m_received;
    }

private:
    QTcpServer m_server;
    std::unique_ptr<QTcpSocket> m_peer;
    QByteArray m_received;
};
