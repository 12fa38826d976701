/*
 * Registers one creation function for the dialog under two keys, its type and its form name, and
 * adds a listener to the dispatcher that hands registration answers to
 * frmRegistration::deliverAnswer.
 */
#include "account/registrationwiring.h"

#include "account/frmregistration.h"
#include "app/clientcontext.h"
#include "app/windowregistry.h"
#include "protocol/dispatcher.h"

#include <QPointer>

namespace {

// "+RU" goes to the open registration dialog or to a new hidden one. Lives as long as the
// main window.
class RegistrationAnswers : public QObject, public ServerRecordListener {
public:
    RegistrationAnswers(Dispatcher& dispatcher, WindowRegistry& windows, QObject* owner)
        : QObject(owner)
        , m_dispatcher(dispatcher)
        , m_windows(windows) {
        m_dispatcher.addListener(*this);
    }
    // Unregisters so that the dispatcher is not left with a listener that is gone; the dispatcher
    // must therefore outlive the main window.
    ~RegistrationAnswers() override { m_dispatcher.removeListener(*this); }

    void RegisterUser(const QString& result, const QString& url) override {
        frmRegistration::deliverAnswer(m_windows, result, url);
    }

private:
    Dispatcher& m_dispatcher;
    WindowRegistry& m_windows;
};

} // namespace

void WireRegistration(ClientContext& context, SessionView& mainView, QWidget* mainWindow) {
    // Turns null once the main window is destroyed, so a dialog created later gets no owner
    // instead of a dangling one.
    QPointer<QWidget> owner(mainWindow);
    SessionView* view = &mainView;
    const auto create = [&context, view, owner] {
        return new frmRegistration(context, *view, owner);
    };
    context.windows.setFactory<frmRegistration>(create);
    context.windows.setFactory(QStringLiteral("frmRegistration"),
                               [create]() -> QWidget* { return create(); });

    new RegistrationAnswers(context.dispatcher, context.windows, mainWindow);
}
