/*
 * Runs one private conversation window: it builds the controls and menus, shows live, earlier and
 * notice lines in brwMessage, and sends what is typed in txtSendMsg. A sent line goes from
 * cmdSend_Click to the session, then through showLine to the view and through keepLine to the
 * history. m_toWho, the name of the other side, ties these together: it addresses the message,
 * files the kept line and is what m_unread reads. m_sending and m_sessionEnded together decide,
 * through the sendAllowed function, whether the send button may be enabled. The constructor ends
 * by loading fonts and placement, and closeEvent undoes this once, before the window deletes
 * itself.
 */
#include "messaging/frmpm.h"

#include "contacts/buddytreemodel.h"
#include "desktop/apppaths.h"
#include "desktop/desktopservices.h"
#include "desktop/filesenderfocus.h"
#include "desktop/fonttoolbar.h"
#include "desktop/presentwindow.h"
#include "desktop/twips.h"
#include "desktop/windowlinks.h"
#include "desktop/windowlist.h"
#include "messaging/conversationcommands.h"
#include "messaging/conversationhistory.h"
#include "messaging/conversationview.h"
#include "messaging/earlierlines.h"
#include "messaging/initmessageview.h"
#include "messaging/markuprenderer.h"
#include "messaging/pmtexts.h"
#include "messaging/sendbox.h"
#include "messaging/typedmessage.h"
#include "messaging/unreadmarking.h"
#include "protocol/errorreporter.h"
#include "protocol/session.h"
#include "settings/clientsettings.h"
#include "settings/formpos.h"
#include "wire/wirecodec.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>

namespace {

// Layout on resize, in twips of the window's outer size W x H.
constexpr int SendButtonRightGap = 875; // cmdSend left = W - 875
// The controls sit in m_client, whose top is below the title bar and the menu bar, while H counts
// the whole window. The gap therefore has to hold more than the send row: with the row 735 twips
// high it ends at H - 1015, and those 1015 twips are left for title bar, menu bar and status bar.
constexpr int SendRowBottomGap = 1750;  // cmdSend and txtSendMsg top = H - 1750
// Has to stay larger than SendButtonRightGap, or the box runs under the button. With W = 6000 the
// box ends at 5050 and the button starts at 5125, a gap of 75 twips, which is 5 pixels at 96 dpi.
constexpr int SendBoxWidthGap = 950;    // txtSendMsg width = W - 950
constexpr int ViewWidthGap = 100;       // brwMessage width = W - 100
// The view starts at ToolbarHeight, so its lower edge is at H - 2175 + ToolbarHeight. It stays
// clear of the send row at H - 1750 as long as ToolbarHeight is at most 425.
constexpr int ViewHeightGap = 2175;     // brwMessage height = H - 2175

} // namespace

// The order of the steps matters. The window gets its size before buildControls, which reads
// width(); buildMenus puts the menu actions into `controls` before ConversationCommands receives
// them; and m_commands and m_unread exist before Form_Load and the slots that use them.
frmPM::frmPM(const Services& services, const Links& links, const BuddyTreeModel& buddies,
             QWidget* parent)
    : QMainWindow(parent)
    , m_services(services)
    , m_links(links)
    , m_buddies(buddies) {
    setObjectName(FormName);
    // Closing also deletes the window, so closeEvent has to take it out of the list of open
    // windows.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(DesignCaption);
    m_outerSize.apply(*this, QSize(toPixelsX(DesignWidth), toPixelsY(DesignHeight)));
    buildControls();
    ConversationControls controls;
    controls.window = this;
    controls.view = brwMessage;
    controls.sendBox = txtSendMsg;
    controls.sendButton = cmdSend;
    controls.toolbar = tbFontSettings;
    buildMenus(controls);
    ConversationOptions options;
    options.minimumSendLength = 1;
    // While a send is under way, and for good once the connection has closed, cmdSend stays
    // disabled whatever the send box holds.
    options.sendAllowed = [this] { return !m_sending && !m_sessionEnded; };
    m_commands =
        new ConversationCommands(controls, m_services.fileDialog, m_services.urls, options, this);
    connect(m_commands, &ConversationCommands::sendRequested, this, &frmPM::cmdSend_Click);

    // The window sees every key before its controls do (Ctrl+N, Esc).
    qApp->installEventFilter(this);

    // The name is handed over as a function and not as a value: m_toWho is read at the time of
    // each call, so a name set after construction counts.
    m_unread = new UnreadMarking(*this, *brwMessage, [this] { return m_toWho; });
    Form_Load();
    applySettings();
}

frmPM::~frmPM() = default;

// Twips are 1440 to the inch, so at 96 dpi 15 twips make one pixel and 375 twips make 25. The two
// axes are converted apart because a screen may report a different dpi for each.
int frmPM::toPixelsX(int twips) const {
    return Twips::toPixels(twips, logicalDpiX());
}
int frmPM::toPixelsY(int twips) const {
    return Twips::toPixels(twips, logicalDpiY());
}
int frmPM::toTwipsX(int pixels) const {
    return Twips::fromPixels(pixels, logicalDpiX());
}
int frmPM::toTwipsY(int pixels) const {
    return Twips::fromPixels(pixels, logicalDpiY());
}

// --- controls and menus -------------------------------------------------------------------

void frmPM::buildControls() {
    // The positions below are the design layout, which Form_Resize replaces at the end of
    // Form_Load. Some sizes set here last, though: Form_Resize only moves cmdSend and reuses the
    // height of txtSendMsg, so the 735 twips given here remain their sizes.
    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("frmPMClient"));
    setCentralWidget(m_client);

    tbFontSettings = new FontToolbar(m_services.paths.smiliesDir(), m_services.beeper,
                                     FontToolbarDesign{false, false, false, true}, m_client);
    tbFontSettings->setObjectName(QStringLiteral("tbFontSettings"));
    tbFontSettings->setGeometry(0, 0, width(), toPixelsY(ToolbarHeight));

    brwMessage = new ConversationView(m_client);
    brwMessage->setObjectName(QStringLiteral("brwMessage"));
    brwMessage->setGeometry(0, toPixelsY(375), toPixelsX(6015), toPixelsY(2535));

    txtSendMsg = new SendBox(m_client);
    txtSendMsg->setObjectName(QStringLiteral("txtSendMsg"));
    txtSendMsg->setGeometry(0, toPixelsY(3000), toPixelsX(5175), toPixelsY(735));

    cmdSend = new QPushButton(QStringLiteral("&Send"), m_client);
    cmdSend->setObjectName(QStringLiteral("cmdSend"));
    cmdSend->setGeometry(toPixelsX(5280), toPixelsY(3000), toPixelsX(735), toPixelsY(735));
    // Disabled to begin with, as the box is still empty and the shortest text to send is one
    // character.
    cmdSend->setEnabled(false);

    sbStatus = new QStatusBar(this);
    sbStatus->setObjectName(QStringLiteral("sbStatus"));
    sbStatus->setSizeGripEnabled(true);
    m_statusText = new QLabel(sbStatus);
    m_statusText->setObjectName(QStringLiteral("sbStatusText"));
    // Plain text, so that a status containing angle brackets or ampersands is shown literally and
    // not read as rich text.
    m_statusText->setTextFormat(Qt::PlainText);
    sbStatus->addWidget(m_statusText, 1);
    setStatusBar(sbStatus);

    // Tab order as designed: the send box, then the button, then the conversation. The send
    // box has the keyboard when the window does.
    setTabOrder(txtSendMsg, cmdSend);
    setTabOrder(cmdSend, brwMessage);
    txtSendMsg->setFocus(Qt::OtherFocusReason);
}

// The object name is the item's fixed identifier, apart from the caption, which carries the
// ampersand for the menu key. An empty shortcut leaves the action without one.
QAction* frmPM::addItem(QMenu* menu, const char* name, const QString& caption,
                        const QKeySequence& shortcut) {
    QAction* item = menu->addAction(caption);
    item->setObjectName(QLatin1String(name));
    if (!shortcut.isEmpty())
        item->setShortcut(shortcut);
    return item;
}

// Connects the File and Help items that belong to this window. The actions stored in `controls`
// (saving, editing, font and style) get no connection here; the constructor passes them on to
// ConversationCommands afterwards.
void frmPM::buildMenus(ConversationControls& controls) {
    QMenuBar* bar = menuBar();

    mnuFile = bar->addMenu(QStringLiteral("&File"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    mnuFileSaveAs = addItem(mnuFile, "mnuFileSaveAs", QStringLiteral("Save As.."),
                            QKeySequence(Qt::CTRL | Qt::Key_S));
    mnuFile->addSeparator();
    mnuFileAddAsBuddy = addItem(mnuFile, "mnuFileAddAsBuddy", QStringLiteral("&Add As Buddy"));
    mnuFileSendFile = addItem(mnuFile, "mnuFileSendFile", QStringLiteral("Send File"));
    mnuFileSendFile->setVisible(false);
    mnuFile->addSeparator();
    mnuFileClose = addItem(mnuFile, "mnuFileClose", QStringLiteral("&Close"));
    connect(mnuFile, &QMenu::aboutToShow, this, &frmPM::mnuFile_Open);
    connect(mnuFileAddAsBuddy, &QAction::triggered, this, &frmPM::mnuFileAddAsBuddy_Click);
    connect(mnuFileSendFile, &QAction::triggered, this, &frmPM::mnuFileSendFile_Click);
    connect(mnuFileClose, &QAction::triggered, this, &QWidget::close);
    controls.saveAs = mnuFileSaveAs;

    mnuEdit = bar->addMenu(QStringLiteral("&Edit"));
    mnuEdit->setObjectName(QStringLiteral("mnuEdit"));
    controls.editMenu = mnuEdit;
    controls.find = addItem(mnuEdit, "mnuEditFind", QStringLiteral("Find..."),
                            QKeySequence(Qt::CTRL | Qt::Key_F));
    mnuEdit->addSeparator();
    controls.cut =
        addItem(mnuEdit, "mnuEditCut", QStringLiteral("Cu&t"), QKeySequence(Qt::CTRL | Qt::Key_X));
    controls.copy = addItem(mnuEdit, "mnuEditCopy", QStringLiteral("&Copy"),
                            QKeySequence(Qt::CTRL | Qt::Key_C));
    controls.paste = addItem(mnuEdit, "mnuEditPaste", QStringLiteral("&Paste"),
                             QKeySequence(Qt::CTRL | Qt::Key_V));
    mnuEdit->addSeparator();
    controls.selectAll = addItem(mnuEdit, "mnuEditSelectAll", QStringLiteral("&Select All"),
                                 QKeySequence(Qt::CTRL | Qt::Key_A));

    mnuFormatting = bar->addMenu(QStringLiteral("&Formatting"));
    mnuFormatting->setObjectName(QStringLiteral("mnuFormatting"));
    controls.fontName = addItem(mnuFormatting, "mnuEditFontName", QStringLiteral("Font Name"));
    controls.fontSize = addItem(mnuFormatting, "mnuEditFontSize", QStringLiteral("Font Size"));
    mnuFormatting->addSeparator();
    controls.bold = addItem(mnuFormatting, "mnuEditBold", QStringLiteral("Bold"),
                            QKeySequence(Qt::CTRL | Qt::Key_B));
    controls.italic = addItem(mnuFormatting, "mnuEditItalic", QStringLiteral("Italic"),
                              QKeySequence(Qt::CTRL | Qt::Key_I));
    controls.underlined = addItem(mnuFormatting, "mnuEditUnderlined", QStringLiteral("Underlined"),
                                  QKeySequence(Qt::CTRL | Qt::Key_U));

    mnuHelp = bar->addMenu(QStringLiteral("&Help"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    QAction* about = addItem(mnuHelp, "mnuHelpAbout", QStringLiteral("&About"));
    mnuHelp->addSeparator();
    QAction* help =
        addItem(mnuHelp, "mnuHelpHelp", QStringLiteral("He&lp"), QKeySequence(Qt::Key_F1));
    connect(about, &QAction::triggered, this, &frmPM::mnuHelpAbout_Click);
    connect(help, &QAction::triggered, this, &frmPM::mnuHelpHelp_Click);
}

// --- lifecycle ----------------------------------------------------------------------------

void frmPM::Form_Load() {
    // A saved font value that does not convert leaves the later ones as the toolbar has them.
    ignoreFailure(
        [&] { InitMessageView(*brwMessage, *tbFontSettings, m_services.paths.settingsFile()); });
    // Paired with releaseDocument at the end of Form_Unload.
    m_commands->holdDocument();
    // The placement is read before Form_Resize, which lays the controls out from the outer size
    // that results.
    readPlacement();
    m_commands->rebuildStyleFlags();
    Form_Resize();
}

// Runs once, from closeEvent. The placement is written here, while the window still has its
// geometry. After this m_toWho is empty, so whatever needs the other side's name has to run
// earlier.
void frmPM::Form_Unload() {
    m_toWho.clear();
    txtSendMsg->clear();
    brwMessage->clearConversation();
    writePlacement();
    m_commands->releaseDocument();
}

// A window can receive more than one close event before it is deleted; m_unloaded keeps the
// unloading to the first, so the placement is not written twice and the document is not released
// twice. windowClosed() comes before Form_Unload because m_unread reads the name from m_toWho,
// which Form_Unload clears.
void frmPM::closeEvent(QCloseEvent* event) {
    if (!m_unloaded) {
        m_unloaded = true;
        m_unread->windowClosed();
        Form_Unload();
        // Gone for good: a message that comes before the window is deleted opens a new one.
        m_services.windows.remove(this);
    }
    event->accept();
}

// --- placement ----------------------------------------------------------------------------

void frmPM::readPlacement() {
    const double dpiX = logicalDpiX();
    const double dpiY = logicalDpiY();
    // The stored size is the outer size, frame included.
    const QRect outer(frameGeometry().topLeft(), m_outerSize.outerSize(*this));
    const FormPlacement current = FormPlacement::fromPixels(outer, dpiX, dpiY);
    // `current` goes in as the placement to fall back on, and the comparisons below are made in
    // twips, against that same value. Position and size are applied independently, so a stored
    // position takes effect even if the size is unchanged.
    const FormPlacement stored = ReadFormPos(m_services.paths.settingsFile(), FormName, current);
    const QRect wanted = stored.toPixels(dpiX, dpiY);
    // Applying a value that is already the window's own changes nothing, so a window with no
    // stored placement stays where the windowing system puts new windows.
    if (stored.left != current.left || stored.top != current.top)
        move(wanted.topLeft());
    if (stored.height != current.height || stored.width != current.width)
        m_outerSize.apply(*this, wanted.size());
}

void frmPM::writePlacement() {
    // A minimised, maximised or full-screen window does not have the geometry the user gave it, so
    // WriteFormPos is told with `normal` whether these numbers are an ordinary placement.
    const bool normal =
        !(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    WriteFormPos(m_services.paths.settingsFile(), FormName,
                 FormPlacement::fromPixels(frameGeometry(), logicalDpiX(), logicalDpiY()), normal);
}

void frmPM::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    m_outerSize.settle(*this);
}

// --- layout -------------------------------------------------------------------------------

void frmPM::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Settled before the layout, since Form_Resize takes W and H from m_outerSize.
    m_outerSize.settle(*this);
    Form_Resize();
}

// Turns the outer size into twips, subtracts the fixed gaps and converts back to pixels. With W =
// 6000, cmdSend goes to 5125, the box becomes 5050 wide and the view 5900. A minimised window is
// skipped, so the controls keep their last layout until it is restored.
void frmPM::Form_Resize() {
    if (windowState() & Qt::WindowMinimized)
        return;
    const QSize outer = m_outerSize.outerSize(*this);
    const int W = toTwipsX(outer.width());
    const int H = toTwipsY(outer.height());
    // Each control on its own: one that does not fit is left where it was.
    tbFontSettings->setGeometry(0, 0, width(), toPixelsY(ToolbarHeight));
    cmdSend->move(toPixelsX(W - SendButtonRightGap), toPixelsY(H - SendRowBottomGap));
    const int boxWidth = W - SendBoxWidthGap;
    // A window narrower than 950 twips would give a negative width; the box then keeps its old
    // geometry, while the button has already moved.
    if (boxWidth >= 0)
        txtSendMsg->setGeometry(0, toPixelsY(H - SendRowBottomGap), toPixelsX(boxWidth),
                                txtSendMsg->height());
    const int viewWidth = W - ViewWidthGap;
    const int viewHeight = H - ViewHeightGap;
    if (viewWidth >= 0 && viewHeight >= 0)
        brwMessage->setGeometry(0, toPixelsY(ToolbarHeight), toPixelsX(viewWidth),
                                toPixelsY(viewHeight));
}

// --- conversation -------------------------------------------------------------------------

void frmPM::showLine(const QString& chatText, const QString& colour, const QString& name,
                     const QString& face, const QString& size, const QString& style) {
    // The options are built anew for each line, so a change of the Emote setting shows from the
    // next line on. Lines already in the view are not written again. A size that is not a number
    // makes this throw, so callers decide: writeNoticeLine drops the line, cmdSend_Click reports
    // the failure.
    MarkupOptions options;
    options.Emote = m_services.settings.Emote;
    options.smiliesDir = m_services.paths.smiliesDir();
    options.locale = QLocale::system();
    FormatMessageHtml(chatText, colour, name, face, size, *brwMessage, style, options);
}

void frmPM::setClock(const Clock* clock) {
    brwMessage->setClock(clock);
}

void frmPM::setUnreadConversations(UnreadConversations* unread) {
    m_unread->setRegistry(unread);
}

// Has to be called again after the settings change, because the view is handed the value; Emote,
// in contrast, is read afresh for each line.
void frmPM::applySettings() {
    brwMessage->setInlineTimes(m_services.settings.InlineTimes == 1);
}

void frmPM::lineArriving() {
    m_unread->lineArriving();
}

bool frmPM::isUnread() const {
    return m_unread->isUnread();
}

// Either pointer may be null. Without a history keepLine does nothing, and without a history
// window Ctrl+H is left to the control that has the keyboard.
void frmPM::setHistory(ConversationHistory* history, HistoryLink* historyWindow) {
    m_history = history;
    m_historyWindow = historyWindow;
}

// Nothing is written for an empty list, so a new conversation does not start with a separator
// above it.
void frmPM::showEarlierLines(const QList<KeptLine>& lines, const QStringList& timeLabels) {
    if (lines.isEmpty())
        return;
    MarkupOptions options;
    options.Emote = m_services.settings.Emote;
    options.smiliesDir = m_services.paths.smiliesDir();
    options.locale = QLocale::system();
    // One object serves the whole batch, as it remembers the last hour and date: lines from 10:05
    // and 10:50 UTC share one look-up of the offset. Created inside the loop it would look the
    // offset up again for each line.
    EarlierLines::TimeTexts times;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // A kept line whose size does not convert shows as far as it goes, as it did live.
        // Its tip shows when it was kept (or the label it came with), not when it is shown;
        // the time written into the line is its inline time.
        const QString label = timeLabels.value(i);
        brwMessage->setNextLineTime(lines[i].time, label, ConversationView::InlineTime::InText);
        // Each line has its own guard, so one that fails does not keep the following lines or the
        // separator from being written.
        ignoreFailure([&] {
            EarlierLines::write(lines[i], *brwMessage, options, EarlierLines::DimColour,
                                label.isEmpty() ? times(lines[i].time) : label);
        });
    }
    // The rule has no time of its own.
    brwMessage->setNextLineTime(QDateTime());
    brwMessage->writeRaw(EarlierLines::separatorHtml());
}

// The conversation is filed under the other side's name in both directions; `sender` and
// `direction` tell who wrote the line.
void frmPM::keepLine(bool outgoing, const QString& sender, const QString& chatText,
                     const QString& font, const QString& size, const QString& style) {
    if (!m_history)
        return;
    KeptLine line;
    line.kind = KeptLine::Kind::Private;
    line.conversation = m_toWho;
    line.direction = outgoing ? KeptLine::Direction::Outgoing : KeptLine::Direction::Incoming;
    line.sender = sender;
    line.chatText = chatText;
    line.font = font;
    line.size = size;
    line.style = style;
    m_history->keepLine(line);
}

void frmPM::setSendBoxEnabled(bool enabled) {
    txtSendMsg->setEnabled(enabled);
}

void frmPM::setStatusText(const QString& text) {
    m_statusText->setText(text);
}

QString frmPM::statusText() const {
    return m_statusText->text();
}

QString frmPM::styleFlags() const {
    return m_commands->styleFlags();
}

// Groups incoming lines into bursts. The gap is measured from the previous line and not from the
// start of the burst, because the timer restarts on each line: with a gap of G, lines at 0, 0.8 G
// and 1.6 G are one burst. The first line starts one, as the timer is not yet valid. Call this
// before bringToForeground, which relies on the flag being reset here.
bool frmPM::noteIncomingLine() {
    const bool burstStarts =
        !m_lastIncoming.isValid() || m_lastIncoming.elapsed() >= ForegroundBurstGapMs;
    m_lastIncoming.start();
    if (burstStarts)
        m_broughtForwardInBurst = false;
    return burstStarts;
}

// Asks for attention at most once in a burst. If the window is already active it returns before
// the flag is set, so a later line of the same burst can still ask once the user has switched
// away.
void frmPM::bringToForeground() {
    if (isVisible() && !isMinimized() && isActiveWindow())
        return;
    if (m_broughtForwardInBurst)
        return;
    m_broughtForwardInBurst = true;
    ++m_foregroundRequests;
    // Raised and marked for the taskbar, never activated: the user may be typing elsewhere.
    drawAttention(*this);
}

void frmPM::writeNoticeLine(const NoticeLine& line) {
    // A line whose size is not a number is dropped.
    ignoreFailure([&] {
        showLine(line.message, line.colour, line.sender, line.font, line.size, line.style);
    });
}

// The flag keeps sendAllowed false from here on, so typing or a finished send does not enable the
// button again. connectionRestored is what clears it.
void frmPM::connectionClosed() {
    m_sessionEnded = true;
    txtSendMsg->setEnabled(false);
    cmdSend->setEnabled(false);
}

namespace {

// A line of the client's own, as the presence notices are written.
NoticeLine clientNotice(const QString& message) {
    NoticeLine line;
    line.message = message;
    line.colour = QStringLiteral("#FF0000");
    // Written with entities, because the name goes into markup: bare angle brackets would be read
    // as a tag and the name would not show.
    line.sender = QStringLiteral("&lt;Client&gt;");
    line.font = QStringLiteral("MS Sans Serif");
    line.size = QStringLiteral("9");
    return line;
}

} // namespace

NoticeLine frmPM::connectionLostLine() {
    return clientNotice(QStringLiteral("The connection to the server was lost. Reconnecting..."));
}

NoticeLine frmPM::connectionRestoredLine() {
    return clientNotice(QStringLiteral("Connected to the server again."));
}

void frmPM::connectionLost() {
    writeNoticeLine(connectionLostLine());
}

void frmPM::connectionRestored() {
    // Cleared before updateSendButton, since sendAllowed reads the flag and would otherwise still
    // refuse.
    m_sessionEnded = false;
    writeNoticeLine(connectionRestoredLine());
    // While a send is under way the box stays disabled; cmdSend_Click enables it itself when it is
    // done.
    if (!m_sending)
        txtSendMsg->setEnabled(true);
    m_commands->updateSendButton();
}

// Locks the box and button, tidies the text, sends it, then shows and keeps the line and empties
// the box. The line is shown after send() returns, so a message whose sending throws appears
// neither in the conversation nor in the history, and its text stays in the box.
void frmPM::cmdSend_Click() {
    reportFailure(m_services.reporter, QString(), [&] {
        m_sending = true;
        cmdSend->setEnabled(false);
        txtSendMsg->setEnabled(false);

        // Normalised in place: "%%" as a space, runs of spaces as one. The box keeps exactly
        // that, also when the send fails below.
        const QString typed = txtSendMsg->text();
        const QString normalised = NormaliseTypedMessage(typed);
        if (normalised != typed)
            txtSendMsg->setText(normalised);
        m_sending = false;

        // Reached when the text has nothing left to send. The return leaves just the inner
        // function, so the last statement of the method still runs.
        if (normalised.isEmpty()) {
            // Enabled before setFocus, as a disabled widget does not take the keyboard.
            txtSendMsg->setEnabled(true);
            m_services.beeper.Beep();
            txtSendMsg->setFocus(Qt::OtherFocusReason);
            return;
        }

        const QString chatText = ChatTextFromTyped(normalised);
        const QString own = m_services.session.CurrentUser();
        const QString fontName = m_commands->sendFontName();
        const QString fontSize = m_commands->sendFontSizeText();
        const QString style = styleFlags();
        // Names are compared without regard to case: for a user logged in as "Ann", a window to
        // "ann" is a conversation with oneself. Such a message is not sent to the server, but it
        // is shown and kept like the others.
        if (m_toWho.toUpper() != own.toUpper())
            m_services.session.send(Command::PM(own, m_toWho, chatText, fontName, fontSize, style));
        showLine(chatText, PMText::OwnColour, own, fontName, fontSize, style);
        keepLine(true, own, chatText, fontName, fontSize, style);

        txtSendMsg->clear();
        // The connection may have closed in the meantime, in which case the box stays disabled.
        txtSendMsg->setEnabled(!m_sessionEnded);
        txtSendMsg->setFocus(Qt::OtherFocusReason);
    });
    // Covers a failure before the flag was cleared above; left set, it would keep the button
    // disabled for good.
    m_sending = false;
}

// --- window keys and menus ----------------------------------------------------------------

bool frmPM::eventFilter(QObject* watched, QEvent* event) {
    // The filter is installed on the application, so events for other windows and for objects that
    // are not widgets come through here too. The widget check has to come before the cast below.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return QMainWindow::eventFilter(watched, event);
    // Only keys meant for this window: not those of a menu, a list or a dialog it opened.
    if (static_cast<QWidget*>(watched)->window() != this)
        return QMainWindow::eventFilter(watched, event);
    // A true result ends the delivery, so the control with the keyboard does not see a key the
    // window has used.
    return windowKey(static_cast<QKeyEvent*>(event));
}

bool frmPM::windowKey(QKeyEvent* event) {
    // The keypad flag is masked out, so a key counts the same wherever it is pressed. The
    // remaining modifiers have to match exactly: Ctrl+Shift+N is not Ctrl+N and goes on to the
    // control.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_N && modifiers == Qt::ControlModifier) {
        event->accept();
        m_links.buddyDialogs.openSendPM(nullptr);
        return true;
    }
    // Without a history window the condition fails and the key falls through to the final false.
    if (event->key() == Qt::Key_H && modifiers == Qt::ControlModifier && m_historyWindow) {
        event->accept();
        m_historyWindow->openPrivateHistory(m_toWho);
        return true;
    }
    if (event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        event->accept();
        // An open smilie palette is what Escape closes first; the draft stays.
        if (tbFontSettings->isPaletteVisible())
            tbFontSettings->hidePalette();
        else
            close();
        return true;
    }
    return false;
}

// Runs each time the File menu is about to open, so the item follows changes in the buddy list
// without the window listening for them. The item has no shortcut; one added later would act on
// the state from the last opening.
void frmPM::mnuFile_Open() {
    mnuFileAddAsBuddy->setEnabled(!m_buddies.hasNodeNamed(m_toWho));
}

void frmPM::mnuFileAddAsBuddy_Click() {
    m_links.buddyDialogs.openAddBuddy(m_toWho);
}

void frmPM::mnuFileSendFile_Click() {
    FocusFileSender(m_services.windows.openWindows(), m_toWho, m_services.reporter);
}

void frmPM::mnuHelpAbout_Click() {
    m_links.help.showAbout(this);
}

void frmPM::mnuHelpHelp_Click() {
    m_links.help.showHelp(this);
}
