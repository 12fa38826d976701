#pragma once

// The buddy list's server records: "+BL" fills the tree, "+LOn" and "+LOff" move one buddy
// between the groups (with the log-on and log-off sounds and a notice for the buddy's open PM
// window), "+SO" sets the session's server options. The windows follow through the model and
// the signals.

#include "contacts/buddytreemodel.h"
#include "contacts/presencenotice.h"
#include "protocol/serverrecordlistener.h"

#include <QObject>
#include <QString>

class Clock;
class ErrorReporter;
class Session;
class SoundPlayer;
struct ClientSettings;

class BuddyList : public QObject, public ServerRecordListener {
    Q_OBJECT
public:
    BuddyList(Session& session, ErrorReporter& reporter, const ClientSettings& settings,
              SoundPlayer& sounds, Clock& clock, QObject* parent = nullptr);

    BuddyTreeModel& model() { return m_model; }
    const BuddyTreeModel& model() const { return m_model; }

    // The two empty groups; NodeKeySerial <- 2.
    void ResetBuddyTree();

    // "+BL" f1: replaces the tree. The first entry without " %/ " is reported once and ends the
    // fill; the buddies before it stay.
    void HandleBL(const QString& list) override;
    // "+LOn" / "+LOff" f1. Every step stands alone: the node change, the sound and the notice.
    void HandleLOn(const QString& user) override;
    void HandleLOff(const QString& user) override;
    // "+UNV" f1: the server knows no such user. A buddy of that name that the user has just
    // added (and nothing has confirmed since) is taken out of the tree again.
    void HandleUNV(const QString& user) override;
    // "+SO" f1 to f3, already converted.
    void HandleSO(const QString& siteAddress, qint16 maxConfUsers, bool searchAvailable) override;

Q_SIGNALS:
    // "+SO" applied: profile commands shown exactly when `profiles`, the conference button
    // enabled, "Search Users" shown exactly when `search`.
    void serverOptionsApplied(bool profiles, bool search);
    // A presence record is about to change the tree (before any node of `user` is removed)
    // and has changed it (after the new node was added). The main window keeps the user's
    // selection on the buddy it was on.
    void presenceChanging(const QString& user);
    void presenceChanged(const QString& user, const QModelIndex& node);
    // The notice line for `user`'s open PM window.
    void presenceNotice(const QString& user, const NoticeLine& line);

private:
    void handlePresence(const QString& user, bool online);

    Session& m_session;
    ErrorReporter& m_reporter;
    const ClientSettings& m_settings;
    SoundPlayer& m_sounds;
    Clock& m_clock;
    BuddyTreeModel m_model;
};
