// Registration end to end: the registration dialog against the real kelvo-server, then a
// login with the new account through the login window and through a second, scripted
// connection; a name that is taken; registration turned off on the server.

#include "account/frmlogin.h"
#include "account/frmregistration.h"
#include "support/recordinglistener.h"
#include "support/serverfixture.h"
#include "support/windowtestcontext.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace {

const QString Success =
    QStringLiteral("Success: Your account has been created for use on this server!");

} // namespace

// Each test has its own client in m_t and, as a local, its own server, so accounts do not carry
// over from one test to the next. The tests share signUp, which drives the dialog that open()
// stored in m_dialog.
class tst_RegistrationE2E : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void registerThenLogIn();
    void nameThatIsTaken();
    void registrationTurnedOff();

private:
    frmRegistration* open();
    template <class T>
    T* control(QWidget* window, const char* name) {
        // A null window and a missing control both end in qFatal, which aborts the whole run, so
        // callers may use the result unchecked.
        T* found = window ? window->findChild<T*>(QLatin1String(name)) : nullptr;
        if (!found)
            qFatal("no control %s", name);
        return found;
    }
    // Fills the dialog and signs up; true once the answer's message has been shown.
    bool signUp(quint16 port, const QString& user, const QString& password);

    // Outlives the context, since it belongs to the test object, and so its handler is set anew in
    // init for the context of the test about to run.
    RecordingListener m_login;
    std::unique_ptr<WindowTestContext> m_t;
    // Turns null when the dialog is deleted, which registerThenLogIn waits for after Cancel and
    // which makes the delete in cleanup harmless.
    QPointer<frmRegistration> m_dialog;
};

void tst_RegistrationE2E::init() {
    m_t = std::make_unique<WindowTestContext>();
    WindowTestContext* t = m_t.get();
    t->wireRegistration();
    m_login.onRecord = [t](const HeardRecord& record) {
        if (record.name != u"CheckLogin")
            return;
        // Looked up for each record because the login window need not exist, as in the tests that
        // only register. The record is then ignored.
        if (frmLogin* login = t->windows.find<frmLogin>())
            login->CheckLogin(record.fields.at(0));
    };
    t->dispatcher.addListener(m_login);
}

void tst_RegistrationE2E::cleanup() {
    // Both windows go before the context that supplied them.
    delete m_dialog.data();
    if (frmLogin* login = m_t->windows.find<frmLogin>())
        delete login;
    m_t.reset();
}

frmRegistration* tst_RegistrationE2E::open() {
    m_dialog = m_t->accounts->registrationWindow();
    m_dialog->show();
    // A dialog that is not exposed in time only gives a warning, and the test goes on.
    if (!QTest::qWaitForWindowExposed(m_dialog))
        qWarning("dialog not exposed");
    return m_dialog;
}

bool tst_RegistrationE2E::signUp(quint16 port, const QString& user, const QString& password) {
    // Taken before the click so that only a new message counts. The second sign-up in
    // nameThatIsTaken would otherwise end at once on the first one's error.
    const qsizetype before = m_t->messages.count();
    auto* host = control<QComboBox>(m_dialog, "cboHost");
    // Selected so that the typed address replaces what the box holds. The name and password boxes
    // are not cleared here and must be empty on entry.
    host->lineEdit()->selectAll();
    QTest::keyClicks(host->lineEdit(), QStringLiteral("127.0.0.1:%1").arg(port));
    QTest::keyClicks(control<QLineEdit>(m_dialog, "txtUName"), user);
    QTest::keyClicks(control<QLineEdit>(m_dialog, "txtPWord0"), password);
    QTest::keyClicks(control<QLineEdit>(m_dialog, "txtPWord1"), password);
    QTest::mouseClick(control<QPushButton>(m_dialog, "cmdSignUp"), Qt::LeftButton);
    // Waits up to 20 seconds. True means only that some message came, an error included, so
    // callers compare the text.
    return QTest::qWaitFor([&] { return m_t->messages.count() > before; }, 20000);
}

void tst_RegistrationE2E::registerThenLogIn() {
    ServerFixture server;
    QVERIFY2(server.start(), qPrintable(server.lastError()));
    QVERIFY(server.trustIn(m_t->paths.configDir));
    open();
    QVERIFY(signUp(server.port(), "newcomer", "first-pass1"));
    QCOMPARE(m_t->messages.texts(), QStringList{Success});
    QVERIFY(m_dialog->isVisible());
    QVERIFY(m_t->session.isClosed());
    // The password went to the server, never to its log.
    QVERIFY(server.waitForLog(QStringLiteral("newcomer")));
    // The wait for the name shows that the log has reached this sign-up; without it an empty log
    // would pass.
    QVERIFY(!server.log().contains(QLatin1String("first-pass1")));

    // The user closes the dialog; the login window comes back and logs in with the account.
    m_t->chatServerHost = QStringLiteral("127.0.0.1:%1").arg(server.port());
    frmLogin* login = m_t->accounts->loginWindow();
    QVERIFY(login);
    QTest::mouseClick(control<QPushButton>(m_dialog, "cmdCancel"), Qt::LeftButton);
    QTRY_VERIFY(m_dialog.isNull());
    QTRY_VERIFY(login->isVisible());
    QTRY_VERIFY(login->isLoaded());
    QTest::keyClicks(control<QLineEdit>(login, "txtUName"), "newcomer");
    QTest::keyClicks(control<QLineEdit>(login, "txtPWord"), "first-pass1");
    QTest::mouseClick(control<QPushButton>(login, "cmdLogin"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_t->view.status, ConnectionStatus::connectedAs("newcomer"), 20000);
    QCOMPARE(m_t->session.CurrentUser(), QStringLiteral("newcomer"));
    // Still only the message from the registration: logging in showed none.
    QCOMPARE(m_t->messages.count(), 1);

    // A second connection logs in with it too; a wrong password does not.
    ScriptedClient other;
    QVERIFY(other.connectTo(server.port()));
    QVERIFY(!other.logIn("newcomer", "wrong-pass1"));
    ScriptedClient again;
    QVERIFY(again.connectTo(server.port()));
    // The name is accepted in capitals, so its case does not matter at login.
    QVERIFY(again.logIn("NEWCOMER", "first-pass1"));
}

void tst_RegistrationE2E::nameThatIsTaken() {
    ServerFixture server;
    QVERIFY2(server.start({"--add-user", "alice1:secret1"}), qPrintable(server.lastError()));
    QVERIFY(server.trustIn(m_t->paths.configDir));
    open();
    // Differs from the stored alice1 only in case and still counts as taken.
    QVERIFY(signUp(server.port(), "ALICE1", "another1"));
    QCOMPARE(m_t->messages.texts(),
             QStringList{"Error: There is already a user with that username!"});
    QCOMPARE(control<QLineEdit>(m_dialog, "txtUName")->text(), QString());
    QVERIFY(control<QPushButton>(m_dialog, "cmdSignUp")->isEnabled());

    // The dialog stays open for another try, which succeeds.
    QVERIFY(signUp(server.port(), "alice2", "another1"));
    QCOMPARE(m_t->messages.texts().last(), Success);
    ScriptedClient client;
    QVERIFY(client.connectTo(server.port()));
    // Logging in proves that the second try used exactly this password, with nothing left over
    // from the first.
    QVERIFY(client.logIn("alice2", "another1"));
}

void tst_RegistrationE2E::registrationTurnedOff() {
    ServerFixture server;
    QVERIFY2(server.start({"--registration", "off", "--register-url", "http://im.example.org"}),
             qPrintable(server.lastError()));
    QVERIFY(server.trustIn(m_t->paths.configDir));
    open();
    QVERIFY(signUp(server.port(), "bobby1", "secret1"));
    // The address in the message is the --register-url value followed by
    // /modules.php?name=Your_Account.
    QCOMPARE(m_t->messages.texts(),
             QStringList{"Error: Registration via the client is not enabled on this server!\r\n"
                         "Go To: \"http://im.example.org/modules.php?name=Your_Account\" To "
                         "Register!"});
    QVERIFY(m_t->session.isClosed());
    ScriptedClient client;
    QVERIFY(client.connectTo(server.port()));
    // The refused login shows that no account was created behind the error message.
    QVERIFY(!client.logIn("bobby1", "secret1"));
}

QTEST_MAIN(tst_RegistrationE2E)
#include "tst_registration_e2e.moc"
