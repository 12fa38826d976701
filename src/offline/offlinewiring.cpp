#include "offline/offlinewiring.h"

#include "app/clientcontext.h"
#include "app/windowregistry.h"
#include "offline/handleom.h"
#include "protocol/dispatcher.h"

void WireOfflineMessages(ClientContext& context, frmOfflineMessages::PMWindowOpener openPMWindow) {
    context.windows.setFactory(QStringLiteral("frmOfflineMessages"),
                               [&context, openPMWindow]() -> QWidget* {
                                   return frmOfflineMessages::Load(context, openPMWindow);
                               });
    context.dispatcher.handlers().HandleOM = [&context](const QString& list) {
        HandleOM(context, list);
    };
}
