#pragma once

// What the command handling keeps about one connection: who logged in on it, the room they
// are in, and how far their offline messages have gone out. The transport keeps the rest.

#include "transport.h"

#include <QByteArray>
#include <QtGlobal>

class ConnectionLog;
struct Room;

struct ClientSession {
    ClientSession(ConnectionId id, ConnectionLog& log)
        : id(id)
        , log(log) {}

    const ConnectionId id;
    ConnectionLog& log;

    // Set by a successful login.
    qint64 userId = 0;
    QByteArray userName; // as registered
    Room* room = nullptr;

    // Offline messages go out in batches; each is deleted once the socket took it whole.
    qint64 offlineUpTo = 0;   // newest message id in the batches sent so far
    bool offlineMore = false; // more messages wait after the latest batch

    bool loggedIn() const { return userId != 0; }
};
