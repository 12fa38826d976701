#pragma once

// The login window "User Login": the user name, the password, the two login options and the
// locked host box. "&Login" opens the connection and sends "cmdLI"; the answer comes back
// through CheckLogin. Waiting is a state driven by the session's signals and the timer
// `tmrShow`, never a loop: the window is usable (and the program responsive) throughout.
//
// Modality: the start-up sequence, "Log in / Log out" and the re-showing timer show the window
// application-modal with showModal(), which returns at once (nothing after those points waits
// for the window to close); automatic login shows it modeless. The window never runs a nested
// event loop of its own.

#include <QDialog>
#include <QPointer>
#include <QString>

class Beeper;
class CredentialStore;
class Dispatcher;
class ErrorReporter;
class MessageService;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class Session;
class SessionView;
class UrlOpener;
class WindowList;
struct AppPaths;
struct SavedLogin;

class frmLogin : public QDialog {
    Q_OBJECT
public:
    // How long the server may take to answer "cmdLI".
    static constexpr int AnswerTimeoutMs = 60000;
    // The registration window brings the login window back after this delay.
    static constexpr int ReshowDelayMs = 100;

    // What the window uses: the servers it offers, the settings file of the saved details, the
    // keyring of the saved password, and the session it logs in on.
    struct Services {
        const QString& chatServerHost;    // the IM server offered (HOST or HOST:PORT)
        const QString& defaultServerHost; // the service's web site, when the server gives none
        const AppPaths& paths;
        MessageService& messages;
        ErrorReporter& reporter;
        Beeper& beeper;
        UrlOpener& urls;
        CredentialStore& credentials;
        Session& session;
        Dispatcher& dispatcher;
        WindowList& windows;
    };

    // `view` is the main window's side of the session; `owner` owns the window.
    frmLogin(const Services& services, SessionView& view, QWidget* owner);
    ~frmLogin() override;

    // The login attempt ("&Login", Enter, automatic login). When the saved password has not
    // been read yet, the attempt starts as soon as it has.
    void cmdLogin_Click();
    // The answer to "cmdLI" (field 1 of "+LI").
    void CheckLogin(const QString& result);
    // Every control except the timer.
    void EnableControls(bool enabled);
    // Starts `tmrShow` with the given interval: when it fires and no answer is awaited, a hidden
    // login window shows itself again.
    void startShowTimer(int intervalMs = ReshowDelayMs);

    // Shows the window application-modal over its owner, without blocking.
    void showModal();
    // Shows it modeless (automatic login).
    void showModeless();

    bool AwaitingLoginReply() const { return m_awaitingLoginReply; }
    bool isConnecting() const { return m_connecting; }
    // The saved details are in the boxes (the keyring has answered).
    bool isLoaded() const { return !m_passwordPending; }
    // Tests shorten the sixty seconds.
    void setAnswerTimeout(int ms) { m_answerTimeoutMs = ms; }

    // The connection-problem message, its lines joined by CR LF.
    static QString connectionProblemText();

Q_SIGNALS:
    // The saved password has been read into the box.
    void loaded();
    // "Create &Account...": the registration window is to take this window's place.
    void createAccountRequested();
    // The server accepted these details: a dropped connection may be got back with them.
    void loggedIn(const QString& user, const QString& password, const QString& hostText);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void Form_Load();
    void onSavedLoginRead(const SavedLogin& saved);
    void startAttempt();
    void onConnected();
    void onConnectFailed();
    void onPeerClosed();
    void lostDuringAnswer();
    void tmrShow_Timer();
    void cmdRegister_Click();
    void cmdCreateAccount_Click();
    void saveLoginDetails();
    void showInfo(const QString& text, const QString& caption = QString());
    bool handleKey(QObject* watched, QKeyEvent* key);

    Services m_services;
    SessionView& m_view;

    QComboBox* cboHost = nullptr;
    QLineEdit* txtUName = nullptr;
    QLineEdit* txtPWord = nullptr;
    QCheckBox* chkSaveDetails = nullptr;
    // Shown while "Save Details On Login" is ticked on a desktop without a keyring.
    QLabel* lblNoKeyring = nullptr;
    QCheckBox* chkAutoLogin = nullptr;
    QPushButton* cmdLogin = nullptr;
    QPushButton* cmdRegister = nullptr;
    QPushButton* cmdCreateAccount = nullptr;
    QTimer* tmrShow = nullptr;

    int m_answerTimeoutMs = AnswerTimeoutMs;
    bool m_awaitingLoginReply = false;
    bool m_connecting = false;
    bool m_passwordPending = false;
    bool m_userNameTyped = false;
    bool m_passwordTyped = false;
    bool m_loginWhenLoaded = false;
    bool m_peerClosedPending = false;
    bool m_released = false;
};
