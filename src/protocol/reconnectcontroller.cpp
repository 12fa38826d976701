#include "protocol/reconnectcontroller.h"

#include "protocol/appconstants.h"
#include "protocol/errorreporter.h"
#include "protocol/reconnectbackoff.h"
#include "protocol/reconnectorder.h"
#include "protocol/session.h"
#include "protocol/sessionview.h"
#include "protocol/sessionwindow.h"
#include "wire/wirecodec.h"

#include <QRandomGenerator>

#include <algorithm>

ReconnectController::ReconnectController(Session& session, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_random([] { return QRandomGenerator::global()->generateDouble(); }) {
    m_pause.setSingleShot(true);
    m_tick.setInterval(1000);
    m_answer.setSingleShot(true);
    m_next.setSingleShot(true);
    m_connectLimit.setSingleShot(true);
    connect(&m_pause, &QTimer::timeout, this, &ReconnectController::attempt);
    connect(&m_next, &QTimer::timeout, this, &ReconnectController::attempt);
    connect(&m_connectLimit, &QTimer::timeout, this, [this] {
        // The user is being asked about the server: the time is his, the limit starts again
        // after the answer.
        if (m_session.isAskingUser())
            m_connectLimit.start(m_connectTimeoutMs);
        else
            attemptFailed();
    });
    connect(&m_tick, &QTimer::timeout, this, &ReconnectController::changed);
    connect(&m_answer, &QTimer::timeout, this, &ReconnectController::attemptFailed);
    connect(&m_session, &Session::peerClosed, this, &ReconnectController::onPeerClosed);
    connect(&m_session, &Session::currentUserChanged, this,
            &ReconnectController::onCurrentUserChanged);
    connect(&m_session, &Session::connected, this, &ReconnectController::onConnected);
    connect(&m_session, &Session::connectFailed, this, &ReconnectController::onConnectFailed);
}

void ReconnectController::remember(const QString& user, const QString& password,
                                   const QString& hostText) {
    endAttempt();
    m_user = user;
    m_password = password;
    m_hostText = hostText;
    setState(State::Idle);
}

void ReconnectController::forget() {
    endAttempt();
    m_user.clear();
    m_password.clear();
    m_hostText.clear();
    m_order.clear();
    setState(State::Idle);
}

void ReconnectController::reconnectNow() {
    if (m_state == State::Waiting)
        attempt();
}

void ReconnectController::stop() {
    if (m_state == State::Idle)
        return;
    const bool underWay = m_state != State::Waiting;
    endAttempt();
    setState(State::Idle);
    // The half-made connection ends the way every session does.
    if (underWay && m_view)
        m_view->ConnSock_Close();
}

QString ReconnectController::serverTried() const {
    if (m_state == State::Idle)
        return QString();
    return m_order.value(m_index, m_hostText);
}

int ReconnectController::secondsLeft() const {
    if (m_state != State::Waiting)
        return 0;
    return int((std::max<qint64>(m_pauseEnd.remainingTime(), 0) + 999) / 1000);
}

void ReconnectController::onPeerClosed() {
    if (m_state == State::LoggingIn) {
        // The server went away before it answered.
        attemptFailed();
        return;
    }
    // A drop of the session the user logged in to. The session's user is still set here: the
    // close path that empties it runs after this, or once the last records are handled.
    if (m_state == State::Idle && !m_user.isEmpty() && !m_password.isEmpty() &&
        m_session.CurrentUser() == m_user && (!m_enabled || m_enabled()))
        m_dropSeen = true;
}

void ReconnectController::onCurrentUserChanged() {
    if (!m_dropSeen || !m_session.CurrentUser().isEmpty())
        return;
    m_dropSeen = false;
    begin();
}

void ReconnectController::begin() {
    m_failed = 0;
    m_round = 0;
    m_order = ReconnectOrder::servers(m_hostText, m_serverList ? m_serverList() : QStringList());
    if (m_order.isEmpty())
        m_order << m_hostText; // it cannot be connected to: the first attempt says so
    if (m_windows) {
        for (SessionWindow* window : m_windows())
            ignoreFailure([&] { window->connectionLost(); });
    }
    scheduleNext();
}

void ReconnectController::scheduleNext() {
    m_index = 0;
    const int pause = ReconnectBackoff::delayMs(m_round, m_random ? m_random() : 0.0);
    m_pause.start(pause);
    m_pauseEnd.setRemainingTime(pause);
    m_tick.start();
    setState(State::Waiting);
}

void ReconnectController::attempt() {
    m_pause.stop();
    m_tick.stop();
    m_next.stop();
    setState(State::Connecting);
    if (!m_session.isClosed())
        m_session.closeSocket();
    bool started = false;
    ignoreFailure([&] {
        m_session.connectToHost(serverTried());
        started = true;
    });
    if (!started) {
        // The host text cannot be connected to at all: no later attempt would do better.
        if (m_order.size() <= 1) {
            forget();
            return;
        }
        ++m_failed;
        moveOn(true);
        return;
    }
    m_connectLimit.start(m_connectTimeoutMs);
    if (m_view)
        m_view->setConnectionStatus(ConnectionStatus::Connecting);
}

void ReconnectController::onConnected() {
    if (m_state != State::Connecting || m_next.isActive())
        return;
    m_connectLimit.stop();
    bool sent = false;
    ignoreFailure([&] {
        m_session.send(Command::LI(m_user, m_password, App::ClientVersion));
        sent = true;
    });
    if (!sent) {
        attemptFailed();
        return;
    }
    m_answer.start(m_answerTimeoutMs);
    setState(State::LoggingIn);
}

void ReconnectController::onConnectFailed() {
    if (m_state != State::Connecting || m_next.isActive())
        return;
    if (m_session.attemptDeclined()) {
        // The user refused the server (its certificate changed): that is not to be asked again
        // and again. The other servers are still tried.
        if (m_order.size() <= 1) {
            stop();
            return;
        }
        m_connectLimit.stop();
        m_session.closeSocket();
        if (m_view)
            m_view->ConnSock_Close();
        ++m_failed;
        moveOn(true);
        return;
    }
    attemptFailed();
}

void ReconnectController::attemptFailed() {
    if ((m_state != State::Connecting && m_state != State::LoggingIn) || m_next.isActive())
        return;
    m_answer.stop();
    m_connectLimit.stop();
    m_session.closeSocket();
    // Each failed attempt ends as a session does: nothing of it is left behind.
    if (m_view)
        m_view->ConnSock_Close();
    ++m_failed;
    moveOn(false);
}

void ReconnectController::moveOn(bool dropCurrent) {
    if (dropCurrent)
        m_order.removeAt(m_index);
    else
        ++m_index;
    if (m_index < m_order.size()) {
        // Not from inside the signal of the attempt that failed: the event loop's next turn.
        m_next.start(0);
        setState(State::Connecting);
        return;
    }
    ++m_round;
    scheduleNext();
}

void ReconnectController::loginAnswer(const QString& result) {
    if (m_state != State::LoggingIn)
        return;
    m_answer.stop();
    if (result == QLatin1String("Login=True")) {
        // The server that took the login is the session's server from now on.
        m_hostText = serverTried();
        m_order.clear();
        m_index = 0;
        setState(State::Idle);
        m_failed = 0;
        m_round = 0;
        if (m_view) {
            m_view->setConnectionStatus(ConnectionStatus::connectedAs(m_user));
            m_view->setToolsMenuEnabled(true);
            m_view->setAddContactEnabled(true);
        }
        m_session.setCurrentUser(m_user);
        if (m_view)
            m_view->UpdateIcon(TrayImage::LoggedIn, m_user);
        if (m_windows) {
            for (SessionWindow* window : m_windows())
                ignoreFailure([&] { window->connectionRestored(); });
        }
        Q_EMIT restored();
        return;
    }
    // Wrong password, client version refused, or an answer that is none of these: trying again
    // would only be refused again.
    m_session.closeSocket();
    if (m_view)
        m_view->ConnSock_Close();
    forget();
    Q_EMIT refused(result);
}

void ReconnectController::endAttempt() {
    m_dropSeen = false;
    m_pause.stop();
    m_tick.stop();
    m_answer.stop();
    m_next.stop();
    m_connectLimit.stop();
    if (m_state == State::Connecting || m_state == State::LoggingIn)
        m_session.closeSocket();
}

void ReconnectController::setState(State state) {
    m_state = state;
    Q_EMIT changed();
}
