/*
 * Runs a three-page settings dialog whose controls hold the only copy of the user's edits until
 * Save. The constructor builds the controls and then Form_Load fills them, the check boxes and
 * sound paths from the shared ClientSettings and the font from the settings file. cmdSave_Click
 * copies the controls to memory, writes the file, emits saved() and closes. Cancel, Esc and
 * reject() also go through close(), so closeEvent is the one place where the dialog leaves the
 * window list. The Rows table ties each sound row to its keys and its settings fields.
 */
#include "settings/frmsettings.h"

#include "desktop/apppaths.h"
#include "desktop/commondialog.h"
#include "desktop/fonttoolbar.h"
#include "desktop/windowlist.h"
#include "protocol/errorreporter.h"
#include "settings/checkboxvalue.h"
#include "settings/clientsettings.h"
#include "settings/fontsettings.h"
#include "settings/historysetting.h"
#include "settings/inifile.h"
#include "settings/inlinetimes.h"
#include "settings/notificationsetting.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

namespace {

const QString SettingsSection = QStringLiteral("Settings");
const QString SoundsSection = QStringLiteral("Sounds");

// Each sound row: its caption, its keys and its two fields of ClientSettings.
struct SoundRow {
    const char* label;
    const char* pathKey;
    const char* flagKey;
    QString ClientSettings::*path;
    qint16 ClientSettings::*flag;
};
// Form_Load and cmdSave_Click index this table by the same row number as snd and chkPlay, so its
// order fixes what each row on the page means. If SoundRows grew without a new entry here, the
// extra row would be zero-filled and its null member pointers would be applied.
const SoundRow Rows[frmSettings::SoundRows] = {
    {"User Login:", "UserLogin", "UserLoginEnabled", &ClientSettings::UserLogin,
     &ClientSettings::UserLoginEnabled},
    {"User Logout:", "UserLogout", "UserLogoutEnabled", &ClientSettings::UserLogout,
     &ClientSettings::UserLogoutEnabled},
    {"Enter Conference:", "Enter", "EnterEnabled", &ClientSettings::Enter,
     &ClientSettings::EnterEnabled},
    {"Exit Conference:", "Exit", "ExitEnabled", &ClientSettings::Exit,
     &ClientSettings::ExitEnabled},
    {"Receive IM:", "ReceiveIM", "ReceiveIMEnabled", &ClientSettings::ReceiveIM,
     &ClientSettings::ReceiveIMEnabled},
};

const char* const TabCaptions[] = {"General Settings", "Default Font Settings", "Sound Settings"};

QString checkValueText(const QCheckBox* box) {
    return QString::number(checkValue(box));
}

// A box shown grey goes back to two states once the user has clicked it, as a user cannot
// choose the grey state.
QCheckBox* newCheckBox(const QString& caption, const QString& name, QWidget* parent) {
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(name);
    // Setting the state to partially checked makes Qt turn tristate on by itself, which is how a
    // stored grey value can be shown. clicked() is not emitted by setCheckState, so loading leaves
    // the grey state alone and only a click ends it.
    QObject::connect(box, &QCheckBox::clicked, box, [box] { box->setTristate(false); });
    return box;
}

} // namespace

frmSettings::frmSettings(const Services& services, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , m_services(services) {
    setObjectName(QStringLiteral("frmSettings"));
    // close() deletes the dialog, so it must be created with new, and no pointer to it may be used
    // after it has closed.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("IM Client Settings"));
    setModal(false);
    // Form_Load uses the controls without null checks, so they have to exist first.
    buildControls();
    Form_Load();
}

frmSettings::~frmSettings() = default;

QString frmSettings::soundLabel(int row) {
    // A row outside the table gives an empty caption instead of reading past its end.
    return row >= 0 && row < SoundRows ? QString::fromLatin1(Rows[row].label) : QString();
}

void frmSettings::buildControls() {
    TabStrip1 = new QTabBar(this);
    TabStrip1->setObjectName(QStringLiteral("TabStrip1"));
    TabStrip1->setExpanding(false);
    TabStrip1->setDrawBase(true);
    for (int i = 0; i < 3; ++i) {
        const QString caption = QString::fromLatin1(TabCaptions[i]);
        TabStrip1->addTab(caption);
        TabStrip1->setTabToolTip(i, caption);
    }

    m_pages = new QStackedWidget(this);
    // Frame counts from 1 like the tab numbers, so element 0 stays null and must not be used. The
    // pages are made without a parent; m_pages takes ownership when they are added to it.
    Frame[1] = buildGeneralPage();
    Frame[2] = buildFontPage();
    Frame[3] = buildSoundPage();
    for (int i = 1; i <= 3; ++i) {
        Frame[i]->setObjectName(QStringLiteral("Frame%1").arg(i));
        m_pages->addWidget(Frame[i]);
    }
    // Connected only now because adding the first tab already emits currentChanged, and
    // TabStrip1_Click needs the frames in place. QTabBar counts from 0, so index 0 becomes page 1.
    connect(TabStrip1, &QTabBar::currentChanged, this,
            [this](int index) { TabStrip1_Click(index + 1); });

    cmdSave = new QPushButton(QStringLiteral("&Save"), this);
    cmdSave->setObjectName(QStringLiteral("cmdSave"));
    cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    for (QPushButton* button : {cmdSave, cmdCancel}) {
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then
        // press one of them. The browse buttons are treated the same way.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(cmdSave, &QPushButton::clicked, this, &frmSettings::cmdSave_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmSettings::cmdCancel_Click);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdSave);
    buttons->addWidget(cmdCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(TabStrip1);
    layout->addWidget(m_pages, 1);
    layout->addLayout(buttons);
}

QWidget* frmSettings::buildGeneralPage() {
    auto* frame = new QGroupBox(QStringLiteral("General Settings"));
    chkNewPM = newCheckBox(QStringLiteral("Draw My Attention To New PM's"),
                           QStringLiteral("chkNewPM"), frame);
    chkMinTray =
        newCheckBox(QStringLiteral("Minimize To Tray"), QStringLiteral("chkMinTray"), frame);
    chkEmotions =
        newCheckBox(QStringLiteral("Enable Emotions"), QStringLiteral("chkEmotions"), frame);
    chkInlineTimes = newCheckBox(QStringLiteral("Show The Time Of Each Message"),
                                 QStringLiteral("chkInlineTimes"), frame);
    chkNotify = newCheckBox(QStringLiteral("Show Desktop Notifications"),
                            QStringLiteral("chkNotify"), frame);
    auto* layout = new QVBoxLayout(frame);
    layout->addWidget(chkNewPM);
    layout->addWidget(chkMinTray);
    layout->addWidget(chkEmotions);
    layout->addWidget(chkInlineTimes);
    layout->addWidget(chkNotify);
    chkKeepHistory = newCheckBox(QStringLiteral("Keep Conversation History"),
                                 QStringLiteral("chkKeepHistory"), frame);
    layout->addWidget(chkKeepHistory);
    layout->addStretch(1);
    return frame;
}

QWidget* frmSettings::buildFontPage() {
    auto* frame = new QGroupBox(QStringLiteral("Default Font Settings"));
    FontToolbar1 = new FontToolbar(m_services.paths.smiliesDir(), m_services.beeper,
                                   FontToolbarDesign(), frame);
    FontToolbar1->setObjectName(QStringLiteral("FontToolbar1"));
    auto* layout = new QVBoxLayout(frame);
    layout->addWidget(FontToolbar1);
    layout->addStretch(1);
    return frame;
}

QWidget* frmSettings::buildSoundPage() {
    auto* frame = new QGroupBox(QStringLiteral("Sound Files:"));
    auto* grid = new QGridLayout(frame);
    for (int i = 0; i < SoundRows; ++i) {
        auto* label = new QLabel(soundLabel(i), frame);
        snd[i] = new QLineEdit(frame);
        snd[i]->setObjectName(QStringLiteral("snd%1").arg(i));
        snd[i]->setReadOnly(true);
        snd[i]->setMinimumWidth(240);
        // Lets eventFilter see when the path box gains the focus.
        snd[i]->installEventFilter(this);
        label->setBuddy(snd[i]);
        cmd[i] = new QPushButton(QStringLiteral("..."), frame);
        cmd[i]->setObjectName(QStringLiteral("cmd%1").arg(i));
        cmd[i]->setAutoDefault(false);
        cmd[i]->setFixedWidth(cmd[i]->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 24);
        cmd[i]->setToolTip(QStringLiteral("Browse For *.WAV File: ") + soundLabel(i));
        chkPlay[i] =
            newCheckBox(QStringLiteral("Enabled?"), QStringLiteral("chkPlay%1").arg(i), frame);
        // The row is captured by value, as the loop variable is long gone when the button is
        // clicked.
        connect(cmd[i], &QPushButton::clicked, this, [this, i] { cmd_Click(i); });
        grid->addWidget(label, i, 0);
        grid->addWidget(snd[i], i, 1);
        grid->addWidget(cmd[i], i, 2);
        grid->addWidget(chkPlay[i], i, 3);
    }
    grid->setColumnStretch(1, 1);
    // Rows are numbered 0 to 4, so this stretches the empty row 5 below them, which takes the
    // spare height and keeps the sound rows together at the top.
    grid->setRowStretch(SoundRows, 1);
    return frame;
}

void frmSettings::Form_Load() {
    // Every step stands alone: a value that cannot be shown (a check box value other than 0, 1
    // or 2) is skipped, and the control keeps what it shows.
    const ClientSettings& settings = m_services.settings;
    for (int i = 0; i < SoundRows; ++i) {
        snd[i]->setText(settings.*Rows[i].path);
        // setText leaves the cursor at the end, which would scroll a long path so that its
        // beginning is hidden.
        snd[i]->setCursorPosition(0);
        ignoreFailure(
            [&] { chkPlay[i]->setCheckState(checkStateFromValue(settings.*Rows[i].flag)); });
    }
    ignoreFailure([&] { chkNewPM->setCheckState(checkStateFromValue(settings.NewPM)); });
    ignoreFailure([&] { chkMinTray->setCheckState(checkStateFromValue(settings.MinTray)); });
    ignoreFailure([&] { chkEmotions->setCheckState(checkStateFromValue(settings.Emote)); });
    ignoreFailure(
        [&] { chkInlineTimes->setCheckState(checkStateFromValue(settings.InlineTimes)); });
    ignoreFailure([&] { chkNotify->setCheckState(checkStateFromValue(settings.Notify)); });
    ignoreFailure(
        [&] { chkKeepHistory->setCheckState(checkStateFromValue(settings.KeepHistory)); });

    // The font comes from the file and not from ClientSettings, which cmdSave_Click does not
    // update with it either. With SkipFailedKey an unreadable size does not cost the user the
    // stored styles; each empty field leaves the toolbar's own value.
    const SavedFont font =
        ReadFontSettings(m_services.paths.settingsFile(), FontReadMode::SkipFailedKey);
    if (font.name)
        FontToolbar1->setFontName(*font.name);
    if (font.size)
        FontToolbar1->setFontSize(*font.size);
    if (font.bold)
        FontToolbar1->setBold(*font.bold);
    if (font.italic)
        FontToolbar1->setItalic(*font.italic);
    if (font.underlined)
        FontToolbar1->setUnderlined(*font.underlined);
    FontToolbar1->setSmilieVisible(false);

    // Whatever page was shown last time, the dialog opens on the first.
    {
        // Without the blocker a change of tab would run TabStrip1_Click in the middle of loading.
        // The page state is therefore set by hand below, and it must agree with the tab chosen
        // here.
        const QSignalBlocker blocker(TabStrip1);
        TabStrip1->setCurrentIndex(0);
    }
    m_currentPage = 1;
    m_pages->setCurrentWidget(Frame[1]);
    // From here on only the frame numbered m_currentPage is enabled; TabStrip1_Click keeps it so.
    Frame[1]->setEnabled(true);
    Frame[2]->setEnabled(false);
    Frame[3]->setEnabled(false);
}

void frmSettings::TabStrip1_Click(int tab) {
    // QTabBar reports index -1 when no tab is current, which arrives here as 0.
    if (tab < 1 || tab > 3)
        return;
    // The old page is disabled before the new one is enabled, so choosing the current page again
    // does no harm: with tab and m_currentPage both 2, page 2 goes off and on again. In the
    // opposite order it would end up disabled.
    Frame[m_currentPage]->setEnabled(false);
    m_pages->setCurrentWidget(Frame[tab]);
    Frame[tab]->setEnabled(true);
    m_currentPage = tab;
}

// Puts the chosen file into the row's path box only. Memory and the settings file learn of it in
// cmdSave_Click, so Cancel still drops the choice.
void frmSettings::cmd_Click(int row) {
    if (row < 0 || row >= SoundRows)
        return;
    // This dialog object belongs to the caller and serves all sound rows, so its title, folder and
    // filter are set afresh on each call.
    CommonDialog& dialog = m_services.fileDialog;
    dialog.setDialogTitle(QStringLiteral("Browse For *.WAV File: ") + soundLabel(row));
    dialog.setInitDir(m_services.paths.soundsDir());
    dialog.setFilter(QStringLiteral("Wav Sound Files (*.wav)|*.wav"));
    dialog.setFilterIndex(1);
    // A result of 0 means that no file was chosen, and the row keeps its path.
    if (dialog.ShowOpen(this, 1) == 0)
        return;
    const QString path = dialog.FileName();
    // A name that is not an existing file, such as a folder, is dropped without a message and the
    // old path stays.
    if (QFileInfo(path).isFile()) {
        snd[row]->setText(path);
        snd[row]->setCursorPosition(0);
    }
}

// The order matters: memory first, then the file, then saved(), then close(). Those who listen to
// saved() can thus read the new values from ClientSettings while the dialog still exists.
void frmSettings::cmdSave_Click() {
    ClientSettings& settings = m_services.settings;
    for (int i = 0; i < SoundRows; ++i) {
        settings.*Rows[i].path = snd[i]->text();
        settings.*Rows[i].flag = checkValue(chkPlay[i]);
    }
    settings.NewPM = checkValue(chkNewPM);
    settings.MinTray = checkValue(chkMinTray);
    settings.Emote = checkValue(chkEmotions);
    settings.InlineTimes = checkValue(chkInlineTimes);
    settings.Notify = checkValue(chkNotify);
    settings.KeepHistory = checkValue(chkKeepHistory);

    // Refused writes are not reported; the values in memory have changed all the same.
    const QString file = m_services.paths.settingsFile();
    // All five paths are written before the first flag, so the keys of one sound row do not follow
    // each other.
    for (int i = 0; i < SoundRows; ++i)
        WriteINI(SoundsSection, QString::fromLatin1(Rows[i].pathKey), snd[i]->text(), file);
    for (int i = 0; i < SoundRows; ++i)
        WriteINI(SoundsSection, QString::fromLatin1(Rows[i].flagKey), checkValueText(chkPlay[i]),
                 file);
    WriteINI(SettingsSection, QStringLiteral("NewPM"), checkValueText(chkNewPM), file);
    WriteINI(SettingsSection, QStringLiteral("MinTray"), checkValueText(chkMinTray), file);
    WriteINI(SettingsSection, QStringLiteral("Emote"), checkValueText(chkEmotions), file);
    InlineTimes::write(file, checkValueText(chkInlineTimes));
    NotificationSetting::save(file, checkValue(chkNotify));
    WriteKeepHistory(file, checkValue(chkKeepHistory));
    // Read straight from the toolbar, since the font has no copy in ClientSettings.
    WriteFontSettings(file, FontToolbar1->FontName(), FontToolbar1->FontSize(),
                      FontToolbar1->Bold(), FontToolbar1->Italic(), FontToolbar1->Underlined());
    // Emitted even when a write was refused, because it announces the change in memory and not the
    // state of the file.
    Q_EMIT saved();
    close();
}

void frmSettings::cmdCancel_Click() {
    // Nothing needs undoing, as the edits exist only in the controls.
    close();
}

// QDialog calls this for its own ways of cancelling. Going through close() makes closeEvent run,
// so the dialog also leaves the window list on this path.
void frmSettings::reject() {
    close();
}

void frmSettings::keyPressEvent(QKeyEvent* event) {
    // Only these three modifiers count, so others, such as the keypad flag, do not stop Esc from
    // closing the dialog. Esc together with Shift, Ctrl or Alt is swallowed and does nothing.
    const Qt::KeyboardModifiers held =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (event->key() == Qt::Key_Escape) {
        if (held == Qt::NoModifier)
            close();
        event->accept();
        return;
    }
    // No default button: Enter saves nothing by itself.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Selects the whole path when one of the sound path boxes gains the focus. The event is only
// observed: it goes on to the base class and the box handles it as usual.
bool frmSettings::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        for (QLineEdit* box : snd) {
            if (watched == box) {
                // After the click that gave the focus has placed the cursor.
                QMetaObject::invokeMethod(box, &QLineEdit::selectAll, Qt::QueuedConnection);
                break;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Does not call QDialog::closeEvent, which would call reject() and so lead back to close().
void frmSettings::closeEvent(QCloseEvent* event) {
    // Forgotten: the next opening creates the dialog afresh.
    if (!m_released) {
        // Deletion after closing is deferred, so another close event can still arrive; the flag
        // keeps the dialog from being removed from the list twice.
        m_released = true;
        m_services.windows.remove(this);
    }
    event->accept();
}
