#pragma once

// The history window as the rest of the client reaches it: the single one, made when first
// asked for (or again after it closed), standing on its own, opened at its list or at one
// conversation.

#include "desktop/windowlinks.h"
#include "history/frmhistory.h"

class Session;

class HistoryWindows : public HistoryLink {
public:
    HistoryWindows(const frmHistory::Services& services, const Session& session);

    // The open window, or a new one (hidden).
    frmHistory* historyWindow();

    // HistoryLink
    void openHistory() override;
    void openPrivateHistory(const QString& user) override;
    void openRoomHistory(const QString& room) override;

private:
    void openAt(KeptLine::Kind kind, const QString& name);

    frmHistory::Services m_services;
    const Session& m_session;
};
