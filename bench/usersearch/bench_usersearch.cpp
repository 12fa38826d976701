// One user search (at most 50 names) in the server's store among 100,000 accounts, for texts
// of one, two and more characters that many, few or no names contain, against the yardstick:
// the same answer from looking at every name, the statement the store ran before it had an
// index, with the sqlite3 library on the same file. Prints both times for every text (ms,
// minimum / median / maximum of the repetitions) and the ratio of the medians.

#include "common/ratioreport.h"
#include "sqlitestorage.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

constexpr int Accounts = 100000;
constexpr int Limit = 50;
// Names like "k3fa07912": a letter, 1 to 4 bytes of a hash of the number in hex, the number
// (the same names in every run).
const char* const Texts[] = {"a", "3f", "zq", "c0d", "12345", "user", "9a9e", "zzzzz"};

QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

QString file() {
    return folder().filePath(QStringLiteral("accounts.db"));
}

// The accounts as an older server left them; the store builds its index when it opens them.
bool fill() {
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(file()).constData(), &db) != SQLITE_OK)
        return false;
    const std::string sql =
        "CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE, "
        "password_hash TEXT NOT NULL, created TEXT NOT NULL);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(Accounts) +
        ") INSERT INTO users(name, password_hash, created) "
        "SELECT substr('abcdefghijklmnopqrstuvwxyz', i % 26 + 1, 1) || "
        "substr(printf('%08x', (i * 2654435761) % 4294967296), 1, 2 * (1 + i % 4)) || i, '-', "
        "'2025-01-01 00:00:00' FROM n;";
    const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

SqliteStorage& store() {
    static SqliteStorage storage;
    return storage;
}

void BM_Index(benchmark::State& state, const char* text) {
    qsizetype found = 0;
    for (auto _ : state)
        found = store().searchUsers(text, Limit).size();
    state.counters["names"] = double(found);
}

// Every name looked at: the statement without an index, prepared once.
void BM_EveryName(benchmark::State& state, const char* text) {
    sqlite3* db = nullptr;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(file()).constData(), &db, SQLITE_OPEN_READONLY,
                        nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db,
                           "SELECT name FROM users WHERE instr(upper(name), upper(?1)) > 0 "
                           "ORDER BY upper(name), name LIMIT ?2",
                           -1, &s, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot read the accounts");
        sqlite3_close(db);
        return;
    }
    int found = 0;
    for (auto _ : state) {
        sqlite3_bind_text(s, 1, text, -1, SQLITE_STATIC);
        sqlite3_bind_int(s, 2, Limit);
        found = 0;
        while (sqlite3_step(s) == SQLITE_ROW)
            benchmark::DoNotOptimize(sqlite3_column_text(s, 0)), ++found;
        sqlite3_reset(s);
    }
    state.counters["names"] = found;
    sqlite3_finalize(s);
    sqlite3_close(db);
}

std::string name(const char* kind, const char* text) {
    return std::string(kind) + "/\"" + text + "\"";
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!RatioReport::initialize(argc, argv,
                                 {RatioReport::Interleaved, RatioReport::AggregatesOnly}))
        return EXIT_FAILURE;
    QString error;
    if (!folder().isValid() || !fill() || !store().open(file(), &error)) {
        std::fprintf(stderr, "cannot make the accounts: %s\n", qPrintable(error));
        return EXIT_FAILURE;
    }
    for (const char* text : Texts) {
        for (const auto& [kind, run] :
             {std::pair<const char*, void (*)(benchmark::State&, const char*)>{"BM_Index",
                                                                               BM_Index},
              {"BM_EveryName", BM_EveryName}})
            RatioReport::withSpread(
                benchmark::RegisterBenchmark(name(kind, text).c_str(), run, text)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->MinTime(0.2)
                    ->Repetitions(5));
    }
    RatioReport::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto spread = [&](const std::string& n) {
        char out[64];
        std::snprintf(out, sizeof out, "%7.3f / %7.3f / %7.3f", reporter.minSeconds(n) * 1e3,
                      reporter.seconds(n) * 1e3, reporter.maxSeconds(n) * 1e3);
        return std::string(out);
    };
    std::printf(
        "\nOne search among %d accounts, at most %d names (%d cores; ms, minimum / median / "
        "maximum):\n%-10s %6s  %-27s  %-27s  %s\n",
        Accounts, Limit, int(std::thread::hardware_concurrency()), "text", "names", "index",
        "every name looked at", "ratio");
    for (const char* text : Texts) {
        const std::string index = name("BM_Index", text);
        const std::string every = name("BM_EveryName", text);
        if (reporter.seconds(index) <= 0 || reporter.seconds(every) <= 0)
            continue; // a filter left one of them out
        std::printf("%-10s %6.0f  %s  %s  %7.4f\n", (std::string("\"") + text + "\"").c_str(),
                    reporter.counter(index, "names"), spread(index).c_str(), spread(every).c_str(),
                    RatioReport::ratio(reporter.seconds(index), reporter.seconds(every)));
    }
    return EXIT_SUCCESS;
}
