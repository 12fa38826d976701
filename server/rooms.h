#pragma once

// Conference rooms. A room exists while it has members; names compare without regard to
// letter case and keep the spelling of the member who opened the room.

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>

#include <memory>
#include <vector>

struct ClientSession;

struct Room {
    QByteArray name;
    QByteArray key;
    std::vector<ClientSession*> members; // in the order they joined
};

class Rooms {
public:
    Room* find(QByteArrayView name) const;
    // The room, opened when it does not exist.
    Room* findOrOpen(QByteArrayView name);
    // Adds the member (at the end) and points the member at the room.
    void join(Room* room, ClientSession* member);
    // Removes the member; the room is closed (and `room` invalid) when it is left empty.
    void leave(Room* room, ClientSession* member);

private:
    QHash<QByteArray, std::shared_ptr<Room>> m_rooms;
};
