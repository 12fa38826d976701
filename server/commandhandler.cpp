#include "commandhandler.h"

#include "accountrules.h"
#include "commandfields.h"
#include "connectionlog.h"
#include "monotonicclock.h"
#include "passwordhasher.h"
#include "recordbuilder.h"
#include "serverlog.h"
#include "storage.h"
#include "wire/wirecodec.h"

#include <QSet>

#include <utility>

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

} // namespace

CommandHandler::CommandHandler(const ServerOptions& options, Storage& storage,
                               PasswordHasher& hasher, Transport& transport, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_storage(storage)
    , m_hasher(hasher)
    , m_transport(transport) {
    m_housekeeping.setInterval(10000);
    connect(&m_housekeeping, &QTimer::timeout, this, [this]() { m_throttle.prune(MonotonicMs()); });
    m_housekeeping.start();
}

void CommandHandler::send(const ClientSession& c, QByteArrayView code,
                          std::initializer_list<QByteArrayView> fields) {
    m_transport.send(c.id, RecordBuilder::build(code, fields));
}

ClientSession* CommandHandler::session(ConnectionId id) {
    const auto it = m_sessions.find(id);
    return it == m_sessions.end() ? nullptr : &it->second;
}

// --- Connection events ------------------------------------------------------------------

void CommandHandler::connectionOpened(ConnectionId id, ConnectionLog& log) {
    m_sessions.try_emplace(id, id, log);
}

void CommandHandler::connectionClosed(ConnectionId id) {
    const auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        return;
    ClientSession& c = it->second;
    if (c.loggedIn() && m_onlineById.value(c.userId) == &c) {
        m_onlineById.remove(c.userId);
        m_onlineByKey.remove(NameKey(c.userName));
        leaveRoom(c);
        if (!m_stopping)
            announcePresence(c, false);
    } else {
        leaveRoom(c);
    }
    m_sessions.erase(it);
}

void CommandHandler::outputSent(ConnectionId id) {
    // An offline batch the peer received whole: to a plain client it is delivered, so it is
    // deleted; an extended client confirms what it stored itself. Then the next batch.
    ClientSession* c = session(id);
    if (!c || m_stopping)
        return;
    if (!c->extended && !m_storage.deleteOffline(c->userId, c->offlineUpTo))
        ServerLog::line(QStringLiteral("database: %1").arg(m_storage.lastError()));
    if (c->offlineMore)
        sendOfflineBatch(*c);
}

bool CommandHandler::commitTurn(QString* error) {
    if (!m_storage.inTransaction() || m_storage.commit())
        return true;
    *error = m_storage.lastError();
    return false;
}

bool CommandHandler::hasUncommittedWrites() const {
    return m_storage.inTransaction();
}

void CommandHandler::stopping() {
    m_stopping = true;
}

void CommandHandler::finishStop() {
    if (m_storage.inTransaction() && !m_storage.commit())
        ServerLog::line(QStringLiteral("database commit failed: %1").arg(m_storage.lastError()));
    m_storage.close();
    m_hasher.waitForDone();
}

// --- Commands ---------------------------------------------------------------------------

const CommandHandler::Command* CommandHandler::findCommand(QByteArrayView word) {
    static const Command commands[] = {
        {"cmdLI", &CommandHandler::handleLogin, true, false},
        {"cmdRA", &CommandHandler::handleRegister, true, false},
        {"cmdPM", &CommandHandler::handlePrivateMessage, false, true},
        {"cmdAB", &CommandHandler::handleAddBuddy, false, true},
        {"cmdDB", &CommandHandler::handleDeleteBuddy, false, true},
        {"cmdCO", &CommandHandler::handleConferenceOpen, false, true},
        {"cmdCE", &CommandHandler::handleConferenceExit, false, true},
        {"cmdCM", &CommandHandler::handleConferenceMessage, false, true},
        {"cmdCI", &CommandHandler::handleConferenceInvite, false, true},
        {"cmdSU", &CommandHandler::handleSearch, false, false},
        {"cmdOA", &CommandHandler::handleOfflineAck, false, true},
    };
    for (const Command& command : commands)
        if (word == QByteArrayView(command.word))
            return &command;
    return nullptr;
}

void CommandHandler::commandReceived(ConnectionId id, const ServerMessage& record) {
    ClientSession* session = this->session(id);
    if (!session)
        return;
    ClientSession& c = *session;
    const QByteArrayView word = record.size() > 0 ? record.fieldBytes(0) : QByteArrayView();
    const Command* command = findCommand(word);
    if (!command) {
        c.log.refuse(QStringLiteral("unknown command \"%1\"").arg(text(word)));
        return;
    }
    if (!command->beforeLogin && !c.loggedIn()) {
        c.log.refuse(QStringLiteral("%1 before login").arg(text(word)));
        return;
    }
    const int fields = CommandFieldCount(word);
    if (record.size() < fields) {
        c.log.refuse(QStringLiteral("%1 with %2 of its %3 fields")
                         .arg(text(word))
                         .arg(record.size() - 1)
                         .arg(fields - 1));
        return;
    }
    // Nobody speaks for somebody else.
    if (command->namesSender && !SameName(record.fieldBytes(SenderField), c.userName)) {
        c.log.refuse(QStringLiteral("%1 names the sender \"%2\", not the logged-in user")
                         .arg(text(word), text(record.fieldBytes(SenderField))));
        return;
    }
    (this->*command->handler)(c, record);
}

// --- Login and registration -------------------------------------------------------------

void CommandHandler::handleLogin(ClientSession& c, const ServerMessage& record) {
    if (c.loggedIn()) {
        c.log.refuse(QStringLiteral("cmdLI on a connection that is already logged in"));
        return;
    }
    const QByteArray name = record.fieldBytes(1).toByteArray();
    if (refusedAsPlainText(c, "login", name)) {
        send(c, "+LI", {"Login=False"});
        return;
    }
    if (m_stopping) {
        c.log.refuse(QStringLiteral("cmdLI while the server stops"));
        return;
    }
    const QByteArrayView version = record.fieldBytes(3);
    int major = 0;
    int minor = 0;
    if (!ParseVersion(QString::fromUtf8(version), &major, &minor) ||
        std::make_pair(major, minor) < std::make_pair(m_options.minMajor, m_options.minMinor)) {
        send(c, "+LI", {"CUgd"});
        c.log.refuse(QStringLiteral("login of \"%1\" with client version \"%2\", older than %3.%4")
                         .arg(text(name), text(version))
                         .arg(m_options.minMajor)
                         .arg(m_options.minMinor));
        return;
    }
    const QByteArray key = NameKey(name);
    if (m_throttle.isBlocked(c.log.address(), key, MonotonicMs())) {
        send(c, "+LI", {"Login=False"});
        c.log.refuse(QStringLiteral("login of \"%1\" not checked: too many wrong passwords from "
                                    "this address in the last minute")
                         .arg(text(name)));
        return;
    }
    // An unknown name costs a password check too (against a decoy hash), so the time of
    // the answer does not tell which names exist.
    const std::optional<UserRecord> user = m_storage.findUser(name);
    const QByteArray stored = user ? user->passwordHash : m_hasher.decoyHash();
    m_transport.holdCommands(c.id);
    UserRecord found = user.value_or(UserRecord{});
    if (!user)
        found.name = name; // what the client wrote, for the log and the throttle
    m_hasher.verifyAsync(stored, PasswordBytes(record.fieldBytes(2)),
                         [this, id = c.id, found, known = user.has_value()](bool ok) {
                             finishLogin(id, found, known && ok);
                         });
}

bool CommandHandler::refusedAsPlainText(ClientSession& c, const char* what,
                                        const QByteArray& name) {
    if (m_options.plaintext || m_transport.isEncrypted(c.id))
        return false;
    // The password crossed the network in the clear; it is not even looked at.
    c.log.refuse(QStringLiteral("%1 of \"%2\" refused: plain text (no TLS) and --plaintext is off")
                     .arg(QLatin1String(what), text(name)));
    return true;
}

void CommandHandler::finishLogin(ConnectionId id, const UserRecord& user, bool passwordOk) {
    TurnScope turn(m_transport);
    ClientSession* c = session(id);
    if (!c)
        return;
    const QByteArray key = NameKey(user.name);
    if (!passwordOk) {
        const bool blocked = m_throttle.recordFailure(c->log.address(), key, MonotonicMs());
        send(*c, "+LI", {"Login=False"});
        c->log.refuse(QStringLiteral("login of \"%1\": wrong user name or password%2")
                          .arg(text(user.name),
                               blocked ? QStringLiteral("; third in a minute, further logins of "
                                                        "this name from this address are refused "
                                                        "for a minute")
                                       : QString()));
    } else if (m_stopping) {
        c->log.refuse(
            QStringLiteral("login of \"%1\" while the server stops").arg(text(user.name)));
    } else {
        m_throttle.recordSuccess(c->log.address(), key);
        logIn(*c, user);
    }
    m_transport.resumeCommands(id);
}

void CommandHandler::logIn(ClientSession& c, const UserRecord& user) {
    // A second login of the same user closes the older connection first.
    if (ClientSession* older = m_onlineById.value(user.id)) {
        m_transport.closeAfterFlush(older->id, QStringLiteral("%1 logged in again from %2:%3")
                                                   .arg(QString::fromLatin1(user.name),
                                                        QString::fromLatin1(c.log.address()))
                                                   .arg(c.log.port()));
    }
    c.userId = user.id;
    c.userName = user.name;
    c.log.setUser(user.name);
    m_onlineById.insert(c.userId, &c);
    m_onlineByKey.insert(NameKey(user.name), &c);
    c.extended = m_transport.isExtended(c.id);
    c.log.line(QStringLiteral("logged in"));

    send(c, "+LI", {"Login=True"});
    send(c, "+SO",
         {m_options.site.toUtf8(), QByteArray::number(m_options.maxConfUsers),
          m_options.search ? QByteArrayView("True") : QByteArrayView("False")});

    QList<QPair<bool, QString>> buddies;
    for (const BuddyRecord& b : m_storage.buddies(c.userId))
        buddies.append({m_onlineById.contains(b.id), QString::fromUtf8(b.name)});
    send(c, "+BL", {BuildBuddyList(buddies).toUtf8()});

    c.offlineUpTo = 0;
    c.offlineSent = 0;
    sendOfflineBatch(c);

    if (!m_options.motd.isEmpty()) {
        QString motd = m_options.motd;
        motd.replace(QLatin1Char(' '), Wire::SpaceMarker);
        send(c, "+PM", {"IM Server", motd.toUtf8(), "MS Sans Serif", "10", ""});
    }
    announcePresence(c, true);
}

void CommandHandler::sendOfflineBatch(ClientSession& c) {
    constexpr int RowsPerBatch = 500;
    const QList<OfflineRecord> rows =
        m_storage.offlineMessages(c.userId, c.offlineUpTo, RowsPerBatch);
    c.offlineMore = false;
    if (rows.isEmpty()) {
        // Nothing stored: no "+OM" (a plain client would open an empty offline window). An
        // extended client hears that nothing more comes.
        if (c.extended)
            send(c, "+OE", {QByteArray::number(c.offlineSent), m_storage.identity()});
        return;
    }
    // The plain layout, built from the bytes (each entry text :/ sender :/ time); an extended
    // client gets each message's id as a fourth part.
    static const QByteArray entrySeparator = Wire::ListEntrySeparator.toUtf8();
    static const QByteArray partSeparator = Wire::PartSeparator.toUtf8();
    QByteArray list;
    int count = 0;
    qint64 last = c.offlineUpTo;
    for (const OfflineRecord& row : rows) {
        const qsizetype size = row.text.size() + row.sender.size() + row.sent.size() + 36;
        if (count > 0 && list.size() + size > OfflineBatchBytes) {
            c.offlineMore = true;
            break;
        }
        list.append(entrySeparator).append(row.text).append(partSeparator).append(row.sender);
        list.append(partSeparator).append(row.sent);
        if (c.extended)
            list.append(partSeparator).append(QByteArray::number(row.id));
        ++count;
        last = row.id;
    }
    if (rows.size() == RowsPerBatch)
        c.offlineMore = true;
    if (c.extended)
        send(c, "+OM", {list, m_storage.identity()});
    else
        send(c, "+OM", {list});
    c.offlineUpTo = last;
    c.offlineSent += count;
    if (c.offlineMore || !c.extended)
        m_transport.notifyWhenSent(c.id);
    else
        send(c, "+OE", {QByteArray::number(c.offlineSent), m_storage.identity()});
}

void CommandHandler::handleOfflineAck(ClientSession& c, const ServerMessage& record) {
    if (!c.extended) {
        c.log.refuse(QStringLiteral("cmdOA from a client of the plain protocol"));
        return;
    }
    QList<qint64> ids;
    qsizetype wrong = 0;
    const QByteArrayView list = record.fieldBytes(2);
    if (!list.isEmpty()) {
        for (const QByteArray& part : list.toByteArray().split(',')) {
            bool ok = false;
            const qint64 id = part.toLongLong(&ok);
            if (ok && id > 0)
                ids.append(id);
            else
                ++wrong;
        }
    }
    if (wrong > 0)
        c.log.refuse(QStringLiteral("cmdOA with %1 ids that are not message numbers").arg(wrong));
    // Only the user's own messages: an id of somebody else's deletes nothing.
    if (!ids.isEmpty() && !m_storage.deleteOfflineIds(c.userId, ids))
        c.log.line(QStringLiteral("confirmed offline messages not deleted: %1")
                       .arg(m_storage.lastError()));
}

void CommandHandler::announcePresence(const ClientSession& c, bool online) {
    const QByteArray record = RecordBuilder::build(online ? "+LOn" : "+LOff", {c.userName});
    for (qint64 owner : m_storage.watchers(c.userId)) {
        const ClientSession* watcher = m_onlineById.value(owner);
        if (watcher && watcher != &c)
            m_transport.send(watcher->id, record);
    }
}

// Every "+RU" carries both of its fields, the site address empty unless registration is off:
// the client takes a record only once it has every field its handler reads.
void CommandHandler::handleRegister(ClientSession& c, const ServerMessage& record) {
    const QByteArray name = record.fieldBytes(1).toByteArray();
    if (!m_options.registration) {
        send(c, "+RU", {"RNE", m_options.registerUrl.toUtf8()});
        c.log.refuse(QStringLiteral("registration of \"%1\": registration is off").arg(text(name)));
        return;
    }
    if (refusedAsPlainText(c, "registration", name)) {
        send(c, "+RU", {"INVALID", ""});
        return;
    }
    if (m_stopping) {
        c.log.refuse(QStringLiteral("cmdRA while the server stops"));
        return;
    }
    QString password = QString::fromUtf8(record.fieldBytes(2));
    const bool nameOk = IsValidUserName(QString::fromUtf8(name));
    const bool passwordOk = IsValidPassword(password);
    password.fill(QLatin1Char(' '));
    if (!nameOk || !passwordOk) {
        send(c, "+RU", {"INVALID", ""});
        c.log.refuse(QStringLiteral("registration of \"%1\": %2 not valid")
                         .arg(text(name),
                              nameOk ? QStringLiteral("password") : QStringLiteral("user name")));
        return;
    }
    if (m_storage.findUser(name)) {
        send(c, "+RU", {"UE", ""});
        c.log.refuse(QStringLiteral("registration of \"%1\": the name is taken").arg(text(name)));
        return;
    }
    m_transport.holdCommands(c.id);
    m_hasher.hashAsync(
        PasswordBytes(record.fieldBytes(2)),
        [this, id = c.id, name](QByteArray hash) { finishRegistration(id, name, hash); });
}

void CommandHandler::finishRegistration(ConnectionId id, const QByteArray& name,
                                        const QByteArray& hash) {
    TurnScope turn(m_transport);
    ClientSession* c = session(id);
    if (!c)
        return; // the client went away: no account it never heard of
    if (hash.isEmpty()) {
        c->log.line(
            QStringLiteral("registration of \"%1\" failed: the password could not be hashed")
                .arg(text(name)));
    } else {
        switch (m_storage.createUser(name, hash)) {
        case Storage::CreateResult::Created:
            // Answered once the account is committed.
            m_transport.sendAfterCommit(id, RecordBuilder::build("+RU", {"RS", ""}));
            c->log.line(QStringLiteral("registered the account \"%1\"").arg(text(name)));
            break;
        case Storage::CreateResult::Taken:
            send(*c, "+RU", {"UE", ""});
            c->log.refuse(
                QStringLiteral("registration of \"%1\": the name is taken").arg(text(name)));
            break;
        case Storage::CreateResult::Failed:
            c->log.line(QStringLiteral("registration of \"%1\" failed: %2")
                            .arg(text(name), m_storage.lastError()));
            break;
        }
    }
    m_transport.resumeCommands(id);
}

// --- Messages, buddies, search ----------------------------------------------------------

void CommandHandler::handlePrivateMessage(ClientSession& c, const ServerMessage& record) {
    const QByteArrayView to = record.fieldBytes(2);
    const QByteArrayView chatText = record.fieldBytes(3);
    if (const ClientSession* target = m_onlineByKey.value(NameKey(to))) {
        send(*target, "+PM",
             {c.userName, chatText, record.fieldBytes(4), record.fieldBytes(5),
              record.fieldBytes(6)});
        tellOfLoss(c, *target, chatText, {});
        return;
    }
    const std::optional<UserRecord> recipient = m_storage.findUser(to);
    if (!recipient) {
        send(c, "+UNV", {to});
        return;
    }
    if (m_storage.offlineCount(recipient->id) >= MaxOfflinePerRecipient) {
        c.log.refuse(QStringLiteral("cmdPM to \"%1\": %2 offline messages already wait for them")
                         .arg(text(to))
                         .arg(MaxOfflinePerRecipient));
        return;
    }
    if (!m_storage.storeOffline(recipient->id, c.userId, ChatTextWithoutSpaces(chatText),
                                ServerLog::localTimeText())) {
        c.log.line(QStringLiteral("offline message to \"%1\" not stored: %2")
                       .arg(text(to), m_storage.lastError()));
        return;
    }
    // "+UNO" promises the message is kept: it goes out once the commit is done.
    m_transport.sendAfterCommit(c.id, RecordBuilder::build("+UNO", {to}));
}

void CommandHandler::handleAddBuddy(ClientSession& c, const ServerMessage& record) {
    const QByteArrayView name = record.fieldBytes(2);
    const std::optional<UserRecord> buddy = m_storage.findUser(name);
    if (!buddy) {
        send(c, "+UNV", {name});
        return;
    }
    if (!m_storage.addBuddy(c.userId, buddy->id)) {
        c.log.line(
            QStringLiteral("buddy \"%1\" not added: %2").arg(text(name), m_storage.lastError()));
        return;
    }
    if (m_onlineById.contains(buddy->id))
        send(c, "+LOn", {buddy->name});
}

void CommandHandler::handleDeleteBuddy(ClientSession& c, const ServerMessage& record) {
    const std::optional<UserRecord> buddy = m_storage.findUser(record.fieldBytes(2));
    if (buddy && !m_storage.removeBuddy(c.userId, buddy->id))
        c.log.line(QStringLiteral("buddy not removed: %1").arg(m_storage.lastError()));
}

void CommandHandler::handleSearch(ClientSession& c, const ServerMessage& record) {
    if (!m_options.search) {
        send(c, "+SU", {""});
        c.log.refuse(QStringLiteral("cmdSU: search is off; answered with no results"));
        return;
    }
    QStringList names;
    for (const QByteArray& name : m_storage.searchUsers(record.fieldBytes(1), MaxSearchResults))
        names.append(QString::fromUtf8(name));
    send(c, "+SU", {BuildSearchResults(names).toUtf8()});
}

// --- Rooms ------------------------------------------------------------------------------

void CommandHandler::leaveRoom(ClientSession& c) {
    Room* room = c.room;
    if (!room)
        return;
    std::vector<ClientSession*> rest;
    rest.reserve(room->members.size());
    for (ClientSession* m : room->members)
        if (m != &c)
            rest.push_back(m);
    m_rooms.leave(room, &c); // the room is gone when it was the last member
    if (!c.loggedIn())
        return;
    const QByteArray record = RecordBuilder::build("+CE", {c.userName});
    for (ClientSession* m : rest)
        m_transport.send(m->id, record);
}

Room* CommandHandler::ownRoom(ClientSession& c, const ServerMessage& record, int field,
                              const char* what) {
    Room* room = m_rooms.find(record.fieldBytes(field));
    if (room && c.room == room)
        return room;
    c.log.refuse(QStringLiteral("%1 the room \"%2\", which the user is not in")
                     .arg(QLatin1String(what), text(record.fieldBytes(field))));
    return nullptr;
}

void CommandHandler::handleConferenceOpen(ClientSession& c, const ServerMessage& record) {
    const QByteArrayView name = record.fieldBytes(2);
    if (!IsValidRoomName(name)) {
        c.log.refuse(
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
        for (const ClientSession* m : room->members)
            m_transport.send(m->id, entered);
        m_rooms.join(room, &c);
    }
    QStringList members;
    for (const ClientSession* m : room->members)
        members.append(QString::fromLatin1(m->userName));
    send(c, "+CDet", {BuildNameList(members).toUtf8()});
}

void CommandHandler::handleConferenceExit(ClientSession& c, const ServerMessage& record) {
    if (ownRoom(c, record, 2, "cmdCE for"))
        leaveRoom(c);
}

void CommandHandler::handleConferenceMessage(ClientSession& c, const ServerMessage& record) {
    const Room* room = ownRoom(c, record, 2, "cmdCM to");
    if (!room)
        return;
    const QByteArray message =
        RecordBuilder::build("+CM", {c.userName, record.fieldBytes(3), record.fieldBytes(4),
                                     record.fieldBytes(5), record.fieldBytes(6)});
    bool checked = false;
    bool fits = true;
    for (const ClientSession* m : room->members) {
        m_transport.send(m->id, message);
        if (m == &c || !c.extended || m->extended)
            continue;
        if (!checked) {
            fits = Wire::fitsCp1252(record.fieldBytes(3));
            checked = true;
        }
        if (!fits)
            m_transport.send(c.id, RecordBuilder::build("+XL", {m->userName, room->name}));
    }
}

void CommandHandler::tellOfLoss(const ClientSession& sender, const ClientSession& recipient,
                                QByteArrayView chatText, QByteArrayView room) {
    if (!sender.extended || recipient.extended || Wire::fitsCp1252(chatText))
        return;
    m_transport.send(sender.id, RecordBuilder::build("+XL", {recipient.userName, room}));
}

void CommandHandler::handleConferenceInvite(ClientSession& c, const ServerMessage& record) {
    const Room* room = ownRoom(c, record, 3, "cmdCI to");
    if (!room)
        return;
    const QByteArray invitation =
        RecordBuilder::build("+CI", {c.userName, room->name, record.fieldBytes(4)});
    QSet<const ClientSession*> invited;
    for (const QString& name : ParseNameList(QString::fromUtf8(record.fieldBytes(2)))) {
        const ClientSession* invitee = m_onlineByKey.value(NameKey(name.toUtf8()));
        if (!invitee || invitee->room == room || invited.contains(invitee))
            continue;
        invited.insert(invitee);
        m_transport.send(invitee->id, invitation);
    }
}
