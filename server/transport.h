#pragma once

// The seam between the server's transport (sockets, buffers, input and output limits, turns)
// and its command handling (accounts, messages, buddies, rooms): one small interface each way.
//
// Work runs in turns. Whatever the transport reports between two waits of the event loop is
// one turn, and so is a piece of work that finishes elsewhere (a password job, inside a
// TurnScope). At the end of a turn the transport has the command handling commit the turn's
// writes, then releases the answers that waited for that commit, in the order they were
// queued, and only then writes the output of the turn to the sockets. So an offline message
// is on disk before its sender hears "+UNO", and every record of a turn goes out whole, in
// order.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

class ConnectionLog;
class ServerMessage;

// Names one connection for as long as the server runs; never reused.
using ConnectionId = quint64;

// What the command handling asks of the transport. A call for a connection that is closed
// already does nothing.
class Transport {
public:
    // Queues one record (wire bytes) for the connection. A connection's records go out in the
    // order they were queued; behind an answer that waits for the commit, the next ones wait.
    virtual void send(ConnectionId id, QByteArrayView record) = 0;
    // Queues an answer that promises a write of this turn: it is released after the commit,
    // and dropped when the commit fails.
    virtual void sendAfterCommit(ConnectionId id, QByteArray record) = 0;
    // Closes the connection, after writing what waits for it (its answers that wait for the
    // commit too) as far as the socket takes it.
    virtual void closeAfterFlush(ConnectionId id, const QString& reason) = 0;
    // Holds the connection's further commands (and stops reading it) until resumeCommands();
    // resuming hands on what waited, and closes the connection when its peer has gone.
    virtual void holdCommands(ConnectionId id) = 0;
    virtual void resumeCommands(ConnectionId id) = 0;
    // Reports ConnectionEvents::outputSent() once the peer has received everything queued for
    // the connection so far: the socket took it and the peer acknowledged it (one report
    // outstanding per connection).
    virtual void notifyWhenSent(ConnectionId id) = 0;
    // What the connection is: TLS or plain text; the extended protocol ("kelvo/1", framed, UTF-8)
    // or the plain one. Known from its first command on.
    virtual bool isEncrypted(ConnectionId id) const = 0;
    virtual bool isExtended(ConnectionId id) const = 0;
    // A turn for work that does not come from the transport; turns nest, and the end of the
    // outermost finishes it. TurnScope does both.
    virtual void beginTurn() = 0;
    virtual void endTurn() = 0;

protected:
    ~Transport() = default;
};

class TurnScope {
public:
    explicit TurnScope(Transport& transport)
        : m_transport(transport) {
        m_transport.beginTurn();
    }
    ~TurnScope() { m_transport.endTurn(); }
    TurnScope(const TurnScope&) = delete;
    TurnScope& operator=(const TurnScope&) = delete;

private:
    Transport& m_transport;
};

// What the transport tells the command handling. Calls may come from inside a call to the
// Transport (closing one connection reports it closed at once).
class ConnectionEvents {
public:
    // A connection was accepted. `log` names it in the log; it lives until connectionClosed().
    virtual void connectionOpened(ConnectionId id, ConnectionLog& log) = 0;
    // One whole command of the connection, within the input limits.
    virtual void commandReceived(ConnectionId id, const ServerMessage& command) = 0;
    // The connection is closed, for whatever reason; nothing more goes out on it.
    virtual void connectionClosed(ConnectionId id) = 0;
    // The socket took everything queued for the connection up to notifyWhenSent().
    virtual void outputSent(ConnectionId id) = 0;

    // The end of a turn: makes the turn's writes durable. False, with *error, when they are
    // not; the answers that wait for the commit are then withheld.
    virtual bool commitTurn(QString* error) = 0;
    virtual bool hasUncommittedWrites() const = 0;

    // The server stops: what the connections sent before is still handled, commands held for
    // a password job wait for it (up to a grace time), then every connection closes.
    // stopping() comes first, finishStop() once every connection is closed.
    virtual void stopping() = 0;
    virtual void finishStop() = 0;

protected:
    ~ConnectionEvents() = default;
};
