/*
 * Runs one conference window, from entering a room to leaving it. Entering sets m_strConfName and
 * empties the member list; the "+CDet" answer then fills the list, and later records add or remove
 * members, write notices and show messages. The room name and the member list are the shared
 * state: sending needs both to be non-empty, and closing asks its question by them. Typed text
 * goes to the server and is not written into the conversation here, because the user's own lines
 * come back through HandleCM. A lost connection empties both, which leaves the window open but
 * mute until a room is entered again.
 */
#include "conference/frmconf.h"

#include "conference/conference.h"
#include "conference/conferencemembers.h"
#include "conference/conferencetexts.h"
#include "conference/membertreeview.h"
#include "contacts/userprofile.h"
#include "desktop/apppaths.h"
#include "desktop/desktopservices.h"
#include "desktop/filesenderfocus.h"
#include "desktop/fonttoolbar.h"
#include "desktop/twips.h"
#include "desktop/windowlist.h"
#include "messaging/conversationcommands.h"
#include "messaging/conversationhistory.h"
#include "messaging/conversationview.h"
#include "messaging/initmessageview.h"
#include "messaging/markuprenderer.h"
#include "messaging/sendbox.h"
#include "messaging/typedmessage.h"
#include "messaging/unreadmarking.h"
#include "protocol/errorreporter.h"
#include "protocol/messageservice.h"
#include "protocol/session.h"
#include "settings/clientsettings.h"
#include "wire/wirecodec.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>

namespace {

// Designed places (twips) of the controls at creation; the layout rules take over on the first
// resize.
constexpr int ViewTop = 360;
// The places fit together with gaps of 105 twips: the view ends at 7455 and the tree starts at
// 7560; the view's bottom is 360 + 3375 = 3735 and the send box starts at 3840. The button ends at
// 6720 + 735 = 7455, level with the view, and the tree ends at 360 + 4215 = 4575, level with the
// send box.
constexpr int ViewWidth = 7455;
constexpr int ViewHeight = 3375;
constexpr int TreeLeft = 7560;
constexpr int TreeWidth = 2055;
constexpr int TreeHeight = 4215;
constexpr int SendTop = 3840;
constexpr int SendBoxWidth = 6615;
constexpr int SendHeight = 735;
constexpr int SendButtonLeft = 6720;
constexpr int SendButtonWidth = 735;

} // namespace

// The order of the calls matters. The menus hand the controls to the shared commands, Form_Load
// uses the member model and the View Profile item, and the key preview reaches only the child
// widgets that exist when it is installed.
frmConf::frmConf(Conference& conference, QWidget* parent)
    : QMainWindow(parent)
    , m_conference(conference)
    , m_services(conference.services()) {
    setObjectName(QStringLiteral("frmConf"));
    // Closing deletes the window, so it must be created with new, and pointers to it must not be
    // used after an accepted close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(ConferenceText::InitialCaption);

    buildControls();
    buildMenus();
    Form_Load();
    installKeyPreview();
    brwMessage->setClock(&m_services.clock);
    m_unread = new UnreadMarking(*this, *brwMessage, [] { return QString(); });
    m_unread->setRegistry(m_conference.unreadConversations());
    applySettings();

    // Width and height are converted separately, because the horizontal and vertical resolution of
    // a screen can differ.
    const QSize outer(px(DesignedWidthTwips), Twips::toPixels(DesignedHeightTwips, logicalDpiY()));
    m_outerSize.apply(*this, outer);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centred as the window will stand, frame included.
        QRect frame(QPoint(0, 0), outer);
        frame.moveCenter(screen->availableGeometry().center());
        // move() places the frame's corner, not the client area's, which is why the rectangle
        // above has the outer size.
        move(frame.topLeft());
    }
}

frmConf::~frmConf() = default;

// Uses the horizontal resolution; vertical measures go through the local pxY helpers instead. A
// twip is 1/1440 inch, so at 96 dpi 15 twips make a pixel and the tree's 2055 twips come to 137
// pixels.
int frmConf::px(int twips) const {
    return Twips::toPixels(twips, logicalDpiX());
}

int frmConf::twipsX(int pixels) const {
    return Twips::fromPixels(pixels, logicalDpiX());
}

int frmConf::twipsY(int pixels) const {
    return Twips::fromPixels(pixels, logicalDpiY());
}

void frmConf::buildControls() {
    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("frmConfClient"));
    setCentralWidget(m_client);
    const auto pxY = [this](int twips) { return Twips::toPixels(twips, logicalDpiY()); };

    // The smilie buttons are not offered here.
    tbFontSettings = new FontToolbar(m_services.paths.smiliesDir(), m_services.beeper,
                                     FontToolbarDesign{false, false, false, false}, m_client);
    tbFontSettings->setObjectName(QStringLiteral("tbFontSettings"));
    tbFontSettings->setGeometry(0, 0, px(DesignedWidthTwips), pxY(ToolbarHeightTwips));

    brwMessage = new ConversationView(m_client);
    brwMessage->setObjectName(QStringLiteral("brwMessage"));
    brwMessage->setGeometry(0, pxY(ViewTop), px(ViewWidth), pxY(ViewHeight));

    tvUsers = new MemberTreeView(m_client);
    tvUsers->setObjectName(QStringLiteral("tvUsers"));
    tvUsers->setGeometry(px(TreeLeft), pxY(ViewTop), px(TreeWidth), pxY(TreeHeight));
    m_members = new ConferenceMembers(this);
    tvUsers->setModel(m_members);

    txtSendMsg = new SendBox(m_client);
    txtSendMsg->setObjectName(QStringLiteral("txtSendMsg"));
    txtSendMsg->setGeometry(0, pxY(SendTop), px(SendBoxWidth), pxY(SendHeight));

    cmdSend = new QPushButton(QStringLiteral("&Send"), m_client);
    cmdSend->setObjectName(QStringLiteral("cmdSend"));
    cmdSend->setGeometry(px(SendButtonLeft), pxY(SendTop), px(SendButtonWidth), pxY(SendHeight));
    // With an empty send box there is nothing to send; the shared commands take over the button's
    // state once they exist.
    cmdSend->setEnabled(false);
    cmdSend->setAutoDefault(false);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    setStatusBar(StatusBar1);

    connect(tvUsers, &MemberTreeView::rightButtonDown, this, &frmConf::tvUsers_RightButtonDown);
    // The clicked index is dropped: the handler asks the tree for its selected text, as the
    // pop-up's commands do.
    connect(tvUsers, &QAbstractItemView::doubleClicked, this, [this] { tvUsers_DblClick(); });

    // As in the PM window: the send box has the keyboard when the window does, then Tab goes
    // to the button, the conversation and the member list.
    setTabOrder(txtSendMsg, cmdSend);
    setTabOrder(cmdSend, brwMessage);
    setTabOrder(brwMessage, tvUsers);
    txtSendMsg->setFocus(Qt::OtherFocusReason);
}

// Creates the actions and collects those the shared ConversationCommands needs in one structure.
// That object is made last, when each field has been filled in.
void frmConf::buildMenus() {
    const auto item = [this](QMenu* menu, const char* name, const QString& caption,
                             const QKeySequence& shortcut = QKeySequence()) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(QLatin1String(name));
        // Makes the window the owner of the action instead of the menu that created it; the menu
        // still shows it.
        action->setParent(this);
        if (!shortcut.isEmpty()) {
            action->setShortcut(shortcut);
            action->setShortcutContext(Qt::WindowShortcut);
        }
        // Menus that are not in the menu bar still take their shortcuts from the window.
        addAction(action);
        return action;
    };
    const auto menu = [this](const char* name, const QString& caption) {
        QMenu* m = menuBar()->addMenu(caption);
        m->setObjectName(QLatin1String(name));
        return m;
    };

    ConversationControls controls;
    controls.window = this;
    controls.view = brwMessage;
    controls.sendBox = txtSendMsg;
    controls.sendButton = cmdSend;
    controls.toolbar = tbFontSettings;

    QMenu* mnuFile = menu("mnuFile", QStringLiteral("&File"));
    controls.saveAs = item(mnuFile, "mnuFileSaveAs", QStringLiteral("Save As..."),
                           QKeySequence(Qt::CTRL | Qt::Key_S));
    mnuFile->addSeparator();
    connect(item(mnuFile, "mnuFileExit", QStringLiteral("E&xit")), &QAction::triggered, this,
            &QWidget::close);

    mnuEdit = menu("mnuEdit", QStringLiteral("&Edit"));
    controls.editMenu = mnuEdit;
    controls.copy =
        item(mnuEdit, "mnuEditCopy", QStringLiteral("&Copy"), QKeySequence(Qt::CTRL | Qt::Key_C));
    controls.cut =
        item(mnuEdit, "mnuEditCut", QStringLiteral("C&ut"), QKeySequence(Qt::CTRL | Qt::Key_X));
    controls.paste =
        item(mnuEdit, "mnuEditPaste", QStringLiteral("&Paste"), QKeySequence(Qt::CTRL | Qt::Key_V));
    mnuEdit->addSeparator();
    controls.selectAll = item(mnuEdit, "mnuEditSelectAll", QStringLiteral("&Select All"),
                              QKeySequence(Qt::CTRL | Qt::Key_A));

    mnuEditOptions = menu("mnuEditOptions", QStringLiteral("&Options"));
    controls.find = item(mnuEditOptions, "mnuEditFind", QStringLiteral("&Find..."),
                         QKeySequence(Qt::CTRL | Qt::Key_F));
    mnuEditOptions->addSeparator();
    mnuEditInviteUsers =
        item(mnuEditOptions, "mnuEditInviteUsers", QStringLiteral("&Invite Users"));
    // The state of Invite Users is worked out each time the menu opens, so member changes need not
    // touch the action.
    connect(mnuEditOptions, &QMenu::aboutToShow, this, &frmConf::mnuEditOptions_Open);
    connect(mnuEditInviteUsers, &QAction::triggered, this, &frmConf::mnuEditInviteUsers_Click);

    QMenu* mnuFormatting = menu("mnuFormatting", QStringLiteral("For&matting"));
    controls.fontName = item(mnuFormatting, "mnuEditFontName", QStringLiteral("Font &Name"));
    controls.fontSize = item(mnuFormatting, "mnuEditFontSize", QStringLiteral("Font &Size"));
    mnuFormatting->addSeparator();
    controls.bold = item(mnuFormatting, "mnuEditBold", QStringLiteral("&Bold"),
                         QKeySequence(Qt::CTRL | Qt::Key_B));
    controls.italic = item(mnuFormatting, "mnuEditItalic", QStringLiteral("&Italic"),
                           QKeySequence(Qt::CTRL | Qt::Key_I));
    controls.underlined = item(mnuFormatting, "mnuEditUnderlined", QStringLiteral("&Underlined"),
                               QKeySequence(Qt::CTRL | Qt::Key_U));

    QMenu* mnuHelp = menu("mnuHelp", QStringLiteral("&Help"));
    connect(item(mnuHelp, "mnuHelpAbout", QStringLiteral("&About")), &QAction::triggered, this,
            [this] {
                // Without a help link the command does nothing.
                if (HelpLink* help = m_conference.links().help)
                    help->showAbout(this);
            });
    mnuHelp->addSeparator();
    connect(item(mnuHelp, "mnuHelpHelp", QStringLiteral("He&lp"), QKeySequence(Qt::Key_F1)),
            &QAction::triggered, this, [this] {
                if (HelpLink* help = m_conference.links().help)
                    help->showHelp(this);
            });

    // The member pop-up, on no menu bar.
    mnuUsers = new QMenu(QStringLiteral("PM"), this);
    mnuUsers->setObjectName(QStringLiteral("mnuUsers"));
    mnuUsersSendFile = item(mnuUsers, "mnuUsersSendFile", QStringLiteral("&Send File"));
    mnuUsersSendFile->setVisible(false);
    mnuUsersSendPM = item(mnuUsers, "mnuUsersSendPM", QStringLiteral("&Send PM"));
    mnuUsersViewProfile = item(mnuUsers, "mnuUsersViewProfile", QStringLiteral("&View Profile"));
    connect(mnuUsersSendFile, &QAction::triggered, this, &frmConf::mnuUsersSendFile_Click);
    connect(mnuUsersSendPM, &QAction::triggered, this, &frmConf::mnuUsersSendPM_Click);
    connect(mnuUsersViewProfile, &QAction::triggered, this, &frmConf::mnuUsersViewProfile_Click);

    ConversationOptions options;
    options.minimumSendLength = MinimumMessageLength;
    // Read at the time of asking, not copied now. A change of the room name therefore has to be
    // followed by updateSendButton(), as setStrConfName does.
    options.sendAllowed = [this] { return !m_strConfName.isEmpty(); };
    m_commands =
        new ConversationCommands(controls, m_services.fileDialog, m_services.urls, options, this);
    connect(m_commands, &ConversationCommands::sendRequested, this, &frmConf::cmdSend_Click);
}

void frmConf::Form_Load() {
    m_members->setDecoration(QIcon(m_services.paths.iconsDir() + QStringLiteral("member.png")));
    // A saved font value that does not convert leaves the later ones as the toolbar has them.
    ignoreFailure(
        [&] { InitMessageView(*brwMessage, *tbFontSettings, m_services.paths.settingsFile()); });
    const ConferenceLinks& links = m_conference.links();
    // If there is a profiles link, it decides; otherwise the item shows only when the session has
    // a site address. The choice is made once, while the window is built.
    mnuUsersViewProfile->setVisible(links.profiles ? links.profiles->profilesShown()
                                                   : !m_services.session.SiteAddress().isEmpty());
}

// Key preview: the window sees each key before the control that has the focus.
void frmConf::installKeyPreview() {
    // The window itself is filtered as well as its children, so a key is seen whichever of them
    // receives it. Widgets added later would need the filter installed separately.
    installEventFilter(this);
    for (QWidget* child : findChildren<QWidget*>())
        child->installEventFilter(this);
}

bool frmConf::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Ctrl+N has no meaning here (the PM window's "new message" is not offered).
        if (key->key() == Qt::Key_N && key->modifiers() == Qt::ControlModifier)
            return true;
        // Ctrl+H is swallowed only when there is a history window to open. Without that link the
        // key goes on to the focused control as usual.
        HistoryLink* history = m_conference.links().historyWindow;
        if (key->key() == Qt::Key_H && key->modifiers() == Qt::ControlModifier && history) {
            history->openRoomHistory(m_strConfName);
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

QString frmConf::styleFlags() const {
    return m_commands->styleFlags();
}

// --- entering a room ----------------------------------------------------------------------

void frmConf::setStrConfName(const QString& room) {
    // Letter case does not make another room: going from "Lobby" to "lobby" keeps the warning as
    // given. An empty name does count as a change, so entering the same room again after a lost
    // connection allows a new warning.
    if (room.compare(m_strConfName, Qt::CaseInsensitive) != 0)
        m_unreadableWarned = false; // another room, another conversation
    m_strConfName = room;
    // The send rule depends on the room name, so the button has to be judged again after each
    // change.
    m_commands->updateSendButton();
}

void frmConf::enterRoom(const QString& room) {
    // Names from the previous room must go before the new list arrives, since HandleCDet adds to
    // the model without clearing it.
    m_members->clear();
    // connectionClosed disables the box, and entering a room is what makes it usable again.
    txtSendMsg->setEnabled(true);
    setStrConfName(room);
}

void frmConf::openRoom(const QString& room) {
    // The caption stays as it was until the server's answer arrives; acceptRoom differs by showing
    // the room name at once.
    enterRoom(room);
}

void frmConf::acceptRoom(const QString& room) {
    m_members->clear();
    setWindowTitle(room);
    enterRoom(room);
}

// --- room records -------------------------------------------------------------------------

void frmConf::writeNotice(const QString& piece) {
    brwMessage->writeRaw(piece);
}

void frmConf::playSound(const QString& path, qint16 enabled) {
    // The setting is a number, and only 1 turns the sound on; any other value is silent.
    if (enabled == 1)
        m_services.sounds.PlaySoundFile(path);
}

void frmConf::HandleCDet(const QString& details) {
    // The same record carries either this marker or the member list, so the marker has to be
    // tested before the text is parsed as names.
    if (details == ConferenceText::ConfFull) {
        // Without a room name nothing can be sent, and closing the window asks no question.
        setStrConfName(QString());
        m_services.messages.ShowMessage(ConferenceText::roomFullText(), MsgBox::Information,
                                        ConferenceText::RoomFullCaption, m_conference.mainWindow());
        return;
    }
    // The record's text is used only for the names, so the room must already have been set by
    // enterRoom.
    writeNotice(RoomEnteredNotice(m_strConfName));
    setWindowTitle(ConferenceText::roomCaption(m_strConfName));
    m_members->addMembers(ParseNameList(details));
    playSound(m_services.settings.Enter, m_services.settings.EnterEnabled);
}

void frmConf::HandleCO(const QString& user) {
    m_members->addMember(user);
    writeNotice(MemberEnteredNotice(user));
    playSound(m_services.settings.Enter, m_services.settings.EnterEnabled);
}

void frmConf::HandleCE(const QString& user) {
    m_members->removeMember(user);
    writeNotice(MemberLeftNotice(user));
    playSound(m_services.settings.Exit, m_services.settings.ExitEnabled);
}

void frmConf::warnUnreadable(const QString& user) {
    // One warning per room: if a second member reports the same trouble, nothing more is written
    // until setStrConfName sees a different room.
    if (m_unreadableWarned)
        return;
    m_unreadableWarned = true;
    writeNotice(UnreadableNotice(user));
}

void frmConf::applySettings() {
    brwMessage->setInlineTimes(m_services.settings.InlineTimes == 1);
}

bool frmConf::isUnread() const {
    return m_unread->isUnread();
}

void frmConf::HandleCM(const QString& from, const QString& message, const QString& fontName,
                       const QString& fontSize, const QString& styleFlags) {
    // The user's own lines come back from the server: they are no news to anybody.
    if (from.toUpper() != m_services.session.CurrentUser().toUpper())
        m_unread->lineArriving();
    // Formatting and keeping share one guarded step: if formatting throws, the line is not kept in
    // the history either.
    reportFailure(m_services.reporter, QString(), [&] {
        MarkupOptions options;
        options.Emote = m_services.settings.Emote;
        options.smiliesDir = m_services.paths.smiliesDir();
        FormatMessageHtml(message,
                          ConferenceText::messageColour(from, m_services.session.CurrentUser()),
                          from, fontName, fontSize, *brwMessage, styleFlags, options);
        keepLine(from, message, fontName, fontSize, styleFlags);
    });
}

// Stores the message as received, with font, size and style beside it, not the markup made for the
// view. Does nothing when there is no history link.
void frmConf::keepLine(const QString& from, const QString& message, const QString& fontName,
                       const QString& fontSize, const QString& styleFlags) {
    ConversationHistory* history = m_conference.links().history;
    if (!history)
        return;
    KeptLine line;
    line.kind = KeptLine::Kind::Room;
    line.conversation = m_strConfName;
    // The user's own lines come back from the server like everybody's.
    line.direction = from.compare(m_services.session.CurrentUser(), Qt::CaseInsensitive) == 0
                         ? KeptLine::Direction::Outgoing
                         : KeptLine::Direction::Incoming;
    line.sender = from;
    line.chatText = message;
    line.font = fontName;
    line.size = fontSize;
    line.style = styleFlags;
    history->keepLine(line);
}

// --- sending ------------------------------------------------------------------------------

void frmConf::cmdSend_Click() {
    // The member list is empty between entering a room and the "+CDet" answer, so a send in that
    // time only beeps even though the room name is already set.
    if (m_members->isEmpty() || m_strConfName.isEmpty()) {
        m_services.beeper.Beep();
        return;
    }
    reportFailure(m_services.reporter, QString(), [&] {
        cmdSend->setEnabled(false);
        txtSendMsg->setEnabled(false);
        const QString normalised = NormaliseTypedMessage(txtSendMsg->text());
        // The box is rewritten only when normalising changed something; a refused message
        // therefore stays there in its normalised form.
        if (normalised != txtSendMsg->text())
            txtSendMsg->setText(normalised);
        // Changing the text re-applies the send button's rule; the send is not done yet.
        cmdSend->setEnabled(false);
        // The length is taken after normalising: "a" has size 1 and is refused with the box usable
        // again, while "ok" has size 2 and is sent.
        if (normalised.size() < MinimumMessageLength) {
            txtSendMsg->setEnabled(true);
            m_services.beeper.Beep();
            txtSendMsg->setFocus(Qt::OtherFocusReason);
            return;
        }
        m_services.session.send(Command::CM(
            m_services.session.CurrentUser(), m_strConfName, ChatTextFromTyped(normalised),
            m_commands->sendFontName(), m_commands->sendFontSizeText(), m_commands->styleFlags()));
        txtSendMsg->setText(QString());
        txtSendMsg->setEnabled(true);
        txtSendMsg->setFocus(Qt::OtherFocusReason);
    });
}

// --- member tree --------------------------------------------------------------------------

void frmConf::tvUsers_RightButtonDown(const QPoint& globalPos) {
    const QString text = tvUsers->selectedText();
    // No pop-up for an empty selection or for the user's own name, compared with letter case.
    if (text.isEmpty() || text == m_services.session.CurrentUser())
        return;
    mnuUsersSendPM->setText(QStringLiteral("Send PM [") + text + QLatin1Char(']'));
    // popup() returns at once. The commands run later and read the selection again, so they act on
    // the member selected at that moment.
    mnuUsers->popup(globalPos);
}

void frmConf::tvUsers_DblClick() {
    const QString text = tvUsers->selectedText();
    if (text.isEmpty() || text == m_services.session.CurrentUser())
        return;
    if (ConversationLink* conversations = m_conference.links().conversations)
        conversations->OpenPMWindow(text);
}

void frmConf::mnuUsersSendPM_Click() {
    if (ConversationLink* conversations = m_conference.links().conversations)
        conversations->OpenPMWindow(tvUsers->selectedText());
}

void frmConf::mnuUsersViewProfile_Click() {
    const QString site = m_services.session.SiteAddress();
    // Checked again here because a profiles link can make the command visible without a site
    // address.
    if (site.isEmpty()) {
        m_services.beeper.Beep();
        return;
    }
    const QString text = tvUsers->selectedText();
    if (!text.isEmpty())
        OpenUserProfile(m_services.urls, site, text);
}

void frmConf::mnuUsersSendFile_Click() {
    FocusFileSender(m_services.windows.openWindows(), tvUsers->selectedText(), m_services.reporter);
}

// --- Options menu -------------------------------------------------------------------------

void frmConf::mnuEditOptions_Open() {
    // With a limit of 5, four members leave the command enabled and five disable it.
    mnuEditInviteUsers->setEnabled(m_members->count() < m_services.session.MaxConfUsers());
}

void frmConf::mnuEditInviteUsers_Click() {
    m_conference.showInviteDialog(this, m_strConfName);
}

// --- connection and leaving ---------------------------------------------------------------

void frmConf::connectionClosed() {
    // The box stays disabled until enterRoom. With the list and the room name both cleared, a
    // later close goes through without the question and sends nothing.
    txtSendMsg->setEnabled(false);
    cmdSend->setEnabled(false);
    m_members->clear();
    setStrConfName(QString());
}

void frmConf::closeEvent(QCloseEvent* event) {
    // The teardown below must run only once; a further close event is simply accepted.
    if (m_closed) {
        event->accept();
        return;
    }
    // The list counts the user too, so the question comes from two members up. A count of 1 or an
    // empty room name goes straight to the teardown.
    if (m_members->count() > 1 && !m_strConfName.isEmpty()) {
        const int answer = m_services.messages.ShowMessage(
            ConferenceText::leaveQuestion(m_strConfName), MsgBox::YesNoQuestion,
            ConferenceText::LeaveCaption, this);
        if (answer != MsgBox::Yes) {
            // Ignoring the event keeps the window open, with the room and its members untouched.
            event->ignore();
            return;
        }
        // The connection may have closed while the question was open: then there is no room
        // left to leave.
        if (!m_strConfName.isEmpty()) {
            reportFailure(m_services.reporter, QString(), [&] {
                m_services.session.send(
                    Command::CE(m_services.session.CurrentUser(), m_strConfName));
            });
        }
    }
    m_closed = true;
    m_unread->windowClosed();
    // Cleared directly, not through setStrConfName: the send button of a closing window needs no
    // new state.
    m_strConfName.clear();
    brwMessage->clearConversation();
    m_members->setDecoration(QVariant());
    m_commands->releaseDocument();
    // The next use of the conference window creates a fresh one.
    m_services.windows.remove(this);
    event->accept();
}

// --- layout -------------------------------------------------------------------------------

void frmConf::resizeEvent(QResizeEvent* event) {
    // The outer size is settled before the layout, which computes the places from it.
    QMainWindow::resizeEvent(event);
    m_outerSize.settle(*this);
    layoutControls();
}

void frmConf::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    m_outerSize.settle(*this);
}

// Works in twips from the outer size, frame included; the fixed amounts subtracted leave room for
// the other controls and the borders. With W = 9000 and H = 6000 the tree starts at 6825 and is
// 4650 high, the view is 6800 by 3870, the send box starts at 4295 with a width of 6000, and the
// button stands at 6050.
void frmConf::layoutControls() {
    const auto pxY = [this](int twips) { return Twips::toPixels(twips, logicalDpiY()); };
    const QSize outer = m_outerSize.outerSize(*this);
    const int W = twipsX(outer.width());
    const int H = twipsY(outer.height());
    // Each control on its own; one that would get a negative size (the window is too small
    // for it) keeps its place.
    tbFontSettings->setGeometry(0, 0, m_client->width(), pxY(ToolbarHeightTwips));
    // At H = 1300 the height would be -50, so the tree is left alone. The limits differ: at W =
    // 2500 the view may still be resized, but the send box, which needs 3000, is not.
    if (H - 1350 >= 0)
        tvUsers->setGeometry(px(W - 2175), pxY(375), px(2055), pxY(H - 1350));
    if (W - 2200 >= 0 && H - 2130 >= 0)
        brwMessage->setGeometry(0, pxY(375), px(W - 2200), pxY(H - 2130));
    // Only place and width follow the window; the height stays as buildControls set it.
    if (W - 3000 >= 0)
        txtSendMsg->setGeometry(0, pxY(H - 1705), px(W - 3000), txtSendMsg->height());
    // The button is moved and never resized, so it needs no check for a negative size.
    cmdSend->move(px(W - 2950), pxY(H - 1705));
}
