#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class CommonDialog;
class ConversationView;
class FontToolbar;
class QAbstractButton;
class QAction;
class QMenu;
class QWidget;
class SendBox;
class UrlOpener;

// The controls and menu items of a conversation window that the shared commands work on.
// Items a window does not have are left null.
struct ConversationControls {
    QWidget* window = nullptr;        // owns the Save As dialog; its focus is the active control
    ConversationView* view = nullptr; // brwMessage
    SendBox* sendBox = nullptr;       // txtSendMsg
    QAbstractButton* sendButton = nullptr; // cmdSend
    FontToolbar* toolbar = nullptr;        // tbFontSettings
    QMenu* editMenu = nullptr;     // mnuEdit: enabled by the active control; the view's pop-up
    QAction* find = nullptr;       // mnuEditFind (in whichever menu the window puts it)
    QAction* cut = nullptr;        // mnuEditCut
    QAction* copy = nullptr;       // mnuEditCopy
    QAction* paste = nullptr;      // mnuEditPaste
    QAction* selectAll = nullptr;  // mnuEditSelectAll
    QAction* saveAs = nullptr;     // mnuFileSaveAs
    QAction* fontName = nullptr;   // mnuEditFontName
    QAction* fontSize = nullptr;   // mnuEditFontSize
    QAction* bold = nullptr;       // mnuEditBold
    QAction* italic = nullptr;     // mnuEditItalic
    QAction* underlined = nullptr; // mnuEditUnderlined
};

struct ConversationOptions {
    // cmdSend is enabled when the send box holds at least this many characters (the PM
    // window 1, the conference window 2) ...
    int minimumSendLength = 1;
    // ... and this says yes (the conference window: while in a room). Empty: always.
    std::function<bool()> sendAllowed;
};

// The commands that the PM and the conference windows share: the send box rules, the Edit
// and Formatting items, the font toolbar's events, Save As, Find, the conversation's links
// and context menu. Sending itself belongs to the window: it listens to sendRequested().
class ConversationCommands : public QObject {
    Q_OBJECT
public:
    ConversationCommands(const ConversationControls& controls, CommonDialog& fileDialog,
                         UrlOpener& opener, const ConversationOptions& options = {},
                         QObject* parent = nullptr);

    // "B", "I", "U" for the toolbar's styles that are on, in that order.
    QString styleFlags() const { return m_styleFlags; }
    void rebuildStyleFlags();

    // The send box font as a message carries it: the family, and the size in points as the
    // font system shows it, with at most four decimals ("10", "9.75").
    QString sendFontName() const;
    QString sendFontSizeText() const;
    static QString fontSizeText(double points);

    // While the conversation document is held, a context-menu request in the view pops up
    // the Edit menu; after the release the view shows its own menu.
    void holdDocument();
    void releaseDocument();
    bool documentHeld() const;

    // cmdSend follows the send box (and the window's own condition).
    void updateSendButton();

    // The commands, also for windows that reach them another way.
    void updateEditMenu();
    void copy();
    void cut();
    void paste();
    void selectAll();
    void find();
    void saveAs();
    void openLink(const QString& target);

    // Only web, FTP and mail addresses in a conversation are opened, each in its safe form
    // (SafeConversationLink): a mail address without its parameters.
    static bool isConversationLink(const QString& target);

Q_SIGNALS:
    // Enter in the send box (also while cmdSend is disabled) or cmdSend clicked.
    void sendRequested();

private:
    enum class Active { None, SendBox, View };
    Active activeControl() const;
    void formattingItem(QAction* item, bool checked);
    void buttonPress(const QString& key, const QString& pressed);
    void setSendBoxFont(const std::function<void(QFont&)>& change);

    ConversationControls m_controls;
    CommonDialog& m_fileDialog;
    UrlOpener& m_opener;
    ConversationOptions m_options;
    QString m_styleFlags;
};
