#include "connection.h"

#include "wire/framecodec.h"
#include "wire/recordstream.h"

#include <utility>

Connection::Connection(ConnectionId id, int fd, QByteArray address, quint16 port, qint64 openedMs)
    : PollSource(Client)
    , id(id)
    , openedMs(openedMs)
    , channel(fd)
    , log(id, std::move(address), port) {}

Connection::~Connection() {
    delete stream;
    delete frames;
}
