/*
 * Simulated typing and clicks go to the login window's widgets, found by object name, and the
 * results are read back from the recording server, the captured messages, the settings, the
 * credential store and the tray. A recording server and a client pointed at it are made before a
 * test starts, and the window is kept in a guarded pointer that empties when the window is
 * deleted. Tests that need saved details or a certain keyring state build their own client,
 * prepare it, and only then start the main window, because the login window loads these while it
 * starts. After such a rebuild the window pointer must be fetched again before controls are looked
 * up.
 */
#include "protocol/appconstants.h"
#include "protocol/sessionview.h"
#include "support/testclient.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>

// The login window driven as a person drives it, against a scripted IM server on 127.0.0.1
// that checks the exact bytes the client sends.
class TestFrmLogin : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs init() before and cleanup() after each test function, and again for each data
    // row, so a row starts with a new server and a new client and inherits nothing from the row
    // before.
    void init();
    void cleanup();

    void showsItsControlsAndTheLockedHost();
    // A slot ending in "_data" is not a test itself: Qt Test calls it first to fill the table for
    // the slot of the same name, which then runs once per row and reads the columns with QFETCH.
    // The column names and types must match in both.
    void inputErrorsStopBeforeAnythingIsSent_data();
    void inputErrorsStopBeforeAnythingIsSent();
    void hostTextGivesThePort_data();
    void hostTextGivesThePort();
    void acceptedLoginEntersTheLoggedInState_data();
    void acceptedLoginEntersTheLoggedInState();
    void refusedAnswersEndTheSession_data();
    void refusedAnswersEndTheSession();
    void noAnswerInTimeEndsTheSession();
    void aConnectionThatFailsShowsTheProblem();
    void serverClosingMidLoginEndsTheAttemptAtOnce();
    void escapeClosesTheWindowAndEnterLogsIn();
    void closingTheWindowDuringTheAttemptClosesTheConnection();
    void aSecondColonInTheHostBoxIsRefused();
    void noKeyringIsToldInTheLoginWindow_data();
    void noKeyringIsToldInTheLoginWindow();
    void registerOpensTheRegistrationPage_data();
    void registerOpensTheRegistrationPage();
    void loadsTheSavedDetails_data();
    void loadsTheSavedDetails();
    void aDamagedSavedValueIsReportedAndTheHostStays_data();
    void aDamagedSavedValueIsReportedAndTheHostStays();
    void theNameAndPasswordBoxesSelectOnFocus();
    void aLateKeyringAnswerDoesNotOverwriteTyping();
    void theShowTimerBringsAHiddenWindowBack();
    void theKeyboardStartsInTheFirstBoxToFill_data();
    void theKeyboardStartsInTheFirstBoxToFill();

private:
    void startWith(const QString& host);
    void typeLogin(const QString& user, const QString& password);
    // Finds a child of the current login window by type and object name. W can be any QObject
    // class, so the window's timer is fetched in the same way as its widgets.
    template <class W>
    W* control(const char* name) const {
        // m_login turns null when the window is deleted, so a lookup after that gives a null
        // pointer and a warning with the name. Most callers use the result without checking it, so
        // the name and type must match a real child.
        W* found = m_login ? m_login->findChild<W*>(QLatin1String(name)) : nullptr;
        if (!found)
            qWarning("no control %s", name);
        return found;
    }
    QString status() const { return m_h->main->connectionStatus(); }
    // A QMenu in a menu bar is enabled and disabled through its menu action, so that action is
    // what gets asked.
    bool toolsEnabled() const {
        return m_h->main->findChild<QMenu*>(QStringLiteral("mnuTools"))->menuAction()->isEnabled();
    }
    bool allControlsEnabled(bool enabled) const;
    // The expected login command as Windows-1252 bytes. The version field is fixed at "1.0" here,
    // so a change of the version the client sends has to be made here too.
    QByteArray loginBytes(const QString& user, const QString& password) const {
        return Wire::toWire(Command::LI(user, password, QStringLiteral("1.0")));
    }

    std::unique_ptr<WireRecorder> m_server;
    std::unique_ptr<TestClient> m_h;
    // Guarded, not owning: it becomes null by itself when the window is deleted, which tests use
    // to see that the window is really gone and not just hidden.
    QPointer<frmLogin> m_login;
};

void TestFrmLogin::init() {
    // The server has to be listening before the client is made, because the host text handed to
    // the client comes from the server.
    m_server = std::make_unique<WireRecorder>();
    QVERIFY(m_server->listen());
    startWith(m_server->hostText());
}

// The reverse of the order in init(): the client goes first, so it never outlives the server it
// may still be connected to.
void TestFrmLogin::cleanup() {
    m_h.reset();
    m_server.reset();
}

// Replaces the client with a new one whose login window offers the given host. The server stays,
// so what it recorded and its connection count carry on.
void TestFrmLogin::startWith(const QString& host) {
    // Without this reset the new client would be built while the old one still exists, since
    // make_unique finishes before the assignment releases the old object.
    m_h.reset();
    m_h = std::make_unique<TestClient>(host);
    m_h->startMainWindow();
    m_login = m_h->login();
    QVERIFY(m_login);
}

// Empties both boxes first, because saved details may have filled them, then sends real key
// events, so the text passes through the boxes' own key handling as a user's typing would.
void TestFrmLogin::typeLogin(const QString& user, const QString& password) {
    auto* name = control<QLineEdit>("txtUName");
    auto* word = control<QLineEdit>("txtPWord");
    name->clear();
    word->clear();
    QTest::keyClicks(name, user);
    QTest::keyClicks(word, password);
}

// True only when all seven controls are in the asked state. With one disabled and six enabled,
// both allControlsEnabled(true) and allControlsEnabled(false) give false, so passing false checks
// that the whole window is locked, not just part of it.
bool TestFrmLogin::allControlsEnabled(bool enabled) const {
    for (const char* name : {"cboHost", "txtUName", "txtPWord", "chkSaveDetails", "chkAutoLogin",
                             "cmdLogin", "cmdRegister"}) {
        if (control<QWidget>(name)->isEnabled() != enabled)
            return false;
    }
    return true;
}

void TestFrmLogin::showsItsControlsAndTheLockedHost() {
    QCOMPARE(m_login->windowTitle(), QStringLiteral("User Login"));
    QVERIFY(m_login->isVisible());
    QCOMPARE(m_login->windowModality(), Qt::ApplicationModal);
    QCOMPARE(m_login->parentWidget(), m_h->main.data());
    QVERIFY(!(m_login->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(m_login->windowFlags() & Qt::WindowMaximizeButtonHint));

    auto* host = control<QComboBox>("cboHost");
    QCOMPARE(host->count(), 1);
    QCOMPARE(host->currentText(), m_server->hostText());
    // The box is checked twice, by its read-only flag and by typing into it: the keys must leave
    // the text as it was.
    QVERIFY(host->lineEdit()->isReadOnly());
    QTest::keyClicks(host->lineEdit(), QStringLiteral("zz"));
    QCOMPARE(host->currentText(), m_server->hostText());

    QCOMPARE(control<QLineEdit>("txtUName")->maxLength(), 25);
    QCOMPARE(control<QLineEdit>("txtPWord")->maxLength(), 255);
    QCOMPARE(control<QLineEdit>("txtPWord")->echoMode(), QLineEdit::Password);
    QCOMPARE(control<QCheckBox>("chkSaveDetails")->text(), QStringLiteral("Save Details On Login"));
    QCOMPARE(control<QCheckBox>("chkAutoLogin")->text(), QStringLiteral("Auto Login"));
    QCOMPARE(control<QPushButton>("cmdLogin")->text(), QStringLiteral("&Login"));
    QCOMPARE(control<QPushButton>("cmdRegister")->text(), QStringLiteral("&Register"));
    // This one timer has two jobs: it brings a hidden window back, and during a login attempt it
    // limits the wait for the answer. Before either has begun it must be idle.
    QTimer* timer = control<QTimer>("tmrShow");
    QVERIFY(!timer->isActive());
    QCOMPARE(timer->interval(), 100);

    // The labels are matched by their text alone, in no order, so further labels in the window do
    // not disturb the check.
    QStringList labels;
    for (const QLabel* label : m_login->findChildren<QLabel*>())
        labels << label->text();
    QVERIFY(labels.contains(QStringLiteral("Server Host Name:")));
    QVERIFY(labels.contains(QStringLiteral("Username:")));
    QVERIFY(labels.contains(QStringLiteral("Password:")));
    QCOMPARE(status(), ConnectionStatus::Disconnected);
}

void TestFrmLogin::inputErrorsStopBeforeAnythingIsSent_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");

    // Bad lengths, a colon in the password and a host that is too short share this one message;
    // forbidden characters in the user name and separators in the password have their own.
    const QString invalid = QStringLiteral("Error: You have not entered valid information!");
    const QString badName = QStringLiteral("Error: You entered an invalid username:\r\n"
                                           "Usernames can only contain Alpha-Numberic Chars!");
    // An empty host column means the row keeps the client made by init(), whose host is the
    // running server. Only the row with host "x" needs another client.
    QTest::newRow("user of four") << ""
                                  << "abcd"
                                  << "secret1" << invalid;
    QTest::newRow("password of four") << ""
                                      << "alice1"
                                      << "abcd" << invalid;
    // The colon alone gets the general message, which is why the separator rows further down use
    // only separators without one.
    QTest::newRow("password with a colon") << ""
                                           << "alice1"
                                           << "sec:ret1" << invalid;
    QTest::newRow("nothing typed") << ""
                                   << ""
                                   << "" << invalid;
    QTest::newRow("host of one character") << "x"
                                           << "alice1"
                                           << "secret1" << invalid;
    QTest::newRow("user with a space") << ""
                                       << "ali e"
                                       << "secret1" << badName;
    QTest::newRow("user with a dot") << ""
                                     << "alice.1"
                                     << "secret1" << badName;
    const QString separator = QStringLiteral(
        "Error: Passwords cannot contain \" ## \", \" /:/ \" or another separator of the "
        "protocol (a word between spaces made of # / : $ %)!");
    // Each separator is put in the middle of a password that is otherwise accepted: " ## " gives
    // "secret ## tail". A password holding one would be cut into extra pieces when the command is
    // split.
    for (const char* cut : {" ## ", " /$/ ", " %/ "}) // the others hold ":", refused before
        QTest::addRow("password with \"%s\"", cut)
            << ""
            << "alice1" << QStringLiteral("secret") + cut + "tail" << separator;
}

void TestFrmLogin::inputErrorsStopBeforeAnythingIsSent() {
    QFETCH(QString, host);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, message);
    // Must come before the typing, since a new client also brings a new login window with its own
    // boxes.
    if (!host.isEmpty())
        startWith(host);

    typeLogin(user, password);
    QTest::mouseClick(control<QPushButton>("cmdLogin"), Qt::LeftButton);

    // Exactly one message: the first failed check has to end the attempt, so a row with several
    // bad inputs, such as "nothing typed", still reports once.
    QCOMPARE(m_h->messages.count(), 1);
    const auto& call = m_h->messages.calls().first();
    QCOMPARE(call.text, message);
    QCOMPARE(call.caption, QStringLiteral("Input Error"));
    QCOMPARE(call.style, 64);
    QCOMPARE(call.owner, m_login.data());
    // A refused input must leave no trace of an attempt: the session is closed, the controls stay
    // usable, the status is unchanged and the server has seen no connection.
    QVERIFY(m_h->session.isClosed());
    QVERIFY(allControlsEnabled(true));
    QCOMPARE(status(), ConnectionStatus::Disconnected);
    QCOMPARE(m_server->connections(), 0);
}

void TestFrmLogin::hostTextGivesThePort_data() {
    QTest::addColumn<QString>("hostText");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    // Without a colon the port falls back to 6668; with one, "im.example:7000" is cut at the colon
    // into "im.example" and 7000.
    QTest::newRow("no colon") << "im.example"
                              << "im.example" << 6668;
    QTest::newRow("port 7000") << "im.example:7000"
                               << "im.example" << 7000;
}

void TestFrmLogin::hostTextGivesThePort() {
    QFETCH(QString, hostText);
    QFETCH(QString, host);
    QFETCH(int, port);
    QString parsedHost;
    // Starts at 0, which neither row expects, so a parse that failed to set the port could not
    // pass.
    quint16 parsedPort = 0;
    Session::parseHostText(hostText, parsedHost, parsedPort);
    QCOMPARE(parsedHost, host);
    QCOMPARE(int(parsedPort), port);

    // And the attempt really goes to the port the host box names.
    typeLogin(QStringLiteral("alice1"), QStringLiteral("secret1"));
    // The click itself must already set the status and lock the controls, since both are checked
    // before anything here waits for the network.
    QTest::mouseClick(control<QPushButton>("cmdLogin"), Qt::LeftButton);
    QCOMPARE(status(), ConnectionStatus::Connecting);
    QVERIFY(allControlsEnabled(false));
    QVERIFY(m_server->waitForBytes(loginBytes("alice1", "secret1")));
    // The attempt uses the host box filled by init(), not the row's text, so the port to expect is
    // the one the recording server listens on.
    QCOMPARE(m_h->session.remotePort(), m_server->port());
}

// The two rows set the check boxes to opposite values, so mixing up the two settings would fail in
// both.
void TestFrmLogin::acceptedLoginEntersTheLoggedInState_data() {
    QTest::addColumn<bool>("saveDetails");
    QTest::addColumn<bool>("autoLogin");
    QTest::newRow("details saved") << true << false;
    QTest::newRow("details not saved, auto login") << false << true;
}

void TestFrmLogin::acceptedLoginEntersTheLoggedInState() {
    QFETCH(bool, saveDetails);
    QFETCH(bool, autoLogin);
    // What an earlier login left behind is replaced.
    m_h->writeSetting("Login Options", "L-User", "olduser");
    m_h->writeSetting("Login Options", "L-Pass", "oldplain");
    m_h->credentials.stored = QStringLiteral("oldsecret");
    startWith(m_server->hostText());

    typeLogin(QStringLiteral("alice1"), QStringLiteral("secret1"));
    control<QCheckBox>("chkSaveDetails")->setChecked(saveDetails);
    control<QCheckBox>("chkAutoLogin")->setChecked(autoLogin);
    QTest::mouseClick(control<QPushButton>("cmdLogin"), Qt::LeftButton);

    QVERIFY(m_server->waitForBytes(loginBytes("alice1", "secret1")));
    // waitForBytes() has seen the command arrive; the comparison with all received bytes adds that
    // nothing else was sent before or after it.
    QCOMPARE(m_server->received(), loginBytes("alice1", "secret1"));
    // With the command sent, the timer now runs with the answer limit as its interval in place of
    // the 100 ms it has in an idle window.
    QTimer* timer = control<QTimer>("tmrShow");
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), frmLogin::AnswerTimeoutMs);
    QCOMPARE(frmLogin::AnswerTimeoutMs, 60000);
    QVERIFY(m_login->AwaitingLoginReply());

    m_server->sendRecord("+LI", {"Login=True"});
    // An accepted login deletes the window, so the wait is for the guarded pointer to empty. From
    // here on control() would find nothing.
    QVERIFY(waitUntil([&] { return !m_login; }));

    QCOMPARE(status(), QStringLiteral("-> Connected [alice1]"));
    QVERIFY(toolsEnabled());
    QVERIFY(m_h->main->findChild<QAction*>("tbMainButton4")->isEnabled());
    QCOMPARE(m_h->session.CurrentUser(), QStringLiteral("alice1"));
    // The tray shows image 11 when logged in and image 13 after an attempt has ended without a
    // login, as the refusal tests check.
    QCOMPARE(m_h->tray.image, 11);
    QCOMPARE(m_h->tray.tip, QStringLiteral("Kelvo - I.M. Client - alice1"));
    QVERIFY(m_h->session.isConnected());
    QVERIFY(m_h->messages.calls().isEmpty());
    QVERIFY(!m_h->login());

    // The password never reaches the settings file.
    QCOMPARE(m_h->readSetting("Login Options", "L-Pass"), QString());
    // The state of both check boxes is written whether or not the details are saved; only the
    // name, the host and the stored password depend on "Save Details On Login".
    QCOMPARE(m_h->readSetting("Login Options", "L-Check"), saveDetails ? "1" : "0");
    QCOMPARE(m_h->readSetting("Login Options", "L-Auto-Connect"), autoLogin ? "1" : "0");
    if (saveDetails) {
        QCOMPARE(m_h->readSetting("Login Options", "L-User"), QStringLiteral("alice1"));
        QCOMPARE(m_h->readSetting("Login Options", "L-Host"), m_server->hostText());
        QCOMPARE(m_h->credentials.stored, std::optional<QString>(QStringLiteral("secret1")));
    } else {
        // Not saving also removes what is there: the name reads back empty, the host falls back to
        // "localhost" and the credential store holds no password.
        QCOMPARE(m_h->readSetting("Login Options", "L-User"), QString());
        QCOMPARE(m_h->readSetting("Login Options", "L-Host"), QStringLiteral("localhost"));
        QVERIFY(!m_h->credentials.stored);
    }
    // Searching the raw file also finds the password under a key that the checks above do not
    // read.
    QFile file(m_h->paths.settingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("secret1"));
}

void TestFrmLogin::refusedAnswersEndTheSession_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("passwordSelected");
    // Only a plain refusal points the user back to the password box; a better password would not
    // help with the other answers.
    QTest::newRow("Login=False") << "Login=False"
                                 << "Error: The login details which you entered were invalid!"
                                 << true;
    QTest::newRow("CUgd") << "CUgd"
                          << "Error: To login to this I.M. server you will need to upgrade your "
                             "I.M. client to the latest version!"
                          << false;
    QTest::newRow("other answer") << "Login=Maybe"
                                  << "Error: The server response was invalid!\r\n"
                                     "You may need to upgrade your I.M. Client!"
                                  << false;
    // The answer is compared letter for letter: "login=true" is not the accepted "Login=True" and
    // counts as an unknown answer.
    QTest::newRow("case matters") << "login=true"
                                  << "Error: The server response was invalid!\r\n"
                                     "You may need to upgrade your I.M. Client!"
                                  << false;
    QTest::newRow("empty answer") << ""
                                  << "Error: The server response was invalid!\r\n"
                                     "You may need to upgrade your I.M. Client!"
                                  << false;
}

void TestFrmLogin::refusedAnswersEndTheSession() {
    QFETCH(QString, answer);
    QFETCH(QString, message);
    QFETCH(bool, passwordSelected);

    typeLogin(QStringLiteral("alice1"), QStringLiteral("secret1"));
    QTest::mouseClick(control<QPushButton>("cmdLogin"), Qt::LeftButton);
    QVERIFY(m_server->waitForBytes(loginBytes("alice1", "secret1")));
    m_server->sendRecord("+LI", {answer});
    QVERIFY(waitUntil([&] { return m_h->messages.count() > 0; }));

    // Comparing the whole list also shows that the refusal is reported once, without a second
    // message about the connection being closed.
    QCOMPARE(m_h->messages.texts(), QStringList{message});
    QCOMPARE(m_h->messages.calls().first().style, 64);
    QCOMPARE(m_h->messages.calls().first().caption, QString());
    QVERIFY(m_login);
    QVERIFY(!m_login->AwaitingLoginReply());
    QVERIFY(!control<QTimer>("tmrShow")->isActive());
    QVERIFY(allControlsEnabled(true));
    QVERIFY(m_h->session.isClosed());
    QCOMPARE(status(), ConnectionStatus::Disconnected);
    QCOMPARE(m_h->tray.image, 13);
    QVERIFY(!toolsEnabled());
    // The session being closed on the client's side is not enough: the server must see the
    // connection end as well.
    QVERIFY(m_server->waitForDisconnect());
    auto* word = control<QLineEdit>("txtPWord");
    // Compared in both directions: a refused password must move the focus to the password box, and
    // the other answers must not. The old password is then selected, so typing replaces it.
    QCOMPARE(m_login->focusWidget() == word, passwordSelected);
    if (passwordSelected)
        QCOMPARE(word->selectedText(), QStringLiteral("secret1"));
}

void TestFrmLogin::noAnswerInTimeEndsTheSession() {
    // Set before the click, so that the attempt's wait runs for 150 ms and not for the full
    // minute.
    m_login->setAnswerTimeout(150);
    typeLogin(QStringLiteral("alice1"), QStringLiteral("secret1"));
    QTest::mouseClick(control<QPushButton>("cmdLogin"), Qt::LeftButton);
    QVERIFY(m_server->waitForBytes(loginBytes("alice1", "secret1")));
    QVERIFY(m_login->AwaitingLoginReply());
    // While the answer is still awaited nothing may be reported; the message checked below must
    // come from the time limit running out.
    QVERIFY(m_h->messages.calls().isEmpty());

    QVERIFY(waitUntil([&] { return m_h->messages.count() > 0; }));
    QCOMPARE(m_h->messages.texts(), QStringList{frmLogin::connectionProblemText()});
    QVERIFY(!m_login->AwaitingLoginReply());
    QVERIFY(allControlsEnabled(true));
    QCOMPARE(status(), ConnectionStatus::Disconnected);
    QVERIFY(m_h->session.isClosed());
    QVERIFY(m_server->waitForDisconnect());
    QVERIFY(!control<QTimer>("tmrShow")->isActive());
    // A late answer now finds no attempt; it is handled as any "+LI" is, without a crash.
}

void TestFrmLogin::aConnectionThatFailsShowsTheProblem() {
    // Port 0 lets the system choose a free port. The probe closes at the end of the block, which
    // leaves a port number on which nobody listens, so the connection is refused.
    quint16 freePort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        freePort = probe.serverPort();
    }
    const QString host = QStringLiteral("127.0.0.1:%1").arg(freePort);
    startWith(host);
    typeLogin(QStringLiteral("alice1"), QStringLiteral("secret1"));
    QTest::mouseClick(control<QPushButton>("cmdLogin"), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return m_h->messages.count() > 0; }));

    QCOMPARE(m_h->messages.texts(), QStringList{frmLogin::connectionProblemText()});
    QVERIFY(frmLogin::connectionProblemText().startsWith(
        "There was a problem when trying to connect to the I.M. server!\r\n"
        "This may be for one of the following reasons:\r\n\r\n1) The server is down"));
    QVERIFY(frmLogin::connectionProblemText().endsWith(
        "connect to;\r\n\r\nPlease use a different server address, or try again later!"));
    // Eight pieces means seven line breaks, with the blank lines counted as empty pieces.
    QCOMPARE(frmLogin::connectionProblemText().split("\r\n").size(), 8);
    QCOMPARE(m_h->messages.calls().first().owner, m_login.data());
    QVERIFY(allControlsEnabled(true));
    auto* box = control<QComboBox>("cboHost");
    // The combo box and the line edit inside it share the focus, so either may be reported as
    // holding it.
    QVERIFY(m_login->focusWidget() == box || m_login->focusWidget() == box->lineEdit());
    // The whole host text is selected, port included, since the address is the likely thing to
    // change after this failure.
    QCOMPARE(box->lineEdit()->selectedText(), host);
    QCOMPARE(status(), ConnectionStatus::Disconnected);
    QVERIFY(m_h->session.isClosed());
}

void TestFrmLogin::serverClosingMidLoginEndsTheAttemptAtOnce() {
    typeLogin(QStringLiteral("alice1"), QStringLiteral("secret1"));
    QTest::mouseClick(control<QPushButton>("cmdLogin"), Qt::LeftButton);
    QVERIFY(m_server->waitForBytes(loginBytes("alice1", "secret1")));
    // The server hangs up after it has the command and before it answers, so the client has a
    // working connection that ends while it waits.
    m_server->closeClient();

    // Well before the sixty seconds.
    QVERIFY(waitUntil([&] { return m_h->messages.count() > 0; }));
    QCOMPARE(m_h->messages.texts(), QStringList{frmLogin::connectionProblemText()});
    QVERIFY(!m_login->AwaitingLoginReply());
    QVERIFY(!control<QTimer>("tmrShow")->isActive());
    QVERIFY(allControlsEnabled(true));
    QCOMPARE(status(), ConnectionStatus::Disconnected);
    QCOMPARE(m_h->tray.image, 13);

    // The window is usable again: a second attempt goes out.
    m_server->clear();
    // Nothing is typed again: the same bytes arriving a second time show that the failed attempt
    // left the name and password in their boxes.
    QTest::mouseClick(control<QPushButton>("cmdLogin"), Qt::LeftButton);
    QVERIFY(m_server->waitForBytes(loginBytes("alice1", "secret1")));
    // Two in total, the first attempt included: clear() does not reset the connection count.
    QCOMPARE(m_server->connections(), 2);
}

void TestFrmLogin::escapeClosesTheWindowAndEnterLogsIn() {
    typeLogin(QStringLiteral("alice1"), QStringLiteral("secret1"));
    // Return in the password box must do the same as a click on the login button.
    QTest::keyClick(control<QLineEdit>("txtPWord"), Qt::Key_Return);
    QVERIFY(m_server->waitForBytes(loginBytes("alice1", "secret1")));
    // Enter while the attempt runs starts nothing new.
    QTest::keyClick(control<QLineEdit>("txtPWord"), Qt::Key_Return);
    QCOMPARE(m_server->connections(), 1);

    // Escape with Shift held is not the window's key.
    QTest::keyClick(control<QLineEdit>("txtUName"), Qt::Key_Escape, Qt::ShiftModifier);
    QVERIFY(m_login);
    QVERIFY(m_login->isVisible());

    // Escape without a modifier closes the window at once even though an attempt is running, and
    // the status goes back to disconnected.
    QTest::keyClick(control<QLineEdit>("txtUName"), Qt::Key_Escape);
    QVERIFY(!m_login->isVisible());
    // Released: no longer an open window, and deleted once the event loop gets to it.
    QVERIFY(!m_h->login());
    // The window is released with a deferred delete, which waits for the event loop. Delivering
    // that one kind of event for this window deletes it now, so the guarded pointer can be checked
    // without waiting.
    QCoreApplication::sendPostedEvents(m_login, QEvent::DeferredDelete);
    QVERIFY(!m_login);
    QCOMPARE(status(), ConnectionStatus::Disconnected);
    QVERIFY(m_h->main->isVisible());
    QVERIFY(!toolsEnabled());
    // The next use creates the window afresh.
    frmLogin* fresh = m_h->client.login().loginWindow();
    QVERIFY(fresh);
    // Asking for the window creates it but does not show it; showing is a separate step.
    QVERIFY(!fresh->isVisible());
}

void TestFrmLogin::closingTheWindowDuringTheAttemptClosesTheConnection() {
    typeLogin(QStringLiteral("alice1"), QStringLiteral("secret1"));
    QTest::mouseClick(control<QPushButton>("cmdLogin"), Qt::LeftButton);
    QVERIFY(m_server->waitForBytes(loginBytes("alice1", "secret1")));
    // Closing the window is the user's own choice, so it ends the connection without the message
    // that a lost connection brings.
    m_login->close();
    QVERIFY(m_server->waitForDisconnect());
    QVERIFY(m_h->session.isClosed());
    QCOMPARE(status(), ConnectionStatus::Disconnected);

    // A "+LI" that would come now has nobody to log in as: there is no connection to bring it.
    QVERIFY(m_h->messages.calls().isEmpty());
}

void TestFrmLogin::aSecondColonInTheHostBoxIsRefused() {
    auto* edit = control<QComboBox>("cboHost")->lineEdit();
    // The server's host text already holds the colon before its port, so this one would be the
    // second: it is refused with one beep and the text stays.
    QTest::keyClick(edit, ':');
    QCOMPARE(m_h->beeper.count, 1);
    QCOMPARE(control<QComboBox>("cboHost")->currentText(), m_server->hostText());

    // "localhost" has no colon, so the key is not refused with a beep. The new client has a new
    // beep counter, which is why 0 is expected and not 1.
    startWith(QStringLiteral("localhost"));
    QTest::keyClick(control<QComboBox>("cboHost")->lineEdit(), ':');
    QCOMPARE(m_h->beeper.count, 0);
}

// The note is due when there is no keyring and saving is ticked at the end. A click flips the
// saved state: "1" with a click ends unticked, so no note, while "0" with a click ends ticked, so
// the note appears.
void TestFrmLogin::noKeyringIsToldInTheLoginWindow_data() {
    QTest::addColumn<bool>("keyring");
    QTest::addColumn<QString>("savedCheck"); // "L-Check" of the settings file
    QTest::addColumn<bool>("click");         // the user clicks "Save Details On Login" once
    QTest::addColumn<bool>("told");
    QTest::newRow("no keyring, saving ticked at load") << false << "1" << false << true;
    QTest::newRow("no keyring, the user ticks saving") << false << "0" << true << true;
    QTest::newRow("no keyring, the user clears saving") << false << "1" << true << false;
    QTest::newRow("no keyring, saving not ticked") << false << "0" << false << false;
    QTest::newRow("keyring, saving ticked") << true << "1" << false << false;
    QTest::newRow("keyring, the user ticks saving") << true << "0" << true << false;
}

void TestFrmLogin::noKeyringIsToldInTheLoginWindow() {
    QFETCH(bool, keyring);
    QFETCH(QString, savedCheck);
    QFETCH(bool, click);
    QFETCH(bool, told);
    // startWith() cannot be used here: the keyring state and the saved check box must be in place
    // before the main window starts, as the login window loads them then.
    m_h.reset();
    m_h = std::make_unique<TestClient>(m_server->hostText());
    m_h->credentials.available = keyring;
    m_h->writeSetting("Login Options", "L-Check", savedCheck);
    m_h->startMainWindow();
    m_login = m_h->login();
    QVERIFY(m_login);
    // The click position and the comparison of places below rely on the window being laid out on
    // the screen.
    QVERIFY(QTest::qWaitForWindowExposed(m_login));
    auto* save = control<QCheckBox>("chkSaveDetails");
    QCOMPARE(save->isChecked(), savedCheck == "1");
    // The click goes 4 pixels from the left edge, onto the box itself. By default it would go to
    // the widget's centre, which can lie beyond the label when the widget is stretched, and would
    // then not toggle it.
    if (click)
        QTest::mouseClick(save, Qt::LeftButton, {}, QPoint(4, save->height() / 2));
    auto* note = control<QLabel>("lblNoKeyring");
    // The label exists with its full text in all rows; only whether it is visible changes.
    QVERIFY(note);
    QCOMPARE(note->isVisible(), told);
    QCOMPARE(note->text(), QStringLiteral("The password will not be remembered on this desktop:\n"
                                          "no keyring (Secret Service or KWallet) is running."));
    if (told) // in the window, whole, below the two check boxes
        QVERIFY(note->geometry().top() > save->geometry().bottom());
    QVERIFY(m_h->messages.calls().isEmpty());
}

void TestFrmLogin::registerOpensTheRegistrationPage_data() {
    QTest::addColumn<QString>("server"); // the server the login window offers
    QTest::addColumn<QString>("page");
    QTest::newRow("host name")
        << "im.example.org"
        << "http://im.example.org:88/modules.php?name=Your_Account&op=new_user";
    // The page is on port 88 whatever port the IM server uses: "im.example.org:7000" loses its
    // ":7000" and gets ":88".
    QTest::newRow("host and port") << "im.example.org:7000"
                                   << "http://im.example.org:88/modules.php?name=Your_Account&"
                                      "op=new_user";
    QTest::newRow("address and port") << "127.0.0.1:6668"
                                      << "http://127.0.0.1:88/modules.php?name=Your_Account&"
                                         "op=new_user";
    QTest::newRow("the default") << "localhost"
                                 << "http://localhost:88/modules.php?name=Your_Account&op=new_user";
}

void TestFrmLogin::registerOpensTheRegistrationPage() {
    QFETCH(QString, server);
    QFETCH(QString, page);
    startWith(server);
    QCOMPARE(control<QComboBox>("cboHost")->currentText(), server);
    QTest::mouseClick(control<QPushButton>("cmdRegister"), Qt::LeftButton);
    QCOMPARE(m_h->urls.opened.size(), 1);
    QCOMPARE(m_h->urls.opened.first().toString(), page);
    // Opening the page is not a login attempt, so no connection may be started.
    QVERIFY(m_h->session.isClosed());
}

void TestFrmLogin::loadsTheSavedDetails_data() {
    QTest::addColumn<bool>("keyring");
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("autoConnect");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("saveState");
    QTest::addColumn<int>("autoState");
    // The numbers in the file are not Qt's: "1" stands for checked and "2" for partially checked,
    // while Qt::Checked is 2 and Qt::PartiallyChecked is 1. Casting the saved number to Qt's type
    // would swap them.
    QTest::newRow("keyring password") << true << "1"
                                      << "0"
                                      << "fromkeyring" << int(Qt::Checked) << int(Qt::Unchecked);
    QTest::newRow("no keyring: plain L-Pass")
        << false << "0"
        << "2"
        << "plainpass" << int(Qt::Unchecked) << int(Qt::PartiallyChecked);
}

void TestFrmLogin::loadsTheSavedDetails() {
    QFETCH(bool, keyring);
    QFETCH(QString, check);
    QFETCH(QString, autoConnect);
    QFETCH(QString, password);
    QFETCH(int, saveState);
    QFETCH(int, autoState);

    auto harness = std::make_unique<TestClient>(m_server->hostText());
    harness->writeSetting("Login Options", "L-User", "bobby1");
    // The plain password is written in both rows, so the first row shows that the keyring's
    // password wins and the second that "L-Pass" is used when there is no keyring.
    harness->writeSetting("Login Options", "L-Pass", "plainpass");
    harness->writeSetting("Login Options", "L-Check", check);
    harness->writeSetting("Login Options", "L-Auto-Connect", autoConnect);
    harness->credentials.available = keyring;
    harness->credentials.stored = QStringLiteral("fromkeyring");
    // The move destroys the client made by init() together with its login window, so m_login has
    // to be fetched again below.
    m_h = std::move(harness);
    m_h->startMainWindow();
    m_login = m_h->login();
    QVERIFY(m_login);

    QCOMPARE(control<QLineEdit>("txtUName")->text(), QStringLiteral("bobby1"));
    QCOMPARE(control<QLineEdit>("txtPWord")->text(), password);
    QCOMPARE(int(control<QCheckBox>("chkSaveDetails")->checkState()), saveState);
    QCOMPARE(int(control<QCheckBox>("chkAutoLogin")->checkState()), autoState);
    // "L-Auto-Connect" 2 does not log in by itself.
    QVERIFY(m_h->session.isClosed());
    QVERIFY(m_h->messages.calls().isEmpty());
}

void TestFrmLogin::aDamagedSavedValueIsReportedAndTheHostStays_data() {
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("report");
    // Two kinds of damage with different errors: "yes" cannot be read as a number, while "3" can
    // but is outside the check box values 0 to 2.
    QTest::newRow("not a number") << "yes"
                                  << "Error #13 was generated by Parloq";
    QTest::newRow("no check box value") << "3"
                                        << "Error #380 was generated by Parloq";
}

void TestFrmLogin::aDamagedSavedValueIsReportedAndTheHostStays() {
    QFETCH(QString, check);
    QFETCH(QString, report);
    auto harness = std::make_unique<TestClient>(m_server->hostText());
    harness->writeSetting("Login Options", "L-User", "bobby1");
    harness->writeSetting("Login Options", "L-Check", check);
    m_h = std::move(harness);
    m_h->startMainWindow();
    m_login = m_h->login();
    QVERIFY(m_login);

    // One report and no more, and the checks after it show that loading goes on: the damaged box
    // stays unticked while the name and the host are still filled in.
    QCOMPARE(m_h->messages.count(), 1);
    QVERIFY2(m_h->messages.texts().first().startsWith(report),
             qPrintable(m_h->messages.texts().first()));
    QCOMPARE(int(control<QCheckBox>("chkSaveDetails")->checkState()), int(Qt::Unchecked));
    QCOMPARE(control<QLineEdit>("txtUName")->text(), QStringLiteral("bobby1"));
    QCOMPARE(control<QComboBox>("cboHost")->currentText(), m_server->hostText());
    // The user can still log in.
    m_h->messages.clear();
    // The password box is filled here because nothing was saved for it; the damaged value must not
    // keep the login from going out.
    typeLogin(QStringLiteral("bobby1"), QStringLiteral("secret2"));
    QTest::mouseClick(control<QPushButton>("cmdLogin"), Qt::LeftButton);
    QVERIFY(m_server->waitForBytes(loginBytes("bobby1", "secret2")));
}

void TestFrmLogin::theNameAndPasswordBoxesSelectOnFocus() {
    typeLogin(QStringLiteral("alice1"), QStringLiteral("secret1"));
    auto* name = control<QLineEdit>("txtUName");
    auto* word = control<QLineEdit>("txtPWord");
    // Clears any selection first, so that the one checked below can only come from the box
    // receiving the focus.
    name->deselect();
    word->deselect();
    // A widget gets the focus only while its window is the active one, so the window is activated
    // before setFocus().
    QApplication::setActiveWindow(m_login);
    name->setFocus(Qt::MouseFocusReason);
    // The selection may be made only after setFocus() has returned, so it is waited for and not
    // checked at once.
    QVERIFY(waitUntil([&] { return name->selectedText() == QLatin1String("alice1"); }));
    word->setFocus(Qt::MouseFocusReason);
    QVERIFY(waitUntil([&] { return word->selectedText() == QLatin1String("secret1"); }));
}

void TestFrmLogin::aLateKeyringAnswerDoesNotOverwriteTyping() {
    auto harness = std::make_unique<TestClient>(m_server->hostText());
    // The store now holds its answer back, which leaves a gap between the window opening and the
    // saved password arriving, for the test to type in.
    harness->credentials.answerLater = true;
    harness->credentials.stored = QStringLiteral("fromkeyring");
    m_h = std::move(harness);
    m_h->createMainWindow();
    m_h->main->Form_Load();
    m_login = m_h->login();
    QVERIFY(m_login);
    // Proves that the gap is there: if loading had already finished, the typing below would come
    // after the answer and the test would show nothing.
    QVERIFY(!m_login->isLoaded());
    QTest::keyClicks(control<QLineEdit>("txtPWord"), QStringLiteral("typed11"));
    // The wait runs the event loop, which lets the held-back answer in. Once loading is reported
    // as finished, the typed text must still be there and not "fromkeyring".
    QSignalSpy loaded(m_login.data(), &frmLogin::loaded);
    QVERIFY(loaded.wait());
    QCOMPARE(control<QLineEdit>("txtPWord")->text(), QStringLiteral("typed11"));
}

void TestFrmLogin::theShowTimerBringsAHiddenWindowBack() {
    // As the registration window does when it closes.
    m_login->hide();
    m_login->startShowTimer();
    QTimer* timer = control<QTimer>("tmrShow");
    QVERIFY(timer->isActive());
    // The timer that limits the answer wait now runs with the short re-show delay, so its interval
    // has to be set again for each use.
    QCOMPARE(timer->interval(), frmLogin::ReshowDelayMs);
    QVERIFY(waitUntil([&] { return m_login->isVisible(); }));
    QCOMPARE(m_login->windowModality(), Qt::ApplicationModal);
    // The timer must stop after bringing the window back. No message may appear either, as this
    // expiry must not be taken for an unanswered login.
    QVERIFY(!timer->isActive());
    QVERIFY(m_h->messages.calls().isEmpty());
    QVERIFY(m_h->session.isClosed());
}

void TestFrmLogin::theKeyboardStartsInTheFirstBoxToFill_data() {
    QTest::addColumn<QString>("savedUser");
    QTest::addColumn<QString>("savedPassword");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nothing saved") << ""
                                   << ""
                                   << "txtUName";
    QTest::newRow("name saved") << "alice1"
                                << ""
                                << "txtPWord";
    // With nothing left to fill, the keyboard starts in the user name box, the same as when
    // nothing is saved.
    QTest::newRow("name and password saved") << "alice1"
                                             << "secret1"
                                             << "txtUName";
}

// The login window opens with the keyboard in a box the user can type in, never in the locked
// host box: with nothing saved the user name, with the name saved the password.
void TestFrmLogin::theKeyboardStartsInTheFirstBoxToFill() {
    QFETCH(QString, savedUser);
    QFETCH(QString, savedPassword);
    QFETCH(QString, expected);

    m_h.reset();
    m_h = std::make_unique<TestClient>();
    m_h->writeSetting(QStringLiteral("Login Options"), QStringLiteral("L-User"), savedUser);
    // With an empty column the store is left without an entry, which is the state of a user who
    // never saved a password, not one who saved an empty one.
    if (!savedPassword.isEmpty())
        m_h->credentials.stored = savedPassword;
    m_h->startMainWindow();
    frmLogin* login = m_h->login();
    QVERIFY(login);
    QVERIFY(login->isLoaded());
    // QApplication::focusWidget() gives null while no window of the application is active, so the
    // test activates the window and waits for that before asking.
    login->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(login));

    QWidget* focused = QApplication::focusWidget();
    QVERIFY(focused);
    QCOMPARE(focused->objectName(), expected);
    // The combo box's inner line edit has to be ruled out, since that is the part a user would
    // type into.
    QVERIFY(focused != login->findChild<QComboBox*>(QStringLiteral("cboHost"))->lineEdit());

    // What the user types goes into that box.
    auto* box = qobject_cast<QLineEdit*>(focused);
    QVERIFY(box);
    // The box may already hold a saved name, so it is emptied first and the comparison sees only
    // the typed letters.
    box->clear();
    QTest::keyClicks(focused, QStringLiteral("abc"));
    QCOMPARE(box->text(), QStringLiteral("abc"));
}

// Supplies main() with a QApplication, which widgets need. As the class with Q_OBJECT is declared
// in a source file and not in a header, its generated moc code has to be included after it.
QTEST_MAIN(TestFrmLogin)
#include "tst_frmlogin.moc"
