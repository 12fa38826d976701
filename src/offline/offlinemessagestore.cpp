#include "offline/offlinemessagestore.h"

#include "wire/failure.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QVariant>

#include <atomic>

namespace {

// `index` and `read` are SQL keywords and are always quoted.
const QString CreateTable = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS messages (\"index\" INTEGER PRIMARY KEY AUTOINCREMENT, "
    "message TEXT, fromwho TEXT, senttime TEXT, touser TEXT, \"read\" TEXT)");
const QString CreateDelivered =
    QStringLiteral("CREATE TABLE IF NOT EXISTS delivered (store TEXT NOT NULL, user TEXT NOT NULL, "
                   "id TEXT NOT NULL, PRIMARY KEY (store, user, id))");
const QString IsDeliveredStatement =
    QStringLiteral("SELECT 1 FROM delivered WHERE store = ? AND user = ? AND id = ?");
const QString MarkDeliveredStatement =
    QStringLiteral("INSERT OR IGNORE INTO delivered (store, user, id) VALUES (?, ?, ?)");

// User names are kept in lower case: the same user whatever the letter case.
QString userKey(const QString& user) {
    return user.toLower();
}

// The insert statement for `rows` new rows: bound texts and the constant "1" (unopened).
// Placeholders are named: binding by name is a lookup, while binding by position formats the
// position as a name first, which made up a fifth of the time of storing a big record.
QString insertStatement(int rows) {
    QString statement = QStringLiteral(
        "INSERT INTO messages (message, fromwho, senttime, touser, \"read\") VALUES ");
    for (int r = 0; r < rows; ++r) {
        if (r > 0)
            statement += QStringLiteral(", ");
        statement += QStringLiteral("(:message%1, :fromwho%1, :senttime%1, :touser%1, '1')").arg(r);
    }
    return statement;
}

// The placeholder names of insertStatement(rows), four for each row.
const QStringList& insertPlaceholders() {
    static const QStringList names = [] {
        QStringList list;
        for (int r = 0; r < OfflineMessageStore::RowsPerInsert; ++r) {
            for (const char* column : {":message", ":fromwho", ":senttime", ":touser"})
                list << QLatin1String(column) + QString::number(r);
        }
        return list;
    }();
    return names;
}

// Rows come back in the order they were stored. User names are compared without regard to
// letter case, as everywhere else in the client.
const QString SelectStatement =
    QStringLiteral("SELECT \"index\", message, fromwho, senttime, touser, \"read\" FROM messages "
                   "WHERE touser = ? COLLATE NOCASE ORDER BY \"index\"");
const QString MarkReadStatement =
    QStringLiteral("UPDATE messages SET \"read\" = '0' WHERE \"index\" = ?");
const QString DeleteStatement = QStringLiteral("DELETE FROM messages WHERE \"index\" = ?");

// A null QString would be bound as SQL NULL; the columns hold texts, an empty one included.
QVariant text(const QString& value) {
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

QString uniqueConnectionName() {
    static std::atomic<quint64> serial{0};
    return QStringLiteral("kelvo-offline-%1").arg(++serial);
}

} // namespace

OfflineMessageStore::OfflineMessageStore(const QString& databaseFile)
    : m_databaseFile(databaseFile)
    , m_connectionName(uniqueConnectionName()) {
    const QString folder = QFileInfo(databaseFile).absolutePath();
    if (!QDir().mkpath(folder)) {
        throw Failure(Failure::DatabaseError, FailureSource,
                      QStringLiteral("Cannot create the folder %1 for the database file.")
                          .arg(QDir::toNativeSeparators(folder)));
    }
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    if (!m_db.isValid()) {
        const QSqlError error = m_db.lastError();
        close();
        fail(QStringLiteral("The SQLite driver is not available"), error);
    }
    m_db.setDatabaseName(databaseFile);
    try {
        if (!m_db.open())
            fail(QStringLiteral("Cannot open the database file %1").arg(databaseFile),
                 m_db.lastError());
        // Reading the schema is the first access to the file: a file that is not a database
        // fails here rather than at the first insert.
        exec(QStringLiteral("PRAGMA synchronous=FULL"));
        exec(CreateTable);
    } catch (...) {
        close();
        throw;
    }
}

OfflineMessageStore::~OfflineMessageStore() {
    close();
}

void OfflineMessageStore::close() {
    if (m_connectionName.isEmpty())
        return;
    rollback();
    m_insertOne.reset();
    m_insertMany.reset();
    m_isDelivered.reset();
    m_markDelivered.reset();
    if (m_db.isValid())
        m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
    m_connectionName.clear();
}

void OfflineMessageStore::fail(const QString& what, const QSqlError& error) const {
    QString detail = error.databaseText().trimmed();
    const QString driver = error.driverText().trimmed();
    if (!driver.isEmpty())
        detail = detail.isEmpty() ? driver : detail + QStringLiteral(" (") + driver + u')';
    if (detail.isEmpty())
        detail = QStringLiteral("unknown database error");
    throw Failure(Failure::DatabaseError, FailureSource, what + QStringLiteral(": ") + detail);
}

void OfflineMessageStore::exec(const QString& statement) {
    QSqlQuery query(m_db);
    if (!query.exec(statement))
        fail(QStringLiteral("Statement refused"), query.lastError());
}

QSqlQuery OfflineMessageStore::prepare(const QString& statement) {
    if (!isOpen())
        throw Failure(Failure::DatabaseError, FailureSource,
                      QStringLiteral("The offline message database is closed."));
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.prepare(statement))
        fail(QStringLiteral("Statement refused"), query.lastError());
    return query;
}

void OfflineMessageStore::bindRow(QSqlQuery& query, int row, const QString& message,
                                  const QString& fromwho, const QString& senttime,
                                  const QString& touser) {
    const QStringList& names = insertPlaceholders();
    query.bindValue(names[4 * row], text(message));
    query.bindValue(names[4 * row + 1], text(fromwho));
    query.bindValue(names[4 * row + 2], text(senttime));
    query.bindValue(names[4 * row + 3], text(touser));
}

qint64 OfflineMessageStore::insertMessage(const QString& message, const QString& fromwho,
                                          const QString& senttime, const QString& touser) {
    if (!m_insertOne)
        m_insertOne = std::make_unique<QSqlQuery>(prepare(insertStatement(1)));
    bindRow(*m_insertOne, 0, message, fromwho, senttime, touser);
    if (!m_insertOne->exec())
        fail(QStringLiteral("Cannot store the message"), m_insertOne->lastError());
    return m_insertOne->lastInsertId().toLongLong();
}

void OfflineMessageStore::insertMessages(const QList<OfflineMessageEntry>& entries, qsizetype count,
                                         const QString& touser) {
    count = qBound(qsizetype(0), count, entries.size());
    qsizetype next = 0;
    // Full groups go in as one statement each: the statement's own cost, in Qt and in SQLite,
    // is then paid once for many rows.
    while (count - next >= RowsPerInsert) {
        if (!m_insertMany)
            m_insertMany = std::make_unique<QSqlQuery>(prepare(insertStatement(RowsPerInsert)));
        for (int r = 0; r < RowsPerInsert; ++r) {
            const OfflineMessageEntry& entry = entries[next + r];
            bindRow(*m_insertMany, r, entry.text, entry.sender, entry.timeSent, touser);
        }
        if (!m_insertMany->exec())
            break; // the group row by row below, to keep the rows before the refused one
        next += RowsPerInsert;
    }
    for (; next < count; ++next) {
        const OfflineMessageEntry& entry = entries[next];
        insertMessage(entry.text, entry.sender, entry.timeSent, touser);
    }
}

QList<StoredMessage> OfflineMessageStore::selectMessages(const QString& touser) {
    QSqlQuery query = prepare(SelectStatement);
    query.bindValue(0, text(touser));
    if (!query.exec())
        fail(QStringLiteral("Cannot read the messages"), query.lastError());
    QList<StoredMessage> rows;
    while (query.next()) {
        StoredMessage row;
        row.index = query.value(0).toLongLong();
        row.message = query.value(1).toString();
        row.fromwho = query.value(2).toString();
        row.senttime = query.value(3).toString();
        row.touser = query.value(4).toString();
        row.read = query.value(5).toString();
        rows.append(std::move(row));
    }
    // A read that stopped early leaves an error behind rather than the end of the rows.
    if (query.lastError().isValid())
        fail(QStringLiteral("Cannot read the messages"), query.lastError());
    // Finishing the statement releases its lock, so the other connections can write.
    query.finish();
    return rows;
}

bool OfflineMessageStore::markRead(qint64 index) {
    QSqlQuery query = prepare(MarkReadStatement);
    query.bindValue(0, index);
    if (!query.exec())
        fail(QStringLiteral("Cannot mark the message as read"), query.lastError());
    return query.numRowsAffected() > 0;
}

bool OfflineMessageStore::deleteMessage(qint64 index) {
    QSqlQuery query = prepare(DeleteStatement);
    query.bindValue(0, index);
    if (!query.exec())
        fail(QStringLiteral("Cannot delete the message"), query.lastError());
    return query.numRowsAffected() > 0;
}

// Made when a server of the extended protocol first delivers: a database that only ever met
// plain servers stays as it was.
void OfflineMessageStore::ensureDelivered() {
    if (m_deliveredReady)
        return;
    exec(CreateDelivered);
    m_deliveredReady = true;
}

bool OfflineMessageStore::isDelivered(const QString& store, const QString& user,
                                      const QString& id) {
    ensureDelivered();
    if (!m_isDelivered)
        m_isDelivered = std::make_unique<QSqlQuery>(prepare(IsDeliveredStatement));
    m_isDelivered->bindValue(0, text(store));
    m_isDelivered->bindValue(1, text(userKey(user)));
    m_isDelivered->bindValue(2, text(id));
    if (!m_isDelivered->exec())
        fail(QStringLiteral("Cannot read the delivered messages"), m_isDelivered->lastError());
    const bool found = m_isDelivered->next();
    m_isDelivered->finish();
    return found;
}

void OfflineMessageStore::markDelivered(const QString& store, const QString& user,
                                        const QString& id) {
    ensureDelivered();
    if (!m_markDelivered)
        m_markDelivered = std::make_unique<QSqlQuery>(prepare(MarkDeliveredStatement));
    m_markDelivered->bindValue(0, text(store));
    m_markDelivered->bindValue(1, text(userKey(user)));
    m_markDelivered->bindValue(2, text(id));
    if (!m_markDelivered->exec())
        fail(QStringLiteral("Cannot note the delivered message"), m_markDelivered->lastError());
}

int OfflineMessageStore::forgetDelivered(const QString& store, const QString& user,
                                         const QStringList& keep) {
    ensureDelivered();
    // The ids to keep go into a temporary table: one bound value each, however many.
    exec(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS kept_ids (id TEXT PRIMARY KEY)"));
    exec(QStringLiteral("DELETE FROM kept_ids"));
    QSqlQuery add = prepare(QStringLiteral("INSERT OR IGNORE INTO kept_ids (id) VALUES (?)"));
    for (const QString& id : keep) {
        add.bindValue(0, text(id));
        if (!add.exec())
            fail(QStringLiteral("Cannot note the delivered messages"), add.lastError());
    }
    add.finish();
    QSqlQuery forget = prepare(QStringLiteral(
        "DELETE FROM delivered WHERE store = ? AND user = ? AND id NOT IN (SELECT id FROM "
        "kept_ids)"));
    forget.bindValue(0, text(store));
    forget.bindValue(1, text(userKey(user)));
    if (!forget.exec())
        fail(QStringLiteral("Cannot forget the delivered messages"), forget.lastError());
    const int forgotten = forget.numRowsAffected();
    forget.finish();
    exec(QStringLiteral("DELETE FROM kept_ids"));
    return forgotten;
}

void OfflineMessageStore::beginTransaction() {
    if (!isOpen())
        throw Failure(Failure::DatabaseError, FailureSource,
                      QStringLiteral("The offline message database is closed."));
    if (!m_db.transaction())
        fail(QStringLiteral("Cannot begin a transaction"), m_db.lastError());
    m_inTransaction = true;
}

void OfflineMessageStore::commit() {
    if (!m_inTransaction)
        return;
    finishInserts();
    if (!m_db.commit()) {
        const QSqlError error = m_db.lastError();
        rollback();
        fail(QStringLiteral("Cannot store the messages"), error);
    }
    m_inTransaction = false;
}

void OfflineMessageStore::rollback() noexcept {
    if (!m_inTransaction)
        return;
    m_inTransaction = false;
    finishInserts();
    if (m_db.isValid() && m_db.isOpen())
        m_db.rollback();
}

void OfflineMessageStore::finishInserts() noexcept {
    if (m_insertOne)
        m_insertOne->finish();
    if (m_insertMany)
        m_insertMany->finish();
    if (m_isDelivered)
        m_isDelivered->finish();
    if (m_markDelivered)
        m_markDelivered->finish();
}
