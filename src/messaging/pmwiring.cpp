#include "messaging/pmwiring.h"

#include "app/clientcontext.h"
#include "contacts/buddylist.h"
#include "contacts/frmmain.h"
#include "contacts/mainwiring.h"
#include "messaging/pmrouting.h"
#include "protocol/dispatcher.h"

#include <QPointer>

void WirePrivateMessages(ClientContext& context, BuddyList& buddies, frmMain& mainWindow,
                         PMRouting& routing) {
    context.dispatcher.addListener(routing);
    const auto open = [&routing](const QString& user) { routing.OpenPMWindow(user); };

    // The buddy dialogs open conversations through the same routing; the conversations'
    // Help is the main window's help window.
    WireBuddyDialogs(context, buddies, mainWindow, open);
    QPointer<frmMain> main(&mainWindow);
    routing.setHelpViewer([main](QWidget* owner) {
        if (main)
            main->showHelp(owner);
    });
}
