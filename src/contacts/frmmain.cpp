/*
 * Runs the main window: menus, toolbar, buddy tree, status text and tray icon, and the start and
 * end of the program's session. The constructor builds the controls and connects the signals;
 * Form_Load must follow to add the tray icon, load the settings and open the login. User commands
 * read the tree's selection through selectedNode and open other windows through the pointers in
 * m_links, which are tested before use. Log-out, a close by the server and the closing of the
 * window all meet in ConnSock_Close. Once closeEvent has set m_closed, the tray icon is left
 * alone.
 */
#include "contacts/frmmain.h"

#include "contacts/buddylist.h"
#include "contacts/buddytreeview.h"
#include "contacts/imagelist.h"
#include "contacts/presencenotice.h"
#include "contacts/trayicon.h"
#include "contacts/userprofile.h"
#include "desktop/apppaths.h"
#include "desktop/desktopservices.h"
#include "desktop/filesenderfocus.h"
#include "desktop/presentwindow.h"
#include "desktop/twips.h"
#include "desktop/windowlist.h"
#include "protocol/appconstants.h"
#include "protocol/connectionclose.h"
#include "protocol/dispatcher.h"
#include "protocol/errorreporter.h"
#include "protocol/messageservice.h"
#include "protocol/session.h"
#include "protocol/sessionwindow.h"
#include "settings/clientsettings.h"
#include "settings/loginoptions.h"
#include "wire/wirecodec.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QWindow>

namespace {

const QString StartUpRoutine = QStringLiteral("Error");
// Asked by both the log-in/log-out command and closeEvent, each while the session is still open.
const QString DisconnectQuestion = QStringLiteral("Do you wish to disconnect from the IM server?");

// Designed size and place, in twips.
constexpr int DesignedWidthTwips = 3585;
constexpr int DesignedHeightTwips = 6435;
constexpr int DesignedTopTwips = 1200;
// Larger than the designed 3585 by 6435 twips. Those go to resize(), which in Qt sets the window's
// size without its frame.
constexpr int MinWidthTwips = 3600;
constexpr int MinHeightTwips = 6780;
constexpr int RightMarginTwips = 120;

} // namespace

frmMain::frmMain(const Services& services, BuddyList& buddies, TrayIcon& tray,
                 const ImageList& images, QWidget* parent)
    : QMainWindow(parent)
    , m_services(services)
    , m_buddies(buddies)
    , m_tray(tray)
    , m_images(images) {
    setObjectName(QStringLiteral("frmMain"));
    // An accepted close deletes the window, so it has to be created with new and must not be used
    // by its owner afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(App::Title);
    setWindowIcon(m_images.programIcon());

    // This order matters: the tree's selection slot uses the toolbar buttons, and
    // disableToolbarButtons and setToolsMenuEnabled at the end of the constructor use what these
    // calls create.
    buildMenus();
    buildToolbar();
    buildTree();

    auto* status = new QStatusBar(this);
    status->setObjectName(QStringLiteral("sbConnect"));
    status->setSizeGripEnabled(true);
    m_statusText = new QLabel(ConnectionStatus::Disconnected, status);
    m_statusText->setObjectName(QStringLiteral("sbConnectText"));
    status->addWidget(m_statusText, 1);
    setStatusBar(status);

    resize(Twips::toPixelsX(DesignedWidthTwips, *this),
           Twips::toPixelsY(DesignedHeightTwips, *this));

    m_services.windows.add(this);

    connect(&m_services.session, &Session::peerClosed, this, &frmMain::ConnSock_PeerClosed);
    // The second half of ConnSock_PeerClosed: a close that had to wait for queued records is
    // carried out once the dispatcher reports that it has drained.
    connect(&m_services.dispatcher, &Dispatcher::drained, this, [this] {
        if (m_closeWhenDrained)
            ConnSock_Close();
    });
    connect(&m_buddies, &BuddyList::serverOptionsApplied, this, &frmMain::applyServerOptions);
    connect(&m_buddies, &BuddyList::presenceChanging, this, &frmMain::presenceChanging);
    connect(&m_buddies, &BuddyList::presenceChanged, this, &frmMain::presenceChanged);
    connect(&m_buddies, &BuddyList::presenceNotice, this, &frmMain::deliverPresenceNotice);
    connect(&m_tray, &TrayIcon::activated, this, &frmMain::pctSys_MouseEvent);
    // Qt emits this when the desktop session is ending. closeEvent then skips its question, which
    // could otherwise hold up the shutdown.
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this,
            [this] { m_systemShutdown = true; });

    // The window starts in the logged-out state, with no command that needs a connection on offer.
    disableToolbarButtons();
    setToolsMenuEnabled(false);
}

frmMain::~frmMain() = default;

// The menu would own the action it creates; setParent hands it to the window instead, while the
// menu goes on showing it. The action is returned so that the caller can connect it.
QAction* frmMain::addItem(QMenu* menu, const QString& name, const QString& caption) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(name);
    action->setParent(this);
    return action;
}

void frmMain::buildMenus() {
    mnuFile = menuBar()->addMenu(QStringLiteral("&File"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    // One item serves both directions: mnuFileLogin_Click looks at the session to tell whether
    // there is a connection to end first.
    connect(addItem(mnuFile, QStringLiteral("mnuFileLogin"), QStringLiteral("Log in / Log out")),
            &QAction::triggered, this, &frmMain::mnuFileLogin_Click);
    mnuFile->addSeparator();
    mnuFileEditServerList = addItem(mnuFile, QStringLiteral("mnuFileEditServerList"),
                                    QStringLiteral("E&dit Server List"));
    connect(mnuFileEditServerList, &QAction::triggered, this, [this] {
        if (m_links.settings)
            m_links.settings->openServerList(this);
    });
    // The item stays hidden; its keys run it all the same, exactly as the item would.
    auto* serverList = new QShortcut(ServerListShortcut, this);
    serverList->setObjectName(QStringLiteral("scEditServerList"));
    serverList->setContext(Qt::WindowShortcut);
    connect(serverList, &QShortcut::activated, mnuFileEditServerList, &QAction::trigger);
    connect(addItem(mnuFile, QStringLiteral("mnuFileSettings"), QStringLiteral("Edit &Settings")),
            &QAction::triggered, this, [this] {
                if (m_links.settings)
                    m_links.settings->openSettings(this);
            });
    mnuFile->addSeparator();
    connect(addItem(mnuFile, QStringLiteral("mnuFileMinTray"), QStringLiteral("&Minimize To Tray")),
            &QAction::triggered, this, &frmMain::mnuFileMinTray_Click);
    connect(addItem(mnuFile, QStringLiteral("mnuFileExit"), QStringLiteral("E&xit")),
            &QAction::triggered, this, &frmMain::mnuFileExit_Click);

    mnuTools = menuBar()->addMenu(QStringLiteral("&Tools"));
    mnuTools->setObjectName(QStringLiteral("mnuTools"));
    // Refreshes the Selected User submenu from the tree's selection each time the menu opens.
    connect(mnuTools, &QMenu::aboutToShow, this, &frmMain::mnuTools_Open);
    connect(addItem(mnuTools, QStringLiteral("mnuToolsAddContact"), QStringLiteral("&Add Contact")),
            &QAction::triggered, this, &frmMain::openAddBuddy);
    mnuToolsSearchUsers =
        addItem(mnuTools, QStringLiteral("mnuToolsSearchUsers"), QStringLiteral("Search &Users"));
    connect(mnuToolsSearchUsers, &QAction::triggered, this, [this] {
        if (m_links.search)
            m_links.search->openSearchUsers();
    });
    mnuToolsSelectedUser = mnuTools->addMenu(QStringLiteral("&Selected User"));
    mnuToolsSelectedUser->setObjectName(QStringLiteral("mnuToolsSelectedUser"));
    connect(addItem(mnuToolsSelectedUser, QStringLiteral("mnuToolsSendMessage"),
                    QStringLiteral("Send &Message")),
            &QAction::triggered, this, &frmMain::mnuToolsSendMessage_Click);
    mnuToolsViewProfile = addItem(mnuToolsSelectedUser, QStringLiteral("mnuToolsViewProfile"),
                                  QStringLiteral("&View Profile"));
    connect(mnuToolsViewProfile, &QAction::triggered, this, &frmMain::mnuToolsViewProfile_Click);
    mnuToolsSendFile = addItem(mnuToolsSelectedUser, QStringLiteral("mnuToolsSendFile"),
                               QStringLiteral("&Send File"));
    // The menu item is hidden, but its slot also serves the toolbar's Send File button, so the
    // command can still be reached there.
    mnuToolsSendFile->setVisible(false);
    connect(mnuToolsSendFile, &QAction::triggered, this, &frmMain::mnuToolsSendFile_Click);
    mnuToolsSelectedUser->addSeparator();
    connect(addItem(mnuToolsSelectedUser, QStringLiteral("mnuToolsDeleteContact"),
                    QStringLiteral("&Delete Contact")),
            &QAction::triggered, this, &frmMain::mnuToolsDeleteContact_Click);
    mnuTools->addSeparator();
    connect(addItem(mnuTools, QStringLiteral("mnuToolsSendPM"), QStringLiteral("Send A PM")),
            &QAction::triggered, this, [this] {
                if (m_links.buddyDialogs)
                    m_links.buddyDialogs->openSendPM(this);
            });
    mnuTools->addSeparator();
    connect(addItem(mnuTools, QStringLiteral("mnuToolsOfflineMessages"),
                    QStringLiteral("&Check Offline Messages")),
            &QAction::triggered, this, [this] {
                if (m_links.offline)
                    m_links.offline->openOfflineMessages();
            });
    connect(addItem(mnuTools, QStringLiteral("mnuToolsHistory"),
                    QStringLiteral("Conversation &History")),
            &QAction::triggered, this, [this] {
                if (m_links.history)
                    m_links.history->openHistory();
            });
    connect(addItem(mnuTools, QStringLiteral("mnuToolsOpenConference"),
                    QStringLiteral("Open Conference Room")),
            &QAction::triggered, this, &frmMain::openConferenceRoom);

    QMenu* mnuHelp = menuBar()->addMenu(QStringLiteral("&Help"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    connect(addItem(mnuHelp, QStringLiteral("mnuHelpAbout"), QStringLiteral("&About")),
            &QAction::triggered, this, [this] {
                if (m_links.help)
                    m_links.help->showAbout(this);
            });
    mnuHelp->addSeparator();
    QAction* help = addItem(mnuHelp, QStringLiteral("mnuHelpHelp"), QStringLiteral("He&lp"));
    help->setShortcut(QKeySequence(Qt::Key_F1));
    help->setShortcutContext(Qt::WindowShortcut);
    connect(help, &QAction::triggered, this, [this] {
        if (m_links.help)
            m_links.help->showHelp(this);
    });

    // The tray icon's menu, on no menu bar.
    mnuTray = new QMenu(this);
    mnuTray->setObjectName(QStringLiteral("mnuTray"));
    mnuTrayShowHide =
        addItem(mnuTray, QStringLiteral("mnuTrayShowHide"), QStringLiteral("Show / Hide"));
    connect(mnuTrayShowHide, &QAction::triggered, this, &frmMain::mnuTrayShowHide_Click);
    mnuTray->addSeparator();
    mnuTrayAddBuddy =
        addItem(mnuTray, QStringLiteral("mnuTrayAddBuddy"), QStringLiteral("Add A Buddy"));
    connect(mnuTrayAddBuddy, &QAction::triggered, this, &frmMain::openAddBuddy);
    mnuTraySendIM =
        addItem(mnuTray, QStringLiteral("mnuTraySendIM"), QStringLiteral("Send An &IM"));
    // Passes nullptr where the Tools menu passes this window, which may be hidden while the tray
    // menu is in use.
    connect(mnuTraySendIM, &QAction::triggered, this, [this] {
        if (m_links.buddyDialogs)
            m_links.buddyDialogs->openSendPM(nullptr);
    });
    mnuTray->addSeparator();
    // Leaving from the tray takes the same path as File, Exit, including the question about an
    // open connection.
    connect(addItem(mnuTray, QStringLiteral("mnuTrayExit"), QStringLiteral("E&xit Application")),
            &QAction::triggered, this, &frmMain::mnuFileExit_Click);
    connect(mnuTray, &QMenu::aboutToShow, this, &frmMain::updateTrayMenu);
}

void frmMain::buildToolbar() {
    tbMain = addToolBar(QStringLiteral("tbMain"));
    tbMain->setObjectName(QStringLiteral("tbMain"));
    tbMain->setMovable(false);
    tbMain->setFloatable(false);
    // Five captioned buttons do not fit the narrow window: pictures, with the captions as tips.
    tbMain->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Without these two lines the main window's own context menu would let the user hide the
    // toolbar.
    tbMain->setContextMenuPolicy(Qt::PreventContextMenu);
    tbMain->toggleViewAction()->setVisible(false);

    // Ties each button to its caption and to its picture in the image list. The caption is shown
    // as the tip, since the toolbar displays icons without text.
    const struct {
        ToolbarButton button;
        const char* caption;
        int image;
    } buttons[] = {
        {ToolbarButton::SendIM, "Send IM", ImageList::SendIM},
        {ToolbarButton::SendFile, "Send File", ImageList::SendFile},
        {ToolbarButton::ViewProfile, "View Profile", ImageList::ViewProfile},
        {ToolbarButton::AddContact, "Add Contact", ImageList::AddContact},
        {ToolbarButton::OpenConference, "Open Conference", ImageList::OpenConference},
    };
    for (const auto& design : buttons) {
        QAction* action =
            tbMain->addAction(m_images.icon(design.image), QString::fromLatin1(design.caption));
        // Named by their place on the toolbar, counted from 1.
        action->setObjectName(QStringLiteral("tbMainButton%1").arg(int(design.button) + 1));
        action->setParent(this);
        // Stored by the button's enum value and not by its row in the table, so button() finds it
        // whatever order the rows have.
        m_buttons[std::size_t(design.button)] = action;
    }
    // Four of the buttons act through the same slots as the menus, and so get the same checks of
    // selection and session; the conference button shares openConferenceRoom in the same way.
    connect(button(ToolbarButton::SendIM), &QAction::triggered, this,
            &frmMain::mnuToolsSendMessage_Click);
    connect(button(ToolbarButton::SendFile), &QAction::triggered, this,
            &frmMain::mnuToolsSendFile_Click);
    connect(button(ToolbarButton::ViewProfile), &QAction::triggered, this,
            &frmMain::mnuToolsViewProfile_Click);
    connect(button(ToolbarButton::AddContact), &QAction::triggered, this, &frmMain::openAddBuddy);
    connect(button(ToolbarButton::OpenConference), &QAction::triggered, this,
            &frmMain::openConferenceRoom);
}

QAction* frmMain::button(ToolbarButton which) const {
    return m_buttons[std::size_t(which)];
}

void frmMain::buildTree() {
    BuddyTreeModel& model = m_buddies.model();
    // The model's image numbers are also used as numbers in the image list, so the two must agree
    // over this whole range, both ends included.
    for (int image = BuddyTreeModel::OnlineGroupImage; image <= BuddyTreeModel::OfflineBuddyImage;
         ++image)
        model.setDecoration(image, m_images.icon(image));
    tvBuddies = new BuddyTreeView(model, this);
    tvBuddies->setObjectName(QStringLiteral("tvBuddies"));
    tvBuddies->setContextMenuPolicy(Qt::CustomContextMenu);
    setCentralWidget(tvBuddies);

    // Clicks and changes of the current node share one slot. The second covers the keyboard and
    // setCurrentIndex; the first covers a click on the node that is already current, where
    // currentChanged stays silent.
    connect(tvBuddies, &QTreeView::clicked, this, &frmMain::tvBuddies_NodeClick);
    // The view's constructor has already set the model, so the selection model exists. A later
    // setModel on the view would create a new one and leave this connection behind on the old.
    connect(tvBuddies->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { tvBuddies_NodeClick(current); });
    // The index in the signal is dropped; the slot works from the selection, like the menu
    // commands.
    connect(tvBuddies, &QTreeView::doubleClicked, this, [this] { tvBuddies_DblClick(); });
    connect(tvBuddies, &QWidget::customContextMenuRequested, this, &frmMain::tvBuddies_ContextMenu);
}

// Returns false when another copy is already running. The window has then been closed and is due
// for deletion, so the caller must not go on with it.
bool frmMain::Form_Load() {
    mnuFileEditServerList->setVisible(false);
    m_helpFile = m_services.paths.helpIndex();
    // A desktop without a screen is reported, and the start goes on.
    reportFailure(m_services.reporter, StartUpRoutine, [&] {
        // Takes the screen the window is on, or the primary one if it has none yet.
        const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
        if (!screen)
            throw Failure::objectNotSet();
        // The whole screen is the upper limit, turned into twips to match the minimum sizes. The
        // heights are passed before the widths. At 96 dpi a height of 1080 pixels becomes 16200
        // twips.
        const QSize limit = screen->size();
        m_sizeLimits.RegisterSizeLimits(this, Twips::fromPixelsY(limit.height(), *this),
                                        MinHeightTwips, Twips::fromPixelsX(limit.width(), *this),
                                        MinWidthTwips);
        m_sizeLimits.SubclassWindow(this);
    });
    m_tray.setMenu(mnuTray);
    // Image and state text are remembered so that setUnreadConversations can rebuild the tip
    // later. Until this point m_trayState is null, which that method takes to mean that there is
    // no icon yet.
    m_trayImage = TrayImage::LoggedOut;
    m_trayState = QStringLiteral("Offline");
    m_tray.add(m_trayImage, m_images.icon(m_trayImage),
               TrayIcon::tipFor(m_trayState, m_unreadConversations));

    // close() runs closeEvent, which removes the tray icon added just above. A close from code is
    // not spontaneous and m_userClose is false, so no question is asked.
    if (m_runningCopy && m_runningCopy()) {
        close();
        return false;
    }

    if (const QScreen* screen =
            this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // The outer width: the window's own and its frame's, as far as the desktop tells it
        // before the window is shown.
        winId();
        // The frame margins come from the native window, which winId() has just forced into being;
        // without that call windowHandle() could still be null here and the frame would count as
        // zero.
        const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
        const int width = geometry().width() + frame.left() + frame.right();
        // Places the window near the right edge of the work area. With an area 1920 pixels wide,
        // an outer width of 255 and a margin of 8 (120 twips at 96 dpi), the left edge lies 1920 -
        // 263 = 1657 pixels into the area.
        move(area.x() + area.width() - (width + Twips::toPixelsX(RightMarginTwips, *this)),
             area.y() + Twips::toPixelsY(DesignedTopTwips, *this));
    }
    // Loaded before the window is shown, because changeEvent reads MinTray as soon as the user can
    // minimise it.
    LoadClientSettings(m_services.settings, m_services.paths, m_services.reporter);
    setWindowTitle(App::Title);
    setToolsMenuEnabled(false);
    ResetBuddyTree();
    show();
    // A damaged "L-Auto-Connect" is reported and then counts as "no automatic login": the
    // login window opens whatever the file holds, or nobody could log in at all.
    bool autoLogin = false;
    // If the read throws, the assignment is skipped and autoLogin keeps its false.
    reportFailure(m_services.reporter, StartUpRoutine, [&] {
        autoLogin = IsAutoLoginAtStart(ReadAutoConnect(m_services.paths.settingsFile()));
    });
    if (m_links.login) {
        if (autoLogin)
            m_links.login->logInAutomatically();
        else
            m_links.login->showLogin();
    }
    return true;
}

// The menu action's own visible flag serves as the record of the server's profile option. It does
// not depend on whether the menu is open.
bool frmMain::profilesShown() const {
    return mnuToolsViewProfile->isVisible();
}

void frmMain::bringToFront() {
    presentWindow(*this);
}

// --- session view -------------------------------------------------------------------------

void frmMain::setConnectionStatus(const QString& text) {
    m_statusText->setText(text);
}

QString frmMain::connectionStatus() const {
    return m_statusText->text();
}

// Disables the title on the menu bar and the menu itself. The state of menuAction() also tells
// updateTrayMenu whether the user is logged in, so a change here reaches the tray menu too.
void frmMain::setToolsMenuEnabled(bool enabled) {
    mnuTools->menuAction()->setEnabled(enabled);
    mnuTools->setEnabled(enabled);
}

void frmMain::setAddContactEnabled(bool enabled) {
    button(ToolbarButton::AddContact)->setEnabled(enabled);
}

// View Profile is hidden as well as disabled; applyServerOptions shows it again if the server
// offers profiles.
void frmMain::disableToolbarButtons() {
    for (QAction* action : m_buttons)
        action->setEnabled(false);
    button(ToolbarButton::ViewProfile)->setVisible(false);
}

void frmMain::ResetBuddyTree() {
    m_buddies.ResetBuddyTree();
}

// Keeps the image and the text besides showing them, as a later change in the unread count has to
// repeat both.
void frmMain::UpdateIcon(int image, const QString& stateText) {
    m_trayImage = image;
    m_trayState = stateText;
    m_tray.modify(image, m_images.icon(image), TrayIcon::tipFor(stateText, m_unreadConversations));
}

// The new count is stored even when the icon cannot be touched, since UpdateIcon and Form_Load
// build their tips from it. After closeEvent has set m_closed the tray is left alone, because the
// icon is removed there.
void frmMain::setUnreadConversations(int count) {
    if (count == m_unreadConversations)
        return;
    m_unreadConversations = count;
    // Before the icon is added its tip is made with the count anyway.
    if (!m_trayState.isNull() && !m_closed)
        m_tray.modify(m_trayImage, m_images.icon(m_trayImage),
                      TrayIcon::tipFor(m_trayState, m_unreadConversations));
}

void frmMain::ConnSock_PeerClosed() {
    // What the server sent before it closed the connection is handled first, in order.
    if (m_services.dispatcher.isBusy())
        m_closeWhenDrained = true;
    else
        ConnSock_Close();
}

// Ends the connection for this window and the session windows, whoever closed it.
void frmMain::ConnSock_Close() {
    // Cleared first, so that a later drained signal does not run the close a second time.
    m_closeWhenDrained = false;
    // The session windows are passed as a function, so the list is made when it is asked for and
    // not before the call.
    RunConnectionClose(m_services.session, m_services.dispatcher, *this,
                       [this] { return m_services.windows.implementing<SessionWindow>(); });
}

// --- opening windows ----------------------------------------------------------------------

void frmMain::openAddBuddy() {
    if (m_links.buddyDialogs)
        m_links.buddyDialogs->openAddBuddy();
}

void frmMain::openConferenceRoom() {
    if (m_links.conference)
        m_links.conference->openConferenceRoom(this);
}

void frmMain::openPMWindow(const QString& user) {
    if (m_links.conversations)
        m_links.conversations->OpenPMWindow(user);
}

// --- menus --------------------------------------------------------------------------------

void frmMain::mnuFileLogin_Click() {
    // With no open session the question is skipped and the command goes straight on to the login
    // window. Any answer but Yes leaves the connection as it is.
    if (!m_services.session.isClosed() &&
        m_services.messages.ShowMessage(DisconnectQuestion, MsgBox::YesNoQuestion, QString(),
                                        this) != MsgBox::Yes)
        return;
    // The other windows are closed after ConnSock_Close, because that call looks up the open
    // session windows and would find none if they had gone first.
    m_services.session.closeSocket();
    ConnSock_Close();
    m_services.windows.closeAllExcept(this);
    if (m_links.login)
        m_links.login->showLogin();
}

void frmMain::minimizeToTray() {
    // This also reaches changeEvent. If its delayed hide is scheduled, it finds the window already
    // hidden by the lines below.
    showMinimized();
    // Without a notification area the taskbar is the only way back: the window stays there.
    if (m_tray.isAvailable())
        hide();
}

void frmMain::mnuFileMinTray_Click() {
    minimizeToTray();
}

void frmMain::mnuFileExit_Click() {
    // A close() from code is not spontaneous, so the flag tells closeEvent that the user asked for
    // it. It is reset because the user may answer No and keep the window. The member can still be
    // written after an accepted close, since Qt defers the deletion to the event loop.
    m_userClose = true;
    close();
    m_userClose = false;
}

void frmMain::mnuTools_Open() {
    const QModelIndex node = selectedNode();
    if (!node.isValid())
        return;
    // A group row has nothing to act on, so it disables the whole submenu; sending a file also
    // needs the buddy to be online.
    if (BuddyTreeModel::isBuddy(node)) {
        mnuToolsSelectedUser->setEnabled(true);
        mnuToolsSendFile->setEnabled(BuddyTreeModel::isOnline(node));
    } else {
        mnuToolsSelectedUser->setEnabled(false);
    }
}

// In Qt the current row need not be selected, for instance after the selection was cleared. Such a
// row counts as no choice here, and the caller gets an invalid index just as for an empty tree.
QModelIndex frmMain::selectedNode() const {
    const QModelIndex current = tvBuddies->currentIndex();
    if (!current.isValid() || !tvBuddies->selectionModel()->isSelected(current))
        return QModelIndex();
    return current;
}

// Gives a null string for no selection and for a group row, so callers need one isEmpty() test for
// both.
QString frmMain::selectedBuddy() const {
    const QModelIndex node = selectedNode();
    return node.isValid() && BuddyTreeModel::isBuddy(node) ? BuddyTreeModel::text(node) : QString();
}

void frmMain::mnuToolsSendMessage_Click() {
    const QString buddy = selectedBuddy();
    if (!buddy.isEmpty())
        openPMWindow(buddy);
}

void frmMain::mnuToolsViewProfile_Click() {
    // Without a site address there is no profile page to open. This is tested before the
    // selection, so the beep comes even when no buddy is selected.
    if (m_services.session.SiteAddress().isEmpty()) {
        m_services.beeper.Beep();
        return;
    }
    const QString buddy = selectedBuddy();
    if (!buddy.isEmpty())
        OpenUserProfile(m_services.urls, m_services.session.SiteAddress(), buddy);
}

void frmMain::mnuToolsSendFile_Click() {
    const QModelIndex node = selectedNode();
    // The online state is tested again here, because the toolbar button was last set when a node
    // was clicked or became current, and the buddy may have gone offline since.
    if (node.isValid() && BuddyTreeModel::isBuddy(node) && BuddyTreeModel::isOnline(node))
        FocusFileSender(m_services.windows.openWindows(), BuddyTreeModel::text(node),
                        m_services.reporter);
}

void frmMain::mnuToolsDeleteContact_Click() {
    const QModelIndex node = selectedNode();
    if (!node.isValid() || !BuddyTreeModel::isBuddy(node))
        return;
    // Records can still arrive while the question is open. A persistent index follows its row
    // through the model's changes and turns invalid if the row is removed, which a plain index
    // does not. The name is copied now for the same reason.
    const QPersistentModelIndex kept(node);
    const QString buddy = BuddyTreeModel::text(node);
    const int answer = m_services.messages.ShowMessage(
        QStringLiteral("Do you really wish to delete the user \"") + buddy +
            QStringLiteral("\" from your buddy list?"),
        MsgBox::YesNoQuestion, QStringLiteral("Delete Buddy"), this);
    if (answer != MsgBox::Yes)
        return;
    // A send that fails (the connection is gone) ends the command quietly; the buddy stays.
    abandonQuietly([&] {
        // The send comes before the removal, so a throw skips the removal and the tree still shows
        // the buddy.
        m_services.session.send(Command::DB(m_services.session.CurrentUser(), buddy));
        // The node may have moved while the question was open; only it is removed.
        if (kept.isValid())
            m_buddies.model().removeNode(kept);
    });
}

// --- tree events --------------------------------------------------------------------------

void frmMain::tvBuddies_NodeClick(const QModelIndex& node) {
    if (!node.isValid())
        return;
    // The buttons that act on the selected buddy.
    const bool buddy = BuddyTreeModel::isBuddy(node);
    button(ToolbarButton::SendIM)->setEnabled(buddy);
    // The test for a buddy comes first, so isOnline is not asked about a group row.
    button(ToolbarButton::SendFile)->setEnabled(buddy && BuddyTreeModel::isOnline(node));
    button(ToolbarButton::ViewProfile)->setEnabled(buddy);
}

void frmMain::tvBuddies_DblClick() {
    // A double click on a group row opens no conversation.
    const QModelIndex node = selectedNode();
    if (node.isValid() && BuddyTreeModel::isBuddy(node))
        openPMWindow(BuddyTreeModel::text(node));
}

void frmMain::tvBuddies_ContextMenu(const QPoint& position) {
    // The press has selected the node under the mouse, as everywhere on this desktop.
    const QModelIndex node = selectedNode();
    if (!node.isValid() || !BuddyTreeModel::isBuddy(node))
        return;
    // The submenu is opened on its own here, so the Tools menu's aboutToShow does not fire; the
    // call brings its items up to date by hand.
    mnuTools_Open();
    // A scroll area reports the position relative to its viewport, so the viewport and not the
    // tree does the conversion to screen coordinates.
    mnuToolsSelectedUser->popup(tvBuddies->viewport()->mapToGlobal(position));
}

// --- server records -----------------------------------------------------------------------

void frmMain::applyServerOptions(bool profiles, bool search) {
    // The profile option governs the menu item and the toolbar button together. Showing the button
    // does not enable it; that waits until a buddy is selected.
    mnuToolsViewProfile->setVisible(profiles);
    button(ToolbarButton::ViewProfile)->setVisible(profiles);
    // Enabled by the arrival of the options, whatever the two flags say.
    button(ToolbarButton::OpenConference)->setEnabled(true);
    mnuToolsSearchUsers->setVisible(search);
}

// First half of a pair around a move in the tree: before the move it notes whether the selected
// buddy is the one concerned, ignoring case.
void frmMain::presenceChanging(const QString& user) {
    const QModelIndex node = selectedNode();
    // Cleared before the test, so a name left from an earlier change cannot steer the selection.
    m_followedBuddy.clear();
    if (node.isValid() && BuddyTreeModel::isBuddy(node) &&
        BuddyTreeModel::text(node).toUpper() == user.toUpper())
        m_followedBuddy = user;
}

// Second half of the pair. If Anna is selected and comes online, her node moves to the other group
// and is made current there, which also refreshes the toolbar buttons through currentChanged. The
// plain comparison is enough, as the name was stored in the spelling the signal gave. An invalid
// node leaves the selection alone.
void frmMain::presenceChanged(const QString& user, const QModelIndex& node) {
    // The selection stays on the buddy who moved, not on a neighbour who took the place.
    if (!m_followedBuddy.isEmpty() && m_followedBuddy == user && node.isValid())
        tvBuddies->setCurrentIndex(node);
    m_followedBuddy.clear();
}

// The user's windows are found by title, compared without regard to case. The loop does not stop
// at the first match, so several windows with that title each get the line.
void frmMain::deliverPresenceNotice(const QString& user, const NoticeLine& line) {
    const QString caption = PresenceNoticeCaption(user).toUpper();
    for (QWidget* window : m_services.windows.openWindows()) {
        if (window->windowTitle().toUpper() != caption)
            continue;
        // The window list holds plain widgets; one that has the title but does not take notices
        // yields null and is passed over.
        if (auto* target = dynamic_cast<PresenceNoticeTarget*>(window))
            target->writeNoticeLine(line);
    }
}

// --- tray ---------------------------------------------------------------------------------

void frmMain::updateTrayMenu() {
    // A minimised window still counts as visible in Qt, so the caption offers to hide it.
    // mnuTrayShowHide_Click makes the same test and so does what the caption says.
    mnuTrayShowHide->setText(isVisible() ? QStringLiteral("Hide Application")
                                         : QStringLiteral("Show Application"));
    // The Tools menu's enabled state stands in for a separate logged-in flag.
    const bool loggedIn = mnuTools->menuAction()->isEnabled();
    mnuTrayAddBuddy->setEnabled(loggedIn);
    mnuTraySendIM->setEnabled(loggedIn);
}

void frmMain::pctSys_MouseEvent(QSystemTrayIcon::ActivationReason reason) {
    // Done before the reason is looked at, so the captions are right if the desktop opens the menu
    // for this activation.
    updateTrayMenu();
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
    case QSystemTrayIcon::Trigger:
        bringToFront();
        break;
    default:
        // Context: the desktop shows the tray menu, prepared above.
        break;
    }
}

void frmMain::mnuTrayShowHide_Click() {
    if (isVisible())
        minimizeToTray();
    else
        bringToFront();
}

// --- window events ------------------------------------------------------------------------

void frmMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    // The window is hidden only if the tray icon is there to bring it back. m_closed is tested
    // because closeEvent minimises the window itself and so causes this same event.
    if (isMinimized() && m_services.settings.MinTray == 1 && m_tray.isAvailable() && !m_closed) {
        // Hidden once the state change has finished; only the tray icon remains.
        QTimer::singleShot(0, this, [this] {
            // Tested again, since the window may have been restored between the event and the
            // timer. With this window as context, the timer's call is dropped if the window is
            // deleted first.
            if (isMinimized())
                hide();
        });
    }
}

void frmMain::closeEvent(QCloseEvent* event) {
    // A further close event after the first accepted one skips the question and the clean-up,
    // which must run once.
    if (m_closed) {
        event->accept();
        return;
    }
    // Spontaneous events come from the window system, such as the title bar's close button;
    // m_userClose covers the Exit commands. Closes from code, as in Form_Load, and those during a
    // system shutdown go through without a question.
    const bool askedByUser = (event->spontaneous() || m_userClose) && !m_systemShutdown;
    if (!m_services.session.isClosed() && askedByUser &&
        m_services.messages.ShowMessage(DisconnectQuestion, MsgBox::YesNoQuestion, QString(),
                                        this) != MsgBox::Yes) {
        event->ignore();
        return;
    }
    // Set before the clean-up begins, because the steps below lead back into changeEvent and can
    // change the unread count, and both paths test it.
    m_closed = true;
    m_services.session.closeSocket();
    ConnSock_Close();
    m_sizeLimits.UnsubclassWindow(this);
    // The icon and the tree's contents go after ConnSock_Close, which is handed this window as the
    // view to work on.
    m_tray.remove();
    m_buddies.model().clear();
    setWindowState(windowState() | Qt::WindowMinimized);
    // This window is left out because its own close is under way and ends with the accept below.
    m_services.windows.closeAllExcept(this);
    event->accept();
}
