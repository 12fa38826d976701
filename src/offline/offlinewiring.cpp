#include "offline/offlinewiring.h"

#include "app/clientcontext.h"
#include "app/windowregistry.h"
#include "desktop/desktopservices.h"
#include "messaging/pmrouting.h"
#include "offline/handleom.h"
#include "offline/offlinemessagestore.h"
#include "protocol/dispatcher.h"
#include "protocol/session.h"

namespace {

// "+OM" stores the messages and shows the offline window. Lives as long as the window
// registry.
class OfflineRecords : public QObject, public ServerRecordListener {
public:
    explicit OfflineRecords(ClientContext& context)
        : QObject(&context.windows)
        , m_ctx(context) {
        m_ctx.dispatcher.addListener(*this);
    }
    ~OfflineRecords() override { m_ctx.dispatcher.removeListener(*this); }

    void HandleOM(const QString& list) override { ::HandleOM(m_ctx, list); }

private:
    ClientContext& m_ctx;
};

} // namespace

void WireOfflineMessages(ClientContext& context, frmOfflineMessages::PMWindowOpener openPMWindow) {
    context.windows.setFactory(QStringLiteral("frmOfflineMessages"),
                               [&context, openPMWindow]() -> QWidget* {
                                   return frmOfflineMessages::Load(context, openPMWindow);
                               });
    new OfflineRecords(context);
}

void WireOverflowToOfflineMessages(ClientContext& context, PMRouting& routing) {
    routing.setOverflowStore([&context](const QString& sender, const QString& chatText) {
        OfflineMessageStore store(context.paths.databaseFile());
        // The time in the form the server writes for offline messages.
        store.insertMessage(chatText, sender,
                            context.clock.now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                            context.session.CurrentUser());
    });
}
