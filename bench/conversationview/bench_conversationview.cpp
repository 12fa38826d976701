// Appends 10,000 chat lines with links and smilies to a shown conversation view and reports the
// cost of the 100th, 1,000th and 10,000th line (each averaged over the 21 lines around it, the
// median of several runs), their ratio (flat is 1), and the cost of inserting the same finished
// markup as bare QTextDocument paragraphs in the same process (the toolkit's own cost).

#include "messaging/conversationview.h"
#include "messaging/markuprenderer.h"
#include "messaging/messagesink.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// KELVO_BENCH_LINES shortens a trial run; the figures are for 10,000.
const int Lines = qEnvironmentVariableIsSet("KELVO_BENCH_LINES")
                      ? qMax(200, qEnvironmentVariableIntValue("KELVO_BENCH_LINES"))
                      : 10000;
constexpr int HalfWindow = 10;
const int Points[] = {100, Lines / 10, Lines};

using Clock = std::chrono::steady_clock;

QString chatLine(int i) {
    return QStringLiteral("line%%%1%%see%%www.example.org/page/%1%%:)%%and%%"
                          "http://x.example/%1?q=\"a\"%%B-)%%mailto:someone@example.org%%;)")
        .arg(i);
}

// The smilie pictures the lines show, made for the run.
QString smiliesDir() {
    static QTemporaryDir dir;
    static const bool made = [] {
        const char* files[] = {"whatever.gif", "sad.gif",   "shocked.gif", "wink.gif",
                               "kiss.gif",     "angel.gif", "smilie.gif",  "cool.gif",
                               "grin.gif",     "tounge.gif"};
        QDir().mkpath(dir.filePath(QStringLiteral("Smilies")));
        QImage picture(19, 19, QImage::Format_ARGB32);
        picture.fill(QColor(255, 210, 0));
        for (const char* file : files)
            picture.save(dir.filePath(QStringLiteral("Smilies/") + QLatin1String(file)), "PNG");
        return true;
    }();
    Q_UNUSED(made);
    return dir.filePath(QStringLiteral("Smilies/"));
}

MarkupOptions options() {
    MarkupOptions o;
    o.Emote = 1;
    o.smiliesDir = smiliesDir();
    o.locale = QLocale::c();
    return o;
}

// The markup of each line as the view inserts it.
class CollectingSink : public MessageSink {
public:
    std::vector<QString> lines;
    void beginLine() override { m_line.clear(); }
    void writePiece(const QString& piece) override { m_line += piece; }
    void endLine(LineEnd) override {
        QString html = ConversationView::browserFontSizes(m_line);
        html.chop(QStringLiteral("\r\n<br>\r\n").size());
        lines.push_back(html);
    }

private:
    QString m_line;
};

// Average cost in microseconds of the lines around line number `point` (1-based).
double around(const std::vector<double>& costs, int point) {
    const int last = std::min(point - 1 + HalfWindow, Lines - 1);
    const int first = std::max(0, last - 2 * HalfWindow);
    double sum = 0;
    for (int i = first; i <= last; ++i)
        sum += costs[size_t(i)];
    return sum / (last - first + 1);
}

double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

std::vector<double> runView() {
    QWidget window;
    window.resize(640, 480);
    ConversationView view(&window);
    view.setObjectName(QStringLiteral("brwMessage"));
    view.setGeometry(0, 25, 620, 400);
    window.show();
    view.writeBanner(MessageViewBanner());
    const MarkupOptions o = options();
    std::vector<double> costs(Lines);
    for (int i = 0; i < Lines; ++i) {
        const QString line = chatLine(i);
        const auto start = Clock::now();
        FormatMessageHtml(line, QStringLiteral("#000000"), QStringLiteral("user2"),
                          QStringLiteral("Arial"), QStringLiteral("10"), view, QStringLiteral("B"),
                          o);
        costs[size_t(i)] = micros(Clock::now() - start);
    }
    benchmark::DoNotOptimize(view.document()->blockCount());
    return costs;
}

std::vector<double> runBare(const std::vector<QString>& markup, qreal textWidth) {
    QTextDocument document;
    document.setUndoRedoEnabled(false);
    if (textWidth > 0) {
        document.setTextWidth(textWidth);
        document.documentLayout();
    }
    QTextCursor cursor(&document);
    cursor.insertHtml(MessageViewBanner());
    std::vector<double> costs(Lines);
    for (int i = 0; i < Lines; ++i) {
        const auto start = Clock::now();
        cursor.movePosition(QTextCursor::End);
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        cursor.insertHtml(markup[size_t(i)]);
        if (textWidth > 0)
            benchmark::DoNotOptimize(document.size());
        costs[size_t(i)] = micros(Clock::now() - start);
    }
    return costs;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_AppendChatLines(benchmark::State& state) {
    CollectingSink sink;
    for (int i = 0; i < Lines; ++i) {
        FormatMessageHtml(chatLine(i), QStringLiteral("#000000"), QStringLiteral("user2"),
                          QStringLiteral("Arial"), QStringLiteral("10"), sink, QStringLiteral("B"),
                          options());
    }
    std::vector<double> view[3], bare[3], laidOut[3];
    for (auto _ : state) {
        const std::vector<double> v = runView();
        const std::vector<double> b = runBare(sink.lines, 0);
        const std::vector<double> l = runBare(sink.lines, 600);
        for (int p = 0; p < 3; ++p) {
            view[p].push_back(around(v, Points[p]));
            bare[p].push_back(around(b, Points[p]));
            laidOut[p].push_back(around(l, Points[p]));
        }
    }
    double v[3], b[3], l[3];
    for (int p = 0; p < 3; ++p) {
        v[p] = median(view[p]);
        b[p] = median(bare[p]);
        l[p] = median(laidOut[p]);
    }
    state.counters["view_100th_us"] = v[0];
    state.counters["view_1000th_us"] = v[1];
    state.counters["view_10000th_us"] = v[2];
    state.counters["flat_ratio"] = v[2] / v[0];
    state.counters["bare_10000th_us"] = b[2];
    state.counters["ratio_to_bare"] = v[2] / b[2];
    std::printf(
        "\nConversation view, cost of one chat line (median of %zu runs, 21-line windows):\n",
        view[0].size());
    std::printf("  %-38s %10s %10s %10s\n", "", "100th", "1,000th", "10,000th");
    std::printf("  %-38s %8.1fus %8.1fus %8.1fus\n", "shown ConversationView", v[0], v[1], v[2]);
    std::printf("  %-38s %8.1fus %8.1fus %8.1fus\n", "bare QTextDocument paragraphs", b[0], b[1],
                b[2]);
    std::printf("  %-38s %8.1fus %8.1fus %8.1fus\n", "bare QTextDocument, laid out 600px", l[0],
                l[1], l[2]);
    std::printf("  10,000th/100th (goal <= 1.2): %.2f\n", v[2] / v[0]);
    std::printf("  view/bare at 100th, 1,000th, 10,000th (goal <= 1.5): %.2f %.2f %.2f\n",
                v[0] / b[0], v[1] / b[1], v[2] / b[2]);
    std::printf("  view/laid-out bare at 100th, 1,000th, 10,000th: %.2f %.2f %.2f\n\n", v[0] / l[0],
                v[1] / l[1], v[2] / l[2]);
}

} // namespace

BENCHMARK(BM_AppendChatLines)->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
