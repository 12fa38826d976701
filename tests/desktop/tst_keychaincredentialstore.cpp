#include "desktop/keychaincredentialstore.h"

#include <QDirIterator>
#include <QFile>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

// The saved password on a desktop without a keyring (the normal case headless): the store
// knows it has none, reads answer "none" at once, writes are dropped, the password lands in
// no file, and nothing is logged (no keyring is no fault).
namespace {
QStringList g_keychainLog;
QtMessageHandler g_previousHandler = nullptr;
void recordKeychainLog(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (context.category && QByteArray(context.category) == "kelvo.keychain")
        g_keychainLog << text;
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}
} // namespace

class TestKeychainCredentialStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void withoutKeyringNothingIsRemembered();

Q_SIGNALS:
    void answered();

private:
    std::optional<QString> readOnce(KeychainCredentialStore& store, bool* called);

    QTemporaryDir m_home;
};

void TestKeychainCredentialStore::initTestCase() {
    QVERIFY(m_home.isValid());
    // No session bus and a home of our own: no keyring can answer, and any file written in
    // the clear would land under m_home.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DISPLAY");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_home.filePath(QStringLiteral("run"))));
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("data"))));
}

std::optional<QString> TestKeychainCredentialStore::readOnce(KeychainCredentialStore& store,
                                                             bool* called) {
    std::optional<QString> result = QStringLiteral("not answered");
    QSignalSpy spy(this, &TestKeychainCredentialStore::answered);
    store.readPassword([&](std::optional<QString> password) {
        result = std::move(password);
        *called = true;
        Q_EMIT answered();
    });
    if (spy.isEmpty())
        spy.wait(5000);
    return result;
}

void TestKeychainCredentialStore::withoutKeyringNothingIsRemembered() {
    const QString password =
        QStringLiteral("Kelvo-s3cret-%1").arg(QCoreApplication::applicationPid());
    // Every line of the store is logged, whatever the logging rules say.
    QLoggingCategory::setFilterRules(QStringLiteral("kelvo.keychain.info=true"));
    g_keychainLog.clear();
    g_previousHandler = qInstallMessageHandler(recordKeychainLog);
    KeychainCredentialStore store(QStringLiteral("kelvo-test"), QStringLiteral("saved-password"));
    QVERIFY(!store.isAvailable());

    QSignalSpy written(&store, &KeychainCredentialStore::writeFinished);
    store.writePassword(password);
    QVERIFY(written.wait(5000));
    QCOMPARE(written.first().first().toBool(), false);

    bool called = false;
    const std::optional<QString> read = readOnce(store, &called);
    QVERIFY(called);
    QCOMPARE(read, std::nullopt);

    QSignalSpy removed(&store, &KeychainCredentialStore::removeFinished);
    store.removePassword();
    QVERIFY(removed.wait(5000));
    qInstallMessageHandler(g_previousHandler);
    QCOMPARE(g_keychainLog, QStringList());

    // Nothing holds the password in the clear.
    QDirIterator files(m_home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(!file.readAll().contains(password.toUtf8()), qPrintable(file.fileName()));
    }
}

QTEST_GUILESS_MAIN(TestKeychainCredentialStore)
#include "tst_keychaincredentialstore.moc"
