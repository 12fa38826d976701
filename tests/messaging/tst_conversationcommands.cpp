/*
 * Drives the conversation commands through a real, shown window made of a toolbar, a message view,
 * a send box, a button and menus, and checks what reaches the widgets, the clipboard, a log file
 * and the desktop. TestWindow builds the widgets, gathers pointers to them in one
 * ConversationControls and hands that to ConversationCommands, the object under test. The tests
 * then act as a user would, by triggering menu actions, sending keys, clicks and drops, or
 * emitting a menu's signal. File dialogs and link opening end in doubles that record the request,
 * so nothing leaves the process. init() makes a new window for each test and puts the focus in the
 * send box, a state many tests rely on when they trigger an action straight away.
 */
#include "desktop/commondialog.h"
#include "desktop/fonttoolbar.h"
#include "messaging/conversationcommands.h"
#include "messaging/conversationfinddialog.h"
#include "messaging/conversationview.h"
#include "messaging/markuprenderer.h"
#include "messaging/sendbox.h"
#include "support/fakedesktop.h"

#include <QAbstractItemView>
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

// A conversation window as the PM and conference windows compose one.
struct TestWindow {
    // The dialog and the opener are handed on by reference to the commands object, so the caller
    // must keep them alive longer than this window. With the options left out, the window gets the
    // default send rules; the conference test passes its own.
    explicit TestWindow(Beeper& beeper, CommonDialog& dialog, UrlOpener& opener,
                        const ConversationOptions& options = {}) {
        window = std::make_unique<QWidget>();
        window->resize(420, 300);
        toolbar = new FontToolbar(QString(), beeper, FontToolbarDesign{false, false, false, true},
                                  window.get());
        toolbar->setObjectName("tbFontSettings");
        toolbar->setGeometry(0, 0, 420, 25);
        view = new ConversationView(window.get());
        view->setObjectName("brwMessage");
        view->setGeometry(0, 25, 400, 170);
        sendBox = new SendBox(window.get());
        sendBox->setObjectName("txtSendMsg");
        sendBox->setGeometry(0, 200, 345, 49);
        sendButton = new QPushButton("&Send", window.get());
        sendButton->setObjectName("cmdSend");
        sendButton->setGeometry(352, 200, 49, 49);
        editMenu = new QMenu("&Edit", window.get());
        editMenu->setObjectName("mnuEdit");
        // Adds an entry to a menu and names it. The menu owns the action, so the pointers kept in
        // the controls stay valid as long as the window that parents the menus.
        const auto item = [&](QMenu* menu, const char* name, const char* caption) {
            QAction* action = menu->addAction(QString::fromLatin1(caption));
            action->setObjectName(QLatin1String(name));
            return action;
        };
        // All pointers must be filled in before the commands object is built from them further
        // down.
        controls.window = window.get();
        controls.view = view;
        controls.sendBox = sendBox;
        controls.sendButton = sendButton;
        controls.toolbar = toolbar;
        controls.editMenu = editMenu;
        controls.find = item(editMenu, "mnuEditFind", "Find...");
        controls.cut = item(editMenu, "mnuEditCut", "Cu&t");
        controls.copy = item(editMenu, "mnuEditCopy", "&Copy");
        controls.paste = item(editMenu, "mnuEditPaste", "&Paste");
        controls.selectAll = item(editMenu, "mnuEditSelectAll", "&Select All");
        // The File and Formatting menus get no member of their own: the window deletes them, and
        // the tests reach their entries through the controls.
        auto* file = new QMenu("&File", window.get());
        controls.saveAs = item(file, "mnuFileSaveAs", "Save As..");
        auto* formatting = new QMenu("&Formatting", window.get());
        controls.fontName = item(formatting, "mnuEditFontName", "Font Name");
        controls.fontSize = item(formatting, "mnuEditFontSize", "Font Size");
        controls.bold = item(formatting, "mnuEditBold", "Bold");
        controls.italic = item(formatting, "mnuEditItalic", "Italic");
        controls.underlined = item(formatting, "mnuEditUnderlined", "Underlined");
        // Comes last of the building steps, since it works on widgets and actions that must exist
        // by now.
        commands = std::make_unique<ConversationCommands>(controls, dialog, opener, options);
        // Focus and key events need a window that is shown and active. Activation arrives later
        // through the event loop, which is why init() waits for it.
        window->show();
        window->activateWindow();
    }

    // Owns all the widgets below through Qt's parent links; the raw pointers are just ways to
    // reach them. Members are destroyed in reverse order, so the commands go first, while the
    // widgets they work on still exist. Keep this member above the commands.
    std::unique_ptr<QWidget> window;
    FontToolbar* toolbar;
    ConversationView* view;
    SendBox* sendBox;
    QPushButton* sendButton;
    QMenu* editMenu;
    ConversationControls controls;
    std::unique_ptr<ConversationCommands> commands;
};

// Plays a drop without a real drag: a drag-enter event, then the drop, both delivered at once to
// the viewport, where a text edit receives its mouse and drag events. The answer comes back
// through the pointer because QCOMPARE, on failure, returns from the enclosing function and so
// needs one that returns void.
void dropOn(SendBox* box, QMimeData* data, bool* accepted) {
    const QPoint at(5, 5);
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(box->viewport(), &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(box->viewport(), &drop);
    *accepted = drop.isAccepted();
    // Copy and move are both offered, and the box must settle on copy: a move would tell the
    // source to remove its own text.
    if (drop.isAccepted())
        QCOMPARE(drop.dropAction(), Qt::CopyAction);
}

} // namespace

// Qt Test calls the private slots one by one, with init() and cleanup() around each test and
// around each data row as well, so rows don't see one another's windows or opened links.
class TestConversationCommands : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void editMenuFollowsTheActiveControl();
    void dropJoinsLinesAtTheCaret_data();
    void dropJoinsLinesAtTheCaret();
    void dropWithoutTextIsRefused();
    void pasteLeavesTheCaretAtTheEnd();
    void copyAndCut();
    void selectAllInEitherControl();
    void enterRequestsASendWithoutALineBreak();
    void sendButtonFollowsTheText();
    void conferenceRulesByConfiguration();
    void sendBoxHoldsAtMost250Characters();
    void saveAsWritesThePlainText();
    void saveAsCancelledWritesNothing();
    void formattingItemsAndToolbarStayInSync();
    void fontEventsSetTheSendBoxFont();
    void fontSizeTextForSending_data();
    void fontSizeTextForSending();
    void smilieClickInsertsAtTheCaret();
    void fontMenuItemsOpenTheToolbarLists();
    void linksGoToShellOpenOnlyForWebAndMail_data();
    void linksGoToShellOpenOnlyForWebAndMail();
    void clickedLinksReachTheDesktopSafely_data();
    void clickedLinksReachTheDesktopSafely();
    void contextMenuShowsTheEditMenuWhileHeld();
    void findOpensTheDialogAndReturnsToTheSendBox();

private:
    // The doubles are declared before the dialog and the window that refer to them, and so outlive
    // both.
    RecordingBeeper m_beeper;
    ScriptedFileDialogBackend m_backend;
    std::unique_ptr<CommonDialog> m_dialog;
    RecordingUrlOpener m_opener;
    std::unique_ptr<TestWindow> m_w;
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Resets the doubles as well as the window, because tests count what was recorded: one file
// request, one opened link. A leftover entry from an earlier test would break those counts.
void TestConversationCommands::init() {
    // Assigned into the same object, then a new dialog is made on top of it, so a path or request
    // set by one test doesn't reach the next.
    m_backend = ScriptedFileDialogBackend();
    m_dialog = std::make_unique<CommonDialog>(m_backend);
    m_opener.opened.clear();
    m_dir = std::make_unique<QTemporaryDir>();
    m_w = std::make_unique<TestWindow>(m_beeper, *m_dialog, m_opener);
    // Without an active window the later focus and keyboard checks would fail for reasons that
    // have nothing to do with the commands.
    QVERIFY(QTest::qWaitForWindowActive(m_w->window.get()));
    m_w->sendBox->setFocus(Qt::TabFocusReason);
}

// The window must go now, before the next init() replaces the dialog its commands were built with.
void TestConversationCommands::cleanup() {
    m_w.reset();
}

// Emitting aboutToShow by hand runs the refresh of the entries without opening a popup. The focus
// is moved from send box to view to button, and the enabled entries go from all four, to copy and
// select all, to none.
void TestConversationCommands::editMenuFollowsTheActiveControl() {
    const ConversationControls& c = m_w->controls;
    // Switched off beforehand so that a refresh which wrongly enabled it would show at the end of
    // the test.
    c.find->setEnabled(false);
    Q_EMIT m_w->editMenu->aboutToShow();
    QVERIFY(c.cut->isEnabled() && c.copy->isEnabled() && c.paste->isEnabled() &&
            c.selectAll->isEnabled());
    m_w->view->setFocus(Qt::TabFocusReason);
    Q_EMIT m_w->editMenu->aboutToShow();
    QVERIFY(c.copy->isEnabled() && c.selectAll->isEnabled());
    QVERIFY(!c.cut->isEnabled() && !c.paste->isEnabled());
    m_w->sendBox->setText("x"); // cmdSend enabled, so it can take the focus
    m_w->sendButton->setFocus(Qt::TabFocusReason);
    QCOMPARE(m_w->window->focusWidget(), m_w->sendButton);
    Q_EMIT m_w->editMenu->aboutToShow();
    QVERIFY(!c.cut->isEnabled() && !c.copy->isEnabled() && !c.paste->isEnabled() &&
            !c.selectAll->isEnabled());
    QVERIFY(!c.find->isEnabled()); // Find is not changed
}

// The box holds "xy" with the caret after the x, so a dropped "a b" must give "xa by". Line ends
// become one space between lines, while a line end at the very end and spaces around the text add
// nothing.
void TestConversationCommands::dropJoinsLinesAtTheCaret_data() {
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("result");
    QTest::newRow("two lines") << "a\r\nb"
                               << "xa by";
    QTest::newRow("spaces trimmed") << "  a b \r\n"
                                    << "xa by";
    QTest::newRow("platform line ends") << "a\nb\n"
                                        << "xa by";
}

void TestConversationCommands::dropJoinsLinesAtTheCaret() {
    QFETCH(QString, data);
    QFETCH(QString, result);
    m_w->sendBox->setText("xy");
    // textCursor() returns a copy, so moving it has no effect on the box until it is set back.
    QTextCursor caret = m_w->sendBox->textCursor();
    caret.setPosition(1);
    m_w->sendBox->setTextCursor(caret);
    // The focus is moved away first, so that the last check proves the drop itself brings it back
    // to the send box.
    m_w->sendButton->setFocus();
    QMimeData mime;
    mime.setText(data);
    bool accepted = false;
    dropOn(m_w->sendBox, &mime, &accepted);
    QVERIFY(accepted);
    QCOMPARE(m_w->sendBox->text(), result);
    QCOMPARE(m_w->window->focusWidget(), m_w->sendBox);
}

// Data of a type that carries no text must be refused and leave the box as it was.
void TestConversationCommands::dropWithoutTextIsRefused() {
    m_w->sendBox->setText("xy");
    QMimeData mime;
    mime.setData("application/octet-stream", "abc");
    // Starts as true, so the false checked below must have been written by dropOn().
    bool accepted = true;
    dropOn(m_w->sendBox, &mime, &accepted);
    QVERIFY(!accepted);
    QCOMPARE(m_w->sendBox->text(), QStringLiteral("xy"));
}

// The pasted text goes in at the caret, but the caret then jumps to the end of the whole text and
// not to the end of the pasted part: "helloXX world" has 13 characters, so it stands at 13 and not
// at 7.
void TestConversationCommands::pasteLeavesTheCaretAtTheEnd() {
    m_w->sendBox->setText("hello world");
    QTextCursor caret = m_w->sendBox->textCursor();
    caret.setPosition(5);
    m_w->sendBox->setTextCursor(caret);
    QGuiApplication::clipboard()->setText("XX");
    m_w->controls.paste->trigger();
    QCOMPARE(m_w->sendBox->text(), QStringLiteral("helloXX world"));
    QCOMPARE(m_w->sendBox->textCursor().position(), 13);
    // The keyboard's paste behaves the same.
    caret.setPosition(0);
    m_w->sendBox->setTextCursor(caret);
    // The second paste at position 0 makes 15 characters, and again the caret ends behind the last
    // one.
    QTest::keyClick(m_w->sendBox, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(m_w->sendBox->text(), QStringLiteral("XXhelloXX world"));
    QCOMPARE(m_w->sendBox->textCursor().position(), 15);
}

// The clipboard is first filled with "keep", so an action that wrongly wrote an empty selection to
// it would be noticed.
void TestConversationCommands::copyAndCut() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText("keep");
    m_w->sendBox->setText("some text");
    m_w->controls.copy->trigger(); // nothing selected
    QCOMPARE(clipboard->text(), QStringLiteral("keep"));
    m_w->controls.cut->trigger();
    QCOMPARE(clipboard->text(), QStringLiteral("keep"));
    QCOMPARE(m_w->sendBox->text(), QStringLiteral("some text"));
    QTextCursor selection = m_w->sendBox->textCursor();
    // The first call drops the old anchor, the second drags the selection from 0 to 4, which
    // covers "some".
    selection.setPosition(0);
    selection.setPosition(4, QTextCursor::KeepAnchor);
    m_w->sendBox->setTextCursor(selection);
    m_w->controls.copy->trigger();
    QCOMPARE(clipboard->text(), QStringLiteral("some"));
    // Puts the marker back; otherwise the "some" left by the copy would hide a cut that didn't
    // write to the clipboard.
    clipboard->setText("keep");
    m_w->controls.cut->trigger();
    QCOMPARE(clipboard->text(), QStringLiteral("some"));
    QCOMPARE(m_w->sendBox->text(), QStringLiteral(" text"));
    // In the conversation, the view's own copy.
    FormatMessageHtml("hello", "#000000", "u", "Arial", "10", *m_w->view, "", MarkupOptions());
    // The focus decides which control the same menu action works on. The send box still holds "
    // text" here, so the copy has to come from the view.
    m_w->view->setFocus(Qt::TabFocusReason);
    m_w->view->selectAll();
    m_w->controls.copy->trigger();
    QVERIFY(clipboard->text().contains("u:"));
    QVERIFY(clipboard->text().contains("hello"));
    m_w->controls.cut->trigger(); // not for the conversation
    QVERIFY(m_w->view->plainText().contains("hello"));
}

void TestConversationCommands::selectAllInEitherControl() {
    m_w->sendBox->setText("all of it");
    m_w->controls.selectAll->trigger();
    QCOMPARE(m_w->sendBox->textCursor().selectedText(), QStringLiteral("all of it"));
    // Drops the selection made by the menu entry, so the next check tests Ctrl+A on its own.
    m_w->sendBox->moveCursor(QTextCursor::End);
    QTest::keyClick(m_w->sendBox, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(m_w->sendBox->textCursor().selectedText(), QStringLiteral("all of it"));
    FormatMessageHtml("said", "#000000", "u", "Arial", "10", *m_w->view, "", MarkupOptions());
    m_w->view->setFocus(Qt::TabFocusReason);
    m_w->controls.selectAll->trigger();
    QVERIFY(m_w->view->selectedText().contains("said"));
}

// Return, keypad Enter and Shift+Return each ask for a send and put no line break in the box. The
// text stays "hi" after the requests, so clearing the box is left to whoever handles the signal.
void TestConversationCommands::enterRequestsASendWithoutALineBreak() {
    QSignalSpy sends(m_w->commands.get(), &ConversationCommands::sendRequested);
    QVERIFY(!m_w->sendButton->isEnabled());
    // The request goes out even with an empty box and a disabled button, so a receiver can't take
    // it as proof that there is text to send.
    QTest::keyClick(m_w->sendBox, Qt::Key_Return);
    QCOMPARE(sends.size(), 1);
    QCOMPARE(m_w->sendBox->text(), QString());
    QTest::keyClicks(m_w->sendBox, "hi");
    QTest::keyClick(m_w->sendBox, Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(m_w->sendBox, Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(sends.size(), 3);
    QCOMPARE(m_w->sendBox->text(), QStringLiteral("hi"));
    QTest::mouseClick(m_w->sendButton, Qt::LeftButton);
    QCOMPARE(sends.size(), 4);
}

void TestConversationCommands::sendButtonFollowsTheText() {
    QVERIFY(!m_w->sendButton->isEnabled());
    QTest::keyClicks(m_w->sendBox, "a");
    QVERIFY(m_w->sendButton->isEnabled());
    QTest::keyClick(m_w->sendBox, Qt::Key_Backspace);
    QVERIFY(!m_w->sendButton->isEnabled());
}

// Two conditions must hold together: the callback allows sending and the text has at least the
// minimum length, here 2. The state is checked again after a text change, which is why each step
// sets a new text after altering the flag.
void TestConversationCommands::conferenceRulesByConfiguration() {
    bool inRoom = false;
    ConversationOptions options;
    options.minimumSendLength = 2;
    // Reads the local flag by reference, so the flag must outlive the window; it does, being
    // declared first.
    options.sendAllowed = [&] { return inRoom; };
    TestWindow conference(m_beeper, *m_dialog, m_opener, options);
    conference.sendBox->setText("ab");
    QVERIFY(!conference.sendButton->isEnabled()); // not in a room
    inRoom = true;
    conference.sendBox->setText("a");
    QVERIFY(!conference.sendButton->isEnabled()); // one character is too short
    conference.sendBox->setText("ab");
    QVERIFY(conference.sendButton->isEnabled());
}

// The limit of 250 holds for typing and for pasting alike, and a paste that is too long is cut to
// fit instead of being refused.
void TestConversationCommands::sendBoxHoldsAtMost250Characters() {
    const QString long300(300, QLatin1Char('x'));
    QTest::keyClicks(m_w->sendBox, QString(260, QLatin1Char('a')));
    QCOMPARE(m_w->sendBox->text().size(), 250);
    m_w->sendBox->setText(QString(240, QLatin1Char('b')));
    // With 240 characters present there is room for 10, so 10 of the 300 pasted ones go in at the
    // start and the existing text is kept.
    m_w->sendBox->moveCursor(QTextCursor::Start);
    QGuiApplication::clipboard()->setText(long300);
    m_w->controls.paste->trigger();
    QCOMPARE(m_w->sendBox->text(), QString(10, QLatin1Char('x')) + QString(240, QLatin1Char('b')));
    // A line break counts twice, as CR LF.
    m_w->sendBox->setText(QString(248, QLatin1Char('c')));
    m_w->sendBox->moveCursor(QTextCursor::End);
    // 248 characters plus 2 for the line break fill the box, so the "de" that follows is dropped.
    QGuiApplication::clipboard()->setText("\nde");
    m_w->controls.paste->trigger();
    QCOMPARE(m_w->sendBox->text(), QString(248, QLatin1Char('c')) + "\r\n");
    // What counts is what the user sees: an emoji (two UTF-16 units), a letter with a
    // combining accent, a flag (two symbols) are one character each, and go whole.
    const QString emoji = QStringLiteral("\U0001F600");
    const QString accented = QStringLiteral("e\u0301");
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");
    // 247 plus three visible characters makes 250, so the second emoji no longer fits. In UTF-16
    // units the result is 247 + 2 + 2 + 4 = 255, so a limit based on QString::size() would fail
    // here.
    m_w->sendBox->setText(QString(247, QLatin1Char('d')));
    m_w->sendBox->moveCursor(QTextCursor::End);
    QGuiApplication::clipboard()->setText(emoji + accented + flag + emoji);
    m_w->controls.paste->trigger();
    QCOMPARE(m_w->sendBox->text(), QString(247, QLatin1Char('d')) + emoji + accented + flag);
    m_w->sendBox->setText(QString(249, QLatin1Char('d')));
    m_w->sendBox->moveCursor(QTextCursor::End);
    // One place is left: the first flag takes it with all four of its UTF-16 units, and the second
    // is left out whole.
    QGuiApplication::clipboard()->setText(flag + flag);
    m_w->controls.paste->trigger();
    QCOMPARE(m_w->sendBox->text(), QString(249, QLatin1Char('d')) + flag);
}

// Checks both the request made to the dialog and the exact bytes of the log.
void TestConversationCommands::saveAsWritesThePlainText() {
    m_w->view->writeBanner(MessageViewBanner());
    FormatMessageHtml("hi%%there", "#000000", "user2", "Arial", "10", *m_w->view, "B",
                      MarkupOptions());
    FormatMessageHtml("line\r\ntwo", "#0000C0", "me", "Arial", "10", *m_w->view, "",
                      MarkupOptions());
    const QString path = m_dir->filePath("log.txt");
    // The path the double answers with, as if the user had chosen it.
    m_backend.path = path;
    m_w->controls.saveAs->trigger();
    QCOMPARE(m_backend.requests.size(), 1);
    const FileDialogRequest& request = m_backend.requests.first();
    QCOMPARE(request.kind, FileDialogRequest::Save);
    QCOMPARE(request.owner, m_w->window.get());
    QCOMPARE(request.title, QStringLiteral("Save IM Log As..."));
    QCOMPARE(request.defaultExt, QStringLiteral("txt"));
    QCOMPARE(request.filterIndex, 1);
    QCOMPARE(request.filters, (QList<FileFilter>{{"Text Document (*.txt)", {"*.txt"}}}));
    QFile file(path);
    // Opened without the Text flag, so the CR LF pairs are compared as they stand in the file. In
    // the expected text "%%" has become a space and the break inside the second message is kept.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(),
             QByteArray("Remember: You should never give out personal information online! "
                        "\r\n\r\n\r\nuser2:  hi there \r\nme:  line \r\ntwo \r\n"));
}

// An empty optional plays the user cancelling. The request count shows that the dialog was asked,
// and the new directory must still hold no file.
void TestConversationCommands::saveAsCancelledWritesNothing() {
    m_backend.path = std::nullopt;
    m_w->controls.saveAs->trigger();
    QCOMPARE(m_backend.requests.size(), 1);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files).size(), 0);
}

// Style changes come in three ways: the menu entry, a click on the toolbar button and the
// toolbar's setter. After each, the menu tick or toolbar state, the send box font and the flags
// must agree; the flags run "B", "BI", "BIU", "IU", "U".
void TestConversationCommands::formattingItemsAndToolbarStayInSync() {
    const ConversationControls& c = m_w->controls;
    QCOMPARE(m_w->commands->styleFlags(), QString());
    c.bold->trigger();
    QVERIFY(c.bold->isChecked());
    QVERIFY(m_w->toolbar->Bold());
    QVERIFY(m_w->sendBox->font().bold());
    QCOMPARE(m_w->commands->styleFlags(), QStringLiteral("B"));

    auto* bar = m_w->toolbar->findChild<QToolBar*>("tbFont");
    // Finds the real button behind a named toolbar action, so that the tests can click it like a
    // user.
    const auto button = [&](const char* key) {
        for (QAction* action : bar->actions()) {
            if (action->objectName() == QLatin1String(key))
                return bar->widgetForAction(action);
        }
        // The cast gives this return the same type as the one in the loop, which a lambda without
        // a stated return type requires.
        return static_cast<QWidget*>(nullptr);
    };
    QTest::mouseClick(button("Italic"), Qt::LeftButton);
    QVERIFY(c.italic->isChecked());
    QVERIFY(m_w->sendBox->font().italic());
    QCOMPARE(m_w->commands->styleFlags(), QStringLiteral("BI"));

    m_w->toolbar->setUnderlined(true);
    QVERIFY(c.underlined->isChecked());
    QVERIFY(m_w->sendBox->font().underline());
    QCOMPARE(m_w->commands->styleFlags(), QStringLiteral("BIU"));

    QTest::mouseClick(button("Bold"), Qt::LeftButton);
    QVERIFY(!c.bold->isChecked());
    QVERIFY(!m_w->sendBox->font().bold());
    QCOMPARE(m_w->commands->styleFlags(), QStringLiteral("IU"));

    c.italic->trigger();
    QVERIFY(!m_w->toolbar->Italic());
    QVERIFY(!c.italic->isChecked());
    QCOMPARE(m_w->commands->styleFlags(), QStringLiteral("U"));
}

// A font chosen in the toolbar must reach both the send box and the values sent with a message.
void TestConversationCommands::fontEventsSetTheSendBoxFont() {
    m_w->toolbar->setFontName("DejaVu Serif");
    QCOMPARE(m_w->sendBox->font().family(), QStringLiteral("DejaVu Serif"));
    QCOMPARE(m_w->commands->sendFontName(), QStringLiteral("DejaVu Serif"));
    m_w->toolbar->setFontSize(14);
    QCOMPARE(m_w->sendBox->font().pointSize(), 14);
    // The size the font system shows (whole pixels), as the message carries it.
    const double shown = QFontInfo(m_w->sendBox->font()).pointSizeF();
    QCOMPARE(m_w->commands->sendFontSizeText(), ConversationCommands::fontSizeText(shown));
    // The shown size may differ slightly from the one asked for. At 96 dots per inch, 14 points
    // are 18.67 pixels; rounded to 19 pixels that is 14.25 points, hence the tolerance.
    QVERIFY(qAbs(m_w->commands->sendFontSizeText().toDouble() - 14) < 0.5);
}

// Sizes are rounded to at most four decimals and lose trailing zeros: 7.123456 gives "7.1235", and
// 12.5000001 gives "12.5" by way of 12.5000.
void TestConversationCommands::fontSizeTextForSending_data() {
    QTest::addColumn<double>("points");
    QTest::addColumn<QString>("text");
    QTest::newRow("10") << 10.0 << "10";
    QTest::newRow("9.75") << 9.75 << "9.75";
    QTest::newRow("8.25") << 8.25 << "8.25";
    QTest::newRow("four decimals") << 7.123456 << "7.1235";
    QTest::newRow("trailing zeros") << 12.5000001 << "12.5";
}

void TestConversationCommands::fontSizeTextForSending() {
    QFETCH(double, points);
    QFETCH(QString, text);
    QCOMPARE(ConversationCommands::fontSizeText(points), text);
}

void TestConversationCommands::smilieClickInsertsAtTheCaret() {
    m_w->sendBox->setText("ab");
    QTextCursor caret = m_w->sendBox->textCursor();
    caret.setPosition(1);
    m_w->sendBox->setTextCursor(caret);
    m_w->toolbar->show();
    // The button behind the action is clicked to bring up the pictures. The action and the picture
    // labels share one object name, so the type given to findChild tells them apart.
    QTest::mouseClick(m_w->toolbar->findChild<QToolBar*>("tbFont")->widgetForAction(
                          m_w->toolbar->findChild<QAction*>("Smilie")),
                      Qt::LeftButton);
    QList<QLabel*> pictures = m_w->toolbar->findChildren<QLabel*>("Smilie");
    QLabel* grin = nullptr;
    for (QLabel* picture : pictures) {
        // The labels all have the same name, so the picture is picked by its Index property;
        // number 1 inserts ":D", which turns "ab" into "a:Db".
        if (picture->property("Index").toInt() == 1)
            grin = picture;
    }
    QVERIFY(grin);
    QTest::mouseClick(grin, Qt::LeftButton);
    QCOMPARE(m_w->sendBox->text(), QStringLiteral("a:Db"));
    QCOMPARE(m_w->window->focusWidget(), m_w->sendBox);
    // With the send box disabled, the same click must leave the text alone.
    m_w->sendBox->setEnabled(false);
    QTest::mouseClick(grin, Qt::LeftButton);
    QCOMPARE(m_w->sendBox->text(), QStringLiteral("a:Db"));
}

// Each entry must both move the focus to its list and open it. The first popup is closed before
// the second entry is tried, because an open popup takes the input.
void TestConversationCommands::fontMenuItemsOpenTheToolbarLists() {
    m_w->controls.fontSize->trigger();
    auto* sizes = m_w->toolbar->findChild<QComboBox*>("cboFontSize");
    QCOMPARE(m_w->window->focusWidget(), sizes);
    QVERIFY(sizes->view()->isVisible());
    sizes->hidePopup();
    m_w->controls.fontName->trigger();
    auto* names = m_w->toolbar->findChild<QComboBox*>("cboFontName");
    QCOMPARE(m_w->window->focusWidget(), names);
    QVERIFY(names->view()->isVisible());
    names->hidePopup();
}

void TestConversationCommands::linksGoToShellOpenOnlyForWebAndMail_data() {
    QTest::addColumn<QString>("target");
    // What reaches the desktop's open action; empty: nothing is opened.
    QTest::addColumn<QString>("reaches");
    QTest::newRow("http") << "http://www.example.org"
                          << "http://www.example.org";
    // The scheme comes out in lower case, while escapes already in the address stay as they are.
    QTest::newRow("https") << "HTTPS://example.org/a?b=%22c%22"
                           << "https://example.org/a?b=%22c%22";
    QTest::newRow("ftp") << "ftp://files.example.org"
                         << "ftp://files.example.org";
    // A login is kept for FTP, unlike the http row further down, where the part before the @ is
    // removed.
    QTest::newRow("ftp with login") << "ftp://me:pw@files.example.org/x"
                                    << "ftp://me:pw@files.example.org/x";
    QTest::newRow("http with quotes") << "http://x.example/a\"onclick=\"b"
                                      << "http://x.example/a%22onclick=%22b";
    QTest::newRow("http with spaces and brackets") << "http://x.example/a b<c>"
                                                   << "http://x.example/a%20b%3Cc%3E";
    // Everything before the @ is a user name, not the host. It is cut so that the address opened
    // shows the host it really leads to.
    QTest::newRow("http hiding its host") << "http://bank.example@evil.example/login"
                                          << "http://evil.example/login";
    // With a single slash the rest is a path, so there is no host and nothing is opened.
    QTest::newRow("http without host") << "http:/etc/passwd"
                                       << "";
    QTest::newRow("http host only spaces") << "http:// /x"
                                           << "";
    QTest::newRow("mailto") << "mailto:a@example.org"
                            << "mailto:a@example.org";
    QTest::newRow("mailto with an attachment") << "mailto:a@example.org?attach=/etc/passwd"
                                               << "mailto:a@example.org";
    // The address ends at the question mark; the parameters and the fragment after it are dropped,
    // and the scheme is put in lower case.
    QTest::newRow("mailto with parameters") << "MAILTO:a.b+c@example.org?subject=x&body=y#z"
                                            << "mailto:a.b+c@example.org";
    // %3F is an escaped question mark. Such an address is refused as a whole, not cut at that
    // point like the plain form.
    QTest::newRow("mailto with an escaped parameter") << "mailto:a@example.org%3Fattach=/etc/passwd"
                                                      << "";
    QTest::newRow("mailto with two addresses") << "mailto:a@example.org,b@example.org"
                                               << "";
    QTest::newRow("mailto with an option") << "mailto:--attach=/etc/passwd@example.org"
                                           << "";
    QTest::newRow("mailto with a space") << "mailto:a b@example.org"
                                         << "";
    QTest::newRow("mailto alone") << "mailto:"
                                  << "";
    QTest::newRow("mailto without domain") << "mailto:someone"
                                           << "";
    // From here on come schemes outside web, FTP and mail, and paths with no scheme at all; none
    // is opened.
    QTest::newRow("local file") << "file:///etc/passwd"
                                << "";
    QTest::newRow("path") << "/etc/passwd"
                          << "";
    QTest::newRow("relative") << "etc/passwd"
                              << "";
    QTest::newRow("script") << "javascript:alert(1)"
                            << "";
    QTest::newRow("data") << "data:text/html,<b>x</b>"
                          << "";
    QTest::newRow("other scheme") << "smb://host/share"
                                  << "";
}

// Only web, FTP and mail addresses, each in its safe form, reach the desktop.
void TestConversationCommands::linksGoToShellOpenOnlyForWebAndMail() {
    QFETCH(QString, target);
    QFETCH(QString, reaches);
    // openLink() and isConversationLink() must agree on each row: what one refuses, the other must
    // not call a link.
    m_w->commands->openLink(target);
    if (reaches.isEmpty()) {
        QVERIFY(m_opener.opened.isEmpty());
        QVERIFY(!ConversationCommands::isConversationLink(target));
        return;
    }
    QCOMPARE(m_opener.opened.size(), 1);
    // Compared fully encoded, because QUrl's default text form turns some escapes back, such as
    // %20 into a space, and would hide whether they were there.
    QCOMPARE(m_opener.opened.first().toString(QUrl::FullyEncoded), reaches);
    QVERIFY(ConversationCommands::isConversationLink(target));
}

void TestConversationCommands::clickedLinksReachTheDesktopSafely_data() {
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("reaches");
    QTest::newRow("web") << "www.example.org/a"
                         << "http://www.example.org/a";
    QTest::newRow("mail with an attachment") << "mailto:bob@example.org?attach=/etc/passwd"
                                             << "mailto:bob@example.org";
    // Still shown as a link, since the test requires an anchor under the mouse, yet clicking it
    // opens nothing.
    QTest::newRow("mail alone") << "mailto:"
                                << "";
    QTest::newRow("ftp") << "ftp://ftp.example.org/pub"
                         << "ftp://ftp.example.org/pub";
}

// A link as a sender writes it, shown and clicked in the conversation.
void TestConversationCommands::clickedLinksReachTheDesktopSafely() {
    QFETCH(QString, word);
    QFETCH(QString, reaches);
    MarkupOptions options;
    options.locale = QLocale::c();
    FormatMessageHtml("see%%" + word, "#000000", "u", "Arial", "10", *m_w->view, "", options);
    ConversationView* view = m_w->view;
    const int line = view->lineCount() - 1;
    // Two characters past the start of the word, so the click falls inside the link and not on its
    // edge.
    const int offset = int(view->lineText(line).indexOf(word)) + 2;
    // The position is used as a viewport coordinate both for the anchor lookup and for the click,
    // so the two refer to the same spot.
    const QPoint at = view->characterRect({line, offset}).center();
    QVERIFY(!view->anchorAt(at).isEmpty());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    if (reaches.isEmpty()) {
        QVERIFY(m_opener.opened.isEmpty());
        return;
    }
    QCOMPARE(m_opener.opened.size(), 1);
    QCOMPARE(m_opener.opened.first().toString(QUrl::FullyEncoded), reaches);
}

// While the commands hold the document, a right click in the view shows the Edit menu. The menu is
// checked after sendEvent() has returned, so it must be shown without a nested event loop, or the
// test would hang here.
void TestConversationCommands::contextMenuShowsTheEditMenuWhileHeld() {
    QVERIFY(m_w->commands->documentHeld());
    QVERIFY(m_w->view->contextMenuHooked());
    // The view has the focus, so the menu must open with copy enabled and paste disabled, as in
    // the menu test above.
    m_w->view->setFocus(Qt::MouseFocusReason);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                            m_w->view->viewport()->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(m_w->view->viewport(), &event);
    QVERIFY(m_w->editMenu->isVisible());
    QVERIFY(m_w->controls.copy->isEnabled());
    QVERIFY(!m_w->controls.paste->isEnabled());
    m_w->editMenu->hide();
    // Letting go of the document also removes the hook for the context menu.
    m_w->commands->releaseDocument();
    QVERIFY(!m_w->view->contextMenuHooked());
}

// The dialog must not block: trigger() returns while it is visible, and within the conversation
// window the focus is on the send box, so typing can go on there.
void TestConversationCommands::findOpensTheDialogAndReturnsToTheSendBox() {
    m_w->controls.find->trigger();
    QVERIFY(m_w->view->findDialog());
    QVERIFY(m_w->view->findDialog()->isVisible());
    QCOMPARE(m_w->window->focusWidget(), m_w->sendBox);
    m_w->view->findDialog()->hide();
}

// Provides main() with a QApplication, which widgets need. The moc include after it must stay,
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestConversationCommands)
#include "tst_conversationcommands.moc"
