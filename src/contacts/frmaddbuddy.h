#pragma once

// "Add A Buddy": the user types a user name; after the local checks the name goes into the
// buddy tree at once, as an offline buddy, and the server is told with cmdAB. There is no
// reply to wait for: presence records move the buddy later as usual, and a server that knows
// no such user answers "+UNV", which takes the name out of the tree again.

#include <QDialog>
#include <QString>

class BuddyTreeModel;
class ErrorReporter;
class MessageService;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class Session;
class WindowList;

class frmAddBuddy : public QDialog {
    Q_OBJECT
public:
    static inline const QString FormName = QStringLiteral("frmAddBuddy");
    static inline const QString Caption = QStringLiteral("Add A Buddy");

    // Designed outer size, in twips.
    static constexpr int DesignWidth = 5760;
    static constexpr int DesignHeight = 1485;

    // The most buddies the user may have in the tree.
    static constexpr int BuddyLimit = 75;
    static constexpr int MinimumNameLength = 5;

    // The messages of the checks, in the order the checks run.
    static inline const QString TooShortText =
        QStringLiteral("Error: Username's must be at least 5 chars long!");
    static inline const QString TooShortCaption = QStringLiteral("Input Error");
    static inline const QString OwnNameText =
        QStringLiteral("Error: You cannot add yourself to your buddy list!");
    static QString LimitText();
    static QString InvalidNameText();
    static inline const QString DuplicateText =
        QStringLiteral("Error: The buddy you choose is already in your buddy list!");
    // "The user " + name + " was added to your buddy list!"
    static QString SuccessText(const QString& name);

    // What the dialog uses: its boxes, the reports of a failed send, the session it sends
    // on, and the open windows it leaves when it closes.
    struct Services {
        MessageService& messages;
        ErrorReporter& reporter;
        Session& session;
        WindowList& windows;
    };

    frmAddBuddy(const Services& services, BuddyTreeModel& buddies, QWidget* parent = nullptr);
    ~frmAddBuddy() override;

    // The user-name box, which some openers fill in.
    QLineEdit* userNameBox() const { return txtUName; }
    // Puts a name into the user-name box (the dialog then offers to add it).
    void setUserName(const QString& name);
    // True once a buddy was added (the success panel is showing).
    bool succeeded() const { return m_succeeded; }

    // The Add Buddy button: the checks in order, then the buddy added and cmdAB sent.
    void cmdAddBuddy_Click();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void buildControls();
    void setControlsEnabled(bool enabled);
    void refuse(const QString& text, const QString& caption = QString());

    Services m_services;
    BuddyTreeModel& m_buddies;
    bool m_centred = false;
    bool m_succeeded = false;

    QFrame* m_frame[2] = {};
    QLabel* m_lblCapt[3] = {};
    QLineEdit* txtUName = nullptr;
    QPushButton* cmdAddBuddy = nullptr;
    QPushButton* m_cmdExit[2] = {};
};
