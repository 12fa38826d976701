#include "account/registrationwiring.h"

#include "account/frmregistration.h"
#include "app/clientcontext.h"
#include "app/windowregistry.h"
#include "protocol/dispatcher.h"

#include <QPointer>

void WireRegistration(ClientContext& context, SessionView& mainView, QWidget* mainWindow) {
    QPointer<QWidget> owner(mainWindow);
    SessionView* view = &mainView;
    const auto create = [&context, view, owner] {
        return new frmRegistration(context, *view, owner);
    };
    context.windows.setFactory<frmRegistration>(create);
    context.windows.setFactory(QStringLiteral("frmRegistration"),
                               [create]() -> QWidget* { return create(); });

    WindowRegistry& windows = context.windows;
    context.dispatcher.handlers().RegisterUser = [&windows](const QString& result,
                                                            const QString& url) {
        frmRegistration::deliverAnswer(windows, result, url);
    };
}
