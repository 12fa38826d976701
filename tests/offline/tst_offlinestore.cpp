/*
 * Tests the store that keeps offline messages in an SQLite file, and the functions that split a
 * received record into rows for it. Rows go in through the store or a whole record and are read
 * back through a fresh store or a plain connection that bypasses the store's own code. A fresh
 * temporary folder is made before each data row, so no database carries over. The crash and
 * disk-full tests start this same program as a child process, which main() recognises by its first
 * argument; the parent then checks that the file holds whole transactions.
 */
#include "offline/offlinemessagestore.h"
#include "offline/storeofflinemessages.h"
#include "support/readonlypath.h"
#include "wire/failure.h"
#include "wire/wirecodec.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <optional>

namespace {

// A second, independent look at a database file, for what the store does not show.
class RawDb {
public:
    // Qt keeps connections in a registry by name, and adding a second one under a name in use
    // replaces the first. The counter gives each object its own name (raw-1, raw-2 and so on), so
    // several can be open at once.
    explicit RawDb(const QString& file)
        : m_name(QStringLiteral("raw-%1").arg(++serial())) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(file);
        // SQLite creates a missing file here, which the tests that prepare their own tables rely
        // on. It doesn't read the content of an existing one yet, so a damaged file shows up at
        // the first statement.
        if (!db.open())
            qFatal("cannot open %s", qPrintable(file));
    }
    ~RawDb() {
        {
            // The handle lives in its own block because removeDatabase() must run when no
            // QSqlDatabase copy of the connection is left; otherwise Qt warns that it is still in
            // use. The false argument keeps the lookup from opening the connection again.
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    // All rows of a statement; an empty list with `ok` false when it is refused.
    QList<QVariantList> rows(const QString& statement, bool* ok = nullptr) const {
        // The query is built on the connection looked up by name, so the class holds no
        // QSqlDatabase member that would outlive the removal in the destructor.
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        QList<QVariantList> result;
        const bool done = query.exec(statement);
        if (ok)
            *ok = done;
        // A refused statement skips the loop and gives an empty list. A statement that succeeds
        // without rows gives the same list, so callers that must tell the two apart pass `ok`.
        while (done && query.next()) {
            QVariantList row;
            for (int i = 0; i < query.record().count(); ++i)
                row.append(query.value(i));
            result.append(row);
        }
        return result;
    }
    // First column of the first row. A refused statement or an empty result gives an invalid
    // QVariant, which reads as 0 or as an empty string, so the comparison in the test fails
    // instead of indexing an empty list.
    QVariant value(const QString& statement) const {
        const auto all = rows(statement);
        return all.isEmpty() || all.first().isEmpty() ? QVariant() : all.first().first();
    }

private:
    // A static inside a function gives one counter shared by all objects of the class without a
    // definition outside it. It isn't reset between tests, so names don't repeat within a run.
    static int& serial() {
        static int n = 0;
        return n;
    }
    QString m_name;
};

struct Row {
    QString message;
    QString fromwho;
    QString senttime;
};

// Zero is left out, so the result comes from the 255 bytes 1 to 255. Going through the wire
// decoder gives the characters a received text would really hold.
QString allBytesDecoded() {
    QByteArray bytes;
    for (int b = 1; b <= 255; ++b)
        bytes.append(char(b));
    return Wire::fromWire(bytes);
}

// The field of a "+OM" record: each entry text, sender and time; entry `malformedAt` (when
// not negative) has no parts at all.
QString offlineField(const QList<OfflineMessageEntry>& entries, qsizetype malformedAt = -1) {
    // The separator stands before an entry, not between entries, so the field begins with one. The
    // reader drops what precedes the first separator, and without the leading one the first
    // message would be lost. Only text, sender and time are written; the other members of an entry
    // are not used.
    QString field;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        field += Wire::ListEntrySeparator;
        // The index counts from 0, so the default of -1 matches no entry. The malformed entry
        // replaces the real one at that place, and the entries after it are still written, which
        // lets a test show that they are not stored.
        if (i == malformedAt) {
            field += QStringLiteral("an entry without its parts");
            continue;
        }
        field += entries[i].text + Wire::PartSeparator + entries[i].sender + Wire::PartSeparator +
                 entries[i].timeSent;
    }
    return field;
}

// The messages of the big records: every one different, with quotes, SQL text, "%%" and now
// and then every byte value in the text and the sender.
QList<OfflineMessageEntry> bigRecord(int record, int count) {
    // Each entry depends on the record number and its own index, not on `count`, so a shorter
    // record is an exact prefix of a longer one. Entry 107 of record 2 starts with r2m107, its
    // sender is o'sender33 (107 % 37) and its time 24/12/2004 10:47 PM. QString::arg leaves the
    // doubled percent signs as they are.
    static const QString allBytes = allBytesDecoded();
    QList<OfflineMessageEntry> entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i) {
        OfflineMessageEntry entry;
        entry.text =
            QStringLiteral("r%1m%2%%it's%%\"q\"%%'); DROP TABLE messages;--").arg(record).arg(i);
        entry.sender = QStringLiteral("o'sender%1").arg(i % 37);
        // Matches entries 7, 107, 207 and so on, 100 of them in a record of 10,000. These rows are
        // longer by 255 characters in both text and sender, so row sizes vary within a record.
        if (i % 100 == 7) {
            entry.text += allBytes;
            entry.sender += allBytes;
        }
        entry.timeSent = QStringLiteral("%1/12/2004 10:%2 PM").arg(i % 28 + 1).arg(i % 60);
        entry.wellFormed = true;
        entries.append(entry);
    }
    return entries;
}

// Not a multiple of the 32 rows that go into one insert: 312 full groups make 9,984 rows and the
// last 16 go in as a short group, so big records exercise both paths.
constexpr int BigRecordSize = 10000;
const QString Receiver = QStringLiteral("bob");
// Passed as the first argument when the test starts itself again. main() compares against these
// same constants, so parent and child can't disagree about the spelling.
const char* const StoreChildFlag = "--store-child";
const char* const FullDiskChildFlag = "--full-disk-child";

// What the durability runs store: `records` big records one after another, each entry
// `malformedAt` (when not negative) without its parts. The rows they leave, in order.
QList<OfflineMessageEntry> expectedRows(int records, int malformedAt) {
    // A record with a malformed entry leaves the entries before it, so its share is cut to
    // `malformedAt` rows. Four records give 40,000 rows when whole and 24,000 when entry 6000 is
    // malformed.
    QList<OfflineMessageEntry> rows;
    for (int r = 0; r < records; ++r)
        rows += bigRecord(r, malformedAt < 0 ? BigRecordSize : malformedAt);
    return rows;
}

// Empty when the file is whole and holds a prefix of `expected` made of whole transactions
// of `transaction` rows; otherwise what is wrong.
QString prefixProblem(const QString& file, const QList<OfflineMessageEntry>& expected,
                      int transaction, qsizetype* stored) {
    {
        // This is the first connection to read the file after a child was killed, so SQLite rolls
        // back a journal left behind at this point. It is closed at the end of the block, before
        // the store opens the file. A file that can't be read gives an empty answer, which also
        // differs from "ok".
        RawDb raw(file);
        const QString integrity = raw.value("PRAGMA integrity_check").toString();
        if (integrity != QLatin1String("ok"))
            return QStringLiteral("integrity_check: ") + integrity;
    }
    // The store creates a missing table, so a child killed before it wrote anything yields zero
    // rows, which counts as a valid, empty prefix.
    OfflineMessageStore store(file);
    // `stored` is set once the rows are read. After a failed integrity check it keeps the caller's
    // value.
    const QList<StoredMessage> rows = store.selectMessages(Receiver);
    *stored = rows.size();
    // The size comparison comes first because the loop below indexes `expected` with the row
    // number. With transactions of 6,000 rows, 0, 6,000 or 12,000 rows pass, while 6,016 leaves a
    // remainder of 16 and shows that part of a transaction was kept.
    if (rows.size() > expected.size() || rows.size() % transaction != 0)
        return QStringLiteral("%1 rows is not a number of whole records").arg(rows.size());
    // Comparing by position catches a lost, doubled or swapped row as well as a changed one, since
    // the texts of the big records all differ.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const StoredMessage& row = rows[i];
        if (row.message != expected[i].text || row.fromwho != expected[i].sender ||
            row.senttime != expected[i].timeSent || row.touser != Receiver || row.read != "1")
            return QStringLiteral("row %1 is not the message stored at that place").arg(i);
    }
    return QString();
}

// The child of the durability test: stores the big records until it is killed.
int runStoreChild(const QStringList& arguments) {
    // Argument 0 is the program and 1 the flag; the file, the number of records and the malformed
    // index follow in the order in which startChild passes them.
    const QString file = arguments.value(2);
    const int records = arguments.value(3).toInt();
    const int malformedAt = arguments.value(4).toInt();
    QStringList fields;
    // All fields are built before "go" is printed, so the time the parent measures, and spreads
    // its kills over, is spent storing and not preparing text. The records have their full 10,000
    // entries even when one is malformed, so good entries follow the bad one.
    for (int r = 0; r < records; ++r)
        fields << offlineField(bigRecord(r, BigRecordSize), malformedAt);
    // Tells the parent that storing begins now. Standard output to a pipe is buffered in blocks,
    // so without the flush the line would stay in the child until it ended.
    std::fputs("go\n", stdout);
    std::fflush(stdout);
    for (const QString& field : fields) {
        try {
            // One call per record, so the records are separate transactions. A kill between two
            // calls leaves whole records and a kill inside one must leave nothing of it.
            StoreOfflineMessages(file, field, Receiver);
        } catch (const Failure& failure) {
            // The dispatcher reports a malformed record and goes on with the next one.
            if (failure.number() != Failure::SubscriptOutOfRange) {
                // Any other failure ends the child with code 3, which the parent's exit code check
                // on a full run reports. The parent forwards this error channel, so the text
                // appears in the test output.
                std::fprintf(stderr, "%s\n", failure.what());
                return 3;
            }
        }
    }
    return 0;
}

// The child of the full-disk test: the process may not grow a file beyond a few pages.
int runFullDiskChild(const QStringList& arguments) {
    const QString file = arguments.value(2);
    const rlim_t limit = arguments.value(3).toULongLong();
    // Writing past the limit raises SIGXFSZ, whose default action ends the process. With the
    // signal ignored the write fails with an error instead, and SQLite can report it as it would a
    // full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    // Sets the soft and the hard limit alike. It holds for the rest of this process, which is one
    // reason for doing it in a child.
    const rlimit fileSize{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
        return 5;
    // The texts alone come to more than 400,000 bytes (10,000 entries of at least 43 characters),
    // far beyond the 65,536 the parent passes, so the record can't fit.
    const QString field = offlineField(bigRecord(0, BigRecordSize));
    try {
        StoreOfflineMessages(file, field, Receiver);
    } catch (const Failure& failure) {
        // The parent reads the number from the first line and the description from the second.
        // Exit code 0 means that the failure was reported; 2, below, that the call returned as if
        // the record had been stored.
        std::printf("%d\n%s\n", failure.number(), qPrintable(failure.description()));
        return 0;
    }
    return 2;
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data supplies the rows for the slot
// of the same name, and init() runs again before each of those rows.
class TestOfflineStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void acknowledgedRecordsAreStoredOnce();

    void storesRowsExactly_data();
    void storesRowsExactly();
    void everyByteValueSurvives();
    void rowsComeInStoredOrderForTheirUserOnly();
    void markReadAndDeleteTouchOneRow();
    void indexIsNeverReused();
    void twoConnectionsAtOnce();
    void createsWhatIsMissing_data();
    void createsWhatIsMissing();
    void synchronousIsFull();
    void failuresAreReported_data();
    void failuresAreReported();
    void closedStoreFails();

    void storesARecord_data();
    void storesARecord();
    void storesABigRecordExactly();
    void recordOnAFileThatIsNotADatabase();
    void refusedRowKeepsTheRowsBefore_data();
    void refusedRowKeepsTheRowsBefore();
    void fullDiskIsReported();
    void killedWhileStoringLeavesAPrefix_data();
    void killedWhileStoringLeavesAPrefix();

private:
    // Names the file without creating it. It stays the same path within one test, so stores opened
    // one after another share a database, and changes with the folder in init().
    QString dbFile() const { return m_dir->filePath(QStringLiteral("omess.db")); }
    std::optional<QTemporaryDir> m_dir;
};

void TestOfflineStore::init() {
    // Replacing the old QTemporaryDir deletes its folder with all files in it. Stores and raw
    // connections are locals of the test functions, so they are closed by the time the next init()
    // runs.
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
}

// The values go in as data and must come back unchanged, whatever they look like to SQL, to the
// parameter syntax or to SQLite's typing.
void TestOfflineStore::storesRowsExactly_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("fromwho");
    QTest::addColumn<QString>("senttime");
    QTest::addColumn<QString>("touser");

    QTest::newRow("plain") << "Hello%%there"
                           << "alice"
                           << "12/03/2004 10:11:12 PM"
                           << "bob";
    // The doubled percent signs stand for spaces on the wire. The store must not translate, trim
    // or collapse them.
    QTest::newRow("space markers kept") << "%%%%a%%%%%%"
                                        << "al%%ice"
                                        << "%%"
                                        << "bob";
    QTest::newRow("apostrophes") << "it's%%'quoted'%%''"
                                 << "o'neil"
                                 << "'"
                                 << "d'arcy";
    QTest::newRow("double quotes") << "say%%\"hi\""
                                   << "\"x\""
                                   << "\""
                                   << "bob";
    // These values change the statement if they are pasted into it instead of bound. The user
    // name, put between quotes, would turn the condition into touser = 'bob' OR touser<>'', which
    // matches any user with a name.
    QTest::newRow("sql text") << "'); DROP TABLE messages;--"
                              << "x'); DELETE FROM messages; --"
                              << "1' OR '1'='1"
                              << "bob' OR touser<>'";
    // The spellings SQLite accepts for statement parameters. Inside a bound value they are plain
    // text and must not be replaced.
    QTest::newRow("placeholders") << "? ?1 :a @b $c"
                                  << "?"
                                  << ":touser"
                                  << "bob";
    // Taken as numbers, 007 would come back as 7 and 0012 as 12. The typeof check in the test
    // confirms that they are kept as text.
    QTest::newRow("numbers stay texts") << "007"
                                        << "1e3"
                                        << "0012"
                                        << "42";
    QTest::newRow("empty parts") << ""
                                 << ""
                                 << ""
                                 << "bob";
    // A null QString compares equal to an empty one, so reading the row back can't tell whether
    // NULL was stored. The typeof query at the end of the test does.
    QTest::newRow("null parts") << QString() << QString() << QString() << "bob";
    QTest::newRow("line breaks, tabs, backslashes") << "a\r\nb\tc\\d\\\\"
                                                    << "\\"
                                                    << "\n"
                                                    << "bob";
    // The last character lies outside the 16-bit range and takes two QString units, so a
    // conversion that works unit by unit would break it.
    QTest::newRow("beyond Latin-1") << QString::fromUtf8("\u20ac \u2122 \u0178 \U0001F600")
                                    << QString::fromUtf8("\u00e9") << "x"
                                    << "bob";
    // 200,000 characters exceed the largest page size SQLite has (65,536 bytes), so the row must
    // be spread over several pages.
    QTest::newRow("long text") << QString(200000, u'q') << "alice"
                               << "t"
                               << "bob";
}

void TestOfflineStore::storesRowsExactly() {
    QFETCH(QString, message);
    QFETCH(QString, fromwho);
    QFETCH(QString, senttime);
    QFETCH(QString, touser);

    qint64 index = 0;
    {
        // The inserting store is closed at the end of the block. The checks below then read what
        // reached the file, not something held by the writing connection.
        OfflineMessageStore store(dbFile());
        index = store.insertMessage(message, fromwho, senttime, touser);
        QVERIFY(index > 0);
    }
    OfflineMessageStore store(dbFile());
    const QList<StoredMessage> rows = store.selectMessages(touser);
    // QCOMPARE leaves the function on a mismatch, so rows[0] is reached just when there is exactly
    // one row.
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].index, index);
    QCOMPARE(rows[0].message, message);
    QCOMPARE(rows[0].fromwho, fromwho);
    QCOMPARE(rows[0].senttime, senttime);
    QCOMPARE(rows[0].touser, touser);
    // The flag runs against its name: a new row holds "1" and counts as unopened, and markRead()
    // changes it to "0".
    QCOMPARE(rows[0].read, QStringLiteral("1"));
    QVERIFY(rows[0].isUnopened());

    // Stored as texts (no NULL for an empty part, no number for a numeric-looking one), and
    // the table is still the only thing there.
    RawDb raw(dbFile());
    // Counts rows in which all five columns have the type text. One NULL or one number among them
    // makes the count 0. The table holds a single row, so the condition needs no key.
    QCOMPARE(raw.value("SELECT count(*) FROM messages WHERE typeof(message) = 'text' AND "
                       "typeof(fromwho) = 'text' AND typeof(senttime) = 'text' AND "
                       "typeof(touser) = 'text' AND typeof(\"read\") = 'text'")
                 .toInt(),
             1);
    QCOMPARE(raw.value("SELECT count(*) FROM sqlite_master WHERE name = 'messages'").toInt(), 1);
}

void TestOfflineStore::everyByteValueSurvives() {
    // What arrives on the wire is Windows-1252: every byte value but 0 may stand in a text.
    const QString all = allBytesDecoded();
    // Shows that decoding gave one character per byte and dropped none. Without this check, a lost
    // byte would be missing from both sides of the comparisons below.
    QCOMPARE(all.size(), 255);
    {
        OfflineMessageStore store(dbFile());
        store.insertMessage(all, all, all, QStringLiteral("bob"));
    }
    OfflineMessageStore store(dbFile());
    const QList<StoredMessage> rows = store.selectMessages(QStringLiteral("bob"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].message, all);
    QCOMPARE(rows[0].fromwho, all);
    QCOMPARE(rows[0].senttime, all);
    QByteArray bytes;
    for (int b = 1; b <= 255; ++b)
        bytes.append(char(b));
    // Encoding the stored text again must give the original bytes. This also covers the byte
    // values to which Windows-1252 assigns no character.
    QCOMPARE(Wire::toWire(rows[0].message), bytes);
}

void TestOfflineStore::rowsComeInStoredOrderForTheirUserOnly() {
    OfflineMessageStore store(dbFile());
    // Users are interleaved so that order within one user can't come from order of insertion
    // alone. The names near "bob" catch loose matching: a longer name, a trailing space, and % and
    // _, which are wildcards if names are compared with LIKE.
    const QList<QPair<QString, QString>> arrivals = {
        {"bob", "m1"}, {"ann", "a1"}, {"bob", "m2"},  {"bobby", "b1"}, {"BOB", "m3"}, {"ann", "a2"},
        {"bob", "m4"}, {"", "e1"},    {"bob%", "p1"}, {"bo_", "u1"},   {"bob ", "s1"}};
    for (const auto& [user, text] : arrivals)
        store.insertMessage(text, QStringLiteral("sender"), QStringLiteral("t"), user);

    // Returns the user's texts in the order the store gives them. If an index fails to rise, it
    // returns a marker text instead, so the comparison at the call fails and names the reason.
    const auto texts = [&](const QString& user) {
        QStringList result;
        qint64 last = 0;
        for (const StoredMessage& row : store.selectMessages(user)) {
            // `last` starts at 0, so this also rejects a first index of 0 or below. An equal index
            // is rejected like a smaller one.
            if (row.index <= last)
                return QStringList{QStringLiteral("indexes out of order")};
            last = row.index;
            result << row.message;
        }
        return result;
    };
    // User names are compared without regard to letter case; nothing else matches.
    QCOMPARE(texts("bob"), (QStringList{"m1", "m2", "m3", "m4"}));
    // The row stored for "BOB" is m3, so both spellings must find it, in its place between m2 and
    // m4.
    QCOMPARE(texts("Bob"), (QStringList{"m1", "m2", "m3", "m4"}));
    QCOMPARE(texts("ann"), (QStringList{"a1", "a2"}));
    QCOMPARE(texts("bobby"), (QStringList{"b1"}));
    // A user without messages gives an empty list, not a failure.
    QCOMPARE(texts("carol"), QStringList{});
    QCOMPARE(texts("bo%"), QStringList{});
    // The empty name is an ordinary name that matches its own row; it doesn't mean all users.
    QCOMPARE(texts(""), (QStringList{"e1"}));
}

void TestOfflineStore::markReadAndDeleteTouchOneRow() {
    OfflineMessageStore store(dbFile());
    const qint64 first = store.insertMessage("one", "a", "t1", "bob");
    const qint64 second = store.insertMessage("two", "a", "t2", "bob");
    const qint64 other = store.insertMessage("x", "a", "t3", "ann");

    // The result says whether the row exists, not whether its value changed: SQLite counts a
    // matched row as updated even when the new value equals the old. So a second call still
    // returns true, while the unknown index gives false.
    QVERIFY(store.markRead(second));
    QVERIFY(store.markRead(second)); // opening it again changes nothing more
    QVERIFY(!store.markRead(9999));
    auto rows = store.selectMessages("bob");
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].read, QStringLiteral("1"));
    QCOMPARE(rows[1].read, QStringLiteral("0"));
    QVERIFY(!rows[1].isUnopened());
    QCOMPARE(rows[1].message, QStringLiteral("two")); // nothing else of the row changes
    QCOMPARE(rows[1].senttime, QStringLiteral("t2"));

    // Returns true when a row was removed, so repeating the call returns false.
    QVERIFY(store.deleteMessage(first));
    QVERIFY(!store.deleteMessage(first));
    rows = store.selectMessages("bob");
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].index, second);
    // The row of the other user shows that the update and the delete were limited to their index.
    QCOMPARE(store.selectMessages("ann").size(), 1);
    QCOMPARE(store.selectMessages("ann")[0].index, other);
    QCOMPARE(store.selectMessages("ann")[0].read, QStringLiteral("1"));
}

void TestOfflineStore::indexIsNeverReused() {
    // The window keys its rows by index; a deleted row's index must not come back for a new
    // message, or a stale key would reach another row.
    OfflineMessageStore store(dbFile());
    store.insertMessage("one", "a", "t", "bob");
    // The row with the highest index is the case that matters. With indexes 1 and 2, SQLite would
    // by default give a new row the highest existing index plus one, which is 2 again once row 2
    // is gone. With AUTOINCREMENT it is 3.
    const qint64 last = store.insertMessage("two", "a", "t", "bob");
    QVERIFY(store.deleteMessage(last));
    // Closing and reopening shows that the highest index used is remembered in the file and not by
    // the connection.
    store.close();
    OfflineMessageStore reopened(dbFile());
    QVERIFY(reopened.insertMessage("three", "a", "t", "bob") > last);
}

void TestOfflineStore::twoConnectionsAtOnce() {
    // The registry is global to the process, so the test compares with the count at its start
    // instead of assuming that it is empty.
    const int connectionsBefore = QSqlDatabase::connectionNames().size();
    {
        // The window's connection stays open while a record is stored through another one.
        OfflineMessageStore window(dbFile());
        // Reads before the other store writes. A select left unfinished here would keep a read
        // lock on the file and hold up the commit below, so the store must be done with its
        // statement when it returns.
        QCOMPARE(window.selectMessages("bob").size(), 0);
        {
            OfflineMessageStore handler(dbFile());
            // Two stores on one file have two connections. Sharing one would put the window's
            // reads inside the handler's transaction and show it the uncommitted rows.
            QCOMPARE(QSqlDatabase::connectionNames().size(), connectionsBefore + 2);
            handler.beginTransaction();
            handler.insertMessage("one", "a", "t", "bob");
            handler.insertMessage("two", "a", "t", "bob");
            // Not yet committed: the other connection does not see the rows.
            QCOMPARE(window.selectMessages("bob").size(), 0);
            handler.commit();
        }
        // The same open store sees the new rows without being reopened.
        const auto rows = window.selectMessages("bob");
        QCOMPARE(rows.size(), 2);
        // From here changes go in both directions: the window marks a row and a new store sees it,
        // then that store deletes a row and the window sees that.
        QVERIFY(window.markRead(rows[0].index));

        OfflineMessageStore again(dbFile());
        QCOMPARE(again.selectMessages("bob")[0].read, QStringLiteral("0"));
        QVERIFY(again.deleteMessage(rows[1].index));
        QCOMPARE(window.selectMessages("bob").size(), 1);
    }
    // Every connection is released when its store closes.
    QCOMPARE(QSqlDatabase::connectionNames().size(), connectionsBefore);
}

void TestOfflineStore::createsWhatIsMissing_data() {
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<QString>("setup");

    QTest::newRow("no file") << "omess.db"
                             << "none";
    // None of the three folders exists, so the store has to create the whole chain before SQLite
    // can create the file.
    QTest::newRow("folders that do not exist yet") << "a/b/c/omess.db"
                                                   << "none";
    // SQLite takes a file of zero bytes as an empty database, so this must work like a missing
    // file.
    QTest::newRow("empty file") << "omess.db"
                                << "empty";
    QTest::newRow("database without the table") << "omess.db"
                                                << "other table";
    QTest::newRow("table with rows kept") << "omess.db"
                                          << "rows";
}

void TestOfflineStore::createsWhatIsMissing() {
    QFETCH(QString, relativePath);
    QFETCH(QString, setup);
    const QString file = m_dir->filePath(relativePath);

    // The file is opened for writing and closed without a byte written, which leaves it at zero
    // length.
    if (setup == "empty") {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (setup == "other table") {
        // The raw connection makes a valid database that lacks the messages table. The note in it
        // is checked at the end, so creating the table may not replace the file.
        RawDb raw(file);
        raw.rows("CREATE TABLE notes (x TEXT)");
        raw.rows("INSERT INTO notes VALUES ('kept')");
    } else if (setup == "rows") {
        OfflineMessageStore store(file);
        store.insertMessage("old", "a", "t", "bob");
    }

    {
        OfflineMessageStore store(file);
        store.insertMessage("new", "a", "t", "bob");
        QStringList texts;
        for (const StoredMessage& row : store.selectMessages("bob"))
            texts << row.message;
        // The old row comes first, which shows that opening an existing database neither empties
        // nor recreates the table.
        const QStringList expected =
            setup == "rows" ? QStringList{"old", "new"} : QStringList{"new"};
        QCOMPARE(texts, expected);
    }

    QVERIFY(QFile::exists(file));
    RawDb raw(file);
    QStringList columns;
    // Columns 1, 2 and 5 of table_info are the name, the declared type and the place in the
    // primary key. "index:INTEGER:1" is thus the key, and 0 marks a column outside it.
    for (const QVariantList& column : raw.rows("PRAGMA table_info(messages)"))
        columns << column[1].toString() + ":" + column[2].toString() + ":" + column[5].toString();
    QCOMPARE(columns, (QStringList{"index:INTEGER:1", "message:TEXT:0", "fromwho:TEXT:0",
                                   "senttime:TEXT:0", "touser:TEXT:0", "read:TEXT:0"}));
    // table_info doesn't show AUTOINCREMENT, so the stored CREATE statement is searched for it.
    // indexIsNeverReused depends on that word.
    QVERIFY(raw.value("SELECT sql FROM sqlite_master WHERE name = 'messages'")
                .toString()
                .contains("AUTOINCREMENT"));
    if (setup == "other table")
        QCOMPARE(raw.value("SELECT x FROM notes").toString(), QStringLiteral("kept"));
}

void TestOfflineStore::synchronousIsFull() {
    OfflineMessageStore store(dbFile());
    // The store's own connection is the one that writes; find it among the open ones.
    bool found = false;
    // This setting belongs to a connection and isn't saved in the file. A RawDb would report its
    // own value, so the store's connection has to be found and asked.
    for (const QString& name : QSqlDatabase::connectionNames()) {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.databaseName() != dbFile())
            continue;
        QSqlQuery query(db);
        QVERIFY(query.exec("PRAGMA synchronous"));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), 2); // FULL
        found = true;
    }
    // Without this the test would pass if no connection matched and the loop compared nothing.
    QVERIFY(found);
}

void TestOfflineStore::failuresAreReported_data() {
    QTest::addColumn<QString>("setup");
    // Used as a regular expression, so a vertical bar separates alternatives. One row needs two,
    // because its failure is worded differently from system to system.
    QTest::addColumn<QString>("driverText");

    QTest::newRow("file that is not a database") << "garbage"
                                                 << "file is not a database";
    QTest::newRow("read-only file") << "read-only file"
                                    << "readonly database";
    // The journal cannot be created beside the file (refused by permission or by the file
    // system, which SQLite words differently).
    QTest::newRow("read-only folder") << "read-only folder"
                                      << "unable to open database file|readonly database";
    QTest::newRow("read-only folder, no file yet") << "read-only folder, no file"
                                                   << "unable to open database file";
    QTest::newRow("folder that cannot be created") << "folder under a file"
                                                   << "Cannot create the folder";
    QTest::newRow("path is a folder") << "folder"
                                      << "unable to open database file";
    // The table exists, so the store doesn't create it, and the missing column comes to light when
    // a row is inserted.
    QTest::newRow("table of another layout") << "other layout"
                                             << "no column named fromwho";
}

void TestOfflineStore::failuresAreReported() {
    QFETCH(QString, setup);
    QFETCH(QString, driverText);

    QString file = dbFile();
    const QString folder = m_dir->filePath("locked");
    // Declared outside the branches so that the path stays read-only during the attempt below. It
    // can be dropped early with reset() before the file is compared.
    std::optional<ReadOnlyPath> readOnly;
    QByteArray before;
    if (setup == "garbage") {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 200 copies of 39 characters make 7,800 bytes, more than the 100-byte header SQLite
        // checks, so the file is refused for its content and not for being short.
        f.write(QByteArray("These are not the pages of a database. ").repeated(200));
    } else if (setup == "read-only file") {
        {
            // The block closes the store before the file becomes read-only, so the row is complete
            // on disk.
            OfflineMessageStore store(file);
            store.insertMessage("old", "a", "t", "bob");
        }
        readOnly.emplace(file);
    } else if (setup.startsWith("read-only folder")) {
        QVERIFY(QDir().mkpath(folder));
        file = folder + "/omess.db";
        // The branch covers both folder cases; just the one whose name ends here gets a database
        // first. In the other, the store has to fail at creating the file.
        if (setup == "read-only folder") {
            OfflineMessageStore store(file);
            store.insertMessage("old", "a", "t", "bob");
        }
        readOnly.emplace(folder);
    } else if (setup == "folder under a file") {
        QFile f(m_dir->filePath("plain"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A plain file stands where a folder is needed, so creating the path fails for any user,
        // whatever the permissions.
        file = m_dir->filePath("plain/sub/omess.db");
    } else if (setup == "folder") {
        // Creates a folder under the very name of the database file.
        QVERIFY(QDir().mkpath(file));
    } else if (setup == "other layout") {
        RawDb raw(file);
        raw.rows("CREATE TABLE messages (\"index\" INTEGER PRIMARY KEY, message TEXT)");
    }
    // Some users, such as root, can write regardless of permission bits. The store would then
    // succeed and the row would fail for a reason that isn't its own, so it is skipped.
    if (readOnly && !readOnly->effective())
        QSKIP("the file system cannot make a path read-only for this user");
    // False for a folder and for a missing file. `before` then stays empty and the comparison at
    // the end is left out.
    if (QFileInfo(file).isFile()) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        before = f.readAll();
    }

    std::optional<Failure> failure;
    // The failure may come from opening, beginning, inserting or committing, depending on the
    // setup. The test accepts any of these points and checks what is reported, not where.
    try {
        OfflineMessageStore store(file);
        // A path that refuses writing must still open and show its old messages, so in these two
        // setups the failure has to come after this line.
        if (setup == "read-only file" || setup == "read-only folder")
            QCOMPARE(store.selectMessages("bob").size(), 1); // still readable
        store.beginTransaction();
        store.insertMessage("new", "a", "t", "bob");
        store.commit();
    } catch (const Failure& f) {
        failure = f;
    }
    // Must precede the checks below, which read the failure through the optional.
    QVERIFY2(failure.has_value(), "no failure");
    QCOMPARE(failure->number(), int(Failure::DatabaseError));
    QCOMPARE(failure->source(), OfflineMessageStore::FailureSource);
    QVERIFY2(failure->description().contains(QRegularExpression(driverText)),
             qPrintable(failure->description()));

    // The store never damages a file it cannot use.
    if (!before.isEmpty()) {
        readOnly.reset();
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Compares byte for byte, so even a changed header or an added empty table would show.
        QCOMPARE(f.readAll(), before);
    }
}

void TestOfflineStore::closedStoreFails() {
    OfflineMessageStore store(dbFile());
    store.close();
    // A second close does nothing. The calls after it must fail instead of quietly opening the
    // file again.
    store.close();
    QVERIFY(!store.isOpen());
    QVERIFY_THROWS_EXCEPTION(Failure, store.insertMessage("a", "b", "c", "d"));
    QVERIFY_THROWS_EXCEPTION(Failure, store.selectMessages("d"));
    QVERIFY_THROWS_EXCEPTION(Failure, store.beginTransaction());
}

void TestOfflineStore::storesARecord_data() {
    QTest::addColumn<QString>("field");
    // Three strings per expected row in one flat list, so nine strings mean three rows. For a
    // failing record these are the rows that must remain.
    QTest::addColumn<QStringList>("rows"); // text, sender, time of each stored row
    QTest::addColumn<bool>("fails");

    const QString all = allBytesDecoded();
    QTest::newRow("one message") << " :%: Hello%%there :/ alice :/ 10:11 PM"
                                 << QStringList{"Hello%%there", "alice", "10:11 PM"} << false;
    QTest::newRow("three in order")
        << " :%: one :/ a :/ t1 :%: two :/ b :/ t2 :%: three :/ c :/ t3"
        << QStringList{"one", "a", "t1", "two", "b", "t2", "three", "c", "t3"} << false;
    QTest::newRow("text before the first separator is lost")
        << "lost :/ x :/ y :%: kept :/ a :/ t" << QStringList{"kept", "a", "t"} << false;
    // The whole field precedes a first separator that isn't there. That gives no rows and no
    // failure, though the text has three parts.
    QTest::newRow("no separator stores nothing")
        << "only :/ piece :/ zero" << QStringList{} << false;
    QTest::newRow("empty field") << "" << QStringList{} << false;
    QTest::newRow("further parts ignored")
        << " :%: text :/ a :/ t :/ extra :/ more" << QStringList{"text", "a", "t"} << false;
    // The entry separator followed directly by two part separators gives three parts of length
    // zero. They make a row, unlike an empty field.
    QTest::newRow("empty parts") << " :%:  :/  :/ " << QStringList{"", "", ""} << false;
    QTest::newRow("quotes and sql text")
        << " :%: it's%%\"so\"'); DROP TABLE messages;-- :/ o'neil :/ 1' OR '1'='1"
        << QStringList{"it's%%\"so\"'); DROP TABLE messages;--", "o'neil", "1' OR '1'='1"} << false;
    // The separators include the spaces on both sides. Each look-alike inside the text lacks one
    // of them, so it belongs to the message.
    QTest::newRow("separator look-alikes")
        << " :%: a :/b:/ :%:c :/ s :/ t" << QStringList{"a :/b:/ :%:c", "s", "t"} << false;
    QTest::newRow("every byte value")
        << " :%: " + all + " :/ " + all + " :/ " + all << QStringList{all, all, all} << false;
    // Rows before the broken entry stay, and the good entry after it is not stored: four entries,
    // two rows and a failure.
    QTest::newRow("malformed entry keeps the rows before it")
        << " :%: a :/ s :/ t :%: b :/ s :/ t :%: broken :%: c :/ s :/ t"
        << QStringList{"a", "s", "t", "b", "s", "t"} << true;
    // Three parts are the minimum; more are ignored, fewer fail the entry.
    QTest::newRow("two parts are too few")
        << " :%: a :/ s :/ t :%: text :/ sender" << QStringList{"a", "s", "t"} << true;
    QTest::newRow("malformed first entry")
        << " :%: broken :%: a :/ s :/ t" << QStringList{} << true;
}

// The extended protocol's "+OM": a record delivered again (its confirmation lost) is stored
// once; a record with an entry that lacks its id stores nothing; "+OE" forgets what the
// server no longer has.
void TestOfflineStore::acknowledgedRecordsAreStoredOnce() {
    // Builds one entry with its leading separator, so a record is made by joining entries. The id
    // as a fourth part is what sets it apart from the entries of offlineField().
    const auto entry = [](const QString& text, const QString& id) {
        return Wire::ListEntrySeparator + text + Wire::PartSeparator + "bobby1" +
               Wire::PartSeparator + "2026-01-01 10:00:00" + Wire::PartSeparator + id;
    };
    const QString first = entry(QStringLiteral("Привет%%мир"), "7") + entry("two", "8");
    OfflineMessageStore store(dbFile());
    AcknowledgedStore result = StoreAcknowledgedMessages(store, first, "store-A", "alice1");
    QCOMPARE(result.ids, (QStringList{"7", "8"}));
    QCOMPARE(result.stored, 2);
    // Again, with one more, to the same user in another letter case: the new one only.
    result = StoreAcknowledgedMessages(store, first + entry("three", "9"), "store-A", "ALICE1");
    // The ids cover the whole record, including 7 and 8 that were already here, because their
    // confirmation may have been lost. `stored` counts the new row alone.
    QCOMPARE(result.ids, (QStringList{"7", "8", "9"}));
    QCOMPARE(result.stored, 1);
    // The same ids from another server's store are other messages.
    result = StoreAcknowledgedMessages(store, entry("elsewhere", "7"), "store-B", "alice1");
    // Id 7 was already delivered from store-A, yet this message is stored: what marks a delivery
    // is server store, user and id together.
    QCOMPARE(result.stored, 1);
    QStringList texts;
    for (const StoredMessage& row : store.selectMessages("alice1"))
        texts << row.message;
    QCOMPARE(texts, (QStringList{"Привет%%мир", "two", "three", "elsewhere"}));
    // An entry without its id fails the record as a whole.
    QVERIFY_THROWS_EXCEPTION(
        Failure, StoreAcknowledgedMessages(
                     store, entry("four", "10") + Wire::ListEntrySeparator + "five :/ bobby1 :/ t",
                     "store-A", "alice1"));
    // Entry "four" was complete and came before the bad one, yet it isn't stored.
    // StoreOfflineMessages() differs here, as it keeps the rows before a malformed entry.
    QCOMPARE(store.selectMessages("alice1").size(), 4);
    // The id must not be marked either. A mark without its row would make the next delivery of
    // message 10 look like a repeat, and the text would be lost.
    QVERIFY(!store.isDelivered("store-A", "alice1", "10"));
    // "+OE": the server resent 9 only; 7 and 8 are gone there and are forgotten here.
    QCOMPARE(store.forgetDelivered("store-A", "alice1", {"9"}), 2);
    // The list names the ids to keep. The other two of store-A are dropped, hence the 2 above,
    // while id 7 of store-B is untouched because the call names one server store.
    QVERIFY(store.isDelivered("store-A", "alice1", "9"));
    QVERIFY(!store.isDelivered("store-A", "alice1", "7"));
    QVERIFY(store.isDelivered("store-B", "alice1", "7"));
}

void TestOfflineStore::storesARecord() {
    QFETCH(QString, field);
    QFETCH(QStringList, rows);
    QFETCH(bool, fails);

    // Another user's rows are there before and stay unseen.
    {
        // Also creates the database, so the record is added to an existing file.
        OfflineMessageStore store(dbFile());
        store.insertMessage("for ann", "x", "t", "ann");
    }
    const int connectionsBefore = QSqlDatabase::connectionNames().size();
    int stored = -1;
    std::optional<Failure> failure;
    try {
        stored = StoreOfflineMessages(dbFile(), field, Receiver);
    } catch (const Failure& f) {
        failure = f;
    }
    // Checked for the failing records too: the connection must be released when the function
    // leaves by an exception.
    QCOMPARE(QSqlDatabase::connectionNames().size(), connectionsBefore);
    QCOMPARE(failure.has_value(), fails);
    // A malformed entry has its own failure number, which callers such as runStoreChild() use to
    // go on with the next record. When nothing fails, the return value is the number of rows, for
    // example 9 / 3 = 3.
    if (fails)
        QCOMPARE(failure->number(), int(Failure::SubscriptOutOfRange));
    else
        QCOMPARE(stored, rows.size() / 3);

    OfflineMessageStore store(dbFile());
    QStringList found;
    for (const StoredMessage& row : store.selectMessages(Receiver)) {
        found << row.message << row.fromwho << row.senttime;
        QCOMPARE(row.touser, Receiver);
        QCOMPARE(row.read, QStringLiteral("1"));
    }
    // One comparison covers number, order and content, since `found` is flattened in the same way
    // as the expected list.
    QCOMPARE(found, rows);
    const auto others = store.selectMessages("ann");
    QCOMPARE(others.size(), 1);
    QCOMPARE(others[0].message, QStringLiteral("for ann"));
}

void TestOfflineStore::storesABigRecordExactly() {
    const QList<OfflineMessageEntry> entries = bigRecord(0, BigRecordSize);
    // The return value is compared first and the file afterwards, so a count that doesn't match
    // what was written is noticed.
    QCOMPARE(StoreOfflineMessages(dbFile(), offlineField(entries), Receiver), BigRecordSize);
    qsizetype stored = 0;
    // With the whole record as one transaction the helper accepts 0 or 10,000 rows, so the last
    // comparison is needed to demand all of them.
    const QString problem = prefixProblem(dbFile(), entries, BigRecordSize, &stored);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(stored, qsizetype(BigRecordSize));
}

void TestOfflineStore::recordOnAFileThatIsNotADatabase() {
    {
        QFile f(dbFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 8,192 bytes without a valid header, so opening may succeed but the first access to the
        // content is refused.
        f.write(QByteArray(8192, 'x'));
    }
    const int connectionsBefore = QSqlDatabase::connectionNames().size();
    try {
        StoreOfflineMessages(dbFile(), u" :%: a :/ b :/ c", Receiver);
        QFAIL("stored into a file that is not a database");
    } catch (const Failure& failure) {
        QCOMPARE(failure.number(), int(Failure::DatabaseError));
        QVERIFY2(failure.description().contains("file is not a database"),
                 qPrintable(failure.description()));
    }
    // The failure arises while the store is being set up or used, and even then no connection may
    // stay registered.
    QCOMPARE(QSqlDatabase::connectionNames().size(), connectionsBefore);
}

void TestOfflineStore::refusedRowKeepsTheRowsBefore_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("refusedAt"); // -1: none

    // Rows go in by groups of RowsPerInsert; the places around a group's edges matter.
    static_assert(OfflineMessageStore::RowsPerInsert == 32);
    // 31 rows never fill a group and 33 fill one and leave a single row over; 70 make two groups
    // and six rows.
    QTest::newRow("one short of a group") << 31 << -1;
    QTest::newRow("a group exactly") << 32 << -1;
    QTest::newRow("one past a group") << 33 << -1;
    QTest::newRow("two groups and some") << 70 << -1;
    QTest::newRow("first row refused") << 100 << 0;
    QTest::newRow("second row refused") << 100 << 1;
    // Row 31 is the last of the first group and row 32 the first of the second. In the first case
    // 31 rows of a refused group must survive, in the second the full group before it.
    QTest::newRow("last of a group refused") << 100 << 31;
    QTest::newRow("first of a group refused") << 100 << 32;
    // 100 rows are three groups and four rows, numbers 96 to 99. Row 97 is the second of these, so
    // row 96 must be kept from the short group.
    QTest::newRow("in the short last group") << 100 << 97;
}

void TestOfflineStore::refusedRowKeepsTheRowsBefore() {
    QFETCH(int, count);
    QFETCH(int, refusedAt);

    // The database refuses one row of the record (a trigger stands in for any refusal).
    { OfflineMessageStore store(dbFile()); }
    {
        // The store has to create the table before the trigger can be attached to it, and this
        // connection is closed again before the record is stored.
        RawDb raw(dbFile());
        bool ok = false;
        // ABORT undoes the whole statement that was running. When 32 rows go in with one INSERT,
        // the good rows ahead of the refused one are undone as well, and the code under test has
        // to bring them back.
        raw.rows("CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.message = 'refused' "
                 "BEGIN SELECT RAISE(ABORT, 'refused by the database'); END",
                 &ok);
        QVERIFY(ok);
    }
    QList<OfflineMessageEntry> entries;
    QStringList expected;
    for (int i = 0; i < count; ++i) {
        const QString text =
            i == refusedAt ? QStringLiteral("refused") : QStringLiteral("m%1").arg(i);
        entries.append({text, QStringLiteral("s%1").arg(i), QStringLiteral("t%1").arg(i), true});
        // Rows from the refused one onwards are not expected, even though the trigger would accept
        // them. For refusedAt 97 that leaves m0 to m96.
        if (refusedAt < 0 || i < refusedAt)
            expected << text;
    }

    try {
        QCOMPARE(StoreOfflineMessages(dbFile(), offlineField(entries), Receiver), count);
        // Reached when no failure was thrown, which is right just for the rows without a refusal.
        QVERIFY2(refusedAt < 0, "the refusal was not reported");
    } catch (const Failure& failure) {
        QVERIFY(refusedAt >= 0);
        QCOMPARE(failure.number(), int(Failure::DatabaseError));
        QVERIFY2(failure.description().contains("refused by the database"),
                 qPrintable(failure.description()));
    }
    OfflineMessageStore store(dbFile());
    QStringList texts;
    for (const StoredMessage& row : store.selectMessages(Receiver)) {
        // The size of `texts` is the number of the current row, as its text is appended
        // afterwards. Row 5 must therefore carry s5 and t5, which catches a sender or time bound
        // to the wrong row of a group.
        QCOMPARE(row.fromwho, QStringLiteral("s%1").arg(texts.size()));
        QCOMPARE(row.senttime, QStringLiteral("t%1").arg(texts.size()));
        texts << row.message;
    }
    QCOMPARE(texts, expected);
}

void TestOfflineStore::fullDiskIsReported() {
    // A child process that may not grow any file beyond 64 KiB stores a big record: the
    // database runs out of room in the middle of it.
    QProcess child;
    // The file size limit holds for a whole process, so it is set in a child and the checks below
    // run without it.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {FullDiskChildFlag, dbFile(), QString::number(64 * 1024)});
    QVERIFY(child.waitForFinished(120000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit); // no crash
    QCOMPARE(child.exitCode(), 0);                      // 2: it claimed to have stored it all
    const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
    QCOMPARE(lines.value(0), QByteArray::number(Failure::DatabaseError));
    QVERIFY(!lines.value(1).isEmpty());

    // The file is whole, holds no part of the record, and takes the next one.
    qsizetype stored = -1;
    const QList<OfflineMessageEntry> entries = bigRecord(0, BigRecordSize);
    QString problem = prefixProblem(dbFile(), entries, BigRecordSize, &stored);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // Unlike a refused row or a malformed entry, which keep the rows before them, running out of
    // room takes back the whole record.
    QCOMPARE(stored, 0);
    QCOMPARE(StoreOfflineMessages(dbFile(), offlineField(entries), Receiver), BigRecordSize);
    // Exactly 10,000 matching rows after the second attempt show that nothing of the first one was
    // left in the file.
    problem = prefixProblem(dbFile(), entries, BigRecordSize, &stored);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(stored, qsizetype(BigRecordSize));
}

void TestOfflineStore::killedWhileStoringLeavesAPrefix_data() {
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("malformedAt");

    QTest::newRow("whole records") << 4 << -1;
    // Here a record commits 6,000 of its 10,000 entries and then reports the bad one, so the
    // commit on the failure path is put under the same kills.
    QTest::newRow("records that fail part-way") << 4 << 6000;
}

void TestOfflineStore::killedWhileStoringLeavesAPrefix() {
    QFETCH(int, records);
    QFETCH(int, malformedAt);
    const QList<OfflineMessageEntry> expected = expectedRows(records, malformedAt);
    // The rows one record leaves, and so the step in which the number of stored rows may grow.
    const int transaction = malformedAt < 0 ? BigRecordSize : malformedAt;

    // Starts a child storing into `file`; returns once it begins to store.
    const auto startChild = [&](QProcess& child, const QString& file) {
        // The folder is there from the start: a child killed at once leaves no file in it.
        QDir().mkpath(QFileInfo(file).absolutePath());
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {StoreChildFlag, file, QString::number(records), QString::number(malformedAt)});
        // Waits for the line the child prints after preparing its records. Timing and kills start
        // from there and don't depend on how long the start took.
        return child.waitForStarted() && child.waitForReadyRead(120000) &&
               child.readLine() == "go\n";
    };

    // A run to its end, to learn how long storing takes and that it stores everything.
    qint64 duration = 0;
    {
        const QString file = m_dir->filePath("whole/omess.db");
        QProcess child;
        QVERIFY(startChild(child, file));
        QElapsedTimer timer;
        timer.start();
        QVERIFY(child.waitForFinished(300000));
        // Nanoseconds divided by 1,000 are microseconds, the unit that usleep() takes below.
        duration = timer.nsecsElapsed() / 1000;
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        qsizetype stored = 0;
        const QString problem = prefixProblem(file, expected, transaction, &stored);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // The helper accepts any whole number of records, so this demands all of them.
        QCOMPARE(stored, expected.size());
    }

    // Killed at points spread over that time.
    // Kills the child (SIGKILL) and checks that its file holds a prefix of the messages; a kill
    // that left a journal behind hit the middle of a transaction.
    int killedInTransaction = 0;
    const auto killAndCheck = [&](QProcess& child, const QString& file, const QString& when,
                                  qsizetype* stored) {
        child.kill();
        if (!child.waitForFinished(60000))
            return QStringLiteral("%1: the child did not end").arg(when);
        // The journal has to be looked at before prefixProblem() opens the database, because
        // SQLite then rolls it back and it is gone. A child that ended normally isn't counted.
        if (child.exitStatus() == QProcess::CrashExit && QFileInfo(file + "-journal").size() > 0)
            ++killedInTransaction;
        const QString problem = prefixProblem(file, expected, transaction, stored);
        return problem.isEmpty() ? problem : QStringLiteral("%1: %2").arg(when, problem);
    };
    // Fractions of the measured time. If a full run took 2,000,000 microseconds, 0.15 kills after
    // 300,000. At 0.0 the child may not have created its file yet, which must pass as zero rows.
    const QList<double> points = {0.0, 0.05, 0.15, 0.3, 0.45, 0.6, 0.75, 0.9};
    for (qsizetype p = 0; p < points.size(); ++p) {
        // Each run has its own folder, so rows or a journal from an earlier kill can't affect it.
        const QString file = m_dir->filePath(QStringLiteral("killed%1/omess.db").arg(p));
        QProcess child;
        QVERIFY(startChild(child, file));
        QThread::usleep(static_cast<unsigned long>(points[p] * double(duration)));
        qsizetype stored = 0;
        const QString problem =
            killAndCheck(child, file, QStringLiteral("killed at %1").arg(points[p]), &stored);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        if (child.exitStatus() == QProcess::NormalExit) { // it finished before the kill
            QCOMPARE(child.exitCode(), 0);
            // A child that was done before its kill has to meet the same demand as the undisturbed
            // run.
            QCOMPARE(stored, expected.size());
        }
    }
    // And once as soon as a transaction is open (its journal is there), which the points above
    // may all miss on a busy machine, where one run is slower than another.
    {
        const QString file = m_dir->filePath(QStringLiteral("killedInTransaction/omess.db"));
        QProcess child;
        QVERIFY(startChild(child, file));
        QElapsedTimer waited;
        waited.start();
        // The size of a missing file reads as 0, so the loop waits through both a missing and an
        // empty journal. A new QFileInfo each time avoids a remembered size, and the time limit
        // ends the wait if no journal appears.
        while (QFileInfo(file + "-journal").size() <= 0 && child.state() == QProcess::Running &&
               waited.elapsed() < 60000)
            QThread::usleep(200);
        qsizetype stored = 0;
        const QString problem =
            killAndCheck(child, file, QStringLiteral("killed in a transaction"), &stored);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
    // The runs did hit the middle of a transaction (a journal was left behind).
    QVERIFY(killedInTransaction > 0);
}

// The flags are tested before Qt Test sees the arguments, as it would reject them as unknown
// options. A child returns its own exit code and runs no tests.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // The test starts itself again as the process that is killed or runs out of room.
    const QStringList arguments = app.arguments();
    // value(1) gives an empty string when the program was started without arguments, so a normal
    // run falls through to the tests.
    if (arguments.value(1) == QLatin1String(StoreChildFlag))
        return runStoreChild(arguments);
    if (arguments.value(1) == QLatin1String(FullDiskChildFlag))
        return runFullDiskChild(arguments);
    TestOfflineStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_offlinestore.moc"
