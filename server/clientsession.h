#pragma once

// What the command handling keeps about one connection: who logged in on it, the room they
// are in, and how far their offline messages have gone out. The transport keeps the rest.

#include "tokenbucket.h"
#include "transport.h"

#include <QByteArray>
#include <QList>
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

    bool extended = false; // speaks the extended protocol (known at login)
    // Offline messages go out in batches. To a plain client each is deleted once the peer
    // received it whole; an extended client confirms each message it stored (cmdOA).
    qint64 offlineUpTo = 0; // newest message id in the batches sent so far
    // The ids of the latest batch, deleted once a plain client has received it: by id, not up
    // to the newest, since servers sharing a database may commit a lower id after it was read.
    QList<qint64> offlineBatch;
    bool offlineMore = false; // more messages wait after the latest batch
    qint64 offlineSent = 0;   // messages sent to this login so far

    // A cmdLI or cmdRA came cut apart by " ## ": the record after it is the rest of a
    // password, dropped unseen.
    bool secretCut = false;

    // User searches this connection may still make (set when it opens).
    TokenBucket searches{1, 1};

    bool loggedIn() const { return userId != 0; }
};
