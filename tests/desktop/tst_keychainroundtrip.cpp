/*
 * Starts a D-Bus daemon and a gnome-keyring daemon as child processes, points this process's
 * environment at them, and takes KeychainCredentialStore through reading, writing and removing an
 * entry. The order of the setup matters: the bus first, then the environment, then the keyring,
 * which inherits that environment, and the store last. Each asynchronous step is awaited through a
 * QSignalSpy created before the step begins, so that a quick answer is not missed.
 */
#include "desktop/keychaincredentialstore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

// The saved password through a real keyring: a private session bus with its own
// gnome-keyring, so the user's keyring is never touched. Skipped where those programs are
// missing.
class TestKeychainRoundTrip : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void writeReadRemove();

Q_SIGNALS:
    void answered();

private:
    std::optional<QString> read(KeychainCredentialStore& store);

    // Declared before the processes and so destroyed after them: the directory holds the bus
    // socket and the keyring's files.
    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_keyring;
};

void TestKeychainRoundTrip::initTestCase() {
    const QString busProgram = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    const QString keyringProgram =
        QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    // A skip in initTestCase() skips the test functions as well.
    if (busProgram.isEmpty() || keyringProgram.isEmpty())
        QSKIP("dbus-daemon or gnome-keyring-daemon is not installed");
    QVERIFY(m_dir.isValid());

    const QString address = QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("bus"));
    QSignalSpy busUp(&m_bus, &QProcess::readyReadStandardOutput);
    // With --nofork the daemon stays our child, so cleanup can stop it. It prints its address once
    // it is listening, and that output is the sign that the bus is up.
    m_bus.start(busProgram,
                {QStringLiteral("--session"), QStringLiteral("--nofork"),
                 QStringLiteral("--address=") + address, QStringLiteral("--print-address=1")});
    QVERIFY(busUp.wait(10000));

    // Must be set before anything in this process opens the session bus, because Qt keeps that
    // connection once made.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.path()));
    qputenv("HOME", QFile::encodeName(m_dir.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));

    // A connection under its own name, used only to watch for the keyring.
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("probe"));
    QVERIFY(bus.isConnected());
    const QString secrets = QStringLiteral("org.freedesktop.secrets");
    QDBusServiceWatcher watcher(secrets, bus, QDBusServiceWatcher::WatchForRegistration);
    QSignalSpy keyringUp(&watcher, &QDBusServiceWatcher::serviceRegistered);
    m_keyring.start(keyringProgram,
                    {QStringLiteral("--unlock"), QStringLiteral("--components=secrets"),
                     QStringLiteral("--foreground")});
    QVERIFY(m_keyring.waitForStarted(10000));
    // With --unlock the daemon reads the keyring's password from standard input up to its end, so
    // the channel has to be closed before it can go on.
    m_keyring.write("keyring-password");
    m_keyring.closeWriteChannel();
    // If the name is already taken, its signal may have been delivered before the wait began, and
    // waiting for another would run into the timeout.
    if (!bus.interface()->isServiceRegistered(secrets))
        QVERIFY(keyringUp.wait(10000));
}

void TestKeychainRoundTrip::cleanupTestCase() {
    // The keyring is a client of the bus, so it goes first. A process that was never started, as
    // after a skip, is passed over.
    for (QProcess* process : {&m_keyring, &m_bus}) {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(5000))
                process->kill();
            // Collects a process that had to be killed; for one that has already finished it
            // returns at once.
            process->waitForFinished(5000);
        }
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("probe"));
}

std::optional<QString> TestKeychainRoundTrip::read(KeychainCredentialStore& store) {
    // Differs from std::nullopt, so a read that never answers cannot pass for "no password saved".
    std::optional<QString> result = QStringLiteral("not answered");
    QSignalSpy spy(this, &TestKeychainRoundTrip::answered);
    store.readPassword([&](std::optional<QString> password) {
        result = std::move(password);
        Q_EMIT answered();
    });
    // The answer may arrive inside readPassword() itself; wait() counts only later signals and
    // would then sit out its full time.
    if (spy.isEmpty())
        spy.wait(10000);
    return result;
}

void TestKeychainRoundTrip::writeReadRemove() {
    KeychainCredentialStore store(QStringLiteral("kelvo-test"), QStringLiteral("saved-password"));
    QCOMPARE(read(store), std::nullopt);

    // A non-ASCII letter, spaces and quotes, to show that the text comes back unchanged by
    // encoding or quoting.
    const QString password = QStringLiteral("p\u00e4ss word \"with\" quotes");
    QSignalSpy written(&store, &KeychainCredentialStore::writeFinished);
    store.writePassword(password);
    QVERIFY(written.wait(10000));
    QCOMPARE(written.first().first().toBool(), true);
    QCOMPARE(read(store), std::optional<QString>(password));

    // A second store on the same entry (the next run of the program) finds it too.
    KeychainCredentialStore again(QStringLiteral("kelvo-test"), QStringLiteral("saved-password"));
    QCOMPARE(read(again), std::optional<QString>(password));

    QSignalSpy removed(&store, &KeychainCredentialStore::removeFinished);
    store.removePassword();
    QVERIFY(removed.wait(10000));
    QCOMPARE(removed.first().first().toBool(), true);
    // The removed entry reads like one that was never written, just as at the start.
    QCOMPARE(read(store), std::nullopt);
}

QTEST_GUILESS_MAIN(TestKeychainRoundTrip)
#include "tst_keychainroundtrip.moc"
