/*
 * Fills the links, moves them into a new Conference, registers its windows and then adds it to the
 * dispatcher, which gets a reference while the caller gets ownership. The buddy model is linked by
 * plain address and has to outlive its use there.
 */
#include "conference/conferencewiring.h"

#include "app/clientcontext.h"
#include "conference/conference.h"
#include "contacts/frmmain.h"
#include "protocol/dispatcher.h"

#include <QAction>
#include <QPointer>

std::unique_ptr<Conference> WireConference(ClientContext& context, const BuddyTreeModel& buddies,
                                           frmMain& mainWindow,
                                           std::function<void(const QString& user)> openPMWindow,
                                           std::function<void(QWidget* owner)> showHelp) {
    // The lambdas outlive this call, so they hold a guarded pointer that turns null once the main
    // window is destroyed.
    QPointer<frmMain> main(&mainWindow);
    ConferenceLinks links;
    links.buddies = &buddies;
    links.mainWindow = [main]() -> QWidget* { return main.data(); };
    links.openPMWindow = std::move(openPMWindow);
    links.viewProfileVisible = [main] {
        const QAction* viewProfile =
            main ? main->findChild<QAction*>(QStringLiteral("mnuToolsViewProfile")) : nullptr;
        return viewProfile && viewProfile->isVisible();
    };
    links.showHelp = std::move(showHelp);
    auto conference = std::make_unique<Conference>(context, std::move(links));
    conference->registerWindows();
    context.dispatcher.addListener(*conference);
    return conference;
}
