#include "history/historystore.h"

#include "history/logcopier.h"

#include "wire/failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sqlite3.h>

#include <algorithm>
#include <limits>

namespace {

// The tables: conversations by their folded names, lines in the order they were kept, and two
// indexes that lines enter in batches (indexPending), up to the line the table `indexed` names:
// the lines of each conversation in order, and the full-text index of their readable text.
// Keeping a line so writes only its row, as the line is shown; the indexes are filled in the
// conversation's pauses, many lines at a time, which costs a fraction of filling them line by
// line. Reading a conversation takes its indexed lines from the index and the few lines kept
// since from the end of the table. A deleted line leaves the full-text index by a trigger, and
// every line is indexed before any is deleted. The full-text index holds prefixes of one to
// three characters as well, so that a short prefix is one lookup instead of a walk over every
// word that starts with it, and merges its segments eight at a time (fewer, larger merges
// while lines are added; a search still reads few segments).
const char* const ConversationLinesTable =
    "CREATE TABLE conversation_lines (conversation INTEGER NOT NULL, id INTEGER NOT NULL, "
    "PRIMARY KEY (conversation, id)) WITHOUT ROWID";
const char* const MergeSetting =
    "INSERT INTO lines_text (lines_text, rank) VALUES ('automerge', 8)";

const char* const Schema[] = {
    "CREATE TABLE conversations (id INTEGER PRIMARY KEY, account TEXT NOT NULL, "
    "account_key TEXT NOT NULL, kind INTEGER NOT NULL, name TEXT NOT NULL, "
    "name_key TEXT NOT NULL, UNIQUE (account_key, kind, name_key))",
    "CREATE TABLE lines (id INTEGER PRIMARY KEY, conversation INTEGER NOT NULL, "
    "time INTEGER NOT NULL, direction INTEGER NOT NULL, sender TEXT NOT NULL, "
    "chat TEXT NOT NULL, body TEXT NOT NULL, font TEXT NOT NULL, size TEXT NOT NULL, "
    "style TEXT NOT NULL)",
    ConversationLinesTable,
    "CREATE VIRTUAL TABLE lines_text USING fts5(body, content='lines', content_rowid='id', "
    "tokenize='unicode61 remove_diacritics 2', prefix='1 2 3')",
    MergeSetting,
    "CREATE TABLE indexed (up_to INTEGER NOT NULL)",
    "INSERT INTO indexed (up_to) VALUES (0)",
    "CREATE TRIGGER lines_unindexed AFTER DELETE ON lines BEGIN "
    "INSERT INTO lines_text (lines_text, rowid, body) VALUES ('delete', old.id, old.body); END",
};

// From the first version, whose lines were indexed by conversation as they were kept: the
// lines indexed so far enter the conversations' index, the others wait for the next batch.
const char* const UpgradeFromVersion1[] = {
    ConversationLinesTable,
    "INSERT INTO conversation_lines (conversation, id) SELECT conversation, id FROM lines "
    "WHERE id <= (SELECT up_to FROM indexed)",
    "DROP INDEX lines_by_conversation",
    MergeSetting,
};

const char* const DropSchema[] = {
    "DROP TABLE IF EXISTS indexed",    "DROP TRIGGER IF EXISTS lines_unindexed",
    "DROP TABLE IF EXISTS lines_text", "DROP TABLE IF EXISTS conversation_lines",
    "DROP TABLE IF EXISTS lines",      "DROP TABLE IF EXISTS conversations",
};

const char* const LineColumns = "id, time, direction, sender, chat, font, size, style";

// Binds a text without copying it: the text outlives the statement's step.
void bindText(sqlite3_stmt* statement, int column, const QString& value) {
    static const char16_t empty[] = u"";
    const void* text = value.isNull() ? static_cast<const void*>(empty) : value.utf16();
    sqlite3_bind_text16(statement, column, text, int(value.size() * sizeof(char16_t)),
                        SQLITE_STATIC);
}

QString columnText(sqlite3_stmt* statement, int column) {
    const void* text = sqlite3_column_text16(statement, column);
    const int bytes = sqlite3_column_bytes16(statement, column);
    return text ? QString(static_cast<const QChar*>(text), bytes / int(sizeof(QChar)))
                : QString(QLatin1String(""));
}

QDateTime timeOf(qint64 msecs) {
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

QString folded(const QString& name) {
    return name.toCaseFolded();
}

// Resets a statement (and forgets its bindings) when the scope ends, however it ends.
class Reset {
public:
    explicit Reset(sqlite3_stmt* statement)
        : m_statement(statement) {}
    ~Reset() {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    Reset(const Reset&) = delete;
    Reset& operator=(const Reset&) = delete;

private:
    sqlite3_stmt* m_statement;
};

// A statement prepared for one use, finalized when the scope ends.
class Statement {
public:
    explicit Statement(sqlite3_stmt* statement)
        : m_statement(statement) {}
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return m_statement; }

private:
    sqlite3_stmt* m_statement;
};

} // namespace

HistoryStore::HistoryStore(const QString& databaseFile)
    : m_file(databaseFile) {
    const QString folder = QFileInfo(databaseFile).absolutePath();
    if (!QDir().mkpath(folder)) {
        throw Failure(Failure::DatabaseError, FailureSource,
                      QStringLiteral("Cannot create the folder %1 for the history.")
                          .arg(QDir::toNativeSeparators(folder)));
    }
    const QByteArray name = QFile::encodeName(databaseFile);
    if (sqlite3_open_v2(name.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        const QString message = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString();
        sqlite3_close(m_db);
        m_db = nullptr;
        throw Failure(Failure::DatabaseError, FailureSource,
                      QStringLiteral("Cannot open the history %1: %2")
                          .arg(QDir::toNativeSeparators(databaseFile), message));
    }
    try {
        sqlite3_busy_timeout(m_db, 2000);
        // The history is a record, not the only copy of a message: a commit need not wait for
        // the disk, but a crash of the program loses nothing committed.
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        // What the user deletes is overwritten in the file, not only unlinked.
        exec("PRAGMA secure_delete=ON");
        // A small page cache: lines are appended at the end of the tables and read a few at
        // a time, and a flood of lines would otherwise fill the default 2 MB with pages it
        // never reads again.
        exec("PRAGMA cache_size=-256");
        // The log is copied back into the file in the pauses (checkpoint()), not by the commit
        // that happens to fill it: a copy waits for the disk, and a commit comes while lines
        // are being shown. This many pages (16 MB) still have one at once.
        sqlite3_wal_autocheckpoint(m_db, AutoCheckpointPages);
        createSchema();
        m_insertLine = prepare("INSERT INTO lines (conversation, time, direction, sender, chat, "
                               "body, font, size, style) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        m_findConversation = prepare("SELECT id FROM conversations WHERE account_key = ? AND "
                                     "kind = ? AND name_key = ?");
        m_insertConversation = prepare("INSERT INTO conversations (account, account_key, kind, "
                                       "name, name_key) VALUES (?, ?, ?, ?, ?)");
        m_copier = std::make_unique<LogCopier>(name);
    } catch (...) {
        sqlite3_finalize(m_insertLine);
        sqlite3_finalize(m_findConversation);
        sqlite3_finalize(m_insertConversation);
        sqlite3_close(m_db);
        m_db = nullptr;
        throw;
    }
}

HistoryStore::~HistoryStore() {
    // Its connection closes first: the store's, the last, copies what is left of the log.
    m_copier.reset();
    if (m_inTransaction)
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    for (sqlite3_stmt* statement : std::as_const(m_reused))
        sqlite3_finalize(statement);
    sqlite3_finalize(m_insertLine);
    sqlite3_finalize(m_findConversation);
    sqlite3_finalize(m_insertConversation);
    sqlite3_close(m_db);
}

void HistoryStore::fail(const QString& what) const {
    throw Failure(Failure::DatabaseError, FailureSource,
                  what + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(m_db)));
}

void HistoryStore::exec(const char* sql) {
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(QStringLiteral("The history refused \"%1\"").arg(QLatin1String(sql).left(40)));
}

sqlite3_stmt* HistoryStore::prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK)
        fail(QStringLiteral("The history refused a statement"));
    return statement;
}

void HistoryStore::createSchema() {
    int found = 0;
    {
        Statement version(prepare("PRAGMA user_version"));
        if (sqlite3_step(version.get()) != SQLITE_ROW)
            fail(QStringLiteral("The history cannot be read"));
        found = sqlite3_column_int(version.get(), 0);
    }
    if (found == SchemaVersion)
        return;
    if (found > SchemaVersion) {
        throw Failure(Failure::DatabaseError, FailureSource,
                      QStringLiteral("The history %1 was written by a newer version (%2).")
                          .arg(QDir::toNativeSeparators(m_file))
                          .arg(found));
    }
    exec("BEGIN");
    try {
        if (found == 1) {
            for (const char* statement : UpgradeFromVersion1)
                exec(statement);
        } else {
            for (const char* statement : Schema)
                exec(statement);
        }
        exec(QByteArray("PRAGMA user_version=" + QByteArray::number(SchemaVersion)).constData());
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

HistoryStore::Reading::Reading(HistoryStore& store)
    : m_store(store) {
    if (store.m_inTransaction || store.m_reading)
        return;
    sqlite3_stmt* begin = store.reused("BEGIN");
    m_end = store.reused("COMMIT");
    // Should it not begin, each read is its own transaction, as without it.
    m_began = sqlite3_step(begin) == SQLITE_DONE;
    sqlite3_reset(begin);
    store.m_reading = m_began;
}

HistoryStore::Reading::~Reading() {
    if (!m_began)
        return;
    if (sqlite3_step(m_end) != SQLITE_DONE)
        sqlite3_exec(m_store.m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_reset(m_end);
    m_store.m_reading = false;
}

void HistoryStore::begin() {
    if (m_inTransaction)
        return;
    if (m_reading)
        fail(QStringLiteral("The history cannot be written while it is read"));
    exec("BEGIN");
    m_inTransaction = true;
}

void HistoryStore::commit() {
    if (!m_inTransaction)
        return;
    m_inTransaction = false;
    if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw Failure(Failure::DatabaseError, FailureSource,
                      QStringLiteral("The history could not be written: ") + message);
    }
}

QString HistoryStore::readableText(const QString& chatText) {
    // One pass: "%%" as a space, CR LF as LF, and the marks of a match, which never stand in
    // the text itself, left out. A text with none of them is returned as it is.
    const auto special = [](char16_t c) {
        return c == u'%' || c == u'\r' || c == MatchStart.unicode() || c == MatchEnd.unicode();
    };
    const auto* const begin = reinterpret_cast<const char16_t*>(chatText.utf16());
    const char16_t* const end = begin + chatText.size();
    const char16_t* from = std::find_if(begin, end, special);
    if (from == end)
        return chatText;
    QString text(chatText.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    out = std::copy(begin, from, out);
    for (const char16_t* at = from; at != end; ++at) {
        const char16_t c = *at;
        if (c == MatchStart.unicode() || c == MatchEnd.unicode())
            continue;
        if (c == u'%' && at + 1 != end && at[1] == u'%') {
            *out++ = u' ';
            ++at;
        } else if (c == u'\r' && at + 1 != end && at[1] == u'\n') {
            *out++ = u'\n';
            ++at;
        } else {
            *out++ = c;
        }
    }
    text.truncate(out - reinterpret_cast<const char16_t*>(text.constData()));
    return text;
}

qint64 HistoryStore::conversationFor(const QString& account, KeptLine::Kind kind,
                                     const QString& name) {
    // Lines mostly come in runs of one conversation, written the same way each time.
    if (m_lastConversation != 0 && kind == m_lastKind && name == m_lastName &&
        account == m_lastAccount)
        return m_lastConversation;
    const QString accountKey = folded(account);
    const QString nameKey = folded(name);
    qint64 id = 0;
    {
        Reset reset(m_findConversation);
        bindText(m_findConversation, 1, accountKey);
        sqlite3_bind_int(m_findConversation, 2, int(kind));
        bindText(m_findConversation, 3, nameKey);
        const int rc = sqlite3_step(m_findConversation);
        if (rc == SQLITE_ROW)
            id = sqlite3_column_int64(m_findConversation, 0);
        else if (rc != SQLITE_DONE)
            fail(QStringLiteral("The history cannot be read"));
    }
    if (id == 0) {
        Reset reset(m_insertConversation);
        bindText(m_insertConversation, 1, account);
        bindText(m_insertConversation, 2, accountKey);
        sqlite3_bind_int(m_insertConversation, 3, int(kind));
        bindText(m_insertConversation, 4, name);
        bindText(m_insertConversation, 5, nameKey);
        if (sqlite3_step(m_insertConversation) != SQLITE_DONE)
            fail(QStringLiteral("The history could not be written"));
        id = sqlite3_last_insert_rowid(m_db);
    }
    m_lastAccount = account;
    m_lastKind = kind;
    m_lastName = name;
    m_lastConversation = id;
    return id;
}

qint64 HistoryStore::keep(const QString& account, const KeptLine& line) {
    begin();
    const qint64 conversation = conversationFor(account, line.kind, line.conversation);
    const qint64 time =
        line.time.isValid() ? line.time.toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
    // The texts go in as UTF-8, the file's own encoding, converted here into one buffer that
    // is kept from line to line (SQLite would convert each UTF-16 text into an allocation of
    // its own).
    const QString body = readableText(line.chatText);
    const QString* const texts[] = {&line.sender, &line.chatText, &body,
                                    &line.font,   &line.size,     &line.style};
    qsizetype needed = 0;
    for (const QString* text : texts)
        needed += m_encoder.requiredSpace(text->size());
    // Never empty: an empty text is bound as an empty text, not as NULL.
    if (m_utf8.size() <= needed)
        m_utf8.resize(needed + 1);
    char* out = m_utf8.data();
    int column = 4;
    for (const QString* text : texts) {
        char* const start = out;
        out = m_encoder.appendToBuffer(out, *text);
        sqlite3_bind_text(m_insertLine, column++, start, int(out - start), SQLITE_STATIC);
    }
    sqlite3_bind_int64(m_insertLine, 1, conversation);
    sqlite3_bind_int64(m_insertLine, 2, time);
    sqlite3_bind_int(m_insertLine, 3, int(line.direction));
    // Every parameter is bound for every line: resetting is enough.
    const int rc = sqlite3_step(m_insertLine);
    sqlite3_reset(m_insertLine);
    if (rc != SQLITE_DONE)
        fail(QStringLiteral("The history could not be written"));
    ++m_unindexed;
    return sqlite3_last_insert_rowid(m_db);
}

void HistoryStore::checkpoint() {
    if (m_inTransaction)
        return;
    m_copier->request();
    // What the cache and the indexing held goes back.
    sqlite3_db_release_memory(m_db);
}

QList<HistoryStore::Conversation> HistoryStore::conversations() {
    // A conversation's last line is its last indexed one or one kept since.
    Statement query(prepare(
        "SELECT c.id, c.account, c.kind, c.name, l.time FROM conversations c JOIN lines l ON "
        "l.id = (SELECT MAX(id) FROM (SELECT MAX(id) AS id FROM conversation_lines WHERE "
        "conversation = c.id UNION ALL SELECT MAX(id) FROM lines WHERE id > (SELECT up_to FROM "
        "indexed) AND conversation = c.id)) ORDER BY l.id DESC"));
    QList<Conversation> result;
    int rc;
    while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
        Conversation c;
        c.id = sqlite3_column_int64(query.get(), 0);
        c.account = columnText(query.get(), 1);
        c.kind = KeptLine::Kind(sqlite3_column_int(query.get(), 2));
        c.name = columnText(query.get(), 3);
        c.last = timeOf(sqlite3_column_int64(query.get(), 4));
        result.append(c);
    }
    if (rc != SQLITE_DONE)
        fail(QStringLiteral("The history cannot be read"));
    return result;
}

qint64 HistoryStore::findConversation(const QString& account, KeptLine::Kind kind,
                                      const QString& name) {
    const QString accountKey = folded(account);
    const QString nameKey = folded(name);
    Reset reset(m_findConversation);
    bindText(m_findConversation, 1, accountKey);
    sqlite3_bind_int(m_findConversation, 2, int(kind));
    bindText(m_findConversation, 3, nameKey);
    const int rc = sqlite3_step(m_findConversation);
    if (rc == SQLITE_ROW)
        return sqlite3_column_int64(m_findConversation, 0);
    if (rc != SQLITE_DONE)
        fail(QStringLiteral("The history cannot be read"));
    return 0;
}

QList<KeptLine> HistoryStore::readLines(sqlite3_stmt* statement, KeptLine::Kind kind,
                                        const QString& name) {
    QList<KeptLine> lines;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        KeptLine line;
        line.id = sqlite3_column_int64(statement, 0);
        line.kind = kind;
        line.conversation = name;
        line.time = timeOf(sqlite3_column_int64(statement, 1));
        line.direction = KeptLine::Direction(sqlite3_column_int(statement, 2));
        line.sender = columnText(statement, 3);
        line.chatText = columnText(statement, 4);
        line.font = columnText(statement, 5);
        line.size = columnText(statement, 6);
        line.style = columnText(statement, 7);
        lines.append(line);
    }
    if (rc != SQLITE_DONE)
        fail(QStringLiteral("The history cannot be read"));
    return lines;
}

QList<KeptLine> HistoryStore::lastLines(qint64 conversation, int count) {
    return linesAround(conversation, std::numeric_limits<qint64>::max(), count, 0);
}

namespace {

// Reading a conversation: its lines kept since the last batch are at the end of the table,
// after the indexed ones; each part is read as a range of its index (the table's own order for
// the kept ones). ?1 the conversation, ?2 the line read around, ?3 how many, ?4 the last line
// indexed.
QByteArray indexedColumns() {
    return "l." + QByteArray(LineColumns).replace(", ", ", l.");
}
const QByteArray IndexedBefore = "SELECT " + indexedColumns() +
                                 " FROM conversation_lines c JOIN lines l ON l.id = c.id WHERE "
                                 "c.conversation = ?1 AND c.id < ?2 ORDER BY c.id DESC LIMIT ?3";
const QByteArray KeptBefore = "SELECT " + QByteArray(LineColumns) +
                              " FROM lines WHERE id > ?4 AND id < ?2 AND conversation = ?1 "
                              "ORDER BY id DESC LIMIT ?3";
const QByteArray IndexedAfter = "SELECT " + indexedColumns() +
                                " FROM conversation_lines c JOIN lines l ON l.id = c.id WHERE "
                                "c.conversation = ?1 AND c.id >= ?2 ORDER BY c.id LIMIT ?3";
const QByteArray KeptAfter = "SELECT " + QByteArray(LineColumns) +
                             " FROM lines WHERE id > ?4 AND id >= ?2 AND conversation = ?1 "
                             "ORDER BY id LIMIT ?3";

} // namespace

sqlite3_stmt* HistoryStore::reused(const QByteArray& sql) {
    sqlite3_stmt*& statement = m_reused[sql];
    if (!statement)
        statement = prepare(sql.constData());
    return statement;
}

QList<KeptLine> HistoryStore::linesAround(qint64 conversation, qint64 around, int before,
                                          int after) {
    const Reading reading(*this);
    KeptLine::Kind kind = KeptLine::Kind::Private;
    QString name;
    qint64 indexedUpTo = 0;
    {
        sqlite3_stmt* query = reused("SELECT kind, name, (SELECT up_to FROM indexed) FROM "
                                     "conversations WHERE id = ?");
        Reset reset(query);
        sqlite3_bind_int64(query, 1, conversation);
        const int rc = sqlite3_step(query);
        if (rc == SQLITE_DONE)
            return {};
        if (rc != SQLITE_ROW)
            fail(QStringLiteral("The history cannot be read"));
        kind = KeptLine::Kind(sqlite3_column_int(query, 0));
        name = columnText(query, 1);
        indexedUpTo = sqlite3_column_int64(query, 2);
    }
    const auto read = [&](const QByteArray& sql, qint64 from, int count) {
        sqlite3_stmt* query = reused(sql);
        Reset reset(query);
        sqlite3_bind_int64(query, 1, conversation);
        sqlite3_bind_int64(query, 2, from);
        sqlite3_bind_int(query, 3, count);
        if (sqlite3_bind_parameter_count(query) >= 4)
            sqlite3_bind_int64(query, 4, indexedUpTo);
        return readLines(query, kind, name);
    };
    QList<KeptLine> lines;
    if (before > 0) {
        // Newest first: the kept ones, then the indexed ones before them.
        QList<KeptLine> newest = read(KeptBefore, around, before);
        if (newest.size() < before)
            newest += read(IndexedBefore, around, before - int(newest.size()));
        std::reverse(newest.begin(), newest.end());
        lines = std::move(newest);
    }
    if (after > 0) {
        QList<KeptLine> oldest = read(IndexedAfter, around, after);
        if (oldest.size() < after)
            oldest += read(KeptAfter, around, after - int(oldest.size()));
        lines += oldest;
    }
    return lines;
}

QString HistoryStore::matchExpression(const QString& query) {
    QStringList terms;
    for (const QString& word :
         query.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        // A word of separators alone holds nothing the index knows.
        if (std::none_of(word.cbegin(), word.cend(), [](QChar c) { return c.isLetterOrNumber(); }))
            continue;
        QString quoted = word;
        quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        terms << QLatin1Char('"') + quoted + QStringLiteral("\"*");
    }
    return terms.join(QLatin1Char(' '));
}

void HistoryStore::indexPending() {
    {
        // Reading first: a store with nothing to index writes nothing (and so never waits
        // for another connection's write).
        Statement pending(prepare("SELECT EXISTS (SELECT 1 FROM lines WHERE id > (SELECT "
                                  "up_to FROM indexed))"));
        if (sqlite3_step(pending.get()) != SQLITE_ROW)
            fail(QStringLiteral("The history cannot be read"));
        if (sqlite3_column_int(pending.get(), 0) == 0) {
            m_unindexed = 0;
            return;
        }
    }
    const bool own = !m_inTransaction;
    if (own)
        exec("BEGIN");
    try {
        exec("INSERT INTO lines_text (rowid, body) SELECT id, body FROM lines WHERE id > "
             "(SELECT up_to FROM indexed) ORDER BY id");
        exec("INSERT INTO conversation_lines (conversation, id) SELECT conversation, id FROM "
             "lines WHERE id > (SELECT up_to FROM indexed)");
        exec("UPDATE indexed SET up_to = (SELECT IFNULL(MAX(id), 0) FROM lines)");
        if (own)
            exec("COMMIT");
    } catch (...) {
        if (own)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    m_unindexed = 0;
}

QList<HistoryStore::Match> HistoryStore::search(const QString& query, int limit, qint64 olderThan) {
    const QString expression = matchExpression(query);
    QList<Match> matches;
    if (expression.isEmpty() || limit <= 0)
        return matches;
    indexPending();
    Statement statement(prepare(
        "SELECT l.id, l.conversation, l.time, l.sender, m.text FROM (SELECT rowid AS id, "
        "highlight(lines_text, 0, ?, ?) AS text FROM lines_text WHERE lines_text MATCH ? AND "
        "rowid < ? ORDER BY rowid DESC LIMIT ?) m JOIN lines l ON l.id = m.id ORDER BY "
        "l.id DESC"));
    const QString start(MatchStart);
    const QString end(MatchEnd);
    bindText(statement.get(), 1, start);
    bindText(statement.get(), 2, end);
    bindText(statement.get(), 3, expression);
    sqlite3_bind_int64(statement.get(), 4, olderThan);
    sqlite3_bind_int(statement.get(), 5, limit);
    int rc;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        Match match;
        match.line = sqlite3_column_int64(statement.get(), 0);
        match.conversation = sqlite3_column_int64(statement.get(), 1);
        match.time = timeOf(sqlite3_column_int64(statement.get(), 2));
        match.sender = columnText(statement.get(), 3);
        match.text = columnText(statement.get(), 4);
        matches.append(match);
    }
    if (rc != SQLITE_DONE)
        fail(QStringLiteral("The history cannot be searched"));
    return matches;
}

void HistoryStore::deleteConversation(qint64 conversation) {
    commit();
    indexPending();
    exec("BEGIN");
    try {
        // Every line is indexed by now: the conversation's index names them all.
        Statement lines(prepare("DELETE FROM lines WHERE id IN (SELECT id FROM "
                                "conversation_lines WHERE conversation = ?)"));
        sqlite3_bind_int64(lines.get(), 1, conversation);
        if (sqlite3_step(lines.get()) != SQLITE_DONE)
            fail(QStringLiteral("The history could not be deleted"));
        Statement indexed(prepare("DELETE FROM conversation_lines WHERE conversation = ?"));
        sqlite3_bind_int64(indexed.get(), 1, conversation);
        if (sqlite3_step(indexed.get()) != SQLITE_DONE)
            fail(QStringLiteral("The history could not be deleted"));
        Statement row(prepare("DELETE FROM conversations WHERE id = ?"));
        sqlite3_bind_int64(row.get(), 1, conversation);
        if (sqlite3_step(row.get()) != SQLITE_DONE)
            fail(QStringLiteral("The history could not be deleted"));
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    m_lastConversation = 0;
    // Deleted text leaves the write-ahead log as well.
    const auto noCopy = m_copier->hold();
    exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

void HistoryStore::deleteAll() {
    commit();
    exec("BEGIN");
    try {
        for (const char* statement : DropSchema)
            exec(statement);
        for (const char* statement : Schema)
            exec(statement);
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    m_lastConversation = 0;
    m_unindexed = 0;
    exec("VACUUM");
    const auto noCopy = m_copier->hold();
    exec("PRAGMA wal_checkpoint(TRUNCATE)");
}
