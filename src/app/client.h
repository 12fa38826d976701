#pragma once

// The whole client, put together in one place: the session with its dispatcher and error
// reporter, the settings in memory, the buddy list, the PM routing, the conference, the
// offline messages, every part that owns windows, and the main window, linked to each other
// through their typed links; the server's records go to their listeners. main() builds it from
// the desktop's real services, the whole-client tests build it from test doubles.

#include "account/loginwindows.h"
#include "account/usersearch.h"
#include "contacts/buddydialogs.h"
#include "contacts/buddylist.h"
#include "contacts/imagelist.h"
#include "desktop/apppaths.h"
#include "desktop/arrivalnotifier.h"
#include "desktop/commondialog.h"
#include "desktop/programhelp.h"
#include "desktop/windowlinks.h"
#include "desktop/windowlist.h"
#include "history/historykeeper.h"
#include "history/historywindows.h"
#include "messaging/pmrouting.h"
#include "messaging/unreadconversations.h"
#include "offline/offlinemessages.h"
#include "protocol/dispatcher.h"
#include "protocol/errorreporter.h"
#include "protocol/knownservers.h"
#include "protocol/reconnectcontroller.h"
#include "protocol/serverrecordlistener.h"
#include "protocol/session.h"
#include "settings/clientsettings.h"
#include "settings/settingswindows.h"

#include <QPointer>
#include <QString>

#include <memory>

class Beeper;
class Clock;
class Conference;
class CredentialStore;
class FileDialogBackend;
class MessageService;
class NotificationService;
class SoundPlayer;
class TrayIcon;
class UrlOpener;
class frmMain;

// What the client asks of the desktop: message boxes, sounds and the beep, opening links, the
// keyring, the clock, the file dialogs, the notification area and the notification popups.
struct ClientServices {
    MessageService& messages;
    SoundPlayer& sounds;
    Beeper& beeper;
    UrlOpener& urls;
    CredentialStore& credentials;
    Clock& clock;
    FileDialogBackend& fileDialogs;
    TrayIcon& tray;
    NotificationService& notifications;
};

// Where the client keeps its files and which servers it offers.
struct ClientConfig {
    AppPaths paths;
    // The IM server offered at login (HOST or HOST:PORT) until a reconnect lands elsewhere.
    QString chatServerHost;
    QString defaultServerHost; // the host of the service's web site
};

class Client : private ProfileLink {
public:
    Client(const ClientConfig& config, const ClientServices& services);
    // The windows go first, then what they use.
    ~Client() override;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The start-up sequence: the main window, then the login window (or the automatic
    // login). False when this start gave way to a copy already running.
    bool start();

    // The main window; null once it has closed (the program then ends).
    frmMain* mainWindow() const { return m_main.data(); }

    // The parts, for the program's own wiring (single instance) and for tests.
    const AppPaths& paths() const { return m_config.paths; }
    ClientSettings& settings() { return m_settings; }
    ErrorReporter& reporter() { return m_reporter; }
    Dispatcher& dispatcher() { return m_dispatcher; }
    Session& session() { return m_session; }
    WindowList& windows() { return m_windows; }
    BuddyList& buddies() { return m_buddies; }
    PMRouting& pm() { return m_pm; }
    BuddyDialogs& buddyDialogs() { return m_buddyDialogs; }
    LoginWindows& login() { return *m_login; }
    UserSearch& search() { return m_search; }
    OfflineMessages& offline() { return m_offline; }
    HistoryKeeper& history() { return m_history; }
    HistoryWindows& historyWindows() { return m_historyWindows; }
    SettingsWindows& settingsWindows() { return m_settingsWindows; }
    Conference& conference() { return *m_conference; }
    ProgramHelp& help() { return m_help; }
    UnreadConversations& unread() { return m_unread; }
    ReconnectController& reconnect() { return m_reconnect; }

private:
    // "+LI" answers either the login window or, while it awaits one, the reconnecting; "+RU"
    // goes to the registration window.
    class LoginRecords : public ServerRecordListener {
    public:
        LoginRecords(ReconnectController& reconnect, LoginWindows& login)
            : m_reconnect(reconnect)
            , m_login(login) {}
        void CheckLogin(const QString& result) override;
        void RegisterUser(const QString& result, const QString& url) override;

    private:
        ReconnectController& m_reconnect;
        LoginWindows& m_login;
    };

    // ProfileLink for the conference: what the main window shows, while there is one.
    bool profilesShown() const override;
    // The settings dialog saved: the open conversations show the new look.
    void applyConversationSettings();
    // The reconnecting shown in the main window's status bar; a refused login told.
    void showReconnectState();
    void reconnectRefused(const QString& result);

    const ClientConfig m_config;
    const ClientServices m_platform;
    // The server the login and registration windows offer and the login window's Register
    // page: the configured one, then, once a reconnect has landed on another server of the
    // user's list, that one for the rest of the run (nothing of it is written).
    QString m_serverInUse;

    ClientSettings m_settings; // filled by LoadClientSettings at start
    ErrorReporter m_reporter;
    Dispatcher m_dispatcher;
    KnownServers m_knownServers; // the servers' identities the user accepted
    Session m_session;
    // Before the main window, so that it sees a drop while the session still has its user.
    ReconnectController m_reconnect;
    WindowList m_windows;
    CommonDialog m_fileDialog;  // the one file dialog object of the windows
    ImageList m_images;         // the main window's pictures, also the PM chooser's
    ArrivalNotifier m_notifier; // desktop notifications of PMs, offline messages, invitations
    BuddyList m_buddies;
    ProgramHelp m_help;
    // The conversations holding lines the user has not seen: bold buddies, the tray tip.
    UnreadConversations m_unread;
    // The history of the conversations: kept by the PM and conference windows, read by them
    // and by the history window.
    HistoryKeeper m_history;
    HistoryWindows m_historyWindows;

    // The parts that own windows. The PM routing and the buddy dialogs open each other's
    // windows: each holds the other as its link.
    PMRouting m_pm;
    BuddyDialogs m_buddyDialogs;
    OfflineMessages m_offline;
    UserSearch m_search;
    SettingsWindows m_settingsWindows;

    // The main window, and the parts that know it: the login windows (its session view and
    // their owner) and the conference (owner of its dialogs, and its View Profile).
    QPointer<frmMain> m_main;
    std::unique_ptr<LoginWindows> m_login;
    std::unique_ptr<LoginRecords> m_loginRecords;
    std::unique_ptr<Conference> m_conference;
};
