// The times of a conversation's lines and its unread marker: each line keeps its time (in the
// compact line store), shows it in the tip over the line and, with inline times on, before
// the line; the marker stands above the first unread line. Neither is part of the text the
// user copies or saves.

#include "desktop/systemclock.h"
#include "messaging/conversationlines.h"
#include "messaging/conversationview.h"
#include "support/fakedesktop.h"
#include "support/testsupport.h"

#include <QHelpEvent>
#include <QLocale>
#include <QToolTip>
#include <QtTest>

#include <memory>

namespace {

const QDateTime Morning(QDate(2024, 1, 2), QTime(10, 2, 11));

} // namespace

class TestConversationTimes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void linesKeepTheirTimes_data();
    void linesKeepTheirTimes();
    void tipShowsTheLinesTime_data();
    void tipShowsTheLinesTime();
    void tipOverTheLineOnly();
    void inlineTimesStandBeforeTheLines();
    void markerStandsAboveTheFirstUnreadLine();
    void givenTimesAndLabels();

private:
    // Writes a chat line at the clock's time.
    void write(const QString& text, const QDateTime& at);
    QPoint pointOf(int line);

    FixedClock m_clock;
    std::unique_ptr<ConversationView> m_view;
};

void TestConversationTimes::init() {
    m_clock.current = Morning;
    m_view = std::make_unique<ConversationView>();
    m_view->setClock(&m_clock);
    m_view->resize(400, 300);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
}

// A line written after setNextLineTime has the time given (a line kept from before) or the
// label given (a time that came as text); only that line: the next one has the clock's time.
// An empty conversation forgets the labels.
void TestConversationTimes::givenTimesAndLabels() {
    const QDateTime kept(QDate(2023, 6, 1), QTime(8, 0, 0));
    m_view->setNextLineTime(kept);
    write(QStringLiteral("kept"), Morning);
    m_view->setNextLineTime(QDateTime(), QStringLiteral("2024-01-01 09:00 server"));
    write(QStringLiteral("labelled"), Morning);
    m_view->setNextLineTime(QDateTime());
    write(QStringLiteral("untimed"), Morning);
    write(QStringLiteral("live"), Morning);
    QCOMPARE(m_view->lineTime(0), kept);
    QCOMPARE(m_view->lineTimeText(0), ConversationView::timeText(kept, Morning, QLocale::system()));
    QVERIFY(!m_view->lineTime(1).isValid());
    QCOMPARE(m_view->lineTimeText(1), QStringLiteral("2024-01-01 09:00 server"));
    QCOMPARE(m_view->lineTimeText(2), QString());
    QCOMPARE(m_view->lineTime(3), Morning);
    QCOMPARE(m_view->timeTipAt(pointOf(1)), QStringLiteral("2024-01-01 09:00 server"));
    QCOMPARE(m_view->timeTipAt(pointOf(2)), QString());

    // Inline: the label before its line, the untimed line not indented.
    const QRect untimed = m_view->characterRect({2, 0});
    m_view->setInlineTimes(true);
    QTest::qWait(ConversationView::AppendFrameMs * 2);
    QVERIFY(m_view->characterRect({1, 0}).left() >=
            m_view->fontMetrics().horizontalAdvance(QStringLiteral("[2024-01-01 09:00 server]")));
    QCOMPARE(m_view->characterRect({2, 0}).left(), untimed.left());

    m_view->clearConversation();
    write(QStringLiteral("again"), Morning);
    write(QStringLiteral("and again"), Morning);
    QCOMPARE(m_view->lineTimeText(1),
             ConversationView::timeText(Morning, Morning, QLocale::system()));
}

void TestConversationTimes::cleanup() {
    m_view.reset();
}

void TestConversationTimes::write(const QString& text, const QDateTime& at) {
    m_clock.current = at;
    m_view->writeRaw(QStringLiteral("<font color=\"#000000\"><b>alice1:</b>  ") + text +
                     QStringLiteral("</font><br>"));
}

QPoint TestConversationTimes::pointOf(int line) {
    // Lines are shown once the view has settled (at most a frame after they came).
    QTest::qWait(ConversationView::AppendFrameMs * 2);
    return m_view->characterRect({line, 2}).center();
}

void TestConversationTimes::linesKeepTheirTimes_data() {
    QTest::addColumn<bool>("rich");
    QTest::addColumn<quint32>("time");
    for (const bool rich : {false, true}) {
        const char* kind = rich ? "rich" : "chat";
        QTest::addRow("%s line without a time", kind) << rich << quint32(0);
        QTest::addRow("%s line at 1 s", kind) << rich << quint32(1);
        QTest::addRow("%s line of 2024", kind) << rich << quint32(1704189731);
        QTest::addRow("%s line at the top of 32 bits", kind) << rich << quint32(0xFFFFFFFFu);
    }
}

void TestConversationTimes::linesKeepTheirTimes() {
    QFETCH(bool, rich);
    QFETCH(quint32, time);
    ConversationLines lines;
    const int format = lines.addFormat(QTextCharFormat());
    // Neighbours with other times: each line keeps its own.
    lines.appendLine(u"before", {{format, 6, QString()}}, 7);
    if (rich)
        lines.appendRich(QStringLiteral("<p>r\u00e9sum\u00e9</p>"),
                         QStringLiteral("r\u00e9sum\u00e9"), time);
    else
        lines.appendLine(u"r\u00e9sum\u00e9", {{format, 6, QStringLiteral("http://a.example/")}},
                         time);
    lines.appendLine(u"after", {{format, 5, QString()}}, 9);

    QCOMPARE(lines.time(0), quint32(7));
    QCOMPARE(lines.time(1), time);
    QCOMPARE(lines.time(2), quint32(9));
    const ConversationLines::Line line = lines.line(1);
    QCOMPARE(line.time, time);
    QCOMPARE(line.rich, rich);
    QCOMPARE(line.text, QStringLiteral("r\u00e9sum\u00e9"));
    QCOMPARE(lines.text(1), QStringLiteral("r\u00e9sum\u00e9"));
    QCOMPARE(lines.length(1), 6);
    if (!rich)
        QCOMPARE(line.runs.value(0).href, QStringLiteral("http://a.example/"));
}

void TestConversationTimes::tipShowsTheLinesTime_data() {
    QTest::addColumn<QDateTime>("shown");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<bool>("withDate");
    QTest::newRow("earlier today") << Morning << Morning.addSecs(5 * 3600) << false;
    QTest::newRow("yesterday") << Morning << Morning.addDays(1) << true;
    QTest::newRow("a year ago") << Morning << Morning.addYears(1) << true;
}

void TestConversationTimes::tipShowsTheLinesTime() {
    QFETCH(QDateTime, shown);
    QFETCH(QDateTime, now);
    QFETCH(bool, withDate);
    write(QStringLiteral("first"), shown.addSecs(-60));
    write(QStringLiteral("second"), shown);
    m_clock.current = now;

    const QLocale locale = QLocale::system();
    QString expected = SystemClock::timeOfDayText(shown.time(), locale);
    if (withDate)
        expected =
            locale.toString(shown.date(), QLocale::ShortFormat) + QLatin1Char(' ') + expected;
    const int second = m_view->lineCount() - 1;
    QCOMPARE(m_view->lineTime(second), shown);

    // What the user sees when the pointer rests on the line.
    const QPoint point = pointOf(second);
    QHelpEvent help(QEvent::ToolTip, point, m_view->viewport()->mapToGlobal(point));
    QCoreApplication::sendEvent(m_view->viewport(), &help);
    QVERIFY(waitUntil([&] { return QToolTip::isVisible(); }));
    QCOMPARE(QToolTip::text(), expected);
    QToolTip::hideText();
}

void TestConversationTimes::tipOverTheLineOnly() {
    m_view->writeBanner(QStringLiteral("<p>Remember: You should never give out personal "
                                       "information online!</p>"));
    write(QStringLiteral("only"), Morning);
    const QPoint line = pointOf(1);
    QCOMPARE(m_view->timeTipAt(line),
             SystemClock::timeOfDayText(Morning.time(), QLocale::system()));
    // The head of the conversation has no time; below the last line there is no line.
    QCOMPARE(m_view->timeTipAt(pointOf(0)), QString());
    QVERIFY(!m_view->lineTime(0).isValid());
    QCOMPARE(m_view->timeTipAt(QPoint(line.x(), m_view->viewport()->height() - 2)), QString());
}

void TestConversationTimes::inlineTimesStandBeforeTheLines() {
    write(QStringLiteral("one"), Morning);
    write(QStringLiteral("two"), Morning.addSecs(61));
    const QString text = m_view->plainText();
    // Off unless asked for: the line starts at the view's margin, as designed.
    QVERIFY(!m_view->inlineTimes());
    QTest::qWait(ConversationView::AppendFrameMs * 2);
    const QRect plain = m_view->characterRect({1, 0});

    m_view->setInlineTimes(true);
    QTest::qWait(ConversationView::AppendFrameMs * 2);
    const QRect timed = m_view->characterRect({1, 0});
    const QString label =
        QLatin1Char('[') +
        SystemClock::timeOfDayText(Morning.addSecs(61).time(), QLocale::system()) +
        QStringLiteral("] ");
    QCOMPARE(timed.left() - plain.left(), m_view->fontMetrics().horizontalAdvance(label));
    QCOMPARE(timed.top(), plain.top());
    // The time is shown, not written: copying, finding and saving see the lines as they were.
    QCOMPARE(m_view->plainText(), text);
    m_view->selectAll();
    QVERIFY(!m_view->selectedText().contains(QLatin1Char('[')));
    QVERIFY(!m_view->find(QStringLiteral("10:03")));

    m_view->setInlineTimes(false);
    QTest::qWait(ConversationView::AppendFrameMs * 2);
    QCOMPARE(m_view->characterRect({1, 0}), plain);
}

void TestConversationTimes::markerStandsAboveTheFirstUnreadLine() {
    for (int i = 0; i < 4; ++i)
        write(QStringLiteral("line%1").arg(i), Morning.addSecs(i));
    const QString text = m_view->plainText();
    QTest::qWait(ConversationView::AppendFrameMs * 2);
    // From the top, so that the lines above the marker stay where they are.
    m_view->setSelection({0, 0}, {0, 0});
    QList<QRect> before;
    for (int i = 0; i < 4; ++i)
        before << m_view->characterRect({i, 0});
    QCOMPARE(m_view->unreadMarker(), -1);
    QVERIFY(m_view->unreadMarkerRect().isEmpty());

    m_view->setUnreadMarker(2);
    QCOMPARE(m_view->unreadMarker(), 2);
    const QRect marker = m_view->unreadMarkerRect();
    QVERIFY(!marker.isEmpty());
    QCOMPARE(m_view->characterRect({1, 0}), before.at(1));
    const int shift = m_view->characterRect({2, 0}).top() - before.at(2).top();
    QCOMPARE(shift, marker.height());
    QVERIFY(marker.top() >= before.at(1).bottom());
    QVERIFY(marker.bottom() < m_view->characterRect({2, 0}).top());
    QCOMPARE(m_view->plainText(), text);

    // One marker: it moves.
    m_view->setUnreadMarker(3);
    QCOMPARE(m_view->characterRect({2, 0}), before.at(2));
    QCOMPARE(m_view->characterRect({3, 0}).top() - before.at(3).top(), shift);

    // An emptied conversation has none.
    m_view->clearConversation();
    QCOMPARE(m_view->unreadMarker(), -1);
}

QTEST_MAIN(TestConversationTimes)
#include "tst_conversationtimes.moc"
