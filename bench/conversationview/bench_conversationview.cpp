// Appends 10,000 chat lines with links and smilies to a shown conversation view and reports the
// cost of the 100th, 1,000th and 10,000th line (each averaged over the 21 lines around it, the
// median of three runs) and their ratio (flat is 1). In the same process, the yardsticks: the
// same finished markup appended as bare QTextDocument paragraphs (no view, no layout), the
// same laid out at the view's width, and, for 2,000 lines, the toolkit's plain insertHtml of
// the markup, whose pictures make every insertion scan the whole document.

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

// The finished markup of each line, as the view receives it.
class CollectingSink : public MessageSink {
public:
    std::vector<QString> lines;
    void beginLine() override { m_line.clear(); }
    void writePiece(QStringView piece) override { m_line += piece; }
    void endLine(LineEnd) override {
        QString html = m_line;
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
    benchmark::DoNotOptimize(view.lineCount());
    return costs;
}

enum class Bare { Paragraphs, LaidOut, ToolkitInsertHtml };

std::vector<double> runBare(const std::vector<QString>& markup, Bare kind, int lines) {
    QTextDocument document;
    document.setUndoRedoEnabled(false);
    if (kind == Bare::LaidOut) {
        document.setTextWidth(600);
        document.documentLayout();
    }
    ConversationView::appendParagraph(document, MessageViewBanner());
    std::vector<double> costs(static_cast<size_t>(lines));
    QTextCursor cursor(&document);
    for (int i = 0; i < lines; ++i) {
        const auto start = Clock::now();
        if (kind == Bare::ToolkitInsertHtml) {
            cursor.movePosition(QTextCursor::End);
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
            cursor.insertHtml(markup[size_t(i)]);
        } else {
            ConversationView::appendParagraph(document, markup[size_t(i)]);
        }
        if (kind == Bare::LaidOut)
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
        const std::vector<double> b = runBare(sink.lines, Bare::Paragraphs, Lines);
        const std::vector<double> l = runBare(sink.lines, Bare::LaidOut, Lines);
        for (int p = 0; p < 3; ++p) {
            view[p].push_back(around(v, Points[p]));
            bare[p].push_back(around(b, Points[p]));
            laidOut[p].push_back(around(l, Points[p]));
        }
    }
    // The toolkit's own insertHtml grows with the document: 2,000 lines, once.
    const int toolkitLines = std::min(Lines, 2000);
    const std::vector<double> t = runBare(sink.lines, Bare::ToolkitInsertHtml, toolkitLines);
    const double t100 = around(t, 100);
    const double tLast = around(t, toolkitLines);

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
    std::printf("\nCost of one chat line, in microseconds (median of %zu runs, 21-line windows):\n",
                view[0].size());
    std::printf("  %-44s %9d %9d %9d\n", "line", Points[0], Points[1], Points[2]);
    std::printf("  %-44s %9.1f %9.1f %9.1f\n", "shown ConversationView", v[0], v[1], v[2]);
    std::printf("  %-44s %9.1f %9.1f %9.1f\n", "bare QTextDocument paragraphs", b[0], b[1], b[2]);
    std::printf("  %-44s %9.1f %9.1f %9.1f\n", "bare QTextDocument paragraphs, laid out", l[0],
                l[1], l[2]);
    std::printf("  %-44s %9.1f  (line %d: %.1f)\n", "bare QTextDocument, toolkit insertHtml", t100,
                toolkitLines, tLast);
    std::printf("  last/100th line, shown view (goal <= 1.2):        %.2f\n", v[2] / v[0]);
    std::printf("  view / bare paragraphs (goal <= 1.5):             %.2f %.2f %.2f\n", v[0] / b[0],
                v[1] / b[1], v[2] / b[2]);
    std::printf("  view / bare laid-out paragraphs:                  %.2f %.2f %.2f\n", v[0] / l[0],
                v[1] / l[1], v[2] / l[2]);
    std::printf("  toolkit insertHtml, line %d / line 100:         %.2f\n\n", toolkitLines,
                tLast / t100);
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
