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

namespace {

// "+LI" goes to the single login window; when none is open, a new hidden one answers. Lives
// as long as the main window.
class LoginAnswers : public QObject, public ServerRecordListener {
public:
    LoginAnswers(Dispatcher& dispatcher, WindowRegistry& windows, QObject* owner)
        : QObject(owner)
        , m_dispatcher(dispatcher)
        , m_windows(windows) {
        m_dispatcher.addListener(*this);
    }
    ~LoginAnswers() override { m_dispatcher.removeListener(*this); }

    void CheckLogin(const QString& result) override {
        if (frmLogin* login = m_windows.single<frmLogin>())
            login->CheckLogin(result);
    }

private:
    Dispatcher& m_dispatcher;
    WindowRegistry& m_windows;
};

} // namespace

void WireMainWindow(ClientContext& context, BuddyList& buddies, frmMain& mainWindow) {
    QPointer<frmMain> main(&mainWindow);
    context.reporter.setOwner(&mainWindow);
    context.reporter.setNotConnectedHandler([main] {
        if (main)
            main->ConnSock_Close();
    });
    context.dispatcher.setMainWindow(&mainWindow);

    new LoginAnswers(context.dispatcher, context.windows, &mainWindow);
    context.dispatcher.addListener(buddies);
}

void WireBuddyDialogs(ClientContext& context, BuddyList& buddies, frmMain& mainWindow,
                      std::function<void(const QString& user)> openPMWindow) {
    mainWindow.setPMWindowOpener(openPMWindow);
    BuddyTreeModel& tree = buddies.model();
    context.windows.setFactory(frmAddBuddy::FormName, [&context, &tree]() -> QWidget* {
        return new frmAddBuddy(context, tree);
    });
    QPointer<frmMain> main(&mainWindow);
    context.windows.setFactory(
        frmSendPM::FormName, [&context, &tree, main, openPMWindow]() -> QWidget* {
            return new frmSendPM(context, tree, main ? &main->imgLst() : nullptr, openPMWindow);
        });
}
