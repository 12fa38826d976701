/*
 * Writes small INI files into a temporary directory, runs LoadClientSettings on them and compares
 * the resulting record, and the messages raised on the way, with what is expected. The data-driven
 * test starts from defaults(), applies a row's field=value changes to that copy and compares both
 * records as text through describe(). RecordingMessages collects what ErrorReporter shows, so the
 * number, order and style of the reports can be checked. init() must run before a test body,
 * because it sets the paths that writeFile(), defaults() and the loader share and removes the file
 * of the run before.
 */
#include "desktop/apppaths.h"
#include "protocol/errorreporter.h"
#include "settings/clientsettings.h"
#include "settings/inifile.h"
#include "support/settingstestsupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using SettingsTest::RecordingMessages;

namespace {

// The record as one comparable text: every field in the record's order.
QString describe(const ClientSettings& s) {
    // The first arg() call fills %1 and %2 together, and a later one fills the lowest marker still
    // left. The calls must therefore stay in the order of the numbers; swapping two of them would
    // label values wrongly.
    return QStringLiteral("file=%1 UserLogin=%2,%3 UserLogout=%4,%5 ReceiveIM=%6,%7 Enter=%8,%9 "
                          "Exit=%10,%11 NewPM=%12 MinTray=%13 Emote=%14 InlineTimes=%15 "
                          "Notify=%16 KeepHistory=%17")
        .arg(s.SettingsFile, s.UserLogin)
        .arg(s.UserLoginEnabled)
        .arg(s.UserLogout)
        .arg(s.UserLogoutEnabled)
        .arg(s.ReceiveIM)
        .arg(s.ReceiveIMEnabled)
        .arg(s.Enter)
        .arg(s.EnterEnabled)
        .arg(s.Exit)
        .arg(s.ExitEnabled)
        .arg(s.NewPM)
        .arg(s.MinTray)
        .arg(s.Emote)
        .arg(s.InlineTimes)
        .arg(s.Notify)
        .arg(s.KeepHistory);
}

} // namespace

class TestClientSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void firstStartGivesTheDefaults();
    void load_data();
    void load();
    void failedStepKeepsThePreviousValue();
    void failuresAreReportedInStepOrder();
    void longSoundPathReadsAs127Characters();

private:
    void writeFile(const QByteArray& bytes);
    ClientSettings defaults() const;

    // Lives as long as the test object, so the rows and tests share one directory and a file left
    // by one would be seen by the next.
    QTemporaryDir m_dir;
    AppPaths m_paths;
};

// Qt Test calls this before each test function and again before each row of load_data().
void TestClientSettings::init() {
    QVERIFY(m_dir.isValid());
    m_paths.resourceDir = m_dir.filePath("resources");
    m_paths.configDir = m_dir.filePath("config");
    m_paths.dataDir = m_dir.filePath("data");
    // QFile does not create folders, so writeFile() could not open the settings file without this
    // directory.
    QVERIFY(QDir().mkpath(m_paths.configDir));
    // The result is ignored on purpose: on the first run there is nothing to remove.
    QFile::remove(m_paths.settingsFile());
}

// A failed QVERIFY returns from this helper only; the test is marked as failed, but the caller
// goes on. The file is flushed and closed when the local QFile goes out of scope, so the loader
// that runs next sees the whole text.
void TestClientSettings::writeFile(const QByteArray& bytes) {
    QFile file(m_paths.settingsFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// InlineTimes, Notify and KeepHistory are not assigned here. They keep what a new ClientSettings
// starts with, which is also what a load without those keys has to leave.
ClientSettings TestClientSettings::defaults() const {
    const QString sounds = m_paths.resourceDir + "/Sounds/";
    ClientSettings s;
    s.SettingsFile = m_paths.configDir + "/Parloq.ini";
    s.UserLogin = sounds + "UserLogin.wav";
    s.UserLogout = sounds + "UserLogout.wav";
    s.ReceiveIM = sounds + "ReceiveIM.wav";
    s.Enter = sounds + "Enter.wav";
    s.Exit = sounds + "Exit.wav";
    s.UserLoginEnabled = s.UserLogoutEnabled = s.ReceiveIMEnabled = s.EnterEnabled = s.ExitEnabled =
        1;
    s.NewPM = 1;
    s.MinTray = 0;
    s.Emote = 1;
    return s;
}

void TestClientSettings::firstStartGivesTheDefaults() {
    RecordingMessages messages;
    ErrorReporter reporter(messages);
    ClientSettings settings;
    LoadClientSettings(settings, m_paths, reporter);

    QCOMPARE(describe(settings), describe(defaults()));
    QVERIFY(messages.shown.isEmpty());
    QVERIFY(!QFile::exists(m_paths.settingsFile())); // loading writes nothing
}

void TestClientSettings::load_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("changes"); // field=value against the defaults
    QTest::addColumn<QList<int>>("reported"); // failure numbers, in order

    auto row = [](const char* tag, const QByteArray& file, const QStringList& changes,
                  const QList<int>& reported) {
        QTest::newRow(tag) << file << changes << reported;
    };
    row("saved values",
        "[Settings]\r\nNewPM=0\r\nMinTray=1\r\nEmote=0\r\n[Sounds]\r\n"
        "Exit=/snd/bye.wav\r\nExitEnabled=0\r\nReceiveIMEnabled=0\r\n",
        {"NewPM=0", "MinTray=1", "Emote=0", "Exit=/snd/bye.wav", "ExitEnabled=0",
         "ReceiveIMEnabled=0"},
        {});
    // A present but empty key counts as a failed conversion, unlike a missing one, which takes the
    // default 1. The expected 0 is what the new record held before the load.
    row("NewPM present but empty is reported and off", "[Settings]\r\nNewPM=\r\n", {"NewPM=0"},
        {13});
    row("NewPM missing stays on", "[Settings]\r\nMinTray=0\r\n", {}, {});
    // Section and key names match without regard to case, and lines that end in a bare line feed
    // are accepted.
    row("sounds section in small letters", "[sounds]\nenterenabled=0\n", {"EnterEnabled=0"}, {});
    row("grey check-box value is kept but not on", "[Settings]\r\nNewPM=2\r\n", {"NewPM=2"}, {});
    row("blanks and fractions", "[Settings]\r\nMinTray= 1 \r\nEmote=0.5\r\n",
        {"MinTray=1", "Emote=0"}, {});
    // Two of the five values fail, NewPM=x and EnterEnabled=yes, so 13 is expected twice while the
    // other three still arrive.
    row("a failed step does not stop the next ones",
        "[Settings]\r\nNewPM=x\r\nMinTray=1\r\n[Sounds]\r\nUserLogin=/a.wav\r\n"
        "EnterEnabled=yes\r\nUserLogoutEnabled=0\r\n",
        {"NewPM=0", "MinTray=1", "UserLogin=/a.wav", "EnterEnabled=0", "UserLogoutEnabled=0"},
        {13, 13});
    // The flags are 16-bit and end at 32767. 40000 is a number but does not fit, so it is reported
    // as 6 and not as 13.
    row("number out of range", "[Sounds]\r\nUserLoginEnabled=40000\r\n", {"UserLoginEnabled=0"},
        {6});
    row("empty sound path is kept empty", "[Sounds]\r\nReceiveIM=\r\n", {"ReceiveIM="}, {});
    row("Font-Size has no effect", "[Settings]\r\nFont-Size=30\r\n", {}, {});
    row("inline times on", "[Settings]\r\nInlineTimes=1\r\n", {"InlineTimes=1"}, {});
    row("inline times that are not a number are reported and off",
        "[Settings]\r\nInlineTimes=yes\r\nEmote=0\r\n", {"Emote=0"}, {13});
    row("notifications turned off", "[Settings]\r\nNotify=0\r\n", {"Notify=0"}, {});
    // Notify is missing from the changes because a failed conversion leaves the value the new
    // record started with. Emote=0 shows that the rest of the file still took effect.
    row("notifications value that does not convert is reported and kept on",
        "[Settings]\r\nNotify=off\r\nEmote=0\r\n", {"Emote=0"}, {13});
    row("history turned off", "[Settings]\r\nKeepHistory=0\r\n", {"KeepHistory=0"}, {});
    row("history setting not a number is reported and stays on",
        "[Settings]\r\nKeepHistory=no\r\nEmote=0\r\n", {"Emote=0"}, {13});
}

void TestClientSettings::load() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, changes);
    QFETCH(QList<int>, reported);

    writeFile(file);
    RecordingMessages messages;
    ErrorReporter reporter(messages);
    ClientSettings settings;
    LoadClientSettings(settings, m_paths, reporter);

    ClientSettings expected = defaults();
    for (const QString& change : changes) {
        const QString field = change.section('=', 0, 0);
        // Takes everything after the first equals sign, so a path may contain one itself.
        // "ReceiveIM=" gives an empty value, which is how a row expects an empty path.
        const QString value = change.section('=', 1);
        // For a path this gives 0, which does no harm because the text fields below use value
        // instead.
        const qint16 number = qint16(value.toInt());
        // Enter and UserLogout have no branch since no row changes them. A new row that names
        // another field needs a branch here, or it ends in the QFAIL.
        if (field == "NewPM")
            expected.NewPM = number;
        else if (field == "MinTray")
            expected.MinTray = number;
        else if (field == "Emote")
            expected.Emote = number;
        else if (field == "InlineTimes")
            expected.InlineTimes = number;
        else if (field == "Notify")
            expected.Notify = number;
        else if (field == "KeepHistory")
            expected.KeepHistory = number;
        else if (field == "EnterEnabled")
            expected.EnterEnabled = number;
        else if (field == "ExitEnabled")
            expected.ExitEnabled = number;
        else if (field == "ReceiveIMEnabled")
            expected.ReceiveIMEnabled = number;
        else if (field == "UserLoginEnabled")
            expected.UserLoginEnabled = number;
        else if (field == "UserLogoutEnabled")
            expected.UserLogoutEnabled = number;
        else if (field == "Exit")
            expected.Exit = value;
        else if (field == "UserLogin")
            expected.UserLogin = value;
        else if (field == "ReceiveIM")
            expected.ReceiveIM = value;
        else
            QFAIL(qPrintable("unknown field " + field));
    }
    QCOMPARE(describe(settings), describe(expected));

    // Comparing the sizes first ends the test on a mismatch, so the loop cannot index past the
    // recorded messages.
    QCOMPARE(messages.shown.size(), reported.size());
    for (qsizetype i = 0; i < reported.size(); ++i) {
        const QString start =
            QStringLiteral("Error #%1 was generated by Parloq\r\n\r\n").arg(reported[i]);
        QVERIFY2(messages.shown[i].text.startsWith(start), qPrintable(messages.shown[i].text));
        QCOMPARE(messages.shown[i].style, int(MsgBox::Warning));
        QCOMPARE(messages.shown[i].caption, QString());
    }
}

void TestClientSettings::failedStepKeepsThePreviousValue() {
    // A value that does not convert leaves what the record held; a value that does replaces it.
    writeFile("[Settings]\r\nNewPM=on\r\nMinTray=\r\nEmote=0\r\n");
    RecordingMessages messages;
    ErrorReporter reporter(messages);
    ClientSettings settings;
    // Starting from 1 tells a kept value from one reset to 0, which a new record could not show.
    settings.NewPM = 1;
    settings.MinTray = 1;
    settings.Emote = 1;
    LoadClientSettings(settings, m_paths, reporter);
    // QCOMPARE wants the same type on both sides, hence the qint16 around the literals.
    QCOMPARE(settings.NewPM, qint16(1));
    QCOMPARE(settings.MinTray, qint16(1));
    QCOMPARE(settings.Emote, qint16(0));
    QCOMPARE(messages.shown.size(), 2);
}

void TestClientSettings::failuresAreReportedInStepOrder() {
    // Steps run Settings first, then the paths, then the flags in the order Enter, Exit,
    // ReceiveIM, UserLogin, UserLogout, whatever the order of the file.
    writeFile("[Sounds]\r\nUserLogoutEnabled=x\r\nEnterEnabled=99999\r\n"
              "[Settings]\r\nEmote=?\r\n");
    RecordingMessages messages;
    ErrorReporter reporter(messages);
    ClientSettings settings;
    LoadClientSettings(settings, m_paths, reporter);
    QStringList numbers;
    // Picks the second word of the text: "Error #13 was generated by ..." gives "#13".
    for (const auto& shown : messages.shown)
        numbers << shown.text.section(' ', 1, 1);
    // Emote=? comes first although it is last in the file. EnterEnabled=99999 overflows and gives
    // 6, and UserLogoutEnabled=x follows with 13.
    QCOMPARE(numbers, (QStringList{"#13", "#6", "#13"}));
}

void TestClientSettings::longSoundPathReadsAs127Characters() {
    const QString path = "/" + QString(199, QLatin1Char('p'));
    QCOMPARE(path.size(), 200);
    // Creates the file as well, since init() has removed it.
    QVERIFY(WriteINI("Sounds", "Enter", path, m_paths.settingsFile()));
    RecordingMessages messages;
    ErrorReporter reporter(messages);
    ClientSettings settings;
    LoadClientSettings(settings, m_paths, reporter);
    // What remains is the slash and 126 of the 199 letters. The cut is silent, so no message is
    // expected.
    QCOMPARE(settings.Enter, path.left(127));
    QVERIFY(messages.shown.isEmpty());
}

// The loader needs no windows, so a core application is enough and the tests run without a
// display. The moc include has to follow because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(TestClientSettings)
#include "tst_clientsettings.moc"
