/*
 * Tests HistoryStore on real SQLite files: how lines are kept, read back, searched and deleted,
 * and which files are refused. The usual path is that lines built by a helper go in through
 * keep(), commit() ends the batch, and the reads are compared with the expected texts. Several
 * tests open a second store on the same file, or look at the file's bytes or size, to tell what is
 * on disk from what one connection sees. Indexing and copying the write-ahead log are steps of
 * their own after the commit, called at chosen moments to check the states in between.
 */
#include "history/historystore.h"
#include "support/readonlypath.h"
#include "wire/failure.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <optional>

namespace {

const QString Me = QStringLiteral("me");

// Builds a line with fixed font, size, style and time, so that a test names only what it is about.
// The defaults make it a private line that came in.
KeptLine line(const QString& conversation, const QString& sender, const QString& chatText,
              KeptLine::Kind kind = KeptLine::Kind::Private,
              KeptLine::Direction direction = KeptLine::Direction::Incoming) {
    KeptLine l;
    l.kind = kind;
    l.conversation = conversation;
    l.direction = direction;
    l.sender = sender;
    l.chatText = chatText;
    l.font = QStringLiteral("Arial");
    l.size = QStringLiteral("10");
    l.style = QStringLiteral("B");
    // A fixed time in UTC and whole seconds, so the value read back can be compared for equality
    // whatever the time zone of the machine.
    l.time = QDateTime(QDate(2026, 12, 18), QTime(10, 2, 11), Qt::UTC);
    return l;
}

// Reduces lines to their chat text, still in the kept form with %% for spaces, so that order and
// content are checked in one comparison.
QStringList texts(const QList<KeptLine>& lines) {
    QStringList result;
    for (const KeptLine& l : lines)
        result << l.chatText;
    return result;
}

// The corpus of the search cases: each line's chat text, as the windows keep it.
const QStringList Corpus = {
    QStringLiteral("Hello%%there,%%how%%are%%you?"),     // 0
    QStringLiteral("Shall%%we%%meet%%at%%the%%café?"),   // 1
    QStringLiteral("Привет,%%как%%дела?"),               // 2
    QStringLiteral("see%%http://example.org/helpdesk"),  // 3
    QStringLiteral("first%%line\r\nsecond%%line%%help"), // 4
    QStringLiteral("quote%%\"marks\"%%and%%it's%%fine"), // 5
    QStringLiteral("日本語のテキスト%%です"),            // 6
};

} // namespace

class TestHistoryStore : public QObject {
    Q_OBJECT

private:
    QString file() const { return m_dir->filePath(QStringLiteral("history.db")); }
    // Optional, so that init() can replace the folder; the replaced one is deleted together with
    // its history.
    std::optional<QTemporaryDir> m_dir;

private Q_SLOTS:
    // Runs before each test and each data row, so a row doesn't meet the lines of the row before
    // it.
    void init() { m_dir.emplace(); }

    // Lines come back in the order kept, per conversation: partner names and accounts aside
    // from letter case, a room apart from a partner of the same name, the last `count` only.
    void keepsLinesPerConversation() {
        HistoryStore store(file());
        store.keep(Me,
                   line(QStringLiteral("alice"), QStringLiteral("alice"), QStringLiteral("a1")));
        store.keep(Me, line(QStringLiteral("bob"), QStringLiteral("bob"), QStringLiteral("b1")));
        // Account and partner differ from the first line's only in letter case, so a2 must join
        // a1's conversation. For an outgoing line the conversation is still the partner, while the
        // sender is the user.
        store.keep(QStringLiteral("ME"),
                   line(QStringLiteral("ALICE"), Me, QStringLiteral("a2"), KeptLine::Kind::Private,
                        KeptLine::Direction::Outgoing));
        store.keep(Me, line(QStringLiteral("alice"), QStringLiteral("alice"), QStringLiteral("r1"),
                            KeptLine::Kind::Room));
        store.keep(QStringLiteral("other"),
                   line(QStringLiteral("alice"), QStringLiteral("alice"), QStringLiteral("o1")));
        store.keep(Me,
                   line(QStringLiteral("Alice"), QStringLiteral("alice"), QStringLiteral("a3")));
        store.commit();

        // An id of 0 means there is no such conversation, as the lookup of carol below expects.
        const qint64 alice =
            store.findConversation(Me, KeptLine::Kind::Private, QStringLiteral("aLiCe"));
        QVERIFY(alice != 0);
        QCOMPARE(texts(store.lastLines(alice, 20)),
                 (QStringList{QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("a3")}));
        // The limit of 2 drops a1, the oldest, and what is left still runs from old to new.
        QCOMPARE(texts(store.lastLines(alice, 2)),
                 (QStringList{QStringLiteral("a2"), QStringLiteral("a3")}));
        const QList<KeptLine> all = store.lastLines(alice, 20);
        QCOMPARE(all[1].direction, KeptLine::Direction::Outgoing);
        QCOMPARE(all[1].sender, Me);
        QCOMPARE(all[0].font, QStringLiteral("Arial"));
        QCOMPARE(all[0].size, QStringLiteral("10"));
        QCOMPARE(all[0].style, QStringLiteral("B"));
        QCOMPARE(all[0].time, QDateTime(QDate(2026, 12, 18), QTime(10, 2, 11), Qt::UTC));
        QCOMPARE(all[0].conversation, QStringLiteral("alice")); // as first written

        const qint64 room =
            store.findConversation(Me, KeptLine::Kind::Room, QStringLiteral("alice"));
        QVERIFY(room != 0 && room != alice);
        QCOMPARE(texts(store.lastLines(room, 20)), QStringList{QStringLiteral("r1")});
        QCOMPARE(store.findConversation(Me, KeptLine::Kind::Private, QStringLiteral("carol")), 0);

        // The latest conversation first: alice's (a3), the other account's, the room, bob.
        const QList<HistoryStore::Conversation> list = store.conversations();
        QCOMPARE(list.size(), 4);
        QCOMPARE(list[0].id, alice);
        QCOMPARE(list[1].account, QStringLiteral("other"));
        QCOMPARE(list[2].kind, KeptLine::Kind::Room);
        QCOMPARE(list[3].name, QStringLiteral("bob"));
    }

    // One batch is one transaction: another connection sees none of it before the commit and
    // all of it after; the lines outlive the store.
    void batchIsOneTransaction() {
        HistoryStore store(file());
        // Opened before the lines are kept, so the test also shows that a connection already open
        // sees the batch once it is committed.
        HistoryStore reader(file());
        for (int i = 0; i < 5; ++i)
            store.keep(Me, line(QStringLiteral("bob"), QStringLiteral("bob"),
                                QStringLiteral("batch%%line%%%1").arg(i)));
        // keep() has opened the transaction by itself, and it stays open until commit().
        QVERIFY(store.inTransaction());
        QCOMPARE(reader.search(QStringLiteral("batch"), 100).size(), 0);
        // The store's own reads see what it has not committed yet.
        QCOMPARE(store.search(QStringLiteral("batch"), 100).size(), 5);
        store.commit();
        QVERIFY(!store.inTransaction());
        QCOMPARE(reader.search(QStringLiteral("batch"), 100).size(), 5);
    }

    void survivesReopening() {
        {
            // The inner block closes this store, so the lines are read below by a new connection
            // that shares nothing with it but the file.
            HistoryStore store(file());
            store.keep(Me,
                       line(QStringLiteral("bob"), QStringLiteral("bob"), QStringLiteral("kept")));
            store.commit();
        }
        HistoryStore again(file());
        const qint64 bob =
            again.findConversation(Me, KeptLine::Kind::Private, QStringLiteral("bob"));
        QCOMPARE(texts(again.lastLines(bob, 20)), QStringList{QStringLiteral("kept")});
    }

    // The rows expect words to be matched from their start: "hel" finds hello (0), helpdesk (3)
    // and help (4), while "ello" finds nothing. With the newest first, that gives 4, 3, 0.
    void search_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QList<int>>("found"); // corpus lines, the newest first

        QTest::newRow("whole word") << "hello" << QList<int>{0};
        QTest::newRow("prefix") << "hel" << QList<int>{4, 3, 0};
        QTest::newRow("one letter prefix") << "h" << QList<int>{4, 3, 0};
        QTest::newRow("letter case") << "HELLO" << QList<int>{0};
        QTest::newRow("not inside a word") << "ello" << QList<int>{};
        QTest::newRow("every word required") << "hel the" << QList<int>{0};
        QTest::newRow("word order aside") << "you hello" << QList<int>{0};
        QTest::newRow("accent in the line") << "cafe" << QList<int>{1};
        QTest::newRow("accent in the query") << "CAFÉ" << QList<int>{1};
        QTest::newRow("cyrillic prefix") << "прив" << QList<int>{2};
        QTest::newRow("cyrillic other case") << "ДЕЛА" << QList<int>{2};
        QTest::newRow("japanese prefix") << "日本" << QList<int>{6};
        QTest::newRow("after a line break") << "second" << QList<int>{4};
        QTest::newRow("spaces were markers") << "there" << QList<int>{0};
        QTest::newRow("inside a link") << "example" << QList<int>{3};
        QTest::newRow("quote in the query") << "\"marks" << QList<int>{5};
        QTest::newRow("query syntax is text") << "fine OR hello" << QList<int>{};
        // The star changes nothing, since words are prefixes anyway: "fi" finds fine (5) and first
        // (4).
        QTest::newRow("star is text") << "fi*" << QList<int>{5, 4};
        QTest::newRow("only punctuation") << "?!" << QList<int>{};
        QTest::newRow("empty") << "" << QList<int>{};
        QTest::newRow("no such word") << "zebra" << QList<int>{};
    }

    void search() {
        QFETCH(QString, query);
        QFETCH(QList<int>, found);
        HistoryStore store(file());
        // keep() returns the line's id, and its position in this list is the corpus number, so
        // matches translate back to the numbers in the rows. An unknown id would give -1 and fail
        // the comparison.
        QList<qint64> ids;
        for (const QString& text : Corpus)
            ids << store.keep(Me, line(QStringLiteral("bob"), QStringLiteral("bob"), text));
        store.commit();
        QList<int> got;
        for (const HistoryStore::Match& match : store.search(query, 100))
            got << int(ids.indexOf(match.line));
        QCOMPARE(got, found);
    }

    // The words found are marked in the readable text; the result names its line.
    void searchMarksTheWordsFound() {
        HistoryStore store(file());
        store.keep(Me, line(QStringLiteral("bob"), QStringLiteral("bob"),
                            QStringLiteral("Hello%%there,%%hello%%again")));
        // Kept in bob's conversation but sent by carol, so the match must take its sender from the
        // line and not from the conversation.
        const qint64 id = store.keep(Me, line(QStringLiteral("bob"), QStringLiteral("carol"),
                                              QStringLiteral("Über%%den%%Fluss")));
        store.commit();
        const QList<HistoryStore::Match> matches = store.search(QStringLiteral("hell"), 10);
        QCOMPARE(matches.size(), 1);
        const QString s(HistoryStore::MatchStart), e(HistoryStore::MatchEnd);
        // The prefix "hell" marks the whole word, at both places and in the letter case of the
        // line, and %% has become a space.
        QCOMPARE(matches[0].text, s + "Hello" + e + " there, " + s + "hello" + e + " again");
        QCOMPARE(matches[0].sender, QStringLiteral("bob"));
        // The query has no umlaut and no capitals, and its second word is cut short; the marked
        // text still has the line's own spelling and whole words.
        const QList<HistoryStore::Match> umlaut = store.search(QStringLiteral("uber flu"), 10);
        QCOMPARE(umlaut.size(), 1);
        QCOMPARE(umlaut[0].line, id);
        QCOMPARE(umlaut[0].sender, QStringLiteral("carol"));
        QCOMPARE(umlaut[0].text, s + QStringLiteral("Über") + e + " den " + s + "Fluss" + e);
    }

    void searchKeepsTheNewestWithinTheLimit() {
        HistoryStore store(file());
        for (int i = 0; i < 30; ++i)
            store.keep(Me, line(QStringLiteral("bob"), QStringLiteral("bob"),
                                QStringLiteral("number%%%1").arg(i)));
        store.commit();
        // Thirty lines match, numbered 0 to 29. The limit of 10 must cut the oldest, which leaves
        // 29 down to 20.
        const QList<HistoryStore::Match> matches = store.search(QStringLiteral("numb"), 10);
        QCOMPARE(matches.size(), 10);
        QVERIFY(matches.first().text.endsWith(QStringLiteral(" 29")));
        QVERIFY(matches.last().text.endsWith(QStringLiteral(" 20")));
    }

    void linesAroundALine() {
        HistoryStore store(file());
        QList<qint64> ids;
        for (int i = 0; i < 10; ++i)
            ids << store.keep(
                Me, line(QStringLiteral("bob"), QStringLiteral("bob"), QString::number(i)));
        // This line directly follows bob's last one but belongs to another conversation, so it
        // must not appear when lines after ids[9] are asked for.
        store.keep(Me, line(QStringLiteral("carol"), QStringLiteral("carol"), QStringLiteral("c")));
        store.commit();
        const qint64 bob =
            store.findConversation(Me, KeptLine::Kind::Private, QStringLiteral("bob"));
        // The first number counts lines before the given one, the second starts with the line
        // itself: 3 and 4 come before, then 5, 6 and 7 make three.
        QCOMPARE(texts(store.linesAround(bob, ids[5], 2, 3)),
                 (QStringList{"3", "4", "5", "6", "7"}));
        QCOMPARE(texts(store.linesAround(bob, ids[0], 2, 2)), (QStringList{"0", "1"}));
        QCOMPARE(texts(store.linesAround(bob, ids[9], 1, 5)), (QStringList{"8", "9"}));
    }

    // A conversation reads the same whether its lines are indexed, kept since the last batch,
    // or some of each: the last lines, the lines around one on both sides of the boundary, and
    // the order of the conversations by their latest line.
    void readsAcrossTheIndexedBoundary_data() {
        // How many of bob's lines are kept before the index is brought up to date; the later ones
        // wait unindexed.
        QTest::addColumn<int>("indexedAfter");
        QTest::newRow("none indexed") << 0;
        QTest::newRow("first line") << 1;
        QTest::newRow("half") << 6;
        QTest::newRow("all but the last") << 11;
        QTest::newRow("all") << 12;
    }
    void readsAcrossTheIndexedBoundary() {
        QFETCH(int, indexedAfter);
        HistoryStore store(file());
        QList<qint64> ids;
        // bob 0..11 with carol's lines between; carol's last line comes before bob's last.
        for (int i = 0; i < 12; ++i) {
            if (i == indexedAfter) {
                store.commit();
                store.indexPending();
            }
            ids << store.keep(
                Me, line(QStringLiteral("bob"), QStringLiteral("bob"), QString::number(i)));
            // Gives carol the lines c0, c4 and c8. They lie between bob's, so the ids within his
            // conversation have gaps and a read can't just count ids up or down.
            if (i % 4 == 0)
                store.keep(Me, line(QStringLiteral("carol"), QStringLiteral("carol"),
                                    QStringLiteral("c%1").arg(i)));
        }
        store.commit();
        // The loop ends at 11 and doesn't reach 12, so the fully indexed case is made here, after
        // the last commit.
        if (indexedAfter == 12)
            store.indexPending();
        // Makes sure that the row has the state it is named for: lines are waiting in all rows but
        // the last.
        QCOMPARE(store.unindexedLines() > 0, indexedAfter < 12);
        const qint64 bob =
            store.findConversation(Me, KeptLine::Kind::Private, QStringLiteral("bob"));
        const qint64 carol =
            store.findConversation(Me, KeptLine::Kind::Private, QStringLiteral("carol"));
        QCOMPARE(texts(store.lastLines(bob, 3)), (QStringList{"9", "10", "11"}));
        QCOMPARE(texts(store.lastLines(bob, 100)),
                 (QStringList{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}));
        QCOMPARE(texts(store.lastLines(carol, 2)), (QStringList{"c4", "c8"}));
        // With 6 lines indexed the boundary lies right before ids[6], so the three lines before it
        // come from the indexed part and the three from it on are still waiting.
        QCOMPARE(texts(store.linesAround(bob, ids[6], 3, 3)),
                 (QStringList{"3", "4", "5", "6", "7", "8"}));
        QCOMPARE(texts(store.linesAround(bob, ids[1], 4, 20)).size(), 12);
        const QList<HistoryStore::Conversation> list = store.conversations();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0].id, bob);
        QCOMPARE(list[1].id, carol);
        // A search indexes what waits first and finds every line.
        QCOMPARE(store.search(QStringLiteral("c"), 100).size(), 3);
        QCOMPARE(store.unindexedLines(), 0);
        QCOMPARE(texts(store.lastLines(bob, 3)), (QStringList{"9", "10", "11"}));
    }

    // A history of the first version (its lines indexed by conversation as they were kept, the
    // last ones not in the full-text index yet) opens as the current version with every line:
    // read per conversation, found by a search, deleted with its conversation.
    void upgradesTheFirstVersion() {
        {
            // The old file is built with plain SQL, since the store itself would create the
            // current version.
            sqlite3* db = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(file()).constData(), &db), SQLITE_OK);
            const char* const version1[] = {
                "PRAGMA journal_mode=WAL",
                "CREATE TABLE conversations (id INTEGER PRIMARY KEY, account TEXT NOT NULL, "
                "account_key TEXT NOT NULL, kind INTEGER NOT NULL, name TEXT NOT NULL, "
                "name_key TEXT NOT NULL, UNIQUE (account_key, kind, name_key))",
                "CREATE TABLE lines (id INTEGER PRIMARY KEY, conversation INTEGER NOT NULL, "
                "time INTEGER NOT NULL, direction INTEGER NOT NULL, sender TEXT NOT NULL, "
                "chat TEXT NOT NULL, body TEXT NOT NULL, font TEXT NOT NULL, size TEXT NOT NULL, "
                "style TEXT NOT NULL)",
                "CREATE INDEX lines_by_conversation ON lines (conversation, id)",
                "CREATE VIRTUAL TABLE lines_text USING fts5(body, content='lines', "
                "content_rowid='id', tokenize='unicode61 remove_diacritics 2', prefix='1 2 3')",
                "CREATE TABLE indexed (up_to INTEGER NOT NULL)",
                "INSERT INTO indexed (up_to) VALUES (0)",
                "CREATE TRIGGER lines_unindexed AFTER DELETE ON lines BEGIN INSERT INTO "
                "lines_text (lines_text, rowid, body) VALUES ('delete', old.id, old.body); END",
                "INSERT INTO conversations VALUES (1, 'me', 'me', 0, 'Bob', 'bob')",
                "INSERT INTO conversations VALUES (2, 'me', 'me', 0, 'carol', 'carol')",
                "INSERT INTO lines VALUES (1, 1, 1000, 0, 'Bob', 'old%%one', 'old one', 'Arial', "
                "'10', '')",
                "INSERT INTO lines VALUES (2, 2, 2000, 0, 'carol', 'old%%two', 'old two', 'Arial', "
                "'10', '')",
                "INSERT INTO lines_text (rowid, body) SELECT id, body FROM lines",
                "UPDATE indexed SET up_to = 2",
                "INSERT INTO lines VALUES (3, 1, 3000, 1, 'me', 'old%%three', 'old three', "
                "'Arial', '10', 'B')",
                "PRAGMA user_version=1",
            };
            for (const char* statement : version1)
                QCOMPARE(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK);
            // Closed before the store opens the file, so the upgrade meets no other connection.
            sqlite3_close(db);
        }
        HistoryStore store(file());
        const qint64 bob =
            store.findConversation(Me, KeptLine::Kind::Private, QStringLiteral("bob"));
        // The id from the old file is still the conversation's id, and the lookup works on the key
        // while the name kept is 'Bob'.
        QCOMPARE(bob, 1);
        QCOMPARE(texts(store.lastLines(bob, 20)), (QStringList{"old%%one", "old%%three"}));
        QCOMPARE(store.lastLines(bob, 20).last().style, QStringLiteral("B"));
        QCOMPARE(store.conversations().first().id, bob);
        QCOMPARE(store.search(QStringLiteral("old"), 10).size(), 3);
        QCOMPARE(store.search(QStringLiteral("three"), 10).size(), 1);
        store.deleteConversation(bob);
        QCOMPARE(store.search(QStringLiteral("old"), 10).size(), 1);
        QCOMPARE(store.conversations().size(), 1);
        {
            // Opened again: the current version, nothing upgraded twice.
            HistoryStore again(file());
            QCOMPARE(again.search(QStringLiteral("two"), 10).size(), 1);
        }
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(file()).constData(), &db), SQLITE_OK);
        sqlite3_stmt* version = nullptr;
        // Read through a plain connection, because the number has to be in the file itself. Had it
        // stayed at 1, the file would still count as one of the first version.
        sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &version, nullptr);
        QCOMPARE(sqlite3_step(version), SQLITE_ROW);
        const int found = sqlite3_column_int(version, 0);
        sqlite3_finalize(version);
        sqlite3_close(db);
        QCOMPARE(found, HistoryStore::SchemaVersion);
    }

    // Deleting one conversation takes its lines out of the list and the search; the others
    // stay. Deleting everything leaves an empty history that keeps lines again.
    void deletes() {
        HistoryStore store(file());
        store.keep(
            Me, line(QStringLiteral("bob"), QStringLiteral("bob"), QStringLiteral("secret%%one")));
        store.keep(Me, line(QStringLiteral("carol"), QStringLiteral("carol"),
                            QStringLiteral("secret%%two")));
        store.commit();
        const qint64 bob =
            store.findConversation(Me, KeptLine::Kind::Private, QStringLiteral("bob"));
        store.deleteConversation(bob);
        // The conversation goes together with its lines: the lookup gives 0, as if nothing had
        // been kept for bob.
        QCOMPARE(store.findConversation(Me, KeptLine::Kind::Private, QStringLiteral("bob")), 0);
        QCOMPARE(store.conversations().size(), 1);
        const QList<HistoryStore::Match> left = store.search(QStringLiteral("secret"), 10);
        QCOMPARE(left.size(), 1);
        QCOMPARE(left[0].sender, QStringLiteral("carol"));
        // A line kept after the delete opens the conversation anew.
        store.keep(Me, line(QStringLiteral("bob"), QStringLiteral("bob"), QStringLiteral("again")));
        store.commit();
        QCOMPARE(store.conversations().size(), 2);

        // At this point carol's old line and bob's new one are in the history, so both words
        // searched for below had a match before this call.
        store.deleteAll();
        QCOMPARE(store.conversations().size(), 0);
        QCOMPARE(store.search(QStringLiteral("secret"), 10).size(), 0);
        QCOMPARE(store.search(QStringLiteral("again"), 10).size(), 0);
        store.keep(Me,
                   line(QStringLiteral("dave"), QStringLiteral("dave"), QStringLiteral("fresh")));
        store.commit();
        QCOMPARE(store.search(QStringLiteral("fre"), 10).size(), 1);

        // The deleted text is not left in the file.
        QFile raw(file());
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QVERIFY(!raw.readAll().contains("secret"));
    }

    void refusesWhatItCannotUse_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not a database") << QByteArray(4096, 'x');
        // Starts like a real database: 15 characters and a zero byte make the 16-byte signature,
        // and 4080 bytes of 0xFF bring the content to 4096. The signature is right, so the file
        // has to be refused for what follows it.
        QByteArray header("SQLite format 3");
        // Appended separately, because a QByteArray made from a string literal ends before the
        // literal's zero byte.
        header.append('\0');
        header.append(QByteArray(4080, '\xff'));
        QTest::newRow("damaged header") << header;
    }

    void refusesWhatItCannotUse() {
        QFETCH(QByteArray, content);
        QFile damaged(file());
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(content);
        damaged.close();
        // The constructor itself has to throw; the line after it is reached only when it doesn't.
        try {
            HistoryStore store(file());
            QFAIL("a damaged file was opened");
        } catch (const Failure& failure) {
            // The number and the source are checked too, so that a failure of another kind doesn't
            // pass for the refusal expected here.
            QCOMPARE(failure.number(), int(Failure::DatabaseError));
            QCOMPARE(failure.source(), HistoryStore::FailureSource);
        }
    }

    void refusesANewerSchema() {
        { HistoryStore store(file()); }
        // A later version of the program has been here.
        {
            // The store above is closed by now. SQLite copies the log into the file when the last
            // connection closes, so the header to be changed is really there.
            QFile f(file());
            QVERIFY(f.open(QIODevice::ReadWrite));
            // user_version is the big-endian integer at offset 60 of the header.
            f.seek(60);
            // Only the lowest byte is set, which works for numbers up to 255. If SchemaVersion
            // were 2, the bytes would be 0, 0, 0, 3.
            const char version[4] = {0, 0, 0, char(HistoryStore::SchemaVersion + 1)};
            f.write(version, 4);
        }
        try {
            HistoryStore store(file());
            QFAIL("a newer schema was opened");
        } catch (const Failure& failure) {
            QVERIFY(failure.description().contains(QStringLiteral("newer")));
        }
    }

    void refusesAFolderItCannotWrite() {
        const QString folder = m_dir->filePath(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(folder));
        // The folder is created first and locked afterwards, so that creating the database in it
        // is the step that fails.
        ReadOnlyPath locked(folder);
        if (!locked.effective())
            QSKIP("this file system cannot keep root from writing");
        QVERIFY_THROWS_EXCEPTION(Failure, HistoryStore(folder + QStringLiteral("/history.db")));
    }

    // A query becomes one quoted prefix term per word. The quotes turn an operator such as OR into
    // a plain word, and a quote inside a word is doubled, so that it doesn't end the term early.
    void matchExpression_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("expression");
        QTest::newRow("words") << "hello  world"
                               << "\"hello\"* \"world\"*";
        QTest::newRow("quote doubled") << "say\"hi"
                                       << "\"say\"\"hi\"*";
        QTest::newRow("operators quoted") << "a OR b"
                                          << "\"a\"* \"OR\"* \"b\"*";
        QTest::newRow("punctuation dropped") << "- ?? x"
                                             << "\"x\"*";
        QTest::newRow("nothing") << "   "
                                 << "";
    }

    void matchExpression() {
        QFETCH(QString, query);
        QFETCH(QString, expression);
        QCOMPARE(HistoryStore::matchExpression(query), expression);
    }

    void readableText_data() {
        QTest::addColumn<QString>("chat");
        QTest::addColumn<QString>("readable");
        const QString start(HistoryStore::MatchStart);
        const QString end(HistoryStore::MatchEnd);
        QTest::newRow("plain") << "plain text"
                               << "plain text";
        QTest::newRow("spaces") << "a%%b%%%%c"
                                << "a b  c";
        // Pairs are taken from the left: the first two of the three percent signs make the space
        // and the third one stays.
        QTest::newRow("odd percent") << "100%%%"
                                     << "100 %";
        QTest::newRow("lone percent at the end") << "5%"
                                                 << "5%";
        // Only a CR directly before an LF is dropped. In \r\r\n the first CR therefore stays, and
        // so does the one at the end of the text.
        QTest::newRow("line breaks") << "one\r\ntwo\r\r\nthree\r"
                                     << "one\ntwo\r\nthree\r";
        QTest::newRow("marks left out") << start + "a%%b" + end << "a b";
        // A mark between two halves joins them as the text shows them.
        QTest::newRow("mark inside a space") << "a%" + start + "%b"
                                             << "a%%b";
        QTest::newRow("empty") << ""
                               << "";
    }

    void readableText() {
        QFETCH(QString, chat);
        QFETCH(QString, readable);
        QCOMPARE(HistoryStore::readableText(chat), readable);
    }

    // Every text of a line comes back exactly as it was kept, whatever its characters, and
    // an empty one as empty.
    void keepsTextsExactly_data() {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("chat");
        QTest::addColumn<QString>("font");
        QTest::addColumn<QString>("style");
        QTest::newRow("ascii") << "bob"
                               << "hello%%there"
                               << "Arial"
                               << "B";
        QTest::newRow("accents and scripts") << "zoë"
                                             << "café%%Привет%%日本語"
                                             << "MS Sans Serif"
                                             << "";
        // Each of these symbols takes two QChars, a surrogate pair, so a conversion that treated
        // the halves separately would damage them.
        QTest::newRow("outside the basic plane") << "a\U0001F600"
                                                 << "\U0001F600%%\U0001D11E"
                                                 << ""
                                                 << "BIU";
        // Without a space in it, this is one word of 20000 characters, which tests the index as
        // well as the stored text.
        QTest::newRow("long") << "bob" << QString(20000, QLatin1Char('x')) << "Arial"
                              << "I";
    }

    void keepsTextsExactly() {
        QFETCH(QString, sender);
        QFETCH(QString, chat);
        QFETCH(QString, font);
        QFETCH(QString, style);
        HistoryStore store(file());
        // The conversation is bob whatever the row's sender, so the lookup below works for all
        // rows.
        KeptLine kept = line(QStringLiteral("bob"), sender, chat);
        kept.font = font;
        kept.style = style;
        // A null string, which Qt compares equal to an empty one, so the check below holds
        // whichever of the two comes back.
        kept.size = QString();
        store.keep(Me, kept);
        store.commit();
        // Reads through a second connection, so the texts compared come out of the database and
        // not from anything the first store still holds.
        HistoryStore again(file());
        const QList<KeptLine> lines = again.lastLines(
            again.findConversation(Me, KeptLine::Kind::Private, QStringLiteral("bob")), 5);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].sender, sender);
        QCOMPARE(lines[0].chatText, chat);
        QCOMPARE(lines[0].font, font);
        QCOMPARE(lines[0].size, QString());
        QCOMPARE(lines[0].style, style);
        // The readable text is what the index holds.
        const QString firstWord = HistoryStore::readableText(chat).section(QLatin1Char(' '), 0, 0);
        // The first half of a surrogate pair is neither letter nor digit to QChar, so the row
        // outside the basic plane skips the search. front() needs a word that isn't empty, so a
        // new row's chat must not be empty or begin with a space.
        if (firstWord.front().isLetterOrNumber())
            QCOMPARE(again.search(firstWord, 5).size(), 1);
    }

    // A commit appends to the write-ahead log and waits for no copy into the file; the copy
    // comes after checkpoint(), and leaves the lines readable from a new connection.
    void checkpointCopiesTheLogIntoTheFile() {
        HistoryStore store(file());
        // Nothing has been kept yet, so the size measured next is that of a new history, and the
        // growth is judged against it.
        store.commit();
        const qint64 empty = QFileInfo(file()).size();
        // Makes 100 commits of 20 lines each. The last falls on i = 1999, so no transaction is
        // open when the indexing starts.
        for (int i = 0; i < 2000; ++i) {
            store.keep(Me, line(QStringLiteral("bob"), QStringLiteral("bob"),
                                QStringLiteral("line%%%1%%of%%a%%long%%conversation").arg(i)));
            if (i % 20 == 19)
                store.commit();
        }
        // Indexing writes to the database too, and these writes must also stay in the log: the
        // file still has its first size afterwards.
        store.indexPending();
        QCOMPARE(QFileInfo(file()).size(), empty);
        store.checkpoint();
        // Polled, since the copy may end after checkpoint() has returned. The bound asks for more
        // than 80000 bytes of growth, 40 for each of the 2000 lines.
        QTRY_VERIFY(QFileInfo(file()).size() > empty + 2000 * 40);
        HistoryStore reader(file());
        // The limit of 3000 is above the number kept, so lines read twice would show in the count
        // just as missing ones would.
        QCOMPARE(reader
                     .lastLines(reader.findConversation(Me, KeptLine::Kind::Private,
                                                        QStringLiteral("bob")),
                                3000)
                     .size(),
                 2000);
        // Deleting clears the log while no copy runs.
        store.checkpoint();
        // Follows checkpoint() without a wait, so the delete has to deal with a copy that may
        // still be under way.
        store.deleteConversation(
            store.findConversation(Me, KeptLine::Kind::Private, QStringLiteral("bob")));
        // SQLite keeps the log beside the database under this name. A size of 0 means that no
        // earlier page with the deleted lines remains in it.
        QCOMPARE(QFileInfo(file() + QStringLiteral("-wal")).size(), 0);
    }
};

// The tests need no window, but they do need the application object, whose events are handled
// while QTRY_VERIFY waits.
QTEST_GUILESS_MAIN(TestHistoryStore)
#include "tst_historystore.moc"
