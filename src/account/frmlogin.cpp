/*
 * Takes one login from the form to the server's answer: the fields are checked, a connection is
 * opened, the login command goes out once it stands, and the answer closes the window or unlocks
 * it for another try. m_connecting and then m_awaitingLoginReply mark the two stages of an
 * attempt, and the handlers of the session's signals do nothing outside their own stage. The saved
 * details are read first, and m_passwordPending holds back a login until they are in. One timer,
 * tmrShow, both brings a hidden window back and limits the wait for the answer;
 * m_awaitingLoginReply tells which of the two it is doing.
 */
#include "account/frmlogin.h"

#include "account/passwordrules.h"
#include "desktop/apppaths.h"
#include "desktop/desktopservices.h"
#include "desktop/presentwindow.h"
#include "desktop/windowlist.h"
#include "protocol/appconstants.h"
#include "protocol/dispatcher.h"
#include "protocol/errorreporter.h"
#include "protocol/messageservice.h"
#include "protocol/session.h"
#include "protocol/sessionview.h"
#include "settings/checkboxvalue.h"
#include "settings/loginoptions.h"
#include "wire/wirecodec.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString InvalidInputText = QStringLiteral("Error: You have not entered valid information!");
const QString InvalidNameText = QStringLiteral("Error: You entered an invalid username:") +
                                App::CrLf +
                                QStringLiteral("Usernames can only contain Alpha-Numberic Chars!");
const QString InputErrorCaption = QStringLiteral("Input Error");
const QString LoginRefusedText =
    QStringLiteral("Error: The login details which you entered were invalid!");
const QString UpgradeText = QStringLiteral("Error: To login to this I.M. server you will need to "
                                           "upgrade your I.M. client to the latest version!");
const QString InvalidAnswerText = QStringLiteral("Error: The server response was invalid!") +
                                  App::CrLf +
                                  QStringLiteral("You may need to upgrade your I.M. Client!");

} // namespace

frmLogin::frmLogin(const Services& services, SessionView& view, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint)
    , m_services(services)
    , m_view(view) {
    setObjectName(QStringLiteral("frmLogin"));
    // An accepted close also deletes the window, so a pointer to it must not be kept past that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("User Login"));
    buildControls();

    connect(&m_services.session, &Session::connected, this, &frmLogin::onConnected);
    connect(&m_services.session, &Session::connectFailed, this, &frmLogin::onConnectFailed);
    connect(&m_services.session, &Session::peerClosed, this, &frmLogin::onPeerClosed);
    // The second half of onPeerClosed(), for a close that came while records were still being
    // handled. If one of them was the login answer, CheckLogin() has cleared the flag and nothing
    // is left to do.
    connect(&m_services.dispatcher, &Dispatcher::drained, this, [this] {
        if (m_peerClosedPending) {
            m_peerClosedPending = false;
            lostDuringAnswer();
        }
    });

    // Last, because it fills the controls and may lead to a login that relies on the connections
    // above.
    Form_Load();
}

frmLogin::~frmLogin() = default;

void frmLogin::buildControls() {
    auto* hostLabel = new QLabel(QStringLiteral("Server Host Name:"), this);
    cboHost = new QComboBox(this);
    cboHost->setObjectName(QStringLiteral("cboHost"));
    // The line edit exists only once the box is editable, so this comes before the calls on
    // lineEdit(). Read-only, it can still take the focus and have its text selected.
    cboHost->setEditable(true);
    cboHost->setInsertPolicy(QComboBox::NoInsert);
    cboHost->lineEdit()->setReadOnly(true);
    cboHost->lineEdit()->setContextMenuPolicy(Qt::NoContextMenu);
    hostLabel->setBuddy(cboHost);

    auto* userLabel = new QLabel(QStringLiteral("Username:"), this);
    txtUName = new QLineEdit(this);
    txtUName->setObjectName(QStringLiteral("txtUName"));
    // The limit cuts a saved name set by setText() as well as typing. With the minimum checked in
    // cmdLogin_Click(), a name has 5 to 25 characters.
    txtUName->setMaxLength(25);
    userLabel->setBuddy(txtUName);

    auto* passwordLabel = new QLabel(QStringLiteral("Password:"), this);
    txtPWord = new QLineEdit(this);
    txtPWord->setObjectName(QStringLiteral("txtPWord"));
    txtPWord->setMaxLength(255);
    txtPWord->setEchoMode(QLineEdit::Password);
    passwordLabel->setBuddy(txtPWord);
    // textEdited fires for the user's typing but not for setText(), so filling in the saved
    // details does not count as typed.
    connect(txtUName, &QLineEdit::textEdited, this, [this] { m_userNameTyped = true; });
    connect(txtPWord, &QLineEdit::textEdited, this, [this] { m_passwordTyped = true; });

    chkSaveDetails = new QCheckBox(QStringLiteral("Save Details On Login"), this);
    chkSaveDetails->setObjectName(QStringLiteral("chkSaveDetails"));
    chkAutoLogin = new QCheckBox(QStringLiteral("Auto Login"), this);
    chkAutoLogin->setObjectName(QStringLiteral("chkAutoLogin"));
    // Without a keyring the password would be forgotten without a word: the window says so.
    lblNoKeyring = new QLabel(QStringLiteral("The password will not be remembered on this "
                                             "desktop:\nno keyring (Secret Service or KWallet) "
                                             "is running."),
                              this);
    lblNoKeyring->setObjectName(QStringLiteral("lblNoKeyring"));
    lblNoKeyring->setTextFormat(Qt::PlainText);
    lblNoKeyring->hide();
    // Ticks set from the saved details come through here too, so the notice can show as soon as
    // they are loaded. The keyring is asked anew at each change.
    connect(chkSaveDetails, &QCheckBox::stateChanged, this, [this](int state) {
        lblNoKeyring->setVisible(state == Qt::Checked && !m_services.credentials.isAvailable());
    });

    cmdLogin = new QPushButton(QStringLiteral("&Login"), this);
    cmdLogin->setObjectName(QStringLiteral("cmdLogin"));
    // QDialog makes its buttons auto-default, and Enter would then press whichever has the focus.
    // Enter belongs to handleKey() here, so it is turned off for all three.
    cmdLogin->setAutoDefault(false);
    cmdRegister = new QPushButton(QStringLiteral("&Register"), this);
    cmdRegister->setObjectName(QStringLiteral("cmdRegister"));
    cmdRegister->setAutoDefault(false);
    // Creates an account from inside the client; "&Register" opens the web page instead.
    cmdCreateAccount = new QPushButton(QStringLiteral("Create &Account..."), this);
    cmdCreateAccount->setObjectName(QStringLiteral("cmdCreateAccount"));
    cmdCreateAccount->setAutoDefault(false);
    connect(cmdLogin, &QPushButton::clicked, this, &frmLogin::cmdLogin_Click);
    connect(cmdRegister, &QPushButton::clicked, this, &frmLogin::cmdRegister_Click);
    connect(cmdCreateAccount, &QPushButton::clicked, this, &frmLogin::cmdCreateAccount_Click);

    tmrShow = new QTimer(this);
    tmrShow->setObjectName(QStringLiteral("tmrShow"));
    // It repeats until stopped, so whoever handles the timeout has to stop it.
    tmrShow->setSingleShot(false);
    tmrShow->setInterval(ReshowDelayMs);
    connect(tmrShow, &QTimer::timeout, this, &frmLogin::tmrShow_Timer);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(hostLabel);
    layout->addWidget(cboHost);
    layout->addWidget(userLabel);
    layout->addWidget(txtUName);
    layout->addWidget(passwordLabel);
    layout->addWidget(txtPWord);
    auto* options = new QHBoxLayout;
    options->addWidget(chkSaveDetails);
    options->addWidget(chkAutoLogin);
    layout->addLayout(options);
    layout->addWidget(lblNoKeyring);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdRegister);
    buttons->addWidget(cmdCreateAccount);
    buttons->addStretch(1);
    buttons->addWidget(cmdLogin);
    layout->addLayout(buttons);
    // The window follows its size hint, so it grows and shrinks with lblNoKeyring and cannot be
    // resized by hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The window sees every key before its controls do.
    installEventFilter(this);
    // The search is recursive and so reaches the line edit inside the host box. A control created
    // after this loop would not be filtered.
    for (QWidget* child : findChildren<QWidget*>())
        child->installEventFilter(this);

    // The host box is locked: the keyboard starts in the first box the user fills in.
    txtUName->setFocus(Qt::OtherFocusReason);
}

void frmLogin::Form_Load() {
    // The host box is not a saved detail: it is filled whatever the saved details hold, so
    // that a damaged value in the settings file can never lock the user out.
    cboHost->addItem(m_services.chatServerHost);
    cboHost->setCurrentIndex(0);

    // The saved password comes from the keyring, which may answer later; an attempt started
    // meanwhile waits for it.
    m_passwordPending = true;
    // The flag has to be set before this call: an answer given before the call returns would
    // otherwise be dropped by onSavedLoginRead(), and every later login would wait for good.
    ReadSavedLogin(m_services.paths.settingsFile(), m_services.credentials, m_services.reporter,
                   this, [this](const SavedLogin& saved) { onSavedLoginRead(saved); });
}

void frmLogin::onSavedLoginRead(const SavedLogin& saved) {
    // Only the first answer counts; a further one would overwrite fields the user may be working
    // in.
    if (!m_passwordPending)
        return;
    m_passwordPending = false;
    // What the user typed meanwhile wins over the saved details.
    if (!m_userNameTyped)
        txtUName->setText(saved.user);
    // The two boxes are judged apart: a user who typed only a name still gets the saved password.
    if (!m_passwordTyped)
        txtPWord->setText(saved.password);
    // With the name saved, the password is what is left to type.
    if (focusWidget() == txtUName && !m_userNameTyped && !txtUName->text().isEmpty() &&
        txtPWord->text().isEmpty())
        txtPWord->setFocus(Qt::OtherFocusReason);
    // A stored tick that is not a check-box value is reported.
    reportFailure(m_services.reporter, QString(), [&] {
        // A tick missing from the settings leaves its box as it was built, unticked.
        if (saved.saveDetails)
            chkSaveDetails->setCheckState(checkStateFromValue(*saved.saveDetails));
        if (saved.autoLogin)
            chkAutoLogin->setCheckState(checkStateFromValue(*saved.autoLogin));
    });
    // By now the fields are filled and m_passwordPending is clear, so a login started in answer to
    // this signal runs at once.
    Q_EMIT loaded();
    if (m_loginWhenLoaded) {
        m_loginWhenLoaded = false;
        // After the reader has reported a value it could not read, not before.
        QMetaObject::invokeMethod(this, &frmLogin::cmdLogin_Click, Qt::QueuedConnection);
    }
}

// One text for the three ways an attempt gets no answer: the connection fails, the server closes
// it early, or the time-out fires.
QString frmLogin::connectionProblemText() {
    return QStringList{
        QStringLiteral("There was a problem when trying to connect to the I.M. server!"),
        QStringLiteral("This may be for one of the following reasons:"),
        QString(),
        QStringLiteral("1) The server is down / rebooting [This is the most likely causes];"),
        QStringLiteral("2) You are banned from connecting to the IM Server;"),
        QStringLiteral("3) You entered an invalid connection address for the server you wish to "
                       "connect to;"),
        QString(),
        QStringLiteral("Please use a different server address, or try again later!"),
    }
        .join(App::CrLf);
}

void frmLogin::showInfo(const QString& text, const QString& caption) {
    m_services.messages.ShowMessage(text, MsgBox::Information, caption, this);
}

// Locks the form while an attempt runs. The state of cmdLogin also decides whether Enter does
// anything in handleKey(); Escape is not tied to it and can still close the window.
void frmLogin::EnableControls(bool enabled) {
    for (QWidget* control :
         std::initializer_list<QWidget*>{cboHost, txtUName, txtPWord, chkSaveDetails, chkAutoLogin,
                                         cmdLogin, cmdRegister, cmdCreateAccount})
        control->setEnabled(enabled);
}

void frmLogin::cmdLogin_Click() {
    // However often the user clicks while the saved details are on their way, one attempt follows
    // when they arrive.
    if (m_passwordPending) {
        m_loginWhenLoaded = true;
        return;
    }
    const bool started = reportFailure(m_services.reporter, QString(), [&] {
        const QString user = txtUName->text();
        const QString password = txtPWord->text();
        const QString host = cboHost->currentText();

        // The lengths are tested before the characters, so "ab!" gets this general message and not
        // the one about names. "anna" is refused with 4 characters, "anna1" passes with 5; the
        // password has the same minimum.
        if (password.contains(QLatin1Char(':')) || host.size() < 2 || password.size() < 5 ||
            user.size() < 5) {
            showInfo(InvalidInputText, InputErrorCaption);
            return;
        }
        if (!IsValidName(user)) {
            showInfo(InvalidNameText, InputErrorCaption);
            return;
        }
        if (HasProtocolSeparator(password)) {
            showInfo(SeparatorInPasswordText, InputErrorCaption);
            return;
        }
        // Locked only after the last check, so a refused field leaves the form ready to be
        // corrected.
        EnableControls(false);
        // An old connection is closed before m_connecting is set, so a signal raised by closing it
        // is not taken for the new attempt's.
        if (!m_services.session.isClosed())
            m_services.session.closeSocket();
        // Set before connecting: if the outcome were signalled from inside connectToHost(), the
        // handlers would otherwise ignore it.
        m_connecting = true;
        m_services.session.connectToHost(host);
        m_view.setConnectionStatus(ConnectionStatus::Connecting);
    });
    // A refused field does not lead here: the lambda returns nothing, so to reportFailure() it
    // ended as normally as an attempt under way.
    if (!started) {
        // The attempt ended on an unexpected failure before it was under way.
        m_connecting = false;
        EnableControls(true);
    }
}

void frmLogin::onConnected() {
    if (!m_connecting)
        return;
    m_connecting = false;
    const bool sent = reportFailure(m_services.reporter, QString(), [&] {
        m_services.session.send(
            Command::LI(txtUName->text(), txtPWord->text(), App::ClientVersion));
        m_awaitingLoginReply = true;
        // Replaces the reshow delay; startShowTimer() sets its own interval, so neither use
        // inherits the other's.
        tmrShow->setInterval(m_answerTimeoutMs);
        tmrShow->start();
    });
    if (!sent)
        EnableControls(true);
}

void frmLogin::onConnectFailed() {
    if (!m_connecting)
        return;
    m_connecting = false;
    // Read before closeSocket(), so that it tells of this attempt and not of the state that
    // closing leaves.
    const bool declined = m_services.session.attemptDeclined();
    m_services.session.closeSocket();
    m_view.ConnSock_Close();
    // Before setFocus(), since a disabled control cannot take the focus.
    EnableControls(true);
    cboHost->setFocus();
    // A server the user refused has been explained already.
    if (!declined)
        showInfo(connectionProblemText());
    cboHost->lineEdit()->selectAll();
}

void frmLogin::onPeerClosed() {
    // The server went away before answering: the attempt has failed, now rather than when the
    // time-out would fire. Records it sent before closing are handled first.
    if (!m_awaitingLoginReply)
        return;
    if (m_services.dispatcher.isBusy()) {
        m_peerClosedPending = true;
        return;
    }
    lostDuringAnswer();
}

// Ends an attempt whose connection went away. The flag is tested again because time may have
// passed since the peer closed: an answer, the time-out or the closing of the window may have
// ended the attempt, and closeEvent() leaves m_peerClosedPending as it is.
void frmLogin::lostDuringAnswer() {
    if (!m_awaitingLoginReply)
        return;
    tmrShow->stop();
    // Cleared before the message is shown, so an event handled while it is open cannot report the
    // same loss twice.
    m_awaitingLoginReply = false;
    m_view.ConnSock_Close();
    showInfo(connectionProblemText());
    EnableControls(true);
}

// Ends the wait first, whatever the answer is, so that neither the timer nor a postponed close can
// report a lost connection afterwards. "Login=True" closes the window and keeps the connection;
// any other answer drops the connection and unlocks the form, and the next try connects afresh.
void frmLogin::CheckLogin(const QString& result) {
    tmrShow->stop();
    m_awaitingLoginReply = false;
    m_peerClosedPending = false;

    if (result == QLatin1String("Login=True")) {
        const QString user = txtUName->text();
        m_view.setConnectionStatus(ConnectionStatus::connectedAs(user));
        m_view.setToolsMenuEnabled(true);
        m_view.setAddContactEnabled(true);
        m_services.session.setCurrentUser(user);
        saveLoginDetails();
        m_view.UpdateIcon(TrayImage::LoggedIn, user);
        // closeEvent() drops the connection while m_awaitingLoginReply is set; it was cleared
        // above, so the new session survives the closing of its window.
        close();
        return;
    }

    m_services.session.closeSocket();
    m_view.ConnSock_Close();
    EnableControls(true);
    if (result == QLatin1String("Login=False")) {
        showInfo(LoginRefusedText);
        txtPWord->setFocus();
        txtPWord->selectAll();
    } else if (result == QLatin1String("CUgd")) {
        showInfo(UpgradeText);
    } else {
        showInfo(InvalidAnswerText);
    }
}

// Called only after the server accepted the login, so refused details are not stored. The ticks
// are handed over with the details, not tested here.
void frmLogin::saveLoginDetails() {
    LoginDetails details;
    details.user = txtUName->text();
    details.password = txtPWord->text();
    details.host = cboHost->currentText();
    details.saveDetails = checkValue(chkSaveDetails);
    details.autoLogin = checkValue(chkAutoLogin);
    SaveLoginDetails(m_services.paths.settingsFile(), m_services.credentials, details,
                     m_services.defaultServerHost);
}

// For use while no answer is awaited: the timer is shared, so a call during the wait would replace
// the answer's time-out with this interval.
void frmLogin::startShowTimer(int intervalMs) {
    tmrShow->setInterval(intervalMs);
    tmrShow->start();
}

// A hidden window with no attempt waiting is brought back; a waiting attempt has timed out,
// whether the window is visible or not; a visible, idle window is left alone.
void frmLogin::tmrShow_Timer() {
    tmrShow->stop();
    if (!isVisible() && !m_awaitingLoginReply) {
        showModal();
    } else if (m_awaitingLoginReply) {
        // No answer to "cmdLI" in time.
        m_view.ConnSock_Close();
        m_awaitingLoginReply = false;
        showInfo(connectionProblemText());
        EnableControls(true);
    }
}

void frmLogin::showModal() {
    // Qt applies a change of modality only when a window is next shown, so one already on screen
    // keeps what it has.
    if (!isVisible())
        setWindowModality(Qt::ApplicationModal);
    presentWindow(*this);
}

void frmLogin::showModeless() {
    if (!isVisible())
        setWindowModality(Qt::NonModal);
    presentWindow(*this);
}

void frmLogin::cmdRegister_Click() {
    // The registration page of the server this window logs in to: that server's host.
    QString host = m_services.chatServerHost.section(QLatin1Char(':'), 0, 0).trimmed();
    // "chat:6667" gives "chat" above; ":6667" or an empty setting gives nothing, and the default
    // host steps in.
    if (host.isEmpty())
        host = m_services.defaultServerHost;
    ShellOpen(m_services.urls, QStringLiteral("http://") + host +
                                   QStringLiteral(":88/modules.php?name=Your_Account&op=new_user"));
}

void frmLogin::cmdCreateAccount_Click() {
    // The registration dialog takes this window's place; when the user closes it, tmrShow is
    // started, which brings this window back.
    Q_EMIT createAccountRequested();
}

// Returns true when the key is used up, which keeps it from the control it was meant for.
bool frmLogin::handleKey(QObject* watched, QKeyEvent* key) {
    // The keypad flag is left out of the mask, so Enter on the keypad counts as a key without
    // modifiers.
    const Qt::KeyboardModifiers held =
        key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (held == Qt::NoModifier) {
        if (key->key() == Qt::Key_Escape) {
            // Goes through close() so that the cleanup in closeEvent() runs.
            close();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // While an attempt runs the Login button is disabled, and so is its key.
            if (cmdLogin->isEnabled())
                cmdLogin_Click();
            // Used up even while the button is disabled, so Enter never presses another button
            // that has the focus.
            return true;
        }
    }
    // The key may arrive at the box or at the line edit inside it. With "chat:88" in the box
    // another colon is met with a beep and swallowed; with "chat" it is passed on.
    const bool inHostBox = watched == cboHost || watched == cboHost->lineEdit();
    if (inHostBox && key->text() == QLatin1String(":") &&
        cboHost->currentText().contains(QLatin1Char(':'))) {
        m_services.beeper.Beep();
        return true;
    }
    return false;
}

bool frmLogin::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
        return handleKey(watched, static_cast<QKeyEvent*>(event));
    case QEvent::ShortcutOverride: {
        // Claim Escape and Enter before any shortcut or default button does.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape || key->key() == Qt::Key_Return ||
            key->key() == Qt::Key_Enter)
            event->accept();
        // Accepting the override makes Qt deliver the key as an ordinary KeyPress, which then
        // comes to handleKey().
        return false;
    }
    case QEvent::FocusIn:
        if (watched == txtUName || watched == txtPWord) {
            // After the click that gave the focus has placed the cursor.
            QMetaObject::invokeMethod(static_cast<QLineEdit*>(watched), &QLineEdit::selectAll,
                                      Qt::QueuedConnection);
        }
        return false;
    default:
        return false;
    }
}

void frmLogin::closeEvent(QCloseEvent* event) {
    tmrShow->stop();
    // A login left half-way would otherwise finish in a window that is gone; the connection
    // it opened is closed with it.
    if (m_connecting || m_awaitingLoginReply) {
        // Both flags go before the connection does, so signals raised by closing it find no
        // attempt to report on.
        m_connecting = false;
        m_awaitingLoginReply = false;
        m_view.ConnSock_Close();
    }
    // Released: the next use creates the window afresh.
    if (!m_released) {
        // A second close event can arrive before the deletion takes place; the window is taken off
        // the list only once.
        m_released = true;
        m_services.windows.remove(this);
    }
    QDialog::closeEvent(event);
    // QDialog's handler may ignore the event. Accepting it afterwards makes sure that a window
    // already off the list really closes and is deleted.
    event->accept();
}
