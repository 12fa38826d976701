#include "desktop/twips.h"
#include "messaging/conversationview.h"
#include "messaging/frmpm.h"
#include "offline/frmofflinemessages.h"
#include "offline/offlinemessagelist.h"
#include "offline/offlinemessages.h"
#include "offline/offlinemessagestore.h"
#include "offline/storeofflinemessages.h"
#include "support/appfont.h"
#include "support/clienttestfixture.h"
#include "support/readonlypath.h"
#include "wire/wirecodec.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMenu>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QToolTip>
#include <QTreeWidget>
#include <QtTest>

namespace {

const QString User = QStringLiteral("alice1");

struct Row {
    QString time;
    QString from;
    QString message; // as the list shows it
    bool bold;
};

// Runs one statement on the database file through a connection of its own.
void execRaw(const QString& file, const QString& statement) {
    const QString name = QStringLiteral("raw-exec");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY2(query.exec(statement), qPrintable(statement));
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace

class TestFrmOfflineMessages : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ClientTestFixture> f;

    QString databaseFile() const { return f->paths.databaseFile(); }

    // Stores a "+OM" field as the handler would, without opening the window.
    void store(const QList<OfflineMessageEntry>& entries, const QString& touser = User) {
        StoreOfflineMessages(databaseFile(), BuildOfflineMessages(entries), touser);
    }

    QList<StoredMessage> storedRows(const QString& touser = User) {
        OfflineMessageStore db(databaseFile());
        return db.selectMessages(touser);
    }

    // The window as "+OM" brings it up.
    frmOfflineMessages* open() {
        f->offline.showOfflineMessages();
        return f->windows.find<frmOfflineMessages>();
    }

    static QTreeWidget* list(QWidget* w) { return w->findChild<QTreeWidget*>("lvMessages"); }
    static ConversationView* preview(QWidget* w) {
        return w->findChild<ConversationView*>("brwMessage");
    }
    static QPushButton* button(QWidget* w, const char* name) {
        return w->findChild<QPushButton*>(QLatin1String(name));
    }
    static QString previewText(QWidget* w) {
        return preview(w)->plainText().replace(QChar::Nbsp, u' ').simplified();
    }

    static QList<Row> rows(QWidget* w) {
        QList<Row> result;
        QTreeWidget* lv = list(w);
        for (int i = 0; i < lv->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = lv->topLevelItem(i);
            result.append({item->text(0), item->text(1), item->text(2), item->font(0).bold()});
        }
        return result;
    }

    static void clickRow(QWidget* w, int row) {
        QTreeWidget* lv = list(w);
        const QRect rect = lv->visualItemRect(lv->topLevelItem(row));
        QTest::mouseClick(lv->viewport(), Qt::LeftButton, {}, rect.center());
    }

private Q_SLOTS:
    void init() {
        f = std::make_unique<ClientTestFixture>();
        f->session.setCurrentUser(User);
        f->dispatcher.addListener(f->offline);
    }
    void cleanup() { f.reset(); }

    void noRowsOpensEmpty() {
        frmOfflineMessages* w = open();
        QVERIFY(w);
        QVERIFY(w->isVisible());
        QCOMPARE(w->windowTitle(), QStringLiteral("Offline Messages"));
        QCOMPARE(list(w)->topLevelItemCount(), 0);
        QCOMPARE(previewText(w), QString());
        QVERIFY(!button(w, "cmdReply")->isEnabled());
        QVERIFY(!button(w, "cmdDelete")->isEnabled());
        QVERIFY(button(w, "cmdClose")->isEnabled());
        QCOMPARE(f->reports(), QStringList());
        // The list's columns as designed.
        QCOMPARE(list(w)->headerItem()->text(0), QStringLiteral("Time Sent"));
        QCOMPARE(list(w)->headerItem()->text(1), QStringLiteral("From Who"));
        QCOMPARE(list(w)->headerItem()->text(2), QStringLiteral("Message"));
    }

    void threeRowsOpenTheFirst() {
        store({{"Hello%%there", "bob22", "2024-01-02 10:00:00", true},
               {"second", "carl3", "2024-01-02 10:01:00", true},
               {"third%%one", "dave4", "2024-01-02 10:02:00", true}});
        store({{"not%%yours", "eve55", "2024-01-02 10:03:00", true}}, "someone");
        // The user's name in another letter case sees the same rows.
        f->session.setCurrentUser(QStringLiteral("ALICE1"));

        frmOfflineMessages* w = open();
        const QList<Row> shown = rows(w);
        QCOMPARE(shown.size(), 3);
        QCOMPARE(shown[0].time, QStringLiteral("2024-01-02 10:00:00"));
        QCOMPARE(shown[0].from, QStringLiteral("bob22"));
        QCOMPARE(shown[0].message, QStringLiteral("Hello there"));
        QCOMPARE(shown[2].message, QStringLiteral("third one"));
        QCOMPARE(QList<bool>({shown[0].bold, shown[1].bold, shown[2].bold}),
                 QList<bool>({false, true, true}));
        QCOMPARE(list(w)->currentItem(), list(w)->topLevelItem(0));
        QCOMPARE(w->shownPosition(), 1);
        QCOMPARE(previewText(w), QStringLiteral("bob22: Hello there"));
        QVERIFY(button(w, "cmdReply")->isEnabled());
        QVERIFY(button(w, "cmdDelete")->isEnabled());

        const QList<StoredMessage> stored = storedRows();
        QCOMPARE(stored.size(), 3);
        QCOMPARE(stored[0].read, QStringLiteral("0"));
        QCOMPARE(stored[1].read, QStringLiteral("1"));
        QCOMPARE(stored[2].read, QStringLiteral("1"));
        // Keys carry the database's index.
        QCOMPARE(list(w)->topLevelItem(1)->data(0, frmOfflineMessages::KeyRole).toString(),
                 QStringLiteral("m%1").arg(stored[1].index));
        QCOMPARE(f->reports(), QStringList());
    }

    void clickingRows() {
        store({{"first", "bob22", "t1", true}, {"second", "carl3", "t2", true}});
        frmOfflineMessages* w = open();
        QCOMPARE(storedRows()[0].read, QStringLiteral("0"));

        // Clicking the shown row again opens nothing: no second mark-read, no new preview.
        execRaw(databaseFile(), "UPDATE messages SET \"read\" = '1'");
        preview(w)->clearConversation();
        preview(w)->writeRaw(QStringLiteral("untouched"));
        clickRow(w, 0);
        QCOMPARE(storedRows()[0].read, QStringLiteral("1"));
        QCOMPARE(previewText(w), QStringLiteral("untouched"));

        // Another row is opened: shown, marked read, no longer bold.
        clickRow(w, 1);
        QCOMPARE(w->shownPosition(), 2);
        QCOMPARE(previewText(w), QStringLiteral("carl3: second"));
        QCOMPARE(storedRows()[1].read, QStringLiteral("0"));
        QVERIFY(!rows(w)[1].bold);
        QCOMPARE(f->reports(), QStringList());
    }

    void keysOpenTheRowTheyReach() {
        store({{"first", "bob22", "t1", true}, {"second", "carl3", "t2", true}});
        frmOfflineMessages* w = open();
        list(w)->setFocus();
        QTest::keyClick(list(w), Qt::Key_Down);
        QCOMPARE(w->shownPosition(), 2);
        QCOMPARE(previewText(w), QStringLiteral("carl3: second"));
        QCOMPARE(storedRows()[1].read, QStringLiteral("0"));
    }

    void textsShownExactly_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("listed");
        QTest::addColumn<QString>("previewed");
        QTest::newRow("space marker") << "Hello%%there"
                                      << "Hello there"
                                      << "bob22: Hello there";
        QTest::newRow("apostrophes and quotes") << "it's%%\"quoted\"%%''"
                                                << "it's \"quoted\" ''"
                                                << "bob22: it's \"quoted\" ''";
        QTest::newRow("sql text") << "');%%DROP%%TABLE%%messages;--"
                                  << "'); DROP TABLE messages;--"
                                  << "bob22: '); DROP TABLE messages;--";
        QTest::newRow("markup stays text") << "<b>bold</b>%%<script>x</script>"
                                           << "<b>bold</b> <script>x</script>"
                                           << "bob22: <b>bold</b> <script>x</script>";
        QTest::newRow("marker runs") << "a%%%%b%%%"
                                     << "a  b %"
                                     << "bob22: a b %";
    }
    void textsShownExactly() {
        QFETCH(QString, message);
        QFETCH(QString, listed);
        QFETCH(QString, previewed);
        store({{message, "bob22", "2024-01-02 10:00:00", true}});
        frmOfflineMessages* w = open();
        QCOMPARE(rows(w).size(), 1);
        QCOMPARE(rows(w)[0].message, listed);
        QCOMPARE(previewText(w), previewed);
        QCOMPARE(storedRows()[0].message, message);
    }

    void deleteTheLastRow() {
        store({{"only%%one", "bob22", "t1", true}});
        frmOfflineMessages* w = open();
        QVERIFY(button(w, "cmdDelete")->isEnabled());
        QTest::mouseClick(button(w, "cmdDelete"), Qt::LeftButton);
        QCOMPARE(list(w)->topLevelItemCount(), 0);
        QCOMPARE(previewText(w), QString());
        QVERIFY(!button(w, "cmdReply")->isEnabled());
        QVERIFY(!button(w, "cmdDelete")->isEnabled());
        QCOMPARE(w->shownPosition(), 0);
        QCOMPARE(storedRows().size(), 0);
        // No question asked, nothing reported.
        QCOMPARE(f->messages.count(), 0);
    }

    void deleteOpensTheRowThatTakesItsPlace() {
        store({{"first", "bob22", "t1", true},
               {"second", "carl3", "t2", true},
               {"third", "dave4", "t3", true}});
        frmOfflineMessages* w = open();
        QTest::mouseClick(button(w, "cmdDelete"), Qt::LeftButton);
        QCOMPARE(rows(w).size(), 2);
        QCOMPARE(rows(w)[0].message, QStringLiteral("second"));
        QCOMPARE(w->shownPosition(), 1);
        QCOMPARE(previewText(w), QStringLiteral("carl3: second"));
        QVERIFY(button(w, "cmdDelete")->isEnabled());
        const QList<StoredMessage> stored = storedRows();
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored[0].message, QStringLiteral("second"));
        QCOMPARE(stored[0].read, QStringLiteral("0"));
        QCOMPARE(stored[1].read, QStringLiteral("1"));

        // The last row of the list deleted: the new last row takes its place.
        clickRow(w, 1);
        QTest::mouseClick(button(w, "cmdDelete"), Qt::LeftButton);
        QCOMPARE(rows(w).size(), 1);
        QCOMPARE(previewText(w), QStringLiteral("carl3: second"));
        QCOMPARE(storedRows().size(), 1);
    }

    // The marker stands above the first row that was unread when the list was read ("R" a
    // row read before, "U" one unread), in room of its own: every row keeps its place in the
    // list and its texts. Opening rows leaves it there; deleting its row gives it to the next
    // row that was unread.
    void unreadMarkerAboveTheFirstUnreadRow_data() {
        QTest::addColumn<QString>("states");
        QTest::addColumn<int>("marked");
        QTest::newRow("all unread") << "UUUU" << 0;
        QTest::newRow("two read") << "RRUU" << 2;
        QTest::newRow("mixed") << "RURU" << 1;
        QTest::newRow("all read") << "RRRR" << -1;
    }
    void unreadMarkerAboveTheFirstUnreadRow() {
        QFETCH(QString, states);
        QFETCH(int, marked);
        QList<OfflineMessageEntry> entries;
        for (int i = 0; i < states.size(); ++i)
            entries.append({QStringLiteral("message%%%1").arg(i), QStringLiteral("bob%1").arg(i),
                            QStringLiteral("2024-01-02 10:0%1:00").arg(i), true});
        store(entries);
        for (int i = 0; i < states.size(); ++i) {
            if (states.at(i) == u'R')
                execRaw(databaseFile(),
                        QStringLiteral("UPDATE messages SET \"read\" = '0' WHERE fromwho = 'bob%1'")
                            .arg(i));
        }
        frmOfflineMessages* w = open();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        auto* lv = qobject_cast<OfflineMessageList*>(list(w));
        QVERIFY(lv);
        const QList<Row> shown = rows(w);
        QCOMPARE(shown.size(), states.size());
        for (int i = 0; i < states.size(); ++i)
            QCOMPARE(shown[i].message, QStringLiteral("message %1").arg(i));
        if (marked < 0) {
            QVERIFY(!lv->unreadMarker());
            QVERIFY(lv->unreadMarkerRect().isNull());
            return;
        }
        QCOMPARE(lv->unreadMarker(), lv->topLevelItem(marked));
        const auto checkMarkerAbove = [&](int row) {
            // The rule in the top of the row's room, the row's own height below it.
            QTRY_VERIFY(lv->visualItemRect(lv->topLevelItem(row)).height() >=
                        lv->markerHeight() + lv->fontMetrics().height());
            const QRect rule = lv->unreadMarkerRect();
            const QRect room = lv->visualItemRect(lv->topLevelItem(row));
            QCOMPARE(rule.top(), room.top());
            const int other = row == 0 ? 1 : 0;
            QCOMPARE(lv->visualItemRect(lv->topLevelItem(other)).height(),
                     room.height() - lv->markerHeight());
            // What the user sees there: a thin rule in the marker's colour, not a filled row.
            const QImage shot = lv->viewport()->grab().toImage();
            const QColor colour = lv->palette().color(QPalette::Active, QPalette::Highlight);
            int coloured = 0;
            for (int y = rule.top(); y <= rule.bottom(); ++y)
                for (int x = rule.left(); x <= rule.right(); ++x)
                    coloured += shot.pixelColor(x * shot.devicePixelRatio(),
                                                y * shot.devicePixelRatio()) == colour;
            QVERIFY2(coloured > rule.width() / 2, qPrintable(QString::number(coloured)));
            QVERIFY2(coloured < rule.width() * rule.height() / 2,
                     qPrintable(QString::number(coloured)));
        };
        checkMarkerAbove(marked);
        clickRow(w, states.size() - 1);
        QCOMPARE(lv->unreadMarker(), lv->topLevelItem(marked));

        clickRow(w, marked);
        QCOMPARE(w->shownPosition(), marked + 1);
        QTest::mouseClick(button(w, "cmdDelete"), Qt::LeftButton);
        QCOMPARE(rows(w).size(), states.size() - 1);
        const int next = int(states.indexOf(u'U', marked + 1));
        if (next < 0) {
            QVERIFY(!lv->unreadMarker());
        } else {
            QCOMPARE(lv->unreadMarker(), lv->topLevelItem(next - 1));
            checkMarkerAbove(next - 1);
        }
    }

    // The preview's line has the message's time sent, as the server wrote it: on hover, and
    // before the line when inline times are on (the line's text unchanged).
    void previewShowsTheTimeSent() {
        store({{"first", "bob22", "2024-01-02 10:00:00", true},
               {"second", "carl3", "2024-01-03 11:30:00", true}});
        frmOfflineMessages* w = open();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        ConversationView* view = preview(w);
        QCOMPARE(view->lineCount(), 1);
        QCOMPARE(view->lineTimeText(0), QStringLiteral("2024-01-02 10:00:00"));
        QRect first;
        QTRY_VERIFY((first = view->characterRect({0, 0})).isValid());
        const QPoint point = first.center();
        QHelpEvent help(QEvent::ToolTip, point, view->viewport()->mapToGlobal(point));
        QCoreApplication::sendEvent(view->viewport(), &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), QStringLiteral("2024-01-02 10:00:00"));
        QToolTip::hideText();

        f->settings().InlineTimes = 1;
        clickRow(w, 1);
        QCOMPARE(previewText(w), QStringLiteral("carl3: second"));
        QCOMPARE(view->lineTimeText(0), QStringLiteral("2024-01-03 11:30:00"));
        QRect timed;
        QTRY_VERIFY((timed = view->characterRect({0, 0})).isValid());
        QVERIFY(timed.left() >=
                first.left() + view->fontMetrics().horizontalAdvance("[2024-01-03 11:30:00]"));
    }

    void replyOpensThePMWindowAndStaysOpen() {
        store({{"hi", "bob22", "t1", true}, {"yo", "carl3", "t2", true}});
        frmOfflineMessages* w = open();
        clickRow(w, 1);
        QTest::mouseClick(button(w, "cmdReply"), Qt::LeftButton);
        QCOMPARE(f->pmOpened(), QStringList{"carl3"});
        frmPM* pm = f->pm.findPMWindow("carl3");
        QVERIFY(pm);
        QVERIFY(pm->isVisible());
        QCOMPARE(pm->windowTitle(), QStringLiteral("carl3 - Instant Message"));
        QVERIFY(w->isVisible());
        QCOMPARE(f->windows.find<frmOfflineMessages>(), w);
        // A second Reply brings up the same conversation.
        QTest::mouseClick(button(w, "cmdReply"), Qt::LeftButton);
        int conversations = 0;
        for (QWidget* window : f->windows.openWindows())
            conversations += qobject_cast<frmPM*>(window) ? 1 : 0;
        QCOMPARE(conversations, 1);
    }

    void previewShowsNoContextMenu() {
        store({{"hi", "bob22", "t1", true}});
        frmOfflineMessages* w = open();
        QWidget* viewport = preview(w)->viewport();
        // Were a menu to open, it would run its own event loop: note it and close it.
        bool menuShown = false;
        QTimer guard;
        guard.setInterval(0);
        connect(&guard, &QTimer::timeout, this, [&] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                menuShown = true;
                popup->close();
            }
        });
        guard.start();
        const QPoint at = viewport->rect().center();
        QContextMenuEvent mouse(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &mouse);
        QContextMenuEvent keyboard(QContextMenuEvent::Keyboard, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(preview(w), &keyboard);
        guard.stop();
        QVERIFY(!menuShown);
        QVERIFY(!QApplication::activePopupWidget());
    }

    void layoutFollowsTheWindow() {
        frmOfflineMessages* w = open();
        const auto px = [w](int twips) { return qRound(twips * w->logicalDpiY() / 1440.0); };
        w->resize(px(9000), px(6000));
        const int H = qRound(w->height() * 1440.0 / w->logicalDpiY());
        QCOMPARE(list(w)->geometry().top(), 0);
        QCOMPARE(list(w)->width(), w->width());
        QCOMPARE(list(w)->height(), px(H / 2 - 510));
        QCOMPARE(preview(w)->y(), px(H / 2 - 500));
        QCOMPARE(button(w, "cmdClose")->y(), px(H - 400));
        QCOMPARE(button(w, "cmdDelete")->y(), px(H - 400));
        QCOMPARE(button(w, "cmdReply")->y(), px(H - 400));
        const int deleteLeft = button(w, "cmdDelete")->x();
        // Too small for the list: it keeps its last place, the rest still moves.
        w->resize(px(900), px(800));
        QCOMPARE(button(w, "cmdDelete")->x(), deleteLeft);
        QVERIFY(list(w)->height() >= 0);
    }

    void corruptDatabaseIsReported() {
        QFile file(databaseFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
        file.close();
        frmOfflineMessages* w = open();
        QVERIFY(w);
        QVERIFY(w->isVisible());
        const QStringList reports = f->reports();
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports[0].startsWith("Error #3146 was generated by SQLite\r\n\r\n"),
                 qPrintable(reports[0]));
        QCOMPARE(list(w)->topLevelItemCount(), 0);
        // Still usable: Close closes it.
        QPointer<frmOfflineMessages> guard(w);
        QTest::mouseClick(button(w, "cmdClose"), Qt::LeftButton);
        QVERIFY(!f->windows.find<frmOfflineMessages>());
        QVERIFY(!guard || !guard->isVisible());
    }

    void readOnlyDatabase() {
        store({{"first", "bob22", "t1", true}, {"second", "carl3", "t2", true}});
        ReadOnlyPath readOnly(databaseFile());
        if (!readOnly.effective())
            QSKIP("the file system cannot make the file read-only for this user");

        // The rows are listed; opening one cannot store "0", which is passed over.
        frmOfflineMessages* w = open();
        QCOMPARE(rows(w).size(), 2);
        QCOMPARE(previewText(w), QStringLiteral("bob22: first"));
        QVERIFY(!rows(w)[0].bold);
        QCOMPARE(f->reports(), QStringList());

        // Delete is refused by the database: reported, the row stays.
        QTest::mouseClick(button(w, "cmdDelete"), Qt::LeftButton);
        QCOMPARE(f->reports().size(), 1);
        QVERIFY2(f->reports()[0].startsWith("Error #3146"), qPrintable(f->reports()[0]));
        QCOMPARE(rows(w).size(), 2);

        // A new "+OM" cannot be stored: reported, the window is not opened again.
        w->close();
        f->offline.HandleOM(BuildOfflineMessages({{"third", "dave4", "t3", true}}));
        QCOMPARE(f->reports().size(), 2);
        QVERIFY(!f->windows.find<frmOfflineMessages>());
    }

    void timeAndCaptionsFit_data() {
        QTest::addColumn<int>("pointSize"); // of the desktop's font; 0: as it is
        QTest::newRow("the desktop's font") << 0;
        QTest::newRow("a larger font") << 14;
        QTest::newRow("a very large font") << 20;
    }

    void timeAndCaptionsFit() {
        QFETCH(int, pointSize);
        const ScopedAppFont font(pointSize);
        store({{"first", "dave22", "2026-12-18 10:02:11", true},
               {"second", "carol1", "2026-12-18 23:59:58", true}});
        frmOfflineMessages* w = open();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QTreeWidget* lv = list(w);
        const QAbstractItemView* view = lv;
        // The second row stays unread, in bold: its time still shows whole.
        QVERIFY(lv->topLevelItem(1)->font(0).bold());
        const int column = lv->header()->sectionSize(frmOfflineMessages::TimeSentColumn);
        QVERIFY2(column >= view->sizeHintForColumn(frmOfflineMessages::TimeSentColumn),
                 qPrintable(QStringLiteral("%1 < %2").arg(column).arg(
                     view->sizeHintForColumn(frmOfflineMessages::TimeSentColumn))));
        QVERIFY(column >= lv->header()->sectionSizeHint(frmOfflineMessages::TimeSentColumn));
        QVERIFY(column >= Twips::toPixels(1440, w->logicalDpiX()));
        // The message column keeps at least its designed width.
        QVERIFY(lv->header()->sectionSize(frmOfflineMessages::MessageColumn) >=
                Twips::toPixels(4021, w->logicalDpiX()) - 2);
    }

    void unloadReleasesTheInstance() {
        frmOfflineMessages* first = open();
        QPointer<frmOfflineMessages> gone(first);
        first->close();
        QVERIFY(!f->windows.find<frmOfflineMessages>());
        store({{"later", "bob22", "t1", true}});
        // The next opening is a new window that reads the database afresh.
        frmOfflineMessages* second = open();
        QVERIFY(second);
        QCOMPARE(rows(second).size(), 1);
    }

    // Opening a row disables the window's controls while the preview is written; the list must
    // have the keyboard again afterwards, so that the arrow keys go on from message to message.
    void theListKeepsTheKeyboardWhileReading() {
        StoreOfflineMessages(
            f->paths.databaseFile(),
            BuildOfflineMessages({{"first", "bob22", "2024-01-02 10:00:00", true},
                                  {"second", "bob22", "2024-01-02 10:01:00", true},
                                  {"third", "bob22", "2024-01-02 10:02:00", true}}),
            QStringLiteral("alice1"));
        f->offline.showOfflineMessages();
        auto* w = f->windows.find<frmOfflineMessages>();
        QVERIFY(w);
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        auto* list = w->findChild<QTreeWidget*>(QStringLiteral("lvMessages"));
        auto* preview = w->findChild<ConversationView*>(QStringLiteral("brwMessage"));
        QVERIFY(list && preview);

        // A click on a row opens it, and the list keeps the keyboard.
        const QRect first = list->visualItemRect(list->topLevelItem(0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list));

        for (const char* expected : {"second", "third"}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
            QVERIFY2(preview->plainText().contains(QLatin1String(expected)), expected);
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list));
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QVERIFY(preview->plainText().contains(QStringLiteral("second")));
    }
};

QTEST_MAIN(TestFrmOfflineMessages)
#include "tst_frmofflinemessages.moc"
