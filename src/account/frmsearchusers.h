#pragma once

// The user search window: sends a user-name query to the server (cmdSU) and lists the names
// that the server returns (+SU). From the list the user opens a PM window, views a profile or
// adds the name as a buddy. The status text doubles as the window's state: while it reads
// "Searching..." a query is outstanding and every control is disabled.

#include <QWidget>

class Beeper;
class BuddyDialogLink;
class ConversationLink;
class ErrorReporter;
class MessageService;
class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStatusBar;
class QTreeWidget;
class QTreeWidgetItem;
class Session;
class UrlOpener;
class WindowList;

class frmSearchUsers : public QWidget {
    Q_OBJECT
public:
    // The window's size in twips.
    static constexpr int DesignWidth = 4710;
    static constexpr int DesignHeight = 2925;
    static constexpr int QueryLength = 25;
    // Names the results list shows without scrolling, and the space around each row's text.
    static constexpr int VisibleResultRows = 5;
    static constexpr int RowPadding = 6;

    static inline const QString ReadyText = QStringLiteral("Search Ready!");
    static inline const QString SearchingText = QStringLiteral("Searching...");
    static QString completeText(int matches) {
        return QStringLiteral("[ Search Complete: ") + QString::number(matches) +
               QStringLiteral(" Match(es)! ]");
    }
    static inline const QString InvalidQueryText =
        QStringLiteral("Error: You entered an invalid username format:\r\n"
                       "Usernames can only contain Alpha-Numberic Chars!");

    // What the window uses: its boxes and reports, the session it queries, the desktop that
    // opens profile pages, the open windows it leaves when it closes.
    struct Services {
        MessageService& messages;
        ErrorReporter& reporter;
        Beeper& beeper;
        UrlOpener& urls;
        Session& session;
        WindowList& windows;
    };
    // The windows a result opens: its conversation, and "Add A Buddy" with its name.
    struct Links {
        ConversationLink& conversations;
        BuddyDialogLink& buddyDialogs;
    };

    frmSearchUsers(const Services& services, const Links& links, QWidget* parent = nullptr);
    ~frmSearchUsers() override;

    // The answer to the query (field 1 of +SU): every name followed by "%".
    void SearchResults(const QString& results);

    QString statusText() const;
    bool isSearching() const;
    Qt::SortOrder sortOrder() const { return m_sortOrder; }
    bool isSorted() const { return m_sorted; }

    // Event handlers of the controls.
    void txtQuery_Change();
    void cmdSearch_Click();
    void lvResults_DblClick();
    void lvResults_ColumnClick();
    void mnuContextSendPM_Click();
    void mnuContextViewProfile_Click();
    void mnuContextAddAsBuddy_Click();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void setControlsEnabled(bool enabled);
    void setStatus(const QString& text);
    // The text of the selected result; empty when none is selected.
    QString selectedName() const;
    void sortResults();

    Services m_services;
    Links m_links;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    bool m_sorted = false;
    bool m_released = false;

    QStatusBar* sbStatus = nullptr;
    QLabel* m_statusText = nullptr;
    QGroupBox* fraQuery = nullptr;
    QLineEdit* txtQuery = nullptr;
    QPushButton* cmdSearch = nullptr;
    QGroupBox* fraResults = nullptr;
    QTreeWidget* lvResults = nullptr;
    QMenu* mnuContext = nullptr;
    QAction* mnuContextSendPM = nullptr;
    QAction* mnuContextViewProfile = nullptr;
    QAction* mnuContextAddAsBuddy = nullptr;
};
