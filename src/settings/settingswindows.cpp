#include "settings/settingswindows.h"

#include "app/clientcontext.h"
#include "app/windowregistry.h"
#include "settings/frmsettings.h"
#include "settings/frmsrvlst.h"

#include <QAction>
#include <QPointer>
#include <QShortcut>
#include <QWidget>

void WireSettingsWindows(ClientContext& context, QWidget* mainWindow) {
    QPointer<QWidget> owner(mainWindow);
    context.windows.setFactory(QStringLiteral("frmSettings"), [&context, owner]() -> QWidget* {
        return new frmSettings(context, owner);
    });
    context.windows.setFactory(QStringLiteral("frmSrvLst"), [&context, owner]() -> QWidget* {
        return new frmSrvLst(context, owner);
    });

    // The hidden menu item keeps its action; the shortcut triggers it, so the editor opens
    // exactly as the item would open it.
    auto* shortcut = new QShortcut(ServerListShortcut, mainWindow);
    shortcut->setObjectName(QStringLiteral("scEditServerList"));
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, mainWindow, [owner] {
        if (!owner)
            return;
        if (auto* item = owner->findChild<QAction*>(QStringLiteral("mnuFileEditServerList")))
            item->trigger();
    });
}
