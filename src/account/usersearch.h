#pragma once

// The user search window as the rest of the client reaches it: the single one, made when first
// needed (hidden) or again after it closed, standing on its own. "+SU" answers through it,
// whether or not it is open.

#include "account/frmsearchusers.h"
#include "desktop/windowlinks.h"
#include "protocol/serverrecordlistener.h"

class UserSearch : public SearchLink, public ServerRecordListener {
public:
    UserSearch(const frmSearchUsers::Services& services, const frmSearchUsers::Links& links);

    // The open window, or a new one (hidden).
    frmSearchUsers* searchWindow();

    // SearchLink
    void openSearchUsers() override;

    // ServerRecordListener: "+SU".
    void SearchResults(const QString& results) override;

private:
    frmSearchUsers::Services m_services;
    frmSearchUsers::Links m_links;
};
