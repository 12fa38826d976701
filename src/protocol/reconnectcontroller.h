#pragma once

// Getting a dropped session back. When a connection the user did not close drops while the
// user is logged in, and the setting allows it, the controller waits a growing pause
// (ReconnectBackoff), connects to the same server and logs in again with the name and password
// of this run, which it holds in memory only. On the way it says what it does: every open
// conversation window is told of the loss and of the return (SessionWindow), the countdown is
// announced each second, and the main window's side of the session (SessionView) is set as a
// login sets it. A refused login (wrong password, client version refused) ends the
// reconnecting; so do stop() and a session the user ends or starts himself.
//
// The close path runs on every drop as before; the controller starts its pause once that
// path has emptied the session's user, and only handles the answers to its own attempts.

#include "protocol/connectionclose.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class Session;
class SessionView;

class ReconnectController : public QObject {
    Q_OBJECT
public:
    // Idle: nothing to do. Waiting: the pause before the next attempt runs. Connecting: the
    // connection is being made. LoggingIn: the login command went out, its answer is awaited.
    enum class State { Idle, Waiting, Connecting, LoggingIn };
    // How long the server may take to answer the login command.
    static constexpr int AnswerTimeoutMs = 60000;

    // Numbers in [0, 1), for the random share of each pause.
    using RandomSource = std::function<double()>;
    // Whether reconnecting is wanted (the setting), asked at each drop.
    using Enabled = std::function<bool()>;

    explicit ReconnectController(Session& session, QObject* parent = nullptr);

    // What is told. Without a view or windows the controller tells nobody.
    void setView(SessionView* view) { m_view = view; }
    void setWindows(SessionWindows windows) { m_windows = std::move(windows); }
    void setEnabled(Enabled enabled) { m_enabled = std::move(enabled); }
    void setRandomSource(RandomSource random) { m_random = std::move(random); }
    // Tests shorten the minute.
    void setAnswerTimeout(int ms) { m_answerTimeoutMs = ms; }

    // The user logged in: these are the details a later reconnect uses. Ends any reconnecting.
    void remember(const QString& user, const QString& password, const QString& hostText);
    // The user ended the session: nothing is reconnected and the password is forgotten.
    void forget();

    // Skips the rest of the pause.
    void reconnectNow();
    // Ends the reconnecting; an attempt under way is abandoned and its connection closed.
    void stop();

    // The answer to the login command of an attempt ("+LI" field 1); only while
    // awaitsLoginAnswer().
    bool awaitsLoginAnswer() const { return m_state == State::LoggingIn; }
    void loginAnswer(const QString& result);

    State state() const { return m_state; }
    bool isReconnecting() const { return m_state != State::Idle; }
    // Whole seconds left of the pause, rounded up (0 when not waiting).
    int secondsLeft() const;
    // The length of the pause now running, or of the last one.
    int pauseMs() const { return m_pause.interval(); }
    // Failed attempts since the drop.
    int failedAttempts() const { return m_failed; }
    const QString& user() const { return m_user; }

Q_SIGNALS:
    // The state or the seconds left changed: the status line is to show it.
    void changed();
    // Logged in again.
    void restored();
    // The server refused the login (`result` is its answer): reconnecting has ended.
    void refused(const QString& result);

private:
    void onPeerClosed();
    void onCurrentUserChanged();
    void onConnected();
    void onConnectFailed();
    void begin();
    void scheduleNext();
    void attempt();
    void attemptFailed();
    void endAttempt();
    void setState(State state);

    Session& m_session;
    SessionView* m_view = nullptr;
    SessionWindows m_windows;
    Enabled m_enabled;
    RandomSource m_random;
    int m_answerTimeoutMs = AnswerTimeoutMs;

    QString m_user;
    QString m_password;
    QString m_hostText;

    State m_state = State::Idle;
    bool m_dropSeen = false; // the drop is known, the close path has not ended the session yet
    int m_failed = 0;
    QTimer m_pause; // the pause before the next attempt
    QDeadlineTimer m_pauseEnd;
    QTimer m_tick;   // the countdown's seconds
    QTimer m_answer; // the login answer's time limit
};
