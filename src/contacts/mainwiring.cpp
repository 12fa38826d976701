/*
 * Registers the callbacks through which the error reporter, the dispatcher and the window registry
 * reach the main window and the buddy list. Nothing is opened here; the lambdas run later, when a
 * record arrives or a window is asked for. They hold references to the buddy list, its model, the
 * registry and the context, so those must outlive the registrations, while the main window is held
 * by QPointer and may go first.
 */
#include "contacts/mainwiring.h"

#include "app/clientcontext.h"
#include "app/windowregistry.h"
#include "contacts/buddylist.h"
#include "contacts/frmaddbuddy.h"
#include "contacts/frmmain.h"
#include "contacts/frmsendpm.h"
#include "protocol/dispatcher.h"
#include "protocol/errorreporter.h"
#include "protocol/frmlogin.h"

#include <QPointer>

void WireMainWindow(ClientContext& context, BuddyList& buddies, frmMain& mainWindow) {
    QPointer<frmMain> main(&mainWindow);
    context.reporter.setOwner(&mainWindow);
    // The QPointer turns null when the window is destroyed, and a late report then does nothing.
    context.reporter.setNotConnectedHandler([main] {
        if (main)
            main->ConnSock_Close();
    });
    context.dispatcher.setMainWindow(&mainWindow);

    ServerHandlers& handlers = context.dispatcher.handlers();
    WindowRegistry& windows = context.windows;
    handlers.CheckLogin = [&windows](const QString& result) {
        // The single login window; when it is not open, a new hidden one answers.
        if (frmLogin* login = windows.single<frmLogin>())
            login->CheckLogin(result);
    };
    handlers.HandleSO = [&buddies](const QString& site, qint16 maxConfUsers, bool search) {
        buddies.HandleSO(site, maxConfUsers, search);
    };
    handlers.HandleBL = [&buddies](const QString& list) { buddies.HandleBL(list); };
    handlers.HandleLOn = [&buddies](const QString& user) { buddies.HandleLOn(user); };
    handlers.HandleLOff = [&buddies](const QString& user) { buddies.HandleLOff(user); };
    handlers.HandleUNV = [&buddies](const QString& user) { buddies.HandleUNV(user); };
}

void WireBuddyDialogs(ClientContext& context, BuddyList& buddies, frmMain& mainWindow,
                      std::function<void(const QString& user)> openPMWindow) {
    mainWindow.setPMWindowOpener(openPMWindow);
    BuddyTreeModel& tree = buddies.model();
    context.windows.setFactory(frmAddBuddy::FormName, [&context, &tree]() -> QWidget* {
        return new frmAddBuddy(context, tree);
    });
    QPointer<frmMain> main(&mainWindow);
    // The image list is fetched when the dialog is created, not now; with the main window gone the
    // dialog gets null and shows its rows without pictures.
    context.windows.setFactory(
        frmSendPM::FormName, [&context, &tree, main, openPMWindow]() -> QWidget* {
            return new frmSendPM(context, tree, main ? &main->imgLst() : nullptr, openPMWindow);
        });
}
