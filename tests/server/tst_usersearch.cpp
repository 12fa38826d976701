// User search in the store: whatever path a search takes through the index, its answer is
// the one a look at every name gives (the names that contain the text, ASCII letter case
// ignored, sorted, at most the limit); a database of the layout before the index gets it at
// the first start; and the server answers a connection (or all of them) that searches faster
// than its rate with an empty list, at once.

#include "serverscenario.h"
#include "sqlitestorage.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using Scenario::logIn;
using Scenario::record;

class TestUserSearch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void resultsAreThoseOfLookingAtEveryName_data();
    void resultsAreThoseOfLookingAtEveryName();
    void olderDatabaseGetsTheIndex();
    void searchesPastTheRateAreAnsweredEmpty_data();
    void searchesPastTheRateAreAnsweredEmpty();
    void answersComeInTheOrderOfTheCommands();

private:
    QTemporaryDir m_dir;
    SqliteStorage m_storage;
    QString m_file;
};

namespace {

// The layout before the search index, with its version and identity, holding `names`
// (written as they are, valid or not: older servers and hand edits put such names there).
bool writeOlderDatabase(const QString& file, const QStringList& names) {
    bool ok = true;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("older"));
        db.setDatabaseName(file);
        ok = db.open();
        QSqlQuery q(db);
        for (const char* sql : {
                 "CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE "
                 "NOCASE, password_hash TEXT NOT NULL, created TEXT NOT NULL)",
                 "CREATE TABLE buddies(owner INTEGER NOT NULL, buddy INTEGER NOT NULL, position "
                 "INTEGER NOT NULL, PRIMARY KEY(owner, buddy)) WITHOUT ROWID",
                 "CREATE TABLE offline_messages(id INTEGER PRIMARY KEY AUTOINCREMENT, recipient "
                 "INTEGER NOT NULL, sender INTEGER NOT NULL, text TEXT NOT NULL, sent TEXT NOT "
                 "NULL)",
                 "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID",
                 "INSERT INTO meta VALUES('identity', 'older-store')",
                 "PRAGMA user_version = 2",
                 "BEGIN",
             })
            ok = ok && q.exec(QLatin1String(sql));
        q.prepare(QStringLiteral("INSERT INTO users(name, password_hash, created) VALUES(?, 'x', "
                                 "'2020-01-01 00:00:00')"));
        for (const QString& name : names) {
            q.addBindValue(name);
            ok = ok && q.exec();
        }
        ok = ok && q.exec(QStringLiteral("COMMIT"));
        if (!ok)
            qWarning("%s", qPrintable(q.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("older"));
    return ok;
}

// What looking at every name gives.
QList<QByteArray> everyNameLookedAt(const QString& file, const QByteArray& text, int limit) {
    QList<QByteArray> names;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("scan"));
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT name FROM users WHERE instr(upper(name), upper(?)) "
                                     "> 0 ORDER BY upper(name), name LIMIT ?"));
            q.addBindValue(QString::fromUtf8(text));
            q.addBindValue(limit);
            if (q.exec())
                while (q.next())
                    names.append(q.value(0).toString().toUtf8());
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("scan"));
    return names;
}

QString pseudoRandomName(quint32& seed) {
    static const char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
    QString name;
    seed = seed * 1103515245u + 12345u;
    const int length = 5 + int((seed >> 16) % 21);
    for (int i = 0; i < length; ++i) {
        seed = seed * 1103515245u + 12345u;
        name += QLatin1Char(letters[(seed >> 16) % 64]);
    }
    return name;
}

} // namespace

void TestUserSearch::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_file = m_dir.filePath(QStringLiteral("search.db"));
    // Names an older database may hold (not all valid today), then many more made after the
    // index exists: more than the first names walked, than the short texts keep and than the
    // names of one text sorted from the trigrams, with "_" and "-" that sort differently in
    // upper and lower case.
    QStringList older = {"Jürgen_1",  "ÉCOLE_22",  "école-33", "it's_me",
                         "say\"hi\"", "100%_sure", "a_b_c",    "Aa-Bb-Cc"};
    for (int i = 0; i < 600; ++i)
        older << QStringLiteral("old%1member").arg(i, 4, 10, QLatin1Char('0'));
    QVERIFY(writeOlderDatabase(m_file, older));
    QString error;
    QVERIFY2(m_storage.open(m_file, &error), qPrintable(error));
    for (int i = 0; i < 4200; ++i)
        QCOMPARE(m_storage.createUser(
                     QStringLiteral("user%1").arg(i, 5, 10, QLatin1Char('0')).toUtf8(), "hash"),
                 Storage::CreateResult::Created);
    quint32 seed = 17;
    for (int i = 0; i < 700; ++i) {
        const QByteArray name = pseudoRandomName(seed).toUtf8();
        QVERIFY(m_storage.createUser(name, "hash") != Storage::CreateResult::Failed);
    }
    QCOMPARE(m_storage.createUser("USER00042", "hash"), Storage::CreateResult::Taken);
    QVERIFY(m_storage.commit());
}

void TestUserSearch::resultsAreThoseOfLookingAtEveryName_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("limit");
    const struct {
        const char* text;
        int limit;
    } cases[] = {
        {"", 50},          {"", 5000},       {"a", 50},      {"A", 50},
        {"q", 50},         {"Q", 1},         {"-", 50},      {"_", 50},
        {"%", 50},         {"'", 50},        {"\"", 50},     {"é", 50},
        {"É", 50},         {"ü", 50},        {"xy", 50},     {"Z9", 50},
        {"00", 50},        {"00", 200}, // more than the short texts keep
        {"-_", 50},        {"user", 50},     {"user", 4100}, {"USER0", 50},
        {"r01", 50},       {"r0123", 50},    {"0999", 50},   {"ber", 50},
        {"old0599", 50},   {"member", 3000}, {"a_b", 50},    {"a%b", 50},
        {"%_s", 50},       {"100%", 50},     {"'s_", 50},    {"' OR 1=1 --", 50},
        {"\"hi\"", 50},    {"\"", 50},       {"jür", 50},    {"JüR", 50},
        {"éco", 50},       {"ÉCO", 50},      {"cole", 50},   {"zzzzzz", 50},
        {"a-b", 50},       {"AA-BB", 50},    {"*", 50},      {"a OR b", 50},
        {"NEAR(a b)", 50},
    };
    for (const auto& c : cases)
        QTest::addRow("\"%s\", %d", c.text, c.limit) << QByteArray(c.text) << c.limit;
}

void TestUserSearch::resultsAreThoseOfLookingAtEveryName() {
    QFETCH(QByteArray, text);
    QFETCH(int, limit);
    const QList<QByteArray> expected = everyNameLookedAt(m_file, text, limit);
    QCOMPARE(m_storage.searchUsers(text, limit), expected);
}

void TestUserSearch::olderDatabaseGetsTheIndex() {
    const QString file = m_dir.filePath(QStringLiteral("older.db"));
    QStringList names;
    for (int i = 0; i < 300; ++i)
        names << QStringLiteral("Member%1").arg(i, 3, 10, QLatin1Char('0'));
    QVERIFY(writeOlderDatabase(file, names));
    for (int round = 0; round < 2; ++round) { // the upgrade, then a start on the upgraded file
        SqliteStorage storage;
        QString error;
        QVERIFY2(storage.open(file, &error), qPrintable(error));
        QCOMPARE(storage.identity(), QByteArray("older-store"));
        QCOMPARE(
            storage.searchUsers("ber29", 50),
            (QList<QByteArray>{"Member290", "Member291", "Member292", "Member293", "Member294",
                               "Member295", "Member296", "Member297", "Member298", "Member299"}));
        QCOMPARE(storage.searchUsers("9", 3),
                 (QList<QByteArray>{"Member009", "Member019", "Member029"}));
        // A new name goes before every other one: the short texts' first names change.
        QCOMPARE(storage.createUser(round == 0 ? "Aaaaa0" : "Aaaaa1", "hash"),
                 Storage::CreateResult::Created);
        QVERIFY(storage.commit());
        QCOMPARE(storage.searchUsers("a0", 50), (QList<QByteArray>{"Aaaaa0"}));
        QCOMPARE(storage.searchUsers("0", 1), (QList<QByteArray>{"Aaaaa0"}));
        QCOMPARE(storage.searchUsers("aaa", 50), round == 0
                                                     ? (QList<QByteArray>{"Aaaaa0"})
                                                     : (QList<QByteArray>{"Aaaaa0", "Aaaaa1"}));
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v"));
    db.setDatabaseName(file);
    QVERIFY(db.open());
    QSqlQuery q(db);
    QVERIFY(q.exec(QStringLiteral("PRAGMA user_version")) && q.next());
    QCOMPARE(q.value(0).toInt(), 3);
    q.finish();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("v"));
}

void TestUserSearch::searchesPastTheRateAreAnsweredEmpty_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("answered");   // of twelve searches from one connection at once
    QTest::addColumn<bool>("othersToo"); // another connection's search is refused as well
    QTest::newRow("one connection, 2 a second after 10") << QStringList{} << 10 << false;
    QTest::newRow("the server, 1 a second after 5")
        << QStringList{"--searches-per-second", "100", "--searches-per-second-total", "1"} << 5
        << true;
}

void TestUserSearch::searchesPastTheRateAreAnsweredEmpty() {
    QFETCH(QStringList, options);
    QFETCH(int, answered);
    QFETCH(bool, othersToo);
    ServerFixture server;
    QVERIFY2(server.start(Scenario::accounts({"alice1", "bobby1"}) + options),
             qPrintable(server.lastError()));
    auto alice = logIn(server, "alice1");
    auto bobby = logIn(server, "bobby1");
    QVERIFY(alice && bobby);
    const QByteArray found = record("+SU", {"bobby1%"});
    const QByteArray empty = record("+SU", {""});
    QString burst;
    for (int i = 0; i < 12; ++i)
        burst += Command::SU("bby");
    alice->sendBytes(Wire::toWire(burst));
    QVERIFY(alice->waitForSize(answered * found.size() + (12 - answered) * empty.size()));
    QCOMPARE(alice->sync(), found.repeated(answered) + empty.repeated(12 - answered));
    QVERIFY(server.log().contains("refused: cmdSU: too many searches"));
    bobby->send(Command::SU("ice"));
    QCOMPARE(bobby->sync(), othersToo ? empty : record("+SU", {"alice1%"}));
}

void TestUserSearch::answersComeInTheOrderOfTheCommands() {
    // A search runs away from the other commands; what the connection sent after it waits.
    ServerFixture server;
    QVERIFY2(server.start(Scenario::accounts({"alice1", "bobby1"})),
             qPrintable(server.lastError()));
    auto alice = logIn(server, "alice1");
    auto bobby = logIn(server, "bobby1");
    QVERIFY(alice && bobby);
    alice->sendBytes(Wire::toWire(Command::SU("bob") + Command::AB("alice1", "nobody1") +
                                  Command::SU("ali") + Command::SU("zzz") +
                                  Command::PM("alice1", "bobby1", "hi", "Arial", "10", "")));
    QCOMPARE(alice->sync(), record("+SU", {"bobby1%"}) + record("+UNV", {"nobody1"}) +
                                record("+SU", {"alice1%"}) + record("+SU", {""}));
    QVERIFY(bobby->waitForBytes(record("+PM", {"alice1", "hi", "Arial", "10", ""})));
}

QTEST_GUILESS_MAIN(TestUserSearch)
#include "tst_usersearch.moc"
