/*
 * Connects the controls a conversation window has to one shared set of commands. The constructor
 * makes the connections, holds the document and sets the send button's first state; after that,
 * signals and direct calls from the window drive the work. The Edit commands ask activeControl()
 * at each call where they apply, so no active control is stored. Formatting comes from two sides,
 * menu items and toolbar, and both end in setSendBoxFont(). The style flags are read back from the
 * toolbar, not from the font.
 */
#include "messaging/conversationcommands.h"

#include "desktop/commondialog.h"
#include "desktop/desktopservices.h"
#include "desktop/fonttoolbar.h"
#include "messaging/conversationlinks.h"
#include "messaging/conversationlog.h"
#include "messaging/conversationview.h"
#include "messaging/sendbox.h"
#include "protocol/errorreporter.h"
#include "wire/wirecodec.h"

#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QFontInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QUrl>
#include <QWidget>

#include <cmath>

ConversationCommands::ConversationCommands(const ConversationControls& controls,
                                           CommonDialog& fileDialog, UrlOpener& opener,
                                           const ConversationOptions& options, QObject* parent)
    : QObject(parent)
    , m_controls(controls)
    , m_fileDialog(fileDialog)
    , m_opener(opener)
    , m_options(options) {
    const ConversationControls& c = m_controls;
    if (c.sendBox) {
        connect(c.sendBox, &QPlainTextEdit::textChanged, this,
                &ConversationCommands::updateSendButton);
        connect(c.sendBox, &SendBox::sendRequested, this, &ConversationCommands::sendRequested);
    }
    if (c.sendButton) {
        connect(c.sendButton, &QAbstractButton::clicked, this,
                &ConversationCommands::sendRequested);
    }
    if (c.editMenu) {
        connect(c.editMenu, &QMenu::aboutToShow, this, &ConversationCommands::updateEditMenu);
    }
    // A null action is skipped here, so the list below can name every item whether or not the
    // window has it.
    const auto onTrigger = [this](QAction* action, void (ConversationCommands::*command)()) {
        if (action)
            connect(action, &QAction::triggered, this, command);
    };
    onTrigger(c.copy, &ConversationCommands::copy);
    onTrigger(c.cut, &ConversationCommands::cut);
    onTrigger(c.paste, &ConversationCommands::paste);
    onTrigger(c.selectAll, &ConversationCommands::selectAll);
    onTrigger(c.find, &ConversationCommands::find);
    onTrigger(c.saveAs, &ConversationCommands::saveAs);
    if (c.toolbar) {
        if (c.fontName) {
            connect(c.fontName, &QAction::triggered, c.toolbar, &FontToolbar::PopupFontName);
        }
        if (c.fontSize) {
            connect(c.fontSize, &QAction::triggered, c.toolbar, &FontToolbar::PopupFontSize);
        }
        // These items listen to triggered, which setChecked() does not emit. buttonPress() can
        // therefore set the check mark without coming back through formattingItem().
        for (QAction* item : {c.bold, c.italic, c.underlined}) {
            if (!item)
                continue;
            item->setCheckable(true);
            connect(item, &QAction::triggered, this,
                    [this, item](bool checked) { formattingItem(item, checked); });
        }
        connect(c.toolbar, &FontToolbar::ButtonPress, this, &ConversationCommands::buttonPress);
        connect(c.toolbar, &FontToolbar::FontNameChange, this, [this](const QString& name) {
            setSendBoxFont([&](QFont& font) { font.setFamily(name); });
        });
        // QFont takes only point sizes above zero, so a size of 0 or less leaves the font as it
        // is.
        connect(c.toolbar, &FontToolbar::FontSizeChange, this, [this](qint16 size) {
            if (size > 0)
                setSendBoxFont([&](QFont& font) { font.setPointSize(size); });
        });
        connect(c.toolbar, &FontToolbar::SmilieClick, this, [this](const QString& code) {
            SendBox* box = m_controls.sendBox;
            if (!box || !box->isEnabled())
                return;
            box->insertAtCaret(code);
            box->setFocus(Qt::OtherFocusReason);
        });
    }
    if (c.view) {
        // Qt calls the slots of one signal in the order they were connected: the link is opened
        // first, then the document is released.
        connect(c.view, &ConversationView::linkActivated, this, &ConversationCommands::openLink);
        // A link followed is the view about to navigate: the document is let go, and from
        // then on the view shows its own context menu.
        connect(c.view, &ConversationView::linkActivated, this,
                &ConversationCommands::releaseDocument);
        connect(c.view, &ConversationView::editMenuRequested, this, [this](const QPoint& at) {
            if (m_controls.editMenu && documentHeld())
                m_controls.editMenu->popup(at);
        });
    }
    holdDocument();
    updateSendButton();
}

// The held state has no field of its own; it is the view's context menu hook. Without an Edit menu
// the hook stays off, as there would be nothing to pop up, and documentHeld() then answers false.
void ConversationCommands::holdDocument() {
    if (m_controls.view)
        m_controls.view->setContextMenuHooked(m_controls.editMenu != nullptr);
}

void ConversationCommands::releaseDocument() {
    if (m_controls.view)
        m_controls.view->setContextMenuHooked(false);
}

bool ConversationCommands::documentHeld() const {
    return m_controls.view && m_controls.view->contextMenuHooked();
}

// Runs by itself only when the text changes. A window whose sendAllowed answer changes has to call
// this, or the button keeps its old state. With a minimum of 2, one character leaves the button
// disabled and a second enables it if sending is allowed.
void ConversationCommands::updateSendButton() {
    if (!m_controls.sendButton || !m_controls.sendBox)
        return;
    const bool longEnough = m_controls.sendBox->text().size() >= m_options.minimumSendLength;
    const bool allowed = !m_options.sendAllowed || m_options.sendAllowed();
    m_controls.sendButton->setEnabled(longEnough && allowed);
}

ConversationCommands::Active ConversationCommands::activeControl() const {
    // The window's own focusWidget() is asked, not the application's: it still names the child
    // that last had the focus while a menu or another window is active.
    const QWidget* focus = m_controls.window ? m_controls.window->focusWidget() : nullptr;
    if (!focus)
        return Active::None;
    if (m_controls.sendBox && focus == m_controls.sendBox)
        return Active::SendBox;
    // The view counts as active when either it or its viewport, the inner widget that shows the
    // content, has the focus.
    if (m_controls.view && (focus == m_controls.view || focus == m_controls.view->viewport()))
        return Active::View;
    return Active::None;
}

// Runs just before the menu shows, so the items fit the focus of that moment. The commands check
// the active control again, because they can also be called without the menu.
void ConversationCommands::updateEditMenu() {
    const Active active = activeControl();
    const auto enable = [](QAction* item, bool on) {
        if (item)
            item->setEnabled(on);
    };
    enable(m_controls.copy, active != Active::None);
    enable(m_controls.selectAll, active != Active::None);
    enable(m_controls.cut, active == Active::SendBox);
    enable(m_controls.paste, active == Active::SendBox);
}

void ConversationCommands::copy() {
    switch (activeControl()) {
    case Active::SendBox: {
        QString selected = m_controls.sendBox->textCursor().selectedText();
        if (selected.isEmpty())
            return;
        // Qt's selectedText() marks a break between paragraphs with U+2029. Two selected lines "a"
        // and "b" thus reach the clipboard as "a", a line feed and "b", which other programs read
        // as two lines.
        selected.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        QGuiApplication::clipboard()->setText(selected);
        return;
    }
    case Active::View:
        m_controls.view->copy();
        return;
    case Active::None:
        return;
    }
}

void ConversationCommands::cut() {
    if (activeControl() != Active::SendBox)
        return;
    QTextCursor cursor = m_controls.sendBox->textCursor();
    QString selected = cursor.selectedText();
    // With nothing selected the clipboard keeps what it holds.
    if (selected.isEmpty())
        return;
    selected.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    QGuiApplication::clipboard()->setText(selected);
    cursor.removeSelectedText();
    // textCursor() returned a copy. The removal through it changes the document, and setting it
    // back puts the box's own caret where the text was cut.
    m_controls.sendBox->setTextCursor(cursor);
}

void ConversationCommands::paste() {
    if (activeControl() == Active::SendBox)
        m_controls.sendBox->pasteFromClipboard();
}

void ConversationCommands::selectAll() {
    switch (activeControl()) {
    case Active::SendBox:
        m_controls.sendBox->selectAll();
        return;
    case Active::View:
        m_controls.view->selectAll();
        return;
    case Active::None:
        return;
    }
}

void ConversationCommands::find() {
    if (!m_controls.view)
        return;
    // The view gets the focus before its dialog is opened, and the send box gets it afterwards, so
    // that typing can go on there.
    m_controls.view->setFocus(Qt::OtherFocusReason);
    m_controls.view->openFindDialog();
    if (m_controls.sendBox)
        m_controls.sendBox->setFocus(Qt::OtherFocusReason);
}

void ConversationCommands::saveAs() {
    if (!m_controls.view)
        return;
    m_fileDialog.setDefaultExt(QStringLiteral("txt"));
    m_fileDialog.setDialogTitle(QStringLiteral("Save IM Log As..."));
    m_fileDialog.setFilter(QStringLiteral("Text Document (*.txt)|*.txt"));
    // A result of 0 ends the command before any file is written. The extension, title and filter
    // are set at every call, before the dialog shows.
    if (m_fileDialog.ShowSave(m_controls.window, 1) == 0)
        return;
    SaveConversationText(m_fileDialog.FileName(), m_controls.view->plainText());
}

bool ConversationCommands::isConversationLink(const QString& target) {
    return !SafeConversationLink(target).isEmpty();
}

// What is opened is the address SafeConversationLink() returns, not the target as it came; an
// empty result opens nothing.
void ConversationCommands::openLink(const QString& target) {
    const QString safe = SafeConversationLink(target);
    if (!safe.isEmpty())
        ShellOpen(m_opener, safe);
}

// Connected only when there is a toolbar, so the pointer is used without a check. The item is
// bold, italic or underlined, which lets the last branch stand for underlined.
void ConversationCommands::formattingItem(QAction* item, bool checked) {
    FontToolbar* toolbar = m_controls.toolbar;
    if (item == m_controls.bold)
        toolbar->setBold(checked);
    else if (item == m_controls.italic)
        toolbar->setItalic(checked);
    else
        toolbar->setUnderlined(checked);
    setSendBoxFont([&](QFont& font) {
        if (item == m_controls.bold)
            font.setBold(checked);
        else if (item == m_controls.italic)
            font.setItalic(checked);
        else
            font.setUnderline(checked);
    });
}

void ConversationCommands::buttonPress(const QString& key, const QString& pressed) {
    QAction* item = key == u"Bold"         ? m_controls.bold
                    : key == u"Italic"     ? m_controls.italic
                    : key == u"Underlined" ? m_controls.underlined
                                           : nullptr;
    // Kept apart from the item: a window without the menu item still gets the font change, while
    // an unknown key changes neither.
    const bool known = key == u"Bold" || key == u"Italic" || key == u"Underlined";
    if (known) {
        // A value that is not a truth value changes nothing.
        ignoreFailure([&] {
            // Converted before anything is set, so a failure here leaves both the check mark and
            // the font untouched.
            const bool on = ToBoolean(pressed);
            if (item)
                item->setChecked(on);
            setSendBoxFont([&](QFont& font) {
                if (key == u"Bold")
                    font.setBold(on);
                else if (key == u"Italic")
                    font.setItalic(on);
                else
                    font.setUnderline(on);
            });
        });
    }
    // Done for every press, also after an unknown key or a failed conversion, since the flags come
    // from the toolbar's state and not from the pressed value.
    rebuildStyleFlags();
}

void ConversationCommands::rebuildStyleFlags() {
    const FontToolbar* toolbar = m_controls.toolbar;
    QString flags;
    if (toolbar) {
        if (toolbar->Bold())
            flags += QLatin1Char('B');
        if (toolbar->Italic())
            flags += QLatin1Char('I');
        if (toolbar->Underlined())
            flags += QLatin1Char('U');
    }
    m_styleFlags = flags;
}

void ConversationCommands::setSendBoxFont(const std::function<void(QFont&)>& change) {
    if (!m_controls.sendBox)
        return;
    // The change works on a copy of the current font, so the properties it does not touch carry
    // over: making the text bold keeps family and size.
    QFont font = m_controls.sendBox->font();
    change(font);
    m_controls.sendBox->setFont(font);
}

QString ConversationCommands::sendFontName() const {
    return m_controls.sendBox ? m_controls.sendBox->font().family() : QString();
}

QString ConversationCommands::sendFontSizeText() const {
    if (!m_controls.sendBox)
        return QString();
    // QFontInfo reports the size of the font really in use, which can differ from the one
    // requested.
    return fontSizeText(QFontInfo(m_controls.sendBox->font()).pointSizeF());
}

QString ConversationCommands::fontSizeText(double points) {
    // Four fixed decimals guarantee a point, where the removal of zeros stops: 10 becomes
    // "10.0000", then "10.", then "10", and never "1". 9.75 becomes "9.7500" and then "9.75".
    QString text = QString::number(std::round(points * 10000.0) / 10000.0, 'f', 4);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    // A tiny negative value such as -0.00001 rounds to negative zero, which can come out as "-0".
    return text == u"-0" ? QStringLiteral("0") : text;
}
