// The history's costs, each against a yardstick measured in the same run:
// - keeping one line as the client does, all of its cost: the keeper writing the line's row
//   as it is shown (one line a batch, committed), and its share of the indexing that the
//   pause after the conversation does (the lines of the conversation and the full text, a
//   batch of lines at a time), against the same row inserted and committed with the sqlite3
//   library itself into a table of the same columns, with the same pragmas, each in its own
//   transaction (goal: at most 1.5);
// - opening a PM window whose conversation has 100,000 lines of history (the last 20 shown)
//   against opening one of a conversation without history in the same client, shown and
//   painted, in pairs next to each other (goal: at most 1.3 for the medians of 300 pairs);
// - a search over 1,000,000 lines (prefix words, the newest 200 with the words marked), its
//   median under 50 ms, printed beside a plain LIKE scan of the same words.
// Minimum / median / maximum of the repetitions, and the number of cores.

#include "common/ratioreport.h"
#include "history/historykeeper.h"
#include "history/historystore.h"
#include "messaging/conversationview.h"
#include "messaging/earlierlines.h"
#include "messaging/frmpm.h"
#include "messaging/pmrouting.h"
#include "support/testclient.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int HistoryLines = 100000;
constexpr int SearchLines = 1000000;

// Words made of syllables, used with a skewed frequency as in real talk: a few very common,
// most rare.
class Words {
public:
    Words() {
        static const char* const syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "to", "vi",
                                                "de", "po", "la", "ri", "mo", "zu", "ge", "ba"};
        for (int i = 0; i < 20000; ++i) {
            std::string word;
            int n = i;
            do {
                word += syllables[n % 16];
                n /= 16;
            } while (n > 0);
            m_words.push_back(QString::fromStdString(word));
        }
    }
    QString line(quint64& seed) const {
        QString text;
        const int count = 6 + int(next(seed) % 7);
        for (int w = 0; w < count; ++w) {
            const double u = double(next(seed) % 1000000) / 1000000.0;
            if (w > 0)
                text += QStringLiteral("%%");
            text += m_words[std::size_t(double(m_words.size()) * u * u * u)];
        }
        return text;
    }

private:
    static quint64 next(quint64& seed) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return seed >> 33;
    }
    std::vector<QString> m_words;
};

const Words& words() {
    static const Words all;
    return all;
}

// Lines made once, outside the timings, for the benchmarks that keep lines one by one.
constexpr int PreparedLines = 4096;
const std::vector<QString>& preparedLines() {
    static const std::vector<QString> lines = [] {
        std::vector<QString> made;
        quint64 seed = 1;
        for (int i = 0; i < PreparedLines; ++i)
            made.push_back(words().line(seed));
        return made;
    }();
    return lines;
}

KeptLine lineOf(const QString& partner, const QString& text) {
    KeptLine line;
    line.conversation = partner;
    line.sender = partner;
    line.chatText = text;
    line.font = QStringLiteral("Arial");
    line.size = QStringLiteral("10");
    line.style = QStringLiteral("B");
    line.time = QDateTime::currentDateTimeUtc();
    return line;
}

// --- keeping a line -----------------------------------------------------------------------

struct KeeperParts {
    RecordingMessageService messages;
    ErrorReporter reporter{messages};
    Dispatcher dispatcher{messages, reporter};
    Session session{dispatcher};
    ClientSettings settings;
};

// The indexing that the pause after a conversation does, for a batch of lines kept: its cost
// per line is added to the keeping, so the whole cost of a line is seen.
constexpr int IndexedBatch = 2048;

void BM_KeepLine(benchmark::State& state) {
    QTemporaryDir dir;
    KeeperParts parts;
    parts.session.setCurrentUser(QStringLiteral("bobby1"));
    HistoryKeeper keeper({dir.filePath(QStringLiteral("history.db")), parts.settings, parts.session,
                          parts.reporter});
    std::vector<KeptLine> lines;
    for (const QString& text : preparedLines())
        lines.push_back(lineOf(QStringLiteral("alice1"), text));
    keeper.keepLine(lines[0]);
    keeper.commit();
    std::size_t next = 0;
    for (auto _ : state) {
        keeper.keepLine(lines[next++ % lines.size()]);
        keeper.commit();
        // What the pauses in the conversation do (the index timer), outside the timing: the
        // indexing is measured on its own below.
        if (next % IndexedBatch == 0) {
            state.PauseTiming();
            keeper.store()->indexPending();
            state.ResumeTiming();
        }
    }
    keeper.store()->indexPending();
    if (keeper.failed())
        state.SkipWithError("the history failed");
}

void BM_IndexLines(benchmark::State& state) {
    QTemporaryDir dir;
    HistoryStore store(dir.filePath(QStringLiteral("history.db")));
    std::vector<KeptLine> lines;
    for (const QString& text : preparedLines())
        lines.push_back(lineOf(QStringLiteral("alice1"), text));
    std::size_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < IndexedBatch; ++i)
            store.keep(QStringLiteral("bobby1"), lines[next++ % lines.size()]);
        store.commit();
        state.ResumeTiming();
        store.indexPending();
    }
}

void check(int rc, int expected, sqlite3* db, benchmark::State& state) {
    if (rc != expected)
        state.SkipWithError(sqlite3_errmsg(db));
}

// The same row, bound the same way, into a table of the same columns, each in its own
// transaction, as one line a batch is.
void BM_BareInsert(benchmark::State& state) {
    QTemporaryDir dir;
    const QByteArray file = QFile::encodeName(dir.filePath(QStringLiteral("bare.db")));
    sqlite3* db = nullptr;
    check(
        sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
        SQLITE_OK, db, state);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA secure_delete=ON", nullptr, nullptr, nullptr);
    check(sqlite3_exec(db,
                       "CREATE TABLE lines (id INTEGER PRIMARY KEY, conversation INTEGER, time "
                       "INTEGER, direction INTEGER, sender TEXT, chat TEXT, body TEXT, font "
                       "TEXT, size TEXT, style TEXT)",
                       nullptr, nullptr, nullptr),
          SQLITE_OK, db, state);
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO lines (conversation, time, direction, sender, chat, "
                             "body, font, size, style) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                             -1, &insert, nullptr),
          SQLITE_OK, db, state);
    const auto bind = [&](int column, const QString& value) {
        sqlite3_bind_text16(insert, column, value.utf16(), int(value.size() * 2), SQLITE_STATIC);
    };
    std::vector<KeptLine> lines;
    for (const QString& text : preparedLines())
        lines.push_back(lineOf(QStringLiteral("alice1"), text));
    std::size_t next = 0;
    for (auto _ : state) {
        const KeptLine& line = lines[next++ % lines.size()];
        const QString body = HistoryStore::readableText(line.chatText);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_bind_int64(insert, 1, 1);
        sqlite3_bind_int64(insert, 2, line.time.toMSecsSinceEpoch());
        sqlite3_bind_int(insert, 3, 0);
        bind(4, line.sender);
        bind(5, line.chatText);
        bind(6, body);
        bind(7, line.font);
        bind(8, line.size);
        bind(9, line.style);
        check(sqlite3_step(insert), SQLITE_DONE, db, state);
        sqlite3_reset(insert);
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK, db, state);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

// --- opening a PM window ------------------------------------------------------------------

// The conversation with history and the one without, in the same client: the same window work
// on both sides but the earlier lines (partners with names of the same length).
const QString WithHistory = QStringLiteral("alice1");
const QString WithoutHistory = QStringLiteral("dave01");

// A whole client whose user folder holds `lines` lines of the conversation with alice1 (and
// as many of another around them), and none with dave01.
struct ClientWithHistory {
    explicit ClientWithHistory(int lines) {
        t.session.setCurrentUser(QStringLiteral("bobby1"));
        HistoryStore store(t.paths.historyFile());
        quint64 seed = 7;
        for (int i = 0; i < lines; ++i) {
            store.keep(QStringLiteral("bobby1"), lineOf(WithHistory, words().line(seed)));
            store.keep(QStringLiteral("bobby1"),
                       lineOf(QStringLiteral("carol1"), words().line(seed)));
        }
        store.commit();
        // As the pauses of the conversations would have done.
        store.indexPending();
    }
    TestClient t;
};

// Each opening is timed on its own, the two kinds in pairs next to each other (in turn first),
// so that both see the same machine; the medians of many pairs are compared.
constexpr int OpenedPairs = 300;
constexpr int WarmUpPairs = 20;
struct OpenTimes {
    std::vector<double> with;
    std::vector<double> without;
};
OpenTimes openTimes;

// Opens the window, shown and painted whole; its seconds, or a negative number when it did not
// show what it should: the banner, and for the conversation with history its earlier lines and
// the separator.
double openOnce(TestClient& t, const QString& partner, int expectedLines) {
    const auto start = std::chrono::steady_clock::now();
    t.pm.OpenPMWindow(partner);
    frmPM* window = t.pm.findPMWindow(partner);
    if (!window || !QTest::qWaitForWindowExposed(window))
        return -1;
    window->repaint();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const auto* view = window->findChild<ConversationView*>(QStringLiteral("brwMessage"));
    const bool shown = view && view->lineCount() == expectedLines;
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return shown ? took.count() : -1;
}

void BM_OpenPMWindows(benchmark::State& state) {
    ClientWithHistory client(HistoryLines);
    // The banner, the earlier lines and the separator; the banner alone.
    const int withLines = 1 + EarlierLines::ShownAtOpen + 1;
    const int withoutLines = 1;
    // The first openings load what every later one finds ready (fonts, pictures, the pages of
    // the database).
    for (int i = 0; i < WarmUpPairs; ++i) {
        if (openOnce(client.t, WithHistory, withLines) < 0 ||
            openOnce(client.t, WithoutHistory, withoutLines) < 0) {
            state.SkipWithError("the window did not show its lines");
            return;
        }
    }
    openTimes = {};
    bool withFirst = true;
    for (auto _ : state) {
        double with = 0;
        double without = 0;
        if (withFirst) {
            with = openOnce(client.t, WithHistory, withLines);
            without = openOnce(client.t, WithoutHistory, withoutLines);
        } else {
            without = openOnce(client.t, WithoutHistory, withoutLines);
            with = openOnce(client.t, WithHistory, withLines);
        }
        withFirst = !withFirst;
        if (with < 0 || without < 0) {
            state.SkipWithError("the window did not show its lines");
            break;
        }
        openTimes.with.push_back(with);
        openTimes.without.push_back(without);
        state.SetIterationTime(with + without);
    }
}

// --- search -------------------------------------------------------------------------------

// The queries: a two-letter prefix, a common word, a rare word, two words together.
const char* const Queries[] = {"ri", "kalo", "vizuge", "lo mi"};

class SearchFile {
public:
    SearchFile() {
        m_file = m_dir.filePath(QStringLiteral("history.db"));
        HistoryStore store(m_file);
        quint64 seed = 11;
        const QString partners[] = {QStringLiteral("alice1"), QStringLiteral("carol1"),
                                    QStringLiteral("dave01"), QStringLiteral("erin01")};
        for (int i = 0; i < SearchLines; ++i) {
            store.keep(QStringLiteral("bobby1"), lineOf(partners[i % 4], words().line(seed)));
            if (i % 100000 == 99999)
                store.commit();
        }
        store.commit();
        // As the pauses of the conversations would have done.
        store.indexPending();
    }
    const QString& file() const { return m_file; }

private:
    QTemporaryDir m_dir;
    QString m_file;
};

const SearchFile& searchFile() {
    static const SearchFile file;
    return file;
}

void BM_Search(benchmark::State& state) {
    HistoryStore store(searchFile().file());
    const char* query = Queries[state.range(0)];
    qint64 found = 0;
    for (auto _ : state)
        found = store.search(QString::fromLatin1(query), 200).size();
    state.counters["found"] = double(found);
}

// The same words as a plain scan: each word at the start of the text or after a space,
// the newest 200 lines that have them all.
void BM_LikeScan(benchmark::State& state) {
    sqlite3* db = nullptr;
    const QByteArray file = QFile::encodeName(searchFile().file());
    sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    const QStringList terms = QString::fromLatin1(Queries[state.range(0)]).split(QLatin1Char(' '));
    std::string sql = "SELECT id, body FROM lines WHERE 1";
    for (int i = 0; i < terms.size(); ++i)
        sql += " AND (body LIKE ? OR body LIKE ?)";
    sql += " ORDER BY id DESC LIMIT 200";
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK, db, state);
    std::vector<QByteArray> patterns;
    for (const QString& term : terms) {
        patterns.push_back((term + QLatin1Char('%')).toUtf8());
        patterns.push_back((QStringLiteral("% ") + term + QLatin1Char('%')).toUtf8());
    }
    qint64 found = 0;
    for (auto _ : state) {
        for (int i = 0; i < int(patterns.size()); ++i)
            sqlite3_bind_text(statement, i + 1, patterns[i].constData(), int(patterns[i].size()),
                              SQLITE_STATIC);
        found = 0;
        while (sqlite3_step(statement) == SQLITE_ROW)
            ++found;
        sqlite3_reset(statement);
    }
    state.counters["found"] = double(found);
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

void registerAll() {
    const auto add = [](const char* name, void (*run)(benchmark::State&), double minTime) {
        return RatioReport::withSpread(benchmark::RegisterBenchmark(name, run)
                                           ->Unit(benchmark::kMicrosecond)
                                           ->UseRealTime()
                                           ->MinTime(minTime)
                                           ->Repetitions(7));
    };
    add("BM_KeepLine", BM_KeepLine, 0.3);
    add("BM_BareInsert", BM_BareInsert, 0.3);
    add("BM_IndexLines", BM_IndexLines, 0.3);
    RatioReport::withSpread(benchmark::RegisterBenchmark("BM_OpenPMWindows", BM_OpenPMWindows)
                                ->Unit(benchmark::kMillisecond)
                                ->UseManualTime()
                                ->Iterations(OpenedPairs)
                                ->Repetitions(1));
    add("BM_Search", BM_Search, 0.3)->DenseRange(0, 3);
    add("BM_LikeScan", BM_LikeScan, 0.3)->DenseRange(0, 3);
}

} // namespace

int main(int argc, char** argv) {
    RatioReport::useOffscreenWithoutDisplay();
    QApplication app(argc, argv);
    if (!RatioReport::initialize(argc, argv, {RatioReport::Interleaved}))
        return EXIT_FAILURE;
    registerAll();
    RatioReport::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto spread = [&](const std::string& name, double scale) {
        char out[80];
        std::snprintf(out, sizeof out, "%9.1f / %9.1f / %9.1f", reporter.minSeconds(name) * scale,
                      reporter.seconds(name) * scale, reporter.maxSeconds(name) * scale);
        return std::string(out);
    };
    std::printf("\nThe history (%d cores; minimum / median / maximum of 7 repetitions, of the "
                "pairs for the windows):\n",
                int(std::thread::hardware_concurrency()));
    const double keep = reporter.seconds("BM_KeepLine");
    const double bare = reporter.seconds("BM_BareInsert");
    const double index = reporter.seconds("BM_IndexLines") / IndexedBatch;
    if (keep > 0 && bare > 0 && index > 0)
        std::printf("  keeping a line, as shown (us):  %s\n"
                    "  indexing it later, in a pause (us/line): %s\n"
                    "  bare sqlite3 insert (us):       %s\n"
                    "  keeping and indexing / bare:    %9.2f (goal: at most 1.5)\n"
                    "  keeping alone / bare:           %9.2f\n",
                    spread("BM_KeepLine", 1e6).c_str(),
                    spread("BM_IndexLines", 1e6 / IndexedBatch).c_str(),
                    spread("BM_BareInsert", 1e6).c_str(), (keep + index) / bare, keep / bare);
    if (!openTimes.with.empty()) {
        const auto sorted = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v;
        };
        const std::vector<double> with = sorted(openTimes.with);
        const std::vector<double> without = sorted(openTimes.without);
        const auto median = [](const std::vector<double>& v) {
            const std::size_t n = v.size();
            return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
        };
        const auto times = [&](const std::vector<double>& v) {
            char out[80];
            std::snprintf(out, sizeof out, "%9.2f / %9.2f / %9.2f", v.front() * 1e3,
                          median(v) * 1e3, v.back() * 1e3);
            return std::string(out);
        };
        // The same ratio in each half of the run: the machine's load changes the times, the
        // pairs keep the ratio.
        const std::size_t half = openTimes.with.size() / 2;
        const auto part = [&](std::size_t from, std::size_t to) {
            const auto slice = [&](const std::vector<double>& v) {
                return median(sorted(std::vector<double>(v.begin() + std::ptrdiff_t(from),
                                                         v.begin() + std::ptrdiff_t(to))));
            };
            return slice(openTimes.with) / slice(openTimes.without);
        };
        std::printf("  PM window, %d lines (ms):   %s\n"
                    "  PM window, no history (ms):     %s\n"
                    "  ratio of the medians:           %9.2f (goal: at most 1.3; %zu pairs; "
                    "halves %.2f, %.2f)\n",
                    HistoryLines, times(with).c_str(), times(without).c_str(),
                    median(with) / median(without), with.size(), part(0, half),
                    part(half, openTimes.with.size()));
    }
    for (int q = 0; q < 4; ++q) {
        const std::string search = "BM_Search/" + std::to_string(q);
        const std::string like = "BM_LikeScan/" + std::to_string(q);
        if (reporter.seconds(search) <= 0)
            continue;
        std::printf("  search \"%s\" over %d lines (ms): %s  (%g found; goal: median under 50)\n"
                    "       LIKE scan of the same (ms):      %s  (%g found)\n",
                    Queries[q], SearchLines, spread(search, 1e3).c_str(),
                    reporter.counter(search, "found"), spread(like, 1e3).c_str(),
                    reporter.counter(like, "found"));
    }
    return EXIT_SUCCESS;
}
