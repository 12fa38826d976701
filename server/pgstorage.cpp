#include "pgstorage.h"

#include "accountrules.h"
#include "monotonicclock.h"

#include <QtEndian>

#include <libpq-fe.h>
#include <poll.h>

namespace {

// How long one statement may take before its connection counts as broken, and how long a
// connection may take to come up.
constexpr int StatementTimeoutMs = 3000;
constexpr int ConnectTimeoutMs = 2000;
// At start nothing else waits: a slow link (TLS, a distant host) gets longer.
constexpr int FirstConnectTimeoutMs = 10000;
// After a failed reconnect, statements fail at once for a pause instead of each trying again;
// the pause doubles with each failure, up to the longest.
constexpr qint64 FirstReconnectPauseMs = 100;
constexpr qint64 LongestReconnectPauseMs = 2000;
// Taken by every server while it makes or upgrades the schema ("kelvo" in ASCII).
constexpr const char* SchemaLock = "SELECT pg_advisory_xact_lock(1801807215)";

// The version of the layout below, kept in schema_version.
//  1: accounts, buddies, offline messages, the store's identity.
constexpr int SchemaVersion = 1;

// Parameter types: 'i' a bigint, 't' text, 'b' bytea, 'a' an array of bigints.
enum StatementId {
    FindUser,
    CreateUser,
    SetPasswordHash,
    Buddies,
    AddBuddy,
    RemoveBuddy,
    Watchers,
    StoreOffline,
    OfflineUsageOf,
    OfflineMessages,
    DeleteOffline,
    DeleteOfflineIds,
    SearchUsers,
    Begin,
    Commit,
    Rollback,
    StatementCount
};

struct StatementText {
    const char* types;
    const char* sql;
};

// Names meet by name_key, their ASCII letters upper-cased (the server's NameKey), so that the
// rule is the server's own and no collation of the database changes it.
const StatementText statements[StatementCount] = {
    {"t", "SELECT id, name, password_hash FROM users WHERE name_key = $1"},
    {"ttt", "INSERT INTO users(name, name_key, password_hash) VALUES($1, $2, $3) "
            "ON CONFLICT (name_key) DO NOTHING RETURNING id"},
    {"it", "UPDATE users SET password_hash = $2 WHERE id = $1"},
    {"i", "SELECT u.id, u.name FROM buddies b JOIN users u ON u.id = b.buddy "
          "WHERE b.owner = $1 ORDER BY b.position"},
    {"ii", "INSERT INTO buddies(owner, buddy, position) "
           "VALUES($1, $2, (SELECT COALESCE(MAX(position), 0) + 1 FROM buddies WHERE owner = $1)) "
           "ON CONFLICT (owner, buddy) DO NOTHING"},
    {"ii", "DELETE FROM buddies WHERE owner = $1 AND buddy = $2"},
    {"i", "SELECT owner FROM buddies WHERE buddy = $1"},
    {"iibt", "INSERT INTO offline_messages(recipient, sender, text, sent) VALUES($1, $2, $3, $4)"},
    {"ii", "SELECT COUNT(*), COALESCE(SUM(octet_length(text)), 0)::bigint, "
           "COUNT(*) FILTER (WHERE sender = $2), "
           "COALESCE(SUM(octet_length(text)) FILTER (WHERE sender = $2), 0)::bigint "
           "FROM offline_messages WHERE recipient = $1"},
    {"iii", "SELECT o.id, u.name, o.text, o.sent FROM offline_messages o "
            "JOIN users u ON u.id = o.sender WHERE o.recipient = $1 AND o.id > $2 "
            "ORDER BY o.id LIMIT $3"},
    {"ii", "DELETE FROM offline_messages WHERE recipient = $1 AND id <= $2"},
    // The ids as one array parameter: one statement, however many.
    {"ia", "DELETE FROM offline_messages WHERE recipient = $1 AND id = ANY($2)"},
    // The pattern is the bound $1 (its "%", "_" and "\" escaped); "C": the byte order the
    // server's sorting has always had.
    {"ti", "SELECT name FROM users WHERE name_key LIKE $1 "
           "ORDER BY name_key COLLATE \"C\", name COLLATE \"C\" LIMIT $2"},
    {"", "BEGIN"},
    {"", "COMMIT"},
    {"", "ROLLBACK"},
};

constexpr Oid Int8Oid = 20;
constexpr Oid TextOid = 25;
constexpr Oid ByteaOid = 17;
constexpr Oid Int8ArrayOid = 1016;

const char* const schemaV1[] = {
    R"sql(CREATE TABLE users(
    id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    name text NOT NULL,
    name_key text NOT NULL UNIQUE,
    password_hash text NOT NULL,
    created timestamptz NOT NULL DEFAULT now()
))sql",
    R"sql(CREATE TABLE buddies(
    owner bigint NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    buddy bigint NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    position bigint NOT NULL,
    PRIMARY KEY(owner, buddy)
))sql",
    "CREATE INDEX buddies_by_buddy ON buddies(buddy)",
    // The text as its bytes: what a client sent comes back unchanged, whatever it holds.
    R"sql(CREATE TABLE offline_messages(
    id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    recipient bigint NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    sender bigint NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    text bytea NOT NULL,
    sent text NOT NULL
))sql",
    "CREATE INDEX offline_by_recipient ON offline_messages(recipient, id)",
    "CREATE TABLE meta(key text PRIMARY KEY, value text NOT NULL)",
    // One identity for the database, however many servers share it.
    "INSERT INTO meta(key, value) VALUES('identity', gen_random_uuid()::text)",
};

constexpr int MaxParameters = 8;

int parameterTypes(int statement, Oid* types) {
    int count = 0;
    for (const char* t = statements[statement].types; *t; ++t)
        types[count++] = *t == 'i'   ? Int8Oid
                         : *t == 'b' ? ByteaOid
                         : *t == 'a' ? Int8ArrayOid
                                     : TextOid;
    return count;
}

QString errorText(const PGconn* pg) {
    return QString::fromUtf8(PQerrorMessage(pg)).trimmed();
}

QString resultError(const PGresult* r) {
    return QString::fromUtf8(PQresultErrorMessage(r)).trimmed();
}

// The LIKE pattern that finds names containing `text`, letter case aside.
QByteArray containsPattern(QByteArrayView text) {
    QByteArray pattern("%");
    for (char ch : NameKey(text)) {
        if (ch == '%' || ch == '_' || ch == '\\')
            pattern.append('\\');
        pattern.append(ch);
    }
    pattern.append('%');
    return pattern;
}

// The database takes text as UTF-8 without NUL; no stored name is anything else, so a name
// that is not cannot be found.
bool storableText(QByteArrayView text) {
    return text.isValidUtf8() && !text.contains('\0');
}

} // namespace

// --- Results and values ------------------------------------------------------------------

// One statement's result (binary columns); false when the statement failed.
class PgStorage::Result {
public:
    Result() = default;
    explicit Result(PGresult* r)
        : m_r(r) {}
    ~Result() { PQclear(m_r); }
    Result(Result&& o) noexcept
        : m_r(o.m_r) {
        o.m_r = nullptr;
    }
    Result& operator=(Result&& o) noexcept {
        std::swap(m_r, o.m_r);
        return *this;
    }
    explicit operator bool() const { return m_r != nullptr; }
    int rows() const { return m_r ? PQntuples(m_r) : 0; }
    qint64 number(int row, int column) const {
        const char* v = PQgetvalue(m_r, row, column);
        if (PQgetlength(m_r, row, column) == 8)
            return qFromBigEndian<qint64>(v);
        return 0;
    }
    QByteArray bytes(int row, int column) const {
        return QByteArray(PQgetvalue(m_r, row, column), PQgetlength(m_r, row, column));
    }

private:
    PGresult* m_r = nullptr;
};

PgStorage::Value::Value(qint64 n)
    : bytes(8, Qt::Uninitialized) {
    qToBigEndian(n, bytes.data());
}

PgStorage::Value::Value(QByteArrayView b)
    : bytes(b.toByteArray()) {}

PgStorage::Value::Value(const QByteArray& b)
    : bytes(b) {}

struct PgStorage::Connection {
    PGconn* pg = nullptr;
    ~Connection() { PQfinish(pg); }
    bool up() const { return pg && PQstatus(pg) == CONNECTION_OK; }
    // An idle connection has nothing to read, unless its server said goodbye (a restart
    // ends every session with a message and the end of the stream; nothing else comes
    // unasked, as the store neither listens nor changes settings): then it is given up,
    // before a statement is lost on it. One poll, no waiting.
    bool stillUp() {
        if (!up())
            return false;
        pollfd p{PQsocket(pg), POLLIN, 0};
        if (::poll(&p, 1, 0) == 0)
            return true;
        PQfinish(pg);
        pg = nullptr;
        return false;
    }
};

// --- Opening -----------------------------------------------------------------------------

PgStorage::PgStorage() = default;

PgStorage::~PgStorage() {
    close();
}

namespace {

// Where the password of postgresql://user:password@host/... is in the URL, as [start, end);
// start == end when it has none.
std::pair<int, int> passwordSpan(const QString& url) {
    const int scheme = url.indexOf(QLatin1String("://"));
    if (scheme < 0)
        return {0, 0};
    const int start = scheme + 3;
    int end = url.indexOf(QLatin1Char('/'), start);
    if (end < 0)
        end = url.size();
    const int at = url.lastIndexOf(QLatin1Char('@'), end - 1);
    const int colon = url.indexOf(QLatin1Char(':'), start);
    if (at < start || colon < 0 || colon > at)
        return {0, 0};
    return {colon + 1, at};
}

} // namespace

QString PgStorage::passwordOf(const QByteArray& url) {
    const QString text = QString::fromUtf8(url);
    const auto [start, end] = passwordSpan(text);
    return text.mid(start, end - start);
}

QString PgStorage::redacted(const QByteArray& url) {
    const QString text = QString::fromUtf8(url);
    const auto [start, end] = passwordSpan(text);
    if (start == end)
        return text;
    return text.left(start) + QStringLiteral("***") + text.mid(end);
}

bool PgStorage::connectOne(Connection& c, int timeoutMs, QString* error) {
    PQfinish(c.pg);
    // Connects without blocking, to wait with a deadline of its own (libpq's connect_timeout
    // counts per address and whole seconds): a database host that does not answer costs a
    // bounded moment of the event thread.
    const char* keywords[] = {"dbname", "application_name", nullptr};
    const char* values[] = {m_url.constData(), "kelvo-server", nullptr};
    c.pg = PQconnectStartParams(keywords, values, 1);
    auto failed = [&c, error](const QString& why) {
        *error = why;
        PQfinish(c.pg);
        c.pg = nullptr;
        return false;
    };
    if (!c.pg)
        return failed(QStringLiteral("out of memory"));
    const qint64 deadline = MonotonicMs() + timeoutMs;
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    while (status != PGRES_POLLING_OK) {
        if (status == PGRES_POLLING_FAILED || PQstatus(c.pg) == CONNECTION_BAD)
            return failed(errorText(c.pg));
        const qint64 left = deadline - MonotonicMs();
        pollfd p{PQsocket(c.pg), short(status == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        const int ready = left > 0 ? ::poll(&p, 1, int(left)) : 0;
        if (ready == 0)
            return failed(QStringLiteral("no connection within %1 ms").arg(timeoutMs));
        if (ready > 0)
            status = PQconnectPoll(c.pg);
    }
    // The server's notices ("already exists, skipping") are not for the log.
    PQsetNoticeProcessor(
        c.pg, [](void*, const char*) {}, nullptr);
    // Text is UTF-8 both ways, whatever the database's default.
    if (PQsetClientEncoding(c.pg, "UTF8") != 0)
        return failed(errorText(c.pg));
    return true;
}

bool PgStorage::prepareAll(Connection& c, QString* error) {
    for (int i = 0; i < StatementCount; ++i) {
        if (i == SearchUsers)
            continue;
        Oid types[MaxParameters] = {};
        const int count = parameterTypes(i, types);
        const QByteArray name = "k" + QByteArray::number(i);
        PGresult* r = PQprepare(c.pg, name.constData(), statements[i].sql, count, types);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        if (!ok)
            *error = QStringLiteral("preparing \"%1\": %2")
                         .arg(QString::fromUtf8(statements[i].sql), resultError(r));
        PQclear(r);
        if (!ok)
            return false;
    }
    return true;
}

bool PgStorage::upgrade(Connection& c, QString* error) {
    auto exec = [&](const char* sql) {
        PGresult* r = PQexec(c.pg, sql);
        const ExecStatusType s = PQresultStatus(r);
        const bool ok = s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
        if (!ok)
            *error = QStringLiteral("%1: %2").arg(
                QString::fromUtf8(sql).section(QLatin1Char('('), 0, 0).simplified(),
                resultError(r));
        PQclear(r);
        return ok;
    };
    auto rollback = [&]() {
        PQclear(PQexec(c.pg, "ROLLBACK"));
        return false;
    };
    // Servers starting at once take the lock in turn: the first makes the schema, the others
    // find it made.
    if (!exec("BEGIN") || !exec(SchemaLock) ||
        !exec("CREATE TABLE IF NOT EXISTS schema_version(version integer NOT NULL)"))
        return rollback();
    int version = 0;
    {
        PGresult* r = PQexec(c.pg, "SELECT max(version) FROM schema_version");
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 && !PQgetisnull(r, 0, 0))
            version = atoi(PQgetvalue(r, 0, 0));
        PQclear(r);
    }
    if (version > SchemaVersion) {
        *error = QStringLiteral("the database is of a newer version (%1) than this server knows "
                                "(%2)")
                     .arg(version)
                     .arg(SchemaVersion);
        return rollback();
    }
    if (version < 1) {
        for (const char* sql : schemaV1)
            if (!exec(sql))
                return rollback();
        // Search by any part of a name wants a trigram index; without pg_trgm it reads the
        // table. The attempt is a savepoint of its own, so that its failure costs nothing else.
        // New names go straight into the index (no pending list that every search would read:
        // registrations are rare, searches are not).
        if (!exec("SAVEPOINT trigram"))
            return rollback();
        QString ignored;
        QString* kept = error;
        error = &ignored;
        const bool trigram =
            exec("CREATE EXTENSION IF NOT EXISTS pg_trgm") &&
            exec("CREATE INDEX users_name_key_trigram ON users USING gin (name_key gin_trgm_ops) "
                 "WITH (fastupdate = off)");
        error = kept;
        if (!(trigram ? exec("RELEASE SAVEPOINT trigram") : exec("ROLLBACK TO SAVEPOINT trigram")))
            return rollback();
    }
    if (!exec("DELETE FROM schema_version"))
        return rollback();
    const QByteArray setVersion =
        "INSERT INTO schema_version(version) VALUES(" + QByteArray::number(SchemaVersion) + ")";
    if (!exec(setVersion.constData()) || !exec("COMMIT"))
        return rollback();

    PGresult* r = PQexec(c.pg, "SELECT value FROM meta WHERE key = 'identity'");
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1)
        m_identity = QByteArray(PQgetvalue(r, 0, 0));
    PQclear(r);
    r = PQexec(c.pg, "SELECT 1 FROM pg_indexes WHERE indexname = 'users_name_key_trigram' "
                     "AND schemaname = current_schema()");
    m_trigramSearch = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
    PQclear(r);
    if (m_identity.isEmpty()) {
        *error = QStringLiteral("the database has no identity");
        return false;
    }
    return true;
}

bool PgStorage::open(const QByteArray& url, int connections, QString* error) {
    if (openStore(url, connections, error))
        return true;
    // libpq's messages may quote a piece of the URL; the password stays out of them.
    const QString password = passwordOf(url);
    if (!password.isEmpty())
        error->replace(password, QStringLiteral("***"));
    return false;
}

bool PgStorage::openStore(const QByteArray& url, int connections, QString* error) {
    close();
    m_url = url;
    char* parseError = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.constData(), &parseError);
    if (!options) {
        *error = QStringLiteral("the URL %1 cannot be read: %2")
                     .arg(redacted(url), parseError ? QString::fromUtf8(parseError).trimmed()
                                                    : QStringLiteral("out of memory"));
        PQfreemem(parseError);
        return false;
    }
    PQconninfoFree(options);
    for (int i = 0; i < qMax(1, connections); ++i) {
        auto c = std::make_unique<Connection>();
        if (!connectOne(*c, FirstConnectTimeoutMs, error)) {
            close();
            return false;
        }
        if (i == 0 && !upgrade(*c, error)) {
            close();
            return false;
        }
        if (!prepareAll(*c, error)) {
            close();
            return false;
        }
        m_pool.push_back(std::move(c));
    }
    const PGconn* pg = m_pool.front()->pg;
    m_where = QStringLiteral("host %1 port %2 dbname %3")
                  .arg(QString::fromUtf8(PQhost(pg)), QString::fromUtf8(PQport(pg)),
                       QString::fromUtf8(PQdb(pg)));
    return true;
}

void PgStorage::close() {
    if (m_pool.empty())
        return;
    if (m_inTransaction)
        commit();
    m_pool.clear();
    m_transaction = nullptr;
}

// --- Running statements ------------------------------------------------------------------

PgStorage::Connection* PgStorage::usable() {
    for (auto& c : m_pool)
        if (c->stillUp())
            return c.get();
    // All are down (the database restarted, or is gone): they reconnect, and after a failed
    // attempt statements fail at once for a moment rather than each waiting for a connect.
    const qint64 now = MonotonicMs();
    if (m_pool.empty() || now < m_reconnectAfterMs) {
        m_lastError = QStringLiteral("the database is unreachable");
        return nullptr;
    }
    Connection* first = nullptr;
    for (auto& c : m_pool) {
        QString error;
        if (connectOne(*c, ConnectTimeoutMs, &error) && prepareAll(*c, &error)) {
            if (!first)
                first = c.get();
            continue;
        }
        PQfinish(c->pg);
        c->pg = nullptr;
        if (!first) {
            pauseReconnects();
            m_lastError = QStringLiteral("the database is unreachable: %1").arg(error);
            return nullptr;
        }
    }
    m_reconnectPauseMs = 0;
    return first;
}

void PgStorage::pauseReconnects() {
    m_reconnectPauseMs = m_reconnectPauseMs == 0
                             ? FirstReconnectPauseMs
                             : qMin(m_reconnectPauseMs * 2, LongestReconnectPauseMs);
    m_reconnectAfterMs = MonotonicMs() + m_reconnectPauseMs;
}

void PgStorage::broke(Connection& c) {
    PQfinish(c.pg);
    c.pg = nullptr;
    if (m_transaction == &c && m_inTransaction)
        m_transactionLost = true;
}

PgStorage::Result PgStorage::run(Connection& c, int statement, const std::vector<Value>& values) {
    const char* data[MaxParameters];
    int lengths[MaxParameters];
    int formats[MaxParameters];
    const int n = int(values.size());
    for (int i = 0; i < n; ++i) {
        data[i] = values[i].bytes.constData();
        lengths[i] = int(values[i].bytes.size());
        formats[i] = 1;
    }
    bool sent;
    if (statement == SearchUsers) {
        // Planned for its own pattern each time: whether the trigram index pays depends on it
        // (a plan made once for any pattern reads the whole table).
        Oid types[MaxParameters] = {};
        parameterTypes(statement, types);
        sent =
            PQsendQueryParams(c.pg, statements[statement].sql, n, types, data, lengths, formats, 1);
    } else {
        const QByteArray name = "k" + QByteArray::number(statement);
        sent = PQsendQueryPrepared(c.pg, name.constData(), n, data, lengths, formats, 1);
    }
    if (!sent) {
        m_lastError = errorText(c.pg);
        return Result();
    }
    // Waits for the answer, at most StatementTimeoutMs.
    const qint64 deadline = MonotonicMs() + StatementTimeoutMs;
    while (PQisBusy(c.pg)) {
        const qint64 left = deadline - MonotonicMs();
        if (left <= 0) {
            // Not a broken connection but a database that does not answer: the others would
            // wait as long, so all are given up and a reconnect waits for the pause.
            m_lastError = QStringLiteral("the database did not answer within %1 s")
                              .arg(StatementTimeoutMs / 1000);
            for (auto& other : m_pool)
                broke(*other);
            pauseReconnects();
            return Result();
        }
        pollfd p{PQsocket(c.pg), POLLIN, 0};
        if (::poll(&p, 1, int(left)) < 0 && errno != EINTR) {
            m_lastError = QStringLiteral("waiting for the database: %1").arg(errno);
            broke(c);
            return Result();
        }
        if (!PQconsumeInput(c.pg)) {
            m_lastError = errorText(c.pg);
            broke(c);
            return Result();
        }
    }
    PGresult* first = nullptr;
    while (PGresult* r = PQgetResult(c.pg)) {
        if (!first)
            first = r;
        else
            PQclear(r);
    }
    const ExecStatusType status = PQresultStatus(first);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return Result(first);
    m_lastError = first ? resultError(first) : errorText(c.pg);
    PQclear(first);
    if (PQstatus(c.pg) != CONNECTION_OK)
        broke(c);
    return Result();
}

PgStorage::Result PgStorage::read(int statement, const char* what,
                                  const std::vector<Value>& values) {
    m_readFailed = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // In a transaction, reads see its writes; once it is lost, any connection will do.
        Connection* c = m_inTransaction && !m_transactionLost ? m_transaction : usable();
        if (!c)
            break;
        Result r = run(*c, statement, values);
        if (r)
            return r;
        if (c->up()) {
            // The statement itself failed; in a transaction, that ends the transaction.
            if (m_inTransaction && c == m_transaction)
                loseTransaction();
            break;
        }
    }
    m_readFailed = true;
    m_lastError = QStringLiteral("%1: %2").arg(QLatin1String(what), m_lastError);
    return Result();
}

bool PgStorage::begin() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        Connection* c = usable();
        if (!c)
            return false;
        if (run(*c, Begin, {})) {
            m_transaction = c;
            m_inTransaction = true;
            m_transactionLost = false;
            m_transactionWrote = false;
            return true;
        }
        if (c->up())
            return false;
    }
    return false;
}

PgStorage::Result PgStorage::write(int statement, const char* what,
                                   const std::vector<Value>& values) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (m_inTransaction && m_transactionLost) {
            m_lastError = QStringLiteral("%1: the turn's transaction was lost (%2)")
                              .arg(QLatin1String(what), m_lastError);
            return Result();
        }
        if (!m_inTransaction && !begin())
            break;
        Result r = run(*m_transaction, statement, values);
        if (r) {
            m_transactionWrote = true;
            return r;
        }
        if (m_transaction->up()) {
            // A failed statement aborts a PostgreSQL transaction: the turn fails as a whole.
            loseTransaction();
            break;
        }
        // The connection broke. With nothing else in the transaction, the write is tried
        // once more in a new one; otherwise the earlier writes are gone and the turn fails.
        if (m_transactionWrote)
            break;
        m_inTransaction = false;
        m_transactionLost = false;
        m_transaction = nullptr;
    }
    m_lastError = QStringLiteral("%1: %2").arg(QLatin1String(what), m_lastError);
    return Result();
}

void PgStorage::loseTransaction() {
    // Rolled back at once, so that the connection serves the turn's reads again; commit()
    // reports the loss.
    const QString why = m_lastError;
    if (m_transaction && m_transaction->up())
        run(*m_transaction, Rollback, {});
    m_lastError = why;
    m_transactionLost = true;
}

void PgStorage::abandonTransaction() {
    if (m_transaction && m_transaction->up())
        run(*m_transaction, Rollback, {});
    m_inTransaction = false;
    m_transactionLost = false;
    m_transactionWrote = false;
    m_transaction = nullptr;
}

bool PgStorage::commit() {
    if (!m_inTransaction)
        return true;
    if (m_transactionLost) {
        const QString why = m_lastError;
        abandonTransaction();
        m_lastError = QStringLiteral("the transaction was lost: %1").arg(why);
        return false;
    }
    // A commit whose connection breaks may or may not have happened: it counts as failed, so
    // no answer claims it (a message kept all the same is delivered, just not confirmed).
    Result r = run(*m_transaction, Commit, {});
    if (!r) {
        const QString why = m_lastError;
        abandonTransaction();
        m_lastError = QStringLiteral("commit: %1").arg(why);
        return false;
    }
    m_inTransaction = false;
    m_transactionWrote = false;
    m_transaction = nullptr;
    return true;
}

// --- The store's operations --------------------------------------------------------------

std::optional<UserRecord> PgStorage::findUser(QByteArrayView name) {
    m_readFailed = false;
    if (!storableText(name))
        return std::nullopt;
    const Result r = read(FindUser, "find user", {NameKey(name)});
    if (!r || r.rows() == 0)
        return std::nullopt;
    return UserRecord{r.number(0, 0), r.bytes(0, 1), r.bytes(0, 2)};
}

Storage::CreateResult PgStorage::createUser(QByteArrayView name, const QByteArray& passwordHash) {
    if (!storableText(name)) {
        m_lastError = QStringLiteral("create user: the name is not UTF-8 text");
        return CreateResult::Failed;
    }
    const Result r = write(CreateUser, "create user", {name, NameKey(name), passwordHash});
    if (!r)
        return CreateResult::Failed;
    return r.rows() == 1 ? CreateResult::Created : CreateResult::Taken;
}

bool PgStorage::setPasswordHash(qint64 id, const QByteArray& passwordHash) {
    return bool(write(SetPasswordHash, "set password", {id, passwordHash}));
}

QList<BuddyRecord> PgStorage::buddies(qint64 owner) {
    QList<BuddyRecord> list;
    const Result r = read(Buddies, "buddies", {owner});
    for (int i = 0; i < r.rows(); ++i)
        list.append({r.number(i, 0), r.bytes(i, 1)});
    return list;
}

bool PgStorage::addBuddy(qint64 owner, qint64 buddy) {
    return bool(write(AddBuddy, "add buddy", {owner, buddy}));
}

bool PgStorage::removeBuddy(qint64 owner, qint64 buddy) {
    return bool(write(RemoveBuddy, "remove buddy", {owner, buddy}));
}

QList<qint64> PgStorage::watchers(qint64 user) {
    QList<qint64> list;
    const Result r = read(Watchers, "watchers", {user});
    for (int i = 0; i < r.rows(); ++i)
        list.append(r.number(i, 0));
    return list;
}

bool PgStorage::storeOffline(qint64 recipient, qint64 sender, QByteArrayView text,
                             QByteArrayView sent) {
    return bool(write(StoreOffline, "store offline message", {recipient, sender, text, sent}));
}

OfflineUsage PgStorage::offlineUsage(qint64 recipient, qint64 sender) {
    OfflineUsage usage;
    const Result r = read(OfflineUsageOf, "offline usage", {recipient, sender});
    if (r.rows() != 1)
        return usage;
    usage.messages = r.number(0, 0);
    usage.bytes = r.number(0, 1);
    usage.senderMessages = r.number(0, 2);
    usage.senderBytes = r.number(0, 3);
    return usage;
}

QList<OfflineRecord> PgStorage::offlineMessages(qint64 recipient, qint64 afterId, int limit) {
    QList<OfflineRecord> list;
    const Result r = read(OfflineMessages, "offline messages", {recipient, afterId, qint64(limit)});
    for (int i = 0; i < r.rows(); ++i)
        list.append({r.number(i, 0), r.bytes(i, 1), r.bytes(i, 2), r.bytes(i, 3)});
    return list;
}

bool PgStorage::deleteOffline(qint64 recipient, qint64 upToId) {
    return bool(write(DeleteOffline, "delete offline messages", {recipient, upToId}));
}

bool PgStorage::deleteOfflineIds(qint64 recipient, const QList<qint64>& ids) {
    if (ids.isEmpty())
        return true;
    // An array in PostgreSQL's binary form: one dimension of int8 values.
    QByteArray array;
    auto put32 = [&array](qint32 v) {
        char b[4];
        qToBigEndian(v, b);
        array.append(b, 4);
    };
    put32(1); // dimensions
    put32(0); // no NULLs
    put32(qint32(Int8Oid));
    put32(qint32(ids.size()));
    put32(1); // lower bound
    for (qint64 id : ids) {
        put32(8);
        char b[8];
        qToBigEndian(id, b);
        array.append(b, 8);
    }
    return bool(write(DeleteOfflineIds, "delete offline messages", {recipient, array}));
}

QList<QByteArray> PgStorage::searchUsers(QByteArrayView text, int limit) {
    QList<QByteArray> list;
    m_readFailed = false;
    if (!storableText(text))
        return list;
    const Result r = read(SearchUsers, "search", {containsPattern(text), qint64(limit)});
    for (int i = 0; i < r.rows(); ++i)
        list.append(r.bytes(i, 0));
    return list;
}
