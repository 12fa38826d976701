#pragma once

// The registration dialog "User Registration": creates a new account on an IM server. The
// user enters a server (`cboHost`, HOST or HOST:PORT), a user name (`txtUName`) and the
// password twice (`txtPWord0`, `txtPWord1`); "&Sign Up" checks them, opens the session's
// socket to that server by itself (no login is involved), sends "cmdRA" and waits for the
// "+RU" answer, which the dispatcher hands to RegisterUser. Every answer leaves the dialog
// open and disconnected; the user closes it with "&Cancel" (or Esc).
//
// Waiting is a state driven by the session's signals and a timer, never a loop. While it
// waits every control is disabled except "&Cancel", which abandons the attempt; an answer that
// has not come after AnswerTimeoutMs, or a server that closes the connection without one,
// ends the wait with a message and the controls enabled again.
//
// When the user closes the dialog it says so (closedByUser), so that a hidden login window
// comes back.

#include <QDialog>
#include <QString>

class Dispatcher;
class ErrorReporter;
class MessageService;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTimer;
class Session;
class SessionView;
class WindowList;

class frmRegistration : public QDialog {
    Q_OBJECT
public:
    static constexpr int AnswerTimeoutMs = 30000;
    enum class State { Idle, Connecting, AwaitingAnswer };

    // What the dialog uses: the server it offers, its boxes, and the session it registers on.
    struct Services {
        const QString& chatServerHost; // the IM server the login window offers
        MessageService& messages;
        ErrorReporter& reporter;
        Session& session;
        Dispatcher& dispatcher;
        WindowList& windows;
    };

    // `view` is the main window's side of the session; `owner` owns the dialog.
    frmRegistration(const Services& services, SessionView& view, QWidget* owner);
    ~frmRegistration() override;

    void cmdSignUp_Click();
    void cmdCancel_Click();
    // The answer of a "+RU" record (fields 1 and 2).
    void RegisterUser(const QString& ReturnMsg, const QString& URL);

    State state() const { return m_state; }
    // Tests shorten the thirty seconds.
    void setAnswerTimeout(int ms) { m_answerTimeoutMs = ms; }

    // The message that an answer shows.
    static QString answerText(const QString& ReturnMsg, const QString& URL);
    // The message of a connection attempt that failed.
    static QString connectionProblemText();
    // The message of an answer that never came.
    static QString noAnswerText();

Q_SIGNALS:
    // The user closed the dialog ("&Cancel", Esc or the close box); the program closing it
    // does not count.
    void closedByUser();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void buildControls();
    void EnableControls(bool enabled);
    void showInfo(const QString& text);
    void failCheck(const QString& text);
    // Closes the socket, as the registration does without the close path; a session that was
    // logged in does go through the close path, so that the client does not look connected.
    void closeRegistrationSocket();
    void onConnected();
    void onConnectFailed();
    void onPeerClosed();
    void noAnswer();
    void abandonAttempt();

    Services m_services;
    SessionView& m_view;

    QComboBox* cboHost = nullptr;
    QLineEdit* txtUName = nullptr;
    QLineEdit* txtPWord[2] = {};
    QPushButton* cmdSignUp = nullptr;
    QPushButton* cmdCancel = nullptr;
    QTimer* m_answerTimer = nullptr;

    State m_state = State::Idle;
    int m_answerTimeoutMs = AnswerTimeoutMs;
    bool m_peerClosedPending = false;
    bool m_closedByUser = false;
    bool m_released = false;
};
