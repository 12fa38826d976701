// The settings dialog driven as a user drives it: what it shows on a first start, Save
// putting the values into memory and the file at once, Cancel and Esc changing nothing, the
// sound browse through the shared file dialog, the pages and the read-only sound boxes.

#include "contacts/buddylist.h"
#include "desktop/fonttoolbar.h"
#include "messaging/conversationview.h"
#include "messaging/initmessageview.h"
#include "settings/clientsettings.h"
#include "settings/fontsettings.h"
#include "settings/frmsettings.h"
#include "settings/inifile.h"
#include "support/testsupport.h"
#include "support/windowtestcontext.h"
#include "wire/wirecodec.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>

#include <memory>

namespace {

// The record's values as text, for comparing one record with another.
QStringList values(const ClientSettings& s) {
    // Reconnect is included, and a new field of the record has to be added here too, or the tests
    // that compare whole records would not notice a change in it.
    return {s.SettingsFile,
            s.UserLogin,
            QString::number(s.UserLoginEnabled),
            s.UserLogout,
            QString::number(s.UserLogoutEnabled),
            s.ReceiveIM,
            QString::number(s.ReceiveIMEnabled),
            s.Enter,
            QString::number(s.EnterEnabled),
            s.Exit,
            QString::number(s.ExitEnabled),
            QString::number(s.NewPM),
            QString::number(s.MinTray),
            QString::number(s.Emote),
            QString::number(s.InlineTimes),
            QString::number(s.Notify),
            QString::number(s.KeepHistory),
            QString::number(s.Reconnect)};
}

// Indexed by the dialog's row number, which is also the digit in snd0, chkPlay0 and cmd0. Row 4 is
// therefore ReceiveIM; the record lists its fields in another order.
const char* const Events[] = {"UserLogin", "UserLogout", "Enter", "Exit", "ReceiveIM"};

// A click on the box's tick square, as a user clicks it.
void clickBox(QCheckBox* box) {
    // The tick square sits at the left edge, so half the height serves for both coordinates. The
    // default click in the middle could miss the part that toggles when the box is wider than its
    // label.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->height() / 2, box->height() / 2));
}

} // namespace

class tst_frmSettings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void firstStartShowsTheDefaults();
    void saveChangesMemoryAndFileAtOnce();
    void theNextEventSoundFollowsTheSave();
    void fontIsForWindowsOpenedAfterwards();
    void soundsAndFontNamedInAnyScriptAreKeptExactly_data();
    void soundsAndFontNamedInAnyScriptAreKeptExactly();
    void leavingWithoutSaveChangesNothing_data();
    void leavingWithoutSaveChangesNothing();
    void escWithAModifierDoesNotClose();
    void browseAsksTheSharedFileDialog();
    void browseThatIsCancelledOrFindsNoFileChangesNothing_data();
    void browseThatIsCancelledOrFindsNoFileChangesNothing();
    void loadSkipsWhatCannotBeShown();
    void alwaysOpensOnTheGeneralPage();
    void soundBoxesAreReadOnlyAndSelectOnFocus();
    void hasNoCloseBox();

private:
    // Creates and shows a dialog and keeps it in m_dialog. That pointer follows a single dialog,
    // so tests that reopen wait first until the former one is gone.
    frmSettings* open();
    template <class T>
    T* control(const QString& name) {
        // Looks the control up by object name and type. A missing one aborts the run, because
        // QVERIFY cannot be used in a function that returns a value and a null result would crash
        // the caller.
        T* found = m_dialog ? m_dialog->findChild<T*>(name) : nullptr;
        if (!found)
            qFatal("no control %s", qPrintable(name));
        return found;
    }
    QLineEdit* snd(int i) { return control<QLineEdit>(QStringLiteral("snd%1").arg(i)); }
    QCheckBox* chkPlay(int i) { return control<QCheckBox>(QStringLiteral("chkPlay%1").arg(i)); }
    QString newWaveFile(const QString& name);

    // Holds the paths, the record, the recorded messages and sounds and the file dialog's answers.
    // It is built anew for each test and row, so no state carries over.
    std::unique_ptr<WindowTestContext> m_t;
    // Becomes null by itself when the dialog is deleted, which the tests use as the sign that it
    // has closed.
    QPointer<frmSettings> m_dialog;
};

void tst_frmSettings::init() {
    m_t = std::make_unique<WindowTestContext>();
    QVERIFY(m_t->home.isValid());
    // The start-up's load, on a first start: there is no settings file.
    LoadClientSettings(m_t->settings(), m_t->paths, m_t->reporter);
    // A message here would be counted later by the tests that expect none.
    QCOMPARE(m_t->messages.count(), 0);
}

// The dialog works on services that belong to the context, so it has to go first. When it has
// already closed, the pointer is null and the delete does nothing.
void tst_frmSettings::cleanup() {
    delete m_dialog.data();
    m_t.reset();
}

frmSettings* tst_frmSettings::open() {
    m_dialog = new frmSettings(m_t->settingsServices(), m_t->view.owner.get());
    // Registers the dialog so that windows.find() can look it up.
    m_t->windows.add(m_dialog);
    m_dialog->show();
    // Mouse clicks and focus need a window that is really on the screen. A timeout gives a warning
    // only, and the test then goes on.
    if (!QTest::qWaitForWindowExposed(m_dialog))
        qWarning("dialog not exposed");
    return m_dialog;
}

// Four bytes are enough: the tests need a file that exists, not one that plays. The folder must
// exist already, and the file is closed on return.
QString tst_frmSettings::newWaveFile(const QString& name) {
    const QString path = m_t->home.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("RIFF") != 4)
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void tst_frmSettings::firstStartShowsTheDefaults() {
    open();
    QCOMPARE(m_dialog->windowTitle(), QStringLiteral("IM Client Settings"));
    QVERIFY(control<QCheckBox>("chkNewPM")->isChecked());
    QVERIFY(!control<QCheckBox>("chkMinTray")->isChecked());
    QVERIFY(control<QCheckBox>("chkKeepHistory")->isChecked());
    QVERIFY(control<QCheckBox>("chkEmotions")->isChecked());
    // Conversations look as designed until the user asks for the times.
    QVERIFY(!control<QCheckBox>("chkInlineTimes")->isChecked());
    QVERIFY(control<QCheckBox>("chkNotify")->isChecked());
    QVERIFY(control<QCheckBox>("chkReconnect")->isChecked());
    const QString soundsDir = m_t->paths.resourceDir + QStringLiteral("/Sounds/");
    for (int i = 0; i < frmSettings::SoundRows; ++i) {
        QCOMPARE(snd(i)->text(), soundsDir + QLatin1String(Events[i]) + QStringLiteral(".wav"));
        // Comparing the text alone would pass for a path that leads nowhere, so the default sound
        // files have to be there too.
        QVERIFY(QFile::exists(snd(i)->text()));
        QCOMPARE(chkPlay(i)->checkState(), Qt::Checked);
    }
    auto* font = control<FontToolbar>("FontToolbar1");
    QCOMPARE(font->FontName(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(font->FontSize(), qint16(10));
    QVERIFY(!font->Bold());
    QVERIFY(!font->Italic());
    QVERIFY(!font->Underlined());
    QVERIFY(!font->SmilieVisible());
    // Opening writes nothing.
    QVERIFY(!QFile::exists(m_t->settingsFile()));
    QCOMPARE(m_t->messages.count(), 0);
}

// Runs through a whole edit: changes on all three pages, a check that nothing has moved yet, Save,
// then the record, the file, a fresh load and a reopened dialog. The values asserted later depend
// on the clicks made here.
void tst_frmSettings::saveChangesMemoryAndFileAtOnce() {
    const QString chosen = newWaveFile(QStringLiteral("chime.wav"));
    open();
    // Receive IM silenced, the tray option and the times on, desktop notifications off,
    // another login sound, another default font.
    clickBox(control<QCheckBox>("chkMinTray"));
    clickBox(control<QCheckBox>("chkInlineTimes"));
    clickBox(control<QCheckBox>("chkNotify"));
    clickBox(control<QCheckBox>("chkReconnect"));
    // The controls of a page that is not shown are disabled, so the sound page has to be current
    // before its boxes and buttons can be clicked.
    control<QTabBar>("TabStrip1")->setCurrentIndex(2);
    clickBox(chkPlay(4));
    QVERIFY(!chkPlay(4)->isChecked());
    // Set before the click, because the browse takes its answer from here.
    m_t->fileDialogs.path = chosen;
    QTest::mouseClick(control<QPushButton>("cmd0"), Qt::LeftButton);
    QCOMPARE(snd(0)->text(), chosen);
    control<QTabBar>("TabStrip1")->setCurrentIndex(1);
    auto* font = control<FontToolbar>("FontToolbar1");
    // Italic is left alone on purpose, so the saved font must show False for it among the changed
    // values.
    font->setFontName(QStringLiteral("Courier New"));
    font->setFontSize(12);
    font->setBold(true);
    font->setUnderlined(true);

    // Nothing has changed before Save.
    QCOMPARE(m_t->settings().ReceiveIMEnabled, qint16(1));
    // Sampled from the record before Save, so a dialog that wrote straight through on each click
    // would fail here.
    QCOMPARE(m_t->settings().MinTray, qint16(0));
    QCOMPARE(m_t->settings().Notify, qint16(1));
    QCOMPARE(m_t->settings().Reconnect, qint16(1));
    QVERIFY(!QFile::exists(m_t->settingsFile()));

    QTest::mouseClick(control<QPushButton>("cmdSave"), Qt::LeftButton);

    // A reference to the record itself, so the checks see what Save wrote into memory and not a
    // copy.
    const ClientSettings& s = m_t->settings();
    QCOMPARE(s.ReceiveIMEnabled, qint16(0));
    QCOMPARE(s.MinTray, qint16(1));
    QCOMPARE(s.UserLogin, chosen);
    // This flag and the next two were not touched, and saving must not disturb them.
    QCOMPARE(s.UserLoginEnabled, qint16(1));
    QCOMPARE(s.NewPM, qint16(1));
    QCOMPARE(s.Emote, qint16(1));
    QCOMPARE(s.InlineTimes, qint16(1));
    QCOMPARE(s.Notify, qint16(0));
    QCOMPARE(s.Reconnect, qint16(0));

    const QString file = m_t->settingsFile();
    // With an empty default a missing key reads as empty and fails the comparison, so these lines
    // also prove that the key was written.
    QCOMPARE(ReadINI("Sounds", "ReceiveIMEnabled", "", file), QStringLiteral("0"));
    QCOMPARE(ReadINI("Sounds", "UserLoginEnabled", "", file), QStringLiteral("1"));
    QCOMPARE(ReadINI("Sounds", "UserLogin", "", file), chosen);
    // The exit sound was not changed, yet its path is in the file: Save writes the untouched
    // values too.
    QCOMPARE(ReadINI("Sounds", "Exit", "", file), s.Exit);
    QCOMPARE(ReadINI("Settings", "MinTray", "", file), QStringLiteral("1"));
    QCOMPARE(ReadINI("Settings", "NewPM", "", file), QStringLiteral("1"));
    QCOMPARE(ReadINI("Settings", "Emote", "", file), QStringLiteral("1"));
    QCOMPARE(ReadINI("Settings", "InlineTimes", "", file), QStringLiteral("1"));
    QCOMPARE(ReadINI("Settings", "Notify", "", file), QStringLiteral("0"));
    QCOMPARE(ReadINI("Settings", "KeepHistory", "", file), QStringLiteral("1"));
    QCOMPARE(ReadINI("Settings", "Reconnect", "", file), QStringLiteral("0"));
    // The font in the forms the conversation windows read when they open.
    const FontSettingsText saved = ReadFontSettingsText(file);
    QCOMPARE(saved.name, QStringLiteral("Courier New"));
    QCOMPARE(saved.size, QStringLiteral("12"));
    QCOMPARE(saved.bold, QStringLiteral("True"));
    QCOMPARE(saved.italic, QStringLiteral("False"));
    QCOMPARE(saved.underlined, QStringLiteral("True"));

    // The memory record and the file agree: a fresh load gives the same record.
    ClientSettings reloaded;
    LoadClientSettings(reloaded, m_t->paths, m_t->reporter);
    // Compares the whole record, which also covers the fields that have no check of their own
    // above.
    QCOMPARE(values(reloaded), values(s));

    // Save closes the dialog; the next opening shows the saved values.
    QTRY_VERIFY(m_dialog.isNull());
    // The dialog must have left the window list as well, or a later search would find a window
    // that no longer exists.
    QCOMPARE(m_t->windows.find<frmSettings>(), nullptr);
    open();
    QCOMPARE(chkPlay(4)->checkState(), Qt::Unchecked);
    QVERIFY(control<QCheckBox>("chkMinTray")->isChecked());
    QVERIFY(control<QCheckBox>("chkInlineTimes")->isChecked());
    QCOMPARE(snd(0)->text(), chosen);
    QCOMPARE(control<FontToolbar>("FontToolbar1")->FontName(), QStringLiteral("Courier New"));
    QCOMPARE(control<FontToolbar>("FontToolbar1")->FontSize(), qint16(12));
    QVERIFY(control<FontToolbar>("FontToolbar1")->Bold());
}

void tst_frmSettings::theNextEventSoundFollowsTheSave() {
    // The buddy list plays the log-on and log-off sounds from the settings in memory.
    BuddyList buddies(m_t->session, m_t->reporter, m_t->settings(), m_t->sounds, m_t->clock);
    // The list is built before the dialog opens and is not rebuilt afterwards, so what it plays
    // after Save shows that it follows the live record. The two buddies give one log-on before the
    // save and one after it.
    buddies.HandleBL(
        BuildBuddyList({{false, QStringLiteral("alice1")}, {false, QStringLiteral("bobby1")}}));
    buddies.HandleLOn(QStringLiteral("alice1"));
    QCOMPARE(m_t->sounds.played, QStringList{m_t->settings().UserLogin});
    // Emptied after each check, so the next comparison sees the sounds of the next step alone.
    m_t->sounds.played.clear();

    const QString chosen = newWaveFile(QStringLiteral("knock.wav"));
    open();
    control<QTabBar>("TabStrip1")->setCurrentIndex(2);
    m_t->fileDialogs.path = chosen;
    QTest::mouseClick(control<QPushButton>("cmd0"), Qt::LeftButton);
    // Row 1 is the log-off sound; its path stays, but it will no longer be played.
    clickBox(chkPlay(1));
    QVERIFY(!chkPlay(1)->isChecked());
    // Not before Save.
    buddies.HandleLOff(QStringLiteral("alice1"));
    // The box is already unticked in the dialog, yet the sound still plays, because the record has
    // not changed.
    QCOMPARE(m_t->sounds.played, QStringList{m_t->settings().UserLogout});
    m_t->sounds.played.clear();
    QTest::mouseClick(control<QPushButton>("cmdSave"), Qt::LeftButton);

    // At once after it: the new log-on sound, and no log-off sound.
    buddies.HandleLOn(QStringLiteral("bobby1"));
    buddies.HandleLOff(QStringLiteral("bobby1"));
    // A single entry settles both halves: the log-on played the new file, and the log-off that
    // followed it added nothing.
    QCOMPARE(m_t->sounds.played, QStringList{chosen});
}

// Two toolbars are prepared in the same way, one before the save and one after it, so a difference
// between them can only come from the time at which the file was read.
void tst_frmSettings::fontIsForWindowsOpenedAfterwards() {
    // A conversation window that is open already, prepared as every one is when it opens.
    ConversationView openView;
    FontToolbar openToolbar(m_t->paths.smiliesDir(), m_t->beeper, FontToolbarDesign());
    InitMessageView(openView, openToolbar, m_t->settings().SettingsFile);
    // No settings file exists at this point, so the default font is what the window starts with.
    QCOMPARE(openToolbar.FontName(), QStringLiteral("MS Sans Serif"));

    open();
    control<QTabBar>("TabStrip1")->setCurrentIndex(1);
    auto* font = control<FontToolbar>("FontToolbar1");
    font->setFontName(QStringLiteral("Georgia"));
    font->setFontSize(14);
    font->setItalic(true);
    QTest::mouseClick(control<QPushButton>("cmdSave"), Qt::LeftButton);
    // Waits for the dialog to be gone, so that the work of the save is over before the windows are
    // compared.
    QTRY_VERIFY(m_dialog.isNull());

    // The open window keeps its font; a window opened afterwards starts with the new one.
    QCOMPARE(openToolbar.FontName(), QStringLiteral("MS Sans Serif"));
    // Size and style are checked along with the name, since a partial update of an open window
    // would be wrong too.
    QCOMPARE(openToolbar.FontSize(), qint16(10));
    QVERIFY(!openToolbar.Italic());
    ConversationView laterView;
    FontToolbar laterToolbar(m_t->paths.smiliesDir(), m_t->beeper, FontToolbarDesign());
    InitMessageView(laterView, laterToolbar, m_t->settings().SettingsFile);
    QCOMPARE(laterToolbar.FontName(), QStringLiteral("Georgia"));
    QCOMPARE(laterToolbar.FontSize(), qint16(14));
    QVERIFY(laterToolbar.Italic());
    // Bold and underline were not set, so they must come back off next to the saved italic.
    QVERIFY(!laterToolbar.Bold());
    QVERIFY(!laterToolbar.Underlined());
}

// A sound file whose folder and name, and a font whose name, lie beyond Windows-1252: saved
// in UTF-8, read back exactly by the start-up's load and shown exactly by the dialog again.
void tst_frmSettings::soundsAndFontNamedInAnyScriptAreKeptExactly_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("font");
    QTest::newRow("Cyrillic") << "Звуки"
                              << "звонок.wav"
                              << "Шрифт Тест";
    QTest::newRow("Greek") << "Ήχοι"
                           << "κουδούνι.wav"
                           << "Γραμματοσειρά";
    QTest::newRow("Chinese and Korean") << "声音"
                                        << "铃声 벨.wav"
                                        << "思源黑体";
    // These characters take two UTF-16 units and four UTF-8 bytes each, so code that cuts or
    // converts unit by unit would damage them.
    QTest::newRow("emoji beyond the BMP") << "😀 sounds"
                                          << "𝄞 bell 🎉.wav"
                                          << "Emoji 😀";
}

void tst_frmSettings::soundsAndFontNamedInAnyScriptAreKeptExactly() {
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, font);
    // The folder has to be made first, because opening a file for writing does not create it.
    QVERIFY(QDir(m_t->home.path()).mkdir(folder));
    const QString chosen = newWaveFile(folder + QLatin1Char('/') + name);
    open();
    control<QTabBar>("TabStrip1")->setCurrentIndex(2);
    m_t->fileDialogs.path = chosen;
    QTest::mouseClick(control<QPushButton>("cmd4"), Qt::LeftButton);
    QCOMPARE(snd(4)->text(), chosen);
    control<QTabBar>("TabStrip1")->setCurrentIndex(1);
    control<FontToolbar>("FontToolbar1")->setFontName(font);
    QTest::mouseClick(control<QPushButton>("cmdSave"), Qt::LeftButton);
    QTRY_VERIFY(m_dialog.isNull());

    // Looks at the raw bytes, because an encoding that is wrong in the same way on writing and
    // reading would pass a round trip. The line end after the path shows that nothing follows it,
    // and a failure prints the whole file.
    const QByteArray bytes = TestSupport::readBytes(m_t->settingsFile());
    QVERIFY2(bytes.contains("=" + chosen.toUtf8() + "\r\n"), bytes.constData());
    QVERIFY2(bytes.contains("=" + font.toUtf8()), bytes.constData());
    ClientSettings reloaded;
    LoadClientSettings(reloaded, m_t->paths, m_t->reporter);
    // The loader and the font reader are separate readers of the same file, so both are asked.
    QCOMPARE(reloaded.ReceiveIM, chosen);
    QCOMPARE(ReadFontSettingsText(m_t->settingsFile()).name, font);
    open();
    QCOMPARE(snd(4)->text(), chosen);
    QCOMPARE(control<FontToolbar>("FontToolbar1")->FontName(), font);
    // Covers the fresh load and the reopened dialog as well as the save.
    QCOMPARE(m_t->messages.count(), 0);
}

void tst_frmSettings::leavingWithoutSaveChangesNothing_data() {
    QTest::addColumn<bool>("byEsc");
    QTest::newRow("Cancel") << false;
    QTest::newRow("Esc") << true;
}

// Changes something on each of the three pages, leaves by the way the row names, and then checks
// the record, the file and a reopened dialog.
void tst_frmSettings::leavingWithoutSaveChangesNothing() {
    QFETCH(bool, byEsc);
    // A copy as text: settings() gives the live record, which would be equal to itself whatever
    // the dialog did.
    const QStringList before = values(m_t->settings());
    const QString chosen = newWaveFile(QStringLiteral("other.wav"));
    open();
    clickBox(control<QCheckBox>("chkEmotions"));
    QVERIFY(!control<QCheckBox>("chkEmotions")->isChecked());
    control<QTabBar>("TabStrip1")->setCurrentIndex(2);
    clickBox(chkPlay(1));
    QVERIFY(!chkPlay(1)->isChecked());
    m_t->fileDialogs.path = chosen;
    control<QPushButton>("cmd4")->click();
    QCOMPARE(snd(4)->text(), chosen);
    control<FontToolbar>("FontToolbar1")->setItalic(true);
    // The emotions box is on the first page and can take the focus only while that page is shown.
    control<QTabBar>("TabStrip1")->setCurrentIndex(0);

    if (byEsc) {
        // The key goes to a control inside the dialog, as it does for a user, so Esc has to work
        // wherever the focus is and not just on the dialog itself.
        control<QCheckBox>("chkEmotions")->setFocus();
        QTest::keyClick(control<QCheckBox>("chkEmotions"), Qt::Key_Escape);
    } else {
        QTest::mouseClick(control<QPushButton>("cmdCancel"), Qt::LeftButton);
    }
    QTRY_VERIFY(m_dialog.isNull());
    QCOMPARE(values(m_t->settings()), before);
    // No file existed before, so one that appears now would mean that leaving had saved something.
    QVERIFY(!QFile::exists(m_t->settingsFile()));

    open();
    // The new dialog must be filled from the record, without the abandoned edits of the former
    // one.
    QCOMPARE(snd(4)->text(), m_t->settings().ReceiveIM);
    QVERIFY(chkPlay(1)->isChecked());
    QVERIFY(!control<FontToolbar>("FontToolbar1")->Italic());
}

void tst_frmSettings::escWithAModifierDoesNotClose() {
    open();
    for (Qt::KeyboardModifier held : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier}) {
        QTest::keyClick(m_dialog, Qt::Key_Escape, held);
        // Closing may be carried out by events that are still queued. Without this turn of the
        // event loop a dialog on its way out would still look open to the next checks.
        QTest::qWait(0);
        QVERIFY(!m_dialog.isNull());
        QVERIFY(m_dialog->isVisible());
    }
    // Enter does not save either: there is no default button.
    QTest::keyClick(m_dialog, Qt::Key_Return);
    QTest::qWait(0);
    QVERIFY(m_dialog->isVisible());
    // A missing file rules out a save that left the dialog open.
    QVERIFY(!QFile::exists(m_t->settingsFile()));
}

// Reads the request that reached the file dialog and compares each of its parts. The title names
// the event of the row, so two rows are tried.
void tst_frmSettings::browseAsksTheSharedFileDialog() {
    open();
    // What another user of the shared dialog left behind does not carry over.
    m_t->ctlCD.setFilter(QStringLiteral("Text Document (*.txt)|*.txt|All Files|*.*"));
    // Filter and title are given foreign values first, so the checks fail if the browse does not
    // set its own.
    m_t->ctlCD.setDialogTitle(QStringLiteral("Save As"));
    // No path counts as a cancelled dialog; the request is recorded all the same.
    m_t->fileDialogs.path.reset();
    control<QTabBar>("TabStrip1")->setCurrentIndex(2);
    QTest::mouseClick(control<QPushButton>("cmd3"), Qt::LeftButton);

    QCOMPARE(m_t->fileDialogs.requests.size(), 1);
    // Refers to an element of the list, so it must not be used after the clear() further down.
    const FileDialogRequest& request = m_t->fileDialogs.requests.first();
    QCOMPARE(request.kind, FileDialogRequest::Open);
    QCOMPARE(request.title, QStringLiteral("Browse For *.WAV File: Exit Conference:"));
    QCOMPARE(request.initDir, m_t->paths.resourceDir + QStringLiteral("/Sounds/"));
    QCOMPARE(request.filters,
             (QList<FileFilter>{{QStringLiteral("Wav Sound Files (*.wav)"), {"*.wav"}}}));
    // The index counts from 1, so this is the first and only filter.
    QCOMPARE(request.filterIndex, 1);
    // The cast makes both sides the same pointer type for QCOMPARE.
    QCOMPARE(request.owner, static_cast<QObject*>(m_dialog.data()));

    m_t->fileDialogs.requests.clear();
    QTest::mouseClick(control<QPushButton>("cmd0"), Qt::LeftButton);
    QCOMPARE(m_t->fileDialogs.requests.first().title,
             QStringLiteral("Browse For *.WAV File: User Login:"));
}

void tst_frmSettings::browseThatIsCancelledOrFindsNoFileChangesNothing_data() {
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("cancelled") << true;
    QTest::newRow("file no longer there") << false;
}

void tst_frmSettings::browseThatIsCancelledOrFindsNoFileChangesNothing() {
    QFETCH(bool, cancelled);
    open();
    control<QTabBar>("TabStrip1")->setCurrentIndex(2);
    const QString before = snd(2)->text();
    if (cancelled)
        m_t->fileDialogs.path.reset();
    else
        m_t->fileDialogs.path = m_t->home.filePath(QStringLiteral("gone.wav"));
    control<QPushButton>("cmd2")->click();
    // Proves that the question was asked; without it, a click that did nothing would also leave
    // the text unchanged and pass.
    QCOMPARE(m_t->fileDialogs.requests.size(), 1);
    QCOMPARE(snd(2)->text(), before);
    QCOMPARE(m_t->messages.count(), 0);
}

// Fills the record and the font keys with values the controls cannot take, opens the dialog, then
// saves to see what is written back in their place.
void tst_frmSettings::loadSkipsWhatCannotBeShown() {
    // A flag that no check box can show, a grey one, and font keys of which two do not convert.
    m_t->settings().EnterEnabled = 5;
    // 2 is the value of Qt's partly checked state, so this one can be shown, while the 5 above
    // matches no state.
    m_t->settings().NewPM = 2;
    const QString file = m_t->settingsFile();
    // The dialog must read the same file that the font keys below are written to.
    m_t->settings().SettingsFile = file;
    WriteINI("Font", "Name", "Verdana", file);
    WriteINI("Font", "Size", "large", file);
    WriteINI("Font", "Bold", "maybe", file);
    WriteINI("Font", "Italic", "1", file);
    WriteINI("Font", "Underlined", "False", file);

    open();
    // Row 2 is Enter. A flag of 5 leaves the box unticked and does not count as on.
    QCOMPARE(chkPlay(2)->checkState(), Qt::Unchecked);
    QCOMPARE(control<QCheckBox>("chkNewPM")->checkState(), Qt::PartiallyChecked);
    auto* font = control<FontToolbar>("FontToolbar1");
    QCOMPARE(font->FontName(), QStringLiteral("Verdana"));
    QCOMPARE(font->FontSize(), qint16(10)); // the toolbar's own value
    // "maybe" is skipped like the size, and Bold keeps the toolbar's own state.
    QVERIFY(!font->Bold());
    QVERIFY(font->Italic()); // later keys are still read
    QCOMPARE(m_t->messages.count(), 0);

    // The grey state is kept as it is shown; it is written back as its value.
    QTest::mouseClick(control<QPushButton>("cmdSave"), Qt::LeftButton);
    QCOMPARE(m_t->settings().NewPM, qint16(2));
    QCOMPARE(ReadINI("Settings", "NewPM", "", file), QStringLiteral("2"));
    // The unreadable "large" is replaced by the size the toolbar was showing, so the save leaves a
    // value that converts.
    QCOMPARE(ReadINI("Font", "Size", "", file), QStringLiteral("10"));
}

void tst_frmSettings::alwaysOpensOnTheGeneralPage() {
    open();
    auto* tabs = control<QTabBar>("TabStrip1");
    QCOMPARE(tabs->count(), 3);
    QCOMPARE(tabs->tabText(0), QStringLiteral("General Settings"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Default Font Settings"));
    QCOMPARE(tabs->tabText(2), QStringLiteral("Sound Settings"));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(tabs->tabToolTip(i), tabs->tabText(i));
    QCOMPARE(control<QGroupBox>("Frame3")->title(), QStringLiteral("Sound Files:"));

    // Clicks the middle of the third tab instead of setting the index, so the path from the mouse
    // to the page change is tested too.
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(2).center());
    // Pages count from 1 and tabs from 0, so tab 2 shows page 3, which is Frame3.
    QCOMPARE(m_dialog->currentPage(), 3);
    QVERIFY(control<QWidget>("Frame3")->isVisible());
    QVERIFY(control<QWidget>("Frame3")->isEnabled());
    // Hidden pages are disabled as well.
    QVERIFY(!control<QWidget>("Frame1")->isEnabled());
    QVERIFY(!control<QWidget>("Frame1")->isVisible());

    QTest::mouseClick(control<QPushButton>("cmdCancel"), Qt::LeftButton);
    QTRY_VERIFY(m_dialog.isNull());
    open();
    // Fetched again because the old pointer belonged to the dialog that has just been deleted.
    tabs = control<QTabBar>("TabStrip1");
    // The former dialog was left on the third page, so index 0 shows that the page is not
    // remembered.
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(m_dialog->currentPage(), 1);
    QVERIFY(control<QWidget>("Frame1")->isVisible());
    QVERIFY(control<QWidget>("Frame1")->isEnabled());
    QVERIFY(!control<QWidget>("Frame2")->isEnabled());
    QVERIFY(!control<QWidget>("Frame3")->isEnabled());
}

void tst_frmSettings::soundBoxesAreReadOnlyAndSelectOnFocus() {
    open();
    control<QTabBar>("TabStrip1")->setCurrentIndex(2);
    QLineEdit* box = snd(1);
    const QString path = box->text();
    // With an empty path the checks on selection and typing below would pass without proving
    // anything.
    QVERIFY(!path.isEmpty());
    QTest::mouseClick(box, Qt::LeftButton);
    // Retried because the selection may be made only after the click itself has been handled.
    QTRY_COMPARE(box->selectedText(), path);
    // The whole text is selected, so in an editable box the first key would replace the entire
    // path.
    QTest::keyClicks(box, "typed");
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClick(box, Qt::Key_Delete);
    QCOMPARE(box->text(), path);
}

void tst_frmSettings::hasNoCloseBox() {
    open();
    // The flag asks the window system for a close button; without it the user leaves through Save,
    // Cancel or Esc.
    QVERIFY(!(m_dialog->windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(m_dialog->windowFlags() & Qt::WindowTitleHint);
    // Not modal, so the other windows stay usable while the settings are open.
    QVERIFY(!m_dialog->isModal());
}

// Real widgets need a full application object, so this test uses QTEST_MAIN and not the form
// without a GUI.
QTEST_MAIN(tst_frmSettings)
#include "tst_frmsettings.moc"
