#pragma once

// One client connection of the server: its socket, its command stream, what waits to be sent,
// its login and room, and its limits. Owned by ImServer; kept small, since the server holds
// up to 10,000 of them.

#include "tokenbucket.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdint>

class RecordStream;
struct Room;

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
    // Refusals logged per connection: a burst, then one a second; the rest are counted.
    static constexpr int LogRate = 1;
    static constexpr int LogBurst = 20;

    Connection()
        : PollSource(Client) {}

    quint64 id = 0;
    int fd = -1;
    QByteArray address; // the peer's IP address as text
    quint16 port = 0;
    qint64 openedMs = 0;
    RecordStream* stream = nullptr; // made when data comes, let go when idle
    std::uint32_t pollEvents = 0;   // what epoll watches for this socket

    // Output: records wait in `out` from `outPos` until the socket takes them.
    QByteArray out;
    qsizetype outPos = 0;
    qint64 appended = 0; // bytes ever queued
    qint64 flushed = 0;  // bytes ever handed to the socket
    bool dirty = false;  // has output and is in the flush list
    bool waitingWritable = false;
    bool overflowed = false; // more than the unsent limit: closed at the end of the turn
    int heldAnswers = 0;     // answers waiting for the commit; later ones wait behind them

    bool closing = false;
    bool busy = false;       // a login or registration waits for its password job
    bool peerClosed = false; // the peer sent its last byte
    bool inShutdown = false;

    // Session: set by a successful login.
    qint64 userId = 0;
    QByteArray userName; // as registered
    QByteArray userKey;  // NameKey(userName)
    Room* room = nullptr;

    // Offline messages go out in batches; each is deleted once the socket took it whole.
    qint64 offlineUpTo = 0;   // newest message id in the batches sent so far
    qint64 offlineAckAt = -1; // `appended` at the end of the latest batch, -1 when none
    bool offlineMore = false; // more messages wait after the latest batch

    TokenBucket commands{CommandRate, CommandBurst};
    bool flooding = false;
    qint64 droppedCommands = 0;
    TokenBucket logBudget{LogRate, LogBurst};
    qint64 suppressedLogLines = 0;

    bool loggedIn() const { return userId != 0; }
    qsizetype unsent() const { return out.size() - outPos; }
};
