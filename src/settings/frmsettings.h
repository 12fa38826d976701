#pragma once

// The settings dialog "IM Client Settings": three pages chosen by the tab strip `TabStrip1`
// (the frames "Frame1" to "Frame3": general options, the default font of outgoing messages,
// the five event sounds), "&Save" and "&Cancel".
//
// The dialog shows the general and sound values held in memory (`ClientSettings`) and the
// settings file's "Font" keys. Nothing reaches memory or the file before Save; Save puts the
// general and sound values into memory at once and writes every value to the file. Cancel and
// Esc close it without changing anything. It has no close box.
//
// Controls of the sound rows carry their row number in their names: "snd0" to "snd4" (the
// read-only path boxes), "cmd0" to "cmd4" (the browse buttons), "chkPlay0" to "chkPlay4".

#include <QDialog>

class FontToolbar;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QWidget;
class Beeper;
class CommonDialog;
class WindowList;
struct AppPaths;
struct ClientSettings;

class frmSettings : public QDialog {
    Q_OBJECT
public:
    static constexpr int SoundRows = 5;

    // What the dialog uses: the resource folders (smilies, sounds), the settings in memory and
    // in the file, the file dialog of the sound rows, the open windows it leaves when closed.
    struct Services {
        const AppPaths& paths;
        ClientSettings& settings;
        Beeper& beeper;
        CommonDialog& fileDialog;
        WindowList& windows;
    };

    frmSettings(const Services& services, QWidget* owner);
    ~frmSettings() override;

    // The row's caption, "User Login:" to "Receive IM:".
    static QString soundLabel(int row);

    void TabStrip1_Click(int tab);
    void cmd_Click(int row);
    void cmdSave_Click();
    void cmdCancel_Click();

    // The number of the page shown, 1 to 3.
    int currentPage() const { return m_currentPage; }

Q_SIGNALS:
    // Save has put the new values into memory (open windows may show them now).
    void saved();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;

private:
    void buildControls();
    QWidget* buildGeneralPage();
    QWidget* buildFontPage();
    QWidget* buildSoundPage();
    void Form_Load();

    Services m_services;
    int m_currentPage = 1;
    bool m_released = false;

    QTabBar* TabStrip1 = nullptr;
    QStackedWidget* m_pages = nullptr;
    QWidget* Frame[4] = {}; // 1 to 3
    QCheckBox* chkNewPM = nullptr;
    QCheckBox* chkMinTray = nullptr;
    QCheckBox* chkEmotions = nullptr;
    QCheckBox* chkInlineTimes = nullptr;
    QCheckBox* chkNotify = nullptr;
    QCheckBox* chkKeepHistory = nullptr;
    FontToolbar* FontToolbar1 = nullptr;
    QLineEdit* snd[SoundRows] = {};
    QPushButton* cmd[SoundRows] = {};
    QCheckBox* chkPlay[SoundRows] = {};
    QPushButton* cmdSave = nullptr;
    QPushButton* cmdCancel = nullptr;
};
