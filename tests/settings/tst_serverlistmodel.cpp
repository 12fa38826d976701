// The server list as the editor keeps it in IMServers.ini: loading, saving with renumbering,
// the add and rename rules, and a save that fails without losing the old file.

#include "settings/inifile.h"
#include "settings/serverlistmodel.h"
#include "wire/failure.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// An unreadable file and an empty one both come back as an empty array, so tests that care about
// absence ask QFile::exists instead.
QByteArray contents(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// QVERIFY and QCOMPARE leave by a plain return, which is why this helper returns void. The file is
// closed, and so flushed, when the local QFile goes out of scope, before the model reads it.
void writeFile(const QString& fileName, const QByteArray& bytes) {
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

// Qt Test calls the private slots in the order declared here, with init() ahead of every test
// function and every data row. Each run therefore starts in an empty folder, and no test sees a
// file left by another.
class tst_ServerListModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();

    void noFileLoadsEmptyAndSavingEmptyLeavesNoFile();
    void savingAnEmptyListDeletesTheOldFile();
    void emptyEntriesAreSkippedAndTheSaveRenumbers_data();
    void emptyEntriesAreSkippedAndTheSaveRenumbers();
    void countThatIsNotANumberFails();
    void add_data();
    void add();
    void rename_data();
    void rename();
    void removeRow();
    void failedSaveKeepsTheOldFileAndTheChanges();
    void currentServerText_data();
    void currentServerText();

private:
    // Path of the list file inside the current m_dir. The file itself exists only once a test
    // writes or saves it.
    QString m_file;
    // Owns the folder of the current run; replacing the pointer deletes the previous folder with
    // its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// The new folder is created before the assignment destroys the old one, so both exist for a moment
// under different names.
void tst_ServerListModel::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_file = m_dir->filePath(QStringLiteral("IMServers.ini"));
}

void tst_ServerListModel::noFileLoadsEmptyAndSavingEmptyLeavesNoFile() {
    ServerListModel model;
    // No try block here: a missing file has to load as an empty list without a Failure being
    // thrown.
    model.load(m_file);
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(!model.isChanged());
    model.save(m_file);
    QVERIFY(!QFile::exists(m_file));
    // Hidden files are listed too, so a leftover working file of the save would show up as well.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void tst_ServerListModel::savingAnEmptyListDeletesTheOldFile() {
    writeFile(m_file, "[Servers]\r\nCount=1\r\nServer1=chat.example.org\r\n");
    ServerListModel model;
    model.load(m_file);
    QCOMPARE(model.addresses(), QStringList{"chat.example.org"});
    // Removing the last entry makes the list empty but changed. The save then has to delete the
    // file and clear the changed mark.
    QVERIFY(model.remove(0));
    QVERIFY(model.isChanged());
    model.save(m_file);
    QVERIFY(!QFile::exists(m_file));
    QVERIFY(!model.isChanged());
}

// The rows share one expected result, alpha as entry 1 and gamma as entry 2, so only the form of
// the input file varies.
void tst_ServerListModel::emptyEntriesAreSkippedAndTheSaveRenumbers_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("second entry missing") << QByteArray(
        "[Servers]\r\nCount=3\r\nServer1=alpha.example\r\nServer3=gamma.example:7000\r\n");
    QTest::newRow("second entry empty")
        << QByteArray("[Servers]\r\nCount=3\r\nServer1=alpha.example\r\nServer2=\r\n"
                      "Server3=gamma.example:7000\r\n");
    // Section and key names match without regard to letter case. Count limits the search: with 3,
    // Server4 is never taken into the list.
    QTest::newRow("names in other letter case, entries beyond the count") << QByteArray(
        "[servers]\r\ncount=3\r\nserver1=alpha.example\r\nSERVER3=gamma.example:7000\r\n"
        "Server4=delta.example\r\n");
}

void tst_ServerListModel::emptyEntriesAreSkippedAndTheSaveRenumbers() {
    QFETCH(QByteArray, file);
    writeFile(m_file, file);

    ServerListModel model;
    model.load(m_file);
    QCOMPARE(model.addresses(), (QStringList{"alpha.example", "gamma.example:7000"}));
    // Dropping the gap does not count as a change, although the list now numbers its entries
    // differently from the file.
    QVERIFY(!model.isChanged());

    // The save writes even though the model is unchanged. Gamma moves from Server3 to Server2 and
    // the count falls from 3 to 2; the comparison is byte for byte, so line ends and the place of
    // Count matter too.
    model.save(m_file);
    // The old file is replaced as a whole: no numbered key of the old list remains.
    QCOMPARE(contents(m_file),
             QByteArray("[Servers]\r\nServer1=alpha.example\r\nServer2=gamma.example:7000\r\n"
                        "Count=2\r\n"));
    ServerListModel reloaded;
    reloaded.load(m_file);
    QCOMPARE(reloaded.addresses(), model.addresses());
}

void tst_ServerListModel::countThatIsNotANumberFails() {
    writeFile(m_file, "[Servers]\r\nCount=many\r\nServer1=alpha.example\r\n");
    ServerListModel model;
    try {
        model.load(m_file);
        // QFAIL records the failure and returns, so it is reached only if load() threw nothing.
        QFAIL("a Count that is not a number must fail the load");
    } catch (const Failure& failure) {
        QCOMPARE(failure.number(), int(Failure::TypeMismatch));
    }
    // The valid Server1 line must not be kept: a failed load leaves this new model empty and
    // unchanged.
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(!model.isChanged());
}

void tst_ServerListModel::add_data() {
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("result");

    using R = ServerListModel::AddResult;
    // Two characters is the shortest address accepted; the next row is one below the limit.
    QTest::newRow("two characters") << QStringList{} << "ab" << int(R::Added);
    QTest::newRow("one character") << QStringList{} << "a" << int(R::TooShort);
    QTest::newRow("empty") << QStringList{} << "" << int(R::TooShort);
    QTest::newRow("same address") << QStringList{"chat.example"} << "chat.example"
                                  << int(R::Duplicate);
    QTest::newRow("other letter case")
        << QStringList{"Chat.Example:7000"} << "chat.EXAMPLE:7000" << int(R::Duplicate);
    // The port belongs to the compared text, so the same host with and without a port makes two
    // entries.
    QTest::newRow("other port") << QStringList{"chat.example"} << "chat.example:7000"
                                << int(R::Added);
    // The duplicate check comes first: a one-character entry of the file is found again.
    QTest::newRow("duplicate before length") << QStringList{"x"} << "X" << int(R::Duplicate);
}

// The existing entries go in through a file rather than add(), because add() would refuse the
// one-character "x" and would mark the model as changed before the step under test.
void tst_ServerListModel::add() {
    QFETCH(QStringList, existing);
    QFETCH(QString, address);
    QFETCH(int, result);

    // For the list {"x"} this builds Count=1 and Server1=x; numbering starts at 1 while the list
    // index starts at 0.
    QByteArray file = "[Servers]\r\nCount=" + QByteArray::number(existing.size()) + "\r\n";
    for (int i = 0; i < existing.size(); ++i)
        file += "Server" + QByteArray::number(i + 1) + "=" + existing[i].toLatin1() + "\r\n";
    writeFile(m_file, file);
    ServerListModel model;
    model.load(m_file);
    // Also shows that loading applies no minimum length, since "x" has to come through.
    QCOMPARE(model.addresses(), existing);

    QCOMPARE(int(model.add(address)), result);
    if (result == int(ServerListModel::AddResult::Added)) {
        QCOMPARE(model.addresses(), existing + QStringList{address});
        QVERIFY(model.isChanged());
    } else {
        QCOMPARE(model.addresses(), existing);
        QVERIFY(!model.isChanged());
    }
}

// Row 0 holds "chat.example" and row 1 "other.example"; the text is entered for row 0. A refused
// rename keeps the old text and leaves the model unchanged, so no row sets both flags.
void tst_ServerListModel::rename_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<bool>("refused");

    QTest::newRow("same text") << "chat.example"
                               << "chat.example" << false << false;
    // Unlike the duplicate check of add(), the test for a changed name does respect letter case.
    QTest::newRow("letter case counts") << "Chat.example"
                                        << "Chat.example" << true << false;
    QTest::newRow("two characters") << "ab"
                                    << "ab" << true << false;
    QTest::newRow("one character") << "a"
                                   << "chat.example" << false << true;
    QTest::newRow("empty") << ""
                           << "chat.example" << false << true;
    // Renaming does not look for duplicates.
    QTest::newRow("duplicate") << "other.example"
                               << "other.example" << true << false;
}

void tst_ServerListModel::rename() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(bool, changed);
    QFETCH(bool, refused);

    ServerListModel model;
    model.add(QStringLiteral("chat.example"));
    model.add(QStringLiteral("other.example"));
    // Saving clears the mark set by the two add() calls, so isChanged() below reports the rename
    // alone.
    model.save(m_file);
    QVERIFY(!model.isChanged());

    // The spy records only signals sent after it is made, so it has to exist before setData().
    QSignalSpy refusals(&model, &ServerListModel::renameRefused);
    // The end of an in-place edit arrives as setData.
    model.setData(model.index(0), text);
    QCOMPARE(model.index(0).data().toString(), shown);
    QCOMPARE(model.isChanged(), changed);
    QCOMPARE(refusals.count(), refused ? 1 : 0);
}

void tst_ServerListModel::removeRow() {
    ServerListModel model;
    model.add(QStringLiteral("one.example"));
    model.add(QStringLiteral("two.example"));
    model.save(m_file);
    // With two entries the valid rows are 0 and 1. Row 2 is just past the end, and a refused
    // removal must not mark the model as changed.
    QVERIFY(!model.remove(2));
    QVERIFY(!model.remove(-1));
    QVERIFY(!model.isChanged());
    QVERIFY(model.remove(0));
    QCOMPARE(model.addresses(), QStringList{"two.example"});
    QVERIFY(model.isChanged());
}

void tst_ServerListModel::failedSaveKeepsTheOldFileAndTheChanges() {
    const QByteArray old = "[Servers]\r\nCount=1\r\nServer1=old.example\r\n";
    writeFile(m_file, old);
    ServerListModel model;
    model.load(m_file);
    model.add(QStringLiteral("new.example"));

    // A folder that nobody may write to: no new file can be made in it.
    const QFile::Permissions folder = QFile::permissions(m_dir->path());
    // Read and execute rights still let the old file be found and listed, while creating, renaming
    // or deleting an entry in the folder needs the write right that is taken away.
    QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::ExeOwner));
    bool failed = false;
    try {
        model.save(m_file);
    } catch (const Failure& failure) {
        failed = true;
        QCOMPARE(failure.number(), int(Failure::FileError));
    }
    // The rights come back before the checks below, since a failing check returns at once and the
    // temporary folder could not then be emptied.
    QVERIFY(QFile::setPermissions(m_dir->path(), folder));

    // Without this flag a save that threw nothing would skip the catch block unnoticed.
    QVERIFY(failed);
    QCOMPARE(contents(m_file), old);
    QVERIFY(model.isChanged());
    // The failed save must not leave a partial file beside the old one.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"IMServers.ini"});

    // Once the folder can be written again the same list saves.
    model.save(m_file);
    QVERIFY(!model.isChanged());
    QCOMPARE(ReadINI("Servers", "Server2", "", m_file), QStringLiteral("new.example"));
    QCOMPARE(ReadINI("Servers", "Count", "", m_file), QStringLiteral("2"));
}

// Port 6668 is left out of the text and other ports follow a colon: 7000 gives
// "chat.example:7000", and even the neighbouring 6669 is written out.
void tst_ServerListModel::currentServerText_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("text");
    QTest::newRow("default port") << "chat.example" << 6668 << "chat.example";
    QTest::newRow("other port") << "chat.example" << 7000 << "chat.example:7000";
    QTest::newRow("address") << "127.0.0.1" << 6669 << "127.0.0.1:6669";
}

void tst_ServerListModel::currentServerText() {
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, text);
    QCOMPARE(CurrentServerText(host, quint16(port)), text);
}

// These tests need no windows, so the variant that creates only a QCoreApplication is enough.
QTEST_GUILESS_MAIN(tst_ServerListModel)
#include "tst_serverlistmodel.moc"
