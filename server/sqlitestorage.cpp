#include "sqlitestorage.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace {

// The statements, prepared once at open.
enum StatementId {
    FindUser,
    CreateUser,
    SetPasswordHash,
    Buddies,
    HasBuddy,
    AddBuddy,
    RemoveBuddy,
    Watchers,
    StoreOffline,
    OfflineUsageOf,
    OfflineMessages,
    DeleteOffline,
    DeleteOfflineId,
    SearchUsers,
    SearchFirstNames,
    SearchShortText,
    SearchByTrigrams,
    CountTrigramCandidates,
    AddShortMatches,
    TrimShortMatches,
    Begin,
    Commit,
    Rollback,
    StatementCount
};

const char* const statementText[StatementCount] = {
    "SELECT id, name, password_hash FROM users WHERE name = ?1 COLLATE NOCASE",
    "INSERT INTO users(name, password_hash, created) "
    "VALUES(?1, ?2, strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'))",
    "UPDATE users SET password_hash = ?2 WHERE id = ?1",
    "SELECT u.id, u.name FROM buddies b JOIN users u ON u.id = b.buddy "
    "WHERE b.owner = ?1 ORDER BY b.position",
    "SELECT 1 FROM buddies WHERE owner = ?1 AND buddy = ?2",
    "INSERT INTO buddies(owner, buddy, position) "
    "VALUES(?1, ?2, (SELECT COALESCE(MAX(position), 0) + 1 FROM buddies WHERE owner = ?1))",
    "DELETE FROM buddies WHERE owner = ?1 AND buddy = ?2",
    "SELECT owner FROM buddies WHERE buddy = ?1",
    "INSERT INTO offline_messages(recipient, sender, text, sent) VALUES(?1, ?2, ?3, ?4)",
    "SELECT COUNT(*), COALESCE(SUM(LENGTH(CAST(text AS BLOB))), 0), COALESCE(SUM(sender = ?2), 0), "
    "COALESCE(SUM(CASE WHEN sender = ?2 THEN LENGTH(CAST(text AS BLOB)) END), 0) "
    "FROM offline_messages WHERE recipient = ?1",
    "SELECT o.id, u.name, o.text, o.sent FROM offline_messages o JOIN users u ON u.id = o.sender "
    "WHERE o.recipient = ?1 AND o.id > ?2 ORDER BY o.id LIMIT ?3",
    "DELETE FROM offline_messages WHERE recipient = ?1 AND id <= ?2",
    "DELETE FROM offline_messages WHERE recipient = ?1 AND id = ?2",
    // instr, not LIKE: "_" is a name character and a LIKE wildcard.
    // upper() folds ASCII letters only, as NOCASE does: no two names share upper(name), so it
    // alone orders them.
    "SELECT name FROM users WHERE instr(upper(name), upper(?1)) > 0 "
    "ORDER BY upper(name) LIMIT ?2",
    // Every name in order, each with whether it holds the text: walked until enough are found.
    "SELECT name, instr(upper(name), upper(?1)) > 0 FROM users ORDER BY upper(name)",
    // A text of one or two characters is itself a substring kept in short_matches.
    "SELECT u.name FROM short_matches s JOIN users u ON u.id = s.user "
    "WHERE s.gram = upper(?1) ORDER BY s.key LIMIT ?2",
    // Longer texts: the names holding all of the text's trigrams (in any letter case), of
    // which those that hold the text itself. The text goes in as one quoted phrase.
    "SELECT name FROM users WHERE id IN (SELECT rowid FROM users_text WHERE users_text MATCH "
    "'\"' || replace(?1, '\"', '\"\"') || '\"') AND instr(upper(name), upper(?1)) > 0 "
    "ORDER BY upper(name) LIMIT ?2",
    // How many names hold the text (in any letter case), counted up to ?2.
    "SELECT COUNT(*) FROM (SELECT rowid FROM users_text WHERE users_text MATCH "
    "'\"' || replace(?1, '\"', '\"\"') || '\"' LIMIT ?2)",
    // The one- and two-character substrings of a new name (?1 its id, ?2 the name).
    "WITH RECURSIVE pos(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM pos WHERE i < length(?2)), "
    "len(n) AS (VALUES(1), (2)) "
    "INSERT OR IGNORE INTO short_matches(gram, key, user) "
    "SELECT substr(upper(?2), i, n), upper(?2), ?1 FROM pos, len WHERE i + n - 1 <= length(?2)",
    // Keeps the first ?2 names of each substring of the name ?1: one new name pushes at most
    // one out.
    "WITH RECURSIVE pos(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM pos WHERE i < length(?1)), "
    "len(n) AS (VALUES(1), (2)), "
    "grams(g) AS (SELECT substr(upper(?1), i, n) FROM pos, len WHERE i + n - 1 <= length(?1)) "
    "DELETE FROM short_matches WHERE (gram, key) IN (SELECT g, (SELECT s.key FROM short_matches s "
    "WHERE s.gram = g ORDER BY s.key LIMIT 1 OFFSET ?2) FROM grams)",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
};

const char* const schema = R"sql(
CREATE TABLE IF NOT EXISTS users(
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE COLLATE NOCASE,
    password_hash TEXT NOT NULL,
    created TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS buddies(
    owner INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    buddy INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    PRIMARY KEY(owner, buddy)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS buddies_by_buddy ON buddies(buddy);
CREATE TABLE IF NOT EXISTS offline_messages(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    recipient INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    sender INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    text TEXT NOT NULL,
    sent TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS offline_by_recipient ON offline_messages(recipient, id);
-- What user search reads instead of every name: names in order, the trigrams of every name,
-- and for each substring of one or two characters the first names that hold it.
CREATE INDEX IF NOT EXISTS users_by_key ON users(upper(name));
CREATE VIRTUAL TABLE IF NOT EXISTS users_text USING fts5(
    name, content='users', content_rowid='id', tokenize='trigram');
CREATE TRIGGER IF NOT EXISTS users_text_insert AFTER INSERT ON users BEGIN
    INSERT INTO users_text(rowid, name) VALUES(new.id, new.name);
END;
CREATE TRIGGER IF NOT EXISTS users_text_delete AFTER DELETE ON users BEGIN
    INSERT INTO users_text(users_text, rowid, name) VALUES('delete', old.id, old.name);
END;
CREATE TABLE IF NOT EXISTS short_matches(
    gram TEXT NOT NULL,
    key TEXT NOT NULL, -- upper(name)
    user INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    PRIMARY KEY(gram, key)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS meta(
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
) WITHOUT ROWID;
)sql";

// The version of the layout below; PRAGMA user_version records it in the file.
//  1: accounts, buddies, offline messages (text in UTF-8 from the start);
//  2: the store's identity in meta, for the extended protocol's offline messages;
//  3: the search index (users_by_key, users_text, short_matches), built from the names.
constexpr int SchemaVersion = 3;

// How many names short_matches keeps for each substring: at least a search's answer.
constexpr int ShortMatchesKept = 100;
// A longer text that at most this many names hold is answered from the trigrams, its names
// sorted; one that more names hold from the first names in order, of which one in
// (accounts / candidates) holds it. Should the first names walked not give enough, the
// trigrams answer after all.
constexpr int TrigramCandidatesSorted = 4000;
constexpr int FirstNamesWalked = 2000;

// The characters of UTF-8 text as SQLite's length() counts them: every byte that does not
// continue a sequence.
int characterCount(QByteArrayView utf8) {
    int n = 0;
    for (char c : utf8)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Builds the search index from the names already stored (an older database).
const char* const buildSearchIndex = R"sql(
INSERT INTO users_text(users_text) VALUES('rebuild');
DELETE FROM short_matches;
WITH RECURSIVE pos(i) AS (
    SELECT 1 UNION ALL SELECT i + 1 FROM pos WHERE i < (SELECT MAX(length(name)) FROM users)),
len(n) AS (VALUES(1), (2)),
grams(gram, key, user) AS (
    SELECT DISTINCT substr(upper(u.name), i, n), upper(u.name), u.id
    FROM users u, pos, len WHERE i + n - 1 <= length(u.name)),
ranked(gram, key, user, rank) AS (
    SELECT gram, key, user, row_number() OVER (PARTITION BY gram ORDER BY key) FROM grams)
INSERT INTO short_matches(gram, key, user) SELECT gram, key, user FROM ranked WHERE rank <= %1;
)sql";

// The database holds UTF-8, as the server does.
QByteArray columnBytes(sqlite3_stmt* s, int column) {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(s, column));
    const int size = sqlite3_column_bytes(s, column);
    return QByteArray(data, size);
}

} // namespace

// A prepared statement; reset and cleared after every use.
struct SqliteStorage::Statement {
    sqlite3_stmt* stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

namespace {

// Binds values to a prepared statement and resets it when it goes out of scope.
class Query {
public:
    explicit Query(sqlite3_stmt* s)
        : m_s(s) {}
    ~Query() {
        if (m_s) {
            sqlite3_reset(m_s);
            sqlite3_clear_bindings(m_s);
        }
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    bool valid() const { return m_s != nullptr; }
    void bind(int i, qint64 v) { sqlite3_bind_int64(m_s, i, v); }
    // UTF-8 text.
    void bind(int i, QByteArrayView v) {
        sqlite3_bind_text(m_s, i, v.data() ? v.data() : "", int(v.size()), SQLITE_TRANSIENT);
    }
    // Binds the values to ?1, ?2, ... in order.
    template <class... Values>
    void bindAll(const Values&... values) {
        int i = 0;
        (bind(++i, values), ...);
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return sqlite3_step(m_s); }
    sqlite3_stmt* get() const { return m_s; }

private:
    sqlite3_stmt* m_s;
};

} // namespace

SqliteStorage::SqliteStorage() = default;

SqliteStorage::~SqliteStorage() {
    close();
}

void SqliteStorage::fail(const char* what) {
    m_lastError = QStringLiteral("%1: %2").arg(
        QLatin1String(what), QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : "not open"));
}

bool SqliteStorage::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        m_lastError = QString::fromUtf8(message ? message : "unknown error");
        sqlite3_free(message);
        return false;
    }
    return true;
}

bool SqliteStorage::open(const QString& file, QString* error) {
    close();
    const QFileInfo info(file);
    if (!QDir().mkpath(info.absolutePath())) {
        *error = QStringLiteral("cannot create the folder %1").arg(info.absolutePath());
        return false;
    }
    // The file holds password hashes and private messages: only its owner may read it
    // (SQLite gives its -wal and -shm files the same permissions).
    if (!info.exists()) {
        const int fd =
            ::open(QFile::encodeName(file).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    const int rc =
        sqlite3_open_v2(QFile::encodeName(file).constData(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        fail("open");
        *error = m_lastError;
        close();
        return false;
    }
    sqlite3_busy_timeout(m_db, 2000);
    // WAL with synchronous=FULL: every commit is on disk before it returns.
    if (!exec("PRAGMA journal_mode = WAL") || !exec("PRAGMA synchronous = FULL") ||
        !exec("PRAGMA foreign_keys = ON") || !exec(schema) || !upgrade()) {
        *error = m_lastError;
        close();
        return false;
    }
    return prepareAll(error);
}

bool SqliteStorage::openForReading(const QString& file, QString* error) {
    close();
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &m_db,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        fail("open");
        *error = m_lastError;
        close();
        return false;
    }
    sqlite3_busy_timeout(m_db, 2000);
    int version = 0;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(m_db, "PRAGMA user_version", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
        version = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    if (version != SchemaVersion) {
        *error =
            QStringLiteral("the database is of version %1, not %2").arg(version).arg(SchemaVersion);
        close();
        return false;
    }
    if (!readIdentity()) {
        *error = m_lastError;
        close();
        return false;
    }
    return prepareAll(error);
}

bool SqliteStorage::prepareAll(QString* error) {
    m_statements.reset(new Statement[StatementCount]);
    for (int i = 0; i < StatementCount; ++i) {
        if (sqlite3_prepare_v3(m_db, statementText[i], -1, SQLITE_PREPARE_PERSISTENT,
                               &m_statements[i].stmt, nullptr) != SQLITE_OK) {
            fail(statementText[i]);
            *error = m_lastError;
            close();
            return false;
        }
    }
    return true;
}

bool SqliteStorage::upgrade() {
    int version = 0;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(m_db, "PRAGMA user_version", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
        version = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    if (version > SchemaVersion) {
        m_lastError = QStringLiteral("the database is of a newer version (%1) than this server "
                                     "knows (%2)")
                          .arg(version)
                          .arg(SchemaVersion);
        return false;
    }
    // Version 1 already held its text as UTF-8: nothing to convert. Every version gets the
    // store's identity if it has none, in the same transaction as the version number; one
    // before 3 gets its search index built.
    const QByteArray buildIndex =
        QByteArray(buildSearchIndex).replace("%1", QByteArray::number(ShortMatchesKept));
    const QByteArray identity = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    const QByteArray insert =
        "INSERT OR IGNORE INTO meta(key, value) VALUES('identity', '" + identity + "')";
    const QByteArray setVersion = "PRAGMA user_version = " + QByteArray::number(SchemaVersion);
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    if (!exec(insert.constData()) || (version < 3 && !exec(buildIndex.constData())) ||
        !exec(setVersion.constData())) {
        exec("ROLLBACK");
        return false;
    }
    if (!exec("COMMIT"))
        return false;
    return readIdentity();
}

bool SqliteStorage::readIdentity() {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(m_db, "SELECT value FROM meta WHERE key = 'identity'", -1, &s,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
        m_identity = columnBytes(s, 0);
    sqlite3_finalize(s);
    if (m_identity.isEmpty()) {
        m_lastError = QStringLiteral("the database has no identity");
        return false;
    }
    return true;
}

void SqliteStorage::close() {
    if (!m_db)
        return;
    if (m_inTransaction)
        commit();
    m_statements.reset();
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

sqlite3_stmt* SqliteStorage::prepared(int index) {
    return m_db && m_statements ? m_statements[index].stmt : nullptr;
}

bool SqliteStorage::begin() {
    if (m_inTransaction)
        return true;
    Query q(prepared(Begin));
    if (!q.valid() || q.step() != SQLITE_DONE) {
        fail("begin");
        return false;
    }
    m_inTransaction = true;
    return true;
}

bool SqliteStorage::commit() {
    if (!m_inTransaction)
        return true;
    int rc;
    {
        Query q(prepared(Commit));
        rc = q.valid() ? q.step() : SQLITE_MISUSE;
    }
    if (rc != SQLITE_DONE) {
        fail("commit");
        rollback();
        return false;
    }
    m_inTransaction = false;
    return true;
}

void SqliteStorage::rollback() {
    if (!m_inTransaction)
        return;
    Query q(prepared(Rollback));
    if (q.valid())
        q.step();
    m_inTransaction = false;
}

template <class... Values>
bool SqliteStorage::write(int statement, const char* what, const Values&... values) {
    if (!begin())
        return false;
    Query q(prepared(statement));
    if (!q.valid())
        return false;
    q.bindAll(values...);
    if (q.step() != SQLITE_DONE) {
        fail(what);
        return false;
    }
    return true;
}

template <class Row, class... Values>
void SqliteStorage::readRows(int statement, const char* what, Row&& row, const Values&... values) {
    m_readFailed = true;
    Query q(prepared(statement));
    if (!q.valid())
        return;
    q.bindAll(values...);
    int rc;
    while ((rc = q.step()) == SQLITE_ROW)
        row(q.get());
    if (rc != SQLITE_DONE)
        fail(what);
    else
        m_readFailed = false;
}

std::optional<UserRecord> SqliteStorage::findUser(QByteArrayView name) {
    std::optional<UserRecord> found;
    readRows(
        FindUser, "find user",
        [&found](sqlite3_stmt* s) {
            found = UserRecord{sqlite3_column_int64(s, 0), columnBytes(s, 1), columnBytes(s, 2)};
        },
        name);
    return found;
}

Storage::CreateResult SqliteStorage::createUser(QByteArrayView name,
                                                const QByteArray& passwordHash) {
    if (!begin())
        return CreateResult::Failed;
    // The account and its place in the search index come together or not at all.
    if (!exec("SAVEPOINT create_user")) {
        fail("create user");
        return CreateResult::Failed;
    }
    const CreateResult result = insertUser(name, passwordHash);
    if (result == CreateResult::Created)
        exec("RELEASE create_user");
    else
        exec("ROLLBACK TO create_user; RELEASE create_user");
    return result;
}

Storage::CreateResult SqliteStorage::insertUser(QByteArrayView name,
                                                const QByteArray& passwordHash) {
    {
        Query q(prepared(CreateUser));
        if (!q.valid())
            return CreateResult::Failed;
        q.bindAll(name, passwordHash);
        const int rc = q.step();
        if (rc == SQLITE_CONSTRAINT)
            return CreateResult::Taken;
        if (rc != SQLITE_DONE) {
            fail("create user");
            return CreateResult::Failed;
        }
    }
    // The trigram index follows by its trigger; the short substrings are kept here.
    const qint64 id = sqlite3_last_insert_rowid(m_db);
    if (!write(AddShortMatches, "index the name", id, name) ||
        !write(TrimShortMatches, "index the name", name, qint64(ShortMatchesKept)))
        return CreateResult::Failed;
    return CreateResult::Created;
}

bool SqliteStorage::setPasswordHash(qint64 id, const QByteArray& passwordHash) {
    return write(SetPasswordHash, "set password", id, passwordHash);
}

QList<BuddyRecord> SqliteStorage::buddies(qint64 owner) {
    QList<BuddyRecord> list;
    readRows(
        Buddies, "buddies",
        [&list](sqlite3_stmt* s) {
            list.append({sqlite3_column_int64(s, 0), columnBytes(s, 1)});
        },
        owner);
    return list;
}

bool SqliteStorage::addBuddy(qint64 owner, qint64 buddy) {
    {
        Query has(prepared(HasBuddy));
        if (!has.valid())
            return false;
        has.bindAll(owner, buddy);
        const int rc = has.step();
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE) {
            fail("has buddy");
            return false;
        }
    }
    return write(AddBuddy, "add buddy", owner, buddy);
}

bool SqliteStorage::removeBuddy(qint64 owner, qint64 buddy) {
    return write(RemoveBuddy, "remove buddy", owner, buddy);
}

QList<qint64> SqliteStorage::watchers(qint64 user) {
    QList<qint64> list;
    readRows(
        Watchers, "watchers", [&list](sqlite3_stmt* s) { list.append(sqlite3_column_int64(s, 0)); },
        user);
    return list;
}

bool SqliteStorage::storeOffline(qint64 recipient, qint64 sender, QByteArrayView text,
                                 QByteArrayView sent) {
    return write(StoreOffline, "store offline message", recipient, sender, text, sent);
}

OfflineUsage SqliteStorage::offlineUsage(qint64 recipient, qint64 sender) {
    OfflineUsage usage;
    Query q(prepared(OfflineUsageOf));
    if (!q.valid())
        return usage;
    q.bindAll(recipient, sender);
    if (q.step() != SQLITE_ROW)
        return usage;
    usage.messages = sqlite3_column_int64(q.get(), 0);
    usage.bytes = sqlite3_column_int64(q.get(), 1);
    usage.senderMessages = sqlite3_column_int64(q.get(), 2);
    usage.senderBytes = sqlite3_column_int64(q.get(), 3);
    return usage;
}

QList<OfflineRecord> SqliteStorage::offlineMessages(qint64 recipient, qint64 afterId, int limit) {
    QList<OfflineRecord> list;
    readRows(
        OfflineMessages, "offline messages",
        [&list](sqlite3_stmt* s) {
            list.append({sqlite3_column_int64(s, 0), columnBytes(s, 1), columnBytes(s, 2),
                         columnBytes(s, 3)});
        },
        recipient, afterId, qint64(limit));
    return list;
}

bool SqliteStorage::deleteOffline(qint64 recipient, qint64 upToId) {
    return write(DeleteOffline, "delete offline messages", recipient, upToId);
}

bool SqliteStorage::deleteOfflineIds(qint64 recipient, const QList<qint64>& ids) {
    for (qint64 id : ids)
        if (!write(DeleteOfflineId, "delete offline message", recipient, id))
            return false;
    return true;
}

QList<QByteArray> SqliteStorage::searchUsers(QByteArrayView text, int limit) {
    QList<QByteArray> list;
    if (limit <= 0)
        return list;
    const auto name = [&list](sqlite3_stmt* s) { list.append(columnBytes(s, 0)); };
    const int characters = characterCount(text);
    if (characters >= 1 && characters <= 2 && limit <= ShortMatchesKept) {
        readRows(SearchShortText, "search", name, text, qint64(limit));
        return list;
    }
    if (characters >= 3) {
        qint64 candidates = TrigramCandidatesSorted;
        readRows(
            CountTrigramCandidates, "search",
            [&candidates](sqlite3_stmt* s) { candidates = sqlite3_column_int64(s, 0); }, text,
            qint64(TrigramCandidatesSorted));
        if (candidates < TrigramCandidatesSorted) {
            readRows(SearchByTrigrams, "search", name, text, qint64(limit));
            return list;
        }
    }
    // The first names in order, as long as they give enough.
    bool walkedAll = false;
    {
        Query q(prepared(SearchFirstNames));
        if (!q.valid())
            return list;
        q.bindAll(text);
        const int walk = qMax(FirstNamesWalked, limit);
        int rc = SQLITE_ROW;
        for (int row = 0; row < walk && list.size() < limit && (rc = q.step()) == SQLITE_ROW; ++row)
            if (sqlite3_column_int(q.get(), 1))
                list.append(columnBytes(q.get(), 0));
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            fail("search");
            return {};
        }
        walkedAll = rc == SQLITE_DONE;
    }
    if (list.size() >= limit || walkedAll)
        return list;
    list.clear();
    // Trigrams need three characters; shorter texts asked for more than short_matches keeps
    // are looked for in every name.
    readRows(characters >= 3 ? SearchByTrigrams : SearchUsers, "search", name, text, qint64(limit));
    return list;
}
