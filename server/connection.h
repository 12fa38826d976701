#pragma once

// One client connection as the transport keeps it: its socket and output, its command stream,
// its place in the turn and its input limit. Kept small, since the server holds up to 10,000.

#include "connectionlog.h"
#include "socketchannel.h"
#include "tokenbucket.h"
#include "transport.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdint>

class RecordStream;

// What an epoll event points at.
struct PollSource {
    enum Kind : std::uint8_t { Listener, Signals, Client };
    explicit PollSource(Kind k)
        : kind(k) {}
    Kind kind;
};

struct Connection : PollSource {
    // More than this many commands a second (after a burst) are dropped.
    static constexpr int CommandRate = 50;
    static constexpr int CommandBurst = 200;

    Connection(ConnectionId id, int fd, QByteArray address, quint16 port, qint64 openedMs);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const ConnectionId id;
    const qint64 openedMs;
    SocketChannel channel;
    ConnectionLog log;
    RecordStream* stream = nullptr; // made when data comes, let go when idle
    std::uint32_t pollEvents = 0;   // what epoll watches for this socket

    bool dirty = false; // has output and is in the flush list
    bool waitingWritable = false;
    bool overflowed = false; // more than the unsent limit: closed at the end of the turn
    int heldAnswers = 0;     // answers waiting for the commit; later ones wait behind them
    qint64 notifyAt = -1;    // report outputSent() once this many bytes were sent; -1: none

    bool closing = false;
    bool held = false;       // commands held (a password job runs for the connection)
    bool peerClosed = false; // the peer sent its last byte

    TokenBucket commands{CommandRate, CommandBurst};
    bool flooding = false;
    qint64 droppedCommands = 0;
};
