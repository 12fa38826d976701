/*
 * Brings the single history window up to date before showing it: each opening commits the pending
 * lines, reloads, clears the window's owner and presents it, and the two conversation links differ
 * only in the kind they hand to openAt().
 */
#include "history/historywindows.h"

#include "desktop/presentwindow.h"
#include "desktop/windowlist.h"
#include "history/historykeeper.h"
#include "protocol/session.h"

HistoryWindows::HistoryWindows(const frmHistory::Services& services, const Session& session)
    : m_services(services)
    , m_session(session) {}

frmHistory* HistoryWindows::historyWindow() {
    return m_services.windows.single<frmHistory>([this] { return new frmHistory(m_services); });
}

void HistoryWindows::openHistory() {
    frmHistory* window = historyWindow();
    // What is being written shows at once.
    m_services.history.commit();
    window->reload();
    setWindowOwner(*window, nullptr);
    presentWindow(*window);
}

void HistoryWindows::openAt(KeptLine::Kind kind, const QString& name) {
    frmHistory* window = historyWindow();
    m_services.history.commit();
    window->reload();
    // The window may have been open already, so an earlier search is cleared before a conversation
    // is chosen. An empty name chooses none.
    window->search(QString());
    if (!name.isEmpty())
        window->chooseConversation(kind, name, m_session.CurrentUser());
    setWindowOwner(*window, nullptr);
    presentWindow(*window);
}

void HistoryWindows::openPrivateHistory(const QString& user) {
    openAt(KeptLine::Kind::Private, user);
}

void HistoryWindows::openRoomHistory(const QString& room) {
    openAt(KeptLine::Kind::Room, room);
}
