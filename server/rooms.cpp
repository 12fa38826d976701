#include "rooms.h"

#include "accountrules.h"
#include "connection.h"

#include <algorithm>

Room* Rooms::find(QByteArrayView name) const {
    const auto it = m_rooms.constFind(NameKey(name));
    return it == m_rooms.cend() ? nullptr : it->get();
}

Room* Rooms::findOrOpen(QByteArrayView name) {
    const QByteArray key = NameKey(name);
    auto& slot = m_rooms[key];
    if (!slot) {
        slot = std::make_shared<Room>();
        slot->name = name.toByteArray();
        slot->key = key;
    }
    return slot.get();
}

void Rooms::join(Room* room, Connection* member) {
    room->members.push_back(member);
    member->room = room;
}

bool Rooms::leave(Room* room, Connection* member) {
    auto& members = room->members;
    const auto it = std::find(members.begin(), members.end(), member);
    if (it == members.end())
        return false;
    members.erase(it);
    if (member->room == room)
        member->room = nullptr;
    if (members.empty())
        m_rooms.remove(room->key);
    return true;
}
