#pragma once

// Finds or opens the PM window of a user (`OpenPMWindow`, the link through which every part
// of the client starts a conversation) and routes the server's "+PM" records into it
// (`HandlePM`). PM windows are found by their caption, upper-cased, in the order they were
// opened.

#include "desktop/windowlinks.h"
#include "messaging/conversationhistory.h"
#include "messaging/frmpm.h"
#include "protocol/serverrecordlistener.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class ArrivalNotice;
class BuddyTreeModel;
class Clock;
class ConversationHistory;
class HistoryLink;
class MessageService;
class SoundPlayer;
class UnreadConversations;

// Keeps a message that no window shows: the sender and the chat text. Throws Failure when it
// cannot.
class OverflowStore {
public:
    virtual ~OverflowStore() = default;
    virtual void keepMessage(const QString& sender, const QString& chatText) = 0;
};

class PMRouting : public QObject, public ConversationLink, public ServerRecordListener {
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

    // What the routing uses besides what its windows use: the notice box, the "ReceiveIM"
    // sound, the clock of the status line.
    struct Services {
        frmPM::Services window; // what each PM window uses
        MessageService& messages;
        SoundPlayer& sounds;
        Clock& clock;
    };

    // `buddies` is the main window's buddy tree, which the PM windows' File menu consults;
    // `links` are what the PM windows open of the other parts.
    PMRouting(const Services& services, const frmPM::Links& links, const BuddyTreeModel& buddies,
              QObject* parent = nullptr);

    // Where messages beyond the windows' limit go (none: they are dropped, and logged).
    void setOverflowStore(OverflowStore* store) { m_overflowStore = store; }
    // Told of each line that arrives while its window is not the active one (none: nobody).
    void setArrivalNotice(ArrivalNotice* notice) { m_arrivals = notice; }

    // The history the PM windows keep their lines in and show the last ones of, and the
    // history window they open (none: nothing kept or shown).
    void setHistory(ConversationHistory* history, HistoryLink* historyWindow) {
        m_history = history;
        m_historyWindow = historyWindow;
    }

    // The open PM window of `user` (the first in open order), or null.
    frmPM* findPMWindow(const QString& user) const;
    // The number of open PM windows.
    int openPMWindowCount() const;

    // Restores, shows and focuses the user's open window; otherwise creates one, names it for
    // the user and shows it. The window for "IM Server" (exact case) cannot send.
    void OpenPMWindow(const QString& user) override;
    // The user's window as OpenPMWindow gives it, showing the message answered dimmed, below
    // the earlier lines of a window that opens.
    void replyTo(const QString& user, const QString& chatText, const QString& timeSent) override;

    // Where the PM windows note that they hold lines the user has not seen (none: not noted).
    void setUnreadConversations(UnreadConversations* unread) { m_unread = unread; }

    // "+PM" fields 1 to 5: the line in the sender's window (opened when needed, without
    // taking the keyboard from the window the user is typing in), the status line, the window
    // forward and marked for the taskbar when "NewPM" is 1, the "ReceiveIM" sound when its flag is
    // 1. Within a burst of lines (frmPM::noteIncomingLine) the window comes forward once and the
    // sound plays once. The first failure is reported and ends the handler.
    void HandlePM(const QString& sender, const QString& chatText, const QString& fontName,
                  const QString& fontSize, const QString& style) override;

    // "+XL" for a PM: `user` sees "?" for characters of the own messages. The user's open PM
    // window says so in a notice line, once per window (a conversation).
    void HandleXL(const QString& user, const QString& room) override;
    // The notice line of that warning.
    static NoticeLine UnreadableNoticeLine(const QString& user);

    // Lines handled within this many milliseconds of each other (one slice of the server's
    // records) show the same time in the status line: reading the clock checks the time zone
    // file each time.
    static constexpr int StatusTextReuseMs = 5;

private:
    // A new window named for the user, not shown yet, with the last lines of the
    // conversation and then `extra` (with their labels for times) above the separator.
    frmPM* createPMWindow(const QString& user, const QList<KeptLine>& extra = {},
                          const QStringList& extraLabels = {});
    const QString& lastReceivedText();
    // OpenPMWindow, with lines to show below the earlier ones of a new window.
    void openWindow(const QString& user, const QList<KeptLine>& extra,
                    const QStringList& extraLabels);

    Services m_services;
    frmPM::Links m_links;
    const BuddyTreeModel& m_buddies;
    OverflowStore* m_overflowStore = nullptr;
    UnreadConversations* m_unread = nullptr;
    ArrivalNotice* m_arrivals = nullptr;
    ConversationHistory* m_history = nullptr;
    HistoryLink* m_historyWindow = nullptr;
    bool m_overflowTold = false;
    qint64 m_refusedMessages = 0;
    QString m_statusText;
    QElapsedTimer m_statusAge;
    QList<QPointer<frmPM>> m_warnedWindows; // the windows that told of "?" already
    // The window findPMWindow found last, for whom, and by which caption.
    mutable QPointer<frmPM> m_lastFound;
    mutable QString m_lastFoundUser;
    mutable QString m_lastCaption;
};
