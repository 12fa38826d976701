/*
 * Ties a connection's id, socket channel and log together, and deletes the command reader and
 * frame decoder it still holds when destroyed.
 */
#include "connection.h"

#include "wire/framecodec.h"
#include "wire/recordstream.h"

#include <utility>

Connection::Connection(ConnectionId id, int fd, QByteArray address, quint16 port, qint64 openedMs,
                       LogBudget* logBudget)
    : PollSource(Client)
    , id(id)
    , openedMs(openedMs)
    , channel(fd)
    , log(id, std::move(address), port, logBudget) {}

Connection::~Connection() {
    delete reader;
    delete frames;
}
