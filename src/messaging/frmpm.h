#pragma once

// The private-message window: one conversation with one other user. The conversation above,
// the send box with its Send button below, the font toolbar at the top and the status line at
// the bottom. Its caption names the partner and is how the window is found again.
//
// The commands it shares with the conference window (the send box rules, Edit and Formatting,
// Save As, Find, links, the context menu) come from ConversationCommands; this window adds
// sending, the status line, its File menu, Ctrl+N and Esc, its layout and the placement that
// all PM windows share.

#include "contacts/presencenotice.h"
#include "desktop/outersize.h"
#include "protocol/sessionwindow.h"

#include <QElapsedTimer>
#include <QKeySequence>
#include <QMainWindow>
#include <QSize>
#include <QString>

class Beeper;
class BuddyDialogLink;
class ConversationHistory;
class HistoryLink;
struct KeptLine;
class BuddyTreeModel;
class Clock;
class CommonDialog;
class ConversationCommands;
struct ConversationControls;
class ConversationView;
class ErrorReporter;
class FontToolbar;
class HelpLink;
class QAction;
class QKeyEvent;
class QLabel;
class QMenu;
class QPushButton;
class QStatusBar;
class SendBox;
class Session;
class UnreadConversations;
class UnreadMarking;
class UrlOpener;
class WindowList;
struct AppPaths;
struct ClientSettings;

class frmPM : public QMainWindow, public SessionWindow, public PresenceNoticeTarget {
    Q_OBJECT
public:
    // The form name: the objectName, and the name of the placement all PM windows share.
    static inline const QString FormName = QStringLiteral("frmPM");
    static inline const QString DesignCaption = QStringLiteral("User - Instant Message");

    // Designed layout, in twips.
    static constexpr int DesignWidth = 6225;
    static constexpr int DesignHeight = 4185;
    static constexpr int ToolbarHeight = 375;

    // What the window uses: the resource folders and the settings file, the smilie setting,
    // the file dialog of Save As, the desktop that opens links, the session it sends on, the
    // reports of a failed send, and the open windows (it leaves them when it closes).
    struct Services {
        const AppPaths& paths;
        const ClientSettings& settings;
        Beeper& beeper;
        CommonDialog& fileDialog;
        UrlOpener& urls;
        Session& session;
        ErrorReporter& reporter;
        WindowList& windows;
    };
    // What it opens of the other parts: the buddy dialogs (Add As Buddy, Ctrl+N), help and the
    // about box.
    struct Links {
        BuddyDialogLink& buddyDialogs;
        HelpLink& help;
    };

    // Creates and loads the window, hidden: the conversation gets its banner and the toolbar
    // the saved default font, and the shared placement is read. `buddies` is the main
    // window's buddy tree (for the File menu's Add As Buddy).
    frmPM(const Services& services, const Links& links, const BuddyTreeModel& buddies,
          QWidget* parent = nullptr);
    ~frmPM() override;

    // The partner, exactly as the window was opened for; empty once the window unloads.
    const QString& ToWho() const { return m_toWho; }
    void setToWho(const QString& user) { m_toWho = user; }

    // The clock of the conversation's line times, and where the window notes that it holds
    // lines the user has not seen.
    void setClock(const Clock* clock);
    void setUnreadConversations(UnreadConversations* unread);
    // Applies the settings that change how the conversation looks (the inline times).
    void applySettings();
    // Before the partner's line is shown: a line that comes while the window is not active
    // starts the unread lines (marker, bold buddy, tray count) until the window is activated.
    void lineArriving();
    bool isUnread() const;

    // Appends one chat line to the conversation. A size that is not a number throws its
    // Failure after the name and style were written.
    void showLine(const QString& chatText, const QString& colour, const QString& name,
                  const QString& face, const QString& size, const QString& style);
    // The history the window keeps its chat lines in, and the history window (Ctrl+H); none
    // unless set.
    void setHistory(ConversationHistory* history, HistoryLink* historyWindow);
    // Lines from before, each dimmed with its time (or the label of the same index, when
    // given), then a separator; nothing when there are none.
    void showEarlierLines(const QList<KeptLine>& lines, const QStringList& timeLabels = {});
    // Keeps a chat line just shown in the history, when there is one.
    void keepLine(bool outgoing, const QString& sender, const QString& chatText,
                  const QString& font, const QString& size, const QString& style);
    // The send box; the window for the server's notices has it disabled.
    void setSendBoxEnabled(bool enabled);
    // The status line's one text.
    void setStatusText(const QString& text);
    QString statusText() const;
    // "B", "I", "U" for the toolbar's styles that are on.
    QString styleFlags() const;
    // Notes an incoming line; true when it starts a burst of lines (the one before it came
    // ForegroundBurstGapMs or more ago).
    bool noteIncomingLine();
    static constexpr int ForegroundBurstGapMs = 500;
    // An incoming line's call to the front: raises the window and marks it as wanting
    // attention (the taskbar's hint) without taking the keyboard from the window the user is
    // typing in; only when it is not the active window already, and once in a burst of lines:
    // a flood of lines costs no call to the windowing system per line, and a user who turns to
    // another window during a flood is left there.
    void bringToForeground();
    // How often incoming lines brought the window forward.
    int foregroundRequests() const { return m_foregroundRequests; }

    // Sending: the Send button and Enter in the send box.
    void cmdSend_Click();

    // SessionWindow: the connection is gone; this window cannot send any more.
    void connectionClosed() override;
    // PresenceNoticeTarget: the partner logged on or off.
    void writeNoticeLine(const NoticeLine& line) override;

    // Menu commands.
    void mnuFile_Open();
    void mnuFileAddAsBuddy_Click();
    void mnuFileSendFile_Click();
    void mnuHelpAbout_Click();
    void mnuHelpHelp_Click();

    ConversationCommands& commands() { return *m_commands; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void buildMenus(ConversationControls& controls);
    QAction* addItem(QMenu* menu, const char* name, const QString& caption,
                     const QKeySequence& shortcut = QKeySequence());
    void Form_Load();
    void Form_Resize();
    void Form_Unload();
    void readPlacement();
    void writePlacement();
    bool windowKey(QKeyEvent* event);
    int toPixelsX(int twips) const;
    int toPixelsY(int twips) const;
    int toTwipsX(int pixels) const;
    int toTwipsY(int pixels) const;

    Services m_services;
    Links m_links;
    const BuddyTreeModel& m_buddies;
    ConversationHistory* m_history = nullptr;
    HistoryLink* m_historyWindow = nullptr;
    QString m_toWho;
    bool m_sessionEnded = false;
    bool m_sending = false;
    bool m_unloaded = false;
    // The designed size and the stored placement are outer sizes, frame included.
    OuterSize m_outerSize;
    QElapsedTimer m_lastIncoming;
    bool m_broughtForwardInBurst = false;
    int m_foregroundRequests = 0;

    QWidget* m_client = nullptr;
    FontToolbar* tbFontSettings = nullptr;
    ConversationView* brwMessage = nullptr;
    SendBox* txtSendMsg = nullptr;
    QPushButton* cmdSend = nullptr;
    QStatusBar* sbStatus = nullptr;
    QLabel* m_statusText = nullptr;

    QMenu* mnuFile = nullptr;
    QAction* mnuFileSaveAs = nullptr;
    QAction* mnuFileAddAsBuddy = nullptr;
    QAction* mnuFileSendFile = nullptr;
    QAction* mnuFileClose = nullptr;
    QMenu* mnuEdit = nullptr;
    QMenu* mnuFormatting = nullptr;
    QMenu* mnuHelp = nullptr;

    ConversationCommands* m_commands = nullptr;
    UnreadMarking* m_unread = nullptr;
};
