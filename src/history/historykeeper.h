#pragma once

// The history as the conversation windows use it: the store, opened at its first use, each
// line shown kept for the user logged in while the "KeepHistory" setting is 1, and the lines
// kept since the event loop last had its turn written and committed together, in one
// transaction, when it has its turn again (one batch of the server's records, or one line the
// user sent): written back to back, the rows cost a fraction of what each costs between the
// showing of lines. Whoever uses the store gets it with every line kept so far in it. Only the
// lines' rows are written then; the lines enter the indexes (by conversation, full text) when
// the conversation pauses (IndexDelayMs after the last commit), or at once when IndexCap of
// them wait; a search and a delete index what waits first, so a search finds every line, and
// a conversation's lines are read whether they are indexed or not. Indexing a line costs a
// good part of keeping it: during a conversation only the row is paid, the indexing comes in
// the pauses, many lines at once, and so does copying the write-ahead log into the file,
// which waits for the disk. The cap (above a flood of ten thousand lines) bounds both the
// pause a long flood takes to index and the lines that reading a conversation has to look
// through beyond the index. A history that cannot be opened or written is reported once; the
// client then works on without it for the rest of the run.

#include "history/historystore.h"
#include "messaging/conversationhistory.h"

#include <QObject>
#include <QTimer>

#include <memory>
#include <vector>

class ErrorReporter;
class Session;
struct ClientSettings;

class HistoryKeeper : public QObject, public ConversationHistory {
    Q_OBJECT
public:
    struct Services {
        QString databaseFile; // history.db
        const ClientSettings& settings;
        const Session& session;
        ErrorReporter& reporter;
    };

    static constexpr int IndexCap = 16384;
    static constexpr int IndexDelayMs = 1000;

    explicit HistoryKeeper(const Services& services, QObject* parent = nullptr);
    ~HistoryKeeper() override;

    // ConversationHistory
    void keepLine(const KeptLine& line) override;
    QList<KeptLine> lastLines(KeptLine::Kind kind, const QString& conversation, int count) override;

    // The store, opened when first asked for, with the lines kept so far written into it;
    // null once it has failed, and null (but no failure) when there is no file yet and
    // `create` is false: reading creates nothing.
    HistoryStore* store(bool create = true);
    // Writes the lines kept so far now.
    void commit();
    // Runs a step on the store (reading, searching, deleting); its failure is reported once
    // and ends the history for the run. False when the step did not run to its end.
    template <class Step>
    bool use(Step&& step);

    // Whether the history has failed (and keeps nothing any more).
    bool failed() const { return m_failed; }
    const QString& databaseFile() const { return m_services.databaseFile; }

Q_SIGNALS:
    // Lines were written (a commit), or deleted.
    void changed();

private:
    struct Waiting {
        QString account; // the user logged in when the line was shown
        KeptLine line;
    };

    HistoryStore* open(bool create);
    void writeWaiting();
    void failWith(const std::exception& failure);

    Services m_services;
    std::unique_ptr<HistoryStore> m_store;
    std::vector<Waiting> m_waiting; // kept, not written yet
    bool m_failed = false;
    QTimer m_commitTimer;
    QTimer m_indexTimer;
};

template <class Step>
bool HistoryKeeper::use(Step&& step) {
    HistoryStore* history = store(false);
    if (!history)
        return false;
    try {
        std::forward<Step>(step)(*history);
        return true;
    } catch (const std::exception& failure) {
        failWith(failure);
        return false;
    }
}
