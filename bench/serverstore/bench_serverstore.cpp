// What a PostgreSQL store costs kelvo-server against its SQLite file, both durable (SQLite
// with synchronous=FULL, PostgreSQL with fsync and synchronous commit, on the same disk), in
// the same run with the repetitions interleaved:
//   offline_pm_<store>:       one PM to an offline user, answered "+UNO" (stored and
//                             committed) before the next is sent: the cost of one PM stored,
//                             statements and commit on the server's event thread;
//   offline_pm_burst_<store>: 100 PMs in one write (one turn, one commit), all answered;
//   login_<store>:            connect, log in (cheapest hashing), the buddy list (10 names)
//                             received, disconnect.
// Prints min / median / max of the repetitions, PMs per second, and the ratios
// PostgreSQL / SQLite of the medians.

#include "common/ratioreport.h"
#include "support/serverfixture.h"
#include "support/throwawaypostgres.h"
#include "wire/wirecodec.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <thread>

namespace {

constexpr int Recipients = 200; // offline users, so that no box grows much
constexpr int LoginUsers = 20;
constexpr int Buddies = 10;
constexpr int Burst = 100;

QString password(const QString& user) {
    return user + QStringLiteral("pw");
}

QByteArray record(const QString& code, const QStringList& fields) {
    return Wire::toWire(Wire::buildRecord(code, fields));
}

struct Servers {
    ThrowawayPostgres postgres;
    ServerFixture sqlite;
    ServerFixture postgresql;
    bool ok = false;
};

Servers* servers = nullptr;

QStringList accounts() {
    QStringList arguments;
    auto add = [&arguments](const QString& user) {
        arguments << QStringLiteral("--add-user") << user + QLatin1Char(':') + password(user);
    };
    add(QStringLiteral("sender01"));
    for (int i = 0; i < Recipients; ++i)
        add(QStringLiteral("absent%1").arg(i, 3, 10, QLatin1Char('0')));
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
        if (!client.connectTo(server.port()) || !client.logIn(user, password(user)))
            return false;
        for (int b = 0; b < Buddies; ++b)
            client.send(
                Command::AB(user, QStringLiteral("absent%1").arg(b, 3, 10, QLatin1Char('0'))));
        if (!client.sync().isEmpty())
            return false;
    }
    return true;
}

bool startServers(Servers& s) {
    qputenv("THROWAWAY_POSTGRES_DURABLE", "1");
    if (!s.postgres.start()) {
        std::fprintf(stderr, "PostgreSQL: %s\n", qPrintable(s.postgres.lastError()));
        return false;
    }
    const QString url = s.postgres.createDatabase(QStringLiteral("bench"));
    const QString certs = QStringLiteral(KELVO_SOURCE "/tests/support/certs/");
    const QStringList tls = {"--tls-cert", certs + "first.pem", "--tls-key", certs + "first.key"};
    if (!s.sqlite.start(accounts() + tls, 120000) ||
        !s.postgresql.start(accounts() + tls + QStringList{"--store", url}, 120000)) {
        std::fprintf(stderr, "kelvo-server: %s %s\n", qPrintable(s.sqlite.lastError()),
                     qPrintable(s.postgresql.lastError()));
        return false;
    }
    return addBuddies(s.sqlite) && addBuddies(s.postgresql);
}

ServerFixture& serverOf(bool postgresql) {
    return postgresql ? servers->postgresql : servers->sqlite;
}

void offlinePm(benchmark::State& state, bool postgresql) {
    ScriptedClient sender;
    if (!sender.connectTo(serverOf(postgresql).port()) ||
        !sender.logIn(QStringLiteral("sender01"), password(QStringLiteral("sender01")))) {
        state.SkipWithError("no login");
        return;
    }
    sender.sync();
    int n = 0;
    for (auto _ : state) {
        const QString to =
            QStringLiteral("absent%1").arg(n++ % Recipients, 3, 10, QLatin1Char('0'));
        sender.send(Command::PM("sender01", to, "a%%message%%kept%%for%%later", "Arial", "10", ""));
        if (!sender.waitForBytes(record("+UNO", {to}))) {
            state.SkipWithError("no +UNO");
            return;
        }
        sender.clearReceived();
    }
    state.SetItemsProcessed(state.iterations());
}

void offlinePmBurst(benchmark::State& state, bool postgresql) {
    ScriptedClient sender;
    if (!sender.connectTo(serverOf(postgresql).port()) ||
        !sender.logIn(QStringLiteral("sender01"), password(QStringLiteral("sender01")))) {
        state.SkipWithError("no login");
        return;
    }
    sender.sync();
    const QByteArray uno = " ## +UNO /$/ ";
    for (auto _ : state) {
        QByteArray all;
        for (int i = 0; i < Burst; ++i)
            all += Wire::toWire(Command::PM(
                "sender01", QStringLiteral("absent%1").arg(i % Recipients, 3, 10, QLatin1Char('0')),
                "a%%message%%kept%%for%%later", "Arial", "10", ""));
        sender.sendBytes(all);
        if (!sender.waitForCount(uno, Burst, 30000)) {
            state.SkipWithError("not every +UNO");
            return;
        }
        sender.clearReceived();
    }
    state.SetItemsProcessed(state.iterations() * Burst);
}

void login(benchmark::State& state, bool postgresql) {
    int n = 0;
    for (auto _ : state) {
        const QString user =
            QStringLiteral("login%1").arg(n++ % LoginUsers, 3, 10, QLatin1Char('0'));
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
void BM_OfflinePmBurstSqlite(benchmark::State& s) {
    offlinePmBurst(s, false);
}
void BM_OfflinePmBurstPostgres(benchmark::State& s) {
    offlinePmBurst(s, true);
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
    if (qEnvironmentVariableIsEmpty("KELVO_SERVER_BIN"))
        qputenv("KELVO_SERVER_BIN", KELVO_SERVER_BINARY);
    if (qEnvironmentVariableIsEmpty("KELVO_SOURCE_DIR"))
        qputenv("KELVO_SOURCE_DIR", KELVO_SOURCE);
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
    const Pair pairs[] = {
        {"one PM stored offline", "offline_pm_sqlite", "offline_pm_postgresql", "ms"},
        {"100 PMs stored in one turn", "offline_pm_burst_sqlite", "offline_pm_burst_postgresql",
         "ms"},
        {"login with a buddy list of 10", "login_sqlite", "login_postgresql", "ms"},
    };
    for (auto* b :
         {benchmark::RegisterBenchmark("offline_pm_sqlite", BM_OfflinePmSqlite),
          benchmark::RegisterBenchmark("offline_pm_postgresql", BM_OfflinePmPostgres),
          benchmark::RegisterBenchmark("offline_pm_burst_sqlite", BM_OfflinePmBurstSqlite),
          benchmark::RegisterBenchmark("offline_pm_burst_postgresql", BM_OfflinePmBurstPostgres),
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
        std::printf("%s: PostgreSQL takes %.2f x the time of SQLite\n", p.what,
                    RatioReport::ratio(reporter.seconds(p.postgresql), reporter.seconds(p.sqlite)));
    }
    for (const char* name : {"offline_pm_sqlite", "offline_pm_postgresql",
                             "offline_pm_burst_sqlite", "offline_pm_burst_postgresql"})
        std::printf("%s: %.0f PMs stored a second (median)\n", name,
                    reporter.counter(name, "items_per_second"));
    benchmark::Shutdown();
    return 0;
}
