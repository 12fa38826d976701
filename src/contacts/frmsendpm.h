#pragma once

// "Open A PM Window": the user ticks one of the contacts of the buddy list, or types any other
// user name, and the PM window for that user is opened (or brought forward).

#include <QDialog>
#include <QString>

class BuddyTreeModel;
class ConversationLink;
class ImageList;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;
class WindowList;

class frmSendPM : public QDialog {
    Q_OBJECT
public:
    static inline const QString FormName = QStringLiteral("frmSendPM");
    static inline const QString Caption = QStringLiteral("Open A PM Window");

    // Designed outer size, in twips.
    static constexpr int DesignWidth = 3990;
    static constexpr int DesignHeight = 4080;

    // `buddies` is the main window's buddy tree and `images` its image list (null: no
    // pictures); the chosen user's conversation opens through `conversations`. `windows` is
    // left when the dialog closes.
    frmSendPM(WindowList& windows, const BuddyTreeModel& buddies, const ImageList* images,
              ConversationLink& conversations, QWidget* parent = nullptr);
    ~frmSendPM() override;

    // Whether a contact was ticked when the user last changed a tick.
    bool contactTicked() const { return m_contactTicked; }

    void cmdOpen_Click();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void buildControls();
    void Form_Load();
    void tvUsers_NodeCheck(QTreeWidgetItem* node);
    void optUser_Click(int index);
    void txtUserName_Change();
    void setUserNameBoxEnabled(bool enabled);

    WindowList& m_windows;
    const BuddyTreeModel& m_buddies;
    const ImageList* m_images;
    ConversationLink& m_conversations;
    bool m_contactTicked = false;
    bool m_settingTicks = false;
    bool m_centred = false;

    QRadioButton* m_optUser[2] = {};
    QTreeWidget* tvUsers = nullptr;
    QLineEdit* txtUserName = nullptr;
    QPushButton* cmdCancel = nullptr;
    QPushButton* cmdOpen = nullptr;
};
