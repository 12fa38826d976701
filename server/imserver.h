#pragma once

// The IM server: accepts connections, reads their commands with the record stream, keeps who
// is online, the rooms and the limits, and answers with records.
//
// Sockets are watched by one epoll set, which the Qt event loop watches through a single
// QSocketNotifier (so the loop polls three descriptors, not ten thousand). Work runs in turns:
// one turn handles what epoll (or a record stream's timer, or a finished password job)
// reported; at its end the database transaction is committed, and only then is the output
// of the turn written to the sockets. So an offline message is on disk before its sender
// hears "+UNO", and every record of a turn goes out whole, in order.

#include "connection.h"
#include "loginthrottle.h"
#include "rooms.h"
#include "serveroptions.h"
#include "storage.h"
#include "wire/recordstream.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>

#include <memory>
#include <unordered_map>
#include <vector>

class PasswordHasher;
class QSocketNotifier;
class QTimer;

class ImServer : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype MaxCommandBytes = 64 * 1024;
    static constexpr int MaxTailWaitMs = 10000;
    static constexpr qsizetype MaxUnsentBytes = 4 * 1024 * 1024;
    // One "+OM" record carries at most about this much; more follow as the socket drains.
    static constexpr qsizetype OfflineBatchBytes = 256 * 1024;
    // Messages kept for one recipient; more are refused until they have been delivered.
    static constexpr qint64 MaxOfflinePerRecipient = 1000;
    static constexpr int MaxSearchResults = 50;

    explicit ImServer(ServerOptions options, QObject* parent = nullptr);
    ~ImServer() override;

    // Opens the database, applies --add-user, listens. False (after a log line) on failure.
    bool start();
    quint16 port() const { return m_port; }

Q_SIGNALS:
    // SIGINT or SIGTERM was handled: everything is stored and every socket is closed.
    void stopped();

private:
    // Everything that happens between two waits of the event loop is one turn; the
    // outermost Turn ends it (commit, then write, then free what was closed).
    class Turn {
    public:
        explicit Turn(ImServer* server)
            : m_server(server) {
            ++m_server->m_turnDepth;
        }
        ~Turn() {
            if (--m_server->m_turnDepth == 0)
                m_server->finishTurn();
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        ImServer* m_server;
    };
    void finishTurn();
    // Commits the turn's writes, then queues the answers that waited for them.
    void commit();
    void onEpollReady();

    // Sockets.
    bool openListener();
    bool openSignals();
    void acceptConnections();
    void onReadable(Connection& c);
    RecordStream& streamFor(Connection& c);
    void releaseStreamIfIdle(Connection& c);
    void onWritable(Connection& c);
    void updatePoll(Connection& c);
    void flush(Connection& c);
    void closeConnection(Connection& c, const QString& reason);
    void closeAfterFlush(Connection& c, const QString& reason);
    void stop(int signalNumber);
    void finishStopWhenIdle();

    // Output.
    void queue(Connection& c, QByteArrayView record);
    void send(Connection& c, QByteArrayView code, std::initializer_list<QByteArrayView> fields);
    void sendAfterCommit(Connection& c, QByteArray record);

    // Commands.
    void processRecords(Connection& c);
    void handleRecord(Connection& c, const ServerMessage& record);
    bool checkSender(Connection& c, const ServerMessage& record, const char* command);
    void handleLogin(Connection& c, const ServerMessage& record);
    void handleRegister(Connection& c, const ServerMessage& record);
    void handlePrivateMessage(Connection& c, const ServerMessage& record);
    void handleAddBuddy(Connection& c, const ServerMessage& record);
    void handleDeleteBuddy(Connection& c, const ServerMessage& record);
    void handleConferenceOpen(Connection& c, const ServerMessage& record);
    void handleConferenceExit(Connection& c, const ServerMessage& record);
    void handleConferenceMessage(Connection& c, const ServerMessage& record);
    void handleConferenceInvite(Connection& c, const ServerMessage& record);
    void handleSearch(Connection& c, const ServerMessage& record);

    void finishLogin(quint64 connectionId, const UserRecord& user, bool passwordOk);
    void finishRegistration(quint64 connectionId, const QByteArray& name, const QByteArray& hash);
    void resume(Connection& c);
    void logIn(Connection& c, const UserRecord& user);
    void sendOfflineBatch(Connection& c);
    void leaveRoom(Connection& c);
    void announcePresence(Connection& c, bool online);

    // Logging.
    QString who(const Connection& c) const;
    void logConnection(const Connection& c, const QString& text);
    void refuse(Connection& c, const QString& text);

    Connection* connectionById(quint64 id) const;
    qint64 nowMs() const;

    ServerOptions m_options;
    Storage m_storage;
    std::unique_ptr<PasswordHasher> m_hasher;
    LoginThrottle m_throttle;
    Rooms m_rooms;

    int m_epoll = -1;
    int m_listenFd = -1;
    int m_signalFd = -1;
    int m_spareFd = -1; // given up to accept and refuse a connection when descriptors run out
    quint16 m_port = 0;
    PollSource m_listenSource{PollSource::Listener};
    PollSource m_signalSource{PollSource::Signals};
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_housekeeping = nullptr;
    RecordStream::Config m_streamConfig;

    quint64 m_nextId = 1;
    std::unordered_map<quint64, std::unique_ptr<Connection>> m_connections;
    QHash<qint64, Connection*> m_onlineById;
    QHash<QByteArray, Connection*> m_onlineByKey;
    std::vector<Connection*> m_dirty;                  // output to write at the end of the turn
    std::vector<Connection*> m_overflowed;             // closed at the end of the turn
    std::vector<std::unique_ptr<Connection>> m_closed; // destroyed at the end of the turn
    struct PendingRecord {
        quint64 connectionId;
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
