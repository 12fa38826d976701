/*
 * Brings private messages and the windows that hold them together, with one window per user, found
 * again by its caption. A message for a user without a window creates one up to a limit, beyond
 * which it goes to a store for offline messages. Windows the user opens and windows a message
 * opens are built by the same code and differ only in how they are shown. The last window found
 * and the last status text are remembered, so that a run of lines stays cheap.
 */
#include "messaging/pmrouting.h"

#include "desktop/desktopservices.h"
#include "desktop/notifications.h"
#include "desktop/presentwindow.h"
#include "desktop/windowlist.h"
#include "messaging/conversationhistory.h"
#include "messaging/earlierlines.h"
#include "messaging/pmtexts.h"
#include "protocol/errorreporter.h"
#include "protocol/messageservice.h"
#include "settings/clientsettings.h"

#include <QLocale>

PMRouting::PMRouting(const Services& services, const frmPM::Links& links,
                     const BuddyTreeModel& buddies, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_links(links)
    , m_buddies(buddies) {}

// The order of the tests matters: the window list must confirm the remembered window before its
// title is read. The user name is compared exactly here, so another spelling goes through the scan
// below. A scan without a match leaves the remembered window as it was, because every call tests
// it again.
frmPM* PMRouting::findPMWindow(const QString& user) const {
    // A run of lines from one sender looks its window up for every line: the window found
    // last is the user's again while it is open (a closed one is released at once) with the
    // caption it was found by.
    if (m_lastFound && user == m_lastFoundUser && m_services.window.windows.contains(m_lastFound) &&
        m_lastFound->windowTitle() == m_lastCaption)
        return m_lastFound;
    for (frmPM* pm : m_services.window.windows.findAll<frmPM>()) {
        const QString caption = pm->windowTitle();
        if (PMText::IsCaptionOf(caption, user)) {
            m_lastFound = pm;
            m_lastFoundUser = user;
            m_lastCaption = caption;
            return pm;
        }
    }
    return nullptr;
}

// Windows the user opened count as well, so they use up part of the limit for incoming ones.
int PMRouting::openPMWindowCount() const {
    return int(m_services.window.windows.findAll<frmPM>().size());
}

QString PMRouting::OverflowNotice() {
    return QStringLiteral("%1 conversation windows are open, so messages from further senders "
                          "open no new window.")
               .arg(MaxIncomingWindows) +
           QStringLiteral("\r\n") +
           QStringLiteral("They are kept with your offline messages: Tools > Check Offline "
                          "Messages shows them.");
}

void PMRouting::OpenPMWindow(const QString& user) {
    openWindow(user, {}, {});
}

void PMRouting::replyTo(const QString& user, const QString& chatText, const QString& timeSent) {
    KeptLine answered;
    answered.conversation = user;
    answered.sender = user;
    answered.chatText = chatText;
    // Offline messages carry no font: they show in the conversation's own.
    answered.font = QStringLiteral("MS Sans Serif");
    answered.size = QStringLiteral("10");
    // The answered line is shown once on either path: an open window gets it here and openWindow
    // then ignores its extra lines, while a new window gets it through createPMWindow.
    if (frmPM* open = findPMWindow(user))
        open->showEarlierLines({answered}, {timeSent});
    openWindow(user, {answered}, {timeSent});
}

void PMRouting::openWindow(const QString& user, const QList<KeptLine>& extra,
                           const QStringList& extraLabels) {
    if (frmPM* open = findPMWindow(user)) {
        // A conversation the user opens again comes back at its normal size.
        open->setWindowState(open->windowState() & ~Qt::WindowMaximized);
        presentWindow(*open);
        return;
    }
    createPMWindow(user, extra, extraLabels)->show();
}

// Returns the window hidden, leaving it to the caller whether showing it takes the focus. The
// caption has to be set here, since findPMWindow knows a window by nothing else.
frmPM* PMRouting::createPMWindow(const QString& user, const QList<KeptLine>& extra,
                                 const QStringList& extraLabels) {
    auto* window = new frmPM(m_services.window, m_links, m_buddies);
    m_services.window.windows.add(window);
    window->setWindowTitle(PMText::Caption(user));
    window->setToWho(user);
    if (user == PMText::ServerSender)
        window->setSendBoxEnabled(false);
    window->setClock(&m_services.clock);
    window->setUnreadConversations(m_unread);
    window->setHistory(m_history, m_historyWindow);
    QList<KeptLine> earlier;
    if (m_history)
        earlier = m_history->lastLines(KeptLine::Kind::Private, user, EarlierLines::ShownAtOpen);
    // The earlier lines show their own times, the extra ones their labels.
    QStringList labels(earlier.size());
    // Labels are matched by index, so the kept lines need empty ones first: with 3 kept lines and
    // 1 extra, the extra line's label lands at index 3.
    earlier += extra;
    labels += extraLabels;
    window->showEarlierLines(earlier, labels);
    return window;
}

const QString& PMRouting::lastReceivedText() {
    // The null test comes first because the timer has not been started before the first text is
    // made.
    if (m_statusText.isNull() || m_statusAge.elapsed() >= StatusTextReuseMs) {
        m_statusText = PMText::LastReceived(m_services.clock.now(), QLocale::system());
        m_statusAge.start();
    }
    return m_statusText;
}

NoticeLine PMRouting::UnreadableNoticeLine(const QString& user) {
    NoticeLine line;
    line.message = user + QStringLiteral(" sees a question mark in place of some characters of "
                                         "your messages: the program there cannot show them.");
    line.colour = QStringLiteral("#FF0000");
    line.sender = QStringLiteral("&lt;Client&gt;");
    line.font = QStringLiteral("MS Sans Serif");
    line.size = QStringLiteral("9");
    return line;
}

void PMRouting::HandleXL(const QString& user, const QString& room) {
    if (!room.isEmpty())
        return; // a conference message
    frmPM* window = findPMWindow(user);
    if (!window)
        return;
    // Entries of destroyed windows have become null and are dropped, so the list does not grow.
    // The notice comes once per window: a user whose window was closed and opened again gets it
    // anew.
    m_warnedWindows.removeAll(QPointer<frmPM>());
    if (m_warnedWindows.contains(QPointer<frmPM>(window)))
        return;
    m_warnedWindows.append(window);
    window->writeNoticeLine(UnreadableNoticeLine(user));
}

void PMRouting::HandlePM(const QString& sender, const QString& chatText, const QString& fontName,
                         const QString& fontSize, const QString& style) {
    // A font size that is not a number is reported and ends the handler.
    reportFailure(m_services.window.reporter, QString(), [&] {
        frmPM* window = findPMWindow(sender);
        // Read before anything below can raise or create a window, so it tells what the user had
        // in front when the line came.
        const bool wasActive = window && window->isActiveWindow();
        if (!window) {
            // Only senders without a window are held back; conversations already open go on
            // receiving.
            if (openPMWindowCount() >= MaxIncomingWindows) {
                // Never lost without a word: kept with the offline messages.
                if (!m_overflowStore) {
                    // Logs the 1st, 1001st, 2001st refused message and so on, so a flood does not
                    // fill the log.
                    if (m_refusedMessages++ % 1000 == 0)
                        qWarning("kelvo: %d conversation windows are open and nothing keeps "
                                 "messages from further senders (%lld so far)",
                                 MaxIncomingWindows, m_refusedMessages);
                    return;
                }
                m_overflowStore->keepMessage(sender, chatText);
                if (!m_overflowTold) {
                    // Set before the call, so a message handled while the notice is up does not
                    // raise a second one.
                    m_overflowTold = true;
                    m_services.messages.ShowMessage(OverflowNotice(), MsgBox::Information,
                                                    QString(), nullptr);
                }
                return;
            }
            // A window the message opens does not take the keyboard from the one the user is
            // typing in.
            showWithoutActivating(*createPMWindow(sender));
            window = findPMWindow(sender);
        }
        if (!window)
            return;
        const bool burstStarts = window->noteIncomingLine();
        window->lineArriving();
        // If the size is bad this throws, and the line is neither kept in the history nor
        // announced by status, notification or sound; the unread marking from lineArriving has
        // already been done.
        window->showLine(chatText, PMText::PartnerColour, sender, fontName, fontSize, style);
        window->keepLine(false, sender, chatText, fontName, fontSize, style);
        window->setStatusText(lastReceivedText());
        if (m_arrivals && !wasActive) {
            m_arrivals->arrived(QStringLiteral("pm\n") + sender.toUpper(), sender, chatText,
                                [this, sender] {
                                    // Looked up again by name, since the window may have been
                                    // closed by the time the callback runs.
                                    if (frmPM* open = findPMWindow(sender))
                                        presentWindow(*open);
                                    else
                                        OpenPMWindow(sender);
                                });
        }
        if (m_services.window.settings.NewPM == 1)
            window->bringToForeground();
        // One sound for a burst of lines: lines that come back to back sound as one anyway.
        if (m_services.window.settings.ReceiveIMEnabled == 1 && burstStarts)
            m_services.sounds.PlaySoundFile(m_services.window.settings.ReceiveIM);
    });
}
