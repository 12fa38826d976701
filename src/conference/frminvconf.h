#pragma once

// "Conference Invitation": an invitation another user sent, with the message that came with
// it. Yes joins the room ("cmdCO"), No declines without a word to the server. One dialog per
// inviting user and room, identified by (strFromWho, strConfName); a repeated invitation
// refreshes it. Modeless, owned by the main window.

#include <QDialog>
#include <QString>

class Conference;
class QLabel;
class QPlainTextEdit;
class QPushButton;

class frmInvConf : public QDialog {
    Q_OBJECT
public:
    static constexpr int DesignedWidthTwips = 4575;
    static constexpr int DesignedHeightTwips = 2205;
    // The message box shows this many lines of the message at least, and grows to show the
    // whole message up to the most.
    static constexpr int MinMessageLines = 2;
    static constexpr int MaxMessageLines = 8;

    frmInvConf(Conference& conference, QWidget* owner = nullptr);

    // The room and the inviting user; both emptied when the dialog closes.
    const QString& strConfName() const { return m_strConfName; }
    void setStrConfName(const QString& room) { m_strConfName = room; }
    const QString& strFromWho() const { return m_strFromWho; }
    void setStrFromWho(const QString& user) { m_strFromWho = user; }

    // The invitation sentence from strFromWho and strConfName.
    void LoadMsg();
    // The message that came with the invitation, as it is shown.
    void setMessage(const QString& text);
    QString message() const;
    // In front and marked for the taskbar, without taking the keyboard from the window the
    // user is typing in (an invitation arrives unasked).
    void bringToFront();

    void cmdYes_Click();
    void cmdNo_Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Only Yes and No answer an invitation: Escape and the window manager's close do not
    // decline it behind the user's back.
    void reject() override {}

private:
    // The designed size, taller when the wrapped texts need more room.
    void fitToTexts();

    Conference& m_conference;
    QString m_strConfName;
    QString m_strFromWho;
    QLabel* lblCapt0 = nullptr;
    QLabel* lblMessage = nullptr;
    QPlainTextEdit* txtMsg = nullptr;
    QLabel* lblCapt1 = nullptr;
    QPushButton* cmdNo = nullptr;
    QPushButton* cmdYes = nullptr;
};
