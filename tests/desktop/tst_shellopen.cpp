/*
 * Runs ShellOpen() over a table of targets with a recording opener in place of the desktop, so a
 * test sees exactly which addresses would have been opened. Each row holds a target, whether it
 * may open, and the address that has to arrive. The file rows point into a temporary folder that
 * initTestCase() fills before Qt Test asks for the table. A separate test covers an opener that
 * refuses.
 */
#include "desktop/desktopservices.h"
#include "support/fakedesktop.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Only web and mail addresses and existing local files reach the desktop's "open" action.
class TestShellOpen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void schemes_data();
    void schemes();
    void openerFailureIsReported();

private:
    QTemporaryDir m_dir;
    QString m_file;
};

void TestShellOpen::initTestCase() {
    QVERIFY(m_dir.isValid());
    // The space in the name makes the file rows cover paths and URLs that contain one.
    m_file = m_dir.filePath(QStringLiteral("log file.txt"));
    QFile file(m_file);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
}

void TestShellOpen::schemes_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("opens");
    // What reaches the opener; empty means the target itself.
    QTest::addColumn<QString>("expected");

    // Made with toString() because schemes() compares the opened address through toString() too;
    // both sides then spell the path alike.
    const QString fileUrl = QUrl::fromLocalFile(m_file).toString();
    QTest::newRow("http") << "http://localhost/page?a=1" << true << "";
    QTest::newRow("https") << "https://example.org/" << true << "";
    QTest::newRow("ftp") << "ftp://ftp.example.org/pub" << true << "";
    QTest::newRow("mailto") << "mailto:kelvo@localhost" << true << "";
    // QUrl lower-cases the scheme, so these two rows need an expected text of their own.
    QTest::newRow("upper case scheme") << "HTTP://localhost/" << true << "http://localhost/";
    QTest::newRow("mixed case scheme") << "hTtPs://localhost/x" << true << "https://localhost/x";
    QTest::newRow("profile address")
        << "http://localhost:88/modules.php?name=Your_Account&op=userinfo&uname=bob" << true << "";
    QTest::newRow("existing file path") << m_file << true << fileUrl;
    QTest::newRow("existing file url") << fileUrl << true << fileUrl;
    QTest::newRow("existing folder")
        << m_dir.path() << true << QUrl::fromLocalFile(m_dir.path()).toString();

    // For refused targets the third column is not used: schemes() returns before it would be
    // compared.
    QTest::newRow("empty") << "" << false << "";
    QTest::newRow("javascript") << "javascript:alert(1)" << false << "";
    QTest::newRow("javascript upper") << "JAVASCRIPT:alert(1)" << false << "";
    QTest::newRow("data") << "data:text/html,<b>x</b>" << false << "";
    QTest::newRow("vbscript") << "vbscript:msgbox" << false << "";
    QTest::newRow("server chosen scheme") << "smb://host/share" << false << "";
    QTest::newRow("custom handler") << "steam://run/1" << false << "";
    // An allowed scheme is not enough: this row lacks a host and the next lacks a mail address.
    QTest::newRow("http without host") << "http:page" << false << "";
    QTest::newRow("bare mailto") << "mailto:" << false << "";
    QTest::newRow("missing file path") << m_dir.filePath(QStringLiteral("gone.txt")) << false << "";
    QTest::newRow("missing file url")
        << QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("gone.txt"))).toString() << false
        << "";
    QTest::newRow("file url on another host") << "file://server/share/a.txt" << false << "";
    QTest::newRow("leading space") << " http://localhost/" << false << "";
}

void TestShellOpen::schemes() {
    QFETCH(QString, target);
    QFETCH(bool, opens);
    QFETCH(QString, expected);

    RecordingUrlOpener opener;
    QCOMPARE(ShellOpen(opener, target), opens);
    if (!opens) {
        // The return value alone would not show that the opener was left uncalled.
        QVERIFY(opener.opened.isEmpty());
        return;
    }
    QCOMPARE(opener.opened.size(), 1);
    QCOMPARE(opener.opened.first().toString(), expected.isEmpty() ? target : expected);
}

void TestShellOpen::openerFailureIsReported() {
    RecordingUrlOpener opener;
    opener.result = false;
    QVERIFY(!ShellOpen(opener, QStringLiteral("http://localhost/")));
    // One recorded call shows that the false came after asking the opener, not from refusing the
    // address.
    QCOMPARE(opener.opened.size(), 1);
}

QTEST_GUILESS_MAIN(TestShellOpen)
#include "tst_shellopen.moc"
