#include "account/searchwiring.h"

#include "app/clientcontext.h"
#include "app/windowregistry.h"
#include "protocol/dispatcher.h"
#include "wire/failure.h"

void WireUserSearch(ClientContext& context, frmSearchUsers::PMWindowOpener openPMWindow) {
    context.windows.setFactory(QStringLiteral("frmSearchUsers"),
                               [&context, openPMWindow]() -> QWidget* {
                                   return new frmSearchUsers(context, openPMWindow);
                               });
    context.dispatcher.handlers().SearchResults = [&context](const QString& results) {
        auto* window =
            qobject_cast<frmSearchUsers*>(context.windows.single(QStringLiteral("frmSearchUsers")));
        if (!window)
            throw Failure::objectNotSet();
        window->SearchResults(results);
    };
}
