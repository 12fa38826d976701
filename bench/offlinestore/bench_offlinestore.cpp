// Storing one "+OM" record of 10,000 messages through the offline store (parsing the field
// included), against the yardstick: the same rows inserted with the sqlite3 library itself,
// one transaction, grouped into statements exactly as the store groups them
// (OfflineMessageStore::RowsPerInsert rows a statement). Both on a fresh file each iteration,
// both with synchronous=FULL, both opening the file and creating the table. Prints both times
// (minimum / median / maximum of the repetitions) and the ratio of the medians (goal: at most
// 2), and for comparison the library with one row a statement.

#include "common/ratioreport.h"
#include "offline/offlinemessagestore.h"
#include "offline/storeofflinemessages.h"
#include "wire/wirecodec.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

namespace {

constexpr int MessageCount = 10000;
const QString Receiver = QStringLiteral("bob");

QList<OfflineMessageEntry> messages() {
    QList<OfflineMessageEntry> entries;
    for (int i = 0; i < MessageCount; ++i) {
        OfflineMessageEntry entry;
        entry.text = QStringLiteral("Message%%number%%%1%%with%%it's%%\"quotes\"%%and%%some%%"
                                    "more%%words%%to%%read")
                         .arg(i);
        entry.sender = QStringLiteral("sender%1").arg(i % 50);
        entry.timeSent = QStringLiteral("%1/12/2004 10:%2:00 PM").arg(i % 28 + 1).arg(i % 60);
        entry.wellFormed = true;
        entries.append(entry);
    }
    return entries;
}

const QList<OfflineMessageEntry>& rows() {
    static const QList<OfflineMessageEntry> all = messages();
    return all;
}

const QString& record() {
    static const QString field = BuildOfflineMessages(rows());
    return field;
}

// A fresh database file for each iteration.
class FreshFile {
public:
    QString path() { return m_dir.filePath(QStringLiteral("omess%1.db").arg(++m_serial)); }
    void remove(const QString& path) {
        QFile::remove(path);
        QFile::remove(path + QStringLiteral("-journal"));
    }

private:
    QTemporaryDir m_dir;
    int m_serial = 0;
};

void check(int rc, int expected, sqlite3* db, benchmark::State& state) {
    if (rc != expected)
        state.SkipWithError(sqlite3_errmsg(db));
}

void BM_OfflineStore(benchmark::State& state) {
    FreshFile files;
    const QString& field = record();
    for (auto _ : state) {
        state.PauseTiming();
        const QString file = files.path();
        state.ResumeTiming();
        const int stored = StoreOfflineMessages(file, field, Receiver);
        state.PauseTiming();
        if (stored != MessageCount)
            state.SkipWithError("not every message was stored");
        files.remove(file);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * MessageCount);
}

// The rows through the sqlite3 library itself, `rowsPerStatement` rows for each run of the
// prepared statement (the last, shorter group through a statement of its own size).
void insertDirectly(benchmark::State& state, int rowsPerStatement) {
    FreshFile files;
    const QList<OfflineMessageEntry>& entries = rows();
    const auto bind = [](sqlite3_stmt* statement, int column, const QString& value) {
        return sqlite3_bind_text16(statement, column, value.utf16(), int(value.size() * 2),
                                   SQLITE_STATIC);
    };
    const auto statementText = [](int rowCount) {
        std::string text =
            "INSERT INTO messages (message, fromwho, senttime, touser, \"read\") VALUES ";
        for (int r = 0; r < rowCount; ++r)
            text += r == 0 ? "(?, ?, ?, ?, '1')" : ", (?, ?, ?, ?, '1')";
        return text;
    };
    for (auto _ : state) {
        state.PauseTiming();
        const QByteArray file = QFile::encodeName(files.path());
        state.ResumeTiming();

        sqlite3* db = nullptr;
        check(sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              nullptr),
              SQLITE_OK, db, state);
        check(sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr), SQLITE_OK, db,
              state);
        check(sqlite3_exec(db,
                           "CREATE TABLE IF NOT EXISTS messages (\"index\" INTEGER PRIMARY KEY "
                           "AUTOINCREMENT, message TEXT, fromwho TEXT, senttime TEXT, touser "
                           "TEXT, \"read\" TEXT)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK, db, state);
        check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK, db, state);
        qsizetype next = 0;
        while (next < entries.size()) {
            const int group = int(qMin<qsizetype>(rowsPerStatement, entries.size() - next));
            sqlite3_stmt* insert = nullptr;
            check(sqlite3_prepare_v2(db, statementText(group).c_str(), -1, &insert, nullptr),
                  SQLITE_OK, db, state);
            while (entries.size() - next >= group) {
                for (int r = 0; r < group; ++r) {
                    const OfflineMessageEntry& entry = entries[next + r];
                    bind(insert, 4 * r + 1, entry.text);
                    bind(insert, 4 * r + 2, entry.sender);
                    bind(insert, 4 * r + 3, entry.timeSent);
                    bind(insert, 4 * r + 4, Receiver);
                }
                check(sqlite3_step(insert), SQLITE_DONE, db, state);
                sqlite3_reset(insert);
                next += group;
            }
            sqlite3_finalize(insert);
        }
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK, db, state);
        sqlite3_close(db);

        state.PauseTiming();
        files.remove(QString::fromLocal8Bit(file));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * MessageCount);
}

// The yardstick: the same grouping of rows into statements as the store uses.
void BM_Sqlite3DirectGrouped(benchmark::State& state) {
    insertDirectly(state, OfflineMessageStore::RowsPerInsert);
}

// For comparison: one row for each run of the prepared statement.
void BM_Sqlite3Direct(benchmark::State& state) {
    insertDirectly(state, 1);
}

// Several repetitions, in random order, so that a machine busy with other work shifts both
// sides alike; the ratio is taken from the medians.
void registerAll() {
    for (const auto& [name, run] :
         {std::pair<const char*, void (*)(benchmark::State&)>{"BM_OfflineStore", BM_OfflineStore},
          {"BM_Sqlite3DirectGrouped", BM_Sqlite3DirectGrouped},
          {"BM_Sqlite3Direct", BM_Sqlite3Direct}}) {
        RatioReport::withSpread(benchmark::RegisterBenchmark(name, run)
                                    ->Unit(benchmark::kMillisecond)
                                    ->UseRealTime()
                                    ->MinTime(0.5)
                                    ->Repetitions(7));
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!RatioReport::initialize(argc, argv, {RatioReport::Interleaved}))
        return EXIT_FAILURE;
    record(); // built once, outside the timings
    registerAll();
    RatioReport::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Milliseconds for one iteration: minimum / median / maximum of the repetitions.
    const auto spread = [&](const char* name) {
        char out[64];
        std::snprintf(out, sizeof out, "%7.2f / %7.2f / %7.2f", reporter.minSeconds(name) * 1e3,
                      reporter.seconds(name) * 1e3, reporter.maxSeconds(name) * 1e3);
        return std::string(out);
    };
    const double store = reporter.seconds("BM_OfflineStore");
    const double grouped = reporter.seconds("BM_Sqlite3DirectGrouped");
    const double single = reporter.seconds("BM_Sqlite3Direct");
    if (store <= 0 || grouped <= 0)
        return EXIT_SUCCESS; // a filter left one of them out
    std::printf(
        "\nStoring one +OM of %d messages (synchronous=FULL, fresh file each time; %d cores;"
        " ms, minimum / median / maximum):\n"
        "  offline store (parse and store):              %s\n"
        "  sqlite3 directly, %3d rows a statement:       %s\n"
        "  ratio of the medians:                         %7.2f (goal: at most 2)\n",
        MessageCount, int(std::thread::hardware_concurrency()), spread("BM_OfflineStore").c_str(),
        OfflineMessageStore::RowsPerInsert, spread("BM_Sqlite3DirectGrouped").c_str(),
        store / grouped);
    if (single > 0)
        std::printf("  sqlite3 directly, one row a statement:        %s (store / this: %.2f)\n",
                    spread("BM_Sqlite3Direct").c_str(), store / single);
    return EXIT_SUCCESS;
}
