/*
 * Turns server records into changes of the buddy tree it owns, and into signals for the windows. A
 * list record rebuilds the tree in one batch. A log-on or log-off removes each node of the name
 * and adds one under the new group, with a signal on either side of the change, then plays the
 * sound and sends the notice.
 */
#include "contacts/buddylist.h"

#include "desktop/desktopservices.h"
#include "protocol/errorreporter.h"
#include "protocol/session.h"
#include "settings/clientsettings.h"
#include "wire/failure.h"
#include "wire/wirecodec.h"

BuddyList::BuddyList(Session& session, ErrorReporter& reporter, const ClientSettings& settings,
                     SoundPlayer& sounds, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_reporter(reporter)
    , m_settings(settings)
    , m_sounds(sounds)
    , m_clock(clock) {}

void BuddyList::ResetBuddyTree() {
    m_model.ResetBuddyTree();
}

void BuddyList::HandleBL(const QString& list) {
    reportFailure(m_reporter, QString(), [&] {
        m_model.ResetBuddyTree();
        // An empty field is an empty buddy list, not one malformed entry.
        if (list.isEmpty())
            return;
        const QList<BuddyListEntry> entries = ParseBuddyList(list);
        // The batch ends in its destructor, so a throw below still sorts and shows the buddies
        // added so far.
        BuddyTreeModel::Batch batch(m_model);
        for (const BuddyListEntry& entry : entries) {
            // The serial is drawn before the entry is looked at, so a skipped entry uses one up
            // too: statuses n, x, f after the reset give keys n3 and f5.
            const qint32 serial = m_model.nextNodeKeySerial();
            if (!entry.wellFormed)
                throw Failure::subscriptOutOfRange();
            if (entry.status == QLatin1String("n"))
                m_model.addBuddy(true, entry.name, serial);
            else if (entry.status == QLatin1String("f"))
                m_model.addBuddy(false, entry.name, serial);
        }
    });
}

void BuddyList::HandleLOn(const QString& user) {
    handlePresence(user, true);
}

void BuddyList::HandleLOff(const QString& user) {
    handlePresence(user, false);
}

void BuddyList::handlePresence(const QString& user, bool online) {
    Q_EMIT presenceChanging(user);
    m_model.removeNamed(user);
    QModelIndex added;
    // A full tree (or one without its groups) keeps the buddy out; the sound and the notice
    // follow all the same.
    ignoreFailure([&] {
        // If either call throws, `added` stays an invalid index, and presenceChanged passes that
        // on.
        const qint32 serial = m_model.nextNodeKeySerial();
        added = m_model.addBuddy(online, user, serial);
    });
    Q_EMIT presenceChanged(user, added);
    // Only the exact value 1 turns the sound on; other non-zero values leave it off.
    const qint16 enabled = online ? m_settings.UserLoginEnabled : m_settings.UserLogoutEnabled;
    if (enabled == 1)
        m_sounds.PlaySoundFile(online ? m_settings.UserLogin : m_settings.UserLogout);
    Q_EMIT presenceNotice(user, PresenceNoticeLine(user, online, m_clock.timeOfDayText()));
}

void BuddyList::HandleUNV(const QString& user) {
    m_model.removeUnconfirmed(user);
}

void BuddyList::HandleSO(const QString& siteAddress, qint16 maxConfUsers, bool searchAvailable) {
    m_session.setSiteAddress(siteAddress);
    m_session.setMaxConfUsers(maxConfUsers);
    Q_EMIT serverOptionsApplied(!m_session.SiteAddress().isEmpty(), searchAvailable);
}

NoticeLine PresenceNoticeLine(const QString& user, bool loggedIn, const QString& timeOfDay) {
    NoticeLine line;
    line.message = user +
                   (loggedIn ? QStringLiteral(" Logged In (") : QStringLiteral(" Logged Out (")) +
                   timeOfDay + QLatin1Char(')');
    line.colour = QStringLiteral("#FF0000");
    line.sender = QStringLiteral("&lt;Client&gt;");
    line.font = QStringLiteral("MS Sans Serif");
    line.size = QStringLiteral("9");
    return line;
}

QString PresenceNoticeCaption(const QString& user) {
    return user + QStringLiteral(" - Instant Message");
}
