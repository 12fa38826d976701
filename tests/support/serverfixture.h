#pragma once

// A real kelvo-server for tests, and scripted client connections to it.
//
// ServerFixture starts the kelvo-server binary (from the environment variable KELVO_SERVER_BIN,
// which CTest sets) on a free 127.0.0.1 port with a database in its own temporary folder and
// the cheapest password hashing, waits for its "listening on" log line, and stops it with
// SIGTERM. The database outlives a stop, so restart() checks what the server keeps.
//
// ScriptedClient is one TCP connection that speaks the wire format through the project's codec:
// commands are built with the Command:: builders and written in one write each; everything the
// server writes is kept byte for byte, and can be split into records with the codec.
//
// Waiting is always a local event loop ended by a signal or by the time limit; no sleeps.
//
//     ServerFixture server;
//     QVERIFY2(server.start({"--add-user", "alice1:secret1"}), qPrintable(server.lastError()));
//     ScriptedClient alice;
//     QVERIFY(alice.connectTo(server.port()));
//     QVERIFY(alice.logIn("alice1", "secret1"));
//     alice.send(Command::SU("ali"));
//     QVERIFY(alice.waitForBytes(" ## +SU /$/ alice1%"));
//
// sync() is the way to see that nothing (more) came: it sends a command that is always
// answered at once, with an answer of its own, and returns everything that arrived before
// that answer. The server handles one connection's commands in order, and writes what one
// command causes for other connections before it reads further, so after A.sync() and then
// B.sync(), B has received everything that A's earlier commands sent it.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class ServerFixture {
public:
    ServerFixture();
    ~ServerFixture();
    ServerFixture(const ServerFixture&) = delete;
    ServerFixture& operator=(const ServerFixture&) = delete;

    // The binary under test: $KELVO_SERVER_BIN.
    static QString serverBinary();

    // Starts the server with these further options (the listen address, database and hashing
    // cost are the fixture's, and --plaintext on unless the options say otherwise). False,
    // with lastError(), when it does not come up in time.
    bool start(const QStringList& arguments = {}, int timeoutMs = 30000);
    // SIGTERM, then waits for the process to end. True when it ended by itself with status 0.
    bool stop(int timeoutMs = 30000);
    // Stops and starts again on the same database with the same options.
    bool restart(int timeoutMs = 30000);
    // SIGKILL: the server ends at once, closing nothing itself. True once it has ended.
    bool kill(int timeoutMs = 30000);
    // After stop() or kill(): starts on the port of the last start (where clients look for
    // it) and the same database, with these options.
    bool startOnSamePort(const QStringList& arguments, int timeoutMs = 30000);
    bool isRunning() const;

    quint16 port() const { return m_port; }
    QString databasePath() const;
    QString lastError() const { return m_error; }
    // Everything the server wrote to standard error, in all runs.
    QString log() const { return m_log; }
    // The SHA-256 fingerprint of the server's certificate, as its log shows it at the latest
    // start ("AB:CD:..."); empty when it logged none.
    QString fingerprint() const;
    // Writes into a Kelvo user folder that the user has accepted this server's certificate,
    // as the answer Yes to the client's question leaves it (the file KnownServers.txt): a
    // client under test then logs in over TLS without being asked. False when the folder
    // cannot be written or the server logged no fingerprint.
    bool trustIn(const QString& userFolder) const;
    // Waits until the log contains `text` (counting from `from`, a position in log()).
    bool waitForLog(const QString& text, int timeoutMs = 5000, qsizetype from = 0);
    QProcess* process() const { return m_process.get(); }

private:
    bool waitUntil(const std::function<bool()>& done, int timeoutMs);

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    QStringList m_arguments;
    QString m_log;
    QString m_error;
    quint16 m_port = 0;
    quint16 m_listenPort = 0; // 0: any free port
};

// A blocking TCP socket to 127.0.0.1:`port` with a receive buffer made `receiveBuffer` bytes
// before it connects, for a peer that reads slowly or never; -1 when it cannot connect. The
// caller closes it.
int connectSmallReader(quint16 port, int receiveBuffer);

// Runs the event loop until `done` holds or `timeoutMs` pass, looking again whenever one of
// `processes` (null entries are skipped) writes to its error output, ends or fails.
bool waitOnProcesses(const QList<QProcess*>& processes, const std::function<bool()>& done,
                     int timeoutMs);

// Runs the event loop until `done` holds or `timeoutMs` pass, looking again whenever `socket`
// reads, changes state, fails or (a QSslSocket) finishes its handshake; each look is queued
// behind the socket's own handlers, so what they store is seen.
bool waitOnSocket(QAbstractSocket& socket, const std::function<bool()>& done, int timeoutMs);

class ScriptedClient : public QObject {
    Q_OBJECT
public:
    explicit ScriptedClient(QObject* parent = nullptr);
    ~ScriptedClient() override;

    bool connectTo(quint16 port, int timeoutMs = 5000);
    bool isConnected() const;
    void disconnectFromServer();
    // True once the server has closed the connection (at once when it is closed already).
    bool waitForDisconnected(int timeoutMs = 5000);

    // A command text (from the Command:: builders), sent as wire bytes in one write.
    void send(const QString& command);
    void sendBytes(const QByteArray& bytes);

    // Everything received and not yet taken.
    QByteArray received() const { return m_received; }
    QByteArray takeReceived();
    void clearReceived() { m_received.clear(); }
    // Waits until received() contains `bytes`.
    bool waitForBytes(const QByteArray& bytes, int timeoutMs = 5000);
    // Waits until received() holds `bytes` at least `count` times.
    bool waitForCount(const QByteArray& bytes, qsizetype count, int timeoutMs = 5000);
    // Waits until received() holds at least `size` bytes.
    bool waitForSize(qsizetype size, int timeoutMs = 5000);
    // received() split with the codec: one list of text fields per record, code first.
    QList<QStringList> records() const;
    // Enters `room` (as the logged-in user) and returns the members its "+CDet" names, or an
    // empty text when no "+CDet" came in time.
    QString enterRoom(const QString& room, int timeoutMs = 5000);

    // Sends cmdLI and waits for the "+LI" answer; true for "Login=True". On success the
    // connection counts as logged in (for sync()) and everything received stays in received().
    bool logIn(const QString& user, const QString& password, const QString& version = "1.0",
               int timeoutMs = 10000);
    QString userName() const { return m_user; }
    // Sends a command that is always answered at once with a unique answer, waits for it, and
    // returns (and takes) everything received before it. When the answer does not come in
    // time it returns a text that starts "(no answer to sync", which no server record can be,
    // so that QCOMPARE(client.sync(), QByteArray()) fails on a timeout.
    QByteArray sync(int timeoutMs = 10000);

    QTcpSocket* socket() { return &m_socket; }

private:
    bool waitUntil(const std::function<bool()>& done, int timeoutMs);
    static QByteArray timedOut(int timeoutMs);

    QTcpSocket m_socket;
    QByteArray m_received;
    QString m_user; // empty until logIn() succeeded
    int m_syncCounter = 0;
};
