/*
 * Joins the user search window to the registry and the dispatcher: a factory makes the window on
 * request, and a listener passes search answers to the window the registry returns for that form
 * name.
 */
#include "account/searchwiring.h"

#include "app/clientcontext.h"
#include "app/windowregistry.h"
#include "protocol/dispatcher.h"
#include "wire/failure.h"

namespace {

// "+SU" answers through the open search window or a new hidden one. Lives as long as the
// window registry.
class SearchAnswers : public QObject, public ServerRecordListener {
public:
    explicit SearchAnswers(ClientContext& context)
        : QObject(&context.windows)
        , m_ctx(context) {
        m_ctx.dispatcher.addListener(*this);
    }
    // Runs when the registry deletes its children, so the dispatcher must still exist then.
    ~SearchAnswers() override { m_ctx.dispatcher.removeListener(*this); }

    void SearchResults(const QString& results) override {
        auto* window =
            qobject_cast<frmSearchUsers*>(m_ctx.windows.single(QStringLiteral("frmSearchUsers")));
        // Null also when the window under that name is of another type, since the cast fails then.
        if (!window)
            throw Failure::objectNotSet();
        window->SearchResults(results);
    }

private:
    ClientContext& m_ctx;
};

} // namespace

void WireUserSearch(ClientContext& context, frmSearchUsers::PMWindowOpener openPMWindow) {
    context.windows.setFactory(QStringLiteral("frmSearchUsers"),
                               [&context, openPMWindow]() -> QWidget* {
                                   return new frmSearchUsers(context, openPMWindow);
                               });
    new SearchAnswers(context);
}
