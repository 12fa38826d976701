#pragma once

// The offline messages window: lists the messages that reached the logged-in user while the
// user was offline, shows the chosen one in a preview, marks it as opened, and lets the user
// reply to its sender or delete it. One instance at most; it reads the database once, when it
// loads, and keeps its own connection to it until it closes.

#include <QWidget>

#include <memory>

class ConversationLink;
class ConversationView;
class ErrorReporter;
class OfflineMessageList;
class OfflineMessageStore;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class Session;
class UrlOpener;
class WindowList;
struct AppPaths;
struct ClientSettings;

class frmOfflineMessages : public QWidget {
    Q_OBJECT
public:
    // Places and sizes of the design, in twips.
    static constexpr int DesignWidth = 6990;
    static constexpr int DesignHeight = 3735;
    static constexpr int ButtonWidth = 855;
    static constexpr int ButtonHeight = 330;
    static constexpr int DeleteLeft = 0;
    static constexpr int ReplyLeft = 900;

    // The list's columns.
    enum Column { TimeSentColumn = 0, FromWhoColumn = 1, MessageColumn = 2 };
    // Where a list row keeps its key ("m" + the row's index).
    static constexpr int KeyRole = Qt::UserRole;
    // True on the rows that were unread when the list was read: the list's unread marker
    // stands above the first of them.
    static constexpr int UnreadWhenListedRole = Qt::UserRole + 1;

    // What the window uses: the message database and the smilies, the smilie setting, the
    // reports of a database failure, the desktop that opens links, the session whose user it
    // lists, and the open windows (it leaves them when it closes).
    struct Services {
        const AppPaths& paths;
        const ClientSettings& settings;
        ErrorReporter& reporter;
        UrlOpener& urls;
        Session& session;
        WindowList& windows;
    };

    // "&Reply" opens the sender's conversation through `conversations`.
    frmOfflineMessages(const Services& services, ConversationLink& conversations,
                       QWidget* parent = nullptr);
    ~frmOfflineMessages() override;

    // Creates the window, registers it as the single one and loads it (shown, list filled).
    static frmOfflineMessages* Load(const Services& services, ConversationLink& conversations);

    // Opening: shows the window, opens its connection, lists the user's messages and opens
    // the first one. A database failure is reported once; the window stays usable.
    void Form_Load();

    // The user whose messages the window lists.
    const QString& listedUser() const { return m_listedUser; }
    // The window follows `CurrentUser`: when the session ends it lists nothing, and when the
    // next login completes (or it is brought up while it lists another user's messages) it
    // loads again for the user now logged in, so that nobody sees another user's messages.
    void reloadForCurrentUser();
    // The "+OM" of a login has stored its messages. A list read when that login completed
    // (before they came) is read again so that it holds them; any other open list stays as
    // it is.
    void loginMessagesStored();

    // The position (1-based) of the row shown in the preview; 0 when none.
    int shownPosition() const { return m_shownPosition; }

    // Event handlers of the controls.
    void lvMessages_ItemClick(QTreeWidgetItem* item);
    void lvMessages_Click();
    void cmdReply_Click();
    void cmdDelete_Click();

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void layOutControls();
    void setControlsEnabled(bool enabled);
    void addRows();
    void placeUnreadMarker();
    void showNothing();
    void currentUserChanged();
    void showBlankPreview();
    void openLink(const QString& target);
    int twipsToPixelsX(int twips) const;
    int twipsToPixelsY(int twips) const;
    int pixelsToTwipsX(int pixels) const;
    int pixelsToTwipsY(int pixels) const;

    Services m_services;
    ConversationLink& m_conversations;
    std::unique_ptr<OfflineMessageStore> m_store;
    QString m_listedUser;
    int m_shownPosition = 0;
    bool m_released = false;
    bool m_deleting = false;
    bool m_loadedAtLogin = false; // listed when the login completed, before its "+OM"

    OfflineMessageList* lvMessages = nullptr;
    ConversationView* brwMessage = nullptr;
    QPushButton* cmdDelete = nullptr;
    QPushButton* cmdReply = nullptr;
    QPushButton* cmdClose = nullptr;
};
