#pragma once

// The main window: the buddy tree `tvBuddies`, the toolbar `tbMain`, the status bar
// `sbConnect`, the menus from which every other window opens, and the tray icon. It is the
// program: closing it closes every other window and ends the run.
//
// The windows of the other parts of the client open through typed links (Links); an item
// whose link is not set opens nothing. The main window is itself the other parts' link to it:
// their session view (SessionView) and whether profiles are offered (ProfileLink).

#include "desktop/sizelimits.h"
#include "desktop/windowlinks.h"
#include "protocol/sessionview.h"

#include <QKeySequence>
#include <QMainWindow>
#include <QPersistentModelIndex>
#include <QSystemTrayIcon>

#include <array>
#include <functional>

class Beeper;
class BuddyList;
class Dispatcher;
class ErrorReporter;
class ImageList;
class MessageService;
class QAction;
class QLabel;
class QMenu;
class QToolBar;
class QTreeView;
class Session;
class TrayIcon;
class UrlOpener;
class WindowList;
struct AppPaths;
struct ClientSettings;
struct NoticeLine;

class frmMain : public QMainWindow, public SessionView, public ProfileLink {
    Q_OBJECT
public:
    // What the main window uses of the client.
    struct Services {
        const AppPaths& paths;
        ClientSettings& settings; // loaded by the start-up sequence
        MessageService& messages;
        ErrorReporter& reporter;
        Beeper& beeper;
        UrlOpener& urls;
        Session& session;
        Dispatcher& dispatcher;
        WindowList& windows;
    };
    // The windows of the other parts that its menus, toolbar, tree and tray open.
    struct Links {
        LoginLink* login = nullptr;
        SettingsLink* settings = nullptr;
        BuddyDialogLink* buddyDialogs = nullptr;
        ConversationLink* conversations = nullptr;
        SearchLink* search = nullptr;
        OfflineLink* offline = nullptr;
        ConferenceLink* conference = nullptr;
        HelpLink* help = nullptr;
        HistoryLink* history = nullptr;
    };

    // The keys of the hidden "E&dit Server List" item: they run it all the same.
    static inline const QKeySequence ServerListShortcut{QStringLiteral("Ctrl+Shift+E")};

    // `images` are the pictures of the tree, the toolbar and the tray icon.
    frmMain(const Services& services, BuddyList& buddies, TrayIcon& tray, const ImageList& images,
            QWidget* parent = nullptr);
    ~frmMain() override;

    // The other parts' windows; set once they exist (they know this window in turn).
    void setLinks(const Links& links) { m_links = links; }
    const Links& links() const { return m_links; }
    // True when another copy is already running (and has been asked to come to the front);
    // the start-up then gives way to it.
    void setRunningCopyCheck(std::function<bool()> check) { m_runningCopy = std::move(check); }

    // The start-up sequence. False when this start gave way to a running copy (the window has
    // closed itself).
    bool Form_Load();

    // Brings the window back from the tray or the taskbar, in front.
    void bringToFront();

    // ProfileLink: the View Profile command is shown.
    bool profilesShown() const override;

    // SessionView
    QWidget* ownerWindow() override { return this; }
    void setConnectionStatus(const QString& text) override;
    void setToolsMenuEnabled(bool enabled) override;
    void setAddContactEnabled(bool enabled) override;
    void disableToolbarButtons() override;
    void ResetBuddyTree() override;
    void UpdateIcon(int image, const QString& stateText) override;
    void ConnSock_Close() override;
    // The server closed the connection.
    void ConnSock_PeerClosed();
    // The tray tip's second line counts the unread conversations (none: the tip as it was).
    void setUnreadConversations(int count);
    int unreadConversations() const { return m_unreadConversations; }

    QString connectionStatus() const;
    const QString& helpFile() const { return m_helpFile; }
    const ImageList& imgLst() const { return m_images; }

    // Menu and toolbar actions.
    void mnuFileLogin_Click();
    void mnuFileMinTray_Click();
    void mnuFileExit_Click();
    void mnuToolsSendMessage_Click();
    void mnuToolsViewProfile_Click();
    void mnuToolsSendFile_Click();
    void mnuToolsDeleteContact_Click();
    void mnuTrayShowHide_Click();
    // The "&Tools" enabling rule (the menu opening, and before the node pop-up).
    void mnuTools_Open();
    // The tray icon's mouse events.
    void pctSys_MouseEvent(QSystemTrayIcon::ActivationReason reason);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The toolbar's buttons, in their order on it.
    enum class ToolbarButton { SendIM, SendFile, ViewProfile, AddContact, OpenConference };
    static constexpr std::size_t ToolbarButtonCount = 5;

    void buildMenus();
    void buildToolbar();
    QAction* button(ToolbarButton which) const;
    void buildTree();
    void openAddBuddy();
    void openConferenceRoom();
    void openPMWindow(const QString& user);
    QAction* addItem(QMenu* menu, const QString& name, const QString& caption);
    void minimizeToTray();

    // Tree events.
    void tvBuddies_NodeClick(const QModelIndex& node);
    void tvBuddies_DblClick();
    void tvBuddies_ContextMenu(const QPoint& position);
    QModelIndex selectedNode() const;
    QString selectedBuddy() const;

    void applyServerOptions(bool profiles, bool search);
    void presenceChanging(const QString& user);
    void presenceChanged(const QString& user, const QModelIndex& node);
    void deliverPresenceNotice(const QString& user, const NoticeLine& line);
    void updateTrayMenu();

    Services m_services;
    BuddyList& m_buddies;
    TrayIcon& m_tray;
    const ImageList& m_images;
    // The tray icon's picture and state text, and the unread conversations its tip counts.
    int m_trayImage = 0;
    QString m_trayState;
    int m_unreadConversations = 0;
    Links m_links;
    QString m_helpFile;

    QToolBar* tbMain = nullptr;
    QTreeView* tvBuddies = nullptr;
    QLabel* m_statusText = nullptr;
    std::array<QAction*, ToolbarButtonCount> m_buttons{};

    QMenu* mnuFile = nullptr;
    QAction* mnuFileEditServerList = nullptr;
    QMenu* mnuTools = nullptr;
    QAction* mnuToolsSearchUsers = nullptr;
    QMenu* mnuToolsSelectedUser = nullptr;
    QAction* mnuToolsViewProfile = nullptr;
    QAction* mnuToolsSendFile = nullptr;
    QMenu* mnuTray = nullptr;
    QAction* mnuTrayShowHide = nullptr;
    QAction* mnuTrayAddBuddy = nullptr;
    QAction* mnuTraySendIM = nullptr;

    std::function<bool()> m_runningCopy;
    SizeLimits m_sizeLimits;

    bool m_userClose = false;      // "E&xit" / "E&xit Application": ask like the close box
    bool m_systemShutdown = false; // the desktop session ends: no question
    bool m_closed = false;
    bool m_closeWhenDrained = false; // the server closed while its records were being handled
    QString m_followedBuddy;         // the selected buddy while a presence record moves it
};
