/*
 * Turns client records into database writes, answers to the sender and records for other clients.
 * commandReceived() is the gate: it finds the session, looks up the word, checks login, field
 * count, lengths and claimed sender, and calls one handler. Password checks, password hashes and
 * searches given to a runner end later: the handler holds the connection's commands, and a finish
 * method opens a TurnScope, looks the session up again by id and resumes them. m_onlineById and
 * m_onlineByKey point into m_sessions, at the login that counts for a user on this node, so they
 * are cleared before a session is erased. With a cluster, rooms are its business, and it is asked
 * about users who are not online here before a message goes to the offline box.
 */
#include "commandhandler.h"

#include "accountrules.h"
#include "commandfields.h"
#include "connectionlog.h"
#include "monotonicclock.h"
#include "passwordhasher.h"
#include "recordbuilder.h"
#include "searchrunner.h"
#include "serverlog.h"
#include "storage.h"
#include "wire/wirecodec.h"

#include <QSet>

#include <utility>

namespace {

// The own user name is field 1 of every command that carries it.
constexpr int SenderField = 1;

// Puts bytes from a client into the form the log takes. Some of them come from connections that
// have not logged in, and they may hold anything.
QString text(QByteArrayView bytes) {
    return ServerLog::printable(bytes);
}

// A chat text travels without spaces (each is written "%%"). Writing any space a client put
// into one as "%%" changes nothing a client sends, and keeps such a text from carrying a
// list separator into the recipient's "+OM" list, where it would forge entries from others.
QByteArray ChatTextWithoutSpaces(QByteArrayView chatText) {
    QByteArray out;
    // Enough for a text without spaces; a space adds one byte, so "a b" (3 bytes) grows to "a%%b"
    // (4).
    out.reserve(chatText.size());
    for (char ch : chatText) {
        if (ch == ' ')
            out.append("%%");
        else
            out.append(ch);
    }
    return out;
}

// The "+SU" list of these names.
QByteArray SearchResults(const QList<QByteArray>& found) {
    QStringList names;
    for (const QByteArray& name : found)
        names.append(QString::fromUtf8(name));
    return BuildSearchResults(names).toUtf8();
}

} // namespace

// `searches` and `cluster` may both be null: without a runner handleSearch() asks the storage
// itself, without a cluster the rooms are kept in m_rooms. The registration limits take their
// windows in milliseconds, an hour for one address and a minute for all together.
CommandHandler::CommandHandler(const ServerOptions& options, Storage& storage,
                               PasswordHasher& hasher, Transport& transport,
                               std::unique_ptr<SearchRunner> searches, ClusterLink* cluster,
                               QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_storage(storage)
    , m_hasher(hasher)
    , m_transport(transport)
    , m_cluster(cluster)
    , m_throttle(options.loginAttemptsPerName, options.loginAttemptsPerAddress)
    , m_hashQueue(options.hashQueue, options.hashQueuePerAddress)
    , m_registrationsByAddress(options.registrationsPerAddressPerHour, 3600 * 1000)
    , m_registrations(options.registrationsPerMinute, 60 * 1000)
    , m_searches(options.searchesPerSecondTotal, SearchBurst * options.searchesPerSecondTotal)
    , m_searchRunner(std::move(searches)) {
    // Prunes the three limits every 10 s with one common time, so their old entries go even when
    // no further login or registration comes.
    m_housekeeping.setInterval(10000);
    connect(&m_housekeeping, &QTimer::timeout, this, [this]() {
        const qint64 now = MonotonicMs();
        m_throttle.prune(now);
        m_registrationsByAddress.prune(now);
        m_registrations.prune(now);
    });
    m_housekeeping.start();
    // Four looks a second, so a connection is closed at most about 250 ms after its deadline while
    // the event loop runs freely. The timer is not started here: connectionOpened() starts it and
    // loginDeadlinesPassed() stops it.
    m_loginDeadlineTimer.setInterval(250);
    connect(&m_loginDeadlineTimer, &QTimer::timeout, this, [this]() {
        TurnScope turn(m_transport);
        loginDeadlinesPassed();
    });
}

// The search runner goes first: no result of it comes to a handler that is gone.
CommandHandler::~CommandHandler() {
    m_searchRunner.reset();
}

// Works from the front of the queue, where the earliest deadline stands, and stops at the first
// that is still to come. With a timeout of 60 s, a connection opened at 1000 ms has the deadline
// 61000. Entries are not taken out at a login or a close, so one may belong to a session that has
// logged in or is gone; it is dropped without effect.
void CommandHandler::loginDeadlinesPassed() {
    const qint64 now = MonotonicMs();
    while (!m_loginDeadlines.empty() && m_loginDeadlines.front().deadlineMs <= now) {
        const ConnectionId id = m_loginDeadlines.front().id;
        m_loginDeadlines.pop_front();
        const ClientSession* c = session(id);
        if (c && !c->loggedIn())
            m_transport.closeAfterFlush(
                id, QStringLiteral("not logged in within %1 s").arg(m_options.loginTimeoutSeconds));
    }
    // Nobody is left to wait for; the next connectionOpened() starts the timer again.
    if (m_loginDeadlines.empty())
        m_loginDeadlineTimer.stop();
}

// Builds one record for one client. Where several clients get the same record, the callers build
// it once and hand it to the transport themselves.
void CommandHandler::send(const ClientSession& c, QByteArrayView code,
                          std::initializer_list<QByteArrayView> fields) {
    m_transport.send(c.id, RecordBuilder::build(code, fields));
}

// Null when the connection is gone. The pointer holds until connectionClosed() erases the entry,
// so work that ends later keeps the id and asks here again.
ClientSession* CommandHandler::session(ConnectionId id) {
    const auto it = m_sessions.find(id);
    return it == m_sessions.end() ? nullptr : &it->second;
}

// --- Connection events ------------------------------------------------------------------

void CommandHandler::connectionOpened(ConnectionId id, ConnectionLog& log) {
    // The session is built in place, and the online maps and the rooms later keep its address:
    // m_sessions must be a container that does not move its entries when others come or go.
    ClientSession& c = m_sessions.try_emplace(id, id, log).first->second;
    c.searches =
        TokenBucket(m_options.searchesPerSecond, SearchBurst * m_options.searchesPerSecond);
    // Connections open in time order, so the deadlines come in order too.
    m_loginDeadlines.push_back({id, MonotonicMs() + qint64(m_options.loginTimeoutSeconds) * 1000});
    // It stands still while no deadline is waiting.
    if (!m_loginDeadlineTimer.isActive())
        m_loginDeadlineTimer.start();
}

// The session leaves the online maps and its room before it is erased, because both hold plain
// pointers to it.
void CommandHandler::connectionClosed(ConnectionId id) {
    const auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        return;
    ClientSession& c = it->second;
    // Tells the user's current login from one that was replaced. If connection 1 logs in and
    // connection 2 then logs in as the same user, the map holds the address of 2; when 1 closes,
    // the test fails, so the entries of 2 stay and no watcher hears that the user went offline.
    if (c.loggedIn() && m_onlineById.value(c.userId) == &c) {
        m_onlineById.remove(c.userId);
        m_onlineByKey.remove(NameKey(c.userName));
        // Done while the session still carries its user, whose name goes into the "+CE", and
        // before the cluster hears of the logout.
        leaveRoom(c);
        // During a stop the watchers here get no "+LOff"; the other nodes have been told by
        // stopping().
        if (!m_stopping)
            announcePresence(c, false);
        if (m_cluster)
            m_cluster->loggedOut(c);
    } else {
        // A replaced login can still sit in a room, and the member list must not keep a pointer to
        // the session erased below.
        leaveRoom(c);
    }
    m_sessions.erase(it);
}

void CommandHandler::outputSent(ConnectionId id) {
    // An offline batch the peer received whole: to a plain client it is delivered, so it is
    // deleted; an extended client confirms what it stored itself. Then the next batch.
    ClientSession* c = session(id);
    // During a stop nothing is deleted: the rows stay stored, and the next login, which starts
    // from the beginning of the box, sends them again.
    if (!c || m_stopping)
        return;
    // A failed delete does not stop the delivery. offlineUpTo has already moved past these rows,
    // so this session does not repeat them, but a later login does.
    if (!c->extended && !m_storage.deleteOfflineIds(c->userId, c->offlineBatch))
        ServerLog::line(QStringLiteral("database: %1").arg(m_storage.lastError()));
    // Emptied whether or not the delete worked, so a further notice of sent output does not delete
    // the same ids again.
    c->offlineBatch.clear();
    if (c->offlineMore)
        sendOfflineBatch(*c);
}

// True also when the turn wrote nothing. False means that a commit was tried and failed; `error`
// is set in that case and left untouched otherwise.
bool CommandHandler::commitTurn(QString* error) {
    if (!m_storage.inTransaction() || m_storage.commit())
        return true;
    *error = m_storage.lastError();
    return false;
}

bool CommandHandler::hasUncommittedWrites() const {
    return m_storage.inTransaction();
}

// From here on new logins and registrations are refused, a password check that still ends lets
// nobody in, offline batches are no longer sent on, and closing connections send no "+LOff". The
// flag is set before the calls below, so it already holds whatever they bring about.
void CommandHandler::stopping() {
    m_stopping = true;
    if (m_cluster)
        m_cluster->stopping();
    // Logins that have not been checked yet would be refused anyway; the checks running end
    // within the stop's grace time.
    m_hasher.dropQueued();
}

// The order matters: the searches end first, then the open transaction is committed while the
// store is still open, then the store is closed. The wait for the hasher comes last.
void CommandHandler::finishStop() {
    if (m_searchRunner)
        m_searchRunner->stop();
    if (m_storage.inTransaction() && !m_storage.commit())
        ServerLog::line(QStringLiteral("database commit failed: %1").arg(m_storage.lastError()));
    m_storage.close();
    m_hasher.waitForDone();
}

// --- Commands ---------------------------------------------------------------------------

const CommandHandler::Command* CommandHandler::findCommand(QByteArrayView word) {
    // The two flags are beforeLogin and namesSender. cmdSU has neither: it needs a login, but its
    // field 1 is the search text and not a name. A command added here needs its entry in
    // CommandFieldCount() too; without one it counts as having 1 field, and its handler could read
    // fields the record does not have. Its length limits belong in FindFieldExcess().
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
    // Compared byte for byte, so "cmdli" is not "cmdLI".
    for (const Command& command : commands)
        if (word == QByteArrayView(command.word))
            return &command;
    return nullptr;
}

// The handlers rely on what is checked here: the record has at least the fields of its command, no
// limited field is too long, the session is logged in unless the table says otherwise, and field 1
// is the logged-in user where namesSender is set. A further check belongs before the call at the
// end.
void CommandHandler::commandReceived(ConnectionId id, const ServerMessage& record) {
    ClientSession* session = this->session(id);
    if (!session)
        return;
    ClientSession& c = *session;
    // Looked at before the word, since the refusals below write parts of the record to the log.
    // The password "ab ## cd" ends its cmdLI after "ab", and the next record begins with "cd". The
    // flag covers one record and is then cleared.
    if (c.secretCut) {
        c.secretCut = false;
        c.log.refuse(QStringLiteral("the record after a cmdLI or cmdRA that was cut apart: the "
                                    "rest of a password, not shown"));
        return;
    }
    // A record without fields gives an empty word, which findCommand() does not know, so past that
    // test field 0 exists.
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
    // Must stand before the general count of fields below, which would refuse a cmdLI or cmdRA
    // that is too short without an answer and without setting secretCut.
    if (refusedAsCutApart(c, record) || refusedAsTooLong(c, record))
        return;
    // Further fields are let through, missing ones are not. The numbers in the log leave out the
    // command word: a cmdPM record of 5 fields is logged as "4 of its 6".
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
        // The answers and relayed records carry c.userName, the registered spelling, and not what
        // the client wrote in this field.
        c.log.refuse(QStringLiteral("%1 names the sender \"%2\", not the logged-in user")
                         .arg(text(word), text(record.fieldBytes(SenderField))));
        return;
    }
    (this->*command->handler)(c, record);
}

// Returns true when the record has been refused and answered. Commands other than cmdLI and cmdRA
// carry no password and pass straight through.
bool CommandHandler::refusedAsCutApart(ClientSession& c, const ServerMessage& record) {
    const QByteArrayView word = record.fieldBytes(0);
    const bool login = word == QByteArrayView("cmdLI");
    if (!login && word != QByteArrayView("cmdRA"))
        return false;
    const int fields = CommandFieldCount(word);
    // These two need exactly their number of fields, where other commands may bring more: the
    // password "a /:/ b" turns the 4 fields of a cmdLI into 5, and no field after the name can
    // then be relied on.
    if (record.size() == fields)
        return false;
    // " /:/ " in the password gives more fields, " ## " fewer (and its rest comes as the next
    // record); either way the fields after the name may be the password's pieces.
    if (record.size() < fields)
        c.secretCut = true;
    c.log.refuse(QStringLiteral("%1 with %2 fields instead of %3 (a separator in the password?); "
                                "nothing after the user name shown")
                     .arg(QLatin1String(login ? "cmdLI" : "cmdRA"))
                     .arg(record.size() - 1)
                     .arg(fields - 1));
    if (login)
        send(c, "+LI", {"Login=False"});
    else
        send(c, "+RU", {"INVALID", ""});
    return true;
}

// The command is dropped as a whole; nothing is shortened to fit. FindFieldExcess() reports the
// first field over its limit, so a chat text of 300 characters is logged with 300 and 250. A login
// or registration gets its usual refusal as an answer, the other commands just the line in the
// log.
bool CommandHandler::refusedAsTooLong(ClientSession& c, const ServerMessage& record) {
    const FieldExcess excess = FindFieldExcess(record);
    if (!excess.field)
        return false;
    c.log.refuse(QStringLiteral("%1: %2 has %3 characters, more than a client sends (%4); "
                                "not handled")
                     .arg(text(record.fieldBytes(0)), QLatin1String(excess.field))
                     .arg(excess.length)
                     .arg(excess.limit));
    const QByteArrayView word = record.fieldBytes(0);
    if (word == QByteArrayView("cmdLI"))
        send(c, "+LI", {"Login=False"});
    else if (word == QByteArrayView("cmdRA"))
        send(c, "+RU", {"INVALID", ""});
    return true;
}

// --- Login and registration -------------------------------------------------------------

void CommandHandler::handleLogin(ClientSession& c, const ServerMessage& record) {
    // A connection logs in once: the online maps and the room are tied to the session's user, and
    // another user needs another connection.
    if (c.loggedIn()) {
        c.log.refuse(QStringLiteral("cmdLI on a connection that is already logged in"));
        return;
    }
    // A copy of its own, since the name is still needed when the password check ends, long after
    // this record.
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
    // Major and minor are compared as a pair, major first: with a minimum of 1.5, version 1.4 is
    // refused and 2.0 passes although its minor number is lower. A version that cannot be parsed
    // gets the same answer as one that is too old.
    if (!ParseVersion(QString::fromUtf8(version), &major, &minor) ||
        std::make_pair(major, minor) < std::make_pair(m_options.minMajor, m_options.minMinor)) {
        send(c, "+LI", {"CUgd"});
        c.log.refuse(QStringLiteral("login of \"%1\" with client version \"%2\", older than %3.%4")
                         .arg(text(name), text(version))
                         .arg(m_options.minMajor)
                         .arg(m_options.minMinor));
        return;
    }
    if (ContainsSeparator(record.fieldBytes(2))) {
        // No account can have such a password: no check is spent on it.
        send(c, "+LI", {"Login=False"});
        c.log.refuse(QStringLiteral("login of \"%1\": the password holds a separator of the "
                                    "protocol; not checked")
                         .arg(text(name)));
        return;
    }
    // The throttle counts by this key, so spellings that NameKey() makes equal share one count.
    const QByteArray key = NameKey(name);
    const QByteArray address = c.log.address();
    // Takes a place among the password checks, limited per address and in all. From here on each
    // way out has to give it back: the refusals below do so themselves, and once the check is
    // started its callback does.
    if (!m_hashQueue.acquire(address)) {
        send(c, "+LI", {"Login=False"});
        c.log.refuse(QStringLiteral("login of \"%1\" not checked: the password checks of this "
                                    "address (or of the server) are all taken")
                         .arg(text(name)));
        return;
    }
    // Looked up before the throttle counts the login: a store that cannot answer is no wrong
    // password, and costs the name and the address no attempt.
    const std::optional<UserRecord> user = m_storage.findUser(name);
    // An empty answer of findUser() can mean an unknown name or a failed read; lastReadFailed()
    // tells the two apart.
    if (!user && m_storage.lastReadFailed()) {
        m_hashQueue.release(address);
        send(c, "+LI", {"Login=False"});
        c.log.line(
            QStringLiteral("login of \"%1\" failed: %2").arg(text(name), m_storage.lastError()));
        return;
    }
    // Counted now, while the outcome is still open. finishLogin() reports it with failed() or
    // succeeded(), unless the connection has gone or a right password arrives during a stop.
    switch (m_throttle.begin(address, key, MonotonicMs())) {
    case LoginThrottle::Verdict::Allowed:
        break;
    case LoginThrottle::Verdict::NameBlocked:
        m_hashQueue.release(address);
        send(c, "+LI", {"Login=False"});
        c.log.refuse(QStringLiteral("login of \"%1\" not checked: too many logins of this name "
                                    "from this address in the last minute")
                         .arg(text(name)));
        return;
    case LoginThrottle::Verdict::AddressBlocked:
        m_hashQueue.release(address);
        send(c, "+LI", {"Login=False"});
        c.log.refuse(QStringLiteral("login of \"%1\" not checked: too many logins from this "
                                    "address in the last minute")
                         .arg(text(name)));
        return;
    }
    // An unknown name costs a password check too (against a decoy hash), so the time of
    // the answer does not tell which names exist.
    const QByteArray stored = user ? user->passwordHash : m_hasher.decoyHash();
    // Commands sent right behind the login wait until finishLogin() resumes them; handled now,
    // they would be refused as coming before login.
    m_transport.holdCommands(c.id);
    UserRecord found = user.value_or(UserRecord{});
    if (!user)
        found.name = name; // what the client wrote, for the log and the throttle
    // The callback carries the id and copies, not the session, which may be erased before the
    // check ends. `known && ok` keeps an unknown name out even if its password should fit the
    // decoy hash.
    m_hasher.verifyAsync(stored, PasswordBytes(record.fieldBytes(2)),
                         [this, id = c.id, found, known = user.has_value(), address](bool ok) {
                             // Released first and with the copied address, so the place is also
                             // given back when the connection has closed meanwhile.
                             m_hashQueue.release(address);
                             finishLogin(id, found, known && ok);
                         });
}

bool CommandHandler::refusedAsPlainText(ClientSession& c, const char* what,
                                        const QByteArray& name) {
    // Passes when --plaintext allows it or the connection is encrypted. On a refusal this writes
    // the log, and the caller sends the answer, which differs between login and registration.
    if (m_options.plaintext || m_transport.isEncrypted(c.id))
        return false;
    // The password crossed the network in the clear; it is not even looked at.
    c.log.refuse(QStringLiteral("%1 of \"%2\" refused: plain text (no TLS) and --plaintext is off")
                     .arg(QLatin1String(what), text(name)));
    return true;
}

// Runs when the hasher is done and not as part of a command, hence the turn of its own. If the
// session is gone, there is nothing to answer or resume.
void CommandHandler::finishLogin(ConnectionId id, const UserRecord& user, bool passwordOk) {
    TurnScope turn(m_transport);
    ClientSession* c = session(id);
    if (!c)
        return;
    const QByteArray key = NameKey(user.name);
    // An unknown name arrives here as a wrong password and gets the same answer and the same log
    // line.
    if (!passwordOk) {
        const bool blocked = m_throttle.failed(c->log.address(), key, MonotonicMs());
        send(*c, "+LI", {"Login=False"});
        c->log.refuse(QStringLiteral("login of \"%1\": wrong user name or password%2")
                          .arg(text(user.name),
                               blocked ? QStringLiteral("; limit of logins a minute reached, "
                                                        "further logins of this name from this "
                                                        "address are refused for a minute")
                                       : QString()));
    } else if (m_stopping) {
        c->log.refuse(
            QStringLiteral("login of \"%1\" while the server stops").arg(text(user.name)));
    } else {
        m_throttle.succeeded(c->log.address(), key);
        logIn(*c, user);
    }
    // Reached in all three cases, or the connection would stay held. It comes after logIn(), so
    // the login's records go out before the answers to the commands that waited.
    m_transport.resumeCommands(id);
}

void CommandHandler::logIn(ClientSession& c, const UserRecord& user) {
    // A second login of the same user closes the older connection first.
    if (ClientSession* older = m_onlineById.value(user.id)) {
        // The older session stays in m_sessions until its connection closes, but the inserts below
        // take over its map entries. connectionClosed() then finds another pointer there and does
        // not report the user as offline.
        m_transport.closeAfterFlush(older->id, QStringLiteral("%1 logged in again from %2:%3")
                                                   .arg(QString::fromLatin1(user.name),
                                                        QString::fromLatin1(c.log.address()))
                                                   .arg(c.log.port()));
    }
    c.userId = user.id;
    c.userName = user.name;
    c.log.setUser(user.name);
    // Both maps point to the same session and change together: the id serves buddies and watchers,
    // the key serves the names in commands.
    m_onlineById.insert(c.userId, &c);
    m_onlineByKey.insert(NameKey(user.name), &c);
    // Set before the first offline batch is built, whose layout depends on it.
    c.extended = m_transport.isExtended(c.id);
    c.log.line(QStringLiteral("logged in"));
    if (m_cluster)
        m_cluster->loggedIn(c);

    send(c, "+LI", {"Login=True"});
    send(c, "+SO",
         {m_options.site.toUtf8(), QByteArray::number(m_options.maxConfUsers),
          m_options.search ? QByteArrayView("True") : QByteArrayView("False")});

    // The state of the buddies at this moment, on this node and the others; later changes come as
    // "+LOn" and "+LOff".
    QList<QPair<bool, QString>> buddies;
    for (const BuddyRecord& b : m_storage.buddies(c.userId))
        buddies.append({isOnline(b), QString::fromUtf8(b.name)});
    send(c, "+BL", {BuildBuddyList(buddies).toUtf8()});

    // The offline box is sent from its beginning: offlineUpTo is the id of the last row sent,
    // offlineSent the running count that "+OE" reports.
    c.offlineUpTo = 0;
    c.offlineSent = 0;
    sendOfflineBatch(c);

    if (!m_options.motd.isEmpty()) {
        // Sent as a private message from "IM Server", with its spaces as the marker that chat
        // texts use.
        QString motd = m_options.motd;
        motd.replace(QLatin1Char(' '), Wire::SpaceMarker);
        send(c, "+PM", {"IM Server", motd.toUtf8(), "MS Sans Serif", "10", ""});
    }
    announcePresence(c, true);
}

// Sends one part of the offline box, the rows after offlineUpTo. The next part is sent by
// outputSent() once this one is out, so a large box does not pile up in the connection's output.
// The rows have to come in the order of their ids, since the last one sent marks where the next
// part begins.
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
    c.offlineBatch.clear();
    for (const OfflineRecord& row : rows) {
        // An estimate: the bytes of the three texts and a fixed allowance.
        const qsizetype size = row.text.size() + row.sender.size() + row.sent.size() + 36;
        // The first row goes in whatever its size; otherwise a message larger than
        // OfflineBatchBytes would hold up the box for good. If two rows each take 60 % of the
        // limit, the first is sent now and the second, which would make 120 %, starts the next
        // batch.
        if (count > 0 && list.size() + size > OfflineBatchBytes) {
            c.offlineMore = true;
            break;
        }
        list.append(entrySeparator).append(row.text).append(partSeparator).append(row.sender);
        list.append(partSeparator).append(row.sent);
        if (c.extended)
            list.append(partSeparator).append(QByteArray::number(row.id));
        ++count;
        // Reached for the rows that were packed; one that did not fit is neither marked as sent
        // nor put up for deletion, and is read again for the next batch.
        last = row.id;
        c.offlineBatch.append(row.id);
    }
    // A full page may have more behind it. If it was the last after all, the next call finds no
    // rows and sends an extended client its "+OE" then.
    if (rows.size() == RowsPerBatch)
        c.offlineMore = true;
    if (c.extended)
        send(c, "+OM", {list, m_storage.identity()});
    else
        send(c, "+OM", {list});
    c.offlineUpTo = last;
    c.offlineSent += count;
    // A plain client needs the notice for its last batch too, because outputSent() deletes the
    // rows then. An extended client confirms with cmdOA, so after the last batch it gets the "+OE"
    // at once.
    if (c.offlineMore || !c.extended)
        m_transport.notifyWhenSent(c.id);
    else
        send(c, "+OE", {QByteArray::number(c.offlineSent), m_storage.identity()});
}

void CommandHandler::handleOfflineAck(ClientSession& c, const ServerMessage& record) {
    // The rows of a plain client are deleted by outputSent(), without its doing.
    if (!c.extended) {
        c.log.refuse(QStringLiteral("cmdOA from a client of the plain protocol"));
        return;
    }
    QList<qint64> ids;
    qsizetype wrong = 0;
    const QByteArrayView list = record.fieldBytes(2);
    // Splitting an empty list would give one empty part, which would be counted as wrong.
    if (!list.isEmpty()) {
        // A bad part does not spoil the rest: of "12,13,x,0" the ids 12 and 13 are deleted, and 2
        // parts are reported as wrong.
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

// Tells those who have the user as a buddy and are online on this node; other nodes learn of it
// through loggedIn() and loggedOut(). Users who have themselves as a buddy get no record about
// their own login.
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
    // This copy serves the two checks and is then overwritten; the hash below is made from the
    // bytes of the record.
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
    // Saves the hash for a name that is already taken. It does not settle the matter: the name can
    // still be taken while the hash is made, so createUser() has the last word.
    if (m_storage.findUser(name)) {
        send(c, "+RU", {"UE", ""});
        c.log.refuse(QStringLiteral("registration of \"%1\": the name is taken").arg(text(name)));
        return;
    }
    const QByteArray address = c.log.address();
    const qint64 now = MonotonicMs();
    // The places are shared with the logins. As there, a refusal after this point has to release
    // the place, and the callback does it once the hash has been started.
    if (!m_hashQueue.acquire(address)) {
        send(c, "+RU", {"INVALID", ""});
        c.log.refuse(QStringLiteral("registration of \"%1\": the password hashes of this address "
                                    "(or of the server) are all taken")
                         .arg(text(name)));
        return;
    }
    // The global rate is only spent by registrations the address's own rate lets through.
    if (!m_registrationsByAddress.take(address, now) || !m_registrations.take(QByteArray(), now)) {
        m_hashQueue.release(address);
        send(c, "+RU", {"INVALID", ""});
        c.log.refuse(QStringLiteral("registration of \"%1\": too many registrations (%2 an hour "
                                    "from one address, %3 a minute in all)")
                         .arg(text(name))
                         .arg(m_options.registrationsPerAddressPerHour)
                         .arg(m_options.registrationsPerMinute));
        return;
    }
    // A cmdLI sent right behind the registration waits until finishRegistration() has written the
    // account.
    m_transport.holdCommands(c.id);
    m_hasher.hashAsync(PasswordBytes(record.fieldBytes(2)),
                       [this, id = c.id, name, address](QByteArray hash) {
                           m_hashQueue.release(address);
                           finishRegistration(id, name, hash);
                       });
}

void CommandHandler::finishRegistration(ConnectionId id, const QByteArray& name,
                                        const QByteArray& hash) {
    TurnScope turn(m_transport);
    ClientSession* c = session(id);
    if (!c)
        return; // the client went away: no account it never heard of
    // An empty hash means that the hasher failed; no account may be created with it.
    if (hash.isEmpty()) {
        c->log.line(
            QStringLiteral("registration of \"%1\" failed: the password could not be hashed")
                .arg(text(name)));
    } else {
        // Two registrations of one name can be hashed at the same time, as both found it free. The
        // first to arrive here creates the account, the other gets "UE".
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
    // Looks for the recipient on this node, then on the other nodes, then among the accounts; the
    // first place that knows the name decides. An offline message is stored just in the last case.
    const QByteArrayView to = record.fieldBytes(2);
    const QByteArrayView chatText = record.fieldBytes(3);
    const QByteArray toKey = NameKey(to);
    if (const ClientSession* target = m_onlineByKey.value(toKey)) {
        send(*target, "+PM",
             {c.userName, chatText, record.fieldBytes(4), record.fieldBytes(5),
              record.fieldBytes(6)});
        // An empty room in the "+XL" marks a private message.
        tellOfLoss(c, *target, chatText, {});
        return;
    }
    if (m_cluster) {
        if (const RemoteUser* remote = m_cluster->remoteUser(toKey)) {
            // What becomes of the message is decided on the other node: remotePrivateMessage()
            // there returns the answers for the sender, so neither "+UNO" nor "+UNV" is sent from
            // here.
            m_cluster->privateMessage(c, *remote, chatText, record.fieldBytes(4),
                                      record.fieldBytes(5), record.fieldBytes(6));
            // The rule of tellOfLoss(), written out because the recipient has no session on this
            // node.
            if (c.extended && !remote->extended && !Wire::fitsCp1252(chatText))
                send(c, "+XL", {remote->name, {}});
            return;
        }
    }
    const std::optional<UserRecord> recipient = m_storage.findUser(to);
    if (!recipient && m_storage.lastReadFailed()) {
        // The recipient may well exist: no "+UNV", and nothing claims the message kept.
        c.log.line(QStringLiteral("offline message to \"%1\" not stored: %2")
                       .arg(text(to), m_storage.lastError()));
        return;
    }
    if (!recipient) {
        send(c, "+UNV", {to});
        return;
    }
    // Made before the box is checked, so that the size counted is the size stored: "a b" counts 4
    // bytes.
    const QByteArray kept = ChatTextWithoutSpaces(chatText);
    if (refusedAsBoxFull(c, *recipient, kept))
        return;
    if (!m_storage.storeOffline(recipient->id, c.userId, kept, ServerLog::localTimeText())) {
        c.log.line(QStringLiteral("offline message to \"%1\" not stored: %2")
                       .arg(text(to), m_storage.lastError()));
        return;
    }
    // "+UNO" promises the message is kept: it goes out once the commit is done.
    m_transport.sendAfterCommit(c.id, RecordBuilder::build("+UNO", {to}));
}

// Returns true when the message does not fit; the sender has then been told, and the caller stores
// nothing.
bool CommandHandler::refusedAsBoxFull(ClientSession& c, const UserRecord& recipient,
                                      QByteArrayView kept) {
    const QString why = boxFull(c.userId, recipient, kept);
    if (why.isEmpty())
        return false;
    c.log.refuse(
        QStringLiteral("cmdPM to \"%1\": %2; the sender is told").arg(text(recipient.name), why));
    m_transport.send(c.id, boxFullNotice(recipient));
    return true;
}

// Gives the reason why a message of this size does not fit, or an empty string when it does. Used
// for messages from this node and from others alike. The box as a whole is tested before the
// sender's share, so a full box is named as the reason even if the share is used up as well.
QString CommandHandler::boxFull(qint64 senderId, const UserRecord& recipient, QByteArrayView kept) {
    const OfflineUsage usage = m_storage.offlineUsage(recipient.id, senderId);
    const qint64 maxMessages = m_options.offlineMaxMessages;
    const qint64 maxBytes = qint64(m_options.offlineMaxKiB) * 1024;
    // One sender fills at most a share of the box, so that the others still get through.
    const qint64 share = m_options.offlineSenderSharePercent;
    // With 200 messages and a share of 25 %, one sender gets 50. With 3 messages the division
    // gives 0 (75 / 100), and the minimum of 1 keeps a small box usable; the bytes have a minimum
    // of 1024 for the same reason.
    const qint64 senderMessages = qMax<qint64>(1, maxMessages * share / 100);
    const qint64 senderBytes = qMax<qint64>(1024, maxBytes * share / 100);
    // The count is tested before the new message is added, the bytes with it: of 1024 bytes with
    // 1000 in use, a text of 24 still fits and one of 25 does not.
    if (usage.messages >= maxMessages || usage.bytes + kept.size() > maxBytes)
        return QStringLiteral("the offline box is full (%1 messages, %2 KiB)")
            .arg(usage.messages)
            .arg(usage.bytes / 1024);
    if (usage.senderMessages >= senderMessages || usage.senderBytes + kept.size() > senderBytes)
        return QStringLiteral("the sender's share of the offline box is full (%1 messages, %2 KiB)")
            .arg(usage.senderMessages)
            .arg(usage.senderBytes / 1024);
    return QString();
}

// Returns the record instead of sending it, because the sender may be on another node and get it
// from there.
QByteArray CommandHandler::boxFullNotice(const UserRecord& recipient) {
    // A plain client shows this as a message from the server, naming who did not get theirs.
    QString notice = QStringLiteral("Your message to %1 was not kept: %1 has too many offline "
                                    "messages waiting. Try again once %1 has been online.")
                         .arg(QString::fromLatin1(recipient.name));
    notice.replace(QLatin1Char(' '), Wire::SpaceMarker);
    return RecordBuilder::build("+PM", {"IM Server", notice.toUtf8(), "MS Sans Serif", "10", ""});
}

// Users of this node are found by id, those of the other nodes by the key of their name.
bool CommandHandler::isOnline(const BuddyRecord& user) const {
    return m_onlineById.contains(user.id) ||
           (m_cluster && m_cluster->remoteUser(NameKey(user.name)));
}

void CommandHandler::handleAddBuddy(ClientSession& c, const ServerMessage& record) {
    const QByteArrayView name = record.fieldBytes(2);
    const std::optional<UserRecord> buddy = m_storage.findUser(name);
    if (!buddy && m_storage.lastReadFailed()) {
        c.log.line(
            QStringLiteral("buddy \"%1\" not added: %2").arg(text(name), m_storage.lastError()));
        return;
    }
    if (!buddy) {
        send(c, "+UNV", {name});
        return;
    }
    if (!m_storage.addBuddy(c.userId, buddy->id)) {
        c.log.line(
            QStringLiteral("buddy \"%1\" not added: %2").arg(text(name), m_storage.lastError()));
        return;
    }
    // A buddy who is offline brings no answer; the "+LOn" follows when they log in.
    if (isOnline(BuddyRecord{buddy->id, buddy->name}))
        send(c, "+LOn", {buddy->name});
}

void CommandHandler::handleDeleteBuddy(ClientSession& c, const ServerMessage& record) {
    // A name without an account is passed over, as there is nothing to remove.
    const std::optional<UserRecord> buddy = m_storage.findUser(record.fieldBytes(2));
    if (buddy && !m_storage.removeBuddy(c.userId, buddy->id))
        c.log.line(QStringLiteral("buddy not removed: %1").arg(m_storage.lastError()));
}

void CommandHandler::handleSearch(ClientSession& c, const ServerMessage& record) {
    if (!m_options.search) {
        // An empty list and not silence, so the client's search still gets its answer.
        send(c, "+SU", {""});
        c.log.refuse(QStringLiteral("cmdSU: search is off; answered with no results"));
        return;
    }
    // One user searching as fast as they can must not hold up the others: past the rate of
    // the connection (or of the server) a search is answered with no results at once.
    const qint64 now = MonotonicMs();
    // The connection's own rate is asked first: a connection that is past it takes nothing from
    // the rate all share.
    if (!c.searches.take(now) || !m_searches.take(now)) {
        send(c, "+SU", {""});
        c.log.refuse(QStringLiteral("cmdSU: too many searches (%1 a second on one connection, "
                                    "%2 in all); answered with no results")
                         .arg(m_options.searchesPerSecond)
                         .arg(m_options.searchesPerSecondTotal));
        return;
    }
    // Without a runner the search is done on the spot, and the other connections wait for it.
    if (!m_searchRunner) {
        send(c, "+SU",
             {SearchResults(m_storage.searchUsers(record.fieldBytes(1), MaxSearchResults))});
        return;
    }
    // The connection's next commands wait for the answer, which so comes in its place.
    m_transport.holdCommands(c.id);
    // The runner gets its own copy of the search text and the callback just the id, since the
    // record and the session may be gone when the names arrive.
    m_searchRunner->search(
        record.fieldBytes(1).toByteArray(), MaxSearchResults,
        [this, id = c.id](const QList<QByteArray>& names) { finishSearch(id, names); });
}

void CommandHandler::finishSearch(ConnectionId id, const QList<QByteArray>& names) {
    TurnScope turn(m_transport);
    const ClientSession* c = session(id);
    if (!c)
        return; // the client went away
    send(*c, "+SU", {SearchResults(names)});
    // After the answer, so that it goes out before those of the commands that waited.
    m_transport.resumeCommands(id);
}

// --- Rooms ------------------------------------------------------------------------------

void CommandHandler::leaveRoom(ClientSession& c) {
    // With a cluster the rooms are not in m_rooms. A connection without a login has no user who
    // could be in one.
    if (m_cluster) {
        if (c.loggedIn())
            m_cluster->leaveRoom(c);
        return;
    }
    Room* room = c.room;
    if (!room)
        return;
    // The others are noted before leaving, as the room may no longer exist afterwards.
    std::vector<ClientSession*> rest;
    rest.reserve(room->members.size());
    for (ClientSession* m : room->members)
        if (m != &c)
            rest.push_back(m);
    m_rooms.leave(room, &c); // the room is gone when it was the last member
    // Without a login there is no name to put into a "+CE".
    if (!c.loggedIn())
        return;
    const QByteArray record = RecordBuilder::build("+CE", {c.userName});
    for (ClientSession* m : rest)
        m_transport.send(m->id, record);
}

// Checks field `field` against the room the keeper has confirmed; a command sent before that
// confirmation has come is refused. `what` begins the log line, as in "cmdCE for".
bool CommandHandler::inClusterRoom(ClientSession& c, const ServerMessage& record, int field,
                                   const char* what) {
    const QByteArray room = m_cluster->roomOf(c.id);
    if (!room.isEmpty() && SameName(room, record.fieldBytes(field)))
        return true;
    c.log.refuse(QStringLiteral("%1 the room \"%2\", which the user is not in")
                     .arg(QLatin1String(what), text(record.fieldBytes(field))));
    return false;
}

// The counterpart of inClusterRoom() for rooms kept here. Null, with a line in the log, both when
// there is no such room and when the user is not in it. The pointer holds until the room's last
// member leaves.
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
    // Tested before the cluster is asked, so the rule holds for rooms of both kinds.
    if (!IsValidRoomName(name)) {
        c.log.refuse(
            QStringLiteral("cmdCO for the room name \"%1\", which is not valid").arg(text(name)));
        return;
    }
    if (m_cluster) {
        m_cluster->enterRoom(c, name);
        return;
    }
    Room* room = m_rooms.find(name);
    if (room && c.room == room) {
        // Already a member: the member list again, nobody told twice.
    } else {
        // Tested before the old room is left, so a user who is turned away stays where they were.
        // With a limit of 10, a room of 10 members refuses the next one; a room that does not
        // exist yet is not tested.
        if (room && qsizetype(room->members.size()) >= m_options.maxConfUsers) {
            send(c, "+CDet", {"ConfFull"});
            return;
        }
        // A user is in one room at a time.
        leaveRoom(c);
        room = m_rooms.findOrOpen(name);
        // Sent before the join, so the newcomer is not told of their own entry.
        const QByteArray entered = RecordBuilder::build("+CO", {c.userName});
        for (const ClientSession* m : room->members)
            m_transport.send(m->id, entered);
        m_rooms.join(room, &c);
    }
    // Taken after the join: the list includes the user who asked.
    QStringList members;
    for (const ClientSession* m : room->members)
        members.append(QString::fromLatin1(m->userName));
    send(c, "+CDet", {BuildNameList(members).toUtf8()});
}

void CommandHandler::handleConferenceExit(ClientSession& c, const ServerMessage& record) {
    // Leaving takes the right room name; a cmdCE for another room changes nothing.
    if (m_cluster) {
        if (inClusterRoom(c, record, 2, "cmdCE for"))
            m_cluster->leaveRoom(c);
        return;
    }
    if (ownRoom(c, record, 2, "cmdCE for"))
        leaveRoom(c);
}

void CommandHandler::handleConferenceMessage(ClientSession& c, const ServerMessage& record) {
    if (m_cluster) {
        if (inClusterRoom(c, record, 2, "cmdCM to"))
            m_cluster->roomMessage(c, record.fieldBytes(2), record.fieldBytes(3),
                                   record.fieldBytes(4), record.fieldBytes(5),
                                   record.fieldBytes(6));
        return;
    }
    const Room* room = ownRoom(c, record, 2, "cmdCM to");
    if (!room)
        return;
    const QByteArray message =
        RecordBuilder::build("+CM", {c.userName, record.fieldBytes(3), record.fieldBytes(4),
                                     record.fieldBytes(5), record.fieldBytes(6)});
    // The text is tested at most once however many members there are, and not at all unless an
    // extended sender has a plain client in the room.
    bool checked = false;
    bool fits = true;
    for (const ClientSession* m : room->members) {
        // The sender is a member too and gets their own message back.
        m_transport.send(m->id, message);
        if (m == &c || !c.extended || m->extended)
            continue;
        if (!checked) {
            fits = Wire::fitsCp1252(record.fieldBytes(3));
            checked = true;
        }
        // One "+XL" for each plain member who cannot see the text in full: with two of them in the
        // room, the sender gets two, each with a member's name.
        if (!fits)
            m_transport.send(c.id, RecordBuilder::build("+XL", {m->userName, room->name}));
    }
}

// A plain client gets its text in Windows-1252, where "é" exists and "Ж" does not. An extended
// sender is told who did not get the text whole; a plain sender is not, and between extended
// clients nothing is lost. `room` is empty for a private message.
void CommandHandler::tellOfLoss(const ClientSession& sender, const ClientSession& recipient,
                                QByteArrayView chatText, QByteArrayView room) {
    if (!sender.extended || recipient.extended || Wire::fitsCp1252(chatText))
        return;
    m_transport.send(sender.id, RecordBuilder::build("+XL", {recipient.userName, room}));
}

void CommandHandler::handleConferenceInvite(ClientSession& c, const ServerMessage& record) {
    if (m_cluster) {
        if (!inClusterRoom(c, record, 3, "cmdCI to"))
            return;
        // The room's name as its keeper has it, not as the client wrote it. inClusterRoom() has
        // just made sure that it is not empty.
        const QByteArray room = m_cluster->roomOf(c.id);
        const QByteArray invitation =
            RecordBuilder::build("+CI", {c.userName, room, record.fieldBytes(4)});
        // Kept by key, so a name listed twice, or in two spellings with the same key, is invited
        // once.
        QSet<QByteArray> invited;
        for (const QString& name : ParseNameList(QString::fromUtf8(record.fieldBytes(2)))) {
            const QByteArray key = NameKey(name.toUtf8());
            if (invited.contains(key))
                continue;
            invited.insert(key);
            if (const ClientSession* invitee = m_onlineByKey.value(key)) {
                // Whoever is in the room already is passed over. For an invitee on another node,
                // remoteInvitation() makes the same test there.
                if (!SameName(m_cluster->roomOf(invitee->id), room))
                    m_transport.send(invitee->id, invitation);
            } else if (const RemoteUser* remote = m_cluster->remoteUser(key)) {
                m_cluster->invitation(c, *remote, room, record.fieldBytes(4));
            }
        }
        return;
    }
    const Room* room = ownRoom(c, record, 3, "cmdCI to");
    if (!room)
        return;
    const QByteArray invitation =
        RecordBuilder::build("+CI", {c.userName, room->name, record.fieldBytes(4)});
    QSet<const ClientSession*> invited;
    for (const QString& name : ParseNameList(QString::fromUtf8(record.fieldBytes(2)))) {
        const ClientSession* invitee = m_onlineByKey.value(NameKey(name.toUtf8()));
        // Names that are not online and members of the room, the sender among them, are skipped
        // without an answer.
        if (!invitee || invitee->room == room || invited.contains(invitee))
            continue;
        invited.insert(invitee);
        m_transport.send(invitee->id, invitation);
    }
}

// --- What the other nodes of the cluster tell ---------------------------------------------------

QByteArray CommandHandler::userOf(ConnectionId id) const {
    // Empty both for an unknown connection and for one without a login.
    const auto it = m_sessions.find(id);
    return it != m_sessions.end() && it->second.loggedIn() ? it->second.userName : QByteArray();
}

void CommandHandler::deliver(ConnectionId id, QByteArrayView record) {
    // The connection may have closed while the record was on its way between the nodes.
    if (m_sessions.count(id))
        m_transport.send(id, record);
}

// Makes way for a newer login on another node. A connection that is not the user's current login
// here has been replaced already and is left alone.
void CommandHandler::supersede(ConnectionId id, const QByteArray& node) {
    ClientSession* c = session(id);
    if (!c || !c->loggedIn() || m_onlineById.value(c->userId) != c)
        return;
    // Removed now and not at the close: connectionClosed() then finds no entry and reports neither
    // a "+LOff" nor a logout for a user who is still online elsewhere. From here on, messages to
    // them go to the other node.
    m_onlineById.remove(c->userId);
    m_onlineByKey.remove(NameKey(c->userName));
    m_transport.closeAfterFlush(id, QStringLiteral("%1 logged in again on node %2")
                                        .arg(QString::fromLatin1(c->userName), text(node)));
}

void CommandHandler::remotePresence(const QByteArray& name, bool online) {
    const std::optional<UserRecord> user = m_storage.findUser(name);
    if (!user)
        return;
    const ClientSession* here = m_onlineById.value(user->id);
    if (!online && here)
        return; // logged in here, too
    const QByteArray record = RecordBuilder::build(online ? "+LOn" : "+LOff", {user->name});
    // As in announcePresence(), the watchers of this node are told, except the user's own login if
    // there is one.
    for (qint64 owner : m_storage.watchers(user->id)) {
        const ClientSession* watcher = m_onlineById.value(owner);
        if (watcher && watcher != here)
            m_transport.send(watcher->id, record);
    }
}

QList<QByteArray> CommandHandler::remotePrivateMessage(QByteArrayView from, QByteArrayView to,
                                                       QByteArrayView chatText, QByteArrayView font,
                                                       QByteArrayView size, QByteArrayView style) {
    // The counterpart of handlePrivateMessage() for a sender on another node: what would be sent
    // to the sender is returned instead.
    if (const ClientSession* target = m_onlineByKey.value(NameKey(to))) {
        send(*target, "+PM", {from, chatText, font, size, style});
        return {};
    }
    // Gone from this node while the message travelled: kept as an offline message.
    const std::optional<UserRecord> recipient = m_storage.findUser(to);
    if (!recipient)
        return {RecordBuilder::build("+UNV", {to})};
    // The row and the sender's share of the box go by the sender's id, while the other node sends
    // the name.
    const std::optional<UserRecord> sender = m_storage.findUser(from);
    if (!sender) {
        ServerLog::line(QStringLiteral("a PM from \"%1\" of another node: no such account here")
                            .arg(text(from)));
        return {};
    }
    // The same form and the same limits as for a message from this node.
    const QByteArray kept = ChatTextWithoutSpaces(chatText);
    const QString why = boxFull(sender->id, *recipient, kept);
    if (!why.isEmpty()) {
        ServerLog::line(QStringLiteral("PM of \"%1\" to \"%2\": %3; the sender is told")
                            .arg(text(from), text(to), why));
        return {boxFullNotice(*recipient)};
    }
    // "+UNO" promises the message is kept: it goes back once the commit is done.
    if (!m_storage.storeOffline(recipient->id, sender->id, kept, ServerLog::localTimeText()) ||
        !m_storage.commit()) {
        ServerLog::line(QStringLiteral("offline message to \"%1\" not stored: %2")
                            .arg(text(to), m_storage.lastError()));
        return {};
    }
    return {RecordBuilder::build("+UNO", {to})};
}

void CommandHandler::remoteInvitation(const QByteArray& from, const QByteArray& invitee,
                                      const QByteArray& room, const QByteArray& invitationText) {
    // Called by the cluster, so m_cluster is set here. The invitee may have logged off or entered
    // the room meanwhile; the invitation is then dropped.
    const ClientSession* target = m_onlineByKey.value(NameKey(invitee));
    if (!target || SameName(m_cluster->roomOf(target->id), room))
        return;
    send(*target, "+CI", {from, room, invitationText});
}
