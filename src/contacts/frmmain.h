#pragma once

// The main window: the buddy tree `tvBuddies`, the toolbar `tbMain`, the status bar
// `sbConnect`, the menus from which every other window opens, and the tray icon. It is the
// program: closing it closes every other window and ends the run.
//
// Windows that other parts of the client provide are opened by form name through the window
// registry's factories ("frmSettings", "frmAddBuddy", "frmSendPM", "frmSearchUsers",
// "frmOfflineMessages", "frmConfOpen", "frmSrvLst"); an item whose window has no factory
// registered opens nothing. The about box is the one every window shares (frmAbout).

#include "contacts/imagelist.h"
#include "desktop/sizelimits.h"
#include "protocol/sessionview.h"

#include <QMainWindow>
#include <QPersistentModelIndex>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

class BuddyList;
class HelpService;
class QAction;
class QLabel;
class QMenu;
class QToolBar;
class QTreeView;
class TrayIcon;
class frmLogin;
struct ClientContext;
struct NoticeLine;

class frmMain : public QMainWindow, public SessionView {
    Q_OBJECT
public:
    frmMain(ClientContext& context, BuddyList& buddies, TrayIcon& tray, QWidget* parent = nullptr);
    ~frmMain() override;

    // Plug-in points of the other subsystems and of the desktop.
    // True when another copy is already running (and has been asked to come to the front);
    // the start-up then gives way to it.
    void setRunningCopyCheck(std::function<bool()> check) { m_runningCopy = std::move(check); }
    // OpenPMWindow(user): opens or focuses the PM window for that user.
    void setPMWindowOpener(std::function<void(const QString&)> open) {
        m_openPMWindow = std::move(open);
    }

    // The start-up sequence. False when this start gave way to a running copy (the window has
    // closed itself).
    bool Form_Load();

    // The login window: the open one, or a new one (hidden).
    frmLogin* loginWindow();
    // Brings the window back from the tray or the taskbar, in front.
    void bringToFront();
    // The help file at its "Index.html" topic, over `owner` (this window when null).
    void showHelp(QWidget* owner = nullptr);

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
    void buildMenus();
    void buildToolbar();
    void buildTree();
    QAction* addItem(QMenu* menu, const QString& name, const QString& caption);
    void openWindow(const QString& formName, bool owned);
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

    int twipsPerPixelX() const;
    int twipsPerPixelY() const;

    ClientContext& m_ctx;
    BuddyList& m_buddies;
    TrayIcon& m_tray;
    ImageList m_images;
    QString m_helpFile;

    QToolBar* tbMain = nullptr;
    QTreeView* tvBuddies = nullptr;
    QLabel* m_statusText = nullptr;
    QAction* m_buttons[6] = {}; // toolbar buttons 1 to 5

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
    std::function<void(const QString&)> m_openPMWindow;
    SizeLimits m_sizeLimits;
    std::unique_ptr<HelpService> m_help;

    bool m_userClose = false;      // "E&xit" / "E&xit Application": ask like the close box
    bool m_systemShutdown = false; // the desktop session ends: no question
    bool m_closed = false;
    bool m_closeWhenDrained = false; // the server closed while its records were being handled
    QString m_followedBuddy;         // the selected buddy while a presence record moves it
};
