#pragma once

// Finds or opens the PM window of a user (`OpenPMWindow`, used wherever a conversation
// starts) and routes the server's "+PM" records into it (`HandlePM`). PM windows are found by
// their caption, upper-cased, in the order they were opened.

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <functional>

class BuddyTreeModel;
class frmPM;
class QWidget;
struct ClientContext;

class PMRouting : public QObject {
    Q_OBJECT
public:
    // Messages from the server open at most this many PM windows, so that a flood of senders
    // cannot grow the client without limit: beyond it, a message from a sender without an open
    // window goes to the overflow store (the offline messages) instead, and the user is told
    // once per run. Far above any real number of conversations; the user's own openings are
    // not limited.
    static constexpr int MaxIncomingWindows = 100;
    // What the user is told the first time a message goes to the overflow store.
    static QString OverflowNotice();

    // Keeps a message that no window shows: the sender and the chat text. Throws Failure
    // when it cannot.
    using OverflowStore = std::function<void(const QString& sender, const QString& chatText)>;
    void setOverflowStore(OverflowStore store) { m_overflowStore = std::move(store); }

    // `buddies` is the main window's buddy tree, which the PM windows' File menu consults.
    PMRouting(ClientContext& context, const BuddyTreeModel& buddies, QObject* parent = nullptr);

    // The open PM window of `user` (the first in open order), or null.
    frmPM* findPMWindow(const QString& user) const;
    // The number of open PM windows.
    int openPMWindowCount() const;

    // Restores, shows and focuses the user's open window; otherwise creates one, names it for
    // the user and shows it. The window for "IM Server" (exact case) cannot send.
    void OpenPMWindow(const QString& user);

    // "+PM" fields 1 to 5: the line in the sender's window (opened when needed), the status
    // line, the window to the front when "NewPM" is 1, the "ReceiveIM" sound when its flag is
    // 1. Within a burst of lines (frmPM::noteIncomingLine) the window comes forward once and the
    // sound plays once. The first failure is reported and ends the handler.
    void HandlePM(const QString& sender, const QString& chatText, const QString& fontName,
                  const QString& fontSize, const QString& style);

    // How the PM windows show the help file.
    void setHelpViewer(std::function<void(QWidget* owner)> show) { m_showHelp = std::move(show); }

    // Lines handled within this many milliseconds of each other (one slice of the server's
    // records) show the same time in the status line: reading the clock checks the time zone
    // file each time.
    static constexpr int StatusTextReuseMs = 5;

private:
    const QString& lastReceivedText();

    ClientContext& m_ctx;
    const BuddyTreeModel& m_buddies;
    std::function<void(QWidget*)> m_showHelp;
    OverflowStore m_overflowStore;
    bool m_overflowTold = false;
    qint64 m_refusedMessages = 0;
    QString m_statusText;
    QElapsedTimer m_statusAge;
};
