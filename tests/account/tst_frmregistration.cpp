// The registration dialog driven as a user drives it, against a test server on 127.0.0.1 that
// checks the exact bytes: the checks in their order with their messages, the connection and
// "cmdRA", every answer of "+RU" through the dispatcher, the ways out of a wait, and the login
// window coming back when the dialog closes.

#include "account/frmlogin.h"
#include "account/frmregistration.h"
#include "protocol/messageservice.h"
#include "support/windowtestcontext.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// These are the whole bytes expected on the wire, compared with == and not searched for. The name
// and password in it are the ones signUpAndWaitForCommand() types, so the two must be changed
// together.
const QByteArray RegisterCommand = " ## cmdRA /:/ alice1 /:/ secret1 /:/ 1.0";

} // namespace

// Qt Test runs each private slot as a test, once per row where a slot of the same name ending in
// _data supplies rows. init() and cleanup() run around every row, so no row sees the windows,
// messages or connection of another.
class tst_frmRegistration : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void design();
    void checksInOrder_data();
    void checksInOrder();
    void signUpConnectsAndSendsTheCommand_data();
    void signUpConnectsAndSendsTheCommand();
    void portThatIsNotANumberIsReported_data();
    void portThatIsNotANumberIsReported();
    void failedConnection();
    void answers_data();
    void answers();
    void answerWithoutAnOpenDialog();
    void answerDuringALoggedInSessionEndsItThroughTheClosePath();
    void answerThatNeverComes();
    void serverClosingWithoutAnAnswer();
    void cancelWhileWaiting();
    void closingBringsBackTheHiddenLoginWindow();
    void closingFromTheProgramBringsNothingBack();

private:
    frmRegistration* open();
    // Looks a control up by object name at any depth of the open dialog. A missing control, or no
    // dialog at all, ends the whole run through qFatal, so callers can use the result without a
    // null check.
    template <class T>
    T* control(const char* name) {
        T* found = m_dialog ? m_dialog->findChild<T*>(QLatin1String(name)) : nullptr;
        if (!found)
            qFatal("no control %s", name);
        return found;
    }
    void fill(const QString& host, const QString& user, const QString& password,
              const QString& confirm);
    void signUp() { QTest::mouseClick(control<QPushButton>("cmdSignUp"), Qt::LeftButton); }
    // Signs up as alice1 on the test server and waits until "cmdRA" has arrived there.
    bool signUpAndWaitForCommand(WireRecorder& server);
    // Covers the five controls that are locked during a wait. Cancel is not among them, because it
    // has to stay usable, and the tests check it separately.
    bool inputEnabled();

    std::unique_ptr<WindowTestContext> m_t;
    // Becomes null by itself when the dialog is destroyed. The closing tests wait for exactly
    // that, and cleanup() relies on it to avoid deleting a dialog twice.
    QPointer<frmRegistration> m_dialog;
};

void tst_frmRegistration::init() {
    m_t = std::make_unique<WindowTestContext>();
    QVERIFY(m_t->home.isValid());
    m_t->wireRegistration();
}

void tst_frmRegistration::cleanup() {
    // The dialog goes before the context, while the session and the owner window it was created
    // with still exist. After a test in which the dialog closed itself the pointer is null and the
    // delete does nothing.
    delete m_dialog.data();
    m_t.reset();
}

frmRegistration* tst_frmRegistration::open() {
    m_dialog = m_t->accounts->registrationWindow();
    m_dialog->show();
    // A window that is not exposed in time only gives a warning, and the test goes on to its own
    // checks.
    if (!QTest::qWaitForWindowExposed(m_dialog))
        qWarning("dialog not exposed");
    return m_dialog;
}

void tst_frmRegistration::fill(const QString& host, const QString& user, const QString& password,
                               const QString& confirm) {
    auto* hostBox = control<QComboBox>("cboHost");
    // The box can already hold a server address, as design() shows. Selecting it first makes the
    // typed text replace the old one; without this the two would be joined.
    hostBox->lineEdit()->selectAll();
    QTest::keyClicks(hostBox->lineEdit(), host);
    // The name and password boxes are not cleared first, so typing adds to what they hold. fill()
    // therefore expects a freshly opened dialog; a second attempt has to clear or set the boxes
    // itself.
    QTest::keyClicks(control<QLineEdit>("txtUName"), user);
    QTest::keyClicks(control<QLineEdit>("txtPWord0"), password);
    QTest::keyClicks(control<QLineEdit>("txtPWord1"), confirm);
}

bool tst_frmRegistration::signUpAndWaitForCommand(WireRecorder& server) {
    fill(QStringLiteral("127.0.0.1:%1").arg(server.port()), "alice1", "secret1", "secret1");
    signUp();
    // Returns false if the exact command has not arrived after 5 seconds. Extra bytes before or
    // after it also end in false, since the whole received data must be equal.
    return QTest::qWaitFor([&] { return server.received() == RegisterCommand; }, 5000);
}

bool tst_frmRegistration::inputEnabled() {
    const bool host = control<QComboBox>("cboHost")->isEnabled();
    const bool user = control<QLineEdit>("txtUName")->isEnabled();
    const bool pw0 = control<QLineEdit>("txtPWord0")->isEnabled();
    const bool pw1 = control<QLineEdit>("txtPWord1")->isEnabled();
    const bool signUp = control<QPushButton>("cmdSignUp")->isEnabled();
    // Comparing neighbours is enough: if any two of the five differ, some neighbouring pair
    // differs too. A mixed state returns false like a fully locked one, so this warning is the
    // only thing that tells them apart.
    if (host != user || user != pw0 || pw0 != pw1 || pw1 != signUp)
        qWarning("controls partly enabled");
    return host && user && pw0 && pw1 && signUp;
}

void tst_frmRegistration::design() {
    // The server given with --server, not the web site's host.
    m_t->chatServerHost = QStringLiteral("im.example.org:7000");
    open();
    QCOMPARE(m_dialog->windowTitle(), QStringLiteral("User Registration"));
    // With no close button in the title bar, the user leaves through Cancel or Esc, and both ways
    // are tested further down.
    QVERIFY(!(m_dialog->windowFlags() & Qt::WindowCloseButtonHint));
    QCOMPARE(m_dialog->parentWidget(), m_t->view.owner.get());
    auto* host = control<QComboBox>("cboHost");
    QCOMPARE(host->currentText(), QStringLiteral("im.example.org:7000"));
    // The configured server is the only entry in the list as well as the current text.
    QCOMPARE(host->count(), 1);
    QCOMPARE(host->itemText(0), QStringLiteral("im.example.org:7000"));
    QCOMPARE(control<QLineEdit>("txtUName")->maxLength(), 25);
    for (const char* name : {"txtPWord0", "txtPWord1"}) {
        // The password is never shown.
        QCOMPARE(control<QLineEdit>(name)->echoMode(), QLineEdit::Password);
        QCOMPARE(control<QLineEdit>(name)->maxLength(), 255);
    }
    QCOMPARE(control<QPushButton>("cmdSignUp")->text(), QStringLiteral("&Sign Up"));
    QCOMPARE(control<QPushButton>("cmdCancel")->text(), QStringLiteral("&Cancel"));
    QVERIFY(inputEnabled());
}

// Rows that break several rules at once fix the order of the checks: characters of the name, then
// length, then colon, then mismatch. The other rows break a single rule, to show that it is caught
// on its own.
void tst_frmRegistration::checksInOrder_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("message");

    const QString chars =
        QStringLiteral("Error: Usernames can only contain Alpha-Numeric Characters!");
    const QString length =
        QStringLiteral("Error: Usernames & Passwords must be at least 5 characters long!");
    const QString colon = QStringLiteral("Error: Passwords cannot contain a \":\" character!");
    const QString mismatch = QStringLiteral("Error: The passwords you entered did not match!");

    QTest::newRow("space in the name") << "alice 1"
                                       << "secret1"
                                       << "secret1" << chars;
    // Breaks three rules together: the dot, a name and passwords of 3 characters, and "abc"
    // against "xyz". Only the message about characters may appear.
    QTest::newRow("dot in a short name, before the length") << "a.b"
                                                            << "abc"
                                                            << "xyz" << chars;
    QTest::newRow("name of 4") << "alic"
                               << "secret1"
                               << "secret1" << length;
    // An empty name gets past the check of its characters, having none that are wrong, and is
    // caught by the length.
    QTest::newRow("empty name") << ""
                                << "secret1"
                                << "secret1" << length;
    QTest::newRow("password of 4") << "alice"
                                   << "secr"
                                   << "secr" << length;
    // "a:b" has 3 characters and a colon, so it would fail both password rules; the length is
    // reported.
    QTest::newRow("short password with colon, length first") << "alice"
                                                             << "a:b"
                                                             << "a:b" << length;
    QTest::newRow("colon") << "alice"
                           << "sec:ret"
                           << "sec:ret" << colon;
    // "sec:ret" and "other1" are both long enough and differ, so the colon and the mismatch
    // compete, and the colon wins.
    QTest::newRow("colon before mismatch") << "alice"
                                           << "sec:ret"
                                           << "other1" << colon;
    const QString separator = QStringLiteral(
        "Error: Passwords cannot contain \" ## \", \" /:/ \" or another separator of the "
        "protocol (a word between spaces made of # / : $ %)!");
    // The first row gives "secret ## tail": long enough, without a colon and the same in both
    // boxes, so nothing but the separator rule can reject it. The last two cuts are not named in
    // the message and stand for its "another separator" part.
    for (const char* cut : {" ## ", " /$/ ", " %/ "})
        QTest::addRow("password with \"%s\"", cut)
            << "alice" << QStringLiteral("secret") + cut + "tail"
            << QStringLiteral("secret") + cut + "tail" << separator;
    QTest::newRow("letter case counts") << "alice"
                                        << "Secret1"
                                        << "secret1" << mismatch;
    // The empty confirmation is reported as a mismatch and not as too short, so the length rule
    // does not look at the second password box.
    QTest::newRow("confirmation missing") << "alice"
                                          << "secret1"
                                          << "" << mismatch;
}

void tst_frmRegistration::checksInOrder() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, confirm);
    QFETCH(QString, message);

    // The server listens although no connection is expected. Without it, a count of zero
    // connections further down would prove nothing.
    WireRecorder server;
    QVERIFY(server.listen());
    open();
    fill(QStringLiteral("127.0.0.1:%1").arg(server.port()), user, password, confirm);
    signUp();

    // The list must hold exactly one message, which shows that checking stops at the first rule
    // broken. It is read straight after the click because these checks need no network.
    QCOMPARE(m_t->messages.texts(), QStringList{message});
    const auto& call = m_t->messages.calls().first();
    QCOMPARE(call.style, int(MsgBox::Information));
    QCOMPARE(call.caption, QString());
    QCOMPARE(call.owner, static_cast<QObject*>(m_dialog.data()));
    QVERIFY(inputEnabled());
    QCOMPARE(m_dialog->state(), frmRegistration::State::Idle);
    // Nothing was sent and nothing was opened.
    QVERIFY(m_t->session.isClosed());
    // Lets the event loop run for a moment, so that a connection started by mistake would reach
    // the server and be counted.
    QTest::qWait(50);
    QCOMPARE(server.connections(), 0);

    // 5 and 5 pass.
    if (message.contains(QLatin1String("5 characters"))) {
        // Only the rows about length go on to the other side of the limit: a name of 4, "alic",
        // was refused, and "alic5" with "secr5" must pass. The same dialog is used, so this also
        // shows that it works again after a refusal.
        m_t->messages.clear();
        // Typing adds to the text in a box, so the refused values have to go first.
        for (const char* box : {"txtUName", "txtPWord0", "txtPWord1"})
            control<QLineEdit>(box)->clear();
        QTest::keyClicks(control<QLineEdit>("txtUName"), "alic5");
        QTest::keyClicks(control<QLineEdit>("txtPWord0"), "secr5");
        QTest::keyClicks(control<QLineEdit>("txtPWord1"), "secr5");
        signUp();
        QCOMPARE(m_t->messages.count(), 0);
        QVERIFY(QTest::qWaitFor(
            [&] { return server.received() == " ## cmdRA /:/ alic5 /:/ secr5 /:/ 1.0"; }, 5000));
    }
}

// The %1 in a row stands for the port of the test server, which is known only once it listens. The
// row without a port needs the server on 6668 itself, which defaultPort asks for.
void tst_frmRegistration::signUpConnectsAndSendsTheCommand_data() {
    QTest::addColumn<QString>("hostText");
    QTest::addColumn<bool>("defaultPort");
    QTest::newRow("host:port") << "127.0.0.1:%1" << false;
    QTest::newRow("pieces after the port are ignored") << "127.0.0.1:%1:9" << false;
    QTest::newRow("no colon: port 6668") << "127.0.0.1" << true;
}

void tst_frmRegistration::signUpConnectsAndSendsTheCommand() {
    QFETCH(QString, hostText);
    QFETCH(bool, defaultPort);

    WireRecorder server;
    if (defaultPort) {
        // A fixed port may be in use by another program on the machine. That says nothing about
        // the dialog, so the row is skipped and not failed.
        if (!server.listen(6668))
            QSKIP("port 6668 of 127.0.0.1 is taken");
    } else {
        QVERIFY(server.listen());
    }
    // A connection that is open when the user signs up is closed first.
    WireRecorder earlier;
    QVERIFY(earlier.listen());
    QVERIFY(m_t->connectTo(earlier));
    QCOMPARE(earlier.connections(), 1);

    open();
    // arg() is called only for rows that contain %1, since Qt prints a warning when there is no
    // place marker to fill.
    fill(hostText.contains(QLatin1String("%1")) ? hostText.arg(server.port()) : hostText, "alice1",
         "secret1", "secret1");
    signUp();
    // Checked before the event loop runs again, so the controls must be locked within the click
    // itself. Otherwise a second click could start another sign-up while the first is connecting.
    QVERIFY(!inputEnabled());
    QVERIFY(control<QPushButton>("cmdCancel")->isEnabled());

    QTRY_COMPARE(server.received(), RegisterCommand);
    QCOMPARE(server.connections(), 1);
    QCOMPARE(m_t->session.remotePort(), server.port());
    QTRY_VERIFY(earlier.peerClosed());
    QCOMPARE(m_dialog->state(), frmRegistration::State::AwaitingAnswer);
    // Still waiting: the controls stay disabled, Cancel stays usable.
    QVERIFY(!inputEnabled());
    QVERIFY(control<QPushButton>("cmdCancel")->isEnabled());
    QCOMPARE(m_t->messages.count(), 0);
    // No login is involved, and the close path did not run.
    QCOMPARE(m_t->view.closePathRuns, 0);
    QCOMPARE(m_t->view.status, ConnectionStatus::Disconnected);
}

void tst_frmRegistration::portThatIsNotANumberIsReported_data() {
    QTest::addColumn<QString>("hostText");
    QTest::newRow("letters") << "127.0.0.1:port";
    // 70000 is a number but lies above 65535, the highest TCP port.
    QTest::newRow("out of range") << "127.0.0.1:70000";
}

void tst_frmRegistration::portThatIsNotANumberIsReported() {
    QFETCH(QString, hostText);
    open();
    fill(hostText, "alice1", "secret1", "secret1");
    signUp();
    // No waiting here: the port is rejected during the click, before any connection is attempted.
    QCOMPARE(m_t->messages.count(), 1);
    const auto& call = m_t->messages.calls().first();
    QCOMPARE(call.style, int(MsgBox::Warning));
    // Only the start of the text is fixed, so the error number and its description may vary. The
    // next check makes sure that no routine name is shown to the user.
    QVERIFY2(call.text.startsWith(QLatin1String("Error #")), qPrintable(call.text));
    QVERIFY(!call.text.contains(QLatin1String(" in routine ")));
    QVERIFY(inputEnabled());
    QCOMPARE(m_dialog->state(), frmRegistration::State::Idle);
    QVERIFY(m_t->session.isClosed());
}

void tst_frmRegistration::failedConnection() {
    // The inner block borrows a free port: the server listens, its port is noted, and leaving the
    // block destroys it. Nothing listens there afterwards, so the connection is refused.
    quint16 port = 0;
    {
        WireRecorder gone;
        QVERIFY(gone.listen());
        port = gone.port();
    }
    open();
    fill(QStringLiteral("127.0.0.1:%1").arg(port), "alice1", "secret1", "secret1");
    signUp();
    QTRY_COMPARE(m_t->messages.count(), qsizetype(1));
    QCOMPARE(m_t->messages.calls().first().text,
             QStringLiteral("There was a problem when trying to connect to the I.M. server!\r\n"
                            "Either the server is down, or you entered an incorrect server "
                            "address.\r\nPlease use a different server address, or try again "
                            "later!"));
    QCOMPARE(m_t->messages.calls().first().style, int(MsgBox::Information));
    // A failed connection runs the close path once, unlike an answered registration, where
    // answers() expects 0 runs.
    QCOMPARE(m_t->view.closePathRuns, 1);
    QVERIFY(inputEnabled());
    QCOMPARE(m_dialog->state(), frmRegistration::State::Idle);
    // The boxes keep what the user typed, to try again.
    QCOMPARE(control<QLineEdit>("txtUName")->text(), QStringLiteral("alice1"));
}

// Each record carries a code and one more field, split by " /$/ ". Only the RNE row with an
// address fills that last field.
void tst_frmRegistration::answers_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("message");

    const QString notEnabled =
        QStringLiteral("Error: Registration via the client is not enabled on this server!");
    const QString invalid = QStringLiteral("Error: Response was not valid!\r\n"
                                           "Possible problems with server compatibility!");
    // The site address is extended with the path of the account page and put on a second line. The
    // next row, with an empty address, must leave that whole line out.
    QTest::newRow("RNE with a site address")
        << QByteArray(" ## +RU /$/ RNE /$/ http://im.example.org")
        << notEnabled + "\r\nGo To: \"http://im.example.org/modules.php?name=Your_Account\" To "
                        "Register!";
    QTest::newRow("RNE with an empty address") << QByteArray(" ## +RU /$/ RNE /$/ ") << notEnabled;
    QTest::newRow("RS") << QByteArray(" ## +RU /$/ RS /$/ ")
                        << "Success: Your account has been created for use on this server!";
    QTest::newRow("UE") << QByteArray(" ## +RU /$/ UE /$/ ")
                        << "Error: There is already a user with that username!";
    // Codes are compared with letter case: "rs" is not RS and ends in the message for an answer
    // that is not valid.
    QTest::newRow("rs in small letters") << QByteArray(" ## +RU /$/ rs /$/ ") << invalid;
    QTest::newRow("INVALID") << QByteArray(" ## +RU /$/ INVALID /$/ ") << invalid;
}

void tst_frmRegistration::answers() {
    QFETCH(QByteArray, record);
    QFETCH(QString, message);

    WireRecorder server;
    QVERIFY(server.listen());
    open();
    QVERIFY(signUpAndWaitForCommand(server));
    // The record travels over the real socket, so the session, the dispatcher and the dialog all
    // take part, not just the dialog's own method.
    server.peer()->write(record);

    QTRY_COMPARE(m_t->messages.count(), qsizetype(1));
    const auto& call = m_t->messages.calls().first();
    QCOMPARE(call.text, message);
    QCOMPARE(call.style, int(MsgBox::Information));
    QCOMPARE(call.caption, QString());
    QCOMPARE(call.owner, static_cast<QObject*>(m_dialog.data()));

    // The dialog stays open, usable, with the name and passwords emptied and the server kept.
    QVERIFY(m_dialog->isVisible());
    QVERIFY(inputEnabled());
    QCOMPARE(m_dialog->state(), frmRegistration::State::Idle);
    QCOMPARE(control<QLineEdit>("txtUName")->text(), QString());
    QCOMPARE(control<QLineEdit>("txtPWord0")->text(), QString());
    QCOMPARE(control<QLineEdit>("txtPWord1")->text(), QString());
    QCOMPARE(control<QComboBox>("cboHost")->currentText(),
             QStringLiteral("127.0.0.1:%1").arg(server.port()));
    // A registration always ends disconnected, without the close path.
    QVERIFY(m_t->session.isClosed());
    // The check above sees the client's side closed; this one waits until the close has reached
    // the server too.
    QTRY_VERIFY(server.peerClosed());
    QCOMPARE(m_t->view.closePathRuns, 0);
}

// The server sends an answer nobody asked for. The dialog is created to handle it and owns the
// message box, but it stays hidden.
void tst_frmRegistration::answerWithoutAnOpenDialog() {
    WireRecorder server;
    QVERIFY(server.listen());
    QVERIFY(m_t->connectTo(server));
    QCOMPARE(server.connections(), 1);

    server.peer()->write(" ## +RU /$/ UE /$/ ");
    QTRY_COMPARE(m_t->messages.count(), qsizetype(1));
    QCOMPARE(m_t->messages.texts(),
             QStringList{"Error: There is already a user with that username!"});
    auto* created = m_t->windows.find<frmRegistration>();
    QVERIFY(created);
    QVERIFY(!created->isVisible());
    QCOMPARE(m_t->messages.calls().first().owner, static_cast<QObject*>(created));
    QVERIFY(m_t->session.isClosed());
    // Handed to m_dialog so that cleanup() deletes it, as open() was never called here.
    m_dialog = created;
}

void tst_frmRegistration::answerDuringALoggedInSessionEndsItThroughTheClosePath() {
    WireRecorder server;
    QVERIFY(server.listen());
    QVERIFY(m_t->connectTo(server));
    QCOMPARE(server.connections(), 1);
    // The logged-in state is set by hand, without a login exchange. The current user and the
    // status are what separates this case from answers(), where the same RS record leaves the
    // close path at 0 runs.
    m_t->session.setCurrentUser(QStringLiteral("alice1"));
    m_t->view.status = ConnectionStatus::connectedAs(QStringLiteral("alice1"));

    // The answer closes the socket; the client must not go on looking logged in.
    server.peer()->write(" ## +RU /$/ RS /$/ ");
    QTRY_COMPARE(m_t->messages.count(), qsizetype(1));
    QVERIFY(m_t->session.isClosed());
    QCOMPARE(m_t->view.closePathRuns, 1);
    QCOMPARE(m_t->view.status, ConnectionStatus::Disconnected);
    QCOMPARE(m_t->session.CurrentUser(), QString());
    m_dialog = m_t->windows.find<frmRegistration>();
}

void tst_frmRegistration::answerThatNeverComes() {
    WireRecorder server;
    QVERIFY(server.listen());
    open();
    // Shortens the wait so that the test does not have to sit through the normal one. It is set
    // before the sign-up, so that it applies to the wait that follows.
    m_dialog->setAnswerTimeout(200);
    QVERIFY(signUpAndWaitForCommand(server));
    QVERIFY(!inputEnabled());

    QTRY_COMPARE(m_t->messages.count(), qsizetype(1));
    QCOMPARE(m_t->messages.calls().first().text, frmRegistration::noAnswerText());
    QCOMPARE(m_t->messages.calls().first().style, int(MsgBox::Information));
    QVERIFY(inputEnabled());
    QCOMPARE(m_dialog->state(), frmRegistration::State::Idle);
    QVERIFY(m_t->session.isClosed());
    QTRY_VERIFY(server.peerClosed());
    // What the user typed stays for another try.
    QCOMPARE(control<QLineEdit>("txtUName")->text(), QStringLiteral("alice1"));

    // A late answer finds the dialog idle: it shows its message as any answer does.
    m_t->messages.clear();
    // The connection is already closed, so the late answer cannot come over the wire and the
    // method is called directly.
    m_dialog->RegisterUser(QStringLiteral("RS"), QString());
    QCOMPARE(m_t->messages.count(), 1);
}

void tst_frmRegistration::serverClosingWithoutAnAnswer() {
    WireRecorder server;
    QVERIFY(server.listen());
    open();
    QVERIFY(signUpAndWaitForCommand(server));
    // The server hangs up while the dialog is waiting. The user gets the same text as after a
    // timeout, but without having to wait for it.
    server.peer()->disconnectFromHost();
    QTRY_COMPARE(m_t->messages.count(), qsizetype(1));
    QCOMPARE(m_t->messages.calls().first().text, frmRegistration::noAnswerText());
    QVERIFY(inputEnabled());

    // An answer sent just before the close is still taken as the answer.
    m_t->messages.clear();
    // Sets the passwords for the second attempt, whatever the boxes hold now. The name is not
    // touched: it must still be "alice1" from the first attempt, or the command compared below
    // would differ.
    control<QLineEdit>("txtPWord0")->setText(QStringLiteral("secret1"));
    control<QLineEdit>("txtPWord1")->setText(QStringLiteral("secret1"));
    signUp();
    QTRY_COMPARE(server.connections(), 2);
    QTRY_COMPARE(server.receivedOn(1), RegisterCommand);
    // disconnectFromHost() first sends what is still waiting to be written, so the record arrives
    // with the close right behind it. The dialog must take the answer first and not report the
    // close as a missing answer.
    server.peer(1)->write(" ## +RU /$/ RS /$/ ");
    server.peer(1)->disconnectFromHost();
    QTRY_COMPARE(m_t->messages.count(), qsizetype(1));
    // Gives a wrong second message time to turn up before the list is compared as a whole.
    QTest::qWait(50);
    QCOMPARE(m_t->messages.texts(),
             QStringList{"Success: Your account has been created for use on this server!"});
}

void tst_frmRegistration::cancelWhileWaiting() {
    WireRecorder server;
    QVERIFY(server.listen());
    open();
    QVERIFY(signUpAndWaitForCommand(server));
    auto* cancel = control<QPushButton>("cmdCancel");
    QVERIFY(cancel->isEnabled());
    QTest::mouseClick(cancel, Qt::LeftButton);
    // Closing destroys the dialog, possibly a little later through the event loop, so the test
    // waits for the pointer to become null. The cancel button goes with it and must not be used
    // from here on.
    QTRY_VERIFY(m_dialog.isNull());
    QVERIFY(m_t->session.isClosed());
    QTRY_VERIFY(server.peerClosed());
    QCOMPARE(m_t->messages.count(), 0);
    // The list of windows must forget the dialog too, or a later lookup could find one that no
    // longer exists.
    QCOMPARE(m_t->windows.find<frmRegistration>(), nullptr);
}

void tst_frmRegistration::closingBringsBackTheHiddenLoginWindow() {
    frmLogin* login = m_t->accounts->loginWindow();
    QVERIFY(login);
    // Watches the login window, so that the checks below fail cleanly if it is destroyed when it
    // should only come back.
    QPointer<frmLogin> guard(login);
    login->showModal();
    // As "Create Account..." does: the login window makes way for the registration dialog.
    login->hide();
    open();
    QTest::mouseClick(control<QPushButton>("cmdCancel"), Qt::LeftButton);
    QTRY_VERIFY(m_dialog.isNull());
    auto* timer = login->findChild<QTimer*>(QStringLiteral("tmrShow"));
    QVERIFY(timer);
    QCOMPARE(timer->interval(), 100);
    // The login window does not return at once but through its timer, which has an interval of 100
    // ms, so the test has to wait. Once the window is visible the timer must have stopped.
    QTRY_VERIFY(guard && guard->isVisible());
    QVERIFY(!timer->isActive());

    // Esc closes the dialog the same way.
    login->hide();
    open();
    QTest::keyClick(control<QLineEdit>("txtUName"), Qt::Key_Escape);
    QTRY_VERIFY(m_dialog.isNull());
    QTRY_VERIFY(guard && guard->isVisible());
    // Deleted here and not left to cleanup(), which takes care of the registration dialog and the
    // context only.
    delete guard.data();
}

void tst_frmRegistration::closingFromTheProgramBringsNothingBack() {
    frmLogin* login = m_t->accounts->loginWindow();
    QPointer<frmLogin> guard(login);
    open();
    // Takes the login window off the list first, so that closing all windows does not reach it. It
    // stays alive and hidden, and the test can see whether the closing dialog tries to bring it
    // back.
    m_t->windows.remove(login);
    // As the main window closes every other window when the client ends.
    m_t->windows.closeAllExcept(nullptr);
    QTRY_VERIFY(m_dialog.isNull());
    QVERIFY(guard);
    // An idle timer means that no return is pending either; checking only that the window is
    // hidden could pass just before it reappears.
    QVERIFY(!guard->findChild<QTimer*>(QStringLiteral("tmrShow"))->isActive());
    QVERIFY(!guard->isVisible());
    // No new login window either.
    QCOMPARE(m_t->windows.find<frmLogin>(), nullptr);
    // Off the list, the login window is no longer reached through it, so the test deletes it
    // itself.
    delete guard.data();
}

// Supplies main() with an application object and runs the slots of the class. The .moc file is
// included below because a class with Q_OBJECT defined in a .cpp file needs its generated code in
// the same file.
QTEST_MAIN(tst_frmRegistration)
#include "tst_frmregistration.moc"
