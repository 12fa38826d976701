#pragma once

// The PM windows and the buddy dialogs on the client harness, wired as the program wires
// them: the dispatcher's "+PM" going to HandlePM, the PM windows' help noted.

#include "contacts/frmaddbuddy.h"
#include "contacts/frmsendpm.h"
#include "messaging/frmpm.h"
#include "protocol/connectionclose.h"
#include "settings/inifile.h"
#include "support/clientharness.h"

#include <QPointer>
#include <QWidget>

namespace PMTest {

struct PMTestContext : ClientHarness {
    PMTestContext() {
        settings().SettingsFile = paths.settingsFile();
        settings().ReceiveIM = paths.soundFile(QStringLiteral("ReceiveIM"));
        buddies.ResetBuddyTree();
        dispatcher.addListener(pm);
    }
    ~PMTestContext() override {
        closeAll();
        for (const QPointer<QWidget>& window : extraWindows)
            delete window.data();
    }

    // The open PM windows, oldest first.
    QList<frmPM*> pmWindows() const { return windows.findAll<frmPM>(); }
    // The windows that asked for help.
    const QList<QWidget*>& helpOwners() const { return help.helpOwners; }

    QList<QPointer<QWidget>> extraWindows;
};

} // namespace PMTest
