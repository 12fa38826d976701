/*
 * Opening the window and delivering results both go through searchWindow(), so they share one
 * window.
 */
#include "account/usersearch.h"

#include "desktop/presentwindow.h"
#include "desktop/windowlist.h"

UserSearch::UserSearch(const frmSearchUsers::Services& services, const frmSearchUsers::Links& links)
    : m_services(services)
    , m_links(links) {}

frmSearchUsers* UserSearch::searchWindow() {
    return m_services.windows.single<frmSearchUsers>(
        [this] { return new frmSearchUsers(m_services, m_links); });
}

void UserSearch::openSearchUsers() {
    frmSearchUsers* window = searchWindow();
    // Done at each opening, so it also covers a window first made by a search answer.
    setWindowOwner(*window, nullptr);
    presentWindow(*window);
}

void UserSearch::SearchResults(const QString& results) {
    searchWindow()->SearchResults(results);
}
