#include "support/pmtestcontext.h"

#include "contacts/presencenotice.h"
#include "desktop/fonttoolbar.h"
#include "desktop/twips.h"
#include "messaging/conversationcommands.h"
#include "messaging/conversationview.h"
#include "messaging/pmtexts.h"
#include "messaging/sendbox.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

using namespace PMTest;

namespace {

// The lookup goes by object name, as in the helpers below, so renaming a widget in the window
// turns the result into a null pointer here.
ConversationView* viewOf(frmPM* window) {
    return window->findChild<ConversationView*>(QStringLiteral("brwMessage"));
}
SendBox* sendBoxOf(frmPM* window) {
    return window->findChild<SendBox*>(QStringLiteral("txtSendMsg"));
}
QPushButton* sendButtonOf(frmPM* window) {
    return window->findChild<QPushButton*>(QStringLiteral("cmdSend"));
}
QAction* itemOf(QWidget* window, const char* name) {
    return window->findChild<QAction*>(QLatin1String(name));
}

// The conversation's lines after the banner, as the user reads them.
QStringList conversationLines(frmPM* window) {
    // The text is cut after the banner, which has to match as a whole line, trailing space
    // included. Without a banner the index is -1 and the lines are kept as they are. Empty lines
    // are dropped, so an untouched conversation gives an empty list.
    QStringList lines = viewOf(window)->plainText().split(QLatin1Char('\n'));
    const qsizetype banner = lines.indexOf(
        QStringLiteral("Remember: You should never give out personal information online! "));
    if (banner >= 0)
        lines = lines.mid(banner + 1);
    lines.removeAll(QString());
    return lines;
}

// The character format at the first place where `text` is shown.
QTextCharFormat formatOf(frmPM* window, const QString& text) {
    // The document belongs to `owned`, which has to stay in scope while the cursors below point
    // into it. The format is returned by value and outlives it.
    const auto owned = viewOf(window)->toDocument();
    QTextDocument* doc = owned.get();
    const QTextCursor found = doc->find(text);
    // Text that is not found gives an empty format, whose weight is normal; a check for bold then
    // fails instead of reading some other place.
    if (found.isNull())
        return QTextCharFormat();
    QTextCursor at(doc);
    // A cursor reports the format of the character before it, hence the + 1: for text found at
    // position 40, the cursor at 41 reads character 40. At 40 it would read the character in front
    // of the match, which may be styled differently.
    at.setPosition(found.selectionStart() + 1);
    return at.charFormat();
}

// Types `text` into the window's send box and presses Enter.
void typeAndSend(frmPM* window, const QString& text) {
    // Key events are used rather than setText so that the box's own key handling runs: typing
    // switches the Send button on, and Enter sends instead of breaking the line.
    SendBox* box = sendBoxOf(window);
    box->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(box, text);
    QTest::keyClick(box, Qt::Key_Return);
}

// The expected bytes are built with Command::PM and Wire::toWire, so comparisons with them check
// the fields and not the framing. The framing is spelled out literally in
// sendToOwnNameShowsButSendsNothing.
QByteArray pmCommand(const QString& own, const QString& to, const QString& chat,
                     const QString& font, const QString& size, const QString& style) {
    return Wire::toWire(Command::PM(own, to, chat, font, size, style));
}

} // namespace

// A slot ending in `_data` fills the table for the slot of the same name and has to keep that
// name. No slot uses a window or a result left by another one.
class TestPMWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void windowLayoutAndMenus();
    void receiveOpensANewWindow_data();
    void receiveOpensANewWindow();
    void newPMBringsTheWindowToTheFront_data();
    void newPMBringsTheWindowToTheFront();
    void receiveGoesIntoTheOpenWindowWhateverTheCase();
    void openingRestoresAndFocusesTheOpenWindow();
    void imServerWindowCannotSend();
    void sendNormalisesAndWritesCmdPM_data();
    void sendNormalisesAndWritesCmdPM();
    void sendCarriesTheToolbarFont();
    void sendToOwnNameShowsButSendsNothing();
    void emptyTextBeepsAndSendsNothing();
    void sendWhileDisconnectedRunsTheClosePath_data();
    void sendWhileDisconnectedRunsTheClosePath();
    void closedConnectionDisablesSendingForGood();
    void editMenuFollowsTheFocus();
    void dropAndPasteInTheSendBox();
    void saveAsWritesTheConversation();
    void placementIsSharedAndWrittenOnlyInNormalState();
    void placementValueThatIsNotANumberIsNotApplied();
    void designedSizeIsTheOuterSize_data();
    void designedSizeIsTheOuterSize();
    void unloadEmptiesTheWindowAndFreesTheCaption();
    void escapeClosesAndCtrlNOpensTheChooser();
    void escapeClosesAnOpenSmiliePaletteFirst();
    void fileMenuAddAsBuddy();
    void presenceNoticeLine();
    void layoutFollowsTheWindowSize();

private:
    std::unique_ptr<PMTestContext> m_t;
};

// Runs before each data row too, so settings, played sounds, beeps and open windows start afresh.
// Settings that a window reads when it opens are written in the test itself, between this call and
// the opening.
void TestPMWindow::init() {
    m_t = std::make_unique<PMTestContext>();
}

// Qt Test calls this even when a check has failed and left the test early, so the context is torn
// down before the next one is built.
void TestPMWindow::cleanup() {
    m_t.reset();
}

void TestPMWindow::windowLayoutAndMenus() {
    m_t->pm.OpenPMWindow(QStringLiteral("alice1"));
    frmPM* w = m_t->pm.findPMWindow(QStringLiteral("alice1"));
    QVERIFY(w);
    QCOMPARE(w->objectName(), QStringLiteral("frmPM"));
    QCOMPARE(w->windowTitle(), QStringLiteral("alice1 - Instant Message"));
    QVERIFY(w->findChild<FontToolbar*>(QStringLiteral("tbFontSettings")));
    QVERIFY(w->findChild<QWidget*>(QStringLiteral("sbStatus")));
    QCOMPARE(sendButtonOf(w)->text(), QStringLiteral("&Send"));
    QVERIFY(!sendButtonOf(w)->isEnabled());
    QVERIFY(sendBoxOf(w)->isEnabled());
    QCOMPARE(w->focusWidget(), sendBoxOf(w));

    // Menus and items in their order, with their captions and shortcuts.
    const auto itemsOf = [&](const char* menuName) {
        // Each item becomes name|caption|shortcut and a separator becomes "-", for example
        // "mnuFileSaveAs|Save As..|Ctrl+S,-". Comparing one joined string pins the order of the
        // items as well as their content, so a moved or added item fails here.
        QStringList items;
        const auto* menu = w->findChild<QMenu*>(QLatin1String(menuName));
        for (QAction* a : menu->actions()) {
            items << (a->isSeparator() ? QStringLiteral("-")
                                       : a->objectName() + QLatin1Char('|') + a->text() +
                                             QLatin1Char('|') + a->shortcut().toString());
        }
        return menu->title() + QLatin1Char(':') + items.join(QLatin1Char(','));
    };
    QCOMPARE(itemsOf("mnuFile"),
             QStringLiteral("&File:mnuFileSaveAs|Save As..|Ctrl+S,-,mnuFileAddAsBuddy|&Add As "
                            "Buddy|,mnuFileSendFile|Send File|,-,mnuFileClose|&Close|"));
    QCOMPARE(itemsOf("mnuEdit"),
             QStringLiteral("&Edit:mnuEditFind|Find...|Ctrl+F,-,mnuEditCut|Cu&t|Ctrl+X,"
                            "mnuEditCopy|&Copy|Ctrl+C,mnuEditPaste|&Paste|Ctrl+V,-,"
                            "mnuEditSelectAll|&Select All|Ctrl+A"));
    QCOMPARE(itemsOf("mnuFormatting"),
             QStringLiteral("&Formatting:mnuEditFontName|Font Name|,mnuEditFontSize|Font Size|,-,"
                            "mnuEditBold|Bold|Ctrl+B,mnuEditItalic|Italic|Ctrl+I,"
                            "mnuEditUnderlined|Underlined|Ctrl+U"));
    QCOMPARE(itemsOf("mnuHelp"),
             QStringLiteral("&Help:mnuHelpAbout|&About|,-,mnuHelpHelp|He&lp|F1"));
    // The item is in the list compared above because actions() includes hidden ones; the user does
    // not see it.
    QVERIFY(!itemOf(w, "mnuFileSendFile")->isVisible());

    // The conversation starts with the safety banner; the toolbar offers the smilies.
    QVERIFY(viewOf(w)->plainText().startsWith(
        QStringLiteral("Remember: You should never give out personal information online!")));
    QVERIFY(w->findChild<FontToolbar*>()->SmilieVisible());
    QVERIFY(itemOf(w, "Smilie")->isVisible());

    // Help belongs to this window; About is owned by it.
    itemOf(w, "mnuHelpHelp")->trigger();
    QCOMPARE(m_t->helpOwners(), QList<QWidget*>{w});
    itemOf(w, "mnuHelpAbout")->trigger();
    QWidget* about = w->findChild<QDialog*>(QStringLiteral("frmAbout"));
    // The dialog may be found as a child by its object name or, failing that, among the top-level
    // widgets by its class name. The parent check at the end holds for both ways.
    if (!about) {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->inherits("frmAbout"))
                about = top;
        }
    }
    QVERIFY(about);
    QCOMPARE(about->parentWidget(), w);
}

// The two settings are independent: the last row plays the sound although the window is not to be
// brought forward.
void TestPMWindow::receiveOpensANewWindow_data() {
    QTest::addColumn<int>("newPM");
    QTest::addColumn<int>("soundFlag");
    QTest::newRow("to the front, with sound") << 1 << 1;
    QTest::newRow("quietly") << 0 << 0;
    QTest::newRow("sound only") << 0 << 1;
}

void TestPMWindow::receiveOpensANewWindow() {
    QFETCH(int, newPM);
    QFETCH(int, soundFlag);
    m_t->settings().NewPM = qint16(newPM);
    m_t->settings().ReceiveIMEnabled = qint16(soundFlag);
    // The message enters as wire bytes through the dispatcher, so reading the record is covered
    // too; most later tests call HandlePM directly. "%%" stands for a space in chat text:
    // "hi%%there" is shown as "hi there".
    m_t->dispatcher.DataArrival(
        Wire::toWire(Wire::buildRecord(u"+PM", {"alice1", "hi%%there", "Arial", "10", "B"})));
    QVERIFY(waitUntil([&] { return !m_t->pmWindows().isEmpty(); }));

    QCOMPARE(m_t->pmWindows().size(), 1);
    frmPM* w = m_t->pmWindows().first();
    QVERIFY(w->isVisible());
    QCOMPARE(w->windowTitle(), QStringLiteral("alice1 - Instant Message"));
    QCOMPARE(w->ToWho(), QStringLiteral("alice1"));
    QCOMPARE(conversationLines(w), QStringList{QStringLiteral("alice1:  hi there ")});
    // The partner's line in black, in the partner's style; the name in bold.
    QCOMPARE(formatOf(w, "there").foreground().color(), QColor("#000000"));
    QCOMPARE(formatOf(w, "there").fontWeight(), int(QFont::Bold));
    QCOMPARE(formatOf(w, "alice1:").fontWeight(), int(QFont::Bold));
    QVERIFY(m_t->messages.texts().isEmpty());

    const QString status = w->statusText();
    QVERIFY2(status.startsWith(QStringLiteral("Last IM Received: ")), qPrintable(status));
    // The clock is the context's own, so the time is known. Only the presence of time and date is
    // checked, because the system locale of the machine decides how they are arranged and what
    // stands around them.
    QVERIFY2(status.contains(QStringLiteral("10:02:11")), qPrintable(status));
    QVERIFY2(
        status.contains(QLocale::system().toString(m_t->clock.now().date(), QLocale::ShortFormat)),
        qPrintable(status));

    // The whole list is compared, so a second sound for the same message fails as well as a
    // missing one.
    QCOMPARE(m_t->sounds.played,
             soundFlag == 1 ? QStringList{m_t->settings().ReceiveIM} : QStringList());
}

void TestPMWindow::newPMBringsTheWindowToTheFront_data() {
    QTest::addColumn<int>("newPM");
    QTest::newRow("NewPM 1") << 1;
    QTest::newRow("NewPM 0") << 0;
}

void TestPMWindow::newPMBringsTheWindowToTheFront() {
    QFETCH(int, newPM);
    m_t->settings().NewPM = qint16(newPM);
    m_t->pm.OpenPMWindow(QStringLiteral("alice1"));
    frmPM* w = m_t->pmWindows().first();
    // Another window has the keyboard when the message comes.
    auto* other = new QWidget;
    m_t->extraWindows << other;
    other->show();
    other->activateWindow();
    // Activation is asynchronous. Had the PM window still been active when the message arrived, it
    // would not have asked to be brought forward, and the count for "NewPM" 1 would be wrong.
    QVERIFY(waitUntil([&] { return QApplication::activeWindow() == other; }));

    m_t->pm.HandlePM(QStringLiteral("alice1"), QStringLiteral("ping"), QStringLiteral("Arial"),
                     QStringLiteral("10"), QString());
    // Brought forward (raised and marked for the taskbar) with "NewPM" 1 only; either way the
    // keyboard stays in the window the user is typing in.
    QCOMPARE(w->foregroundRequests(), newPM == 1 ? 1 : 0);
    // The wait is for the opposite of what is wanted: it has to run out after 100 ms without the
    // other window losing activation. A single look at the active window could come too early to
    // notice a change.
    QVERIFY(!waitUntil([&] { return QApplication::activeWindow() != other; }, 100));
    QCOMPARE(conversationLines(w), QStringList{QStringLiteral("alice1:  ping ")});
}

// Partner names are matched without regard to case. The window keeps the spelling it was opened
// with, "Alice1", in its caption and ToWho, while each line shows the sender as that message
// spelled it.
void TestPMWindow::receiveGoesIntoTheOpenWindowWhateverTheCase() {
    m_t->pm.OpenPMWindow(QStringLiteral("Alice1"));
    m_t->pm.HandlePM(QStringLiteral("ALICE1"), QStringLiteral("one"), QStringLiteral("Arial"),
                     QStringLiteral("10"), QString());
    m_t->pm.HandlePM(QStringLiteral("alice1"), QStringLiteral("two"), QStringLiteral("Arial"),
                     QStringLiteral("10"), QString());
    QCOMPARE(m_t->pmWindows().size(), 1);
    frmPM* w = m_t->pmWindows().first();
    QCOMPARE(w->windowTitle(), QStringLiteral("Alice1 - Instant Message"));
    QCOMPARE(w->ToWho(), QStringLiteral("Alice1"));
    QCOMPARE(conversationLines(w),
             (QStringList{QStringLiteral("ALICE1:  one "), QStringLiteral("alice1:  two ")}));

    // Another partner gets a window of its own; the first one found is the oldest.
    m_t->pm.HandlePM(QStringLiteral("bobby1"), QStringLiteral("three"), QStringLiteral("Arial"),
                     QStringLiteral("10"), QString());
    QCOMPARE(m_t->pmWindows().size(), 2);
    QCOMPARE(m_t->pm.findPMWindow(QStringLiteral("ALICE1")), w);
}

// Opening a conversation that is already open reuses its window and returns it to the normal
// state, from minimized as well as from maximized. The state is checked at once, but activation
// has to be waited for because the window system grants it later.
void TestPMWindow::openingRestoresAndFocusesTheOpenWindow() {
    m_t->pm.OpenPMWindow(QStringLiteral("alice1"));
    frmPM* w = m_t->pmWindows().first();
    QVERIFY(waitUntil([&] { return w->isVisible(); }));
    w->showMinimized();
    QVERIFY(waitUntil([&] { return w->isMinimized(); }));
    m_t->pm.OpenPMWindow(QStringLiteral("ALICE1"));
    QCOMPARE(m_t->pmWindows().size(), 1);
    QVERIFY(!w->isMinimized());
    QCOMPARE(w->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized), Qt::WindowNoState);
    QVERIFY(waitUntil([&] { return QApplication::activeWindow() == w; }));

    w->showMaximized();
    QVERIFY(waitUntil([&] { return w->isMaximized(); }));
    m_t->pm.OpenPMWindow(QStringLiteral("alice1"));
    QVERIFY(!w->isMaximized());
}

// The server's window is recognised by the exact name "IM Server", case included, unlike the
// search for an open window, which ignores case.
void TestPMWindow::imServerWindowCannotSend() {
    m_t->pm.HandlePM(QStringLiteral("IM Server"), QStringLiteral("Welcome%%all"),
                     QStringLiteral("MS Sans Serif"), QStringLiteral("10"), QString());
    frmPM* server = m_t->pm.findPMWindow(QStringLiteral("IM Server"));
    QVERIFY(server);
    QCOMPARE(conversationLines(server), QStringList{QStringLiteral("IM Server:  Welcome all ")});
    QVERIFY(!sendBoxOf(server)->isEnabled());
    QVERIFY(!sendButtonOf(server)->isEnabled());
    // A smilie from the palette does not reach a disabled send box.
    QVERIFY(sendBoxOf(server)->text().isEmpty());

    // The same name in another letter case is an ordinary partner.
    server->close();
    // The server's window has to be closed first, or this call would find it by its name and reuse
    // it. For the same reason the search for "IM Server" below returns the window of "im server".
    m_t->pm.OpenPMWindow(QStringLiteral("im server"));
    frmPM* other = m_t->pm.findPMWindow(QStringLiteral("IM Server"));
    QVERIFY(other && other != server);
    QVERIFY(sendBoxOf(other)->isEnabled());
}

// `typed` goes into the box, `chatText` is expected on the wire and `shown` in the conversation.
// In the first row "%%" counts as a space, the runs of spaces shrink to one, giving "hi there
// you", and on the wire each space becomes "%%".
void TestPMWindow::sendNormalisesAndWritesCmdPM_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("chatText");
    QTest::addColumn<QString>("shown");
    QTest::newRow("runs of spaces and markers") << "hi  there %% you"
                                                << "hi%%there%%you"
                                                << "bobby1:  hi there you ";
    // Spaces alone are not empty text: three of them shrink to one, which is sent as "%%". Compare
    // emptyTextBeepsAndSendsNothing, where nothing at all was typed.
    QTest::newRow("only spaces") << "   "
                                 << "%%"
                                 << "bobby1:  ";
    // The tags, the ampersand and the quotes have to come out as typed, both on the wire and in
    // the conversation, and not be read as HTML.
    QTest::newRow("markup stays text") << "<b>x</b> & \"q\""
                                       << "<b>x</b>%%&%%\"q\""
                                       << "bobby1:  <b>x</b> & \"q\" ";
}

void TestPMWindow::sendNormalisesAndWritesCmdPM() {
    QFETCH(QString, typed);
    QFETCH(QString, chatText);
    QFETCH(QString, shown);
    WireRecorder server;
    QVERIFY(m_t->logIn(server, QStringLiteral("bobby1")));
    m_t->pm.OpenPMWindow(QStringLiteral("alice1"));
    frmPM* w = m_t->pmWindows().first();
    SendBox* box = sendBoxOf(w);
    // family() gives the name that was asked for, even if the machine has no such font and draws
    // with another. The size is taken from QFontInfo, that is, from the font really in use, so the
    // expected command depends on the machine's fonts.
    const QString font = box->font().family();
    const QString size = ConversationCommands::fontSizeText(QFontInfo(box->font()).pointSizeF());
    QCOMPARE(font, QStringLiteral("MS Sans Serif"));

    typeAndSend(w, typed);
    const QByteArray expected = pmCommand("bobby1", "alice1", chatText, font, size, "");
    QVERIFY2(server.waitForBytes(expected), server.received().constData());
    // Waiting for the bytes shows that they arrived; the comparison of everything received shows
    // that nothing else was sent with them.
    QCOMPARE(server.received(), expected);

    QCOMPARE(conversationLines(w), QStringList{shown});
    QCOMPARE(formatOf(w, "bobby1:").foreground().color(), QColor("#0000C0"));
    // After a successful send the box is ready for the next line: emptied, enabled and focused.
    // The button is off again because it follows the text in the box.
    QVERIFY(box->text().isEmpty());
    QVERIFY(box->isEnabled());
    QCOMPARE(w->focusWidget(), box);
    QVERIFY(!sendButtonOf(w)->isEnabled());
    QCOMPARE(m_t->beeper.count, 0);
}

void TestPMWindow::sendCarriesTheToolbarFont() {
    // The saved default font: Arial, bold and underlined.
    m_t->writeSetting("Font", "Name", "Arial");
    // The font settings have to be written before the window opens, since its toolbar, style flags
    // and send box start from them.
    m_t->writeSetting("Font", "Size", "12");
    m_t->writeSetting("Font", "Bold", "True");
    m_t->writeSetting("Font", "Underlined", "True");
    WireRecorder server;
    QVERIFY(m_t->logIn(server, QStringLiteral("bobby1")));
    m_t->pm.OpenPMWindow(QStringLiteral("alice1"));
    frmPM* w = m_t->pmWindows().first();
    QCOMPARE(w->styleFlags(), QStringLiteral("BU"));
    QVERIFY(itemOf(w, "mnuEditBold")->isChecked());
    QVERIFY(!itemOf(w, "mnuEditItalic")->isChecked());
    SendBox* box = sendBoxOf(w);
    QCOMPARE(box->font().family(), QStringLiteral("Arial"));
    QVERIFY(box->font().bold());

    // Italic from the Formatting menu joins the style letters in their order.
    itemOf(w, "mnuEditItalic")->trigger();
    // The letters stand in the fixed order B, I, U and not in the order of the clicks: italic was
    // added last to "BU" and still comes out in the middle.
    QCOMPARE(w->styleFlags(), QStringLiteral("BIU"));
    // The size is read only after italic was switched on, because the change of style gives the
    // box another font, whose real size might differ.
    const QString size = ConversationCommands::fontSizeText(QFontInfo(box->font()).pointSizeF());
    typeAndSend(w, QStringLiteral("styled"));
    const QByteArray expected = pmCommand("bobby1", "alice1", "styled", "Arial", size, "BIU");
    QVERIFY2(server.waitForBytes(expected), server.received().constData());
    QVERIFY(formatOf(w, "styled").fontItalic());
    QVERIFY(formatOf(w, "styled").fontUnderline());
    QCOMPARE(formatOf(w, "styled").fontWeight(), int(QFont::Bold));
}

// The window's name differs from the login name in case only and still counts as the user's own.
// The line is shown with the login spelling, "bobby1".
void TestPMWindow::sendToOwnNameShowsButSendsNothing() {
    WireRecorder server;
    QVERIFY(m_t->logIn(server, QStringLiteral("bobby1")));
    m_t->pm.OpenPMWindow(QStringLiteral("BOBBY1"));
    frmPM* own = m_t->pmWindows().first();
    typeAndSend(own, QStringLiteral("note to self"));
    QCOMPARE(conversationLines(own), QStringList{QStringLiteral("bobby1:  note to self ")});

    // What reaches the server next is the message to somebody else, and nothing before it.
    m_t->pm.OpenPMWindow(QStringLiteral("alice1"));
    frmPM* other = m_t->pm.findPMWindow(QStringLiteral("alice1"));
    // That nothing was sent cannot be waited for, so a second message serves as a marker. Both
    // would travel on the same connection in order; if the note to self had been sent, it would
    // stand in front of this one and the count of " ## " would be 2.
    typeAndSend(other, QStringLiteral("x"));
    QVERIFY(server.waitForBytes(" ## cmdPM"));
    QVERIFY(server.received().startsWith(" ## cmdPM /:/ bobby1 /:/ alice1 /:/ x /:/ "));
    QCOMPARE(server.received().count(" ## "), 1);
}

// An empty box gives a beep, leaves the box enabled and focused and adds no line to the
// conversation. The later message acts as a marker again: a single " ## " proves that the empty
// Enter put nothing on the wire.
void TestPMWindow::emptyTextBeepsAndSendsNothing() {
    WireRecorder server;
    QVERIFY(m_t->logIn(server, QStringLiteral("bobby1")));
    m_t->pm.OpenPMWindow(QStringLiteral("alice1"));
    frmPM* w = m_t->pmWindows().first();
    SendBox* box = sendBoxOf(w);
    box->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(m_t->beeper.count, 1);
    QVERIFY(box->isEnabled());
    QCOMPARE(w->focusWidget(), box);
    QVERIFY(!sendButtonOf(w)->isEnabled());
    QCOMPARE(conversationLines(w), QStringList());
    // Enter does not put a line break into the box.
    QVERIFY(box->text().isEmpty());

    typeAndSend(w, QStringLiteral("after"));
    QVERIFY(server.waitForBytes(" ## cmdPM"));
    QCOMPARE(server.received().count(" ## "), 1);
}

// "%%" is read from left to right as a space and then runs of spaces shrink to one. "a%%%b" gives
// a space for the first two signs and keeps the third: "a %b". "%%% x  %%y" becomes " % x   y" and
// then " % x y".
void TestPMWindow::sendWhileDisconnectedRunsTheClosePath_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::newRow("runs of spaces") << "lost  words"
                                    << "lost words";
    // This text would not survive a trip through the wire form and back: "50% off" becomes
    // "50%%%off", which reads as "50 %off". The box therefore has to get the normalised text
    // itself, not the decoded command.
    QTest::newRow("a percent sign before a space") << "50% off"
                                                   << "50% off";
    QTest::newRow("a percent sign at the end") << "100%"
                                               << "100%";
    QTest::newRow("three percent signs") << "a%%%b"
                                         << "a %b";
    QTest::newRow("markers and spaces") << "%%% x  %%y"
                                        << " % x y";
}

void TestPMWindow::sendWhileDisconnectedRunsTheClosePath() {
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    // The session gets a user name but no connection, so the send passes the earlier steps and
    // fails when it comes to writing.
    m_t->session.setCurrentUser(QStringLiteral("bobby1"));
    m_t->pm.OpenPMWindow(QStringLiteral("alice1"));
    frmPM* w = m_t->pmWindows().first();
    typeAndSend(w, typed);
    QCOMPARE(m_t->view.closePathRuns, 1);
    QVERIFY(m_t->messages.texts().isEmpty()); // the close path instead of a box
    QCOMPARE(m_t->view.status, QStringLiteral("-> Disconnected"));
    // The send ended at the failure: the box holds what was typed, normalised only ("%%" as
    // a space, runs of spaces as one), and sending stays off.
    QCOMPARE(sendBoxOf(w)->text(), kept);
    QVERIFY(!sendBoxOf(w)->isEnabled());
    QVERIFY(!sendButtonOf(w)->isEnabled());
    // The line is not added to the conversation, as the message was not sent; the text remains in
    // the box alone.
    QCOMPARE(conversationLines(w), QStringList());
}

void TestPMWindow::closedConnectionDisablesSendingForGood() {
    WireRecorder server;
    QVERIFY(m_t->logIn(server, QStringLiteral("bobby1")));
    m_t->pm.OpenPMWindow(QStringLiteral("alice1"));
    frmPM* w = m_t->pmWindows().first();
    // A draft is typed so that the button is enabled beforehand. With an empty box it would be off
    // anyway, and the check after the close would prove nothing about the connection.
    QTest::keyClicks(sendBoxOf(w), QStringLiteral("draft"));
    QVERIFY(sendButtonOf(w)->isEnabled());
    m_t->pm.HandlePM(QStringLiteral("alice1"), QStringLiteral("hello"), QStringLiteral("Arial"),
                     QStringLiteral("10"), QString());

    // The function is handed a way to list the open windows that implement SessionWindow at the
    // time it runs, so windows opened after the login are included.
    RunConnectionClose(m_t->session, m_t->dispatcher, m_t->view,
                       [this] { return m_t->windows.implementing<SessionWindow>(); });
    QVERIFY(!sendBoxOf(w)->isEnabled());
    QVERIFY(!sendButtonOf(w)->isEnabled());
    // Logged in again: this window still cannot send, but it can still be read.
    QVERIFY(m_t->logIn(server, QStringLiteral("bobby1")));
    // Opening the conversation again returns the same window with sending still off: the block
    // belongs to the window and is not lifted by a new login. Only closing it and opening another
    // gives a box that can send.
    m_t->pm.OpenPMWindow(QStringLiteral("alice1"));
    QCOMPARE(m_t->pm.findPMWindow(QStringLiteral("alice1")), w);
    QVERIFY(!sendBoxOf(w)->isEnabled());
    QVERIFY(!sendButtonOf(w)->isEnabled());
    QCOMPARE(conversationLines(w), QStringList{QStringLiteral("alice1:  hello ")});

    // A new window after closing this one can send.
    w->close();
    m_t->pm.OpenPMWindow(QStringLiteral("alice1"));
    frmPM* fresh = m_t->pm.findPMWindow(QStringLiteral("alice1"));
    QVERIFY(fresh && fresh != w);
    QVERIFY(sendBoxOf(fresh)->isEnabled());
    QCOMPARE(conversationLines(fresh), QStringList());
}

void TestPMWindow::editMenuFollowsTheFocus() {
    m_t->pm.OpenPMWindow(QStringLiteral("alice1"));
    frmPM* w = m_t->pmWindows().first();
    w->activateWindow();
    QVERIFY(waitUntil([&] { return QApplication::activeWindow() == w; }));
    auto* edit = w->findChild<QMenu*>(QStringLiteral("mnuEdit"));
    const auto openedStates = [&] {
        // popup() returns at once, so the items can be read while the menu is open, as the user
        // would see them. The result has one digit per item in the order Find, Cut, Copy, Paste,
        // Select All.
        edit->popup(w->mapToGlobal(QPoint(10, 10)));
        QString states;
        for (const char* name :
             {"mnuEditFind", "mnuEditCut", "mnuEditCopy", "mnuEditPaste", "mnuEditSelectAll"})
            states += itemOf(w, name)->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        edit->hide();
        return states;
    };
    sendBoxOf(w)->setFocus(Qt::MouseFocusReason);
    // The send box is empty and still has everything enabled, so the states depend on the focused
    // control and not on a selection. In the conversation, which is read-only, Cut and Paste are
    // off; on the font box just Find remains.
    QCOMPARE(openedStates(), QStringLiteral("11111"));
    viewOf(w)->setFocus(Qt::MouseFocusReason);
    QCOMPARE(openedStates(), QStringLiteral("10101"));
    w->findChild<QComboBox*>()->setFocus(Qt::MouseFocusReason);
    QCOMPARE(openedStates(), QStringLiteral("10000"));
}

void TestPMWindow::dropAndPasteInTheSendBox() {
    m_t->pm.OpenPMWindow(QStringLiteral("alice1"));
    frmPM* w = m_t->pmWindows().first();
    SendBox* box = sendBoxOf(w);
    box->setText(QStringLiteral("xy"));
    QTextCursor caret = box->textCursor();
    // The caret stands between x and y. The dropped text goes there, and its line break turns into
    // one space: "x" + "a b" + "y" gives "xa by".
    caret.setPosition(1);
    box->setTextCursor(caret);

    QMimeData lines;
    lines.setText(QStringLiteral("a\r\nb"));
    const QPoint at(5, 5);
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &lines, Qt::LeftButton, {});
    // The events go to the viewport because a text edit, being a scroll area, receives its mouse
    // and drag events there and not on the outer widget.
    QApplication::sendEvent(box->viewport(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, &lines, Qt::LeftButton, {});
    QApplication::sendEvent(box->viewport(), &drop);
    QVERIFY(drop.isAccepted());
    // The source offers moving as well, but the box has to answer with copy; a source that is told
    // "move" would delete its own text.
    QCOMPARE(drop.dropAction(), Qt::CopyAction);
    QCOMPARE(box->text(), QStringLiteral("xa by"));
    QVERIFY(sendButtonOf(w)->isEnabled());

    QMimeData picture;
    // The data holds a picture and no text, so the drag is turned away on entering and the box
    // keeps its content.
    picture.setData(QStringLiteral("image/png"), QByteArray("\x89PNG", 4));
    QDragEnterEvent refused(at, Qt::CopyAction, &picture, Qt::LeftButton, {});
    QApplication::sendEvent(box->viewport(), &refused);
    QVERIFY(!refused.isAccepted());
    QCOMPARE(box->text(), QStringLiteral("xa by"));

    // Paste in the middle leaves the caret at the end of the text.
    QGuiApplication::clipboard()->setText(QStringLiteral("ZZ"));
    // Position 2 lies between "a" and the space of "xa by". After pasting, the caret is at 7, the
    // length of "xaZZ by", and not at 4 where the inserted text ends.
    caret.setPosition(2);
    box->setTextCursor(caret);
    // The Edit menu acts on the focused control, so the box needs the focus before Paste is
    // triggered.
    box->setFocus(Qt::OtherFocusReason);
    itemOf(w, "mnuEditPaste")->trigger();
    QCOMPARE(box->text(), QStringLiteral("xaZZ by"));
    QCOMPARE(box->textCursor().position(), 7);
}

void TestPMWindow::saveAsWritesTheConversation() {
    m_t->pm.HandlePM(QStringLiteral("alice1"), QStringLiteral("caf\u00e9%%au%%lait"),
                     QStringLiteral("Arial"), QStringLiteral("10"), QString());
    frmPM* w = m_t->pmWindows().first();
    const QString path = m_t->home.filePath(QStringLiteral("log.txt"));

    // Cancelled: nothing written.
    itemOf(w, "mnuFileSaveAs")->trigger();
    QCOMPARE(m_t->fileDialogs.requests.size(), 1);
    QVERIFY(!QFile::exists(path));
    const FileDialogRequest& request = m_t->fileDialogs.requests.first();
    QCOMPARE(request.kind, FileDialogRequest::Save);
    QCOMPARE(request.title, QStringLiteral("Save IM Log As..."));
    QCOMPARE(request.defaultExt, QStringLiteral("txt"));
    QCOMPARE(request.filterIndex, 1);
    QCOMPARE(request.owner, static_cast<QObject*>(w));
    const QList<FileFilter> textFiles{
        FileFilter{QStringLiteral("Text Document (*.txt)"), QStringList{QStringLiteral("*.txt")}}};
    QCOMPARE(request.filters, textFiles);

    m_t->fileDialogs.path = path;
    itemOf(w, "mnuFileSaveAs")->trigger();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith("Remember: You should never give out personal information online!"));
    // The accented letter is written as the single byte E9, not as the two bytes C3 A9 of UTF-8.
    // The "%%" markers appear as spaces, lines end in CR LF, and no markup gets into the file.
    QVERIFY2(bytes.contains("alice1:  caf\xe9 au lait"), bytes.constData());
    QVERIFY(bytes.endsWith("\r\n"));
    QVERIFY(!bytes.contains("<"));
}

void TestPMWindow::placementIsSharedAndWrittenOnlyInNormalState() {
    m_t->pm.OpenPMWindow(QStringLiteral("alice1"));
    frmPM* first = m_t->pmWindows().first();
    QVERIFY(waitUntil([&] { return first->isVisible(); }));
    first->move(90, 75);
    first->resize(480, 330);
    // Moving and resizing are requests to the window manager. The rectangle is read once the frame
    // has arrived, because it is the reference for the rest of the test.
    QVERIFY(waitUntil([&] { return first->frameGeometry().topLeft() == QPoint(90, 75); }));
    const QRect placed = first->frameGeometry();
    first->close();
    // Placement is saved in twips, 1440 to the inch, and for the outer frame. At 96 dpi a pixel is
    // 15 twips, so a left edge at 90 is stored as 1350.
    const double dpi = first->logicalDpiX();
    QCOMPARE(m_t->readSetting("FormPos", "frmPM-Left"),
             QString::number(Twips::fromPixels(placed.x(), dpi)));
    QCOMPARE(m_t->readSetting("FormPos", "frmPM-Top"),
             QString::number(Twips::fromPixels(placed.y(), dpi)));
    QCOMPARE(m_t->readSetting("FormPos", "frmPM-Height"),
             QString::number(Twips::fromPixels(placed.height(), dpi)));
    QCOMPARE(m_t->readSetting("FormPos", "frmPM-Width"),
             QString::number(Twips::fromPixels(placed.width(), dpi)));
    // The file is read as text because readSetting cannot show the order of the keys. If it could
    // not be opened, each search would give -1, and -1 < -1 fails the checks.
    const QString savedIni = [&] {
        QFile ini(m_t->paths.settingsFile());
        return ini.open(QIODevice::ReadOnly) ? QString::fromLatin1(ini.readAll()) : QString();
    }();
    // The keys in their order.
    QVERIFY(savedIni.indexOf("frmPM-Left") < savedIni.indexOf("frmPM-Top"));
    QVERIFY(savedIni.indexOf("frmPM-Top") < savedIni.indexOf("frmPM-Height"));
    QVERIFY(savedIni.indexOf("frmPM-Height") < savedIni.indexOf("frmPM-Width"));

    // Any partner's window opens at the shared placement; closed maximised it keeps it.
    m_t->pm.OpenPMWindow(QStringLiteral("bobby1"));
    frmPM* second = m_t->pm.findPMWindow(QStringLiteral("bobby1"));
    QVERIFY(waitUntil([&] { return second->isVisible(); }));
    // The placement is kept for PM windows in general, not per partner: bobby1 opens exactly where
    // alice1 was closed.
    QCOMPARE(second->frameGeometry(), placed);
    second->showMaximized();
    QVERIFY(waitUntil([&] { return second->isMaximized(); }));
    second->close();
    // The maximized window's size has not been written; otherwise the next conversation would open
    // as large as the screen in normal state.
    QCOMPARE(m_t->readSetting("FormPos", "frmPM-Left"),
             QString::number(Twips::fromPixels(placed.x(), dpi)));
    QCOMPARE(m_t->readSetting("FormPos", "frmPM-Width"),
             QString::number(Twips::fromPixels(placed.width(), dpi)));

    m_t->pm.OpenPMWindow(QStringLiteral("carol1"));
    frmPM* third = m_t->pm.findPMWindow(QStringLiteral("carol1"));
    QVERIFY(waitUntil([&] { return third->isVisible(); }));
    QCOMPARE(third->frameGeometry(), placed);
    // Minimised it writes nothing either.
    third->move(200, 210);
    // The window is moved before it is minimized, so a write on closing would show up as a changed
    // left edge.
    third->showMinimized();
    QVERIFY(waitUntil([&] { return third->isMinimized(); }));
    third->close();
    QCOMPARE(m_t->readSetting("FormPos", "frmPM-Left"),
             QString::number(Twips::fromPixels(placed.x(), dpi)));
}

void TestPMWindow::placementValueThatIsNotANumberIsNotApplied() {
    // The four values are judged one by one: a bad one leaves its own designed or default value in
    // place and the others still apply. At 96 dpi the top of 1500 twips is 100 pixels and the
    // width of 7500 is 500 pixels.
    m_t->writeSetting("FormPos", "frmPM-Left", "left");
    m_t->writeSetting("FormPos", "frmPM-Top", "1500");
    m_t->writeSetting("FormPos", "frmPM-Height", "");
    m_t->writeSetting("FormPos", "frmPM-Width", "7500");
    m_t->pm.OpenPMWindow(QStringLiteral("alice1"));
    frmPM* w = m_t->pmWindows().first();
    QVERIFY(waitUntil([&] { return w->isVisible(); }));
    const double dpiX = w->logicalDpiX();
    const double dpiY = w->logicalDpiY();
    QCOMPARE(w->frameGeometry().y(), Twips::toPixels(1500, dpiY));
    QCOMPARE(w->frameGeometry().width(), Twips::toPixels(7500, dpiX));
    // The designed height stays.
    QCOMPARE(w->frameGeometry().height(), Twips::toPixels(frmPM::DesignHeight, dpiY));
    QVERIFY(m_t->messages.texts().isEmpty());
}

// The size of the desktop's frames may not be known before a window has been shown. The two rows
// cover both cases, without and with another framed window on the screen.
void TestPMWindow::designedSizeIsTheOuterSize_data() {
    QTest::addColumn<bool>("otherWindowShown");
    QTest::newRow("the first window on screen") << false;
    QTest::newRow("beside another window") << true;
}

void TestPMWindow::designedSizeIsTheOuterSize() {
    QFETCH(bool, otherWindowShown);
    QWidget other;
    if (otherWindowShown) {
        other.resize(200, 100);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        // The test needs a window manager that draws frames. Without them inner and outer size are
        // equal and the test could not tell which of the two was set.
        QVERIFY(other.frameGeometry().size() != other.size()); // the desktop draws frames
    }
    m_t->pm.OpenPMWindow(QStringLiteral("alice1"));
    frmPM* w = m_t->pmWindows().first();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    const QSize designed(Twips::toPixels(frmPM::DesignWidth, w->logicalDpiX()),
                         Twips::toPixels(frmPM::DesignHeight, w->logicalDpiY()));
    // Title bar and borders included: the window is as tall and wide as designed, no more.
    QVERIFY(waitUntil([&] { return w->frameGeometry().size() == designed; }));
    QVERIFY(w->size() != designed);
    // The layout works from that outer size.
    const int H = Twips::fromPixels(designed.height(), w->logicalDpiY());
    QCOMPARE(sendBoxOf(w)->y(), Twips::toPixels(H - 1750, w->logicalDpiY()));
}

void TestPMWindow::unloadEmptiesTheWindowAndFreesTheCaption() {
    m_t->pm.HandlePM(QStringLiteral("alice1"), QStringLiteral("first"), QStringLiteral("Arial"),
                     QStringLiteral("10"), QString());
    // A QPointer becomes null when the window is deleted. Closing empties the window at once but
    // deletes it later, so the object can still be asked for its contents below.
    QPointer<frmPM> w = m_t->pmWindows().first();
    sendBoxOf(w)->setText(QStringLiteral("unsent"));
    itemOf(w, "mnuFileClose")->trigger();
    QVERIFY(w->ToWho().isEmpty());
    QVERIFY(sendBoxOf(w)->text().isEmpty());
    QVERIFY(!viewOf(w)->plainText().contains(QStringLiteral("first")));
    QVERIFY(!w->commands().documentHeld());
    // A message right after the close opens a new, empty conversation.
    m_t->pm.HandlePM(QStringLiteral("alice1"), QStringLiteral("second"), QStringLiteral("Arial"),
                     QStringLiteral("10"), QString());
    // The closed window still exists here, so the two pointers cannot be equal by reuse of the
    // same address. The search must pass over it, or the second message would land in a window
    // nobody sees.
    frmPM* fresh = m_t->pm.findPMWindow(QStringLiteral("alice1"));
    QVERIFY(fresh && fresh != w);
    QCOMPARE(conversationLines(fresh), QStringList{QStringLiteral("alice1:  second ")});
    // The closed window is destroyed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Deletion was only posted by the close. The line above delivers the posted deletions, since
    // the test itself does not return to the event loop at this point.
    QVERIFY(w.isNull());
}

void TestPMWindow::escapeClosesAndCtrlNOpensTheChooser() {
    m_t->pm.OpenPMWindow(QStringLiteral("alice1"));
    QPointer<frmPM> w = m_t->pmWindows().first();
    SendBox* box = sendBoxOf(w);
    QTest::keyClicks(box, QStringLiteral("ab"));

    // Ctrl+N anywhere in the window: the chooser, without an owner; the key goes no further.
    QTest::keyClick(box, Qt::Key_N, Qt::ControlModifier);
    auto* chooser = m_t->windows.find<frmSendPM>();
    QVERIFY(chooser);
    QVERIFY(chooser->isVisible());
    QVERIFY(!chooser->parentWidget());
    // The box still holds "ab": the shortcut was taken by the window and did not reach the box as
    // a letter.
    QCOMPARE(box->text(), QStringLiteral("ab"));
    QTest::keyClick(viewOf(w), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    // The PM window and the chooser are the two; pressing N again with Shift held, this time in
    // the conversation, adds no third.
    QCOMPARE(m_t->windows.openWindows().size(), 2);

    // Esc with a modifier is an ordinary key; alone it closes the window from any control.
    QTest::keyClick(box, Qt::Key_Escape, Qt::ShiftModifier);
    QVERIFY(w->isVisible());
    QTest::keyClick(w->findChild<QComboBox*>(), Qt::Key_Escape);
    QVERIFY(!w->isVisible());
    QVERIFY(!m_t->pm.findPMWindow(QStringLiteral("alice1")));
    // The chooser has no parent, so closing the conversation it was called from does not take it
    // along.
    QVERIFY(chooser->isVisible());
}

// Escape has two meanings here, and the open palette comes first. Were it the other way round,
// closing the palette by key would also close the conversation and lose the unsent text.
void TestPMWindow::escapeClosesAnOpenSmiliePaletteFirst() {
    m_t->pm.OpenPMWindow(QStringLiteral("alice1"));
    QPointer<frmPM> w = m_t->pmWindows().first();
    SendBox* box = sendBoxOf(w);
    QTest::keyClicks(box, QStringLiteral("unsent draft"));
    auto* toolbar = w->findChild<FontToolbar*>();
    itemOf(w, "Smilie")->trigger();
    QVERIFY(toolbar->isPaletteVisible());

    // The first Escape closes the palette only: the window and its draft stay.
    QTest::keyClick(box, Qt::Key_Escape);
    QVERIFY(!toolbar->isPaletteVisible());
    QVERIFY(w->isVisible());
    QCOMPARE(box->text(), QStringLiteral("unsent draft"));
    // With the palette closed, Escape closes the window as always.
    QTest::keyClick(box, Qt::Key_Escape);
    QVERIFY(!w->isVisible());
}

void TestPMWindow::fileMenuAddAsBuddy() {
    // The buddy is stored as "Alice1" and the window opened as "alice1", so the lookup has to
    // ignore case. The third window has the name of a group in the buddy list, which makes it
    // count as present already.
    m_t->model().addBuddy(true, QStringLiteral("Alice1"), m_t->model().nextNodeKeySerial());
    m_t->pm.OpenPMWindow(QStringLiteral("alice1"));
    m_t->pm.OpenPMWindow(QStringLiteral("carol1"));
    m_t->pm.OpenPMWindow(QStringLiteral("offline buddies"));
    auto addAsBuddyEnabled = [&](const QString& user) {
        frmPM* w = m_t->pm.findPMWindow(user);
        auto* file = w->findChild<QMenu*>(QStringLiteral("mnuFile"));
        // The menu is really opened and the item read while it is up, because its state depends on
        // the buddy list at that moment.
        file->popup(w->mapToGlobal(QPoint(5, 5)));
        const bool enabled = itemOf(w, "mnuFileAddAsBuddy")->isEnabled();
        file->hide();
        return enabled;
    };
    QVERIFY(!addAsBuddyEnabled(QStringLiteral("alice1")));
    QVERIFY(addAsBuddyEnabled(QStringLiteral("carol1")));
    QVERIFY(!addAsBuddyEnabled(QStringLiteral("offline buddies"))); // group nodes count too

    frmPM* carol = m_t->pm.findPMWindow(QStringLiteral("carol1"));
    itemOf(carol, "mnuFileAddAsBuddy")->trigger();
    auto* add = m_t->windows.find<frmAddBuddy>();
    QVERIFY(add);
    QVERIFY(add->isVisible());
    QVERIFY(!add->parentWidget());
    // The partner's name is filled in already, and the Add button is therefore enabled without
    // further typing.
    QCOMPARE(add->findChild<QLineEdit*>(QStringLiteral("txtUName"))->text(),
             QStringLiteral("carol1"));
    QVERIFY(add->findChild<QPushButton*>(QStringLiteral("cmdAddBuddy"))->isEnabled());
}

void TestPMWindow::presenceNoticeLine() {
    m_t->pm.OpenPMWindow(QStringLiteral("alice1"));
    frmPM* w = m_t->pmWindows().first();
    // The line is written through the interface, the way a sender of notices that does not know
    // frmPM would do it. The flag chooses the wording: true gives "Logged In", false "Logged Out".
    PresenceNoticeTarget* target = w;
    target->writeNoticeLine(
        PresenceNoticeLine(QStringLiteral("ALICE1"), true, m_t->clock.timeOfDayText()));
    target->writeNoticeLine(
        PresenceNoticeLine(QStringLiteral("alice1"), false, m_t->clock.timeOfDayText()));
    QCOMPARE(conversationLines(w),
             (QStringList{QStringLiteral("<Client>:  ALICE1 Logged In (10:02:11) "),
                          QStringLiteral("<Client>:  alice1 Logged Out (10:02:11) ")}));
    // Notices are red and not bold, which sets them apart from the black text of the partner and
    // the blue name of the user.
    QCOMPARE(formatOf(w, "Logged In").foreground().color(), QColor("#FF0000"));
    QVERIFY(formatOf(w, "Logged In").fontWeight() != int(QFont::Bold));
    // A notice is no received message.
    QVERIFY(w->statusText().isEmpty());
    QVERIFY(m_t->sounds.played.isEmpty());
}

void TestPMWindow::layoutFollowsTheWindowSize() {
    m_t->pm.OpenPMWindow(QStringLiteral("alice1"));
    frmPM* w = m_t->pmWindows().first();
    QVERIFY(waitUntil([&] { return w->isVisible(); }));
    const double dx = w->logicalDpiX();
    const double dy = w->logicalDpiY();
    QPushButton* button = sendButtonOf(w);
    SendBox* box = sendBoxOf(w);
    ConversationView* view = viewOf(w);
    // W and H are the outer size, frame included.
    const auto outerTwips = [&] {
        return QSize(Twips::fromPixels(w->frameGeometry().width(), dx),
                     Twips::fromPixels(w->frameGeometry().height(), dy));
    };

    w->resize(600, 450);
    QVERIFY(waitUntil([&] { return w->size() == QSize(600, 450); }));
    const int W = outerTwips().width();
    const int H = outerTwips().height();
    // In twips the box ends at W - 950 and the button starts at W - 875, leaving 75 between them.
    // Both start at H - 1750 and are 735 high, which is 49 pixels at 96 dpi.
    QCOMPARE(button->pos(), QPoint(Twips::toPixels(W - 875, dx), Twips::toPixels(H - 1750, dy)));
    QCOMPARE(button->size(), QSize(Twips::toPixels(735, dx), Twips::toPixels(735, dy)));
    QCOMPARE(box->geometry(), QRect(0, Twips::toPixels(H - 1750, dy), Twips::toPixels(W - 950, dx),
                                    Twips::toPixels(735, dy)));
    // The conversation starts 375 below the top, under the toolbar, and ends at 375 + H - 2175 = H
    // - 1800, which leaves 50 twips above the send box.
    const QRect viewPlace(0, Twips::toPixels(375, dy), Twips::toPixels(W - 100, dx),
                          Twips::toPixels(H - 2175, dy));
    QCOMPARE(view->geometry(), viewPlace);

    // Too small for the conversation and the send box: they keep their last places, the
    // button still follows.
    w->resize(50, 120);
    // At 96 dpi 50 by 120 pixels are 750 by 1800 twips before the frame is added. With narrow
    // borders W - 950 and H - 2175 would be negative, which is no usable size, so the old places
    // are kept. The button has a fixed size and just moves, even to a negative x.
    QVERIFY(waitUntil([&] { return w->size() == QSize(50, 120); }));
    QCOMPARE(view->geometry(), viewPlace);
    QCOMPARE(box->width(), Twips::toPixels(W - 950, dx));
    QCOMPARE(button->pos(), QPoint(Twips::toPixels(outerTwips().width() - 875, dx),
                                   Twips::toPixels(outerTwips().height() - 1750, dy)));
}

QTEST_MAIN(TestPMWindow)
#include "tst_pmwindow.moc"
