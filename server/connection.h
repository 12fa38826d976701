#pragma once

// One client connection as the transport keeps it: its socket and output, its kind (plain text
// or TLS, the plain or the extended protocol), its command stream, its place in the turn and its
// input limit. Kept small, since the server holds up to 10,000.

#include "connectionlog.h"
#include "socketchannel.h"
#include "tokenbucket.h"
#include "transport.h"
#include "wire/recordstream.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdint>

class FrameDecoder;

// The command stream of a plain connection. Streams of connections that went quiet are kept for
// the next ones, and are timed by the transport: a command that arrives alone makes and
// arms nothing.
struct CommandReader {
    explicit CommandReader(const RecordStream::Config& config)
        : stream(config) {}
    RecordStream stream;
    ConnectionId owner = 0;
    qint64 scheduledAtUs = -1; // the deadline the transport's timer holds for it; -1: none
};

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

    Connection(ConnectionId id, int fd, QByteArray address, quint16 port, qint64 openedMs,
               LogBudget* logBudget);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const ConnectionId id;
    const qint64 openedMs;
    SocketChannel channel;
    ConnectionLog log;
    CommandReader* reader = nullptr; // plain protocol: taken when data comes, given back when idle
    FrameDecoder* frames = nullptr;  // extended protocol: the same
    std::uint32_t pollEvents = 0;    // what epoll watches for this socket

    bool dirty = false; // has output and is in the flush list
    bool waitingWritable = false;
    bool overflowed = false; // more than the unsent limit: closed at the end of the turn
    int heldAnswers = 0;     // answers waiting for the commit; later ones wait behind them
    qint64 notifyAt = -1;    // report outputSent() once this many bytes were sent; -1: none

    // Told by the first byte the client sends: a TLS handshake record, or plain text.
    enum class Kind : std::uint8_t { Unknown, Plain, Handshake, Tls };
    Kind kind = Kind::Unknown;
    bool extended = false;            // TLS with "kelvo/1": framed commands and records, UTF-8
    bool handshakeWantsWrite = false; // the handshake waits for the socket to take output
    qint64 handshakeDeadlineMs = 0;

    // Output that must reach the peer before outputSent(): once the socket took the bytes up to
    // notifyAt, ackAt is where they end in the kernel's count, and the report waits until the
    // peer has acknowledged that far.
    qint64 ackAt = -1;

    bool closing = false;
    bool held = false;       // commands held (a password job runs for the connection)
    bool peerClosed = false; // the peer sent its last byte

    TokenBucket commands{CommandRate, CommandBurst};
    bool flooding = false;
    qint64 droppedCommands = 0;
};
