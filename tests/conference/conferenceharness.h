#pragma once

// The conference subsystem on the client harness: a stand-in for the main window with the
// harness's buddy list as its tree, the conference windows and handlers installed as the
// program installs them, and a TCP peer on 127.0.0.1 that receives the exact bytes the client
// sends.

#include "conference/conference.h"
#include "contacts/buddytreemodel.h"
#include "protocol/wirecodec.h"
#include "support/clientharness.h"

#include <QPointer>
#include <QSignalSpy>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWidget>

#include <memory>

namespace ConferenceTest {

// The server's end of the client's connection: it keeps every byte the client writes.
class WirePeer : public QObject {
public:
    WirePeer() {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            m_socket = m_server.nextPendingConnection();
            QObject::connect(m_socket, &QTcpSocket::readyRead, this,
                             [this] { m_received += m_socket->readAll(); });
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_server.serverPort(); }
    bool hasConnection() const { return m_socket != nullptr; }
    QTcpSocket* socket() const { return m_socket; }
    QByteArray received() const { return m_received; }
    void clear() { m_received.clear(); }
    bool waitForBytes(const QByteArray& bytes, int timeoutMs = 5000) {
        return waitUntil([&] { return m_received.contains(bytes); }, timeoutMs);
    }
    // Records written by "the server" to the client.
    void write(const QString& records) {
        m_socket->write(Wire::toWire(records));
        m_socket->flush();
    }

private:
    QTcpServer m_server;
    QPointer<QTcpSocket> m_socket;
    QByteArray m_received;
};

struct Harness : ClientHarness {
    Harness()
        : ClientHarness(QStringLiteral("localhost")) {
        settings().SettingsFile = context.paths.settingsFile();
        settings().Enter = QStringLiteral("/sounds/Enter.wav");
        settings().Exit = QStringLiteral("/sounds/Exit.wav");
        mainWindow.setObjectName(QStringLiteral("frmMain"));
        ConferenceLinks links;
        links.buddies = &buddies.model();
        links.mainWindow = [this] { return &mainWindow; };
        links.openPMWindow = [this](const QString& user) { pmOpened << user; };
        links.viewProfileVisible = [this] { return viewProfileVisible; };
        links.showHelp = [this](QWidget* owner) { helpOwners << owner; };
        conference = std::make_unique<Conference>(context, links);
        conference->registerWindows();
        conference->installHandlers(dispatcher.handlers());
        reporter.setOwner(&mainWindow);
        buddies.ResetBuddyTree();
    }

    ~Harness() override {
        // Windows first: they hold references into the context and the conference.
        closeAll();
        conference.reset();
    }

    // A logged-in session on the local peer.
    bool connect(const QString& user = QStringLiteral("alice1"), qint16 maxConfUsers = 10) {
        if (!peer.listen())
            return false;
        QSignalSpy connected(&session, &Session::connected);
        session.connectToHost(QStringLiteral("127.0.0.1:%1").arg(peer.port()));
        if (!connected.wait(5000) && connected.isEmpty())
            return false;
        if (!waitUntil([&] { return peer.hasConnection(); }))
            return false;
        session.setCurrentUser(user);
        session.setMaxConfUsers(maxConfUsers);
        return true;
    }

    // Everything the client has sent since the last call: a marker command is sent after it,
    // and what came before the marker is the answer (TCP keeps the order).
    QByteArray sent() {
        const QByteArray marker = " ## cmdMARK" + QByteArray::number(++m_marks);
        session.send(QString::fromLatin1(marker));
        if (!peer.waitForBytes(marker))
            return "(marker not received)";
        QByteArray all = peer.received();
        peer.clear();
        return all.left(all.indexOf(marker));
    }

    // Server records through the real dispatcher.
    void receive(const QString& code, const QStringList& fields) {
        // The separator after the record completes it at once; the next arrival then goes on
        // from that separator.
        QString text = Wire::buildRecord(code, fields);
        if (m_endedWithSeparator)
            text.remove(0, Wire::RecordSeparator.size());
        m_endedWithSeparator = true;
        dispatcher.DataArrival(Wire::toWire(text + Wire::RecordSeparator));
        waitUntil([&] { return !dispatcher.isBusy(); });
    }

    void addOnlineBuddy(const QString& name) {
        BuddyTreeModel& model = buddies.model();
        model.addBuddy(true, name, model.nextNodeKeySerial());
    }
    void addOfflineBuddy(const QString& name) {
        BuddyTreeModel& model = buddies.model();
        model.addBuddy(false, name, model.nextNodeKeySerial());
    }

    QWidget mainWindow;
    bool viewProfileVisible = true;
    QStringList pmOpened;
    QList<QWidget*> helpOwners;
    WirePeer peer;
    std::unique_ptr<Conference> conference;

private:
    int m_marks = 0;
    bool m_endedWithSeparator = false;
};

} // namespace ConferenceTest
