// The history in the whole client: a PM window that opens shows the last lines of its
// conversation dimmed above a separator, the offline window's Reply shows the message
// answered, the history window (Tools menu, Ctrl+H in the conversation windows) finds lines
// and shows them where they stand, deletes after its question, and the setting turned off in
// the settings window writes nothing.

#include "support/testclient.h"

#include "conference/conference.h"
#include "conference/frmconf.h"
#include "history/frmhistory.h"
#include "history/historykeeper.h"
#include "messaging/conversationview.h"
#include "messaging/earlierlines.h"
#include "messaging/frmpm.h"
#include "messaging/pmrouting.h"
#include "messaging/sendbox.h"
#include "settings/settingswindows.h"
#include "wire/wirecodec.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

namespace {

struct ShownLine {
    QString text;
    QColor colour; // of the line's last character
    bool rule = false;
};

// The lines of a conversation after the banner, as the view shows them.
QList<ShownLine> shownLines(ConversationView* view) {
    QList<ShownLine> lines;
    const auto doc = view->toDocument();
    bool after = false;
    bool bannerRule = false; // the banner's own rule is not one of the lines
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QString text = block.text().replace(QChar::Nbsp, QLatin1Char(' '));
        const bool rule =
            block.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth);
        if (rule && bannerRule) {
            bannerRule = false;
            continue;
        }
        if (after && (rule || !text.trimmed().isEmpty())) {
            bannerRule = false;
            QColor colour;
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                if (!it.fragment().text().trimmed().isEmpty())
                    colour = it.fragment().charFormat().foreground().color();
            }
            lines.append({text.trimmed(), colour, rule});
        }
        if (text.startsWith(QStringLiteral("Remember: You should never give out"))) {
            after = true;
            bannerRule = true;
        }
    }
    return lines;
}

const QColor Dim(EarlierLines::DimColour);
// Longer than the record stream waits before it takes a last, short record as complete.
constexpr int QuietMs = 300;

// A line's text with its no-break spaces as plain ones.
QString plain(QString text) {
    return text.replace(QChar::Nbsp, QLatin1Char(' '));
}

} // namespace

class TestHistoryWindow : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<WireRecorder> m_server;
    std::unique_ptr<TestClient> h;
    // Records as one arrival, handled before it returns (the last one after the quiet time
    // that completes it).
    void serverSends(const QString& code, const QStringList& fields) {
        arrive(Wire::buildRecord(code, fields));
    }
    void arrive(const QString& records) {
        h->dispatcher.DataArrival(Wire::toWire(records));
        // The last record is complete after a quiet time; on a slow machine (the sanitizers)
        // the slices of a long arrival take longer still, so wait until every byte is handled.
        QTest::qWait(QuietMs);
        QElapsedTimer clock;
        clock.start();
        while (h->dispatcher.isBusy() && clock.elapsed() < 60000)
            waitUntil([&] { return !h->dispatcher.isBusy(); }, 1000);
        QVERIFY(!h->dispatcher.isBusy());
        // The keeper commits once the event loop turns after the last slice.
        QTest::qWait(20);
    }
    ConversationView* view(QWidget* window, const char* name = "brwMessage") {
        return window->findChild<ConversationView*>(QLatin1String(name));
    }
    frmHistory* historyWindow() { return h->windows.find<frmHistory>(); }
    void ctrlH(QWidget* window) {
        QWidget* box = window->findChild<SendBox*>(QStringLiteral("txtSendMsg"));
        QTest::keyClick(box, Qt::Key_H, Qt::ControlModifier);
    }

private Q_SLOTS:
    void init() {
        m_server = std::make_unique<WireRecorder>();
        QVERIFY(m_server->listen());
        h = std::make_unique<TestClient>(m_server->hostText());
        frmMain* main = h->createMainWindow();
        main->show();
        QVERIFY(h->logIn(*m_server, QStringLiteral("bobby1")));
    }
    void cleanup() {
        h.reset();
        m_server.reset();
    }

    void pmWindowShowsTheLastLinesDimmed() {
        QString records;
        for (int i = 0; i < 25; ++i)
            records += Wire::buildRecord(
                u"+PM", {"alice1", QStringLiteral("line%%%1").arg(i), "Arial", "10", ""});
        arrive(records);
        frmPM* first = h->pm.findPMWindow(QStringLiteral("alice1"));
        QVERIFY(first);
        // The user answers: the own line is kept too.
        auto* box = first->findChild<SendBox*>(QStringLiteral("txtSendMsg"));
        QTest::keyClicks(box, QStringLiteral("my answer"));
        first->cmdSend_Click();
        // A new conversation starts without earlier lines or a separator.
        QCOMPARE(shownLines(view(first)).size(), 26);
        QVERIFY(!shownLines(view(first))[0].text.startsWith(QLatin1Char('[')));
        first->close();
        QVERIFY(waitUntil([&] { return !h->pm.findPMWindow(QStringLiteral("alice1")); }));

        h->pm.OpenPMWindow(QStringLiteral("ALICE1"));
        frmPM* again = h->pm.findPMWindow(QStringLiteral("alice1"));
        QVERIFY(again);
        serverSends("+PM", {"alice1", "live%%line", "Arial", "10", ""});
        QVERIFY(waitUntil([&] { return shownLines(view(again)).size() == 22; }));
        const QList<ShownLine> lines = shownLines(view(again));
        // The last 20: lines 6 to 24 and the answer, each with its date, dimmed.
        for (int i = 0; i < 20; ++i) {
            const QString expected = i < 19 ? QStringLiteral("alice1:  line %1").arg(i + 6)
                                            : QStringLiteral("bobby1:  my answer");
            QVERIFY2(lines[i].text.startsWith(QLatin1Char('[')), qPrintable(lines[i].text));
            QVERIFY2(lines[i].text.endsWith(expected), qPrintable(lines[i].text));
            QCOMPARE(lines[i].colour, Dim);
        }
        QVERIFY(lines[0].text.contains(
            EarlierLines::timeText(QDateTime::currentDateTimeUtc()).left(6)));
        QVERIFY(lines[20].rule);
        // The live line looks as it always did.
        QCOMPARE(lines[21].text, QStringLiteral("alice1:  live line"));
        QCOMPARE(lines[21].colour, QColor(QStringLiteral("#000000")));
    }

    // With the inline times on, an earlier line shows its date and time once, as written into
    // the line, with no time painted before it; a live line has its time painted before it. The
    // tip over the earlier line still tells its time.
    void inlineTimesShowOnceOnEarlierLines() {
        h->settings().InlineTimes = 1;
        serverSends("+PM", {"erin01", "kept%%before", "Arial", "10", ""});
        frmPM* first = h->pm.findPMWindow(QStringLiteral("erin01"));
        QVERIFY(first);
        first->close();
        QVERIFY(waitUntil([&] { return !h->pm.findPMWindow(QStringLiteral("erin01")); }));

        h->pm.OpenPMWindow(QStringLiteral("erin01"));
        frmPM* again = h->pm.findPMWindow(QStringLiteral("erin01"));
        QVERIFY(again);
        QVERIFY(QTest::qWaitForWindowExposed(again));
        serverSends("+PM", {"erin01", "said%%now", "Arial", "10", ""});
        ConversationView* shown = view(again);
        // The banner, the earlier line, the rule, the live line.
        QCOMPARE(shown->lineCount(), 4);
        const int earlier = 1;
        const int live = 3;
        QVERIFY(shown->inlineTimes());
        const QString text = plain(shown->lineText(earlier)).trimmed();
        QVERIFY2(text.startsWith(QLatin1Char('[')) && text.count(QLatin1Char('[')) == 1,
                 qPrintable(text));
        QVERIFY(text.endsWith(QStringLiteral("erin01:  kept before")));
        QVERIFY(!shown->lineTimeText(earlier).isEmpty());
        QVERIFY(!plain(shown->lineText(live)).startsWith(QLatin1Char('[')));

        const QRect earlierOn = shown->characterRect({earlier, 0});
        const QRect liveOn = shown->characterRect({live, 0});
        QVERIFY(earlierOn.isValid() && liveOn.isValid());
        shown->setInlineTimes(false);
        const QRect earlierOff = shown->characterRect({earlier, 0});
        const QRect liveOff = shown->characterRect({live, 0});
        QVERIFY(earlierOff.isValid() && liveOff.isValid());
        // Nothing stands before the earlier line but its own text; the live line makes room
        // for the painted time.
        QCOMPARE(earlierOn.left(), earlierOff.left());
        QVERIFY(liveOn.left() > liveOff.left());
    }

    // Reply in the offline window: the PM window shows the message answered, with the time it
    // was sent, dimmed above the separator.
    void replyShowsTheMessageAnswered() {
        serverSends("+PM", {"carol1", "earlier%%talk", "Arial", "10", ""});
        h->pm.findPMWindow(QStringLiteral("carol1"))->close();
        QVERIFY(waitUntil([&] { return !h->pm.findPMWindow(QStringLiteral("carol1")); }));
        ConversationLink& link = h->pm;
        link.replyTo(QStringLiteral("carol1"), QStringLiteral("are%%you%%there?"),
                     QStringLiteral("2026-12-18 10:02:11"));
        frmPM* window = h->pm.findPMWindow(QStringLiteral("carol1"));
        QVERIFY(window);
        const QList<ShownLine> lines = shownLines(view(window));
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].text.endsWith(QStringLiteral("carol1:  earlier talk")));
        QCOMPARE(lines[1].text, QStringLiteral("[2026-12-18 10:02:11] carol1:  are you there?"));
        QCOMPARE(lines[1].colour, Dim);
        QVERIFY(lines[2].rule);
        // Its tip is the time it was sent, the rule after it has none.
        ConversationView* shown = view(window);
        int answered = shown->lineCount() - 1;
        while (answered >= 0 && !shown->lineText(answered).contains(QStringLiteral("there?")))
            --answered;
        QVERIFY(answered >= 0);
        QCOMPARE(shown->lineTimeText(answered), QStringLiteral("2026-12-18 10:02:11"));
        QCOMPARE(shown->lineTimeText(answered + 1), QString());
    }

    void searchFindsAndShowsTheLine() {
        QString records;
        for (int i = 0; i < 400; ++i) {
            const QString text = i == 30 ? QStringLiteral("where%%is%%the%%needle?")
                                         : QStringLiteral("hay%%%1").arg(i);
            records +=
                Wire::buildRecord(u"+PM", {i % 2 ? "alice1" : "dave01", text, "Arial", "10", ""});
        }
        records += Wire::buildRecord(u"+PM", {"erin01", "Needles%%everywhere", "Arial", "10", ""});
        arrive(records);
        h->main->findChild<QAction*>(QStringLiteral("mnuToolsHistory"))->trigger();
        frmHistory* window = historyWindow();
        QVERIFY(window);
        QVERIFY(window->isVisible());
        auto* conversations = window->findChild<QListWidget*>(QStringLiteral("lstConversations"));
        QCOMPARE(conversations->count(), 3);
        QCOMPARE(conversations->item(0)->text(), QStringLiteral("erin01"));

        QTest::keyClicks(window->findChild<QLineEdit*>(QStringLiteral("txtSearch")),
                         QStringLiteral("NEEDL"));
        auto* results = window->findChild<QListWidget*>(QStringLiteral("lstResults"));
        QVERIFY(results->isVisible());
        QCOMPARE(results->count(), 2);
        const auto* newest = qobject_cast<QLabel*>(results->itemWidget(results->item(0)));
        QVERIFY(newest->text().contains(QStringLiteral("<b>Needles</b>")));
        const auto* older = qobject_cast<QLabel*>(results->itemWidget(results->item(1)));
        QVERIFY(older->text().contains(
            QStringLiteral("the <span style=\"background-color:#FFE97A\"><b>needle</b></span>?")));
        QVERIFY(older->text().contains(QStringLiteral("dave01")));

        results->setCurrentRow(1);
        ConversationView* shown = view(window, "brwHistory");
        QVERIFY(shown->lineCount() > 0);
        QCOMPARE(shown->selectedText(), QStringLiteral("needle"));
        const int line = shown->selectionStart().line;
        QVERIFY(plain(shown->lineText(line))
                    .endsWith(QStringLiteral("dave01:  where is the needle? ")));
        // Scrolled to it: the word is in view, and the view is not at the conversation's end.
        QTRY_VERIFY(!shown->characterRect(shown->selectionStart()).isEmpty());
        QVERIFY(
            shown->viewport()->rect().intersects(shown->characterRect(shown->selectionStart())));
        QVERIFY(!shown->isAtEnd());

        // Nothing found says so.
        window->search(QStringLiteral("zebra"));
        QCOMPARE(results->count(), 0);
        QCOMPARE(window->findChild<QLabel*>(QStringLiteral("lblResults"))->text(),
                 QStringLiteral("Nothing found."));
        // An empty search shows the conversations again.
        window->search(QString());
        QVERIFY(conversations->isVisible());
        QVERIFY(!results->isVisible());
    }

    // A conversation longer than a page: Earlier and Later go through it a page at a time, so
    // that every line is shown once, in order; a search with more results than a page shows
    // the next older page after More Results, until every match is listed.
    void everyLineCanBeReached() {
        constexpr int Count = frmHistory::LinesShown * 2 + 37;
        HistoryKeeper& keeper = h->client.history();
        for (int i = 0; i < Count; ++i) {
            KeptLine line;
            line.conversation = QStringLiteral("alice1");
            line.sender = QStringLiteral("alice1");
            line.chatText = QStringLiteral("word%%%1").arg(i);
            line.font = QStringLiteral("Arial");
            line.size = QStringLiteral("10");
            keeper.keepLine(line);
        }
        keeper.commit();
        h->client.historyWindows().openPrivateHistory(QStringLiteral("alice1"));
        frmHistory* window = historyWindow();
        QVERIFY(window);
        ConversationView* shown = view(window, "brwHistory");
        auto* earlier = window->findChild<QPushButton*>(QStringLiteral("cmdEarlier"));
        auto* later = window->findChild<QPushButton*>(QStringLiteral("cmdLater"));
        const auto numbers = [&] {
            QList<int> found;
            for (int i = 0; i < shown->lineCount(); ++i) {
                const QString text = plain(shown->lineText(i)).trimmed();
                found.append(text.mid(text.lastIndexOf(QLatin1Char(' ')) + 1).toInt());
            }
            return found;
        };
        const auto range = [](int from, int to) {
            QList<int> expected;
            for (int i = from; i < to; ++i)
                expected.append(i);
            return expected;
        };
        // The last page, at its end.
        QCOMPARE(numbers(), range(Count - frmHistory::LinesShown, Count));
        QVERIFY(earlier->isEnabled());
        QVERIFY(!later->isEnabled());
        // Back to the start, each page the one before, shown at its end.
        QList<int> all = numbers();
        while (earlier->isEnabled()) {
            QTest::mouseClick(earlier, Qt::LeftButton);
            all = numbers() + all;
            QVERIFY(later->isEnabled());
            QTRY_VERIFY(shown->isAtEnd());
        }
        QCOMPARE(all, range(0, Count));
        QCOMPARE(numbers().size(), 37);
        // And forward again to the end, each page shown from its start.
        QList<int> forward = numbers();
        while (later->isEnabled()) {
            QTest::mouseClick(later, Qt::LeftButton);
            forward += numbers();
            QVERIFY(!shown->isAtEnd() || numbers().size() < frmHistory::LinesShown);
        }
        QCOMPARE(forward, range(0, Count));

        // A result's page reaches the lines on both sides of it.
        window->search(QStringLiteral("word"));
        auto* results = window->findChild<QListWidget*>(QStringLiteral("lstResults"));
        auto* more = window->findChild<QPushButton*>(QStringLiteral("cmdMoreResults"));
        QCOMPARE(results->count(), frmHistory::MaxResults);
        QVERIFY(more->isVisible());
        QVERIFY(window->findChild<QLabel*>(QStringLiteral("lblResults"))
                    ->text()
                    .contains(QStringLiteral("more below")));
        while (more->isVisible())
            QTest::mouseClick(more, Qt::LeftButton);
        QCOMPARE(results->count(), Count);
        QCOMPARE(window->results().last().text, QStringLiteral("\ue000word\ue001 0"));
        results->setCurrentRow(Count - 1 - 600); // the line "word 600"
        QCOMPARE(numbers(),
                 range(600 - frmHistory::LinesShown / 2, 600 + frmHistory::LinesShown / 2));
        QVERIFY(earlier->isEnabled() && later->isEnabled());
        QTest::mouseClick(later, Qt::LeftButton);
        QCOMPARE(numbers(), range(600 + frmHistory::LinesShown / 2, Count));
        QVERIFY(!later->isEnabled());
    }

    void ctrlHInTheConversationWindows() {
        serverSends("+PM", {"alice1", "hello", "Arial", "10", ""});
        frmPM* pm = h->pm.findPMWindow(QStringLiteral("alice1"));
        ctrlH(pm);
        frmHistory* window = historyWindow();
        QVERIFY(window && window->isVisible());
        ConversationView* shown = view(window, "brwHistory");
        QCOMPARE(shown->lineCount(), 1);
        QVERIFY(plain(shown->lineText(0)).endsWith(QStringLiteral("alice1:  hello ")));
        window->close();
        QVERIFY(waitUntil([&] { return !historyWindow(); }));

        frmConf* conf = h->client.conference().loadConferenceWindow();
        conf->openRoom(QStringLiteral("lobby1"));
        conf->show();
        serverSends("+CDet", {" :/ alice1 :/ bobby1"});
        serverSends("+CM", {"alice1", "room%%talk", "Arial", "10", "I"});
        serverSends("+CM", {"bobby1", "my%%own", "Arial", "10", ""});
        ctrlH(conf);
        window = historyWindow();
        QVERIFY(window && window->isVisible());
        shown = view(window, "brwHistory");
        QCOMPARE(shown->lineCount(), 2);
        QVERIFY(plain(shown->lineText(0)).endsWith(QStringLiteral("alice1:  room talk ")));
        QVERIFY(plain(shown->lineText(1)).endsWith(QStringLiteral("bobby1:  my own ")));
        auto* conversations = window->findChild<QListWidget*>(QStringLiteral("lstConversations"));
        QCOMPARE(conversations->currentItem()->text(), QStringLiteral("Room: lobby1"));
    }

    void deletesAfterTheQuestion() {
        serverSends("+PM", {"alice1", "one", "Arial", "10", ""});
        serverSends("+PM", {"dave01", "two", "Arial", "10", ""});
        h->client.historyWindows().openPrivateHistory(QStringLiteral("alice1"));
        frmHistory* window = historyWindow();
        auto* conversations = window->findChild<QListWidget*>(QStringLiteral("lstConversations"));
        QCOMPARE(conversations->count(), 2);

        h->messages.queueAnswer(MsgBox::No);
        window->findChild<QPushButton*>(QStringLiteral("cmdDelete"))->click();
        QCOMPARE(h->messages.calls().size(), 1);
        QCOMPARE(h->messages.calls()[0].style, int(MsgBox::YesNoQuestion));
        QCOMPARE(h->messages.calls()[0].text,
                 QStringLiteral("Delete the history of the conversation \"alice1\"?"));
        QCOMPARE(conversations->count(), 2);

        h->messages.queueAnswer(MsgBox::Yes);
        window->findChild<QPushButton*>(QStringLiteral("cmdDelete"))->click();
        QCOMPARE(conversations->count(), 1);
        QCOMPARE(conversations->item(0)->text(), QStringLiteral("dave01"));
        QCOMPARE(view(window, "brwHistory")->lineCount(), 0);
        // Gone for the PM window too.
        h->pm.findPMWindow(QStringLiteral("alice1"))->close();
        QVERIFY(waitUntil([&] { return !h->pm.findPMWindow(QStringLiteral("alice1")); }));
        h->pm.OpenPMWindow(QStringLiteral("alice1"));
        QCOMPARE(shownLines(view(h->pm.findPMWindow(QStringLiteral("alice1")))).size(), 0);

        h->messages.queueAnswer(MsgBox::Yes);
        window->findChild<QPushButton*>(QStringLiteral("cmdDeleteAll"))->click();
        QCOMPARE(h->messages.calls().last().text,
                 QStringLiteral("Delete the history of every conversation?"));
        QCOMPARE(conversations->count(), 0);
        QVERIFY(!window->findChild<QPushButton*>(QStringLiteral("cmdDeleteAll"))->isEnabled());
    }

    void settingOffWritesNothing() {
        h->client.settingsWindows().openSettings(h->main);
        QWidget* settings = nullptr;
        QVERIFY(waitUntil([&] {
            for (QWidget* w : h->windows.openWindows()) {
                if (w->findChild<QCheckBox*>(QStringLiteral("chkKeepHistory")))
                    settings = w;
            }
            return settings != nullptr;
        }));
        auto* keep = settings->findChild<QCheckBox*>(QStringLiteral("chkKeepHistory"));
        QVERIFY(keep->isChecked()); // on by default
        keep->click();
        QTest::mouseClick(settings->findChild<QPushButton*>(QStringLiteral("cmdSave")),
                          Qt::LeftButton);
        QCOMPARE(h->settings().KeepHistory, qint16(0));
        QCOMPARE(h->readSetting(QStringLiteral("Settings"), QStringLiteral("KeepHistory")),
                 QStringLiteral("0"));

        serverSends("+PM", {"alice1", "off%%the%%record", "Arial", "10", ""});
        frmPM* pm = h->pm.findPMWindow(QStringLiteral("alice1"));
        QVERIFY(pm);
        QTest::qWait(20);
        pm->close();
        QVERIFY(waitUntil([&] { return !h->pm.findPMWindow(QStringLiteral("alice1")); }));
        h->pm.OpenPMWindow(QStringLiteral("alice1"));
        QCOMPARE(shownLines(view(h->pm.findPMWindow(QStringLiteral("alice1")))).size(), 0);
        h->client.historyWindows().openHistory();
        QCOMPARE(
            historyWindow()->findChild<QListWidget*>(QStringLiteral("lstConversations"))->count(),
            0);
        QVERIFY(!QFile::exists(h->paths.historyFile()));
    }
};

QTEST_MAIN(TestHistoryWindow)
#include "tst_historywindow.moc"
