#include "offline/handleom.h"

#include "app/clientcontext.h"
#include "app/windowregistry.h"
#include "offline/frmofflinemessages.h"
#include "offline/storeofflinemessages.h"
#include "protocol/errorreporter.h"
#include "protocol/session.h"

#include <QWidget>

void HandleOM(ClientContext& context, const QString& Messages) {
    const bool stored = reportFailure(context.reporter, QString(), [&] {
        StoreOfflineMessages(context.paths.databaseFile(), Messages, context.session.CurrentUser());
    });
    if (!stored)
        return;
    if (auto* open = context.windows.find<frmOfflineMessages>())
        open->loginMessagesStored();
    ShowOfflineMessages(context);
}

void ShowOfflineMessages(ClientContext& context) {
    // The factory loads a new window, which shows itself and fills its list.
    QWidget* window = context.windows.single(QStringLiteral("frmOfflineMessages"));
    if (!window)
        return;
    // Brought up unchanged, unless it still lists the messages of a user who logged out.
    if (auto* offline = qobject_cast<frmOfflineMessages*>(window))
        offline->reloadForCurrentUser();
    if (window->parentWidget())
        window->setParent(nullptr, window->windowFlags() | Qt::Window);
    window->show();
    window->raise();
    window->activateWindow();
}
