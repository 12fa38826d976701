#include "messaging/pmwiring.h"

#include "app/clientcontext.h"
#include "app/windowregistry.h"
#include "contacts/buddylist.h"
#include "contacts/frmaddbuddy.h"
#include "contacts/frmmain.h"
#include "contacts/frmsendpm.h"
#include "desktop/helpviewer.h"
#include "messaging/pmrouting.h"
#include "protocol/dispatcher.h"

#include <QPointer>

#include <memory>

void WirePrivateMessages(ClientContext& context, BuddyList& buddies, frmMain& mainWindow,
                         PMRouting& routing) {
    context.dispatcher.handlers().HandlePM = [&routing](const QString& from, const QString& text,
                                                        const QString& font, const QString& size,
                                                        const QString& style) {
        routing.HandlePM(from, text, font, size, style);
    };
    const auto open = [&routing](const QString& user) { routing.OpenPMWindow(user); };
    mainWindow.setPMWindowOpener(open);

    // The help window of the conversations.
    auto help = std::make_shared<HelpService>(context.paths.helpIndex(), context.urls);
    routing.setHelpViewer([help](QWidget* owner) { help->ShowHelp(owner); });

    QPointer<frmMain> main(&mainWindow);
    context.windows.setFactory(frmAddBuddy::FormName, [&context, &buddies] {
        return new frmAddBuddy(context, buddies.model());
    });
    context.windows.setFactory(frmSendPM::FormName, [&context, &buddies, main, open] {
        return new frmSendPM(context, buddies.model(), main ? &main->imgLst() : nullptr, open);
    });
}
