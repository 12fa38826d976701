/*
 * Creates an account on an IM server over the shared session, with the progress of the attempt
 * held in m_state. cmdSignUp_Click checks the boxes and moves Idle to Connecting; onConnected
 * sends the request and moves to AwaitingAnswer. RegisterUser takes the answer, while
 * onConnectFailed, noAnswer and abandonAttempt end an attempt that got none; these four return to
 * Idle with the socket closed. The login window listens to the same session, so the slots for its
 * signals test m_state before they act. Closing goes through closeEvent, which abandons a running
 * attempt first.
 */
#include "account/frmregistration.h"

#include "account/passwordrules.h"
#include "desktop/windowlist.h"
#include "protocol/appconstants.h"
#include "protocol/dispatcher.h"
#include "protocol/errorreporter.h"
#include "protocol/messageservice.h"
#include "protocol/session.h"
#include "protocol/sessionview.h"
#include "wire/wirecodec.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Applies to the user name and the password alike. TooShortText spells the number out, so the two
// must change together.
constexpr int MinimumLength = 5;

const QString InvalidNameText =
    QStringLiteral("Error: Usernames can only contain Alpha-Numeric Characters!");
const QString TooShortText =
    QStringLiteral("Error: Usernames & Passwords must be at least 5 characters long!");
const QString ColonText = QStringLiteral("Error: Passwords cannot contain a \":\" character!");
const QString MismatchText = QStringLiteral("Error: The passwords you entered did not match!");

// Also the first line of the longer message that answerText builds when the server names its web
// site.
const QString NotEnabledText =
    QStringLiteral("Error: Registration via the client is not enabled on this server!");
const QString SuccessText =
    QStringLiteral("Success: Your account has been created for use on this server!");
const QString TakenText = QStringLiteral("Error: There is already a user with that username!");
const QString InvalidAnswerText = QStringLiteral("Error: Response was not valid!") + App::CrLf +
                                  QStringLiteral("Possible problems with server compatibility!");

} // namespace

// Services holds references, so copying it copies no objects: what it refers to must outlive the
// dialog. The window flags ask for a title bar without a close button.
frmRegistration::frmRegistration(const Services& services, SessionView& view, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , m_services(services)
    , m_view(view) {
    setObjectName(QStringLiteral("frmRegistration"));
    // An accepted close also deletes the dialog, so a pointer kept elsewhere goes stale once it
    // has closed.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("User Registration"));
    // It takes the login window's place, which is modal too.
    setWindowModality(Qt::ApplicationModal);
    buildControls();

    // Started in onConnected once the request is out, so it limits the wait for the answer and not
    // the time taken to connect.
    m_answerTimer = new QTimer(this);
    m_answerTimer->setSingleShot(true);
    connect(m_answerTimer, &QTimer::timeout, this, &frmRegistration::noAnswer);

    connect(&m_services.session, &Session::connected, this, &frmRegistration::onConnected);
    connect(&m_services.session, &Session::connectFailed, this, &frmRegistration::onConnectFailed);
    connect(&m_services.session, &Session::peerClosed, this, &frmRegistration::onPeerClosed);
    // Second half of onPeerClosed: a close that came while records were still queued is acted on
    // here. If one of those records was the answer, RegisterUser has already cleared the flag and
    // nothing more is shown.
    connect(&m_services.dispatcher, &Dispatcher::drained, this, [this] {
        if (m_peerClosedPending) {
            m_peerClosedPending = false;
            if (m_state == State::AwaitingAnswer)
                noAnswer();
        }
    });
}

frmRegistration::~frmRegistration() = default;

void frmRegistration::buildControls() {
    cboHost = new QComboBox(this);
    cboHost->setObjectName(QStringLiteral("cboHost"));
    cboHost->setEditable(true);
    // A host typed by the user is used for the attempt but not added to the list.
    cboHost->setInsertPolicy(QComboBox::NoInsert);
    // The server the login window offers, so that the account is made where the user logs in.
    cboHost->addItem(m_services.chatServerHost);
    cboHost->setCurrentIndex(0);

    txtUName = new QLineEdit(this);
    txtUName->setObjectName(QStringLiteral("txtUName"));
    txtUName->setMaxLength(25);

    for (int i = 0; i < 2; ++i) {
        txtPWord[i] = new QLineEdit(this);
        txtPWord[i]->setObjectName(QStringLiteral("txtPWord%1").arg(i));
        txtPWord[i]->setMaxLength(255);
        txtPWord[i]->setEchoMode(QLineEdit::Password);
    }

    cmdSignUp = new QPushButton(QStringLiteral("&Sign Up"), this);
    cmdSignUp->setObjectName(QStringLiteral("cmdSignUp"));
    cmdSignUp->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    // Without this, Cancel would become the default button on taking the focus, and Enter would
    // press it instead of Sign Up.
    cmdCancel->setAutoDefault(false);
    connect(cmdSignUp, &QPushButton::clicked, this, &frmRegistration::cmdSignUp_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmRegistration::cmdCancel_Click);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("IM Server:"), cboHost);
    form->addRow(QStringLiteral("Username:"), txtUName);
    form->addRow(QStringLiteral("Password:"), txtPWord[0]);
    form->addRow(QStringLiteral("Confirm Password:"), txtPWord[1]);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdSignUp);
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    // Ties the dialog to the size its layout asks for, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Codes are compared exactly: "RS" gives the success text, while "rs" or an empty code falls
// through to the invalid-answer text. The URL matters for "RNE" alone.
QString frmRegistration::answerText(const QString& ReturnMsg, const QString& URL) {
    if (ReturnMsg == QLatin1String("RNE")) {
        if (URL.isEmpty())
            return NotEnabledText;
        return NotEnabledText + App::CrLf + QStringLiteral("Go To: \"") + URL +
               QStringLiteral("/modules.php?name=Your_Account\" To Register!");
    }
    if (ReturnMsg == QLatin1String("RS"))
        return SuccessText;
    if (ReturnMsg == QLatin1String("UE"))
        return TakenText;
    return InvalidAnswerText;
}

QString frmRegistration::connectionProblemText() {
    return QStringLiteral("There was a problem when trying to connect to the I.M. server!") +
           App::CrLf +
           QStringLiteral(
               "Either the server is down, or you entered an incorrect server address.") +
           App::CrLf + QStringLiteral("Please use a different server address, or try again later!");
}

QString frmRegistration::noAnswerText() {
    return QStringLiteral("Error: The I.M. server did not answer the registration request!") +
           App::CrLf + QStringLiteral("Please try again later!");
}

void frmRegistration::showInfo(const QString& text) {
    m_services.messages.ShowMessage(text, MsgBox::Information, QString(), this);
}

void frmRegistration::EnableControls(bool enabled) {
    // "&Cancel" stays usable throughout: it is the way out of a wait.
    for (QWidget* control :
         std::initializer_list<QWidget*>{cboHost, txtUName, txtPWord[0], txtPWord[1], cmdSignUp})
        control->setEnabled(enabled);
}

// Undoes the disabling done at the start of cmdSignUp_Click before the message is shown. The state
// is still Idle at this point, so the user can correct the box and try again.
void frmRegistration::failCheck(const QString& text) {
    EnableControls(true);
    showInfo(text);
}

// The user name is read before the socket closes, because the choice depends on whether someone
// was logged in up to now.
void frmRegistration::closeRegistrationSocket() {
    const bool loggedIn = !m_services.session.CurrentUser().isEmpty();
    m_services.session.closeSocket();
    if (loggedIn)
        m_view.ConnSock_Close();
}

// The checks run in a fixed order and stop at the first failure, so one click reports one problem.
// With a valid name, a password of 4 characters is refused as too short before its colon or a
// mismatch is looked at; 5 characters pass the length check.
void frmRegistration::cmdSignUp_Click() {
    if (m_state != State::Idle)
        return;
    EnableControls(false);

    const QString user = txtUName->text();
    const QString password = txtPWord[0]->text();
    if (!IsValidName(user))
        return failCheck(InvalidNameText);
    if (password.size() < MinimumLength || user.size() < MinimumLength)
        return failCheck(TooShortText);
    if (password.contains(QLatin1Char(':')))
        return failCheck(ColonText);
    if (HasProtocolSeparator(password))
        return failCheck(SeparatorInPasswordText);
    if (password != txtPWord[1]->text())
        return failCheck(MismatchText);

    // A session that is still open, perhaps from a login, is closed first so that the registration
    // gets a connection of its own.
    const bool started = reportFailure(m_services.reporter, QString(), [&] {
        if (!m_services.session.isClosed())
            closeRegistrationSocket();
        // Set before connectToHost because onConnected and onConnectFailed ignore their signal in
        // any other state, even one raised during the call.
        m_state = State::Connecting;
        m_services.session.connectToHost(cboHost->currentText());
    });
    // Without the return to Idle, the guard at the top would ignore later clicks.
    if (!started) {
        m_state = State::Idle;
        EnableControls(true);
    }
}

// The boxes are read again here. They have been disabled since the click, so they still hold the
// values that passed the checks.
void frmRegistration::onConnected() {
    if (m_state != State::Connecting)
        return;
    const bool sent = reportFailure(m_services.reporter, QString(), [&] {
        m_services.session.send(
            Command::RA(txtUName->text(), txtPWord[0]->text(), App::ClientVersion));
        m_state = State::AwaitingAnswer;
        m_answerTimer->start(m_answerTimeoutMs);
    });
    if (!sent) {
        m_state = State::Idle;
        m_services.session.closeSocket();
        EnableControls(true);
    }
}

void frmRegistration::onConnectFailed() {
    if (m_state != State::Connecting)
        return;
    m_state = State::Idle;
    // Read before closeSocket, so that it describes the attempt that has just failed.
    const bool declined = m_services.session.attemptDeclined();
    m_services.session.closeSocket();
    m_view.ConnSock_Close();
    EnableControls(true);
    // A server the user refused has been explained already.
    if (!declined)
        showInfo(connectionProblemText());
}

void frmRegistration::onPeerClosed() {
    if (m_state != State::AwaitingAnswer)
        return;
    // Records the server sent before closing are handled first; one of them may be the answer.
    if (m_services.dispatcher.isBusy()) {
        // Left for the handler of Dispatcher::drained, set up in the constructor.
        m_peerClosedPending = true;
        return;
    }
    noAnswer();
}

// Reached from the timer, from onPeerClosed and from the drained handler. Whichever comes first
// sets Idle, so a second one returns at the guard and the message appears once.
void frmRegistration::noAnswer() {
    if (m_state != State::AwaitingAnswer)
        return;
    m_answerTimer->stop();
    m_state = State::Idle;
    m_services.session.closeSocket();
    EnableControls(true);
    showInfo(noAnswerText());
}

// Refusals take this path as well as success. The timer and the pending close are cancelled first,
// so neither can add a "no answer" message to the one shown here.
void frmRegistration::RegisterUser(const QString& ReturnMsg, const QString& URL) {
    m_answerTimer->stop();
    m_state = State::Idle;
    m_peerClosedPending = false;
    closeRegistrationSocket();
    // The server box keeps its text; the name and both passwords are emptied.
    txtUName->clear();
    txtPWord[0]->clear();
    txtPWord[1]->clear();
    EnableControls(true);
    showInfo(answerText(ReturnMsg, URL));
}

// The early return matters: closing the dialog with no attempt running leaves an existing
// logged-in session connected.
void frmRegistration::abandonAttempt() {
    if (m_state == State::Idle)
        return;
    // A registration always ends disconnected, also when the user gives up waiting.
    m_answerTimer->stop();
    m_state = State::Idle;
    m_peerClosedPending = false;
    m_services.session.closeSocket();
}

// The flag must be set before close(), because closeEvent runs inside that call and reads it.
void frmRegistration::cmdCancel_Click() {
    m_closedByUser = true;
    close();
}

// Sends Esc through close() so that the cleanup in closeEvent covers it too.
void frmRegistration::reject() {
    // Esc.
    m_closedByUser = true;
    close();
}

void frmRegistration::closeEvent(QCloseEvent* event) {
    abandonAttempt();
    // The window leaves the list and the signal goes out once, even if a further close event
    // arrives.
    if (!m_released) {
        m_released = true;
        m_services.windows.remove(this);
        // Closed by the user: a hidden login window comes back. Closed by the program (the
        // client ending, every window being closed) nothing is brought back.
        if (m_closedByUser || event->spontaneous())
            Q_EMIT closedByUser();
    }
    // QDialog::closeEvent is not called: it would call reject(), which here calls close() again.
    event->accept();
}
