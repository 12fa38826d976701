/*
 * Connects the server's room records and the user's room commands to the conference windows.
 * Entering a room sends the CO command and shows the single conference window; later records look
 * that window up again and are passed on to it, or dropped when it is gone. Invitations take their
 * own path in HandleCI, which refreshes a matching dialog, refuses the invitation when too many
 * are open, or creates a new dialog. The window list is the only record of which windows are open,
 * so no window pointers are kept here.
 */
#include "conference/conference.h"

#include "conference/conferencetexts.h"
#include "conference/frmconf.h"
#include "conference/frmconfopen.h"
#include "conference/frminvconf.h"
#include "conference/frminviteconference.h"
#include "desktop/desktopservices.h"
#include "desktop/notifications.h"
#include "desktop/presentwindow.h"
#include "desktop/windowlist.h"
#include "protocol/errorreporter.h"
#include "protocol/session.h"
#include "wire/wirecodec.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcConference, "kelvo.conference")

Conference::Conference(const ConferenceServices& services, const ConferenceLinks& links,
                       QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_links(links) {}

Conference::~Conference() = default;

QWidget* Conference::mainWindow() const {
    return m_links.mainWindow.data();
}

void Conference::openConferenceRoom(QWidget* owner) {
    frmConfOpen* dialog = m_services.windows.single<frmConfOpen>(
        [this, owner] { return new frmConfOpen(*this, owner); });
    // The dialog may be one that is open already and was created for another owner, so the owner
    // is set on each call.
    setWindowOwner(*dialog, owner);
    presentWindow(*dialog);
}

frmConf* Conference::conferenceWindow() const {
    return m_services.windows.find<frmConf>();
}

frmConf* Conference::loadConferenceWindow() {
    if (frmConf* open = conferenceWindow())
        return open;
    auto* created = new frmConf(*this);
    // Registered at once, so that the next conferenceWindow() finds this window instead of a
    // second one being made.
    m_services.windows.add(created);
    return created;
}

// --- entering rooms -----------------------------------------------------------------------

void Conference::OpenRoom(const QString& room) {
    frmConf* conference = loadConferenceWindow();
    conference->openRoom(room);
    presentWindow(*conference);
    // Sent once the window exists, because the records that answer it are dropped by windowFor()
    // when there is no window.
    m_services.session.send(Command::CO(m_services.session.CurrentUser(), room));
    showInviteDialog(conference, room);
}

bool Conference::AcceptInvitation(const QString& room) {
    // The command goes out before the window shows the room.
    if (!reportFailure(m_services.reporter, QString(), [&] {
            // There is one conference window for all rooms, so sending first means that a failure
            // leaves a room already shown there untouched.
            m_services.session.send(Command::CO(m_services.session.CurrentUser(), room));
        }))
        return false;
    frmConf* conference = loadConferenceWindow();
    conference->acceptRoom(room);
    presentWindow(*conference);
    return true;
}

frmInviteConference* Conference::showInviteDialog(frmConf* owner, const QString& room) {
    frmInviteConference* dialog = m_services.windows.find<frmInviteConference>();
    // A dialog that is open already is pointed at the new room and keeps its owner; the owner
    // passed in counts only when the dialog is created here.
    if (!dialog) {
        dialog = new frmInviteConference(*this, owner);
        m_services.windows.add(dialog);
    }
    dialog->setStrConfName(room);
    presentWindow(*dialog);
    return dialog;
}

// --- room records -------------------------------------------------------------------------

frmConf* Conference::windowFor(const char* record) const {
    // A null result tells the handler to drop the record; the record's name serves only the log
    // line.
    frmConf* conference = conferenceWindow();
    if (!conference)
        qCInfo(lcConference, "Kelvo: %s without an open conference window; not shown", record);
    return conference;
}

void Conference::HandleCDet(const QString& details) {
    if (frmConf* conference = windowFor("+CDet"))
        conference->HandleCDet(details);
}

void Conference::HandleCO(const QString& user) {
    if (frmConf* conference = windowFor("+CO"))
        conference->HandleCO(user);
}

void Conference::HandleCE(const QString& user) {
    if (frmConf* conference = windowFor("+CE"))
        conference->HandleCE(user);
}

void Conference::HandleXL(const QString& user, const QString& room) {
    // Does not use windowFor(), so a record that does not apply is dropped without a log line. The
    // window may show a different room by now, hence the name check: a record for "lobby" reaches
    // a window showing "Lobby", but not one showing "Lounge".
    frmConf* conference = conferenceWindow();
    if (room.isEmpty() || !conference ||
        conference->strConfName().compare(room, Qt::CaseInsensitive) != 0)
        return;
    conference->warnUnreadable(user);
}

void Conference::HandleCM(const QString& from, const QString& message, const QString& fontName,
                          const QString& fontSize, const QString& styleFlags) {
    if (frmConf* conference = windowFor("+CM"))
        conference->HandleCM(from, message, fontName, fontSize, styleFlags);
}

int Conference::openInvitationCount() const {
    int count = 0;
    // Counted from the open windows each time, so a dialog that leaves the list frees its place
    // without a counter to keep in step.
    for (QWidget* window : m_services.windows.openWindows()) {
        if (qobject_cast<frmInvConf*>(window))
            ++count;
    }
    return count;
}

void Conference::HandleCI(const QString& from, const QString& confName, const QString& message) {
    const QString caption = ConferenceText::invitationCaption(m_services.clock.timeOfDayText());
    const QString text = SpacesFromChatText(message);
    // The dialog that shows the invitation, told to the user when it is not the active window.
    const auto notify = [&](frmInvConf* dialog, bool wasActive) {
        if (!m_arrivals || wasActive)
            return;
        // The callback can run long after this call, when the dialog may have been closed and
        // deleted; the guarded pointer then makes it do nothing.
        const QPointer<frmInvConf> shown = dialog;
        // The first argument is built from inviter and room only, so a repeated invitation passes
        // the same text again.
        m_arrivals->arrived(QStringLiteral("invitation\n") + from + QLatin1Char('\n') + confName,
                            from, message, [shown] {
                                // The user asked for it: in front, with the keyboard.
                                if (shown)
                                    presentWindow(*shown);
                            });
    };
    // This search comes before the limit check, so a repeated invitation still refreshes its
    // dialog when the limit is reached. Inviter and room must match exactly here, letter case
    // included.
    for (QWidget* window : m_services.windows.openWindows()) {
        auto* open = qobject_cast<frmInvConf*>(window);
        if (!open || open->strFromWho() != from || open->strConfName() != confName)
            continue;
        // Read before bringToFront(), which could change the answer.
        const bool wasActive = open->isActiveWindow();
        open->setWindowTitle(caption);
        open->setMessage(text);
        open->bringToFront();
        notify(open, wasActive);
        return;
    }
    if (openInvitationCount() >= MaxInvitationDialogs) {
        // Logged once per run of refusals, so that a flood does not flood the log too.
        if (m_refusedInvitations++ == 0) {
            qCWarning(lcConference,
                      "Kelvo: %d invitations are open already; the invitation from %s to %s "
                      "and further ones are not shown",
                      MaxInvitationDialogs, qPrintable(from), qPrintable(confName));
        }
        return;
    }
    // With 20 dialogs open, five more new invitations raise the counter to 5 and only the first is
    // logged. After a dialog closes, the next new invitation logs the 5 and resets the counter, so
    // a later run of refusals gets its own warning.
    if (m_refusedInvitations > 0) {
        qCWarning(lcConference, "Kelvo: %lld invitations were not shown",
                  static_cast<long long>(m_refusedInvitations));
        m_refusedInvitations = 0;
    }
    auto* dialog = new frmInvConf(*this, mainWindow());
    m_services.windows.add(dialog);
    dialog->setStrConfName(confName);
    dialog->setWindowTitle(caption);
    dialog->setStrFromWho(from);
    dialog->setMessage(text);
    dialog->LoadMsg();
    dialog->bringToFront();
    // The dialog's keyboard once the user turns to it; it is not activated here.
    dialog->setFocus(Qt::OtherFocusReason);
    // A new dialog has not been in front of the user yet, so it is announced as not active.
    notify(dialog, false);
}
