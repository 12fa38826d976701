/*
 * Checks how command-line arguments become options and how the client's file locations are then
 * chosen from them, the environment and the program's directory. The parsing cases are rows of a
 * table run through one test function, while the path tests call AppPaths directly and need no
 * parsed options.
 */
#include "app/appoptions.h"
#include "desktop/apppaths.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

class TestAppOptions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_data();
    void parse();
    void resourcesBesideTheProgramComeFirst();
    void homeOptionWinsOverEnvironment();
};

void TestAppOptions::parse_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("version");
    QTest::addColumn<bool>("failed");

    QTest::newRow("nothing") << QStringList{} << ""
                             << "" << false << false;
    QTest::newRow("home and server")
        << QStringList{"--home", "/tmp/x", "--server", "chat.example:7000"} << "/tmp/x"
        << "chat.example:7000" << false << false;
    // This row also covers the "--server=h" spelling; a host alone is accepted and kept as given,
    // with no port added.
    QTest::newRow("server without port") << QStringList{"--server=h"} << ""
                                         << "h" << false << false;
    QTest::newRow("version") << QStringList{"--version"} << ""
                             << "" << true << false;
    // Zero is a number but not a port that can be connected to, so it is refused like the text in
    // the next row.
    QTest::newRow("port zero") << QStringList{"--server", "h:0"} << ""
                               << "h:0" << false << true;
    QTest::newRow("port not a number") << QStringList{"--server", "h:x"} << ""
                                       << "h:x" << false << true;
    QTest::newRow("two colons") << QStringList{"--server", "h:1:2"} << ""
                                << "h:1:2" << false << true;
    QTest::newRow("empty host") << QStringList{"--server", ":7000"} << ""
                                << ":7000" << false << true;
    QTest::newRow("unknown option") << QStringList{"--bogus"} << ""
                                    << "" << false << true;
    QTest::newRow("stray argument") << QStringList{"extra"} << ""
                                    << "" << false << true;
}

void TestAppOptions::parse() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, home);
    QFETCH(QString, server);
    QFETCH(bool, version);
    QFETCH(bool, failed);

    // The rows leave out the program name, which comes first in a full argument list.
    arguments.prepend("kelvo");
    const AppOptions options = AppOptions::parse(arguments);
    QCOMPARE(!options.error.isEmpty(), failed);
    // Rows that must fail end here, so the home and server values they list are not compared.
    if (failed)
        return;
    QCOMPARE(options.home, home);
    QCOMPARE(options.server, server);
    QCOMPARE(options.version, version);
}

void TestAppOptions::resourcesBesideTheProgramComeFirst() {
    QTemporaryDir root;
    QDir dir(root.path());
    dir.mkpath("bin");
    dir.mkpath("share/kelvo/Smilies");
    // With no Smilies directory in bin, the search moves on to share/kelvo next to bin.
    QCOMPARE(AppPaths::findResourceDir(dir.filePath("bin")), dir.filePath("share/kelvo"));
    dir.mkpath("bin/Smilies");
    // Both places now have a Smilies directory, so this result shows which one is preferred.
    QCOMPARE(AppPaths::findResourceDir(dir.filePath("bin")), dir.filePath("bin"));
}

void TestAppOptions::homeOptionWinsOverEnvironment() {
    // The arguments are the option's value, the environment's value and the program's directory;
    // with both homes given, /tmp/opt wins.
    const AppPaths fromOption = AppPaths::resolve("/tmp/opt", "/tmp/env", "/usr/bin");
    QCOMPARE(fromOption.settingsFile(), QString("/tmp/opt/Parloq.ini"));
    QCOMPARE(fromOption.databaseFile(), QString("/tmp/opt/omess.db"));
    // An empty option counts as not given, so the environment's directory is used.
    const AppPaths fromEnv = AppPaths::resolve("", "/tmp/env", "/usr/bin");
    QCOMPARE(fromEnv.serverListFile(), QString("/tmp/env/IMServers.ini"));
    // Sounds follow the program's directory, not the home: /usr/bin leads to /usr/share/kelvo.
    QCOMPARE(fromEnv.soundFile("Enter"), QString("/usr/share/kelvo/Sounds/Enter.wav"));
}

// The guiless main creates a QCoreApplication, so these tests run without a display.
QTEST_GUILESS_MAIN(TestAppOptions)
#include "tst_appoptions.moc"
