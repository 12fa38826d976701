#pragma once

// The settings dialog ("Edit &Settings") and the server list editor ("E&dit Server List") as
// the main window opens them: each the single one, owned by the window that opens it, made
// when first asked for and again after it closed.

#include "desktop/windowlinks.h"
#include "settings/frmsettings.h"
#include "settings/frmsrvlst.h"

#include <functional>

class SettingsWindows : public SettingsLink {
public:
    SettingsWindows(const frmSettings::Services& settings, const frmSrvLst::Services& serverList);

    void openSettings(QWidget* owner) override;
    void openServerList(QWidget* owner) override;

    // Called after each Save of the settings dialog.
    void setSavedHandler(std::function<void()> handler) { m_saved = std::move(handler); }

private:
    frmSettings::Services m_settings;
    frmSrvLst::Services m_serverList;
    std::function<void()> m_saved;
};
