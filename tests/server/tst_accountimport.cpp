// Accounts given at the start: a file of NAME:PASSWORD lines is imported whole or not at all,
// its bad lines shown by number and never with their password; many --add-user at once all
// become accounts, a name given again ends with its last password.

#include "serverscenario.h"

#include <QTemporaryDir>
#include <QtTest>

class TestAccountImport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void importFile_data();
    void importFile();
    void manyAddUsersAtOnce();
};

namespace {

// Whether `name` logs in with `password` on the server.
bool logsIn(ServerFixture& server, const QString& name, const QString& password) {
    ScriptedClient client;
    return client.connectTo(server.port()) && client.logIn(name, password);
}

} // namespace

void TestAccountImport::importFile_data() {
    QTest::addColumn<QByteArray>("content"); // null: no file at all
    QTest::addColumn<bool>("starts");
    QTest::addColumn<QStringList>("logged");
    QTest::addColumn<QStringList>("accounts"); // NAME:PASSWORD that log in afterwards
    QTest::addColumn<QStringList>("secrets");  // never in the log

    QTest::newRow("good file") << QByteArray("# the team\n"
                                             "alice1:Secret_a1\n"
                                             "\n"
                                             "Bobby_2:Secret_b2\r\n"
                                             "carol-3:S\xc3\xa4"
                                             "cret_c3\n"
                                             "dave44:Secret_d4") // no newline at the end
                               << true
                               << QStringList{"accounts given: 4 created, 0 passwords reset"}
                               << QStringList{"alice1:Secret_a1", "bobby_2:Secret_b2",
                                              "carol-3:Säcret_c3", "dave44:Secret_d4"}
                               << QStringList{"Secret_", "cret_c3"};
    QTest::newRow("bad lines")
        << QByteArray("alice1:Secret_a1\n"
                      "bob:Secret_b2\n"
                      "no colon Secret_x3\n"
                      "carol3:Secret_c3\n"
                      "dave44:abc\n"
                      "ALICE1:Secret_a6\n"
                      "erin55:Secret\xff_e7\n")
        << false
        << QStringList{"line 2: \"bob\" is not a valid user name",
                       "line 3: not NAME:PASSWORD",
                       "line 5: the password for dave44 must have 5 to 255 characters",
                       "line 6: ALICE1 is named on line 1 already",
                       "line 7: not UTF-8",
                       "nothing imported"}
        << QStringList{} << QStringList{"Secret_", "abc", "no colon"};
    QTest::newRow("no such file") << QByteArray() << false << QStringList{"no such file"}
                                  << QStringList{} << QStringList{};
}

void TestAccountImport::importFile() {
    QFETCH(QByteArray, content);
    QFETCH(bool, starts);
    QFETCH(QStringList, logged);
    QFETCH(QStringList, accounts);
    QFETCH(QStringList, secrets);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("accounts.txt"));
    if (!content.isNull()) {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(content);
        out.close();
        QVERIFY(out.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }
    ServerFixture server;
    QCOMPARE(server.start({"--import", file}), starts);
    const QString log = server.log();
    for (const QString& line : logged)
        QVERIFY2(log.contains(line), qPrintable(log));
    for (const QString& secret : secrets)
        QVERIFY2(!log.contains(secret), qPrintable(log));
    QVERIFY(!log.contains("other users of this machine can read"));
    if (!starts) {
        // Nothing of a file with a bad line was imported.
        QVERIFY(server.start());
        QVERIFY(!logsIn(server, "alice1", "Secret_a1"));
        QVERIFY(!logsIn(server, "carol3", "Secret_c3"));
        return;
    }
    for (const QString& account : accounts) {
        const int colon = int(account.indexOf(QLatin1Char(':')));
        QVERIFY2(logsIn(server, account.left(colon), account.mid(colon + 1)), qPrintable(account));
    }
    // The file is only read, and an import again resets the passwords it gives.
    QFile in(file);
    QVERIFY(in.open(QIODevice::ReadOnly));
    QCOMPARE(in.readAll(), content);
    in.close();
    QVERIFY(server.stop());
    QFile(file).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    QVERIFY(server.start({"--import", file}));
    QVERIFY(server.log().contains(
        QStringLiteral("accounts given: 0 created, %1 passwords reset").arg(accounts.size())));
    QVERIFY(server.log().contains("other users of this machine can read its passwords"));
}

void TestAccountImport::manyAddUsersAtOnce() {
    QStringList arguments;
    for (int i = 0; i < 40; ++i)
        arguments << "--add-user" << QStringLiteral("member%1:Secret_%1").arg(i);
    arguments << "--add-user"
              << "MEMBER7:Renewed_7";
    ServerFixture server;
    QVERIFY2(server.start(arguments), qPrintable(server.lastError()));
    const QString log = server.log();
    QVERIFY2(log.contains(QRegularExpression("41 password hashes computed in [0-9.]+ s on [0-9]+ "
                                             "threads")),
             qPrintable(log));
    QCOMPARE(log.count(QRegularExpression("account member[0-9]+ created")), 40);
    QVERIFY(log.contains("password reset for account member7"));
    QVERIFY(!log.contains("Secret_") && !log.contains("Renewed_"));
    for (int i = 0; i < 40; i += 3)
        QVERIFY(
            logsIn(server, QStringLiteral("member%1").arg(i), QStringLiteral("Secret_%1").arg(i)));
    QVERIFY(!logsIn(server, "member7", "Secret_7"));
    QVERIFY(logsIn(server, "member7", "Renewed_7"));
}

QTEST_GUILESS_MAIN(TestAccountImport)
#include "tst_accountimport.moc"
