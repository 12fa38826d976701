#include "settings/inifile.h"
#include "support/testsupport.h"
#include "wire/wirecodec.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

void readRow(const char* tag, const QByteArray& contents, const QString& section,
             const QString& key, const QString& defaultValue, const QString& expected) {
    QTest::newRow(tag) << contents << section << key << defaultValue << expected;
}

void writeRow(const char* tag, const QByteArray& before, const QString& section, const QString& key,
              const QString& value, const QByteArray& after) {
    QTest::newRow(tag) << before << section << key << value << after;
}

void refusedRow(const char* tag, const QString& section, const QString& key, const QString& value) {
    QTest::newRow(tag) << section << key << value;
}

void limitRow(const char* tag, int stored, int read) {
    QTest::newRow(tag) << stored << read;
}

} // namespace

class TestIniFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();

    void read_data();
    void read();
    void readLimitsValuesTo127Characters_data();
    void readLimitsValuesTo127Characters();
    void readsDefaultsWithoutAFile();
    void readSeesEveryChangeOfTheFile();

    void write_data();
    void write();
    void writeCreatesFileWithCrLf();
    void writeRefusesWhatCannotBeReadBack_data();
    void writeRefusesWhatCannotBeReadBack();
    void windows1252RoundTrip();
    void writtenValuesReadBack();
    void writeLeavesNoTemporaryFiles();
    void writeKeepsThePermissions();

    void readOnlyFileIsNotChanged();
    void readOnlyFolderGetsNoFile();
    void writeIntoMissingFolderFails();
    void unreadablePathIsNotReplaced();

private:
    QTemporaryDir m_dir;
    QString m_file;
};

void TestIniFile::init() {
    QVERIFY(m_dir.isValid());
    m_file = m_dir.filePath(QStringLiteral("Parloq.ini"));
    QFile::remove(m_file);
}

void TestIniFile::read_data() {
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("defaultValue");
    QTest::addColumn<QString>("expected");

    const QByteArray settings = "[Settings]\r\nNewPM=0\r\nMinTray=1\r\n[Sounds]\r\nEnter=a.wav\r\n";
    readRow("value", settings, "Settings", "MinTray", "0", "1");
    readRow("other section", settings, "Sounds", "Enter", "x", "a.wav");
    readRow("key of another section", settings, "Sounds", "NewPM", "1", "1");
    readRow("missing section", settings, "Font", "Name", "MS Sans Serif", "MS Sans Serif");
    readRow("missing key", settings, "Settings", "Emote", "1", "1");
    readRow("names in small letters", QByteArray("[sounds]\nenterenabled=0\n"), "Sounds",
            "EnterEnabled", "1", "0");
    readRow("caller in capitals", settings, "SETTINGS", "NEWPM", "1", "0");
    readRow("accented names in any case", QByteArray("[R\xc9SUM\xc9]\nCL\xc9=v\n"),
            QString::fromUtf8("résumé"), QString::fromUtf8("clé"), "d", "v");
    readRow("empty value is not the default", QByteArray("[Settings]\r\nNewPM=\r\n"), "Settings",
            "NewPM", "1", "");
    readRow("blank value is empty", QByteArray("[Settings]\r\nNewPM=   \t\r\n"), "Settings",
            "NewPM", "1", "");
    readRow("blanks around names and values",
            QByteArray("  [ Font ]  \n\t Name  =   Arial Black \t\n"), "Font", "Name", "x",
            "Arial Black");
    readRow("value keeps later equals signs", QByteArray("[S]\nK=a=b\n"), "S", "K", "", "a=b");
    readRow("LF line ends", QByteArray("[S]\nA=1\nB=2\n"), "S", "B", "", "2");
    readRow("last line without line end", QByteArray("[S]\r\nA=1\r\nB=2"), "S", "B", "", "2");
    readRow("line without equals is no key", QByteArray("[S]\nK\nK=2\n"), "S", "K", "d", "2");
    readRow("commented key is another key", QByteArray("[S]\n;K=1\n"), "S", "K", "d", "d");
    readRow("unclosed bracket is no section", QByteArray("[S\nK=1\n"), "S", "K", "d", "d");
    readRow("first of duplicate keys", QByteArray("[S]\nK=1\nK=2\n"), "S", "K", "", "1");
    readRow("only the first of duplicate sections", QByteArray("[S]\nA=1\n[S]\nK=2\n"), "S", "K",
            "d", "d");
    readRow("keys before any section belong to none", QByteArray("K=1\n[S]\n"), "S", "K", "d", "d");
    readRow("empty default", settings, "Settings", "Missing", "", "");
}

void TestIniFile::read() {
    QFETCH(QByteArray, contents);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, defaultValue);
    QFETCH(QString, expected);

    writeBytes(m_file, contents);
    const QString value = ReadINI(section, key, defaultValue, m_file);
    QCOMPARE(value, expected);
    QCOMPARE(value.isNull(), false);
    // Reading never changes the file.
    QCOMPARE(TestSupport::readBytes(m_file), contents);
}

void TestIniFile::readLimitsValuesTo127Characters_data() {
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("read");
    limitRow("126", 126, 126);
    limitRow("127", 127, 127);
    limitRow("128", 128, 127);
    limitRow("200", 200, 127);
    limitRow("5000", 5000, 127);
}

void TestIniFile::readLimitsValuesTo127Characters() {
    QFETCH(int, stored);
    QFETCH(int, read);

    QString path = QStringLiteral("/sounds/");
    for (int i = 0; path.size() < stored; ++i)
        path += QChar(u'a' + i % 26);
    path += QString::fromUtf8("é");
    path = path.right(stored);

    QVERIFY(WriteINI("Sounds", "UserLogin", path, m_file)); // writing has no limit
    QVERIFY(TestSupport::readBytes(m_file).contains(Wire::toWire(path)));
    QCOMPARE(ReadINI("Sounds", "UserLogin", "", m_file), path.left(read));
}

void TestIniFile::readsDefaultsWithoutAFile() {
    QVERIFY(!QFile::exists(m_file));
    QCOMPARE(ReadINI("Settings", "NewPM", "1", m_file), QStringLiteral("1"));
    QCOMPARE(ReadINI("Login Options", "L-User", "", m_file), QString(""));
    // A folder in the file's place reads like a missing file.
    QVERIFY(QDir(m_dir.path()).mkdir("folder.ini"));
    QCOMPARE(ReadINI("Settings", "NewPM", "1", m_dir.filePath("folder.ini")), QStringLiteral("1"));
    // Defaults come back whole, long or not.
    const QString longDefault(300, QLatin1Char('d'));
    QCOMPARE(ReadINI("Sounds", "Enter", longDefault, m_file), longDefault);
}

void TestIniFile::readSeesEveryChangeOfTheFile() {
    writeBytes(m_file, "[Settings]\r\nEmote=1\r\n");
    QCOMPARE(ReadINI("Settings", "Emote", "x", m_file), QStringLiteral("1"));
    writeBytes(m_file, "[Settings]\r\nEmote=0\r\n");
    QCOMPARE(ReadINI("Settings", "Emote", "x", m_file), QStringLiteral("0"));
    QFile::remove(m_file);
    QCOMPARE(ReadINI("Settings", "Emote", "x", m_file), QStringLiteral("x"));
}

void TestIniFile::write_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    const QByteArray commented = "; Kelvo settings\r\n"
                                 "\r\n"
                                 "[Settings]\r\n"
                                 "NewPM=1\r\n"
                                 "Font-Size=8\r\n"
                                 "; keep me\r\n"
                                 "\r\n"
                                 "[Sounds]\r\n"
                                 "Enter=/x/Enter.wav\r\n";
    writeRow("replace in place, every other line kept", commented, "Settings", "NewPM", "0",
             QByteArray("; Kelvo settings\r\n"
                        "\r\n"
                        "[Settings]\r\n"
                        "NewPM=0\r\n"
                        "Font-Size=8\r\n"
                        "; keep me\r\n"
                        "\r\n"
                        "[Sounds]\r\n"
                        "Enter=/x/Enter.wav\r\n"));
    writeRow("new key after the section's last key", commented, "Settings", "Emote", "1",
             QByteArray("; Kelvo settings\r\n"
                        "\r\n"
                        "[Settings]\r\n"
                        "NewPM=1\r\n"
                        "Font-Size=8\r\n"
                        "Emote=1\r\n"
                        "; keep me\r\n"
                        "\r\n"
                        "[Sounds]\r\n"
                        "Enter=/x/Enter.wav\r\n"));
    writeRow("new key in the last section", commented, "sounds", "Exit", "/x/Exit.wav",
             commented + "Exit=/x/Exit.wav\r\n");
    writeRow("new section at the end", commented, "Font", "Name", "Arial",
             commented + "[Font]\r\nName=Arial\r\n");
    writeRow("key in a section without keys", QByteArray("[FormPos]\r\n\r\n[Font]\r\n"), "FormPos",
             "frmPM-Left", "1200", QByteArray("[FormPos]\r\nfrmPM-Left=1200\r\n\r\n[Font]\r\n"));
    writeRow("names matched in any case keep their spelling",
             QByteArray("[sounds]\r\nenterenabled=1\r\n"), "Sounds", "EnterEnabled", "0",
             QByteArray("[sounds]\r\nenterenabled=0\r\n"));
    writeRow("blanks around the equals sign stay",
             QByteArray("[S]\r\n  K = old value  \r\nL=1\r\n"), "S", "K", "new",
             QByteArray("[S]\r\n  K = new\r\nL=1\r\n"));
    writeRow("empty value replaced", QByteArray("[S]\r\nK=\r\n"), "S", "K", "v",
             QByteArray("[S]\r\nK=v\r\n"));
    writeRow("value emptied", QByteArray("[S]\r\nK=v\r\n"), "S", "K", "",
             QByteArray("[S]\r\nK=\r\n"));
    writeRow("LF file gets LF lines", QByteArray("[S]\nA=1\n"), "S", "B", "2",
             QByteArray("[S]\nA=1\nB=2\n"));
    writeRow("file starting with an empty LF line", QByteArray("\n[S]\n"), "S", "A", "1",
             QByteArray("\n[S]\nA=1\n"));
    writeRow("LF file keeps LF on replace", QByteArray("[S]\nA=1\n"), "S", "A", "2",
             QByteArray("[S]\nA=2\n"));
    writeRow("last line without line end, replaced", QByteArray("[S]\r\nA=1"), "S", "A", "22",
             QByteArray("[S]\r\nA=22"));
    writeRow("last line without line end, key added", QByteArray("[S]\r\nA=1"), "S", "B", "2",
             QByteArray("[S]\r\nA=1\r\nB=2\r\n"));
    writeRow("last line without line end, section added", QByteArray("[S]\r\nA=1"), "T", "B", "2",
             QByteArray("[S]\r\nA=1\r\n[T]\r\nB=2\r\n"));
    writeRow("first of duplicate sections and keys",
             QByteArray("[S]\r\nK=1\r\nK=2\r\n[S]\r\nK=3\r\n"), "S", "K", "9",
             QByteArray("[S]\r\nK=9\r\nK=2\r\n[S]\r\nK=3\r\n"));
    writeRow("section header followed by text", QByteArray("[S] trailing\r\nK=1\r\n"), "S", "K",
             "2", QByteArray("[S] trailing\r\nK=2\r\n"));
    writeRow("same value leaves the file alone", QByteArray("[S]\nK = 1   \n"), "S", "K", "1",
             QByteArray("[S]\nK = 1   \n"));
    writeRow("empty file", QByteArray(), "Settings", "NewPM", "1",
             QByteArray("[Settings]\r\nNewPM=1\r\n"));
    writeRow("equals sign and quotes in the value", QByteArray(), "S", "K", "\"a=b\"",
             QByteArray("[S]\r\nK=\"a=b\"\r\n"));
}

void TestIniFile::write() {
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);

    writeBytes(m_file, before);
    QVERIFY(WriteINI(section, key, value, m_file));
    QCOMPARE(TestSupport::readBytes(m_file), after);
    QCOMPARE(ReadINI(section, key, "default", m_file), value);
}

void TestIniFile::writeCreatesFileWithCrLf() {
    QVERIFY(WriteINI("Settings", "NewPM", "1", m_file));
    QVERIFY(WriteINI("Settings", "MinTray", "0", m_file));
    QVERIFY(WriteINI("Sounds", "Enter", "/s/Enter.wav", m_file));
    QVERIFY(WriteINI("Settings", "Emote", "1", m_file));
    QVERIFY(WriteINI("Settings", "NewPM", "0", m_file));
    QCOMPARE(TestSupport::readBytes(m_file), QByteArray("[Settings]\r\n"
                                                        "NewPM=0\r\n"
                                                        "MinTray=0\r\n"
                                                        "Emote=1\r\n"
                                                        "[Sounds]\r\n"
                                                        "Enter=/s/Enter.wav\r\n"));
}

void TestIniFile::writeRefusesWhatCannotBeReadBack_data() {
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    refusedRow("line feed in value", "S", "K", "two\nlines");
    refusedRow("CR LF in value", "S", "K", "two\r\nlines");
    refusedRow("carriage return in value", "S", "K", "a\rb");
    refusedRow("character outside the code page", "S", "K", QString::fromUtf8("Łódź"));
    refusedRow("line break in key", "S", "K\nX", "v");
    refusedRow("line break in section", "S\r\n[T]", "K", "v");
    refusedRow("equals sign in key", "S", "K=1", "v");
    refusedRow("key looking like a section", "S", "[T]K", "v");
    refusedRow("bracket in section", "S]", "K", "v");
    refusedRow("empty section", "", "K", "v");
    refusedRow("empty key", "S", "", "v");
    refusedRow("blanks around key", "S", " K", "v");
    refusedRow("blanks around section", "S\t", "K", "v");
}

void TestIniFile::writeRefusesWhatCannotBeReadBack() {
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);

    const QByteArray before = "[S]\r\nK=old\r\n";
    writeBytes(m_file, before);
    QVERIFY(!WriteINI(section, key, value, m_file));
    QCOMPARE(TestSupport::readBytes(m_file), before);
    QVERIFY(!WriteINI(section, key, value, m_dir.filePath("new.ini")));
    QVERIFY(!QFile::exists(m_dir.filePath("new.ini")));
}

void TestIniFile::windows1252RoundTrip() {
    const QString value = QString::fromUtf8("Café € 5 – “quoted” ÿ");
    QVERIFY(WriteINI("Font", "Name", value, m_file));
    QCOMPARE(TestSupport::readBytes(m_file),
             QByteArray("[Font]\r\nName=Caf\xe9 \x80 5 \x96 \x93quoted\x94 \xff\r\n"));
    QCOMPARE(ReadINI("Font", "Name", "", m_file), value);

    // A file written elsewhere in the code page reads as the same text.
    writeBytes(m_file, "[Sounds]\r\nEnter=/home/Ren\xe9/\x80.wav\r\n");
    QCOMPARE(ReadINI("Sounds", "Enter", "", m_file), QString::fromUtf8("/home/René/€.wav"));
}

void TestIniFile::writtenValuesReadBack() {
    // Every byte value of the code page except the line breaks, in the middle of a value.
    QString value = QStringLiteral("<");
    for (int b = 1; b < 256; ++b) {
        if (b != '\r' && b != '\n')
            value += Wire::fromWire(QByteArray(1, char(b)));
    }
    value += QLatin1Char('>');
    QVERIFY(WriteINI("S", "K", value, m_file));
    QCOMPARE(ReadINI("S", "K", "", m_file), value.left(127));
    // Blanks around a value are not part of it when read.
    QVERIFY(WriteINI("S", "K", "  padded\t", m_file));
    QCOMPARE(ReadINI("S", "K", "", m_file), QStringLiteral("padded"));
}

void TestIniFile::writeLeavesNoTemporaryFiles() {
    for (int i = 0; i < 5; ++i)
        QVERIFY(WriteINI("S", QStringLiteral("K%1").arg(i), "v", m_file));
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Parloq.ini"});
}

void TestIniFile::writeKeepsThePermissions() {
    writeBytes(m_file, "[S]\r\nK=1\r\n");
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    QVERIFY(QFile::setPermissions(m_file, ownerOnly));
    QVERIFY(WriteINI("S", "K", "2", m_file));
    QCOMPARE(QFile::permissions(m_file) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
             ownerOnly);
}

void TestIniFile::readOnlyFileIsNotChanged() {
    const QByteArray before = "[Settings]\r\nNewPM=1\r\n";
    writeBytes(m_file, before);
    QVERIFY(QFile::setPermissions(m_file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(!WriteINI("Settings", "NewPM", "0", m_file));
    QVERIFY(!WriteINI("Settings", "Emote", "0", m_file));
    QCOMPARE(TestSupport::readBytes(m_file), before);
    QCOMPARE(ReadINI("Settings", "NewPM", "x", m_file), QStringLiteral("1"));
    QFile::setPermissions(m_file, QFile::ReadOwner | QFile::WriteOwner);
}

void TestIniFile::readOnlyFolderGetsNoFile() {
    const QString folder = m_dir.filePath("locked");
    QVERIFY(QDir().mkdir(folder));
    const QString inFolder = folder + "/Parloq.ini";
    writeBytes(inFolder, "[Settings]\r\nNewPM=1\r\n");
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    // Neither a new file nor the replacement of an existing one can go into the folder.
    QVERIFY(!WriteINI("Settings", "NewPM", "0", folder + "/IMServers.ini"));
    QVERIFY(!QFile::exists(folder + "/IMServers.ini"));
    QVERIFY(!WriteINI("Settings", "NewPM", "0", inFolder));
    QCOMPARE(TestSupport::readBytes(inFolder), QByteArray("[Settings]\r\nNewPM=1\r\n"));
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestIniFile::writeIntoMissingFolderFails() {
    const QString path = m_dir.filePath("missing/Parloq.ini");
    QVERIFY(!WriteINI("Settings", "NewPM", "0", path));
    QVERIFY(!QFile::exists(path));
}

void TestIniFile::unreadablePathIsNotReplaced() {
    const QString folder = m_dir.filePath("Parloq-folder.ini");
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(!WriteINI("Settings", "NewPM", "0", folder));
    QVERIFY(QFileInfo(folder).isDir());

    if (::geteuid() != 0) { // the administrator reads every file
        writeBytes(m_file, "[Settings]\r\nNewPM=1\r\n");
        QVERIFY(QFile::setPermissions(m_file, QFile::WriteOwner));
        QVERIFY(!WriteINI("Settings", "MinTray", "1", m_file));
        QFile::setPermissions(m_file, QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(TestSupport::readBytes(m_file), QByteArray("[Settings]\r\nNewPM=1\r\n"));
    }
}

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
