#include "protocol/connectionclose.h"

#include "protocol/dispatcher.h"
#include "protocol/errorreporter.h"
#include "protocol/session.h"
#include "protocol/sessionview.h"
#include "protocol/sessionwindow.h"

void RunConnectionClose(Session& session, Dispatcher& dispatcher, SessionView& view,
                        const SessionWindows& windows) {
    ignoreFailure([&] {
        session.closeSocket();
        // Nothing of the closed connection may change the logged-out state afterwards.
        dispatcher.reset();
    });
    ignoreFailure([&] { view.setConnectionStatus(ConnectionStatus::Disconnected); });
    ignoreFailure([&] { view.ResetBuddyTree(); });
    ignoreFailure([&] { session.clearState(); });
    ignoreFailure([&] { view.setToolsMenuEnabled(false); });
    ignoreFailure([&] {
        for (SessionWindow* conversation : windows()) {
            // One window that fails does not keep the others from being told.
            ignoreFailure([&] { conversation->connectionClosed(); });
        }
    });
    ignoreFailure([&] { view.disableToolbarButtons(); });
    ignoreFailure([&] { view.UpdateIcon(TrayImage::LoggedOut, QStringLiteral("Offline")); });
}
