#pragma once

// The server's transport: listens, accepts connections, tells plain-text connections from TLS
// ones by their first byte and takes TLS handshakes without blocking, reads commands (with the
// record stream, or as frames on the extended protocol), writes the records queued for them
// (converted to Windows-1252 for plain peers, framed for extended ones), and keeps the limits
// of both directions. What the commands mean is the business of the ConnectionEvents it
// reports to; inside the server every text is UTF-8.
//
// Sockets are watched by one epoll set, which the Qt event loop watches through a single
// QSocketNotifier (so the loop polls three descriptors, not ten thousand). SIGINT and SIGTERM
// come in through a signalfd in the same set. Work runs in turns (see transport.h): one turn
// handles what epoll (or a record stream's timer) reported; at its end the writes of the turn
// are committed, and only then is the output of the turn written to the sockets.

#include "connection.h"
#include "logbudget.h"
#include "tokenbucket.h"
#include "transport.h"
#include "wire/framecodec.h"
#include "wire/recordstream.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <queue>
#include <unordered_map>
#include <vector>

class QSocketNotifier;
class QTimer;
class TlsContext;

class EpollTransport : public QObject, public Transport {
    Q_OBJECT
public:
    static constexpr qsizetype MaxCommandBytes = 64 * 1024;
    static constexpr int MaxTailWaitMs = 10000;
    static constexpr int HandshakeDeadlineMs = 10000;

    struct Limits {
        int maxConnections = 10000;
        int maxConnectionsPerAddress = 64;
        // Output waiting for one connection; past it the connection is closed.
        qsizetype maxOutputPerConnection = 4 * 1024 * 1024;
        // The kernel's send buffer of each connection (fixed: no growth to megabytes each).
        int socketSendBuffer = 256 * 1024;
        // Log lines about connections a second, all together (after a burst of ten times that).
        int logLinesPerSecond = 200;
        // Output waiting in all connections together; past it the biggest are closed first.
        qint64 maxQueuedOutput = qint64(512) << 20;
    };

    // Without `tls` every connection is taken as plain text.
    EpollTransport(QString listenHost, quint16 listenPort, Limits limits,
                   const TlsContext* tls = nullptr, QObject* parent = nullptr);
    ~EpollTransport() override;

    // Makes room for --max-connections descriptors, opens the epoll set, the signal
    // descriptor and the listener, and reports to `events` from then on. False (after a log
    // line) on failure.
    bool start(ConnectionEvents& events);
    quint16 port() const { return m_port; }

    void send(ConnectionId id, QByteArrayView record) override;
    void sendAfterCommit(ConnectionId id, QByteArray record) override;
    void closeAfterFlush(ConnectionId id, const QString& reason) override;
    void holdCommands(ConnectionId id) override;
    void resumeCommands(ConnectionId id) override;
    void notifyWhenSent(ConnectionId id) override;
    bool isEncrypted(ConnectionId id) const override;
    bool isExtended(ConnectionId id) const override;
    void beginTurn() override;
    void endTurn() override;

Q_SIGNALS:
    // SIGINT or SIGTERM was handled: everything is stored and every socket is closed.
    void stopped();

private:
    void raiseDescriptorLimit();
    bool openSignals();
    bool openListener();
    void onEpollReady();
    void acceptConnections();
    void refuseOverLimit(const QByteArray& address, quint16 port, const QString& why);
    // Keeps the count of output waiting in all connections as one of them changes.
    void countUnsent(const Connection& c, qsizetype before);
    // Past the server-wide output bound: closes the connections with the most waiting.
    void closeBiggestConsumers();

    // The kind of a connection, and its TLS handshake.
    bool detectKind(Connection& c);
    bool continueHandshake(Connection& c);
    void handshakeDeadlinesPassed();

    // Input.
    void onReadable(Connection& c);
    void feed(Connection& c, QByteArrayView bytes);
    FrameDecoder& frameDecoder(Connection& c);
    RecordStream& commandStream(Connection& c);
    void releaseStreamIfIdle(Connection& c);
    // The command streams' quiet times and waits, all on one timer.
    void scheduleStream(Connection& c);
    void armStreamTimer();
    void streamDeadlinesPassed();
    void handOnCommands(Connection& c);
    void handOn(Connection& c, const ServerMessage& command);
    void handOnFrames(Connection& c);

    // Output.
    void queue(Connection& c, QByteArrayView record);
    void markDirty(Connection& c);
    void onWritable(Connection& c);
    void flush(Connection& c);
    void updatePoll(Connection& c);
    void awaitAcknowledgement(Connection& c);
    void checkAcknowledgements();

    // Turns.
    void finishTurn();
    // Commits the turn's writes, then queues the answers that waited for them.
    void commit();

    void closeConnection(Connection& c, const QString& reason);
    void closeConnectionAfterFlush(Connection& c, const QString& reason);
    void stop(int signalNumber);
    void finishStopWhenIdle();
    std::vector<Connection*> openConnections() const;
    Connection* connectionById(ConnectionId id) const;

    const QString m_listenHost;
    const quint16 m_listenPort;
    const int m_maxConnections;
    const Limits m_limits;
    QHash<QByteArray, int> m_perAddress; // open connections of each address
    LogBudget m_logBudget;
    qint64 m_unsentTotal = 0;
    bool m_overBound = false;
    const TlsContext* const m_tls;
    ConnectionEvents* m_events = nullptr;

    int m_epoll = -1;
    int m_listenFd = -1;
    int m_signalFd = -1;
    int m_spareFd = -1; // given up to accept and refuse a connection when descriptors run out
    quint16 m_port = 0;
    PollSource m_listenSource{PollSource::Listener};
    PollSource m_signalSource{PollSource::Signals};
    QSocketNotifier* m_notifier = nullptr;
    RecordStream::Config m_streamConfig;
    // Streams of connections that went quiet, for the next ones to take.
    std::vector<std::unique_ptr<CommandReader>> m_spareReaders;
    // The deadlines of the command streams, earliest on top. One that moved or whose stream
    // went is found out when it comes up.
    struct StreamDeadline {
        qint64 atUs;
        ConnectionId id;
        bool operator>(const StreamDeadline& other) const { return atUs > other.atUs; }
    };
    std::priority_queue<StreamDeadline, std::vector<StreamDeadline>, std::greater<>>
        m_streamDeadlines;
    QTimer* m_streamTimer = nullptr;
    qint64 m_streamTimerAtUs = -1; // what the timer is armed for; -1: not armed
    // Handshakes under way, oldest first (the deadlines come in the same order).
    struct HandshakeDeadline {
        ConnectionId id;
        qint64 deadlineMs;
    };
    std::deque<HandshakeDeadline> m_handshakes;
    QTimer* m_handshakeTimer = nullptr;
    // Connections whose outputSent() waits for the peer's acknowledgement.
    std::vector<ConnectionId> m_awaitingAck;
    QTimer* m_ackTimer = nullptr;

    ConnectionId m_nextId = 1;
    std::unordered_map<ConnectionId, std::unique_ptr<Connection>> m_connections;
    std::vector<Connection*> m_dirty;                  // output to write at the end of the turn
    std::vector<Connection*> m_overflowed;             // closed at the end of the turn
    std::vector<std::unique_ptr<Connection>> m_closed; // destroyed at the end of the turn
    struct PendingRecord {
        ConnectionId connectionId;
        QByteArray record;
        bool needsCommit; // false: an answer that only keeps its place behind one that does
    };
    std::vector<PendingRecord> m_afterCommit; // answers that wait for the commit
    bool m_releasing = false;                 // commit() is queueing them
    int m_turnDepth = 0;
    bool m_stopping = false;
    bool m_stopGraceOver = false;
    bool m_stopFinished = false;
    bool m_loggedFdShortage = false;
    TokenBucket m_refusalLog{1, 10}; // log lines for connections over --max-connections
    qint64 m_refusalsSuppressed = 0;
};
