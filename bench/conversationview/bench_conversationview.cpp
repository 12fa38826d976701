// The conversation view, shown, with the event loop running (painting included), against the
// yardstick of a plain QTextBrowser shown the same way, fed the same finished markup one
// paragraph per line (what an HTML view does with a conversation, Qt's own code only).
//
//   - lines: --lines (10,000) chat lines, appended in slices of 5 ms as the dispatcher hands
//     records on, each line scrolled to the end; timed until the last line is painted. Two sets:
//     plain lines (name, text) and lines with links and smilies (the yardstick imports
//     pictures through the HTML engine, which makes every insertion scan the document: 2,000
//     of those);
//   - the cost of one append at the 100th, 1,000th and 10,000th line (flat is 1);
//   - a window of 100,000 lines resized (its width changed) and scrolled a page up, until
//     painted;
//   - one line holding a single unbroken word, until painted (the view a megabyte, the
//     yardstick 64 KiB; both 64 KiB for the ratio);
//   - the plain lines on a dark page (their colours shown readable) against the same view on
//     a light page.
// Each figure: minimum / median / maximum of --runs runs, view and yardstick interleaved; the
// ratios are of the medians. KELVO_BENCH_LINES shortens a trial run.

#include "common/ratioreport.h"
#include "messaging/conversationview.h"
#include "messaging/markuprenderer.h"
#include "messaging/messagesink.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlockFormat>
#include <QTextBrowser>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sched.h>
#include <vector>

namespace {

int envInt(const char* name, int fallback) {
    return qEnvironmentVariableIsSet(name) ? qEnvironmentVariableIntValue(name) : fallback;
}

const int Lines = qMax(200, envInt("KELVO_BENCH_LINES", 10000));
const int Runs = qMax(1, envInt("KELVO_BENCH_RUNS", 5));
const int BigConversation = qMax(1000, envInt("KELVO_BENCH_BIG", 100000));
constexpr int SliceMs = 5;

QString plainLine(int i) {
    return QStringLiteral("Line%%%1%%of%%the%%footprint%%benchmark%%from%%a%%scripted%%peer")
        .arg(i, 6, 10, QLatin1Char('0'));
}

QString richLine(int i) {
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

// The finished markup of each line, as a view receives it (without its closing line break).
class CollectingSink : public MessageSink {
public:
    std::vector<QString> lines;
    void beginLine() override { m_line.clear(); }
    void writePiece(QStringView piece) override { m_line += piece; }
    void endLine(LineEnd) override {
        m_line.chop(QStringLiteral("\r\n<br>\r\n").size());
        lines.push_back(m_line);
    }

private:
    QString m_line;
};

std::vector<QString> markupOf(const std::function<QString(int)>& line, int count) {
    CollectingSink sink;
    const MarkupOptions o = options();
    for (int i = 0; i < count; ++i) {
        FormatMessageHtml(line(i), QStringLiteral("#000000"), QStringLiteral("footprintpeer"),
                          QStringLiteral("Arial"), QStringLiteral("10"), sink, QStringLiteral(""),
                          o);
    }
    return sink.lines;
}

// Runs the event loop until `widget` has painted after `ready()` turned true; the time then.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* widget)
        : m_widget(widget) {
        widget->installEventFilter(this);
    }
    ~PaintWatch() override { m_widget->removeEventFilter(this); }
    // Runs the loop until painted once `ready` holds; `step` runs in slices meanwhile.
    void run(const std::function<bool()>& step) {
        m_painted = false;
        m_done = false;
        QEventLoop loop;
        m_loop = &loop;
        QTimer slices;
        slices.setInterval(0);
        connect(&slices, &QTimer::timeout, this, [&] {
            if (!step()) {
                slices.stop();
                m_done = true;
                m_widget->update();
            }
        });
        slices.start();
        loop.exec();
        m_loop = nullptr;
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // The paint runs when the filter returns: the loop ends on the turn after it.
        if (event->type() == QEvent::Paint && m_done && !m_painted) {
            m_painted = true;
            QTimer::singleShot(0, m_loop, &QEventLoop::quit);
        }
        return false;
    }

private:
    QWidget* m_widget;
    QEventLoop* m_loop = nullptr;
    bool m_done = false;
    bool m_painted = false;
};

struct Window {
    QWidget frame;
    explicit Window() {
        frame.resize(640, 480);
        frame.show();
    }
};

struct Appended {
    double seconds = 0;        // until the last line is painted
    std::vector<double> costs; // microseconds of each append
};

// Appends in slices of SliceMs, each line by `append(i)`, until painted.
Appended appendShown(QWidget* paintTarget, int count, const std::function<void(int)>& append) {
    Appended result;
    result.costs.resize(size_t(count));
    int next = 0;
    QElapsedTimer clock;
    clock.start();
    PaintWatch watch(paintTarget);
    watch.run([&] {
        QElapsedTimer slice;
        slice.start();
        while (next < count && slice.elapsed() < SliceMs) {
            const qint64 before = clock.nsecsElapsed();
            append(next);
            result.costs[size_t(next)] = double(clock.nsecsElapsed() - before) / 1000.0;
            ++next;
        }
        return next < count;
    });
    result.seconds = double(clock.nsecsElapsed()) / 1e9;
    return result;
}

// `dark`: on a dark page, where the fixed colours are shown as readable equivalents.
Appended viewLines(const std::function<QString(int)>& line, int count, bool dark = false) {
    Window window;
    ConversationView view(&window.frame);
    view.setGeometry(0, 25, 620, 400);
    if (dark) {
        QPalette palette = view.palette();
        palette.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
        palette.setColor(QPalette::Text, QColor(0xE0, 0xE0, 0xE0));
        view.setPalette(palette);
    }
    view.show();
    view.writeBanner(MessageViewBanner());
    const MarkupOptions o = options();
    std::vector<QString> texts;
    for (int i = 0; i < count; ++i)
        texts.push_back(line(i));
    QApplication::processEvents();
    return appendShown(view.viewport(), count, [&](int i) {
        FormatMessageHtml(texts[size_t(i)], QStringLiteral("#000000"),
                          QStringLiteral("footprintpeer"), QStringLiteral("Arial"),
                          QStringLiteral("10"), view, QStringLiteral(""), o);
    });
}

// The yardstick: Qt's text browser, one paragraph per line through the HTML engine, scrolled
// to the end after each.
void browserAppend(QTextBrowser& browser, const QString& markup) {
    QTextCursor cursor(browser.document());
    cursor.movePosition(QTextCursor::End);
    if (!browser.document()->isEmpty())
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    cursor.insertHtml(markup);
    browser.verticalScrollBar()->setValue(browser.verticalScrollBar()->maximum());
}

Appended browserLines(const std::vector<QString>& markup, int count) {
    Window window;
    QTextBrowser browser(&window.frame);
    browser.setGeometry(0, 25, 620, 400);
    browser.setUndoRedoEnabled(false);
    browser.show();
    browser.insertHtml(MessageViewBanner());
    QApplication::processEvents();
    return appendShown(browser.viewport(), count,
                       [&](int i) { browserAppend(browser, markup[size_t(i)]); });
}

// Average cost in microseconds of the 21 appends around line number `point` (1-based).
double around(const std::vector<double>& costs, int point) {
    const int last = std::min(point - 1 + 10, int(costs.size()) - 1);
    const int first = std::max(0, last - 20);
    double sum = 0;
    for (int i = first; i <= last; ++i)
        sum += costs[size_t(i)];
    return sum / (last - first + 1);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void printRow(const char* what, const std::vector<double>& view, const std::vector<double>& yard,
              double scale, const char* unit) {
    auto spread = [&](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        char out[96];
        std::snprintf(out, sizeof out, "%.2f / %.2f / %.2f", v.front() * scale, median(v) * scale,
                      v.back() * scale);
        return std::string(out);
    };
    char ratio[16] = "-";
    if (!yard.empty())
        std::snprintf(ratio, sizeof ratio, "%.3f", median(view) / median(yard));
    std::printf("  %-46s %-28s %-28s %6s\n", (std::string(what) + " (" + unit + ")").c_str(),
                spread(view).c_str(), yard.empty() ? "-" : spread(yard).c_str(), ratio);
}

// Time for `action` until the widget has painted.
double untilPainted(QWidget* paintTarget, const std::function<void()>& action) {
    QElapsedTimer clock;
    clock.start();
    bool done = false;
    PaintWatch watch(paintTarget);
    watch.run([&] {
        if (!done) {
            action();
            done = true;
        }
        return false;
    });
    return double(clock.nsecsElapsed()) / 1e9;
}

// A conversation of `count` plain lines, in the view or in the yardstick, shown.
struct BigWindow {
    Window window;
    std::unique_ptr<ConversationView> view;
    std::unique_ptr<QTextBrowser> browser;
    QWidget* paintTarget() const { return view ? view->viewport() : browser->viewport(); }
    QWidget* widget() const {
        return view ? static_cast<QWidget*>(view.get()) : static_cast<QWidget*>(browser.get());
    }
};

std::unique_ptr<BigWindow> bigWindow(bool ownView, const std::vector<QString>& markup) {
    auto big = std::make_unique<BigWindow>();
    if (ownView) {
        big->view = std::make_unique<ConversationView>(&big->window.frame);
        big->view->setGeometry(0, 25, 620, 400);
        big->view->show();
        big->view->writeBanner(MessageViewBanner());
        for (const QString& line : markup)
            big->view->writeRaw(line);
    } else {
        big->browser = std::make_unique<QTextBrowser>(&big->window.frame);
        big->browser->setGeometry(0, 25, 620, 400);
        big->browser->setUndoRedoEnabled(false);
        big->browser->show();
        QTextCursor cursor(big->browser->document());
        cursor.insertHtml(MessageViewBanner());
        for (const QString& line : markup) {
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
            cursor.insertHtml(line);
        }
    }
    untilPainted(big->paintTarget(), [&] {
        big->widget()->setFocus();
        if (big->view)
            big->view->scrollToEnd();
        else
            big->browser->verticalScrollBar()->setValue(
                big->browser->verticalScrollBar()->maximum());
    });
    return big;
}

double resizeOnce(BigWindow& big, int round) {
    const int width = round % 2 ? 620 : 560; // the window starts 620 wide
    return untilPainted(big.paintTarget(), [&] { big.widget()->resize(width, 400); });
}

double pageUpOnce(BigWindow& big) {
    return untilPainted(big.paintTarget(), [&] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_PageUp, Qt::NoModifier);
        QApplication::sendEvent(big.widget(), &press);
    });
}

double longWordShown(bool ownView, int length) {
    const QString word = QStringLiteral("x").repeated(length);
    CollectingSink sink;
    FormatMessageHtml(word, QStringLiteral("#000000"), QStringLiteral("peer"),
                      QStringLiteral("Arial"), QStringLiteral("10"), sink, QString(), options());
    Window window;
    if (ownView) {
        ConversationView view(&window.frame);
        view.setGeometry(0, 25, 620, 400);
        view.show();
        QApplication::processEvents();
        return untilPainted(view.viewport(), [&] {
            FormatMessageHtml(word, QStringLiteral("#000000"), QStringLiteral("peer"),
                              QStringLiteral("Arial"), QStringLiteral("10"), view, QString(),
                              options());
        });
    }
    QTextBrowser browser(&window.frame);
    browser.setGeometry(0, 25, 620, 400);
    browser.show();
    QApplication::processEvents();
    return untilPainted(browser.viewport(), [&] { browserAppend(browser, sink.lines.front()); });
}

int coresAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 0;
    return CPU_COUNT(&set);
}

} // namespace

int main(int argc, char** argv) {
    RatioReport::useOffscreenWithoutDisplay();
    QApplication app(argc, argv);
    std::printf("%d cores available; platform %s; %d lines, %d runs\n", coresAvailable(),
                qPrintable(QGuiApplication::platformName()), Lines, Runs);

    const std::vector<QString> plainMarkup = markupOf(plainLine, Lines);
    const int richCount = std::min(Lines, 2000);
    const std::vector<QString> richMarkup = markupOf(richLine, richCount);

    std::vector<double> viewPlain, yardPlain, viewRich, yardRich, viewDark;
    std::vector<double> flat[3];
    const int points[3] = {100, Lines / 10, Lines};
    for (int run = 0; run < Runs; ++run) {
        const Appended v = viewLines(plainLine, Lines);
        viewPlain.push_back(v.seconds);
        for (int p = 0; p < 3; ++p)
            flat[p].push_back(around(v.costs, points[p]));
        yardPlain.push_back(browserLines(plainMarkup, Lines).seconds);
        viewRich.push_back(viewLines(richLine, richCount).seconds);
        yardRich.push_back(browserLines(richMarkup, richCount).seconds);
        viewDark.push_back(viewLines(plainLine, Lines, true).seconds);
    }

    std::printf("\nminimum / median / maximum of %d runs; ratio = view / yardstick (medians)\n",
                Runs);
    std::printf("  %-46s %-28s %-28s %6s\n", "", "ConversationView", "QTextBrowser", "ratio");
    char what[96];
    std::snprintf(what, sizeof what, "%d plain lines, shown", Lines);
    printRow(what, viewPlain, yardPlain, 1e3, "ms");
    std::snprintf(what, sizeof what, "%d lines with links and smilies", richCount);
    printRow(what, viewRich, yardRich, 1e3, "ms");
    for (int p = 0; p < 3; ++p) {
        std::snprintf(what, sizeof what, "one append at line %d", points[p]);
        printRow(what, flat[p], {}, 1, "us");
    }
    std::printf("  %-46s %.2f (goal <= 1.2)\n", "last / 100th append, flat",
                median(flat[2]) / median(flat[0]));
    std::snprintf(what, sizeof what, "%d plain lines, dark page / light page", Lines);
    printRow(what, viewDark, viewPlain, 1e3, "ms");
    std::printf("  (the row above: the view on a dark page against the view on a light one)\n");

    // A conversation of 100,000 lines: resized and scrolled.
    std::vector<QString> big;
    big.reserve(size_t(BigConversation));
    for (int i = 0; i < BigConversation; ++i)
        big.push_back(plainMarkup[size_t(i % Lines)]);
    std::vector<double> viewResize, yardResize, viewPage, yardPage;
    {
        auto view = bigWindow(true, big);
        for (int round = 0; round < 10; ++round)
            viewResize.push_back(resizeOnce(*view, round));
        for (int round = 0; round < 10; ++round)
            viewPage.push_back(pageUpOnce(*view));
        std::printf("  (view: %d of %d lines laid out after the resizes and pages)\n",
                    view->view->laidOutPieces(), view->view->lineCount());
    }
    {
        auto browser = bigWindow(false, big);
        for (int round = 0; round < 3; ++round)
            yardResize.push_back(resizeOnce(*browser, round));
        for (int round = 0; round < 3; ++round)
            yardPage.push_back(pageUpOnce(*browser));
    }
    std::snprintf(what, sizeof what, "%d lines: one resize until painted", BigConversation);
    printRow(what, viewResize, yardResize, 1e3, "ms");
    std::snprintf(what, sizeof what, "%d lines: one page up until painted", BigConversation);
    printRow(what, viewPage, yardPage, 1e3, "ms");

    // One unbroken word.
    std::vector<double> viewWord, viewSmallWord, yardSmallWord;
    for (int run = 0; run < std::min(Runs, 3); ++run) {
        viewWord.push_back(longWordShown(true, 1 << 20));
        viewSmallWord.push_back(longWordShown(true, 64 << 10));
        yardSmallWord.push_back(longWordShown(false, 64 << 10));
    }
    printRow("a 64 KiB word, shown", viewSmallWord, yardSmallWord, 1e3, "ms");
    printRow("a 1 MiB word, shown (view only)", viewWord, {}, 1e3, "ms");
    return 0;
}
