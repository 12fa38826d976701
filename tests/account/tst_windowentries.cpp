// How a user reaches the settings dialog, the server list editor and the registration dialog
// in the real main window and login window, wired as the program wires them.

#include "account/frmregistration.h"
#include "settings/frmsettings.h"
#include "settings/frmsrvlst.h"
#include "support/testclient.h"

#include <QAction>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <memory>

// Each test gets a new client from init(), with its main window loaded and the login window
// showing. The menu, shortcut and button tests look for a window right after the action that opens
// it, so opening must not block until the window is closed.
class tst_WindowEntries : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void editSettingsOpensOneOwnedModelessDialog();
    void serverListEditorOpensByItsShortcut();
    void loginWindowOpensTheRegistrationDialog();
    void registerButtonStillOpensTheWebPage();
    void registrationAnswerWithoutADialog();

private:
    // Started as the program starts, with the login window closed by the user.
    void startWithoutLogin();
    // Counts the open windows that are a W. It catches a duplicate, which find() cannot show
    // because it returns one window.
    template <class W>
    int openCount() {
        int n = 0;
        for (QWidget* window : m_h->windows.openWindows())
            n += qobject_cast<W*>(window) ? 1 : 0;
        return n;
    }

    std::unique_ptr<TestClient> m_h;
};

void tst_WindowEntries::init() {
    m_h = std::make_unique<TestClient>();
    m_h->startMainWindow();
    // When a check in init() fails, Qt Test skips the test function, so the tests can take a
    // loaded main window for granted.
    QVERIFY(m_h->loaded);
}

void tst_WindowEntries::cleanup() {
    m_h.reset();
}

void tst_WindowEntries::startWithoutLogin() {
    frmLogin* login = m_h->login();
    QVERIFY(login && login->isVisible());
    login->close();
    // The login window may be gone only after the event loop has run, so this waits instead of
    // checking once.
    QTRY_VERIFY(!m_h->login());
}

void tst_WindowEntries::editSettingsOpensOneOwnedModelessDialog() {
    startWithoutLogin();
    auto* item = m_h->main->findChild<QAction*>(QStringLiteral("mnuFileSettings"));
    QVERIFY(item);
    QCOMPARE(item->text(), QStringLiteral("Edit &Settings"));
    item->trigger();

    // A QPointer becomes null when its object is deleted, which lets the test tell a deleted
    // dialog from a hidden one further down.
    QPointer<frmSettings> dialog = m_h->windows.find<frmSettings>();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->parentWidget(), static_cast<QWidget*>(m_h->main.data()));
    // A widget with a parent is normally embedded in it; this makes sure the dialog is owned by
    // the main window and still a window of its own.
    QVERIFY(dialog->isWindow());
    QCOMPARE(dialog->windowModality(), Qt::NonModal);

    // Opening it again brings up the open one.
    item->trigger();
    QCOMPARE(m_h->windows.find<frmSettings>(), dialog.data());
    // The same pointer from find() does not rule out a second dialog beside it, so the number is
    // checked too.
    QCOMPARE(openCount<frmSettings>(), 1);

    // Once closed, the next opening creates it afresh.
    dialog->findChild<QPushButton*>(QStringLiteral("cmdCancel"))->click();
    QTRY_VERIFY(dialog.isNull());
    item->trigger();
    QVERIFY(m_h->windows.find<frmSettings>());
    QCOMPARE(openCount<frmSettings>(), 1);
}

void tst_WindowEntries::serverListEditorOpensByItsShortcut() {
    startWithoutLogin();
    auto* hidden = m_h->main->findChild<QAction*>(QStringLiteral("mnuFileEditServerList"));
    QVERIFY(hidden);
    // With the menu entry hidden, the key press is the way in that this test exercises.
    QVERIFY(!hidden->isVisible());

    m_h->main->activateWindow();
    // Key shortcuts act for the active window, so the press has to wait until the main window
    // really is active.
    QVERIFY(QTest::qWaitForWindowActive(m_h->main));
    QTest::keyClick(m_h->main, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);

    QPointer<frmSrvLst> editor = m_h->windows.find<frmSrvLst>();
    QVERIFY(editor);
    QVERIFY(editor->isVisible());
    QCOMPARE(editor->parentWidget(), static_cast<QWidget*>(m_h->main.data()));
    QCOMPARE(editor->windowModality(), Qt::NonModal);
    // The menu item stays hidden.
    QVERIFY(!hidden->isVisible());

    // The editor may have become the active window when it opened, so the main window is activated
    // again before the second press.
    m_h->main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_h->main));
    QTest::keyClick(m_h->main, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(m_h->windows.find<frmSrvLst>(), editor.data());
    QCOMPARE(openCount<frmSrvLst>(), 1);
}

void tst_WindowEntries::loginWindowOpensTheRegistrationDialog() {
    frmLogin* login = m_h->login();
    QVERIFY(login && login->isVisible());
    auto* create = login->findChild<QPushButton*>(QStringLiteral("cmdCreateAccount"));
    QVERIFY(create);
    QCOMPARE(create->text(), QStringLiteral("Create &Account..."));
    QTest::mouseClick(create, Qt::LeftButton);

    QPointer<frmRegistration> registration = m_h->windows.find<frmRegistration>();
    QVERIFY(registration);
    QVERIFY(registration->isVisible());
    QVERIFY(!login->isVisible());
    QCOMPARE(registration->parentWidget(), static_cast<QWidget*>(m_h->main.data()));
    // Unlike the settings and server list windows, this one blocks the client's other windows
    // while it is open.
    QCOMPARE(registration->windowModality(), Qt::ApplicationModal);
    // Creating an account here stays inside the program; it is cmdRegister that opens a web page.
    QVERIFY(m_h->urls.opened.isEmpty());

    // Closing it brings the login window back.
    QTest::mouseClick(registration->findChild<QPushButton*>(QStringLiteral("cmdCancel")),
                      Qt::LeftButton);
    QTRY_VERIFY(registration.isNull());
    QTRY_VERIFY(m_h->login() && m_h->login()->isVisible());
    // The same pointer is expected because the login window is only hidden during registration and
    // then shown again.
    QCOMPARE(m_h->login(), login);

    // While a login attempt runs, the button is disabled with the others.
    login->EnableControls(false);
    // EnableControls() is called directly, so both button states are seen without a login attempt.
    QVERIFY(!create->isEnabled());
    login->EnableControls(true);
    QVERIFY(create->isEnabled());
}

void tst_WindowEntries::registerButtonStillOpensTheWebPage() {
    frmLogin* login = m_h->login();
    QTest::mouseClick(login->findChild<QPushButton*>(QStringLiteral("cmdRegister")),
                      Qt::LeftButton);
    // The page of the server the login window offers (the harness's 127.0.0.1:1).
    QCOMPARE(m_h->urls.opened,
             QList<QUrl>{QUrl("http://127.0.0.1:88/modules.php?name=Your_Account&op=new_user")});
    // Unlike cmdCreateAccount, this button opens no dialog and leaves the login window in view.
    QCOMPARE(m_h->windows.find<frmRegistration>(), nullptr);
    QVERIFY(login->isVisible());
}

// An answer to a registration arrives while no registration window exists. The user must still get
// the message, and the window created to handle the answer must stay hidden.
void tst_WindowEntries::registrationAnswerWithoutADialog() {
    startWithoutLogin();
    // The record goes straight into the dispatcher, so no connection is needed; its last field is
    // empty.
    m_h->dispatcher.DataArrival(QByteArray(" ## +RU /$/ RS /$/ "));
    QTRY_COMPARE(m_h->messages.count(), qsizetype(1));
    QCOMPARE(m_h->messages.texts(),
             QStringList{"Success: Your account has been created for use on this server!"});
    frmRegistration* created = m_h->windows.find<frmRegistration>();
    QVERIFY(created);
    QVERIFY(!created->isVisible());
    QCOMPARE(created->parentWidget(), static_cast<QWidget*>(m_h->main.data()));
}

QTEST_MAIN(tst_WindowEntries)
#include "tst_windowentries.moc"
