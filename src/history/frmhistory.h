#pragma once

// The history window: the conversations kept (partners and rooms, the latest first) and a
// search over all their text on the left, the chosen conversation on the right. The search
// finds the lines with words that start with every word typed (letter case and accents
// aside), the newest first, each with the words found marked; choosing one shows its
// conversation around that line, scrolled to it with the word found selected. A conversation,
// or the whole history, can be deleted after a Yes/No question. A conversation shows a page
// of its lines at a time, with Earlier and Later to the pages before and after; the results
// come a page at a time too, More Results adding the next older ones: every line can be
// reached.

#include "history/historystore.h"

#include <QList>
#include <QTimer>
#include <QWidget>

class ConversationView;
class HistoryKeeper;
class MessageService;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class WindowList;
struct AppPaths;
struct ClientSettings;

class frmHistory : public QWidget {
    Q_OBJECT
public:
    static inline const QString FormName = QStringLiteral("frmHistory");
    static inline const QString Caption = QStringLiteral("Conversation History");
    // Results shown per page of a search, and lines per page of a conversation (half of them
    // before a result's line, half from it on).
    static constexpr int MaxResults = 200;
    static constexpr int LinesShown = 500;
    static constexpr int ReloadDelayMs = 300;

    // The history it reads, the resource folders and the smilie setting of the lines shown,
    // the Yes/No questions of the deletes, the open windows (it leaves them when it closes).
    struct Services {
        HistoryKeeper& history;
        const AppPaths& paths;
        const ClientSettings& settings;
        MessageService& messages;
        WindowList& windows;
    };

    explicit frmHistory(const Services& services, QWidget* parent = nullptr);
    ~frmHistory() override;

    // Reads the conversations again, keeping the one chosen where it is still there.
    void reload();
    // Chooses a conversation of the list (of the user logged in, or any user's when the user
    // has none of that name); false when there is none.
    bool chooseConversation(KeptLine::Kind kind, const QString& name, const QString& account);
    // Searches for `text` as though it had been typed into the search box.
    void search(const QString& text);
    // The results of the last search.
    const QList<HistoryStore::Match>& results() const { return m_results; }
    // Shows the result of that row.
    void chooseResult(int row);
    // Adds the next page of results, older than those shown.
    void cmdMoreResults_Click();
    bool hasMoreResults() const { return m_moreResults; }

    // The pages of the conversation shown: the lines before the first shown, after the last.
    void cmdEarlier_Click();
    void cmdLater_Click();
    bool hasEarlierLines() const { return m_hasEarlier; }
    bool hasLaterLines() const { return m_hasLater; }

    // The conversation shown, and the id of each line shown in it.
    qint64 shownConversation() const { return m_shown; }
    const QList<qint64>& shownLines() const { return m_shownLines; }

    // The deletes, each after its question.
    void cmdDelete_Click();
    void cmdDeleteAll_Click();

    // A result's text as the results list shows it: escaped, the words found in bold on a
    // marked background, at most `length` characters around the first of them.
    static QString resultHtml(const QString& markedText, int length = 160);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    enum class Scroll { ToEnd, ToStart, Stay };
    void showConversation(qint64 conversation, qint64 around);
    void showPage(qint64 conversation, const QList<KeptLine>& lines, bool earlier, bool later,
                  Scroll scroll);
    void addResults(const QList<HistoryStore::Match>& page);
    void showResultCount();
    void conversationChosen(int row);
    void updateButtons();

    Services m_services;
    QList<HistoryStore::Conversation> m_conversations;
    QList<HistoryStore::Match> m_results;
    qint64 m_shown = 0;
    QList<qint64> m_shownLines;
    bool m_hasEarlier = false;
    bool m_hasLater = false;
    QString m_searched;
    bool m_moreResults = false;
    bool m_unloaded = false;
    // Lines kept while the window is open show in its list a little later, not per batch.
    QTimer m_reloadTimer;

    QLineEdit* txtSearch = nullptr;
    QListWidget* lstConversations = nullptr;
    QListWidget* lstResults = nullptr;
    QLabel* lblResults = nullptr;
    ConversationView* brwHistory = nullptr;
    QPushButton* cmdMoreResults = nullptr;
    QPushButton* cmdEarlier = nullptr;
    QPushButton* cmdLater = nullptr;
    QPushButton* cmdDelete = nullptr;
    QPushButton* cmdDeleteAll = nullptr;
    QPushButton* cmdClose = nullptr;
};
