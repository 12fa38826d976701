#pragma once

// The offline messages as the rest of the client meets them. "+OM" (the messages the server
// kept for the user while the user was offline) stores them in the message database and shows
// the offline window; the main window's "&Check Offline Messages" opens that window; and the
// messages that the PM windows' limit keeps out are stored here as well. The window is the
// single one, made when first needed or again after it closed.

#include "desktop/windowlinks.h"
#include "messaging/pmrouting.h"
#include "offline/frmofflinemessages.h"
#include "protocol/serverrecordlistener.h"

#include <QHash>
#include <QStringList>

class ArrivalNotice;
class Clock;

class OfflineMessages : public OfflineLink, public OverflowStore, public ServerRecordListener {
public:
    // The clock dates the messages kept from the PM windows.
    OfflineMessages(const frmOfflineMessages::Services& services, Clock& clock,
                    ConversationLink& conversations);

    // The open window, or a new one, loaded (shown, list filled).
    frmOfflineMessages* offlineWindow();

    // OfflineLink: the window, standing on its own, in front.
    void openOfflineMessages() override;

    // ServerRecordListener: "+OM". Stores every message of `Messages` (the record's field 1)
    // for `CurrentUser`, then loads the offline window and shows it; an open window is
    // brought up without reloading its list. A failure is reported with an empty routine name
    // and the window is then not opened; the messages stored before the failing one stay.
    void HandleOM(const QString& Messages) override;
    // The extended protocol: "+OM" with ids. The messages are stored once each, then the
    // server is told which it may delete ("cmdOA"), then the window shows as for "+OM".
    void HandleOMStored(const QString& Messages, const QString& store) override;
    // "+OE": the delivered ids of that store that this login did not send again are forgotten
    // (the server has deleted them, so they cannot come back).
    void HandleOE(const QString& count, const QString& store) override;

    // Loads the offline window when it is not loaded, and shows it; an open one is brought up
    // unchanged (unless it still lists the messages of a user who logged out).
    void showOfflineMessages();

    // Told of each batch that arrives while the offline window is not the active one.
    void setArrivalNotice(ArrivalNotice* notice) { m_arrivals = notice; }

    // OverflowStore: a message of the logged-in user, sent now.
    void keepMessage(const QString& sender, const QString& chatText) override;

private:
    void messagesStored(const QString& Messages, bool silently);

    frmOfflineMessages::Services m_services;
    Clock& m_clock;
    ConversationLink& m_conversations;
    ArrivalNotice* m_arrivals = nullptr;
    // The ids each store sent in this login, for "+OE".
    QHash<QString, QStringList> m_sentThisLogin;
    QString m_loginUser;
};
