// What a PostgreSQL store costs kelvo-server against its SQLite file, both durable (SQLite
// with synchronous=FULL, PostgreSQL with fsync and synchronous commit, on the same disk), in
// the same run with the repetitions interleaved:
//   offline_pm_<store>:       one PM to an offline user, answered "+UNO" (stored and
//                             committed) before the next is sent: the cost of one PM stored,
//                             statements and commit on the server's event thread;
//   offline_pm_concurrent_<store>: 50 senders each send one PM at the same moment, all
//                             answered (the server commits a turn's PMs together);
//   store_pm_<store>:         the store alone, in this process: what the server asks of it
//                             for one offline PM (find the recipient, count the box, store,
//                             commit), i.e. what blocks its event thread per PM;
//   login_<store>:            connect, log in (cheapest hashing), the buddy list (10 names)
//                             received, disconnect.
// Prints min / median / max of the repetitions, PMs per second, and the ratios
// PostgreSQL / SQLite of the medians. THROWAWAY_POSTGRES_DURABLE=0 runs PostgreSQL without
// fsync: what is left is the cost of its statements (round trips on the event thread).

#include "common/ratioreport.h"
#include "pgstorage.h"
#include "sqlitestorage.h"
#include "support/serverfixture.h"
#include "support/throwawaypostgres.h"
#include "wire/wirecodec.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <thread>

namespace {

// Each benchmark that stores PMs walks through these names with n++ % Recipients, so a box gets
// one PM in every 200. The first Buddies of them also fill the login users' buddy lists, so
// Buddies must not exceed Recipients.
constexpr int Recipients = 200; // offline users, so that no box grows much
constexpr int LoginUsers = 20;
constexpr int Buddies = 10;
constexpr int Senders = 50; // sending at once

// Pads to two digits, so 7 gives "sender07". The server accounts, the store's users and the
// benchmarks all build their names here, which keeps them matching.
QString senderName(int i) {
    return QStringLiteral("sender%1").arg(i, 2, 10, QLatin1Char('0'));
}

QString recipientName(int i) {
    return QStringLiteral("absent%1").arg(i, 3, 10, QLatin1Char('0'));
}

QString password(const QString& user) {
    return user + QStringLiteral("pw");
}

// The exact bytes of a record as a client receives it, for comparing with what the server answers.
QByteArray record(const QString& code, const QStringList& fields) {
    return Wire::toWire(Wire::buildRecord(code, fields));
}

// Members are destroyed in reverse order, so the order here matters: postgres outlives the server
// and the store that use its databases, and dir outlives sqliteStore, whose file lies in it.
struct Servers {
    ThrowawayPostgres postgres;
    ServerFixture sqlite;
    ServerFixture postgresql;
    QTemporaryDir dir;
    SqliteStorage sqliteStore;
    PgStorage postgresStore;
};

// Points at the Servers local to main. The benchmark functions receive only a State, so they reach
// the servers and stores through this; main sets it before anything is registered or run.
Servers* servers = nullptr;

// Command line shared by both servers, so they hold the same 270 accounts (50 senders, 200
// recipients, 20 login users) under the same limits, and the store is what differs between them.
QStringList accounts() {
    QStringList arguments;
    // One account takes two arguments, for example "--add-user" and "sender07:sender07pw". The
    // password follows from the name, so the clients can work it out again when logging in.
    auto add = [&arguments](const QString& user) {
        arguments << QStringLiteral("--add-user") << user + QLatin1Char(':') + password(user);
    };
    for (int i = 0; i < Senders; ++i)
        add(senderName(i));
    for (int i = 0; i < Recipients; ++i)
        add(recipientName(i));
    for (int i = 0; i < LoginUsers; ++i)
        add(QStringLiteral("login%1").arg(i, 3, 10, QLatin1Char('0')));
    // Boxes that never refuse, logins that are never throttled.
    arguments << "--offline-max-messages"
              << "1000000"
              << "--offline-sender-share"
              << "100"
              << "--offline-max-kib"
              << "1048576"
              << "--login-attempts"
              << "1000"
              << "--login-attempts-per-address"
              << "1000000";
    return arguments;
}

// Each login user has the first ten recipients as buddies.
bool addBuddies(ServerFixture& server) {
    for (int i = 0; i < LoginUsers; ++i) {
        ScriptedClient client;
        const QString user = QStringLiteral("login%1").arg(i, 3, 10, QLatin1Char('0'));
        if (!client.connectTo(server.port()) || !client.logIn(user, password(user))) {
            std::fprintf(stderr, "%s cannot log in: %s\n", qPrintable(user),
                         qPrintable(server.log().right(500)));
            return false;
        }
        client.sync(); // the login's records
        // The ten additions go out without waiting for each. The one sync after them collects
        // whatever the server said in the meantime.
        for (int b = 0; b < Buddies; ++b)
            client.send(Command::AB(user, recipientName(b)));
        // An accepted addition is expected to bring nothing back, so any bytes here count as a
        // refusal: they are printed and the setup fails.
        const QByteArray unexpected = client.sync();
        if (!unexpected.isEmpty()) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(user), unexpected.constData());
            return false;
        }
    }
    return true;
}

// Brings everything up in the order of its needs: PostgreSQL first, because the second server's
// arguments contain the URL of a database in it, then both servers, then the buddy lists through
// real logins, and last the directly used stores. The first failure is printed or passed on as
// false, and main then ends without measuring.
bool startServers(Servers& s) {
    // Durable unless THROWAWAY_POSTGRES_DURABLE=0 asks for the statements' cost alone.
    if (qEnvironmentVariableIsEmpty("THROWAWAY_POSTGRES_DURABLE"))
        qputenv("THROWAWAY_POSTGRES_DURABLE", "1");
    if (!s.postgres.start()) {
        std::fprintf(stderr, "PostgreSQL: %s\n", qPrintable(s.postgres.lastError()));
        return false;
    }
    const QString url = s.postgres.createDatabase(QStringLiteral("bench"));
    const QString certs = QStringLiteral(KELVO_SOURCE "/tests/support/certs/");
    const QStringList tls = {"--tls-cert", certs + "first.pem", "--tls-key", certs + "first.key"};
    // The two starts differ only in "--store". If the first fails, the second is not tried; the
    // message prints both error texts because it doesn't distinguish which one failed.
    if (!s.sqlite.start(accounts() + tls, 120000) ||
        !s.postgresql.start(accounts() + tls + QStringList{"--store", url}, 120000)) {
        std::fprintf(stderr, "kelvo-server: %s %s\n", qPrintable(s.sqlite.lastError()),
                     qPrintable(s.postgresql.lastError()));
        return false;
    }
    if (!addBuddies(s.sqlite) || !addBuddies(s.postgresql))
        return false;
    // The stores used directly, each with the two users of its PMs.
    QString error;
    // A database apart from the server's "bench", so the directly used store doesn't work on the
    // tables of a running server.
    const QString storeUrl = s.postgres.createDatabase(QStringLiteral("store"));
    if (!s.sqliteStore.open(s.dir.filePath(QStringLiteral("store.db")), &error) ||
        !s.postgresStore.open(storeUrl.toUtf8(), 2, &error)) {
        std::fprintf(stderr, "store: %s\n", qPrintable(error));
        return false;
    }
    // The casts give both list elements one type; with two different pointer types the braced list
    // would not compile.
    for (Storage* store :
         {static_cast<Storage*>(&s.sqliteStore), static_cast<Storage*>(&s.postgresStore)}) {
        for (int i = 0; i < Recipients; ++i)
            store->createUser(recipientName(i).toUtf8(), "$hash");
        // storePm looks this user up and uses the result unchecked, so it must exist before the
        // benchmarks run. The hash is only a filler, as nobody logs in to these stores.
        store->createUser(senderName(0).toUtf8(), "$hash");
        if (!store->commit())
            return false;
    }
    return true;
}

// Calls the store in this process, without server or network. The sender's id is fetched before
// the loop and so isn't timed; finding the recipient, reading the usage, storing and committing
// are.
void storePm(benchmark::State& state, bool postgresql) {
    Storage& store = postgresql ? static_cast<Storage&>(servers->postgresStore)
                                : static_cast<Storage&>(servers->sqliteStore);
    const qint64 sender = store.findUser(senderName(0).toUtf8())->id;
    int n = 0;
    for (auto _ : state) {
        const auto recipient = store.findUser(recipientName(n++ % Recipients).toUtf8());
        const OfflineUsage usage = store.offlineUsage(recipient->id, sender);
        // The usage isn't needed here; this keeps the compiler from dropping the result as unused.
        benchmark::DoNotOptimize(usage);
        if (!store.storeOffline(recipient->id, sender, "a%%message%%kept%%for%%later",
                                "2026-01-02 03:04:05") ||
            !store.commit()) {
            // SkipWithError only marks the run as failed and doesn't leave the function, hence the
            // return.
            state.SkipWithError("not stored");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

ServerFixture& serverOf(bool postgresql) {
    return postgresql ? servers->postgresql : servers->sqlite;
}

// One client with one PM under way at a time, so an iteration is a full round trip including the
// server's commit. Connecting and logging in happen before the loop and aren't timed.
void offlinePm(benchmark::State& state, bool postgresql) {
    ScriptedClient sender;
    if (!sender.connectTo(serverOf(postgresql).port()) ||
        !sender.logIn(senderName(0), password(senderName(0)))) {
        state.SkipWithError("no login");
        return;
    }
    sender.sync();
    int n = 0;
    for (auto _ : state) {
        const QString to = recipientName(n++ % Recipients);
        sender.send(
            Command::PM(senderName(0), to, "a%%message%%kept%%for%%later", "Arial", "10", ""));
        if (!sender.waitForBytes(record("+UNO", {to}))) {
            state.SkipWithError("no +UNO");
            return;
        }
        // Recipients repeat after 200 PMs: absent000 is used at n = 0 and again at n = 200. An old
        // answer left in the buffer could satisfy the later wait at once.
        sender.clearReceived();
    }
    state.SetItemsProcessed(state.iterations());
}

// One iteration is a whole round: 50 PMs sent from this one thread without waiting, then 50
// answers collected. The reported time is therefore per round, not per PM.
void offlinePmConcurrent(benchmark::State& state, bool postgresql) {
    std::vector<std::unique_ptr<ScriptedClient>> senders;
    for (int i = 0; i < Senders; ++i) {
        const QString name = senderName(i);
        auto sender = std::make_unique<ScriptedClient>();
        if (!sender->connectTo(serverOf(postgresql).port()) ||
            !sender->logIn(name, password(name))) {
            state.SkipWithError("no login");
            return;
        }
        sender->sync();
        senders.push_back(std::move(sender));
    }
    int n = 0;
    for (auto _ : state) {
        QStringList to;
        for (int i = 0; i < Senders; ++i) {
            // A round advances n by 50, so four rounds use up the 200 recipients and no recipient
            // occurs twice within a round. The names are kept because each sender's answer must
            // name its own recipient.
            to << recipientName(n++ % Recipients);
            senders[i]->send(Command::PM(senderName(i), to.last(), "a%%message%%kept%%for%%later",
                                         "Arial", "10", ""));
        }
        // Waiting in sender order doesn't distort the result, since the round ends only when the
        // last answer is in, whichever came first.
        for (int i = 0; i < Senders; ++i) {
            if (!senders[i]->waitForBytes(record("+UNO", {to[i]}), 30000)) {
                state.SkipWithError("not every +UNO");
                return;
            }
            senders[i]->clearReceived();
        }
    }
    // Counts PMs instead of rounds: 10 iterations are 500 items, which makes items_per_second
    // comparable with the one-at-a-time benchmark.
    state.SetItemsProcessed(state.iterations() * Senders);
}

void login(benchmark::State& state, bool postgresql) {
    int n = 0;
    for (auto _ : state) {
        // Must give the same names as accounts(), login000 to login019, taken in turn.
        const QString user =
            QStringLiteral("login%1").arg(n++ % LoginUsers, 3, 10, QLatin1Char('0'));
        // Created inside the loop, so connecting and disconnecting belong to the measured time.
        ScriptedClient client;
        if (!client.connectTo(serverOf(postgresql).port()) || !client.logIn(user, password(user)) ||
            !client.waitForBytes(" ## +BL /$/ ")) {
            state.SkipWithError("no login");
            return;
        }
        client.disconnectFromServer();
    }
}

void BM_OfflinePmSqlite(benchmark::State& s) {
    offlinePm(s, false);
}
void BM_OfflinePmPostgres(benchmark::State& s) {
    offlinePm(s, true);
}
void BM_OfflinePmConcurrentSqlite(benchmark::State& s) {
    offlinePmConcurrent(s, false);
}
void BM_OfflinePmConcurrentPostgres(benchmark::State& s) {
    offlinePmConcurrent(s, true);
}
void BM_StorePmSqlite(benchmark::State& s) {
    storePm(s, false);
}
void BM_StorePmPostgres(benchmark::State& s) {
    storePm(s, true);
}
void BM_LoginSqlite(benchmark::State& s) {
    login(s, false);
}
void BM_LoginPostgres(benchmark::State& s) {
    login(s, true);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Only a default: a value already in the environment wins, so another server binary can be
    // measured.
    if (qEnvironmentVariableIsEmpty("KELVO_SERVER_BIN"))
        qputenv("KELVO_SERVER_BIN", KELVO_SERVER_BINARY);
    if (qEnvironmentVariableIsEmpty("KELVO_SOURCE_DIR"))
        qputenv("KELVO_SOURCE_DIR", KELVO_SOURCE);
    // Comes before the servers are started, so rejected arguments end the program without that
    // wait.
    if (!RatioReport::initialize(
            argc, argv,
            {RatioReport::Interleaved, RatioReport::AggregatesOnly, "--benchmark_repetitions=5"}))
        return 1;
    Servers s;
    servers = &s;
    if (!startServers(s))
        return 1;
    struct Pair {
        const char* what;
        const char* sqlite;
        const char* postgresql;
        const char* unit;
    };
    // The names must equal the registered ones below, because the reporter's results are looked up
    // by them.
    const Pair pairs[] = {
        {"one PM stored offline", "offline_pm_sqlite", "offline_pm_postgresql", "ms"},
        {"50 PMs from 50 senders at once", "offline_pm_concurrent_sqlite",
         "offline_pm_concurrent_postgresql", "ms"},
        {"the store's work for one offline PM", "store_pm_sqlite", "store_pm_postgresql", "ms"},
        {"login with a buddy list of 10", "login_sqlite", "login_postgresql", "ms"},
    };
    // Real time is used because much of the work happens in the server processes, PostgreSQL and
    // the disk; this process's CPU time would leave that out.
    for (auto* b : {benchmark::RegisterBenchmark("offline_pm_sqlite", BM_OfflinePmSqlite),
                    benchmark::RegisterBenchmark("offline_pm_postgresql", BM_OfflinePmPostgres),
                    benchmark::RegisterBenchmark("offline_pm_concurrent_sqlite",
                                                 BM_OfflinePmConcurrentSqlite),
                    benchmark::RegisterBenchmark("offline_pm_concurrent_postgresql",
                                                 BM_OfflinePmConcurrentPostgres),
                    benchmark::RegisterBenchmark("store_pm_sqlite", BM_StorePmSqlite),
                    benchmark::RegisterBenchmark("store_pm_postgresql", BM_StorePmPostgres),
                    benchmark::RegisterBenchmark("login_sqlite", BM_LoginSqlite),
                    benchmark::RegisterBenchmark("login_postgresql", BM_LoginPostgres)})
        RatioReport::withSpread(b)->MinTime(0.5)->UseRealTime()->Unit(benchmark::kMillisecond);
    RatioReport::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("cores: %u\n", std::thread::hardware_concurrency());
    for (const Pair& p : pairs) {
        for (const char* name : {p.sqlite, p.postgresql})
            std::printf("%s: min %.3f / median %.3f / max %.3f %s\n", name,
                        reporter.minSeconds(name) * 1e3, reporter.seconds(name) * 1e3,
                        reporter.maxSeconds(name) * 1e3, p.unit);
        // Above 1 means PostgreSQL is slower: medians of 3 ms against 2 ms print 1.50.
        std::printf("%s: PostgreSQL takes %.2f x the time of SQLite\n", p.what,
                    RatioReport::ratio(reporter.seconds(p.postgresql), reporter.seconds(p.sqlite)));
    }
    // The logins are left out because login() sets no item count, so they have no
    // items_per_second.
    for (const char* name :
         {"offline_pm_sqlite", "offline_pm_postgresql", "offline_pm_concurrent_sqlite",
          "offline_pm_concurrent_postgresql", "store_pm_sqlite", "store_pm_postgresql"})
        std::printf("%s: %.0f PMs stored a second (median)\n", name,
                    reporter.counter(name, "items_per_second"));
    benchmark::Shutdown();
    return 0;
}
