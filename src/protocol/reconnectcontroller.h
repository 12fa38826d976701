#pragma once

// Getting a dropped session back. When a connection the user did not close drops while the
// user is logged in, and the setting allows it, the controller waits a growing pause
// (ReconnectBackoff), connects to a server and logs in again with the name and password of
// this run, which it holds in memory only. The servers are tried in the order ReconnectOrder
// gives: the server in use, then the others of the user's server list, round after round; the
// pause comes before each round, and a server that refuses the connection, does not connect in
// time or does not answer the login in time hands over to the next one at once. A login
// accepted by another server makes it the server in use. On the way it says what it does: every
// open conversation window is told of the loss and of the return (SessionWindow), the countdown is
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
#include <QStringList>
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
    // How long the connection (TCP, the TLS handshake, a fall-back to plain text) may take
    // before the next server is tried: a node that went away without a word drops what comes
    // to it, and the system's own limit is two minutes.
    static constexpr int ConnectTimeoutMs = 20000;

    // Numbers in [0, 1), for the random share of each pause.
    using RandomSource = std::function<double()>;
    // Whether reconnecting is wanted (the setting), asked at each drop.
    using Enabled = std::function<bool()>;
    // The user's server list (host texts, in the list's order), asked at each drop.
    using ServerList = std::function<QStringList()>;

    explicit ReconnectController(Session& session, QObject* parent = nullptr);

    // What is told. Without a view or windows the controller tells nobody.
    void setView(SessionView* view) { m_view = view; }
    void setWindows(SessionWindows windows) { m_windows = std::move(windows); }
    void setEnabled(Enabled enabled) { m_enabled = std::move(enabled); }
    void setRandomSource(RandomSource random) { m_random = std::move(random); }
    // Without a list only the server in use is tried.
    void setServerList(ServerList list) { m_serverList = std::move(list); }
    // Tests shorten the minute and the connection's limit.
    void setAnswerTimeout(int ms) { m_answerTimeoutMs = ms; }
    void setConnectTimeout(int ms) { m_connectTimeoutMs = ms; }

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
    // Rounds over the servers that failed since the drop.
    int failedRounds() const { return m_round; }
    const QString& user() const { return m_user; }
    // The server of the session: the one logged in to last (HOST or HOST:PORT).
    const QString& serverInUse() const { return m_hostText; }
    // The server being tried, or tried next once the pause is over; empty when idle.
    QString serverTried() const;
    // The servers of this reconnecting, in the order they are tried.
    const QStringList& order() const { return m_order; }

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
    // After a failed attempt: the next server of the round at once, or the pause before the
    // next round. `dropCurrent`: the server just tried is left out of this reconnecting.
    void moveOn(bool dropCurrent);
    void endAttempt();
    void setState(State state);

    Session& m_session;
    SessionView* m_view = nullptr;
    SessionWindows m_windows;
    Enabled m_enabled;
    RandomSource m_random;
    ServerList m_serverList;
    int m_answerTimeoutMs = AnswerTimeoutMs;
    int m_connectTimeoutMs = ConnectTimeoutMs;

    QString m_user;
    QString m_password;
    QString m_hostText;

    State m_state = State::Idle;
    bool m_dropSeen = false; // the drop is known, the close path has not ended the session yet
    int m_failed = 0;
    QStringList m_order; // the servers of this reconnecting
    int m_index = 0;     // the one being tried
    int m_round = 0;
    QTimer m_pause; // the pause before the next round
    QTimer m_next;  // the next server of the round, once the failed attempt has unwound
    QDeadlineTimer m_pauseEnd;
    QTimer m_tick;   // the countdown's seconds
    QTimer m_answer; // the login answer's time limit
    QTimer m_connectLimit;
};
