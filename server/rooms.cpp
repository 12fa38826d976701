/*
 * Maps a name's key to its room, creates the room on first use, and keeps each room's member list
 * and the members' back pointers in step.
 */
#include "rooms.h"

#include "accountrules.h"
#include "clientsession.h"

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

void Rooms::join(Room* room, ClientSession* member) {
    room->members.push_back(member);
    member->room = room;
}

void Rooms::leave(Room* room, ClientSession* member) {
    auto& members = room->members;
    const auto it = std::find(members.begin(), members.end(), member);
    if (it == members.end())
        return;
    members.erase(it);
    // A session that already points at another room keeps that pointer.
    if (member->room == room)
        member->room = nullptr;
    // This drops the map's hold on the room, so neither `members` nor `room` may be used
    // afterwards.
    if (members.empty())
        m_rooms.remove(room->key);
}
