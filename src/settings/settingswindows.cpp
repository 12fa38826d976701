/*
 * Opens the two windows the same way: single() gets a lambda to make the window with, then the
 * owner is set and the window presented.
 */
#include "settings/settingswindows.h"

#include "desktop/presentwindow.h"
#include "desktop/windowlist.h"

SettingsWindows::SettingsWindows(const frmSettings::Services& settings,
                                 const frmSrvLst::Services& serverList)
    : m_settings(settings)
    , m_serverList(serverList) {}

void SettingsWindows::openSettings(QWidget* owner) {
    frmSettings* dialog = m_settings.windows.single<frmSettings>([this, owner] {
        auto* made = new frmSettings(m_settings, owner);
        // m_saved is read at each save, so a handler set after the dialog was made still takes
        // effect.
        QObject::connect(made, &frmSettings::saved, made, [this] {
            if (m_saved)
                m_saved();
        });
        return made;
    });
    setWindowOwner(*dialog, owner);
    presentWindow(*dialog);
}

void SettingsWindows::openServerList(QWidget* owner) {
    frmSrvLst* editor = m_serverList.windows.single<frmSrvLst>(
        [this, owner] { return new frmSrvLst(m_serverList, owner); });
    setWindowOwner(*editor, owner);
    presentWindow(*editor);
}
