#pragma once

// The history database, history.db beside omess.db: every chat line shown in a PM or
// conference window, with its conversation (a partner or a room, for the user who was logged
// in), direction, time, sender, text, font, size and style, and a full-text index (SQLite
// FTS5) of the readable text for prefix search. The schema carries its version
// (PRAGMA user_version); a file of a newer version is refused rather than changed.
//
// The store talks to SQLite itself rather than through Qt SQL: keeping a line is one bound
// statement, and a search is one query with the index's own highlighting. Lines are kept in
// an open transaction until commit(), so a batch of arrivals is one write. Every failure
// throws a Failure numbered Failure::DatabaseError that carries SQLite's message.

#include "messaging/conversationhistory.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringEncoder>

#include <limits>
#include <memory>

class LogCopier;
struct sqlite3;
struct sqlite3_stmt;

class HistoryStore {
public:
    static inline const QString FailureSource = QStringLiteral("SQLite");
    static constexpr int SchemaVersion = 2;
    // The write-ahead log is copied back into the file by checkpoint(), in the pauses; a
    // commit does it only when the log has grown to this many pages.
    static constexpr int AutoCheckpointPages = 4096;
    // The marks around a matched word in a search result's text.
    static inline const QChar MatchStart = QChar(0xE000);
    static inline const QChar MatchEnd = QChar(0xE001);

    struct Conversation {
        qint64 id = 0;
        QString account; // the user logged in (as first written)
        KeptLine::Kind kind = KeptLine::Kind::Private;
        QString name;   // the partner or the room, as first written
        QDateTime last; // the time of its last line
    };
    struct Match {
        qint64 line = 0; // the line's id
        qint64 conversation = 0;
        QDateTime time;
        QString sender;
        QString text; // the readable text, each matched word between MatchStart and MatchEnd
    };

    // Reads that belong together (a conversation found and its lines read), in one read
    // transaction for as long as it lives: the file is locked once for them all, not once a
    // statement, and they see the same lines. Within an open transaction, or another Reading,
    // they are simply part of it.
    class Reading {
    public:
        explicit Reading(HistoryStore& store);
        ~Reading();
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;

    private:
        HistoryStore& m_store;
        sqlite3_stmt* m_end = nullptr;
        bool m_began = false;
    };

    // Opens (creating the folder, the file and the tables when missing) the database.
    explicit HistoryStore(const QString& databaseFile);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    const QString& databaseFile() const { return m_file; }

    // Adds a line of `account`'s conversation; returns its id. Opens a transaction when none
    // is open: the line reaches the file at the next commit().
    qint64 keep(const QString& account, const KeptLine& line);
    void commit();
    bool inTransaction() const { return m_inTransaction; }
    // Has the committed lines copied from the write-ahead log into the file, on a thread of
    // its own (LogCopier), and gives back the memory the store does not need (outside a
    // transaction; nothing otherwise).
    void checkpoint();

    // The conversations, the one with the latest line first.
    QList<Conversation> conversations();
    // The conversation of `account` with that kind and name (letter case aside), or 0.
    qint64 findConversation(const QString& account, KeptLine::Kind kind, const QString& name);
    // The last `count` lines of a conversation, oldest first.
    QList<KeptLine> lastLines(qint64 conversation, int count);
    // Up to `before` lines before the line `around` and up to `after` from it on, oldest first.
    QList<KeptLine> linesAround(qint64 conversation, qint64 around, int before, int after);

    // Adds the lines kept since the last time to the indexes (the lines of each conversation,
    // the full text), in one transaction (the open one, when there is one). Indexing lines in
    // batches costs a fraction of indexing each as it comes; search() and the deletes index
    // what is pending first, and reading a conversation finds its lines either way.
    void indexPending();
    // Lines kept by this store that are not in the index yet.
    int unindexedLines() const { return m_unindexed; }

    // The lines whose text has words starting with every word of `query` (letter case and
    // accents aside), the newest first, at most `limit`. A query without a word finds nothing.
    // Only lines older than `olderThan` (a line's id): the next page after the oldest found.
    QList<Match> search(const QString& query, int limit,
                        qint64 olderThan = std::numeric_limits<qint64>::max());
    // The full-text query for `query`: each word quoted as a prefix, all of them required.
    static QString matchExpression(const QString& query);
    // The readable text of a chat line: "%%" as a space, CR LF as a line break.
    static QString readableText(const QString& chatText);

    // Removes one conversation and its lines, or everything.
    void deleteConversation(qint64 conversation);
    void deleteAll();

private:
    [[noreturn]] void fail(const QString& what) const;
    void exec(const char* sql);
    sqlite3_stmt* prepare(const char* sql);
    // A statement prepared at its first use and kept for the next ones.
    sqlite3_stmt* reused(const QByteArray& sql);
    void createSchema();
    qint64 conversationFor(const QString& account, KeptLine::Kind kind, const QString& name);
    QList<KeptLine> readLines(sqlite3_stmt* statement, KeptLine::Kind kind, const QString& name);
    void begin();

    QString m_file;
    sqlite3* m_db = nullptr;
    bool m_inTransaction = false;
    bool m_reading = false; // a Reading's transaction is open
    int m_unindexed = 0;
    sqlite3_stmt* m_insertLine = nullptr;
    sqlite3_stmt* m_findConversation = nullptr;
    sqlite3_stmt* m_insertConversation = nullptr;
    QHash<QByteArray, sqlite3_stmt*> m_reused;
    // The conversation of the last line kept, as it was named: lines mostly come in runs of
    // one conversation.
    QString m_lastAccount;
    KeptLine::Kind m_lastKind = KeptLine::Kind::Private;
    QString m_lastName;
    qint64 m_lastConversation = 0;
    // The texts of the line being kept, in UTF-8.
    QStringEncoder m_encoder{QStringEncoder::Utf8, QStringEncoder::Flag::Stateless};
    QByteArray m_utf8;
    std::unique_ptr<LogCopier> m_copier;
};
