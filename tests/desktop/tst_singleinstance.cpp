/*
 * Plays several copies of the client inside one process, each a SingleInstance on a socket name in
 * a temporary folder. The first start() under a name becomes Primary and listens; a later one gets
 * AlreadyRunning and makes the first emit raiseRequested. All objects share one thread, so the
 * tests wait on signal spies to let the first copy's events run. Raw system calls build the
 * abandoned socket, and a plain QLocalSocket acts as a peer that sends something else.
 */
#include "desktop/singleinstance.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

// The already-running check: a second copy reaches the first and asks it to come forward;
// separate user-file folders are separate programs; a crashed copy's socket is taken over.
class TestSingleInstance : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test function and each data row, so names such as "a" can be used again
    // without meeting a socket from an earlier test.
    void init();
    void secondCopyRaisesTheFirst();
    void differentNamesAreSeparate();
    void nameFollowsUserAndFolder();
    void staleSocketIsTakenOver();
    void nameIsFreeAfterTheFirstEnds();
    void strangersDoNotRaise_data();
    void strangersDoNotRaise();

private:
    QString name(const QString& tag) const { return m_dir->filePath(tag); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSingleInstance::init() {
    // Short paths: a socket path has a small length limit.
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/ksi-XXXXXX"));
    QVERIFY(m_dir->isValid());
}

void TestSingleInstance::secondCopyRaisesTheFirst() {
    SingleInstance first(name(QStringLiteral("a")));
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    QCOMPARE(first.start(), SingleInstance::Result::Primary);
    QVERIFY(first.isListening());

    SingleInstance second(name(QStringLiteral("a")));
    QCOMPARE(second.start(), SingleInstance::Result::AlreadyRunning);
    QVERIFY(!second.isListening());
    // wait() runs the event loop in which the first copy gets the request, and it counts only
    // signals emitted while it runs.
    QVERIFY(raised.wait(5000));
    QCOMPARE(raised.size(), 1);

    // A third start raises it again.
    SingleInstance third(name(QStringLiteral("a")));
    QCOMPARE(third.start(), SingleInstance::Result::AlreadyRunning);
    QVERIFY(raised.wait(5000));
    QCOMPARE(raised.size(), 2);
}

void TestSingleInstance::differentNamesAreSeparate() {
    SingleInstance first(name(QStringLiteral("a")));
    SingleInstance other(name(QStringLiteral("b")));
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    QCOMPARE(first.start(), SingleInstance::Result::Primary);
    QCOMPARE(other.start(), SingleInstance::Result::Primary);
    // Passes only after the full 200 ms without a signal, so this test always takes at least that
    // long.
    QVERIFY(!raised.wait(200));
}

// The name is made of parts joined by dashes, with the user second, so section('-', 1, 1) picks
// the user out: "a/b c" has to give "a_b_c", one underscore each for the slash and the space.
void TestSingleInstance::nameFollowsUserAndFolder() {
    QTemporaryDir home;
    // Both folders are really created, so "one/two/.." can also be resolved by asking the file
    // system.
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("one/two")));
    const QString one = home.filePath(QStringLiteral("one"));
    const QString name = SingleInstance::serverNameFor(QStringLiteral("alice"), one);
    QVERIFY(name.startsWith(QStringLiteral("kelvo-alice-")));
    // Another spelling of the same folder is the same program.
    QCOMPARE(
        SingleInstance::serverNameFor(QStringLiteral("alice"), one + QStringLiteral("/two/..")),
        name);
    QCOMPARE(SingleInstance::serverNameFor(QStringLiteral("alice"), one + QStringLiteral("/")),
             name);
    QVERIFY(SingleInstance::serverNameFor(QStringLiteral("alice"),
                                          home.filePath(QStringLiteral("one/two"))) != name);
    QVERIFY(SingleInstance::serverNameFor(QStringLiteral("bob"), one) != name);
    // Odd characters in the user name never reach the socket path.
    QCOMPARE(SingleInstance::serverNameFor(QStringLiteral("a/b c"), one).section('-', 1, 1),
             QStringLiteral("a_b_c"));
    // Compares only the end, which leaves room for a folder in front of the name.
    QVERIFY(SingleInstance::defaultServerName(one).endsWith(
        SingleInstance::serverNameFor(qEnvironmentVariable("USER"), one)));
}

void TestSingleInstance::staleSocketIsTakenOver() {
    // A socket file whose owner is gone, as a crash leaves it.
    const QString path = name(QStringLiteral("stale"));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    // The terminating null is not copied; it comes from the zeroed structure. The copy relies on
    // the short folder name chosen in init() to fit into sun_path.
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    // bind() creates the socket file, and closing the descriptor does not remove it. As listen()
    // is never called, nothing can answer there.
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    QVERIFY(QFile::exists(path));

    SingleInstance first(path);
    // A plain bind() to a path that exists fails, so becoming Primary here means the old file was
    // dealt with first.
    QCOMPARE(first.start(), SingleInstance::Result::Primary);
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    // A second copy shows that the socket taken over really receives requests.
    SingleInstance second(path);
    QCOMPARE(second.start(), SingleInstance::Result::AlreadyRunning);
    QVERIFY(raised.wait(5000));
}

void TestSingleInstance::nameIsFreeAfterTheFirstEnds() {
    auto first = std::make_unique<SingleInstance>(name(QStringLiteral("a")));
    QCOMPARE(first->start(), SingleInstance::Result::Primary);
    first.reset();
    SingleInstance next(name(QStringLiteral("a")));
    // No events are processed between the two, so destroying the first copy has to free the name
    // at once.
    QCOMPARE(next.start(), SingleInstance::Result::Primary);
}

void TestSingleInstance::strangersDoNotRaise_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("other command") << QByteArray("quit\n");
    QTest::newRow("raise without end of line") << QByteArray("raise");
    QTest::newRow("flood") << QByteArray(4096, 'x');
    QTest::newRow("raise after junk") << QByteArray("xraise\n");
}

void TestSingleInstance::strangersDoNotRaise() {
    QFETCH(QByteArray, request);
    SingleInstance first(name(QStringLiteral("a")));
    QCOMPARE(first.start(), SingleInstance::Result::Primary);
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    QLocalSocket peer;
    QSignalSpy closed(&peer, &QLocalSocket::disconnected);
    peer.connectToServer(first.serverName());
    QVERIFY(peer.waitForConnected(1000));
    peer.write(request);
    peer.flush();
    // A complete line or more than 64 bytes has to end the connection: "quit\n" and "xraise\n" by
    // their line end, the flood by its 4096 bytes. The bare "raise" is 5 bytes without a line end,
    // so for it the test only checks that no raise follows within 300 ms.
    if (request.endsWith('\n') || request.size() > 64)
        QVERIFY(closed.wait(5000)); // answered by closing
    else
        QVERIFY(!raised.wait(300));
    // In the closing case the disconnect shows that the request was already handled, which gives
    // the zero its meaning.
    QCOMPARE(raised.size(), 0);
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
