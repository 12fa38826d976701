/*
 * Runs a real server process and TCP clients against it, with the waits for a condition built on
 * one local event loop. waitWatching() asks the condition first, again after each signal its
 * caller connected, and once more at the end; waitOnProcesses() and waitOnSocket() supply the
 * signals. ServerFixture learns the port from the server's error output, which a signal handler
 * collects in m_log. ScriptedClient collects incoming bytes in m_received in the same way, and its
 * byte waits, records(), logIn() and sync() read that buffer. Which command sync() sends depends
 * on whether logIn() has succeeded on the connection.
 */
#include "support/serverfixture.h"

#include "wire/wirecodec.h"

#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// --- ServerFixture ---------------------------------------------------------------------------

ServerFixture::ServerFixture() = default;

// The process has to end before the members go: m_log is destroyed before m_process, whose output
// handler writes to it.
ServerFixture::~ServerFixture() {
    if (isRunning()) {
        if (!stop(10000))
            m_process->kill();
        m_process->waitForFinished(5000);
    }
}

QString ServerFixture::serverBinary() {
    return qEnvironmentVariable("KELVO_SERVER_BIN");
}

QString ServerFixture::databasePath() const {
    return m_dir.filePath(QStringLiteral("kelvo-server.db"));
}

// A process that is still starting counts as running. Before the first start() there is no process
// object, hence the null check.
bool ServerFixture::isRunning() const {
    return m_process && m_process->state() != QProcess::NotRunning;
}

bool ServerFixture::waitUntil(const std::function<bool()>& done, int timeoutMs) {
    return waitOnProcesses({m_process.get()}, done, timeoutMs);
}

bool ServerFixture::start(const QStringList& arguments, int timeoutMs) {
    m_error.clear();
    if (isRunning()) {
        m_error = QStringLiteral("the server is already running");
        return false;
    }
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString binary = serverBinary();
    if (binary.isEmpty()) {
        m_error = QStringLiteral("KELVO_SERVER_BIN is not set");
        return false;
    }
    m_arguments = arguments;
    // Replacing the pointer destroys the QProcess of the previous run together with its
    // connections, while m_log keeps that run's text.
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(binary);
    QStringList all{
        QStringLiteral("--listen"),      QStringLiteral("127.0.0.1:%1").arg(m_listenPort),
        QStringLiteral("--db"),          databasePath(),
        QStringLiteral("--pwhash-cost"), QStringLiteral("min")};
    // The scripted clients speak plain text; a test of the refusal passes --plaintext off.
    bool choosesPlaintext = false;
    // The prefix also matches a joined form such as "--plaintext=off".
    for (const QString& argument : arguments)
        choosesPlaintext |= argument.startsWith(QLatin1String("--plaintext"));
    if (!choosesPlaintext)
        all << QStringLiteral("--plaintext") << QStringLiteral("on");
    m_process->setArguments(all + arguments);
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    // Connected before waitOnProcesses() adds its own slot to the same signal. Slots run in the
    // order of connection, so m_log already holds the new text when a condition looks at it.
    QObject::connect(m_process.get(), &QProcess::readyReadStandardError, m_process.get(),
                     [this]() { m_log += QString::fromUtf8(m_process->readAllStandardError()); });
    // The search begins here, since a "listening" line of an earlier run further up would give
    // that run's port.
    const qsizetype logStart = m_log.size();
    m_port = 0;
    m_process->start();
    static const QRegularExpression listening(
        QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    // The wait also ends when the process does, so a server that fails at once does not use up the
    // time limit. m_port, still 0 in that case, tells the two outcomes apart.
    const bool up = waitUntil(
        [&]() {
            const QRegularExpressionMatch m = listening.match(m_log, logStart);
            if (m.hasMatch()) {
                m_port = quint16(m.captured(1).toUInt());
                return true;
            }
            return m_process->state() == QProcess::NotRunning;
        },
        timeoutMs);
    if (up && m_port != 0)
        return true;
    m_error = m_process->state() == QProcess::NotRunning
                  ? QStringLiteral("the server ended (status %1): %2")
                        .arg(m_process->exitCode())
                        .arg(m_log.mid(logStart))
                  : QStringLiteral("no \"listening\" line within %1 ms: %2")
                        .arg(timeoutMs)
                        .arg(m_log.mid(logStart));
    // A server that is too late has to go, or the next start() would be refused because one is
    // already running.
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    return false;
}

bool ServerFixture::stop(int timeoutMs) {
    m_error.clear();
    // With nothing to stop, the answer tells how the last process ended: true after status 0,
    // false after a crash, another status or when none was ever started.
    if (!isRunning())
        return m_process && m_process->exitStatus() == QProcess::NormalExit &&
               m_process->exitCode() == 0;
    ::kill(pid_t(m_process->processId()), SIGTERM);
    if (!waitUntil([this]() { return m_process->state() == QProcess::NotRunning; }, timeoutMs)) {
        m_error = QStringLiteral("the server did not stop within %1 ms").arg(timeoutMs);
        m_process->kill();
        m_process->waitForFinished(5000);
        return false;
    }
    // Adds error output still held by the QProcess, so that the server's last lines reach the log
    // too.
    m_log += QString::fromUtf8(m_process->readAllStandardError());
    if (m_process->exitStatus() != QProcess::NormalExit || m_process->exitCode() != 0) {
        m_error = QStringLiteral("the server ended with status %1").arg(m_process->exitCode());
        return false;
    }
    return true;
}

// A server that has already ended, for instance by kill(), is simply started again. Stop and start
// each get the full timeoutMs. The new run may listen on another port, so clients have to ask
// port() again.
bool ServerFixture::restart(int timeoutMs) {
    if (isRunning() && !stop(timeoutMs))
        return false;
    return start(m_arguments, timeoutMs);
}

// The exit status is not looked at, since a process ended by SIGKILL has no normal exit.
bool ServerFixture::kill(int timeoutMs) {
    m_error.clear();
    if (!isRunning())
        return true;
    m_process->kill();
    if (!waitUntil([this]() { return m_process->state() == QProcess::NotRunning; }, timeoutMs)) {
        m_error = QStringLiteral("the server did not end within %1 ms").arg(timeoutMs);
        return false;
    }
    m_log += QString::fromUtf8(m_process->readAllStandardError());
    return true;
}

bool ServerFixture::startOnSamePort(const QStringList& arguments, int timeoutMs) {
    // start() sets m_port to 0 only after it has built the address, so the old port has to be
    // copied first. Going back to 0 afterwards lets a later start() or restart() take any free
    // port.
    m_listenPort = m_port;
    const bool started = start(arguments, timeoutMs);
    m_listenPort = 0;
    return started;
}

QString ServerFixture::fingerprint() const {
    const QString marker = QStringLiteral("SHA-256 fingerprint ");
    // The last marker counts, as earlier runs may have logged theirs above it. The value runs to
    // the next white space or the end of the log: "SHA-256 fingerprint AB:CD" and a line break
    // give "AB:CD".
    const qsizetype at = m_log.lastIndexOf(marker);
    if (at < 0)
        return QString();
    const qsizetype from = at + marker.size();
    qsizetype end = from;
    while (end < m_log.size() && !m_log.at(end).isSpace())
        ++end;
    return m_log.mid(from, end - from);
}

bool ServerFixture::trustIn(const QString& userFolder) const {
    const QString print = fingerprint();
    if (print.isEmpty())
        return false;
    // Append mode creates a missing file, but not a missing folder, and keeps the lines already
    // there. Each line names the port, so a run on another port needs a line of its own.
    QFile file(userFolder + QStringLiteral("/KnownServers.txt"));
    if (!file.open(QIODevice::Append))
        return false;
    const QByteArray line =
        QStringLiteral("127.0.0.1:%1 certificate %2\n").arg(m_port).arg(print).toUtf8();
    return file.write(line) == line.size();
}

bool ServerFixture::waitForLog(const QString& text, int timeoutMs, qsizetype from) {
    // Without a process no more output can come, so one look at the log is enough.
    if (!m_process)
        return m_log.indexOf(text, from) >= 0;
    return waitUntil([&]() { return m_log.indexOf(text, from) >= 0; }, timeoutMs);
}

// --- ScriptedClient --------------------------------------------------------------------------

ScriptedClient::ScriptedClient(QObject* parent)
    : QObject(parent) {
    // Empties the socket at each arrival, so received bytes are to be looked for in m_received and
    // not in the socket.
    connect(&m_socket, &QTcpSocket::readyRead, this,
            [this]() { m_received += m_socket.readAll(); });
}

ScriptedClient::~ScriptedClient() {
    // Closes the connection while m_received still exists: members are destroyed in reverse order,
    // so the socket outlives the buffer its handler writes to.
    m_socket.abort();
}

// The buffer size is set before connect() because the TCP handshake already settles the window
// scaling that depends on it.
int connectSmallReader(quint16 port, int receiveBuffer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

namespace {

// Runs the event loop until `done` holds or `timeoutMs` pass; `watch` connects the signals
// after which `done` is asked again (to the loop, which `check` ends when `done` holds).
bool waitWatching(
    const std::function<bool()>& done, int timeoutMs,
    const std::function<void(QEventLoop& loop, const std::function<void()>& check)>& watch) {
    // A condition that already holds returns without running the loop, so pending events are not
    // handled then.
    if (done())
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    const std::function<void()> check = [&]() {
        if (done())
            loop.quit();
    };
    // Each connection made here has the loop as its context object. The loop is a local, so the
    // connections end with this call and `check`, which refers to other locals, cannot run later.
    watch(loop, check);
    timer.start(timeoutMs);
    loop.exec();
    // Asks again instead of noting what ended the loop: a condition that came true just as the
    // time ran out still counts.
    return done();
}

} // namespace

bool waitOnProcesses(const QList<QProcess*>& processes, const std::function<bool()>& done,
                     int timeoutMs) {
    return waitWatching(done, timeoutMs, [&](QEventLoop& loop, const std::function<void()>& check) {
        for (QProcess* process : processes) {
            if (!process)
                continue;
            QObject::connect(process, &QProcess::readyReadStandardError, &loop, check);
            QObject::connect(process, &QProcess::finished, &loop, check);
            // A program that cannot be started emits errorOccurred but never finished, so both are
            // watched.
            QObject::connect(process, &QProcess::errorOccurred, &loop, check);
        }
    });
}

bool waitOnSocket(QAbstractSocket& socket, const std::function<bool()>& done, int timeoutMs) {
    return waitWatching(done, timeoutMs, [&](QEventLoop& loop, const std::function<void()>& check) {
        QObject::connect(&socket, &QAbstractSocket::readyRead, &loop, check, Qt::QueuedConnection);
        QObject::connect(&socket, &QAbstractSocket::stateChanged, &loop, check,
                         Qt::QueuedConnection);
        QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop, check,
                         Qt::QueuedConnection);
        if (auto* tls = qobject_cast<QSslSocket*>(&socket))
            QObject::connect(tls, &QSslSocket::encrypted, &loop, check, Qt::QueuedConnection);
    });
}

bool ScriptedClient::waitUntil(const std::function<bool()>& done, int timeoutMs) {
    // Looks again behind the socket's own readyRead handler, which appends to m_received.
    return waitOnSocket(m_socket, done, timeoutMs);
}

bool ScriptedClient::connectTo(quint16 port, int timeoutMs) {
    m_received.clear();
    // A name left from an earlier connection would make sync() send the command for logged-in
    // users before any login.
    m_user.clear();
    m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return waitUntil(
               [this]() {
                   // UnconnectedState ends the wait too, so a refused connection fails at once and
                   // not after timeoutMs; the state is then asked again to tell the two apart.
                   return m_socket.state() == QAbstractSocket::ConnectedState ||
                          m_socket.state() == QAbstractSocket::UnconnectedState;
               },
               timeoutMs) &&
           m_socket.state() == QAbstractSocket::ConnectedState;
}

bool ScriptedClient::isConnected() const {
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

void ScriptedClient::disconnectFromServer() {
    // Data still waiting to be written goes out before the socket closes, so the state may not
    // change at once. What was received stays in m_received.
    m_socket.disconnectFromHost();
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        waitForDisconnected(5000);
    m_user.clear();
}

bool ScriptedClient::waitForDisconnected(int timeoutMs) {
    return waitUntil([this]() { return m_socket.state() == QAbstractSocket::UnconnectedState; },
                     timeoutMs);
}

void ScriptedClient::send(const QString& command) {
    sendBytes(Wire::toWire(command));
}

void ScriptedClient::sendBytes(const QByteArray& bytes) {
    m_socket.write(bytes);
    // Hands the bytes to the system now, without waiting for an event loop to run.
    m_socket.flush();
}

QByteArray ScriptedClient::takeReceived() {
    QByteArray bytes;
    bytes.swap(m_received);
    return bytes;
}

bool ScriptedClient::waitForBytes(const QByteArray& bytes, int timeoutMs) {
    return waitUntil([&]() { return m_received.contains(bytes); }, timeoutMs);
}

bool ScriptedClient::waitForCount(const QByteArray& bytes, qsizetype count, int timeoutMs) {
    return waitUntil([&]() { return m_received.count(bytes) >= count; }, timeoutMs);
}

bool ScriptedClient::waitForSize(qsizetype size, int timeoutMs) {
    return waitUntil([&]() { return m_received.size() >= size; }, timeoutMs);
}

// Splits the whole buffer at each call and takes nothing from it, so a second call returns the
// same records again, followed by what has come since.
QList<QStringList> ScriptedClient::records() const {
    QList<QStringList> list;
    for (const ServerMessage& m : Wire::splitArrival(m_received))
        list.append(m.fields());
    return list;
}

QString ScriptedClient::enterRoom(const QString& room, int timeoutMs) {
    send(Command::CO(m_user, room));
    if (!waitForBytes("+CDet", timeoutMs))
        return QString();
    for (const QStringList& record : records()) {
        // value() gives an empty text for a missing field, so a short record is passed over
        // without an index error.
        if (record.value(0) == QStringLiteral("+CDet"))
            return record.value(1);
    }
    return QString();
}

bool ScriptedClient::logIn(const QString& user, const QString& password, const QString& version,
                           int timeoutMs) {
    // Only what arrives after this command counts (earlier answers may still be held).
    const qsizetype from = m_received.size();
    send(Command::LI(user, password, version));
    const QByteArray answer = " ## +LI /$/ ";
    const auto result = [&]() -> QByteArray {
        const qsizetype at = m_received.indexOf(answer, from);
        if (at < 0)
            return QByteArray();
        // An answer that has arrived only in part, such as "Login=T", matches none of the known
        // texts, so the result stays empty and the wait goes on.
        const QByteArray rest = m_received.mid(at + answer.size());
        for (const char* known : {"Login=True", "Login=False", "CUgd"})
            if (rest.startsWith(known))
                return QByteArray(known);
        return QByteArray();
    };
    if (!waitUntil([&]() { return !result().isEmpty(); }, timeoutMs))
        return false;
    if (result() != "Login=True")
        return false;
    // Set only after "Login=True", since sync() takes a name here to mean that the server will
    // answer the commands of a logged-in user.
    m_user = user;
    return true;
}

QByteArray ScriptedClient::timedOut(int timeoutMs) {
    return QStringLiteral("(no answer to sync within %1 ms)").arg(timeoutMs).toLatin1();
}

QByteArray ScriptedClient::sync(int timeoutMs) {
    // Logged in: cmdAB of a name no account can have (a digit run after "zz" is a valid
    // name that tests never register) answers "+UNV" with that name. Not logged in: a login
    // with version 0.0 answers "CUgd" without checking anything.
    QByteArray answer;
    // Each call has its own number, so a logged-in client asks for "zzsync1", then "zzsync2", and
    // the answer to one is not taken for the other's.
    ++m_syncCounter;
    if (!m_user.isEmpty()) {
        const QString name = QStringLiteral("zzsync%1").arg(m_syncCounter);
        send(Command::AB(m_user, name));
        answer = Wire::toWire(Wire::buildRecord(u"+UNV", {name}));
        // "+UNV /$/ zzsync1" must not match the start of "+UNV /$/ zzsync10".
        if (!waitUntil(
                [&]() {
                    const qsizetype at = m_received.indexOf(answer);
                    return at >= 0 && (at + answer.size() == m_received.size() ||
                                       m_received.mid(at + answer.size()).startsWith(" ## "));
                },
                timeoutMs))
            return timedOut(timeoutMs);
    } else {
        send(Command::LI(QStringLiteral("zzsync%1").arg(m_syncCounter), QStringLiteral("x"),
                         QStringLiteral("0.0")));
        answer = " ## +LI /$/ CUgd";
        if (!waitForBytes(answer, timeoutMs))
            return timedOut(timeoutMs);
    }
    // Cuts the answer out of the buffer: with X, the answer and Y held, it returns X and leaves Y
    // for later reads. After a timeout this point is not reached, and nothing is taken.
    const qsizetype at = m_received.indexOf(answer);
    const QByteArray before = m_received.left(at);
    m_received.remove(0, at + answer.size());
    return before;
}
