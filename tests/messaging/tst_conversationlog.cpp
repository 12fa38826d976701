/*
 * Checks the file that SaveConversationText leaves behind, byte by byte: its line ends, encoding
 * and replacement of older content, and that an empty or unreachable path leaves nothing.
 */
#include "messaging/conversationlog.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestConversationLog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void writesCrLfLinesInWindows1252();
    void replacesAnExistingFile();
    void emptyPathWritesNothing();
    void unwritablePathIsIgnored();
};

namespace {
QByteArray contents(const QString& path) {
    QFile file(path);
    // Tells a file that cannot be opened from an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}
} // namespace

void TestConversationLog::writesCrLfLinesInWindows1252() {
    QTemporaryDir dir;
    const QString path = dir.filePath("log.txt");
    SaveConversationText(path, QString::fromUtf8("Remember\nuser2: 5 \u20ac caf\u00e9\nme: ok"));
    // The euro sign is the single byte 80 in Windows-1252, and the last line gets a line end too.
    QCOMPARE(contents(path), QByteArray("Remember\r\nuser2: 5 \x80 caf\xe9\r\nme: ok\r\n"));
}

void TestConversationLog::replacesAnExistingFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("log.txt");
    {
        // The inner scope closes the file, so its bytes are on disk before the save.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("an older and much longer log that must not survive");
    }
    SaveConversationText(path, "short");
    QCOMPARE(contents(path), QByteArray("short\r\n"));
}

void TestConversationLog::emptyPathWritesNothing() {
    QTemporaryDir dir;
    // A file wrongly created under a relative name would land in the folder counted below.
    QDir::setCurrent(dir.path());
    SaveConversationText(QString(), "text");
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 0);
}

void TestConversationLog::unwritablePathIsIgnored() {
    QTemporaryDir dir;
    const QString path = dir.filePath("no/such/folder/log.txt");
    SaveConversationText(path, "text"); // must neither throw nor create anything
    QVERIFY(!QFile::exists(path));
}

QTEST_GUILESS_MAIN(TestConversationLog)
#include "tst_conversationlog.moc"
