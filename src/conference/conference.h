#pragma once

// The conference subsystem as the rest of the client meets it: the single conference window
// `frmConf` (created on first use, among the open windows while it is open), "Open Conference
// Room", opening a room, accepting an invitation, the Invite Users dialog, and the room records
// of the server ("+CDet", "+CO", "+CE", "+CM", "+CI").
//
// Room records that arrive while no conference window is open are dropped (with a log line):
// every way into a room opens the window before the server can answer, so such a record is
// for a room the user has left, and must not bring back a conversation the user closed.

#include "desktop/windowlinks.h"
#include "protocol/serverrecordlistener.h"

#include <QObject>
#include <QPointer>
#include <QString>

class UnreadConversations;
class ArrivalNotice;
class Beeper;
class BuddyTreeModel;
class Clock;
class CommonDialog;
class ConversationHistory;
class ErrorReporter;
class MessageService;
class QWidget;
class Session;
class SoundPlayer;
class UrlOpener;
class WindowList;
class frmConf;
class frmInviteConference;
struct AppPaths;
struct ClientSettings;

// What the conference windows use of the client.
struct ConferenceServices {
    const AppPaths& paths;
    const ClientSettings& settings;
    MessageService& messages;
    ErrorReporter& reporter;
    SoundPlayer& sounds;
    Beeper& beeper;
    UrlOpener& urls;
    Clock& clock;
    CommonDialog& fileDialog;
    Session& session;
    WindowList& windows;
};

// What the conference windows use from the other parts of the client. A link that is not set
// is not followed.
struct ConferenceLinks {
    // The main window's buddy tree: the Invite Users dialog offers its online buddies.
    const BuddyTreeModel* buddies = nullptr;
    // The main window: owner of the room-full message and of the invitation dialogs.
    QPointer<QWidget> mainWindow;
    // A member's conversation.
    ConversationLink* conversations = nullptr;
    // Whether the main window shows its View Profile command; without the link, whether the
    // session has a site address.
    ProfileLink* profiles = nullptr;
    // Help and the about box.
    HelpLink* help = nullptr;
    // The history the room's chat lines are kept in, and the history window (Ctrl+H).
    ConversationHistory* history = nullptr;
    HistoryLink* historyWindow = nullptr;
};

class Conference : public QObject, public ConferenceLink, public ServerRecordListener {
    Q_OBJECT
public:
    // Invitation dialogs open at one time at most; further invitations are refused silently
    // (and logged), so a flood of "+CI" records cannot bury the desktop in windows.
    static constexpr int MaxInvitationDialogs = 20;

    Conference(const ConferenceServices& services, const ConferenceLinks& links,
               QObject* parent = nullptr);
    ~Conference() override;

    const ConferenceServices& services() const { return m_services; }
    const ConferenceLinks& links() const { return m_links; }
    QWidget* mainWindow() const;

    // ConferenceLink: the single "Open Conference Room" dialog, owned by `owner`.
    void openConferenceRoom(QWidget* owner) override;

    // The open conference window, or null.
    frmConf* conferenceWindow() const;
    // The open conference window, or a new one (hidden).
    frmConf* loadConferenceWindow();

    // Opening a room (the Open Conference Room dialog's OK): the conference window with the
    // room's name, shown; then "cmdCO"; then the Invite Users dialog for the room, owned by
    // the conference window. A failure ends the sequence where it happened.
    void OpenRoom(const QString& room);
    // Accepting an invitation: "cmdCO" first; then the conference window with an empty member
    // tree, the room name as its caption and its room name set, shown. False (and nothing is
    // opened) when the command could not be sent; the failure has been reported.
    bool AcceptInvitation(const QString& room);
    // The Invite Users dialog for `room`, shown modeless and owned by `owner`.
    frmInviteConference* showInviteDialog(frmConf* owner, const QString& room);

    // The room records. The first four go to the conference window; without one they are
    // dropped. "+CI" opens or refreshes the invitation dialog of its inviter and room.
    void HandleCDet(const QString& details) override;
    void HandleCO(const QString& user) override;
    void HandleCE(const QString& user) override;
    // "+XL" for a conference message: the room's window says, once, that a member sees "?".
    void HandleXL(const QString& user, const QString& room) override;
    void HandleCM(const QString& from, const QString& message, const QString& fontName,
                  const QString& fontSize, const QString& styleFlags) override;
    void HandleCI(const QString& from, const QString& confName, const QString& message) override;

    // The invitation dialogs that are open now.
    int openInvitationCount() const;

    // Where the conference window notes that it holds lines the user has not seen.
    void setUnreadConversations(UnreadConversations* unread) { m_unread = unread; }
    UnreadConversations* unreadConversations() const { return m_unread; }
    // Told of each invitation that arrives while its dialog is not the active window.
    void setArrivalNotice(ArrivalNotice* notice) { m_arrivals = notice; }

private:
    frmConf* windowFor(const char* record) const;

    ConferenceServices m_services;
    ConferenceLinks m_links;
    qint64 m_refusedInvitations = 0; // since the last invitation that was shown
    UnreadConversations* m_unread = nullptr;
    ArrivalNotice* m_arrivals = nullptr;
};
