// The two stores behind one interface, case by case on each: the SQLite file and a PostgreSQL
// database (a throwaway server on 127.0.0.1). Both must answer alike: names meet without
// regard to ASCII letter case, buddy lists keep their order, offline messages keep their
// bytes, a turn's writes are seen by others only once committed, the identity is made once.
// PostgreSQL alone: servers starting at once, search by index, and a database restart.

#include "pgstorage.h"
#include "sqlitestorage.h"
#include "support/throwawaypostgres.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <libpq-fe.h>

#include <thread>

class TestStoreBackends : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void accountsByNameWithoutLetterCase_data() { bothStores(); }
    void accountsByNameWithoutLetterCase();
    void buddyListsKeepTheirOrder_data() { bothStores(); }
    void buddyListsKeepTheirOrder();
    void offlineMessagesKeepTheirBytes_data() { bothStores(); }
    void offlineMessagesKeepTheirBytes();
    void writesSeenByOthersOnlyOnceCommitted_data() { bothStores(); }
    void writesSeenByOthersOnlyOnceCommitted();
    void identityMadeOnce_data() { bothStores(); }
    void identityMadeOnce();
    void searchFindsPartsOfNames_data() { bothStores(); }
    void searchFindsPartsOfNames();

    void serversStartingAtOnceMakeOneSchema();
    void searchUsesTheTrigramIndex();
    void databaseRestartIsSurvived();
    void hungDatabaseCostsBoundedWaits();
    void badUrlsAreRefused_data();
    void badUrlsAreRefused();

private:
    static void bothStores();
    // A new, empty store of the row's kind (its own file or database) and the way to open
    // it again.
    std::unique_ptr<Storage> openStore(QString* error = nullptr);
    std::unique_ptr<Storage> openAgain(QString* error = nullptr);
    QString newDatabase();

    ThrowawayPostgres m_postgres;
    QTemporaryDir m_dir;
    QString m_location; // the file or the URL of the current case
    bool m_postgresql = false;
    int m_databases = 0;
};

void TestStoreBackends::bothStores() {
    // The row's name is the kind of store openStore() makes.
    QTest::addColumn<bool>("postgresql");
    QTest::newRow("sqlite") << false;
    QTest::newRow("postgresql") << true;
}

void TestStoreBackends::initTestCase() {
    QVERIFY2(m_postgres.start(), qPrintable(m_postgres.lastError()));
    QVERIFY(m_dir.isValid());
}

void TestStoreBackends::init() {
    m_location.clear();
    m_postgresql = false;
}

QString TestStoreBackends::newDatabase() {
    return m_postgres.createDatabase(QStringLiteral("case%1").arg(++m_databases));
}

std::unique_ptr<Storage> TestStoreBackends::openAgain(QString* error) {
    QString ignored;
    if (!error)
        error = &ignored;
    if (m_postgresql) {
        auto store = std::make_unique<PgStorage>();
        if (!store->open(m_location.toUtf8(), 2, error))
            return nullptr;
        return store;
    }
    auto store = std::make_unique<SqliteStorage>();
    if (!store->open(m_location, error))
        return nullptr;
    return store;
}

std::unique_ptr<Storage> TestStoreBackends::openStore(QString* error) {
    m_postgresql = QTest::currentDataTag() == QLatin1String("postgresql");
    m_location = m_postgresql ? newDatabase()
                              : m_dir.filePath(QStringLiteral("case%1.db").arg(++m_databases));
    if (m_location.isEmpty()) {
        if (error)
            *error = m_postgres.lastError();
        return nullptr;
    }
    return openAgain(error);
}

void TestStoreBackends::accountsByNameWithoutLetterCase() {
    QString error;
    auto store = openStore(&error);
    QVERIFY2(store, qPrintable(error));
    QCOMPARE(store->createUser("Alice_1", "$hash-a"), Storage::CreateResult::Created);
    QCOMPARE(store->createUser("bobby-2", "$hash-b"), Storage::CreateResult::Created);
    // Another case of a taken name is the same name.
    QCOMPARE(store->createUser("ALICE_1", "$hash-c"), Storage::CreateResult::Taken);
    QVERIFY2(store->commit(), qPrintable(store->lastError()));

    const auto alice = store->findUser("aLICE_1");
    QVERIFY(alice);
    QCOMPARE(alice->name, QByteArray("Alice_1")); // as registered
    QCOMPARE(alice->passwordHash, QByteArray("$hash-a"));
    QVERIFY(!store->lastReadFailed());
    const auto bobby = store->findUser("BOBBY-2");
    QVERIFY(bobby);
    QVERIFY(bobby->id != alice->id);

    // Nothing found is not a failure; a name of other bytes is simply nobody.
    QVERIFY(!store->findUser("alice_2"));
    QVERIFY(!store->lastReadFailed());
    QVERIFY(!store->findUser("Alice_1\xff"));
    QVERIFY(!store->findUser(QByteArrayView("Alice_1\0", 8)));
    QVERIFY(!store->lastReadFailed());

    QVERIFY(store->setPasswordHash(alice->id, "$hash-new"));
    QVERIFY(store->commit());
    store.reset();
    store = openAgain();
    QVERIFY(store);
    QCOMPARE(store->findUser("alice_1")->passwordHash, QByteArray("$hash-new"));
}

void TestStoreBackends::buddyListsKeepTheirOrder() {
    auto store = openStore();
    QVERIFY(store);
    QList<qint64> ids;
    for (const char* name : {"owner01", "carol01", "erin_01", "bobby01"}) {
        QCOMPARE(store->createUser(name, "$h"), Storage::CreateResult::Created);
        ids.append(store->findUser(name)->id);
    }
    const qint64 owner = ids[0];
    for (int i : {1, 2, 3, 2}) // the second "erin_01" is listed already
        QVERIFY(store->addBuddy(owner, ids[i]));
    QVERIFY(store->addBuddy(ids[3], ids[1]));
    QVERIFY(store->commit());

    auto names = [&store](qint64 who) {
        QList<QByteArray> list;
        for (const BuddyRecord& b : store->buddies(who))
            list.append(b.name);
        return list;
    };
    QCOMPARE(names(owner), (QList<QByteArray>{"carol01", "erin_01", "bobby01"}));
    QList<qint64> watchers = store->watchers(ids[1]);
    std::sort(watchers.begin(), watchers.end());
    QCOMPARE(watchers, (QList<qint64>{owner, ids[3]}));

    QVERIFY(store->removeBuddy(owner, ids[2]));
    QVERIFY(store->addBuddy(owner, ids[2])); // back at the end
    QVERIFY(store->commit());
    QCOMPARE(names(owner), (QList<QByteArray>{"carol01", "bobby01", "erin_01"}));
    QVERIFY(store->watchers(owner).isEmpty());
}

void TestStoreBackends::offlineMessagesKeepTheirBytes() {
    auto store = openStore();
    QVERIFY(store);
    for (const char* name : {"carol01", "bobby01", "alice01"})
        QCOMPARE(store->createUser(name, "$h"), Storage::CreateResult::Created);
    const qint64 carol = store->findUser("carol01")->id;
    const qint64 bobby = store->findUser("bobby01")->id;
    const qint64 alice = store->findUser("alice01")->id;
    const QByteArray texts[] = {"one", "gr\xc3\xbc\xc3\x9f%%dich", "three", "\xf0\x9f\x98\x80"};
    QVERIFY(store->storeOffline(carol, bobby, texts[0], "2026-01-02 03:04:05"));
    QVERIFY(store->storeOffline(carol, alice, texts[1], "2026-01-02 03:04:06"));
    QVERIFY(store->storeOffline(carol, bobby, texts[2], "2026-01-02 03:04:07"));
    QVERIFY(store->storeOffline(alice, bobby, texts[3], "2026-01-02 03:04:08"));
    QVERIFY(store->commit());

    const OfflineUsage usage = store->offlineUsage(carol, bobby);
    QCOMPARE(usage.messages, 3);
    QCOMPARE(usage.bytes, 3 + 12 + 5); // bytes of the UTF-8, not characters
    QCOMPARE(usage.senderMessages, 2);
    QCOMPARE(usage.senderBytes, 3 + 5);

    const QList<OfflineRecord> all = store->offlineMessages(carol, 0, 10);
    QCOMPARE(all.size(), 3);
    QCOMPARE(all[0].text, texts[0]);
    QCOMPARE(all[0].sender, QByteArray("bobby01"));
    QCOMPARE(all[0].sent, QByteArray("2026-01-02 03:04:05"));
    QCOMPARE(all[1].text, texts[1]);
    QCOMPARE(all[1].sender, QByteArray("alice01"));
    QVERIFY(all[0].id < all[1].id && all[1].id < all[2].id);
    // Paged: after an id, at most `limit`.
    const QList<OfflineRecord> rest = store->offlineMessages(carol, all[0].id, 1);
    QCOMPARE(rest.size(), 1);
    QCOMPARE(rest[0].id, all[1].id);

    // Deleting by ids touches the recipient's own only.
    const qint64 alices = store->offlineMessages(alice, 0, 10).value(0).id;
    QVERIFY(store->deleteOfflineIds(carol, {all[1].id, alices}));
    QVERIFY(store->commit());
    QCOMPARE(store->offlineMessages(alice, 0, 10).size(), 1);
    QCOMPARE(store->offlineMessages(carol, 0, 10).size(), 2);
    QVERIFY(store->deleteOffline(carol, all[0].id));
    QVERIFY(store->commit());
    const QList<OfflineRecord> left = store->offlineMessages(carol, 0, 10);
    QCOMPARE(left.size(), 1);
    QCOMPARE(left[0].text, texts[2]);
    QCOMPARE(store->offlineUsage(carol, alice).senderMessages, 0);
}

void TestStoreBackends::writesSeenByOthersOnlyOnceCommitted() {
    auto store = openStore();
    QVERIFY(store);
    QCOMPARE(store->createUser("carol01", "$h"), Storage::CreateResult::Created);
    QCOMPARE(store->createUser("bobby01", "$h"), Storage::CreateResult::Created);
    QVERIFY(store->commit());
    QVERIFY(!store->inTransaction());
    const qint64 carol = store->findUser("carol01")->id;
    const qint64 bobby = store->findUser("bobby01")->id;
    auto other = openAgain();
    QVERIFY(other);

    QVERIFY(store->storeOffline(carol, bobby, "kept", "2026-01-02 03:04:05"));
    QVERIFY(store->inTransaction());
    // The turn itself sees its write (the box's limit counts it); another store does not yet.
    QCOMPARE(store->offlineUsage(carol, bobby).messages, 1);
    QCOMPARE(other->offlineUsage(carol, bobby).messages, 0);
    QVERIFY(store->commit());
    QVERIFY(!store->inTransaction());
    QCOMPARE(other->offlineUsage(carol, bobby).messages, 1);

    // close() commits what is open.
    QVERIFY(store->storeOffline(carol, bobby, "at close", "2026-01-02 03:04:06"));
    store->close();
    QCOMPARE(other->offlineUsage(carol, bobby).messages, 2);
}

void TestStoreBackends::identityMadeOnce() {
    auto store = openStore();
    QVERIFY(store);
    const QByteArray identity = store->identity();
    QCOMPARE(identity.size(), 36); // a UUID
    auto second = openAgain();
    QVERIFY(second);
    QCOMPARE(second->identity(), identity);
    store.reset();
    second.reset();
    QCOMPARE(openAgain()->identity(), identity);
    // Another store is another identity.
    auto elsewhere = openStore();
    QVERIFY(elsewhere);
    QVERIFY(elsewhere->identity() != identity);
}

void TestStoreBackends::searchFindsPartsOfNames() {
    auto store = openStore();
    QVERIFY(store);
    for (const char* name :
         {"malice", "Alice_1", "bob_ali", "ALIBABA", "axb_12", "a_b_12", "zed99"})
        QCOMPARE(store->createUser(name, "$h"), Storage::CreateResult::Created);
    QVERIFY(store->commit());
    // Sorted by the upper-cased name: "_" (after "Z") sorts after the letters.
    QCOMPARE(store->searchUsers("ali", 50),
             (QList<QByteArray>{"ALIBABA", "Alice_1", "bob_ali", "malice"}));
    QCOMPARE(store->searchUsers("ALI", 2), (QList<QByteArray>{"ALIBABA", "Alice_1"}));
    // "_" and "%" are characters of the name, not wildcards.
    QCOMPARE(store->searchUsers("a_b", 50), (QList<QByteArray>{"a_b_12"}));
    QCOMPARE(store->searchUsers("%", 50), QList<QByteArray>());
    QCOMPARE(store->searchUsers("nobody", 50), QList<QByteArray>());
    QCOMPARE(store->searchUsers("", 3).size(), 3);
    QVERIFY(!store->lastReadFailed());
}

void TestStoreBackends::serversStartingAtOnceMakeOneSchema() {
    m_postgresql = true;
    m_location = newDatabase();
    QVERIFY2(!m_location.isEmpty(), qPrintable(m_postgres.lastError()));
    constexpr int Servers = 3;
    PgStorage stores[Servers];
    bool opened[Servers] = {};
    QString errors[Servers];
    std::vector<std::thread> threads;
    const QByteArray url = m_location.toUtf8();
    for (int i = 0; i < Servers; ++i)
        threads.emplace_back([&, i]() { opened[i] = stores[i].open(url, 2, &errors[i]); });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < Servers; ++i)
        QVERIFY2(opened[i], qPrintable(errors[i]));
    QCOMPARE(stores[1].identity(), stores[0].identity());
    QCOMPARE(stores[2].identity(), stores[0].identity());
    // One store's account is every store's; ids come from the one database.
    QCOMPARE(stores[0].createUser("alice01", "$h"), Storage::CreateResult::Created);
    QVERIFY(stores[0].commit());
    QCOMPARE(stores[1].createUser("ALICE01", "$h"), Storage::CreateResult::Taken);
    QVERIFY(stores[1].commit());
    QVERIFY(stores[2].findUser("Alice01"));
}

void TestStoreBackends::searchUsesTheTrigramIndex() {
    m_postgresql = true;
    m_location = newDatabase();
    QVERIFY(!m_location.isEmpty());
    PgStorage store;
    QString error;
    QVERIFY2(store.open(m_location.toUtf8(), 1, &error), qPrintable(error));
    QVERIFY(store.trigramSearch());
    for (int i = 0; i < 1500; ++i)
        QCOMPARE(store.createUser(QByteArray("user") + QByteArray::number(i * 7919 % 100000), "$h"),
                 Storage::CreateResult::Created);
    QVERIFY(store.commit());
    // The database's count of scans of the index, after the store's own searches (with
    // statistics, as a database in use has them).
    PGconn* pg = PQconnectdb(m_location.toUtf8().constData());
    QCOMPARE(PQstatus(pg), CONNECTION_OK);
    PQclear(PQexec(pg, "ANALYZE users"));
    auto indexScans = [pg]() {
        PGresult* r = PQexec(pg, "SELECT idx_scan FROM pg_stat_user_indexes "
                                 "WHERE indexrelname = 'users_name_key_trigram'");
        const qint64 n = PQntuples(r) == 1 ? QByteArray(PQgetvalue(r, 0, 0)).toLongLong() : -1;
        PQclear(r);
        // The next look reads the statistics anew.
        PQclear(PQexec(pg, "SELECT pg_stat_clear_snapshot()"));
        return n;
    };
    const qint64 before = indexScans();
    QVERIFY(before >= 0);
    for (int i = 0; i < 10; ++i)
        QCOMPARE(store.searchUsers("R123", 50).size(), 3); // of 1500 names "user<number>"
    // A session reports its statistics when it goes idle, at most once a second: the searches
    // go on until they are counted.
    QTRY_VERIFY_WITH_TIMEOUT((store.searchUsers("R123", 50), indexScans() >= before + 10), 10000);
    PQfinish(pg);
}

void TestStoreBackends::databaseRestartIsSurvived() {
    m_postgresql = true;
    m_location = newDatabase();
    QVERIFY(!m_location.isEmpty());
    PgStorage store;
    QString error;
    QVERIFY2(store.open(m_location.toUtf8(), 2, &error), qPrintable(error));
    QCOMPARE(store.createUser("carol01", "$h"), Storage::CreateResult::Created);
    QCOMPARE(store.createUser("bobby01", "$h"), Storage::CreateResult::Created);
    QVERIFY(store.commit());
    const qint64 carol = store.findUser("carol01")->id;
    const qint64 bobby = store.findUser("bobby01")->id;

    // Every connection broken by the restart: the next read and the next turn's first write
    // are tried again on a new connection, unseen by the caller.
    QVERIFY2(m_postgres.stop(), qPrintable(m_postgres.lastError()));
    QVERIFY2(m_postgres.resume(), qPrintable(m_postgres.lastError()));
    QVERIFY(store.findUser("carol01"));
    QVERIFY2(store.storeOffline(carol, bobby, "after", "2026-01-02 03:04:05"),
             qPrintable(store.lastError()));
    QVERIFY(store.commit());
    QVERIFY2(m_postgres.stop(), qPrintable(m_postgres.lastError()));
    QVERIFY2(m_postgres.resume(), qPrintable(m_postgres.lastError()));
    QVERIFY2(store.storeOffline(carol, bobby, "again", "2026-01-02 03:04:05"),
             qPrintable(store.lastError()));
    QVERIFY(store.commit());

    // A turn whose connection breaks after its first write fails as a whole: the commit
    // reports failure and nothing of the turn is kept.
    QVERIFY(store.storeOffline(carol, bobby, "lost", "2026-01-02 03:04:06"));
    QVERIFY2(m_postgres.stop(), qPrintable(m_postgres.lastError()));
    QVERIFY2(m_postgres.resume(), qPrintable(m_postgres.lastError()));
    QVERIFY(!store.storeOffline(carol, bobby, "lost too", "2026-01-02 03:04:07"));
    QVERIFY(!store.commit());
    QVERIFY(!store.inTransaction());

    // While the server is down: reads fail as failures (not as "nobody"), writes and commits
    // fail, all quickly.
    QVERIFY(m_postgres.stop());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!store.findUser("carol01"));
    QVERIFY(store.lastReadFailed());
    QVERIFY(!store.findUser("bobby01"));
    QVERIFY(store.lastReadFailed());
    QVERIFY(!store.storeOffline(carol, bobby, "down", "2026-01-02 03:04:08") || !store.commit());
    QVERIFY(!store.inTransaction());
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(m_postgres.resume());

    // Up again: served again (after the short pause between reconnects).
    QTRY_VERIFY_WITH_TIMEOUT(store.findUser("carol01").has_value(), 5000);
    QStringList texts;
    for (const OfflineRecord& m : store.offlineMessages(carol, 0, 10))
        texts << QString::fromUtf8(m.text);
    QCOMPARE(texts, (QStringList{"after", "again"}));
}

void TestStoreBackends::hungDatabaseCostsBoundedWaits() {
    m_postgresql = true;
    m_location = newDatabase();
    QVERIFY(!m_location.isEmpty());
    PgStorage store;
    QString error;
    QVERIFY2(store.open(m_location.toUtf8(), 2, &error), qPrintable(error));
    QCOMPARE(store.createUser("carol01", "$h"), Storage::CreateResult::Created);
    QVERIFY(store.commit());

    QVERIFY2(m_postgres.freeze(), qPrintable(m_postgres.lastError()));
    // The first read waits out the statement's deadline, the next one a connect's; after
    // that, reads fail at once until the pause before the next reconnect is over.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!store.findUser("carol01"));
    QVERIFY(store.lastReadFailed());
    const qint64 first = clock.restart();
    QVERIFY(!store.findUser("carol01"));
    const qint64 second = clock.restart();
    for (int i = 0; i < 20; ++i)
        QVERIFY(!store.findUser("carol01"));
    const qint64 rest = clock.elapsed();
    QVERIFY2(m_postgres.thaw(), qPrintable(m_postgres.lastError()));
    QVERIFY2(first < 4500 && second < 2500 && rest < 100,
             qPrintable(QStringLiteral("%1 ms, %2 ms, %3 ms").arg(first).arg(second).arg(rest)));
    QTRY_VERIFY_WITH_TIMEOUT(store.findUser("carol01").has_value(), 10000);
}

void TestStoreBackends::badUrlsAreRefused_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("says");
    const QString good = m_postgres.url();
    const QString port = good.section(QLatin1Char(':'), 3).section(QLatin1Char('/'), 0, 0);
    QTest::newRow("wrong password")
        << QString(good).replace(QRegularExpression(QStringLiteral(":[^:@]+@")),
                                 QStringLiteral(":wrongsecret7@"))
        << "password authentication failed";
    QTest::newRow("no such database") << good.section(QLatin1Char('/'), 0, -2) + "/nodb"
                                      << "does not exist";
    QTest::newRow("nothing listening") << "postgresql://kelvo:wrongsecret7@127.0.0.1:1/kelvo"
                                       << "127.0.0.1";
    QTest::newRow("unknown parameter")
        << "postgresql://kelvo:wrongsecret7@127.0.0.1:" + port + "/kelvo?colour=blue"
        << "colour";
    QTest::newRow("bad escape") << "postgresql://kelvo:wrong%zzsecret7@127.0.0.1/kelvo"
                                << "cannot be read";
}

void TestStoreBackends::badUrlsAreRefused() {
    QFETCH(QString, url);
    QFETCH(QString, says);
    PgStorage store;
    QString error;
    QVERIFY(!store.open(url.toUtf8(), 2, &error));
    QVERIFY2(error.contains(says), qPrintable(error));
    QVERIFY2(!error.contains("secret7") && !error.contains("wrong%zz"), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestStoreBackends)
#include "tst_storebackends.moc"
