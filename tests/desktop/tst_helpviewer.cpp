/*
 * Runs the help window on a small help folder written into a temporary directory. The index page
 * holds one link of each kind, and links() clicks them with mouse events, finding them by their
 * visible text, so the texts in links_data() must match those written in initTestCase(). A
 * RecordingUrlOpener takes the place of the desktop and collects the addresses that leave the
 * viewer. The last test goes through HelpService instead, which keeps one viewer and builds
 * another after it was closed.
 */
#include "desktop/helpviewer.h"
#include "support/fakedesktop.h"

#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QtTest>

// The help window: its pages, links inside it and out of it, and a missing help folder.
class TestHelpViewer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void showsTheIndex();
    void links_data();
    void links();
    void missingHelpSaysSo();
    void oneWindowAtATime();

private:
    void writePage(const QString& name, const QString& body);
    void clickLink(QTextBrowser* browser, const QString& text);
    QString indexPath() const { return m_dir.filePath(QStringLiteral("help/Index.html")); }

    QTemporaryDir m_dir;
};

void TestHelpViewer::writePage(const QString& name, const QString& body) {
    QFile file(m_dir.filePath(QStringLiteral("help/") + name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file is closed, and so flushed to disk, when it goes out of scope at the end of this
    // method.
    file.write(QStringLiteral("<html><body>%1</body></html>").arg(body).toUtf8());
}

void TestHelpViewer::initTestCase() {
    QVERIFY(m_dir.isValid());
    // Opening a file for writing does not create its folder, so this comes before the first
    // writePage().
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("help")));
    // Gone.html is deliberately never written; its link is the dead one of the "missing page" row.
    writePage(QStringLiteral("Index.html"),
              QStringLiteral("<h1>Kelvo Help</h1>"
                             "<p><a href=\"Login.html\">Logging in</a></p>"
                             "<p><a href=\"http://localhost/faq\">Web FAQ</a></p>"
                             "<p><a href=\"mailto:kelvo@localhost\">Write to us</a></p>"
                             "<p><a href=\"javascript:alert(1)\">Script</a></p>"
                             "<p><a href=\"Gone.html\">Missing page</a></p>"));
    writePage(QStringLiteral("Login.html"),
              QStringLiteral("<h1>Logging in</h1>"
                             "<p><a href=\"Index.html\">Back</a></p>"));
}

// A left click on the link text, as the user does it.
void TestHelpViewer::clickLink(QTextBrowser* browser, const QString& text) {
    QTextCursor found = browser->document()->find(text);
    QVERIFY2(!found.isNull(), qPrintable(text));
    // find() returns the match as a selection. Moving one character in drops the selection and
    // puts the cursor between the first two letters, well inside the link rather than on its left
    // edge.
    found.setPosition(found.selectionStart() + 1);
    // cursorRect() is in the coordinates of the viewport, so the click must go to the viewport and
    // not to the browser around it.
    const QPoint point = browser->cursorRect(found).center();
    QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, point);
}

void TestHelpViewer::showsTheIndex() {
    RecordingUrlOpener opener;
    HelpViewer viewer(indexPath(), opener);
    QVERIFY(viewer.isInstalled());
    QVERIFY(viewer.browser()->toPlainText().contains(QStringLiteral("Kelvo Help")));
    QCOMPARE(viewer.browser()->source(), QUrl::fromLocalFile(indexPath()));
    QCOMPARE(viewer.windowTitle(), QStringLiteral("Kelvo - I.M. Client Help"));
}

void TestHelpViewer::links_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("shownPage"); // empty: the index stays
    QTest::addColumn<QString>("opened");    // what went to the desktop; empty for nothing

    QTest::newRow("help page") << "Logging in"
                               << "Login.html"
                               << "";
    QTest::newRow("web page") << "Web FAQ"
                              << ""
                              << "http://localhost/faq";
    QTest::newRow("mail") << "Write to us"
                          << ""
                          << "mailto:kelvo@localhost";
    // Both columns are empty: a javascript: link must neither change the page nor be passed to the
    // desktop.
    QTest::newRow("script") << "Script"
                            << ""
                            << "";
    // The viewer has to stay on the index instead of moving to a page it cannot load.
    QTest::newRow("missing page") << "Missing page"
                                  << ""
                                  << "";
}

void TestHelpViewer::links() {
    QFETCH(QString, link);
    QFETCH(QString, shownPage);
    QFETCH(QString, opened);

    // Declared before the viewer and so destroyed after it, since the viewer reports to it on
    // later clicks.
    RecordingUrlOpener opener;
    HelpViewer viewer(indexPath(), opener);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    clickLink(viewer.browser(), link);

    // For "help page" this is Login.html with nothing opened; for "web page" it is Index.html with
    // one address opened.
    const QString page = shownPage.isEmpty() ? QStringLiteral("Index.html") : shownPage;
    QCOMPARE(viewer.browser()->source(),
             QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("help/") + page)));
    // A wrong size ends the test here, so first() below is not reached with an empty list.
    QCOMPARE(opener.opened.size(), opened.isEmpty() ? 0 : 1);
    if (!opened.isEmpty())
        QCOMPARE(opener.opened.first().toString(), opened);
}

void TestHelpViewer::missingHelpSaysSo() {
    RecordingUrlOpener opener;
    HelpViewer viewer(m_dir.filePath(QStringLiteral("nothing/Index.html")), opener);
    QVERIFY(!viewer.isInstalled());
    QCOMPARE(viewer.browser()->toPlainText(), QStringLiteral("Help is not installed."));
}

void TestHelpViewer::oneWindowAtATime() {
    RecordingUrlOpener opener;
    HelpService help(indexPath(), opener);
    QWidget owner;
    QWidget child(&owner);
    // Asked from a control inside a window, the viewer must belong to that window, yet remain a
    // window of its own.
    HelpViewer* first = help.ShowHelp(&child);
    QVERIFY(first->isVisible());
    QCOMPARE(first->parentWidget(), &owner);
    QVERIFY(first->isWindow());

    // Leaves the index first; otherwise the return to it on the next request could not be seen.
    clickLink(first->browser(), QStringLiteral("Logging in"));
    QVERIFY(first->browser()->source().toLocalFile().endsWith(QStringLiteral("Login.html")));
    // Asking again shows the index in the same window.
    QCOMPARE(help.ShowHelp(&owner), first);
    QCOMPARE(first->browser()->source(), QUrl::fromLocalFile(indexPath()));

    // Closed, the window is gone; the next request builds a new one.
    QPointer<HelpViewer> closed = first;
    first->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!closed);
    // The service must not keep a pointer to the deleted viewer.
    QVERIFY(!help.viewer());
    // A request without an asking widget works too. The result is not compared with first, because
    // a new object may get the address of the deleted one.
    HelpViewer* second = help.ShowHelp(nullptr);
    QVERIFY(second);
    QVERIFY(second->isVisible());
    // It has no parent that would delete it.
    delete second;
}

QTEST_MAIN(TestHelpViewer)
#include "tst_helpviewer.moc"
