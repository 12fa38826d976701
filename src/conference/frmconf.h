#pragma once

// The conference window: the room's conversation (`brwMessage`), its members (`tvUsers`), the
// send box (`txtSendMsg`) with `cmdSend`, and the font toolbar (`tbFontSettings`). There is
// one at most; every part of the client that speaks of the conference window means it.
//
// The conversation-window commands are the ones the PM window has (ConversationCommands);
// this window differs by configuration: Find sits in the Options menu, the Edit menu (also the
// conversation's pop-up) holds Copy, Cut, Paste and Select All, Send needs more than one
// character and a room, and a sent message is not written here: it comes back from the server.

#include "desktop/outersize.h"
#include "protocol/sessionwindow.h"

#include <QMainWindow>
#include <QString>

class Conference;
struct ConferenceServices;
class ConferenceMembers;
class ConversationCommands;
class ConversationView;
class FontToolbar;
class MemberTreeView;
class QAction;
class QMenu;
class QPushButton;
class QStatusBar;
class SendBox;
class UnreadMarking;

class frmConf : public QMainWindow, public SessionWindow {
    Q_OBJECT
public:
    // The window uses what its conference (the subsystem) has of the client.
    explicit frmConf(Conference& conference, QWidget* parent = nullptr);
    ~frmConf() override;

    // The room. Empty: the window is in no room; it can be read and closed but sends nothing.
    const QString& strConfName() const { return m_strConfName; }
    void setStrConfName(const QString& room);

    // Entering a room through this window (it re-targets an open one: the conversation
    // stays, nothing is sent for the previous room). The member tree is emptied, because the
    // server takes the user out of any previous room, and the send box is usable again.
    // Opening a room sets the name only; accepting an invitation also sets the caption to it.
    void openRoom(const QString& room);
    void acceptRoom(const QString& room);

    // The room records.
    void HandleCDet(const QString& details);
    void HandleCO(const QString& user);
    void HandleCE(const QString& user);
    // A member sees "?" for characters of the own messages: a notice line, the first time in
    // this room only.
    void warnUnreadable(const QString& user);
    void HandleCM(const QString& from, const QString& message, const QString& fontName,
                  const QString& fontSize, const QString& styleFlags);

    // Keeps a chat line of the room just shown in the history, when there is one.
    void keepLine(const QString& from, const QString& message, const QString& fontName,
                  const QString& fontSize, const QString& styleFlags);

    // Send button, or Enter in the send box.
    void cmdSend_Click();
    // The member tree's pop-up at a screen position, for the selected member.
    void tvUsers_RightButtonDown(const QPoint& globalPos);
    void tvUsers_DblClick();
    void mnuUsersSendPM_Click();
    void mnuUsersViewProfile_Click();
    void mnuUsersSendFile_Click();
    void mnuEditInviteUsers_Click();
    // The Options menu's enabling rule.
    void mnuEditOptions_Open();

    // SessionWindow: the connection is gone.
    void connectionClosed() override;

    // Applies the settings that change how the conversation looks (the inline times).
    void applySettings();
    // True while lines that came when the window was not active wait for the user.
    bool isUnread() const;

    ConferenceMembers& members() { return *m_members; }
    const ConferenceMembers& members() const { return *m_members; }
    ConversationCommands& commands() { return *m_commands; }
    QString styleFlags() const;

    // Designed size and places, in twips.
    static constexpr int DesignedWidthTwips = 9660;
    static constexpr int DesignedHeightTwips = 4920;
    static constexpr int ToolbarHeightTwips = 345;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void buildMenus();
    void Form_Load();
    void enterRoom(const QString& room);
    void layoutControls();
    void writeNotice(const QString& piece);
    void playSound(const QString& path, qint16 enabled);
    void installKeyPreview();
    int px(int twips) const;
    int twipsX(int pixels) const;
    int twipsY(int pixels) const;

    Conference& m_conference;
    const ConferenceServices& m_services;
    QString m_strConfName;
    bool m_unreadableWarned = false;
    bool m_closed = false;
    // The designed size is the outer size, frame included.
    OuterSize m_outerSize;

    QWidget* m_client = nullptr;
    FontToolbar* tbFontSettings = nullptr;
    ConversationView* brwMessage = nullptr;
    MemberTreeView* tvUsers = nullptr;
    SendBox* txtSendMsg = nullptr;
    QPushButton* cmdSend = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    ConferenceMembers* m_members = nullptr;
    ConversationCommands* m_commands = nullptr;
    UnreadMarking* m_unread = nullptr;

    QMenu* mnuEdit = nullptr;
    QMenu* mnuEditOptions = nullptr;
    QAction* mnuEditInviteUsers = nullptr;
    QMenu* mnuUsers = nullptr;
    QAction* mnuUsersSendFile = nullptr;
    QAction* mnuUsersSendPM = nullptr;
    QAction* mnuUsersViewProfile = nullptr;
};
