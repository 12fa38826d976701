/*
 * Hands the client callbacks that hold the context by reference, so the context must outlive them;
 * the wiring itself opens no database.
 */
#include "offline/offlinewiring.h"

#include "app/clientcontext.h"
#include "app/windowregistry.h"
#include "desktop/desktopservices.h"
#include "messaging/pmrouting.h"
#include "offline/handleom.h"
#include "offline/offlinemessagestore.h"
#include "protocol/dispatcher.h"
#include "protocol/session.h"

void WireOfflineMessages(ClientContext& context, frmOfflineMessages::PMWindowOpener openPMWindow) {
    context.windows.setFactory(QStringLiteral("frmOfflineMessages"),
                               [&context, openPMWindow]() -> QWidget* {
                                   return frmOfflineMessages::Load(context, openPMWindow);
                               });
    context.dispatcher.handlers().HandleOM = [&context](const QString& list) {
        HandleOM(context, list);
    };
}

void WireOverflowToOfflineMessages(ClientContext& context, PMRouting& routing) {
    routing.setOverflowStore([&context](const QString& sender, const QString& chatText) {
        // Each overflowing message gets its own connection, closed when the callback returns. No
        // transaction is begun, so the row is committed by the insert itself. Path, time and user
        // are read per message, not at wiring, and a database error leaves as a Failure.
        OfflineMessageStore store(context.paths.databaseFile());
        // The time in the form the server writes for offline messages.
        store.insertMessage(chatText, sender,
                            context.clock.now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                            context.session.CurrentUser());
    });
}
