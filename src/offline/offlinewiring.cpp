#include "offline/offlinewiring.h"

#include "app/clientcontext.h"
#include "app/windowregistry.h"
#include "offline/handleom.h"
#include "protocol/dispatcher.h"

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
