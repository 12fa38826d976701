// The server's transport as the command handling sees it: a turn's answers that promise a write
// go out only after the commit (and not at all when it fails), later answers keep their place
// behind them, a connection closed after a flush still gets them, and held commands wait.
// A scripted ConnectionEvents stands in for the command handling; the client is a real socket.

#include "epolltransport.h"
#include "support/serverfixture.h"
#include "wire/wirecodec.h"

#include <QtTest>

#include <sys/socket.h>

namespace {

QByteArray said(const QByteArray& code, QByteArrayView value) {
    return " ## " + code + " /$/ " + value.toByteArray();
}

// Answers the test's own commands: "plain X" says X at once; "keep X" writes and says X once
// the write is committed; "bye X" does the same and closes the connection after a flush;
// "hold X" holds the connection's further commands.
class ScriptedEvents : public ConnectionEvents {
public:
    void connectionOpened(ConnectionId id, ConnectionLog&) override { opened.append(id); }
    void commandReceived(ConnectionId id, const ServerMessage& command) override {
        const QByteArray word = command.fieldBytes(0).toByteArray();
        const QByteArrayView value =
            command.size() > 1 ? command.fieldBytes(1) : QByteArrayView("");
        commands.append(word + ' ' + value.toByteArray());
        if (word == "plain") {
            transport->send(id, said("+SAID", value));
        } else if (word == "keep" || word == "bye") {
            writesPending = true;
            transport->sendAfterCommit(id, said("+KEPT", value));
            if (word == "bye")
                transport->closeAfterFlush(id, QStringLiteral("asked to"));
        } else if (word == "hold") {
            transport->holdCommands(id);
        }
    }
    void connectionClosed(ConnectionId id) override { closed.append(id); }
    void outputSent(ConnectionId) override {}
    bool commitTurn(QString* error) override {
        if (!writesPending)
            return true;
        writesPending = false;
        visibleAtCommit.append(visibleToClient ? visibleToClient() : -1);
        if (commitSucceeds)
            return true;
        *error = QStringLiteral("disk full (the test's)");
        return false;
    }
    bool hasUncommittedWrites() const override { return writesPending; }
    void stopping() override {}
    void finishStop() override {}

    EpollTransport* transport = nullptr;
    bool commitSucceeds = true;
    bool writesPending = false;
    // How many bytes of the server's answers the client could see when a commit ran.
    std::function<qsizetype()> visibleToClient;

    QList<ConnectionId> opened;
    QList<QByteArray> commands;
    QList<ConnectionId> closed;
    QList<qsizetype> visibleAtCommit;
};

// Bytes that reached the client's socket, read or not.
qsizetype bytesAtClient(ScriptedClient& client) {
    char buffer[4096];
    const ssize_t waiting = ::recv(int(client.socket()->socketDescriptor()), buffer, sizeof buffer,
                                   MSG_PEEK | MSG_DONTWAIT);
    return client.received().size() + qMax<ssize_t>(waiting, 0);
}

} // namespace

class TestTransportTurns : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answersAfterTheCommit_data();
    void answersAfterTheCommit();
    void heldCommandsWait();
};

void TestTransportTurns::answersAfterTheCommit_data() {
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<bool>("commitSucceeds");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("closes");

    // The first three arrive whole in one read, so they are one turn; "plain end" completes
    // after the quiet time, in a turn of its own.
    const QByteArray inOneTurn = " ## plain /:/ P ## keep /:/ A ## plain /:/ B ## plain /:/ end";
    QTest::newRow("the answer waits for the commit, the next one waits behind it")
        << inOneTurn << true
        << said("+SAID", "P") + said("+KEPT", "A") + said("+SAID", "B") + said("+SAID", "end")
        << false;
    QTest::newRow("a failed commit withholds its answer, not the others")
        << inOneTurn << false << said("+SAID", "P") + said("+SAID", "B") + said("+SAID", "end")
        << false;
    QTest::newRow("closing after a flush commits and sends the waiting answer first")
        << QByteArray(" ## bye /:/ A") << true << said("+KEPT", "A") << true;
    QTest::newRow("closing after a flush withholds the answer when the commit fails")
        << QByteArray(" ## bye /:/ A") << false << QByteArray() << true;
}

void TestTransportTurns::answersAfterTheCommit() {
    QFETCH(QByteArray, commands);
    QFETCH(bool, commitSucceeds);
    QFETCH(QByteArray, expected);
    QFETCH(bool, closes);

    ScriptedEvents events;
    EpollTransport::Limits limits;
    limits.maxConnections = 10;
    EpollTransport transport(QStringLiteral("127.0.0.1"), 0, limits);
    events.transport = &transport;
    events.commitSucceeds = commitSucceeds;
    QVERIFY(transport.start(events));
    ScriptedClient client;
    QVERIFY(client.connectTo(transport.port()));
    events.visibleToClient = [&client]() { return bytesAtClient(client); };

    client.sendBytes(commands);
    if (closes)
        QVERIFY(client.waitForDisconnected());
    else
        QVERIFY(client.waitForBytes(said("+SAID", "end")));
    QCOMPARE(client.received(), expected);
    // One commit with a write, and nothing of its turn was on the wire when it ran.
    QCOMPARE(events.visibleAtCommit, QList<qsizetype>{0});
    QCOMPARE(events.closed, closes ? events.opened : QList<ConnectionId>());
}

void TestTransportTurns::heldCommandsWait() {
    ScriptedEvents events;
    EpollTransport::Limits limits;
    limits.maxConnections = 10;
    EpollTransport transport(QStringLiteral("127.0.0.1"), 0, limits);
    events.transport = &transport;
    QVERIFY(transport.start(events));
    ScriptedClient held;
    QVERIFY(held.connectTo(transport.port()));
    ScriptedClient other;
    QVERIFY(other.connectTo(transport.port()));
    QCOMPARE(events.opened.size(), 2);

    // Everything arrives in one read, and then the peer's last byte: the connection stays,
    // and the commands behind "hold" wait, however long.
    held.sendBytes(" ## hold /:/ 1 ## plain /:/ 2 ## plain /:/ 3");
    QVERIFY(::shutdown(int(held.socket()->socketDescriptor()), SHUT_WR) == 0);
    QTRY_COMPARE(events.commands, QList<QByteArray>{"hold 1"});
    // A round trip on another connection: the transport has handled everything before it.
    other.sendBytes(" ## plain /:/ other");
    QVERIFY(other.waitForBytes(said("+SAID", "other")));
    QCOMPARE(events.commands, (QList<QByteArray>{"hold 1", "plain other"}));
    QCOMPARE(held.received(), QByteArray());
    QVERIFY(held.isConnected());
    QVERIFY(events.closed.isEmpty());

    // Resumed: the waiting commands in order, then the close, since the peer has gone.
    {
        TurnScope turn(transport);
        transport.resumeCommands(events.opened.first());
    }
    QVERIFY(held.waitForDisconnected());
    QCOMPARE(held.received(), said("+SAID", "2") + said("+SAID", "3"));
    QCOMPARE(events.commands, (QList<QByteArray>{"hold 1", "plain other", "plain 2", "plain 3"}));
    QCOMPARE(events.closed, QList<ConnectionId>{events.opened.first()});
}

QTEST_GUILESS_MAIN(TestTransportTurns)
#include "tst_transportturns.moc"
