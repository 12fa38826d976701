/*
 * Drives the user search window with simulated typing, clicks and menu triggers, then checks its
 * controls, the bytes the peer receives, and the boxes, windows and URLs that follow. Every test
 * function, and every data row, starts with a new fixture connected to a new recorder, both built
 * in init and dropped in cleanup. A query leaves through the window and the connection; an answer
 * comes back either as a record given to the dispatcher or by a direct call of SearchResults.
 * Tests that dispatch records depend on init having added the search object as a listener.
 * Controls are found by object name, so renaming one in the window breaks the lookups here.
 */
#include "account/frmsearchusers.h"
#include "account/usersearch.h"
#include "contacts/frmaddbuddy.h"
#include "support/clienttestfixture.h"
#include "wire/wirecodec.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <QWindow>
#include <QtTest>

namespace {

// Notes, for the add-buddy dialog, whether it was shown when its name box was filled in.
struct FillWatch {
    // Kept apart from shownWhenFilled so that a box never filled can be told from one filled while
    // the dialog was hidden; both leave the other flag false.
    bool filled = false;
    bool shownWhenFilled = false;
};

} // namespace

class TestFrmSearchUsers : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ClientTestFixture> f;
    std::unique_ptr<WireRecorder> peer;

    // The null check leaves it to the caller to report a missing window, as opensReady does with
    // QVERIFY. When a window exists already, the same one is shown and returned;
    // resultsWithNoWindowOpen checks this.
    frmSearchUsers* open() {
        auto* w = f->search.searchWindow();
        if (w)
            w->show();
        return w;
    }
    // These finders return null when no child has that name and type, and the tests use the result
    // unchecked, so a renamed control crashes the test instead of failing a comparison.
    static QLineEdit* query(QWidget* w) { return w->findChild<QLineEdit*>("txtQuery"); }
    static QPushButton* search(QWidget* w) { return w->findChild<QPushButton*>("cmdSearch"); }
    static QTreeWidget* results(QWidget* w) { return w->findChild<QTreeWidget*>("lvResults"); }
    static QAction* item(QWidget* w, const char* name) {
        return w->findChild<QAction*>(QLatin1String(name));
    }
    // Reads the rows from top to bottom as the tree holds them, so a comparison with this list
    // checks the order as well as the content.
    static QStringList names(QWidget* w) {
        QStringList list;
        for (int i = 0; i < results(w)->topLevelItemCount(); ++i)
            list << results(w)->topLevelItem(i)->text(0);
        return list;
    }
    // Every control a person can use, with its enabled state.
    static QList<bool> enabledStates(QWidget* w) {
        // Six entries, which is why the tests compare with QList<bool>(6, ...). A control added
        // here needs that number raised in each of them.
        return {query(w)->isEnabled(),
                search(w)->isEnabled(),
                results(w)->isEnabled(),
                item(w, "mnuContextSendPM")->isEnabled(),
                item(w, "mnuContextViewProfile")->isEnabled(),
                item(w, "mnuContextAddAsBuddy")->isEnabled()};
    }
    // The click goes to the viewport because an item view takes its mouse events there, and
    // visualItemRect gives viewport coordinates. The row counts in the present order of the list
    // and must exist, or topLevelItem returns null.
    static void select(QWidget* w, int row) {
        QTreeWidget* lv = results(w);
        QTest::mouseClick(lv->viewport(), Qt::LeftButton, {},
                          lv->visualItemRect(lv->topLevelItem(row)).center());
    }
    // A close asked for through the window's close box.
    static void closeBox(QWidget* w) {
        // Sent to the QWindow under the widget, so the request reaches the widget from outside and
        // its close handling may refuse it. The window must have been shown before, since
        // windowHandle() is null until a native window exists.
        QCloseEvent close;
        QApplication::sendEvent(w->windowHandle(), &close);
    }

private Q_SLOTS:
    void init() {
        f = std::make_unique<ClientTestFixture>();
        f->session.setCurrentUser(QStringLiteral("alice1"));
        peer = std::make_unique<WireRecorder>();
        QVERIFY(f->connectTo(*peer));
        // Without this a dispatched +SU record would not reach the search object, and results and
        // resultsWithNoWindowOpen would fail. Tests that call SearchResults themselves bypass the
        // dispatcher.
        f->dispatcher.addListener(f->search);
    }
    void cleanup() {
        // The client goes before the recorder it is connected to. Leaving this to the members'
        // destructors would reverse the order, as peer is declared last and would be destroyed
        // first.
        f.reset();
        peer.reset();
    }

    void opensReady() {
        frmSearchUsers* w = open();
        QVERIFY(w);
        QCOMPARE(w->windowTitle(), QStringLiteral("Search Users"));
        QCOMPARE(w->statusText(), QStringLiteral("Search Ready!"));
        QCOMPARE(w->findChild<QStatusBar*>("sbStatus")->findChild<QLabel*>()->text(),
                 QStringLiteral("Search Ready!"));
        QCOMPARE(results(w)->headerItem()->text(0), QStringLiteral("Username"));
        QCOMPARE(results(w)->columnCount(), 1);
        // The box starts empty, and Search needs at least three characters; queryRule covers the
        // limit.
        QVERIFY(!search(w)->isEnabled());
        QCOMPARE(query(w)->maxLength(), 25);
        QCOMPARE(w->findChild<QGroupBox*>("fraQuery")->title(), QStringLiteral("Search Query"));
        QCOMPARE(w->findChild<QGroupBox*>("fraResults")->title(), QStringLiteral("Search Results"));
        // A fixed window of the designed size, with no minimise or maximise button.
        QCOMPARE(w->minimumSize(), w->maximumSize());
        QVERIFY(!(w->windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
    }

    // Only the length decides whether Search is enabled. "a b" has three characters and enables it
    // in spite of the space; the content is tested when the query is sent, as
    // invalidQueryIsRefused shows.
    void queryRule_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("two characters") << "ab" << false;
        QTest::newRow("three characters") << "abc" << true;
        QTest::newRow("invalid but long enough") << "a b" << true;
        // Thirty characters are typed and the box keeps the first 25, which is the maxLength that
        // opensReady checks.
        QTest::newRow("cut at 25") << QString(30, u'x') << true;
    }
    void queryRule() {
        QFETCH(QString, typed);
        QFETCH(bool, enabled);
        frmSearchUsers* w = open();
        QTest::keyClicks(query(w), typed);
        // left(25) returns a shorter text whole, so one comparison serves both the short rows and
        // the row that is cut.
        QCOMPARE(query(w)->text(), typed.left(25));
        QCOMPARE(search(w)->isEnabled(), enabled);
        if (!enabled) {
            // Enter does nothing while Search is disabled.
            QTest::keyClick(query(w), Qt::Key_Return);
            QCOMPARE(w->statusText(), QStringLiteral("Search Ready!"));
            QCOMPARE(peer->receivedWithin(), QByteArray());
            QCOMPARE(f->messages.count(), 0);
        }
    }

    void searchSendsTheQuery_data() {
        QTest::addColumn<bool>("byEnter");
        QTest::newRow("Enter") << true;
        QTest::newRow("Search button") << false;
    }
    void searchSendsTheQuery() {
        QFETCH(bool, byEnter);
        frmSearchUsers* w = open();
        QTest::keyClicks(query(w), "ali");
        if (byEnter)
            QTest::keyClick(query(w), Qt::Key_Return);
        else
            QTest::mouseClick(search(w), Qt::LeftButton);
        QCOMPARE(w->statusText(), QStringLiteral("Searching..."));
        QCOMPARE(enabledStates(w), QList<bool>(6, false));
        // The bytes are written out by hand and compared with what arrived and, below, with what
        // the codec makes. A change in the codec alone therefore cannot pass by changing both
        // sides at once.
        const QByteArray expected = " ## cmdSU /:/ ali";
        // The bytes cross a socket and arrive later than the key press, so the test waits for the
        // full length before it compares.
        QVERIFY(peer->waitForSize(expected.size()));
        QCOMPARE(peer->received(), expected);
        QCOMPARE(Wire::toWire(Command::SU("ali")), expected);
        QCOMPARE(f->messages.count(), 0);
    }

    // "al i" is long enough to enable Search, so Enter does start the send, and the space is what
    // gets it refused. The two results put in first make it visible that the list is emptied even
    // though nothing is sent.
    void invalidQueryIsRefused() {
        frmSearchUsers* w = open();
        w->SearchResults("old11%old22%");
        QCOMPARE(names(w).size(), 2);
        QTest::keyClicks(query(w), "al i");
        QTest::keyClick(query(w), Qt::Key_Return);
        QCOMPARE(f->messages.count(), 1);
        const RecordingMessageService::Call& box = f->messages.calls().first();
        QCOMPARE(box.text, QStringLiteral("Error: You entered an invalid username format:\r\n"
                                          "Usernames can only contain Alpha-Numberic Chars!"));
        QCOMPARE(box.style, int(MsgBox::Information));
        QCOMPARE(box.caption, QString());
        QCOMPARE(box.owner, static_cast<QObject*>(w));
        // The list was emptied before the query was tested; the query stays; all usable.
        QCOMPARE(names(w), QStringList());
        QCOMPARE(query(w)->text(), QStringLiteral("al i"));
        QCOMPARE(enabledStates(w), QList<bool>(6, true));
        // The status still shows the completed search from before and never turned to
        // "Searching...". Only its start is compared, so the count is left open.
        QVERIFY(w->statusText().startsWith("[ Search Complete"));
        QCOMPARE(peer->receivedWithin(), QByteArray());
    }

    // The % ends a name rather than separating two. "alice1%bobby2" thus lists only alice1, as the
    // text after the last % is dropped, while "a1%%b2%" gives three rows with an empty one in the
    // middle.
    void results_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("empty field") << "" << QStringList{};
        QTest::newRow("two names") << "alice1%bobby2%" << QStringList{"alice1", "bobby2"};
        QTest::newRow("second lacks its %") << "alice1%bobby2" << QStringList{"alice1"};
        QTest::newRow("only a name without %") << "alice1" << QStringList{};
        QTest::newRow("empty piece kept") << "a1%%b2%" << QStringList{"a1", "", "b2"};
    }
    // Shares its name with the static helper that takes a widget. QtTest runs this one because it
    // is a private slot without arguments; calls with a window still go to the helper.
    void results() {
        QFETCH(QString, field);
        QFETCH(QStringList, listed);
        frmSearchUsers* w = open();
        QTest::keyClicks(query(w), "ali");
        QTest::keyClick(query(w), Qt::Key_Return);
        QVERIFY(w->isSearching());

        // The field is built into a record, encoded and dispatched, so the answer passes through
        // the decoding and the listener as well as the window.
        QVERIFY(f->dispatch(Wire::toWire(Wire::buildRecord(u"+SU", {field}))));
        QCOMPARE(names(w), listed);
        // The count is the number of rows, empty names included: "a1%%b2%" reads "[ Search
        // Complete: 3 Match(es)! ]".
        QCOMPARE(w->statusText(),
                 QStringLiteral("[ Search Complete: %1 Match(es)! ]").arg(listed.size()));
        QCOMPARE(query(w)->text(), QString());
        // The answer clears the query box, and an empty query keeps Search disabled although the
        // other controls are usable again.
        QVERIFY(!search(w)->isEnabled());
        QVERIFY(query(w)->isEnabled());
        QVERIFY(results(w)->isEnabled());
        QVERIFY(!w->isSearching());
    }

    void resultsWithNoWindowOpen() {
        // An answer that finds no window creates one and fills it, but leaves it hidden.
        QVERIFY(f->dispatch(" ## +SU /$/ alice1%"));
        auto* w = f->windows.find<frmSearchUsers>();
        QVERIFY(w);
        QVERIFY(!w->isVisible());
        QCOMPARE(names(w), QStringList{"alice1"});
        // The menu item then shows that window, results and all.
        QCOMPARE(open(), w);
        QVERIFY(w->isVisible());
    }

    void closeBoxRefusedWhileSearching() {
        frmSearchUsers* w = open();
        // Follows the window without owning it, so the last check can ask about it even if closing
        // has deleted it.
        QPointer<frmSearchUsers> guard(w);
        QTest::keyClicks(query(w), "ali");
        QTest::keyClick(query(w), Qt::Key_Return);
        closeBox(w);
        QVERIFY(w->isVisible());
        QCOMPARE(f->windows.find<frmSearchUsers>(), w);

        // Once the answer is in, the close box closes it and the instance is released.
        w->SearchResults("alice1%");
        closeBox(w);
        QVERIFY(!f->windows.find<frmSearchUsers>());
        // Deletion may happen at once or later, so either a deleted window or a hidden one is
        // accepted.
        QVERIFY(!guard || !guard->isVisible());
    }

    void programCloseGoesAhead() {
        frmSearchUsers* w = open();
        QTest::keyClicks(query(w), "ali");
        QTest::keyClick(query(w), Qt::Key_Return);
        QVERIFY(w->isSearching());
        // Null means no window is spared. Unlike the close box, this close is not refused while a
        // query is outstanding.
        f->windows.closeAllExcept(nullptr);
        QVERIFY(!f->windows.find<frmSearchUsers>());
    }

    // The close box is refused only while an answer can still come. isSearching() stays true after
    // the socket is closed, so the window has to look at the connection as well.
    void closeBoxOnceTheConnectionIsGone() {
        frmSearchUsers* w = open();
        QTest::keyClicks(query(w), "ali");
        QTest::keyClick(query(w), Qt::Key_Return);
        f->session.closeSocket();
        // The query will never be answered; the window stays as it is, but may be closed.
        QVERIFY(w->isSearching());
        QCOMPARE(enabledStates(w), QList<bool>(6, false));
        closeBox(w);
        QVERIFY(!f->windows.find<frmSearchUsers>());
    }

    void sendOnAClosedConnection() {
        frmSearchUsers* w = open();
        f->session.closeSocket();
        QTest::keyClicks(query(w), "ali");
        QTest::keyClick(query(w), Qt::Key_Return);
        // The not-connected failure runs the close path instead of a box; nothing is
        // outstanding, so the window is ready again.
        QCOMPARE(f->view.closePathRuns, 1);
        QCOMPARE(f->messages.count(), 0);
        QCOMPARE(w->statusText(), QStringLiteral("Search Ready!"));
        // Search is enabled here because "ali" is still in the box; a cleared query would leave it
        // disabled.
        QCOMPARE(enabledStates(w), QList<bool>(6, true));
        QCOMPARE(query(w)->text(), QStringLiteral("ali"));
    }

    void popUpNeedsASelection() {
        frmSearchUsers* w = open();
        w->SearchResults("alice1%bobby2%");
        QMenu* menu = w->findChild<QMenu*>("mnuContext");
        QVERIFY(menu);
        const QStringList captions{menu->actions()[0]->text(), menu->actions()[1]->text(),
                                   menu->actions()[2]->isSeparator() ? "-" : "?",
                                   menu->actions()[3]->text()};
        // The extra parentheses keep the commas inside the braces from being read as further
        // arguments of the macro.
        QCOMPARE(captions, (QStringList{"&Send PM", "&View Profile", "-", "&Add As Buddy"}));

        QTreeWidget* lv = results(w);
        // Two pixels above the bottom edge of the viewport, below the two rows. No row is selected
        // yet, so the menu must stay closed.
        const QPoint below(5, lv->viewport()->height() - 2);
        Q_EMIT lv->customContextMenuRequested(below);
        QVERIFY(!menu->isVisible());

        select(w, 1);
        Q_EMIT lv->customContextMenuRequested(lv->visualItemRect(lv->topLevelItem(1)).center());
        QVERIFY(menu->isVisible());
        menu->close();
    }

    void sendPMAndDoubleClick() {
        frmSearchUsers* w = open();
        w->SearchResults("alice1%bobby2%");
        // Nothing selected: nothing opens.
        item(w, "mnuContextSendPM")->trigger();
        QCOMPARE(f->pmOpened(), QStringList());
        select(w, 1);
        item(w, "mnuContextSendPM")->trigger();
        QTreeWidget* lv = results(w);
        const QPoint first = lv->visualItemRect(lv->topLevelItem(0)).center();
        // The 1000 is a delay in milliseconds before the click, which sets it apart from the click
        // on row 1 that select made. The double click that follows then falls on row 0.
        QTest::mouseClick(lv->viewport(), Qt::LeftButton, {}, first, 1000);
        QTest::mouseDClick(lv->viewport(), Qt::LeftButton, {}, first);
        // The menu item opened bobby2 first and the double click alice1 second; the trigger
        // without a selection added nothing.
        QCOMPARE(f->pmOpened(), (QStringList{"bobby2", "alice1"}));
        QVERIFY(f->pm.findPMWindow("bobby2"));
        QVERIFY(f->pm.findPMWindow("alice1"));
        QVERIFY(w->isVisible());
    }

    // The address opened is the site, with its own path kept, followed by /modules.php and the
    // selected name. With no site there is a beep and no URL; a scheme other than http or https
    // gives neither.
    void viewProfile_data() {
        QTest::addColumn<QString>("site");
        QTest::addColumn<QStringList>("opened");
        QTest::addColumn<int>("beeps");
        QTest::newRow("site") << "http://im.example.org"
                              << QStringList{"http://im.example.org/modules.php?name=Your_Account&"
                                             "op=userinfo&uname=bobby2"}
                              << 0;
        QTest::newRow("https site") << "https://im.example.org/kelvo"
                                    << QStringList{"https://im.example.org/kelvo/modules.php?name="
                                                   "Your_Account&op=userinfo&uname=bobby2"}
                                    << 0;
        QTest::newRow("no site: beep") << "" << QStringList{} << 1;
        QTest::newRow("another scheme opens nothing") << "file:///etc" << QStringList{} << 0;
        QTest::newRow("script opens nothing") << "javascript:alert(1)" << QStringList{} << 0;
    }
    void viewProfile() {
        QFETCH(QString, site);
        QFETCH(QStringList, opened);
        QFETCH(int, beeps);
        f->session.setSiteAddress(site);
        frmSearchUsers* w = open();
        w->SearchResults("alice1%bobby2%");
        item(w, "mnuContextViewProfile")->trigger();
        QVERIFY(f->urls.opened.isEmpty()); // nothing selected
        // Holds in the row without a site too, so the selection is tested before the site: the
        // beep comes only once a name is selected.
        QCOMPARE(f->beeper.count, 0);
        select(w, 1);
        item(w, "mnuContextViewProfile")->trigger();
        QStringList urls;
        for (const QUrl& url : f->urls.opened)
            urls << url.toString();
        QCOMPARE(urls, opened);
        QCOMPARE(f->beeper.count, beeps);
    }

    void addAsBuddyFillsTheShownDialog() {
        frmSearchUsers* w = open();
        w->SearchResults("alice1%bobby2%");
        FillWatch watch;
        // Connected before the menu item is triggered, so the text box is being watched from the
        // moment the dialog joins the window list. A dialog filled before that would leave filled
        // false and fail the test.
        connect(&f->windows, &WindowList::windowAdded, this, [&](QWidget* added) {
            if (auto* dialog = qobject_cast<frmAddBuddy*>(added)) {
                connect(dialog->userNameBox(), &QLineEdit::textChanged, this, [&, dialog] {
                    watch.filled = true;
                    watch.shownWhenFilled = dialog->isVisible();
                });
            }
        });
        item(w, "mnuContextAddAsBuddy")->trigger();
        QVERIFY(!f->windows.find<frmAddBuddy>()); // nothing selected: no dialog
        select(w, 1);
        item(w, "mnuContextAddAsBuddy")->trigger();
        auto* dialog = f->windows.find<frmAddBuddy>();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        // With no parent the dialog is a window of its own and is not destroyed along with the
        // search window.
        QVERIFY(!dialog->parentWidget());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Add A Buddy"));
        QCOMPARE(dialog->userNameBox()->text(), QStringLiteral("bobby2"));
        QVERIFY(watch.filled);
        QVERIFY(watch.shownWhenFilled);
        // The dialog does the rest: its Add Buddy is usable for the name.
        QVERIFY(dialog->findChild<QPushButton*>("cmdAddBuddy")->isEnabled());
    }

    void columnClicksSwitchTheOrder() {
        frmSearchUsers* w = open();
        w->SearchResults("bob22%Alice1%carl3%");
        // Listed as the server sent them until the header is clicked.
        QCOMPARE(names(w), (QStringList{"bob22", "Alice1", "carl3"}));
        QHeaderView* header = results(w)->header();
        // Ten pixels inside the section, since a press on a section's edge can begin a resize
        // instead of a sort.
        const QPoint middle(header->sectionViewportPosition(0) + 10, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, middle);
        // The first click sorts from Z to A and the second from A to Z.
        QCOMPARE(names(w), (QStringList{"carl3", "bob22", "Alice1"}));
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, middle);
        QCOMPARE(names(w), (QStringList{"Alice1", "bob22", "carl3"}));
        // The order holds for the next results.
        w->SearchResults("zed99%amy11%");
        QCOMPARE(names(w), (QStringList{"amy11", "zed99"}));
    }

    void theNextQueryCanBeTypedAtOnce_data() {
        QTest::addColumn<bool>("byEnter");
        QTest::newRow("Enter") << true;
        QTest::newRow("Search button") << false;
    }

    // While a query is outstanding every control is disabled, which takes the keyboard from the
    // window; once the results are in, the keyboard is back in the query box, so that the next
    // search is typed and sent without a click.
    void theNextQueryCanBeTypedAtOnce() {
        QFETCH(bool, byEnter);
        auto* w = f->search.searchWindow();
        QVERIFY(w);
        w->show();
        w->activateWindow();
        // Qt gives keyboard focus only within the active window; without this wait focusWidget()
        // could be null below.
        QVERIFY(QTest::qWaitForWindowActive(w));
        // From here on the local names query and search hide the helpers of the same names.
        auto* query = w->findChild<QLineEdit*>(QStringLiteral("txtQuery"));
        auto* search = w->findChild<QPushButton*>(QStringLiteral("cmdSearch"));
        QVERIFY(query && search);
        query->setFocus(Qt::MouseFocusReason);

        QTest::keyClicks(query, QStringLiteral("ali"));
        if (byEnter) {
            QTest::keyClick(query, Qt::Key_Return);
        } else {
            // Puts the focus on the button, which is then disabled by the search. The focus must
            // therefore move to the query box, not merely return to where it was.
            search->setFocus(Qt::MouseFocusReason);
            QTest::mouseClick(search, Qt::LeftButton);
        }
        QCOMPARE(w->statusText(), QStringLiteral("Searching..."));
        w->SearchResults(QStringLiteral("alice1%"));

        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(query));
        // The keys go to whichever widget has the focus, not to the query box by name, so the text
        // arrives there only if the focus is right.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("bob"));
        QCOMPARE(query->text(), QStringLiteral("bob"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(w->statusText(), QStringLiteral("Searching..."));
    }
};

QTEST_MAIN(TestFrmSearchUsers)
#include "tst_frmsearchusers.moc"
