#pragma once

// The PM windows and the buddy dialogs on the client harness, wired as the program wires
// them: the window registry with the dialogs' factories, the dispatcher's "+PM" going to
// HandlePM, the PM windows' help noted.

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
        settings().SettingsFile = context.paths.settingsFile();
        settings().ReceiveIM = context.paths.soundFile(QStringLiteral("ReceiveIM"));
        buddies.ResetBuddyTree();
        pm.setHelpViewer([this](QWidget* owner) { helpOwners << owner; });
        dispatcher.addListener(pm);
        windows.setFactory(frmAddBuddy::FormName,
                           [this] { return new frmAddBuddy(context, model()); });
        windows.setFactory(frmSendPM::FormName, [this] {
            return new frmSendPM(context, model(), nullptr,
                                 [this](const QString& user) { pm.OpenPMWindow(user); });
        });
    }
    ~PMTestContext() override {
        closeAll();
        for (const QPointer<QWidget>& window : extraWindows)
            delete window.data();
    }

    // The open PM windows, oldest first.
    QList<frmPM*> pmWindows() const {
        QList<frmPM*> all;
        for (QWidget* window : windows.openWindows()) {
            if (auto* pmWindow = qobject_cast<frmPM*>(window))
                all << pmWindow;
        }
        return all;
    }

    QList<QWidget*> helpOwners;
    QList<QPointer<QWidget>> extraWindows;
};

} // namespace PMTest
