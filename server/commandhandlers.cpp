// What the server does with each client command.

#include "accountrules.h"
#include "commandfields.h"
#include "imserver.h"
#include "passwordhasher.h"
#include "recordbuilder.h"
#include "serverlog.h"
#include "wire/recordstream.h"
#include "wire/wirecodec.h"

#include <QSet>

namespace {

// The own user name is field 1 of every command that carries it.
constexpr int SenderField = 1;

QString text(QByteArrayView bytes) {
    return ServerLog::printable(bytes);
}

// A chat text travels without spaces (each is written "%%"). Writing any space a client put
// into one as "%%" changes nothing a client sends, and keeps such a text from carrying a
// list separator into the recipient's "+OM" list, where it would forge entries from others.
QByteArray ChatTextWithoutSpaces(QByteArrayView chatText) {
    QByteArray out;
    out.reserve(chatText.size());
    for (char ch : chatText) {
        if (ch == ' ')
            out.append("%%");
        else
            out.append(ch);
    }
    return out;
}

qsizetype recordBytes(const ServerMessage& record) {
    qsizetype size = 4; // " ## "
    for (qsizetype i = 0; i < record.size(); ++i)
        size += record.fieldBytes(i).size() + (i > 0 ? 5 : 0);
    return size;
}

} // namespace

void ImServer::processRecords(Connection& c) {
    while (!c.closing && !c.busy && c.stream && c.stream->hasRecord())
        handleRecord(c, c.stream->takeRecord());
    releaseStreamIfIdle(c);
}

void ImServer::handleRecord(Connection& c, const ServerMessage& record) {
    if (recordBytes(record) > MaxCommandBytes) {
        closeConnection(c, QStringLiteral("sent a command longer than 64 KiB"));
        return;
    }
    const qint64 now = nowMs();
    if (!c.commands.take(now)) {
        if (!c.flooding)
            refuse(c, QStringLiteral("more than %1 commands a second: dropping the excess")
                          .arg(Connection::CommandRate));
        c.flooding = true;
        ++c.droppedCommands;
        return;
    }
    if (c.flooding) {
        c.flooding = false;
        refuse(c, QStringLiteral("flood over, %1 commands dropped so far").arg(c.droppedCommands));
    }

    const QByteArrayView word = record.size() > 0 ? record.fieldBytes(0) : QByteArrayView();
    if (word == "cmdLI") {
        handleLogin(c, record);
        return;
    }
    if (word == "cmdRA") {
        handleRegister(c, record);
        return;
    }
    using Handler = void (ImServer::*)(Connection&, const ServerMessage&);
    struct Entry {
        const char* word;
        Handler handler;
    };
    static const Entry table[] = {
        {"cmdPM", &ImServer::handlePrivateMessage},   {"cmdAB", &ImServer::handleAddBuddy},
        {"cmdDB", &ImServer::handleDeleteBuddy},      {"cmdCO", &ImServer::handleConferenceOpen},
        {"cmdCE", &ImServer::handleConferenceExit},   {"cmdCM", &ImServer::handleConferenceMessage},
        {"cmdCI", &ImServer::handleConferenceInvite}, {"cmdSU", &ImServer::handleSearch},
    };
    for (const Entry& e : table) {
        if (word != QByteArrayView(e.word))
            continue;
        if (!c.loggedIn()) {
            refuse(c, QStringLiteral("%1 before login").arg(text(word)));
            return;
        }
        if (record.size() < CommandFieldCount(word)) {
            refuse(c, QStringLiteral("%1 with %2 of its %3 fields")
                          .arg(text(word))
                          .arg(record.size() - 1)
                          .arg(CommandFieldCount(word) - 1));
            return;
        }
        (this->*e.handler)(c, record);
        return;
    }
    refuse(c, QStringLiteral("unknown command \"%1\"").arg(text(word)));
}

bool ImServer::checkSender(Connection& c, const ServerMessage& record, const char* command) {
    const QByteArrayView claimed = record.fieldBytes(SenderField);
    if (SameName(claimed, c.userName))
        return true;
    refuse(c, QStringLiteral("%1 names the sender \"%2\", not the logged-in user")
                  .arg(QLatin1String(command), text(claimed)));
    return false;
}

// --- Login and registration -------------------------------------------------------------

void ImServer::handleLogin(Connection& c, const ServerMessage& record) {
    if (record.size() < 4) {
        refuse(c, QStringLiteral("cmdLI with %1 of its 3 fields").arg(record.size() - 1));
        return;
    }
    if (c.loggedIn()) {
        refuse(c, QStringLiteral("cmdLI on a connection that is already logged in"));
        return;
    }
    if (m_stopping) {
        refuse(c, QStringLiteral("cmdLI while the server stops"));
        return;
    }
    const QByteArray name = record.fieldBytes(1).toByteArray();
    const QByteArrayView version = record.fieldBytes(3);
    int major = 0;
    int minor = 0;
    if (!ParseVersion(Wire::fromWire(version), &major, &minor) ||
        std::make_pair(major, minor) < std::make_pair(m_options.minMajor, m_options.minMinor)) {
        send(c, "+LI", {"CUgd"});
        refuse(c, QStringLiteral("login of \"%1\" with client version \"%2\", older than %3.%4")
                      .arg(text(name), text(version))
                      .arg(m_options.minMajor)
                      .arg(m_options.minMinor));
        return;
    }
    const QByteArray key = NameKey(name);
    if (m_throttle.isBlocked(c.address, key, nowMs())) {
        send(c, "+LI", {"Login=False"});
        refuse(c, QStringLiteral("login of \"%1\" not checked: too many wrong passwords from "
                                 "this address in the last minute")
                      .arg(text(name)));
        return;
    }
    // An unknown name costs a password check too (against a decoy hash), so the time of
    // the answer does not tell which names exist.
    const std::optional<UserRecord> user = m_storage.findUser(name);
    const QByteArray stored = user ? user->passwordHash : m_hasher->decoyHash();
    c.busy = true;
    updatePoll(c);
    const quint64 id = c.id;
    UserRecord found = user.value_or(UserRecord{});
    if (!user)
        found.name = name; // what the client wrote, for the log and the throttle
    m_hasher->verifyAsync(stored, record.fieldBytes(2).toByteArray(),
                          [this, id, found, known = user.has_value()](bool ok) {
                              finishLogin(id, found, known && ok);
                          });
}

void ImServer::finishLogin(quint64 connectionId, const UserRecord& user, bool passwordOk) {
    Turn turn(this);
    Connection* c = connectionById(connectionId);
    if (!c)
        return;
    c->busy = false;
    const QByteArray key = NameKey(user.name);
    if (!passwordOk) {
        const bool blocked = m_throttle.recordFailure(c->address, key, nowMs());
        send(*c, "+LI", {"Login=False"});
        refuse(*c, QStringLiteral("login of \"%1\": wrong user name or password%2")
                       .arg(text(user.name),
                            blocked ? QStringLiteral("; third in a minute, further logins of "
                                                     "this name from this address are refused "
                                                     "for a minute")
                                    : QString()));
    } else if (m_stopping) {
        refuse(*c, QStringLiteral("login of \"%1\" while the server stops").arg(text(user.name)));
    } else {
        m_throttle.recordSuccess(c->address, key);
        logIn(*c, user);
    }
    resume(*c);
}

void ImServer::resume(Connection& c) {
    if (c.closing)
        return;
    updatePoll(c);
    processRecords(c);
    if (c.peerClosed && !c.busy && !c.closing)
        closeAfterFlush(c, QStringLiteral("closed by the peer"));
}

void ImServer::logIn(Connection& c, const UserRecord& user) {
    // A second login of the same user closes the older connection first.
    if (Connection* older = m_onlineById.value(user.id)) {
        closeAfterFlush(*older,
                        QStringLiteral("%1 logged in again from %2:%3")
                            .arg(QString::fromLatin1(user.name), QString::fromLatin1(c.address))
                            .arg(c.port));
    }
    c.userId = user.id;
    c.userName = user.name;
    c.userKey = NameKey(user.name);
    m_onlineById.insert(c.userId, &c);
    m_onlineByKey.insert(c.userKey, &c);
    logConnection(c, QStringLiteral("logged in"));

    send(c, "+LI", {"Login=True"});
    send(c, "+SO",
         {Wire::toWire(m_options.site), QByteArray::number(m_options.maxConfUsers),
          m_options.search ? QByteArrayView("True") : QByteArrayView("False")});

    QList<QPair<bool, QString>> buddies;
    for (const BuddyRecord& b : m_storage.buddies(c.userId))
        buddies.append({m_onlineById.contains(b.id), Wire::fromWire(b.name)});
    send(c, "+BL", {Wire::toWire(BuildBuddyList(buddies))});

    c.offlineUpTo = 0;
    c.offlineAckAt = -1;
    sendOfflineBatch(c);

    if (!m_options.motd.isEmpty()) {
        QString motd = m_options.motd;
        motd.replace(QLatin1Char(' '), Wire::SpaceMarker);
        send(c, "+PM", {"IM Server", Wire::toWire(motd), "MS Sans Serif", "10", ""});
    }
    announcePresence(c, true);
}

void ImServer::sendOfflineBatch(Connection& c) {
    constexpr int RowsPerBatch = 500;
    const QList<OfflineRecord> rows =
        m_storage.offlineMessages(c.userId, c.offlineUpTo, RowsPerBatch);
    c.offlineMore = false;
    if (rows.isEmpty())
        return; // nothing stored: no "+OM" (the client would open an empty offline window)
    QList<OfflineMessageEntry> entries;
    qsizetype bytes = 0;
    qint64 last = c.offlineUpTo;
    for (const OfflineRecord& row : rows) {
        const qsizetype size = row.text.size() + row.sender.size() + row.sent.size() + 16;
        if (!entries.isEmpty() && bytes + size > OfflineBatchBytes) {
            c.offlineMore = true;
            break;
        }
        entries.append(
            {Wire::fromWire(row.text), Wire::fromWire(row.sender), Wire::fromWire(row.sent), true});
        bytes += size;
        last = row.id;
    }
    if (rows.size() == RowsPerBatch)
        c.offlineMore = true;
    send(c, "+OM", {Wire::toWire(BuildOfflineMessages(entries))});
    c.offlineUpTo = last;
    c.offlineAckAt = c.appended;
}

void ImServer::announcePresence(Connection& c, bool online) {
    const QByteArray record = RecordBuilder::build(online ? "+LOn" : "+LOff", {c.userName});
    for (qint64 owner : m_storage.watchers(c.userId)) {
        Connection* watcher = m_onlineById.value(owner);
        if (watcher && watcher != &c)
            queue(*watcher, record);
    }
}

// Every "+RU" carries both of its fields, the site address empty unless registration is off:
// the client takes a record only once it has every field its handler reads.
void ImServer::handleRegister(Connection& c, const ServerMessage& record) {
    if (record.size() < 4) {
        refuse(c, QStringLiteral("cmdRA with %1 of its 3 fields").arg(record.size() - 1));
        return;
    }
    const QByteArray name = record.fieldBytes(1).toByteArray();
    if (!m_options.registration) {
        send(c, "+RU", {"RNE", Wire::toWire(m_options.registerUrl)});
        refuse(c, QStringLiteral("registration of \"%1\": registration is off").arg(text(name)));
        return;
    }
    if (m_stopping) {
        refuse(c, QStringLiteral("cmdRA while the server stops"));
        return;
    }
    QString password = Wire::fromWire(record.fieldBytes(2));
    const bool nameOk = IsValidUserName(Wire::fromWire(name));
    const bool passwordOk = IsValidPassword(password);
    password.fill(QLatin1Char(' '));
    if (!nameOk || !passwordOk) {
        send(c, "+RU", {"INVALID", ""});
        refuse(c, QStringLiteral("registration of \"%1\": %2 not valid")
                      .arg(text(name),
                           nameOk ? QStringLiteral("password") : QStringLiteral("user name")));
        return;
    }
    if (m_storage.findUser(name)) {
        send(c, "+RU", {"UE", ""});
        refuse(c, QStringLiteral("registration of \"%1\": the name is taken").arg(text(name)));
        return;
    }
    c.busy = true;
    updatePoll(c);
    const quint64 id = c.id;
    m_hasher->hashAsync(record.fieldBytes(2).toByteArray(),
                        [this, id, name](QByteArray hash) { finishRegistration(id, name, hash); });
}

void ImServer::finishRegistration(quint64 connectionId, const QByteArray& name,
                                  const QByteArray& hash) {
    Turn turn(this);
    Connection* c = connectionById(connectionId);
    if (!c)
        return; // the client went away: no account it never heard of
    c->busy = false;
    if (hash.isEmpty()) {
        ServerLog::line(who(*c) + QStringLiteral(" registration of \"%1\" failed: the password "
                                                 "could not be hashed")
                                      .arg(text(name)));
    } else {
        qint64 id = 0;
        switch (m_storage.createUser(name, hash, &id)) {
        case Storage::CreateResult::Created:
            // Answered once the account is committed.
            sendAfterCommit(*c, RecordBuilder::build("+RU", {"RS", ""}));
            logConnection(*c, QStringLiteral("registered the account \"%1\"").arg(text(name)));
            break;
        case Storage::CreateResult::Taken:
            send(*c, "+RU", {"UE", ""});
            refuse(*c, QStringLiteral("registration of \"%1\": the name is taken").arg(text(name)));
            break;
        case Storage::CreateResult::Failed:
            ServerLog::line(who(*c) + QStringLiteral(" registration of \"%1\" failed: %2")
                                          .arg(text(name), m_storage.lastError()));
            break;
        }
    }
    resume(*c);
}

// --- Messages, buddies, rooms, search ----------------------------------------------------

void ImServer::handlePrivateMessage(Connection& c, const ServerMessage& record) {
    if (!checkSender(c, record, "cmdPM"))
        return;
    const QByteArrayView to = record.fieldBytes(2);
    const QByteArrayView chatText = record.fieldBytes(3);
    if (Connection* target = m_onlineByKey.value(NameKey(to))) {
        send(*target, "+PM",
             {c.userName, chatText, record.fieldBytes(4), record.fieldBytes(5),
              record.fieldBytes(6)});
        return;
    }
    const std::optional<UserRecord> recipient = m_storage.findUser(to);
    if (!recipient) {
        send(c, "+UNV", {to});
        return;
    }
    if (m_storage.offlineCount(recipient->id) >= MaxOfflinePerRecipient) {
        refuse(c, QStringLiteral("cmdPM to \"%1\": %2 offline messages already wait for them")
                      .arg(text(to))
                      .arg(MaxOfflinePerRecipient));
        return;
    }
    if (!m_storage.storeOffline(recipient->id, c.userId, ChatTextWithoutSpaces(chatText),
                                ServerLog::localTimeText())) {
        ServerLog::line(who(c) + QStringLiteral(" offline message to \"%1\" not stored: %2")
                                     .arg(text(to), m_storage.lastError()));
        return;
    }
    // "+UNO" promises the message is kept: it goes out once the commit is done.
    sendAfterCommit(c, RecordBuilder::build("+UNO", {to}));
}

void ImServer::handleAddBuddy(Connection& c, const ServerMessage& record) {
    if (!checkSender(c, record, "cmdAB"))
        return;
    const QByteArrayView name = record.fieldBytes(2);
    const std::optional<UserRecord> buddy = m_storage.findUser(name);
    if (!buddy) {
        send(c, "+UNV", {name});
        return;
    }
    bool appended = false;
    if (!m_storage.addBuddy(c.userId, buddy->id, &appended)) {
        ServerLog::line(
            who(c) +
            QStringLiteral(" buddy \"%1\" not added: %2").arg(text(name), m_storage.lastError()));
        return;
    }
    if (m_onlineById.contains(buddy->id))
        send(c, "+LOn", {buddy->name});
}

void ImServer::handleDeleteBuddy(Connection& c, const ServerMessage& record) {
    if (!checkSender(c, record, "cmdDB"))
        return;
    const std::optional<UserRecord> buddy = m_storage.findUser(record.fieldBytes(2));
    if (buddy && !m_storage.removeBuddy(c.userId, buddy->id))
        ServerLog::line(who(c) +
                        QStringLiteral(" buddy not removed: %1").arg(m_storage.lastError()));
}

void ImServer::leaveRoom(Connection& c) {
    Room* room = c.room;
    if (!room)
        return;
    std::vector<Connection*> rest;
    rest.reserve(room->members.size());
    for (Connection* m : room->members)
        if (m != &c)
            rest.push_back(m);
    m_rooms.leave(room, &c); // the room is gone when it was the last member
    if (!c.loggedIn())
        return;
    const QByteArray record = RecordBuilder::build("+CE", {c.userName});
    for (Connection* m : rest)
        queue(*m, record);
}

void ImServer::handleConferenceOpen(Connection& c, const ServerMessage& record) {
    if (!checkSender(c, record, "cmdCO"))
        return;
    const QByteArrayView name = record.fieldBytes(2);
    if (!IsValidRoomName(name)) {
        refuse(
            c,
            QStringLiteral("cmdCO for the room name \"%1\", which is not valid").arg(text(name)));
        return;
    }
    Room* room = m_rooms.find(name);
    if (room && c.room == room) {
        // Already a member: the member list again, nobody told twice.
    } else {
        if (room && qsizetype(room->members.size()) >= m_options.maxConfUsers) {
            send(c, "+CDet", {"ConfFull"});
            return;
        }
        leaveRoom(c);
        room = m_rooms.findOrOpen(name);
        const QByteArray entered = RecordBuilder::build("+CO", {c.userName});
        for (Connection* m : room->members)
            queue(*m, entered);
        m_rooms.join(room, &c);
    }
    QStringList members;
    for (Connection* m : room->members)
        members.append(QString::fromLatin1(m->userName));
    send(c, "+CDet", {Wire::toWire(BuildNameList(members))});
}

void ImServer::handleConferenceExit(Connection& c, const ServerMessage& record) {
    if (!checkSender(c, record, "cmdCE"))
        return;
    Room* room = m_rooms.find(record.fieldBytes(2));
    if (!room || c.room != room) {
        refuse(c, QStringLiteral("cmdCE for the room \"%1\", which the user is not in")
                      .arg(text(record.fieldBytes(2))));
        return;
    }
    leaveRoom(c);
}

void ImServer::handleConferenceMessage(Connection& c, const ServerMessage& record) {
    if (!checkSender(c, record, "cmdCM"))
        return;
    Room* room = m_rooms.find(record.fieldBytes(2));
    if (!room || c.room != room) {
        refuse(c, QStringLiteral("cmdCM to the room \"%1\", which the user is not in")
                      .arg(text(record.fieldBytes(2))));
        return;
    }
    const QByteArray message =
        RecordBuilder::build("+CM", {c.userName, record.fieldBytes(3), record.fieldBytes(4),
                                     record.fieldBytes(5), record.fieldBytes(6)});
    for (Connection* m : room->members)
        queue(*m, message);
}

void ImServer::handleConferenceInvite(Connection& c, const ServerMessage& record) {
    if (!checkSender(c, record, "cmdCI"))
        return;
    Room* room = m_rooms.find(record.fieldBytes(3));
    if (!room || c.room != room) {
        refuse(c, QStringLiteral("cmdCI to the room \"%1\", which the user is not in")
                      .arg(text(record.fieldBytes(3))));
        return;
    }
    const QByteArray invitation =
        RecordBuilder::build("+CI", {c.userName, room->name, record.fieldBytes(4)});
    QSet<Connection*> invited;
    for (const QString& name : ParseNameList(Wire::fromWire(record.fieldBytes(2)))) {
        Connection* invitee = m_onlineByKey.value(NameKey(Wire::toWire(name)));
        if (!invitee || invitee->room == room || invited.contains(invitee))
            continue;
        invited.insert(invitee);
        queue(*invitee, invitation);
    }
}

void ImServer::handleSearch(Connection& c, const ServerMessage& record) {
    if (!m_options.search) {
        send(c, "+SU", {""});
        refuse(c, QStringLiteral("cmdSU: search is off; answered with no results"));
        return;
    }
    QStringList names;
    for (const QByteArray& name : m_storage.searchUsers(record.fieldBytes(1), MaxSearchResults))
        names.append(Wire::fromWire(name));
    send(c, "+SU", {Wire::toWire(BuildSearchResults(names))});
}
