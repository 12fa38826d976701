// The server list editor driven as a user drives it: typing and adding addresses, taking the
// connected server's address, deleting, renaming in place, saving, and the question when the
// window is closed with unsaved changes.

#include "protocol/messageservice.h"
#include "settings/frmsrvlst.h"
#include "settings/inifile.h"
#include "settings/serverlistmodel.h"
#include "support/typetext.h"
#include "support/windowtestcontext.h"

#include <QCloseEvent>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTreeView>
#include <QWindow>

#include <memory>

namespace {

const QString Title = QStringLiteral("Kelvo - I.M. Client");

// Gives the raw bytes, with no text mode, so CR LF line ends stay visible to the comparisons. A
// file that cannot be opened gives the same empty result as an empty file.
QByteArray contents(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

// Qt Test runs init and cleanup around each test function, and around each data row of one, so no
// test sees the list file, the messages or the window of another. Within a test the order matters:
// the list file is written first, then open() builds the editor that loads it.
class tst_frmSrvLst : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void opensWithTheFileEntries();
    void addShowsItsMessages_data();
    void addShowsItsMessages();
    void currentServer_data();
    void currentServer();
    void currentServerWhenNotConnected();
    void deleteNeedsASelection();
    void renameInPlace_data();
    void renameInPlace();
    void saveWritesTheListAndClearsTheChange();
    void addressesInAnyScriptAreKeptExactly();
    void closeBoxAsksAboutUnsavedChanges_data();
    void closeBoxAsksAboutUnsavedChanges();
    void closingFromTheProgramDoesNotAsk();

private:
    // Builds, registers and shows the editor, and points m_window at it. It may be called again in
    // the same test once the earlier window is gone.
    frmSrvLst* open();
    template <class T>
    T* control(const char* name) {
        // Looks the control up by its object name and type. A wrong name or a closed window ends
        // the whole run through qFatal, so callers use the result without a null check.
        T* found = m_window ? m_window->findChild<T*>(QLatin1String(name)) : nullptr;
        if (!found)
            qFatal("no control %s", name);
        return found;
    }
    void writeList(const QStringList& addresses);
    QStringList shownAddresses();
    // Closes the window as its close box does (a close request from the window system).
    bool closeThroughCloseBox();

    // The context holds what the editor works with: services, window registry, recorded messages
    // and the temporary home. It has to outlive the window.
    std::unique_ptr<WindowTestContext> m_t;
    // Becomes null by itself when the window is deleted. The tests wait for that to learn that a
    // close has really finished.
    QPointer<frmSrvLst> m_window;
};

void tst_frmSrvLst::init() {
    m_t = std::make_unique<WindowTestContext>();
    QVERIFY(m_t->home.isValid());
}

void tst_frmSrvLst::cleanup() {
    // The window goes before the context whose services it was given. If the test has already
    // closed it, the pointer is null and the delete does nothing.
    delete m_window.data();
    m_t.reset();
}

frmSrvLst* tst_frmSrvLst::open() {
    m_window = new frmSrvLst(m_t->serverListServices(), m_t->view.owner.get());
    // The test registers the window itself; find() and closeAllExcept() on the registry are used
    // on it later.
    m_t->windows.add(m_window);
    m_window->show();
    // A failed wait is only reported, and the checks of the test then decide the result.
    if (!QTest::qWaitForWindowExposed(m_window))
        qWarning("editor not exposed");
    return m_window;
}

void tst_frmSrvLst::writeList(const QStringList& addresses) {
    // Entries are numbered from 1, so addresses[0] is stored as Server1. For one address the file
    // holds Count=1 followed by Server1.
    WriteINI("Servers", "Count", QString::number(addresses.size()), m_t->serverListFile());
    for (int i = 0; i < addresses.size(); ++i)
        WriteINI("Servers", "Server" + QString::number(i + 1), addresses[i], m_t->serverListFile());
}

QStringList tst_frmSrvLst::shownAddresses() {
    auto* tree = control<QTreeView>("lstSrvrs");
    QStringList shown;
    // Reads the model and not the painted rows, so entries scrolled out of sight count too.
    for (int row = 0; row < tree->model()->rowCount(); ++row)
        shown << tree->model()->index(row, 0).data().toString();
    return shown;
}

bool tst_frmSrvLst::closeThroughCloseBox() {
    // The window system's close request reaches the widget as a spontaneous close event.
    QCloseEvent request;
    // Sent to the native window, which exists only after open() has shown the editor. The widget's
    // decision comes back in the event: accepted means the window agreed to close, ignored means
    // it stays.
    QCoreApplication::sendEvent(m_window->windowHandle(), &request);
    return request.isAccepted();
}

void tst_frmSrvLst::opensWithTheFileEntries() {
    writeList({"alpha.example", "beta.example:7000"});
    open();
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Edit Server List"));
    QCOMPARE(shownAddresses(), (QStringList{"alpha.example", "beta.example:7000"}));
    // Loading the entries must not count as a change, or closing an untouched list would ask to
    // save it.
    QVERIFY(!m_window->isChanged());
    QCOMPARE(m_t->messages.count(), 0);
}

void tst_frmSrvLst::addShowsItsMessages_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("added");

    QTest::newRow("new address") << "gamma.example" << QString() << true;
    // Two characters is the shortest address accepted and the one-character row below is the
    // longest refused, so the two rows pin the limit from both sides.
    QTest::newRow("two characters") << "ab" << QString() << true;
    QTest::newRow("one character")
        << "a"
        << "A Server Address Should Be At Least Two Charaters Long!" << false;
    // Differs from the stored alpha.example in letter case alone, which is enough to be a
    // duplicate.
    QTest::newRow("other letter case") << "ALPHA.Example"
                                       << "Server already in the list!" << false;
}

void tst_frmSrvLst::addShowsItsMessages() {
    QFETCH(QString, typed);
    QFETCH(QString, message);
    QFETCH(bool, added);

    writeList({"alpha.example"});
    open();
    auto* box = control<QLineEdit>("txtSrvrAdd");
    QTest::keyClicks(box, typed);
    QTest::mouseClick(control<QPushButton>("cmdAddSrvr"), Qt::LeftButton);

    if (added) {
        QCOMPARE(m_t->messages.count(), 0);
        // A new address goes to the end of the list, spelled as typed.
        QCOMPARE(shownAddresses(), (QStringList{"alpha.example", typed}));
        QCOMPARE(box->text(), QString());
        QVERIFY(m_window->isChanged());
    } else {
        QCOMPARE(m_t->messages.count(), 1);
        const auto& call = m_t->messages.calls().first();
        QCOMPARE(call.text, message);
        QCOMPARE(call.style, int(MsgBox::Information));
        QCOMPARE(call.caption, QString());
        QCOMPARE(call.owner, static_cast<QObject*>(m_window.data()));
        QCOMPARE(shownAddresses(), QStringList{"alpha.example"});
        // Refused text stays in the box, so the user can correct it instead of typing it again.
        QCOMPARE(box->text(), typed);
        QVERIFY(!m_window->isChanged());
    }
    // Nothing reaches the file before Save.
    QCOMPARE(ReadINI("Servers", "Count", "", m_t->serverListFile()), QStringLiteral("1"));
}

void tst_frmSrvLst::currentServer_data() {
    QTest::addColumn<bool>("defaultPort");
    QTest::newRow("default port 6668") << true;
    QTest::newRow("other port") << false;
}

void tst_frmSrvLst::currentServer() {
    QFETCH(bool, defaultPort);
    QTcpServer server;
    if (defaultPort) {
        // The default port is fixed, so another program may hold it. That says nothing about the
        // editor, hence a skip and not a failure.
        if (!server.listen(QHostAddress::LocalHost, 6668))
            QSKIP("port 6668 of 127.0.0.1 is taken");
    } else {
        // Port 0 lets the system choose a free port. Should it choose 6668, the expected text
        // would have no port and the row would test the wrong case, so the next check rules that
        // out.
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QVERIFY(server.serverPort() != 6668);
    }
    // The spy must exist before the connection starts, or a quick connect could be missed. The
    // server sends nothing, so the signal has to come from the TCP connection alone.
    QSignalSpy connected(&m_t->session, &Session::connected);
    m_t->session.connectToHost(QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
    QVERIFY(connected.wait(5000));

    open();
    QTest::mouseClick(control<QPushButton>("cmdCurrentSrvr"), Qt::LeftButton);
    const QString expected = defaultPort ? QStringLiteral("127.0.0.1")
                                         : QStringLiteral("127.0.0.1:%1").arg(server.serverPort());
    QCOMPARE(control<QLineEdit>("txtSrvrAdd")->text(), expected);
    // Nothing is added until the user adds it.
    QCOMPARE(shownAddresses(), QStringList());
    QVERIFY(!m_window->isChanged());
    QCOMPARE(m_t->messages.count(), 0);

    // The text filled in must also pass the checks of the Add button as it stands.
    QTest::mouseClick(control<QPushButton>("cmdAddSrvr"), Qt::LeftButton);
    QCOMPARE(shownAddresses(), QStringList{expected});
}

void tst_frmSrvLst::currentServerWhenNotConnected() {
    open();
    auto* box = control<QLineEdit>("txtSrvrAdd");
    QTest::keyClicks(box, "typed.example");
    QTest::mouseClick(control<QPushButton>("cmdCurrentSrvr"), Qt::LeftButton);
    QCOMPARE(m_t->messages.texts(),
             QStringList{"You do not appear to be connected to a chat server!"});
    QCOMPARE(m_t->messages.calls().first().style, int(MsgBox::Information));
    // A failed request leaves what the user had already typed.
    QCOMPARE(box->text(), QStringLiteral("typed.example"));
}

void tst_frmSrvLst::deleteNeedsASelection() {
    writeList({"alpha.example", "beta.example"});
    open();
    auto* tree = control<QTreeView>("lstSrvrs");
    // Makes sure no row is selected, whatever the view selected when it was shown.
    tree->clearSelection();
    QTest::mouseClick(control<QPushButton>("cmdDelSel"), Qt::LeftButton);
    QCOMPARE(m_t->messages.texts(), QStringList{"Please Select A Server First!"});
    QCOMPARE(shownAddresses(), (QStringList{"alpha.example", "beta.example"}));
    QVERIFY(!m_window->isChanged());

    const QRect second = tree->visualRect(tree->model()->index(1, 0));
    // visualRect gives viewport coordinates, so the click goes to the viewport and not to the
    // tree, whose own origin can differ.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, second.center());
    QTest::mouseClick(control<QPushButton>("cmdDelSel"), Qt::LeftButton);
    // The one message is still that of the first attempt, so the count shows that this deletion
    // added none.
    QCOMPARE(m_t->messages.count(), 1); // no confirmation asked
    QCOMPARE(shownAddresses(), QStringList{"alpha.example"});
    QVERIFY(m_window->isChanged());
}

void tst_frmSrvLst::renameInPlace_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<bool>("refused");
    QTest::newRow("new name") << "renamed.example"
                              << "renamed.example" << true << false;
    // Confirming the old text is neither a change nor a duplicate of itself: no message appears
    // and nothing needs saving.
    QTest::newRow("same text") << "alpha.example"
                               << "alpha.example" << false << false;
    QTest::newRow("one character") << "z"
                                   << "alpha.example" << false << true;
}

void tst_frmSrvLst::renameInPlace() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(bool, changed);
    QFETCH(bool, refused);

    writeList({"alpha.example", "beta.example"});
    open();
    auto* tree = control<QTreeView>("lstSrvrs");
    const QModelIndex first = tree->model()->index(0, 0);
    // F2 edits the current row, so the row has to be made current and the tree focused first.
    tree->setCurrentIndex(first);
    tree->setFocus();
    // F2 starts the label edit, as on the desktop.
    QTest::keyClick(tree, Qt::Key_F2);
    // The view creates its editor as a child of the viewport and deletes it after the edit. The
    // guarded pointer lets the test see that moment.
    QPointer<QLineEdit> editor = tree->viewport()->findChild<QLineEdit*>();
    QVERIFY(editor);
    QCOMPARE(editor->text(), QStringLiteral("alpha.example"));
    // Typing replaces the selection; without it the new text would be mixed with the old name.
    editor->selectAll();
    QTest::keyClicks(editor, typed);
    QTest::keyClick(editor, Qt::Key_Return);
    // The edit ends once the view has taken the text and released its editor.
    QTRY_VERIFY(editor.isNull());

    if (refused) {
        // The message may come after the editor has closed, so the count is waited for.
        QTRY_COMPARE(m_t->messages.count(), qsizetype(1));
        QCOMPARE(m_t->messages.calls().first().text,
                 QStringLiteral("Error: Server names are at least two chars long!"));
        QCOMPARE(m_t->messages.calls().first().style, int(MsgBox::Information));
    }
    // A refused name leaves the old one in the list, and the second entry is untouched in all
    // rows.
    QCOMPARE(shownAddresses(), (QStringList{shown, "beta.example"}));
    QCOMPARE(m_window->isChanged(), changed);
    if (!refused)
        QCOMPARE(m_t->messages.count(), 0);
}

void tst_frmSrvLst::saveWritesTheListAndClearsTheChange() {
    writeList({"alpha.example", "beta.example", "gamma.example"});
    open();
    auto* tree = control<QTreeView>("lstSrvrs");
    // Deleting the first of three and adding one checks the numbering: beta moves from Server2 to
    // Server1, gamma to Server2, and delta becomes Server3.
    tree->setCurrentIndex(tree->model()->index(0, 0));
    QTest::mouseClick(control<QPushButton>("cmdDelSel"), Qt::LeftButton);
    QTest::keyClicks(control<QLineEdit>("txtSrvrAdd"), "delta.example:7000");
    QTest::mouseClick(control<QPushButton>("cmdAddSrvr"), Qt::LeftButton);
    QVERIFY(m_window->isChanged());

    QTest::mouseClick(control<QPushButton>("cmdSaveLst"), Qt::LeftButton);
    QVERIFY(!m_window->isChanged());
    // writeList put Count first, yet here it stands last, so saving writes the section anew
    // instead of replacing values line by line. No line of the deleted entry may remain.
    QCOMPARE(contents(m_t->serverListFile()),
             QByteArray("[Servers]\r\nServer1=beta.example\r\nServer2=gamma.example\r\n"
                        "Server3=delta.example:7000\r\nCount=3\r\n"));
    QCOMPARE(m_t->messages.count(), 0);

    // Closing the saved list asks nothing; the next opening reads the file afresh.
    QVERIFY(closeThroughCloseBox());
    QCOMPARE(m_t->messages.count(), 0);
    // The window is deleted some time after the close request was accepted, so this waits before
    // opening the next one.
    QTRY_VERIFY(m_window.isNull());
    open();
    QCOMPARE(shownAddresses(),
             (QStringList{"beta.example", "gamma.example", "delta.example:7000"}));
}

// Addresses beyond Windows-1252 (internationalised host names, as typed), added, renamed in
// place and saved: the file holds them in UTF-8, and the editor shows them exactly again.
void tst_frmSrvLst::addressesInAnyScriptAreKeptExactly() {
    // The last address starts with two characters beyond the first plane, each stored as two
    // UTF-16 units, so splitting a pair anywhere on the way would show.
    const QStringList typed{QStringLiteral("сервер.пример"), QStringLiteral("διακομιστής.ελ:7000"),
                            QStringLiteral("服务器.例子"), QStringLiteral("😀𝄞.example")};
    open();
    auto* box = control<QLineEdit>("txtSrvrAdd");
    for (const QString& address : typed) {
        box->setFocus();
        // QTest::keyClicks passes characters on as Latin-1, which cannot carry these addresses.
        typeText(box, address);
        QCOMPARE(box->text(), address);
        QTest::mouseClick(control<QPushButton>("cmdAddSrvr"), Qt::LeftButton);
    }
    QCOMPARE(shownAddresses(), typed);
    // One renamed in place, to Korean.
    auto* tree = control<QTreeView>("lstSrvrs");
    // Uses the model call an item editor ends with, without opening the editor. Row 2 is the
    // Chinese address.
    QVERIFY(tree->model()->setData(tree->model()->index(2, 0), QStringLiteral("서버.한국")));
    QStringList kept = typed;
    kept[2] = QStringLiteral("서버.한국");
    QCOMPARE(m_t->messages.count(), 0);

    QTest::mouseClick(control<QPushButton>("cmdSaveLst"), Qt::LeftButton);
    QByteArray expected("[Servers]\r\n");
    for (int i = 0; i < kept.size(); ++i)
        expected += "Server" + QByteArray::number(i + 1) + '=' + kept[i].toUtf8() + "\r\n";
    expected += "Count=4\r\n";
    QCOMPARE(contents(m_t->serverListFile()), expected);
    QVERIFY(closeThroughCloseBox());
    QTRY_VERIFY(m_window.isNull());
    open();
    QCOMPARE(shownAddresses(), kept);
    // Reads the file once more without the editor, so an error in loading cannot hide behind the
    // same error in showing.
    QCOMPARE(ReadServerList(m_t->serverListFile()), kept);
    QCOMPARE(m_t->messages.count(), 0);
}

void tst_frmSrvLst::closeBoxAsksAboutUnsavedChanges_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("staysOpen");
    QTest::addColumn<QString>("countInFile");
    // The file starts with one entry and the test adds a second on screen, so a count of 1 means
    // nothing was saved and 2 means the list was.
    QTest::newRow("Cancel keeps the editor open") << int(MsgBox::Cancel) << true << "1";
    QTest::newRow("Yes saves, then closes") << int(MsgBox::Yes) << false << "2";
    QTest::newRow("No closes without saving") << int(MsgBox::No) << false << "1";
}

void tst_frmSrvLst::closeBoxAsksAboutUnsavedChanges() {
    QFETCH(int, answer);
    QFETCH(bool, staysOpen);
    QFETCH(QString, countInFile);

    writeList({"alpha.example"});
    open();
    QTest::keyClicks(control<QLineEdit>("txtSrvrAdd"), "beta.example");
    QTest::mouseClick(control<QPushButton>("cmdAddSrvr"), Qt::LeftButton);

    // The answer must be waiting before the close request, because the question is asked and
    // answered while that request is being handled.
    m_t->messages.queueAnswer(answer);
    const bool closed = closeThroughCloseBox();
    QCOMPARE(m_t->messages.count(), 1);
    const auto& call = m_t->messages.calls().first();
    QCOMPARE(call.text, QStringLiteral("Note: You have not saved your changes.\r\n"
                                       "Do you wish to save your changes?"));
    QCOMPARE(call.style, int(MsgBox::YesNoCancelQuestion));
    QCOMPARE(call.caption, QStringLiteral("Server List Changes"));
    QCOMPARE(call.owner, static_cast<QObject*>(m_window.data()));

    QCOMPARE(closed, !staysOpen);
    if (staysOpen) {
        // Runs the event loop once, so that a deletion scheduled in spite of Cancel would happen
        // before the checks.
        QTest::qWait(0);
        QVERIFY(!m_window.isNull());
        QVERIFY(m_window->isVisible());
        QVERIFY(m_window->isChanged());
        QCOMPARE(shownAddresses(), (QStringList{"alpha.example", "beta.example"}));
        QCOMPARE(m_t->windows.find<frmSrvLst>(), m_window.data());
    } else {
        // After Yes or No the window is deleted and also leaves the registry, so a search finds no
        // dead editor.
        QTRY_VERIFY(m_window.isNull());
        QCOMPARE(m_t->windows.find<frmSrvLst>(), nullptr);
    }
    QCOMPARE(ReadINI("Servers", "Count", "", m_t->serverListFile()), countInFile);
}

void tst_frmSrvLst::closingFromTheProgramDoesNotAsk() {
    open();
    QTest::keyClicks(control<QLineEdit>("txtSrvrAdd"), "beta.example");
    QTest::mouseClick(control<QPushButton>("cmdAddSrvr"), Qt::LeftButton);
    QVERIFY(m_window->isChanged());
    // As the main window closes every other window when the client ends.
    m_t->windows.closeAllExcept(nullptr);
    QCOMPARE(m_t->messages.count(), 0);
    QTRY_VERIFY(m_window.isNull());
    // No list was written beforehand, so a file here would mean the change had been saved without
    // asking.
    QVERIFY(!QFile::exists(m_t->serverListFile()));
}

// The editor is made of widgets, so the test needs a full QApplication.
QTEST_MAIN(tst_frmSrvLst)
#include "tst_frmsrvlst.moc"
