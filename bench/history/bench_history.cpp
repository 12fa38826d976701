// The history's costs, each against a yardstick measured in the same run:
// - keeping one line as the client does, all of its cost: the keeper writing the line's row
//   as it is shown (one line a batch, committed), and its share of the indexing that the
//   pause after the conversation does (the lines of the conversation and the full text, a
//   batch of lines at a time), against the same row inserted and committed with the sqlite3
//   library itself into a table of the same columns, with the same pragmas, each in its own
//   transaction; the two in pairs next to each other, in blocks that each end with their
//   indexing, every commit, checkpoint and merge of the run counted (goal: at most 1.5 for
//   the time on the wall; the processor's work for the thread is shown beside it, which
//   leaves out the waits for the disk that both sides share);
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
#include <time.h>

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
// Blocks of that many pairs: a line kept and the same row inserted bare, next to each other (in
// turn first), then the block's indexing. The figure is the ratio of the sums over all blocks
// (every commit, checkpoint of the WAL and merge of the index counted once); each block's own
// ratio shows how much one block varies.
constexpr int KeptBlocks = 12;
constexpr int WarmUpLines = 512;

// The same row, bound the same way, into a table of the same columns, with the same pragmas,
// each in its own transaction, as one line a batch is.
class BareTable {
public:
    explicit BareTable(const QString& file) {
        const QByteArray name = QFile::encodeName(file);
        m_ok = sqlite3_open_v2(name.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                               nullptr) == SQLITE_OK;
        for (const char* sql :
             {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA secure_delete=ON",
              "CREATE TABLE lines (id INTEGER PRIMARY KEY, conversation INTEGER, time INTEGER, "
              "direction INTEGER, sender TEXT, chat TEXT, body TEXT, font TEXT, size TEXT, "
              "style TEXT)"})
            m_ok = m_ok && sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
        m_ok = m_ok && sqlite3_prepare_v2(m_db,
                                          "INSERT INTO lines (conversation, time, direction, "
                                          "sender, chat, body, font, size, style) VALUES (?, ?, "
                                          "?, ?, ?, ?, ?, ?, ?)",
                                          -1, &m_insert, nullptr) == SQLITE_OK;
    }
    ~BareTable() {
        sqlite3_finalize(m_insert);
        sqlite3_close(m_db);
    }
    BareTable(const BareTable&) = delete;
    BareTable& operator=(const BareTable&) = delete;

    bool insert(const KeptLine& line) {
        const QString body = HistoryStore::readableText(line.chatText);
        const auto bind = [&](int column, const QString& value) {
            sqlite3_bind_text16(m_insert, column, value.utf16(), int(value.size() * 2),
                                SQLITE_STATIC);
        };
        sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_bind_int64(m_insert, 1, 1);
        sqlite3_bind_int64(m_insert, 2, line.time.toMSecsSinceEpoch());
        sqlite3_bind_int(m_insert, 3, 0);
        bind(4, line.sender);
        bind(5, line.chatText);
        bind(6, body);
        bind(7, line.font);
        bind(8, line.size);
        bind(9, line.style);
        m_ok = m_ok && sqlite3_step(m_insert) == SQLITE_DONE;
        sqlite3_reset(m_insert);
        m_ok = m_ok && sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        return m_ok;
    }
    bool ok() const { return m_ok; }
    QString error() const { return QString::fromUtf8(sqlite3_errmsg(m_db)); }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    bool m_ok = false;
};

// Per block, in seconds a line: keeping, its share of the block's indexing, the bare insert;
// as the clock on the wall goes, and as the processor works for the thread (which leaves out
// the waits for the disk and for other programs on the machine: both sides wait for the same
// disk, the noise is in how long).
struct Cost {
    double wall = 0;
    double work = 0;
};
struct KeptBlock {
    Cost keep;
    Cost index;
    Cost bare;
};
std::vector<KeptBlock> keptBlocks;

class Stopwatch {
public:
    Stopwatch()
        : m_wall(std::chrono::steady_clock::now())
        , m_work(threadSeconds()) {}
    // Adds the time since it started to `cost`.
    void addTo(Cost& cost) const {
        cost.wall +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_wall).count();
        cost.work += threadSeconds() - m_work;
    }

private:
    static double threadSeconds() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
    }
    std::chrono::steady_clock::time_point m_wall;
    double m_work;
};

void BM_KeepLines(benchmark::State& state) {
    QTemporaryDir dir;
    KeeperParts parts;
    parts.session.setCurrentUser(QStringLiteral("bobby1"));
    HistoryKeeper keeper({dir.filePath(QStringLiteral("history.db")), parts.settings, parts.session,
                          parts.reporter});
    BareTable bare(dir.filePath(QStringLiteral("bare.db")));
    std::vector<KeptLine> lines;
    for (const QString& text : preparedLines())
        lines.push_back(lineOf(QStringLiteral("alice1"), text));
    std::size_t next = 0;
    const auto keep = [&](const KeptLine& line) {
        keeper.keepLine(line);
        keeper.commit();
    };
    for (int i = 0; i < WarmUpLines; ++i) {
        keep(lines[next % lines.size()]);
        bare.insert(lines[next++ % lines.size()]);
    }
    keeper.store()->indexPending();
    keptBlocks.clear();
    for (auto _ : state) {
        KeptBlock block;
        for (int i = 0; i < IndexedBatch; ++i) {
            const KeptLine& line = lines[next++ % lines.size()];
            const bool keptFirst = i % 2 == 0;
            for (const bool keeping : {keptFirst, !keptFirst}) {
                const Stopwatch watch;
                if (keeping)
                    keep(line);
                else
                    bare.insert(line);
                watch.addTo(keeping ? block.keep : block.bare);
            }
        }
        // What the pause after the conversation does (the index timer).
        const Stopwatch watch;
        keeper.store()->indexPending();
        watch.addTo(block.index);
        for (Cost* cost : {&block.keep, &block.index, &block.bare}) {
            cost->wall /= IndexedBatch;
            cost->work /= IndexedBatch;
        }
        keptBlocks.push_back(block);
        state.SetIterationTime((block.keep.wall + block.index.wall + block.bare.wall) *
                               IndexedBatch);
    }
    if (keeper.failed())
        state.SkipWithError("the history failed");
    else if (!bare.ok())
        state.SkipWithError(qPrintable(bare.error()));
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

void check(int rc, int expected, sqlite3* db, benchmark::State& state) {
    if (rc != expected)
        state.SkipWithError(sqlite3_errmsg(db));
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
    RatioReport::withSpread(benchmark::RegisterBenchmark("BM_KeepLines", BM_KeepLines)
                                ->Unit(benchmark::kMillisecond)
                                ->UseManualTime()
                                ->Iterations(KeptBlocks)
                                ->Repetitions(1));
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
    if (!keptBlocks.empty()) {
        // Min / median / max over the blocks.
        const auto spreadOf = [](std::vector<double> v, double scale) {
            std::sort(v.begin(), v.end());
            const std::size_t n = v.size();
            const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
            char out[80];
            std::snprintf(out, sizeof out, "%9.2f / %9.2f / %9.2f", v.front() * scale,
                          median * scale, v.back() * scale);
            return std::string(out);
        };
        const auto column = [&](double Cost::*clock, Cost KeptBlock::*part) {
            std::vector<double> v;
            for (const KeptBlock& b : keptBlocks)
                v.push_back(b.*part.*clock);
            return v;
        };
        // Over the whole run: every commit, checkpoint and merge counted once.
        const auto whole = [&](double Cost::*clock, bool indexing) {
            double kept = 0;
            double bare = 0;
            for (const KeptBlock& b : keptBlocks) {
                kept += b.keep.*clock + (indexing ? b.index.*clock : 0);
                bare += b.bare.*clock;
            }
            return kept / bare;
        };
        const auto ratios = [&](double Cost::*clock) {
            std::vector<double> v;
            for (const KeptBlock& b : keptBlocks)
                v.push_back((b.keep.*clock + b.index.*clock) / b.bare.*clock);
            return v;
        };
        std::printf("  keeping a line (%zu blocks of %d lines, each kept and inserted bare in "
                    "turn; us a line,\n  as the processor works for the thread and as the clock "
                    "on the wall goes):\n",
                    keptBlocks.size(), IndexedBatch);
        for (const auto& [name, clock] :
             {std::pair{"work", &Cost::work}, std::pair{"wall", &Cost::wall}}) {
            std::printf("    %s: keeping %s, indexing %s, bare insert %s\n", name,
                        spreadOf(column(clock, &KeptBlock::keep), 1e6).c_str(),
                        spreadOf(column(clock, &KeptBlock::index), 1e6).c_str(),
                        spreadOf(column(clock, &KeptBlock::bare), 1e6).c_str());
        }
        std::printf("  keeping and indexing / bare, wall:  %9.2f (goal: at most 1.5; blocks "
                    "%s)\n"
                    "  keeping and indexing / bare, work:  %9.2f (blocks %s)\n"
                    "  keeping alone / bare, wall, work:   %9.2f, %.2f\n",
                    whole(&Cost::wall, true), spreadOf(ratios(&Cost::wall), 1).c_str(),
                    whole(&Cost::work, true), spreadOf(ratios(&Cost::work), 1).c_str(),
                    whole(&Cost::wall, false), whole(&Cost::work, false));
    }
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
