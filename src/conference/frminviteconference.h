#pragma once

// "Invite Users To The Conference": the online buddies who are not in the room yet, each with
// a tick box, and the invitation text. "Invite Selected Users" sends "cmdCI" for the ticked
// ones. One at a time, modeless, owned by the conference window; it reads the room's member
// tree when it loads and when Invite is pressed, and does not follow it in between.

#include <QDialog>
#include <QString>

class Conference;
class InvitationTextBox;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class frmInviteConference : public QDialog {
    Q_OBJECT
public:
    static constexpr int DesignedWidthTwips = 4005;
    static constexpr int DesignedHeightTwips = 4245;

    frmInviteConference(Conference& conference, QWidget* owner = nullptr);

    // The room the invitations are for.
    const QString& strConfName() const { return m_strConfName; }
    void setStrConfName(const QString& room) { m_strConfName = room; }

    void cmdInvite_Click();
    void cmdCancel_Click();

    // The invitee list of the ticked users: " :/ " before each name.
    QString inviteeList() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    // Escape closes the dialog as its buttons do.
    void reject() override { close(); }

private:
    void Form_Load();
    void updateInviteButton();

    Conference& m_conference;
    QString m_strConfName;
    QTreeWidget* tvUsers = nullptr;
    InvitationTextBox* txtSendMsg = nullptr;
    QPushButton* cmdInvite = nullptr;
    QPushButton* cmdCancel = nullptr;
};
