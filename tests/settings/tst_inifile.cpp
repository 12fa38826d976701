/*
 * Checks ReadINI and WriteINI by comparing whole files byte for byte, so that a changed line end,
 * blank or neighbouring line shows as well as a wrong value. The table-driven tests put known
 * bytes in place or start without a file, make the call, then look at the file and at what reads
 * back. Reading is lenient: names match in any letter case, and lines in UTF-8 and Windows-1252
 * may stand side by side. Writing is strict: it touches as little as possible and refuses names
 * and values that would break the line structure. The tests share one temporary folder, in which
 * the main file is removed before each test.
 */
#include "settings/inifile.h"
#include "support/testsupport.h"
#include "wire/wirecodec.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// Writes without text mode, so the bytes given, line ends included, are exactly those in the file.
// Old contents are dropped.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Fills one row of read_data. Values are matched to columns by position, so this order must stay
// the same as that of the addColumn calls.
void readRow(const char* tag, const QByteArray& contents, const QString& section,
             const QString& key, const QString& defaultValue, const QString& expected) {
    QTest::newRow(tag) << contents << section << key << defaultValue << expected;
}

// The same for write_data: the file before, the three arguments of WriteINI, and the file expected
// after.
void writeRow(const char* tag, const QByteArray& before, const QString& section, const QString& key,
              const QString& value, const QByteArray& after) {
    QTest::newRow(tag) << before << section << key << value << after;
}

void refusedRow(const char* tag, const QString& section, const QString& key, const QString& value) {
    QTest::newRow(tag) << section << key << value;
}

// stored and read count characters of the value as written and as returned. unit is the character
// it is mostly made of.
void limitRow(const char* tag, int stored, int read, const QString& unit = QStringLiteral("a")) {
    QTest::newRow(tag) << stored << read << unit;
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
    void utf8Writes_data();
    void utf8Writes();
    void oldAndHandWrittenFilesRead_data();
    void oldAndHandWrittenFilesRead();
    void writingOverAnOldLine();
    void writtenValuesReadBack();
    void writeLeavesNoTemporaryFiles();
    void writeKeepsThePermissions();

    void readOnlyFileIsNotChanged();
    void readOnlyFolderGetsNoFile();
    void writeIntoMissingFolderFails();
    void unreadablePathIsNotReplaced();

private:
    // Lives as long as the test object, so what one test leaves here is seen by the next.
    // writeLeavesNoTemporaryFiles lists the files of this folder: a test that left a second file
    // here would make it fail, while left-over folders do not count.
    QTemporaryDir m_dir;
    QString m_file;
};

void TestIniFile::init() {
    QVERIFY(m_dir.isValid());
    m_file = m_dir.filePath(QStringLiteral("Parloq.ini"));
    // The result is ignored because usually there may be no file to remove. Tests that start
    // without a file rely on this.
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
    // NewPM exists, but under Settings with the value 0. Getting the default 1 shows that the
    // search stays inside the section asked for.
    readRow("key of another section", settings, "Sounds", "NewPM", "1", "1");
    readRow("missing section", settings, "Font", "Name", "MS Sans Serif", "MS Sans Serif");
    readRow("missing key", settings, "Settings", "Emote", "1", "1");
    readRow("names in small letters", QByteArray("[sounds]\nenterenabled=0\n"), "Sounds",
            "EnterEnabled", "1", "0");
    readRow("caller in capitals", settings, "SETTINGS", "NEWPM", "1", "0");
    // The default is for a missing key only. A key that is there with nothing after the equals
    // sign gives an empty string.
    readRow("empty value is not the default", QByteArray("[Settings]\r\nNewPM=\r\n"), "Settings",
            "NewPM", "1", "");
    readRow("blank value is empty", QByteArray("[Settings]\r\nNewPM=   \t\r\n"), "Settings",
            "NewPM", "1", "");
    // Blanks are dropped around the section name, the key and the value, but the one inside Arial
    // Black stays.
    readRow("blanks around names and values",
            QByteArray("  [ Font ]  \n\t Name  =   Arial Black \t\n"), "Font", "Name", "x",
            "Arial Black");
    // The line is split at the first equals sign: K=a=b gives the key K and the value a=b.
    readRow("value keeps later equals signs", QByteArray("[S]\nK=a=b\n"), "S", "K", "", "a=b");
    readRow("LF line ends", QByteArray("[S]\nA=1\nB=2\n"), "S", "B", "", "2");
    readRow("last line without line end", QByteArray("[S]\r\nA=1\r\nB=2"), "S", "B", "", "2");
    readRow("line without equals is no key", QByteArray("[S]\nK\nK=2\n"), "S", "K", "d", "2");
    // A semicolon needs no special treatment here: the line does not define K, so the default is
    // returned.
    readRow("commented key is another key", QByteArray("[S]\n;K=1\n"), "S", "K", "d", "d");
    // Without a closing bracket no section begins, and K=1 then belongs to none.
    readRow("unclosed bracket is no section", QByteArray("[S\nK=1\n"), "S", "K", "d", "d");
    readRow("first of duplicate keys", QByteArray("[S]\nK=1\nK=2\n"), "S", "K", "", "1");
    // The search ends with the first [S]. Its second part is not joined on, so K is not found
    // although it stands there.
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
    // An empty and a null QString compare equal, so the comparison above cannot tell them apart
    // and null needs its own check.
    QCOMPARE(value.isNull(), false);
    // Reading never changes the file.
    QCOMPARE(TestSupport::readBytes(m_file), contents);
}

void TestIniFile::readLimitsValuesTo127Characters_data() {
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("read");
    QTest::addColumn<QString>("unit"); // the character the value is made of
    limitRow("126", 126, 126);
    limitRow("127", 127, 127);
    // The first length that is cut: of 128 characters 127 come back.
    limitRow("128", 128, 127);
    limitRow("200", 200, 127);
    limitRow("5000", 5000, 127);
    // Characters are counted, not the bytes UTF-8 writes for them ...
    limitRow("127 Cyrillic letters (254 bytes)", 127, 127, QString::fromUtf8("д"));
    limitRow("128 Chinese characters", 128, 127, QString::fromUtf8("泉"));
    // ... and a character beyond the first plane (two UTF-16 units) is never cut in half.
    limitRow("127 emoji", 127, 127, QString::fromUtf8("😀"));
    // Of the first 127 characters 12 are letters and 115 are emoji, which makes 242 UTF-16 units.
    // A limit counted in units would return far fewer characters.
    limitRow("200 emoji", 200, 127, QString::fromUtf8("😀"));
}

void TestIniFile::readLimitsValuesTo127Characters() {
    QFETCH(int, stored);
    QFETCH(int, read);
    QFETCH(QString, unit);

    // `stored` characters: the unit repeated, with an ASCII letter every tenth character.
    QStringList characters;
    // The letters change along the value, j at index 9, t at 19, d at 29, so a piece taken from
    // the wrong place differs from the expected one. Keeping one list entry per character lets the
    // expected result be cut by characters, whatever their size in units.
    for (int i = 0; i < stored; ++i)
        characters << (i % 10 == 9 ? QString(QChar(u'a' + i % 26)) : unit);
    const QString value = characters.join(QString());

    QVERIFY(WriteINI("Sounds", "UserLogin", value, m_file)); // writing has no limit
    // The whole value is in the file, so the shortening seen below happens on reading.
    QVERIFY(TestSupport::readBytes(m_file).contains(value.toUtf8()));
    QCOMPARE(ReadINI("Sounds", "UserLogin", "", m_file), characters.mid(0, read).join(QString()));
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
    // The limit applies to values found in the file; a default of 300 characters is handed back
    // uncut.
    QCOMPARE(ReadINI("Sounds", "Enter", longDefault, m_file), longDefault);
}

void TestIniFile::readSeesEveryChangeOfTheFile() {
    writeBytes(m_file, "[Settings]\r\nEmote=1\r\n");
    QCOMPARE(ReadINI("Settings", "Emote", "x", m_file), QStringLiteral("1"));
    // Both contents have the same length and are written in quick succession, so a remembered copy
    // checked by file size or a coarse time would still answer 1.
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
    // The new line goes directly after Font-Size=8, the last key, and not after the comment and
    // the empty line that end the section.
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
    // The section is asked for as sounds and found as [Sounds]; no second header is added.
    writeRow("new key in the last section", commented, "sounds", "Exit", "/x/Exit.wav",
             commented + "Exit=/x/Exit.wav\r\n");
    writeRow("new section at the end", commented, "Font", "Name", "Arial",
             commented + "[Font]\r\nName=Arial\r\n");
    // With no key to follow, the new line goes directly under the header, ahead of the empty line.
    writeRow("key in a section without keys", QByteArray("[FormPos]\r\n\r\n[Font]\r\n"), "FormPos",
             "frmPM-Left", "1200", QByteArray("[FormPos]\r\nfrmPM-Left=1200\r\n\r\n[Font]\r\n"));
    writeRow("names matched in any case keep their spelling",
             QByteArray("[sounds]\r\nenterenabled=1\r\n"), "Sounds", "EnterEnabled", "0",
             QByteArray("[sounds]\r\nenterenabled=0\r\n"));
    // What stands before the value is kept, indent and blanks included. Blanks after the old value
    // go with it.
    writeRow("blanks around the equals sign stay",
             QByteArray("[S]\r\n  K = old value  \r\nL=1\r\n"), "S", "K", "new",
             QByteArray("[S]\r\n  K = new\r\nL=1\r\n"));
    writeRow("empty value replaced", QByteArray("[S]\r\nK=\r\n"), "S", "K", "v",
             QByteArray("[S]\r\nK=v\r\n"));
    writeRow("value emptied", QByteArray("[S]\r\nK=v\r\n"), "S", "K", "",
             QByteArray("[S]\r\nK=\r\n"));
    // Added lines take the line end the file already uses.
    writeRow("LF file gets LF lines", QByteArray("[S]\nA=1\n"), "S", "B", "2",
             QByteArray("[S]\nA=1\nB=2\n"));
    // The first line end is at the very start of the file, with no character before it to look at
    // for a CR.
    writeRow("file starting with an empty LF line", QByteArray("\n[S]\n"), "S", "A", "1",
             QByteArray("\n[S]\nA=1\n"));
    writeRow("LF file keeps LF on replace", QByteArray("[S]\nA=1\n"), "S", "A", "2",
             QByteArray("[S]\nA=2\n"));
    // Replacing the last line does not add a line end that was not there.
    writeRow("last line without line end, replaced", QByteArray("[S]\r\nA=1"), "S", "A", "22",
             QByteArray("[S]\r\nA=22"));
    // The unfinished last line has to be ended first, or the result would be A=1B=2. The added
    // line then gets its own line end.
    writeRow("last line without line end, key added", QByteArray("[S]\r\nA=1"), "S", "B", "2",
             QByteArray("[S]\r\nA=1\r\nB=2\r\n"));
    writeRow("last line without line end, section added", QByteArray("[S]\r\nA=1"), "T", "B", "2",
             QByteArray("[S]\r\nA=1\r\n[T]\r\nB=2\r\n"));
    // Writing picks the same line as reading does, the first K of the first [S]. Changing another
    // one would leave the old value to be read.
    writeRow("first of duplicate sections and keys",
             QByteArray("[S]\r\nK=1\r\nK=2\r\n[S]\r\nK=3\r\n"), "S", "K", "9",
             QByteArray("[S]\r\nK=9\r\nK=2\r\n[S]\r\nK=3\r\n"));
    // The name ends at the closing bracket. Text after it is ignored in the search and kept in the
    // file.
    writeRow("section header followed by text", QByteArray("[S] trailing\r\nK=1\r\n"), "S", "K",
             "2", QByteArray("[S] trailing\r\nK=2\r\n"));
    // The value equals the stored one once blanks are dropped, so no write takes place. A
    // replacement would have lost the three blanks at the end.
    writeRow("same value leaves the file alone", QByteArray("[S]\nK = 1   \n"), "S", "K", "1",
             QByteArray("[S]\nK = 1   \n"));
    // With no line to copy the line end from, CR LF is used.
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
    // Reading back closes the circle: the line written must be the one ReadINI finds.
    QCOMPARE(ReadINI(section, key, "default", m_file), value);
}

void TestIniFile::writeCreatesFileWithCrLf() {
    QVERIFY(WriteINI("Settings", "NewPM", "1", m_file));
    QVERIFY(WriteINI("Settings", "MinTray", "0", m_file));
    QVERIFY(WriteINI("Sounds", "Enter", "/s/Enter.wav", m_file));
    // Emote belongs to Settings, though Sounds is the last section by now, so it has to be
    // inserted in the middle of the file.
    QVERIFY(WriteINI("Settings", "Emote", "1", m_file));
    // Replaces the value of the first call in place, and the order of the keys stays as it was.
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

    // The rest of the value would become a line of its own, and reading would return just the
    // first part.
    refusedRow("line feed in value", "S", "K", "two\nlines");
    refusedRow("CR LF in value", "S", "K", "two\r\nlines");
    refusedRow("carriage return in value", "S", "K", "a\rb");
    // Half of a surrogate pair is no character and has no UTF-8 form, so it could not come back as
    // it was.
    refusedRow("lone surrogate in value", "S", "K", QString(QChar(0xd83d)) + "x");
    refusedRow("lone surrogate in key", "S", QString(QChar(0xdc00)), "v");
    refusedRow("line break in key", "S", "K\nX", "v");
    refusedRow("line break in section", "S\r\n[T]", "K", "v");
    // The line would be K=1=v, which reads as the key K with the value 1=v.
    refusedRow("equals sign in key", "S", "K=1", "v");
    // A line [T]K=v would be taken for the header of a section T followed by text.
    refusedRow("key looking like a section", "S", "[T]K", "v");
    // The header would be [S]], whose name ends at the first bracket and so reads as S.
    refusedRow("bracket in section", "S]", "K", "v");
    refusedRow("empty section", "", "K", "v");
    refusedRow("empty key", "S", "", "v");
    // Names lose their outer blanks on reading, so this key would come back as K. Blanks around a
    // value are accepted, as writtenValuesReadBack shows.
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
    // The same call on a missing file: the refusal must come before a file is created.
    QVERIFY(!WriteINI(section, key, value, m_dir.filePath("new.ini")));
    QVERIFY(!QFile::exists(m_dir.filePath("new.ini")));
}

void TestIniFile::utf8Writes_data() {
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("sound file under a Cyrillic folder")
        << "Sounds"
        << "Enter" << QString::fromUtf8("/home/д/звук.wav")
        << QByteArray("[Sounds]\r\nEnter=/home/\xd0\xb4/\xd0\xb7\xd0\xb2\xd1\x83\xd0\xba.wav\r\n");
    QTest::newRow("Chinese font name") << "Font"
                                       << "Name" << QString::fromUtf8("文泉驿")
                                       << QByteArray("[Font]\r\nName=\xe6\x96\x87\xe6\xb3\x89"
                                                     "\xe9\xa9\xbf\r\n");
    QTest::newRow("Western accents")
        << "Font"
        << "Name" << QString::fromUtf8("Café € – “q” ÿ")
        << QByteArray("[Font]\r\nName=Caf\xc3\xa9 \xe2\x82\xac \xe2"
                      "\x80\x93 \xe2\x80\x9cq\xe2\x80\x9d \xc3\xbf\r\n");
    QTest::newRow("names beyond ASCII")
        << QString::fromUtf8("Résumé") << QString::fromUtf8("Ключ") << "v"
        << QByteArray("[R\xc3\xa9sum\xc3\xa9]\r\n\xd0\x9a\xd0\xbb\xd1\x8e\xd1\x87=v\r\n");
    // The character U+FEFF is a byte order mark only at the start of a file. Inside a value it is
    // text and has to survive.
    QTest::newRow("a value that starts with U+FEFF")
        << "S"
        << "K" << QString(QChar(0xfeff)) + "x" << QByteArray("[S]\r\nK=\xef\xbb\xbfx\r\n");
    QTest::newRow("emoji") << "S"
                           << "K" << QString::fromUtf8("ok 😀")
                           << QByteArray("[S]\r\nK=ok \xf0\x9f\x98\x80\r\n");
}

void TestIniFile::utf8Writes() {
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, bytes);
    QVERIFY(WriteINI(section, key, value, m_file));
    QCOMPARE(TestSupport::readBytes(m_file), bytes);
    QCOMPARE(ReadINI(section, key, "", m_file), value);
    // Names match in any letter case, beyond ASCII too.
    QCOMPARE(ReadINI(section.toUpper(), key.toLower(), "", m_file), value);
}

void TestIniFile::oldAndHandWrittenFilesRead_data() {
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    // The byte e9 followed by a slash is not valid UTF-8, so the line is read as Windows-1252,
    // where e9 is é and 80 is the euro sign.
    QTest::newRow("an old file in Windows-1252")
        << QByteArray("[Sounds]\r\nEnter=/home/Ren\xe9/\x80.wav\r\n") << "Sounds"
        << "Enter" << QString::fromUtf8("/home/René/€.wav");
    // Decoding has to come before the comparison of names: c9 becomes É, which then matches é in
    // any letter case.
    QTest::newRow("old names in Windows-1252")
        << QByteArray("[R\xc9SUM\xc9]\nCL\xc9=v\n") << QString::fromUtf8("résumé")
        << QString::fromUtf8("clé") << "v";
    QTest::newRow("a hand-written UTF-8 value")
        << QByteArray("[Font]\nName=Caf\xc3\xa9 \xe6\x96\x87\n") << "Font"
        << "Name" << QString::fromUtf8("Café 文");
    // If the mark stayed on the first line, that line would not start with a bracket, the section
    // would not be found and the default would come back.
    QTest::newRow("UTF-8 with a byte order mark")
        << QByteArray("\xef\xbb\xbf[Font]\r\nName=\xd0\xb4\r\n") << "Font"
        << "Name" << QString::fromUtf8("д");
    // Each line by itself: an old line stays Windows-1252 beside lines added in UTF-8.
    const QByteArray mixed("[Sounds]\r\nEnter=Ren\xe9.wav\r\nExit=\xd0\xb4.wav\r\n");
    QTest::newRow("mixed file, old line") << mixed << "Sounds"
                                          << "Enter" << QString::fromUtf8("René.wav");
    QTest::newRow("mixed file, new line") << mixed << "Sounds"
                                          << "Exit" << QString::fromUtf8("д.wav");
    // c3 opens a two-byte sequence, but the bracket after it cannot continue one. The line is
    // therefore read byte by byte as Windows-1252.
    QTest::newRow("bytes that are no UTF-8 sequence") << QByteArray("[S]\nK=\xc3(\xe9\n") << "S"
                                                      << "K" << QString::fromUtf8("Ã(é");
}

void TestIniFile::oldAndHandWrittenFilesRead() {
    QFETCH(QByteArray, contents);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    writeBytes(m_file, contents);
    QCOMPARE(ReadINI(section, key, "d", m_file), expected);
}

void TestIniFile::writingOverAnOldLine() {
    // The second old line ends in a blank, which shows later whether lines that are not concerned
    // are really left as they were.
    writeBytes(m_file, "[Sounds]\r\nCl\xe9=/home/Ren\xe9.wav\r\nOther=\xe0 \r\n");
    // The same text: nothing is written.
    QVERIFY(
        WriteINI("Sounds", QString::fromUtf8("Clé"), QString::fromUtf8("/home/René.wav"), m_file));
    QCOMPARE(TestSupport::readBytes(m_file),
             QByteArray("[Sounds]\r\nCl\xe9=/home/Ren\xe9.wav\r\nOther=\xe0 \r\n"));
    // A new value turns that line into UTF-8, key included; the other old line stays.
    QVERIFY(WriteINI("Sounds", QString::fromUtf8("clé"), QString::fromUtf8("/home/д.wav"), m_file));
    // The key is re-encoded with the value because a line is decoded as a whole: a lone e9 in the
    // key would turn the new Cyrillic value into Windows-1252 characters. The spelling Clé of the
    // file is kept although the caller wrote it in small letters.
    QCOMPARE(TestSupport::readBytes(m_file),
             QByteArray("[Sounds]\r\nCl\xc3\xa9=/home/\xd0\xb4.wav\r\nOther=\xe0 \r\n"));
    QCOMPARE(ReadINI("Sounds", QString::fromUtf8("Clé"), "", m_file),
             QString::fromUtf8("/home/д.wav"));
    QCOMPARE(ReadINI("Sounds", "Other", "", m_file), QString::fromUtf8("à"));
}

void TestIniFile::writtenValuesReadBack() {
    // Every character of Windows-1252 except the line breaks, in the middle of a value.
    QString value = QStringLiteral("<");
    // The loop adds 253 characters, 1 to 255 without CR and LF, and the two angle brackets make
    // 255.
    for (int b = 1; b < 256; ++b) {
        if (b != '\r' && b != '\n')
            value += Wire::fromWire(QByteArray(1, char(b)));
    }
    value += QLatin1Char('>');
    QVERIFY(WriteINI("S", "K", value, m_file));
    QCOMPARE(ReadINI("S", "K", "", m_file), value.left(127));
    // Reading returns at most 127 characters, so the rest is checked in a second round. It has 128
    // characters, and the closing bracket falls to the limit. The cut lies between the bytes 128
    // and 129, neither of them a blank that would be trimmed.
    QVERIFY(WriteINI("S", "K", value.mid(127), m_file));
    QCOMPARE(ReadINI("S", "K", "", m_file), value.mid(127, 127));
    // Whatever a user types is kept: other scripts, symbols, characters beyond the first plane.
    const QString world = QString::fromUtf8("Łódź Ελλάδα שלום مرحبا 日本語 한국어 ✓ 𝄞 😀");
    QVERIFY(WriteINI("S", "K", world, m_file));
    QCOMPARE(ReadINI("S", "K", "", m_file), world);
    // Blanks around a value are not part of it when read.
    QVERIFY(WriteINI("S", "K", "  padded\t", m_file));
    QCOMPARE(ReadINI("S", "K", "", m_file), QStringLiteral("padded"));
}

void TestIniFile::writeLeavesNoTemporaryFiles() {
    // The first call creates the file and the other four change it, so both ways of writing are
    // covered.
    for (int i = 0; i < 5; ++i)
        QVERIFY(WriteINI("S", QStringLiteral("K%1").arg(i), "v", m_file));
    // Hidden files are listed too, since a temporary file may have a name that starts with a dot.
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Parloq.ini"});
}

void TestIniFile::writeKeepsThePermissions() {
    writeBytes(m_file, "[S]\r\nK=1\r\n");
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    QVERIFY(QFile::setPermissions(m_file, ownerOnly));
    QVERIFY(WriteINI("S", "K", "2", m_file));
    // On Unix Qt also reports the rights of the current user in the User flags. They repeat the
    // owner's here and are masked out, which leaves owner, group and others to compare.
    QCOMPARE(QFile::permissions(m_file) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
             ownerOnly);
}

void TestIniFile::readOnlyFileIsNotChanged() {
    const QByteArray before = "[Settings]\r\nNewPM=1\r\n";
    writeBytes(m_file, before);
    QVERIFY(QFile::setPermissions(m_file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    // One call would replace a line and the next would add one; both must report failure and leave
    // the bytes alone.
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
    // The folder can still be entered and read but takes no new entries. The file in it was
    // written before this and keeps its own write permission, so the refusal comes from the
    // folder.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    // Neither a new file nor the replacement of an existing one can go into the folder.
    QVERIFY(!WriteINI("Settings", "NewPM", "0", folder + "/IMServers.ini"));
    QVERIFY(!QFile::exists(folder + "/IMServers.ini"));
    QVERIFY(!WriteINI("Settings", "NewPM", "0", inFolder));
    QCOMPARE(TestSupport::readBytes(inFolder), QByteArray("[Settings]\r\nNewPM=1\r\n"));
    // The temporary folder can be cleared away at the end only if the entries in this one can be
    // deleted.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestIniFile::writeIntoMissingFolderFails() {
    const QString path = m_dir.filePath("missing/Parloq.ini");
    // A missing parent folder is reported as failure and is not created on the way.
    QVERIFY(!WriteINI("Settings", "NewPM", "0", path));
    QVERIFY(!QFile::exists(path));
}

void TestIniFile::unreadablePathIsNotReplaced() {
    const QString folder = m_dir.filePath("Parloq-folder.ini");
    QVERIFY(QDir().mkdir(folder));
    // A path that exists but cannot be read as a file must not be treated as an empty or missing
    // one, or the write would put a new file in its place.
    QVERIFY(!WriteINI("Settings", "NewPM", "0", folder));
    QVERIFY(QFileInfo(folder).isDir());

    if (::geteuid() != 0) { // the administrator reads every file
        writeBytes(m_file, "[Settings]\r\nNewPM=1\r\n");
        // The file may be written but not read. Its other lines are then unknown, and writing just
        // the new key would lose NewPM=1, so the call has to fail.
        QVERIFY(QFile::setPermissions(m_file, QFile::WriteOwner));
        QVERIFY(!WriteINI("Settings", "MinTray", "1", m_file));
        // Read permission has to return before the bytes can be compared.
        QFile::setPermissions(m_file, QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(TestSupport::readBytes(m_file), QByteArray("[Settings]\r\nNewPM=1\r\n"));
    }
}

// Nothing here needs a window system, so the test runs with a QCoreApplication.
QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
