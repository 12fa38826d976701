#pragma once

// What the server does with the clients' commands: logins and registrations, private messages
// and offline messages, buddy lists and presence, conference rooms and invitations, user
// search. It keeps who is online and the rooms; it reaches the connections only through the
// Transport, and the accounts only through the Storage.

#include "clientsession.h"
#include "clusterlink.h"
#include "hashqueue.h"
#include "loginthrottle.h"
#include "rooms.h"
#include "serveroptions.h"
#include "tokenbucket.h"
#include "transport.h"
#include "windowcounter.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <deque>
#include <initializer_list>
#include <memory>
#include <unordered_map>

class PasswordHasher;
class SearchRunner;
class Storage;
struct BuddyRecord;
struct UserRecord;

// Every name and text it handles is UTF-8; the transport converts for plain peers. With a
// cluster (--bus) the users of the other nodes count as online too, and rooms are kept by the
// cluster; without one the handler keeps everything itself.
class CommandHandler : public QObject, public ConnectionEvents, public ClusterEvents {
    Q_OBJECT
public:
    // One "+OM" record carries at most about this much; more follow as the socket drains.
    static constexpr qsizetype OfflineBatchBytes = 256 * 1024;
    static constexpr int MaxSearchResults = 50;
    // Searches one connection (or the server) may make at once, in seconds of its rate.
    static constexpr int SearchBurst = 5;

    // With a search runner, user searches run on its thread; without one, on this one.
    CommandHandler(const ServerOptions& options, Storage& storage, PasswordHasher& hasher,
                   Transport& transport, std::unique_ptr<SearchRunner> searches = nullptr,
                   ClusterLink* cluster = nullptr, QObject* parent = nullptr);
    ~CommandHandler() override;

    void connectionOpened(ConnectionId id, ConnectionLog& log) override;
    void commandReceived(ConnectionId id, const ServerMessage& command) override;
    void connectionClosed(ConnectionId id) override;
    void outputSent(ConnectionId id) override;
    bool commitTurn(QString* error) override;
    bool hasUncommittedWrites() const override;
    void stopping() override;
    void finishStop() override;

    // ClusterEvents
    QByteArray userOf(ConnectionId id) const override;
    void deliver(ConnectionId id, QByteArrayView record) override;
    void supersede(ConnectionId id, const QByteArray& node) override;
    void remotePresence(const QByteArray& name, bool online) override;
    QList<QByteArray> remotePrivateMessage(QByteArrayView from, QByteArrayView to,
                                           QByteArrayView text, QByteArrayView font,
                                           QByteArrayView size, QByteArrayView style) override;
    void remoteInvitation(const QByteArray& from, const QByteArray& invitee, const QByteArray& room,
                          const QByteArray& text) override;

private:
    using Handler = void (CommandHandler::*)(ClientSession&, const ServerMessage&);
    struct Command {
        const char* word;
        Handler handler;
        bool beforeLogin; // taken from a connection that is not logged in
        bool namesSender; // field 1 is the own user name
    };
    static const Command* findCommand(QByteArrayView word);

    void send(const ClientSession& c, QByteArrayView code,
              std::initializer_list<QByteArrayView> fields);
    ClientSession* session(ConnectionId id);

    // Accounts.
    void handleLogin(ClientSession& c, const ServerMessage& command);
    void finishLogin(ConnectionId id, const UserRecord& user, bool passwordOk);
    void logIn(ClientSession& c, const UserRecord& user);
    void sendOfflineBatch(ClientSession& c);
    void handleOfflineAck(ClientSession& c, const ServerMessage& command);
    // Refuses a cmdLI or cmdRA whose fields do not add up (a separator in the password), and
    // shows nothing of it. True when refused.
    bool refusedAsCutApart(ClientSession& c, const ServerMessage& command);
    // Refuses a command with a field longer than the client can send. True when refused.
    bool refusedAsTooLong(ClientSession& c, const ServerMessage& command);
    // Refuses a login or registration on a plain-text connection while --plaintext is off.
    bool refusedAsPlainText(ClientSession& c, const char* what, const QByteArray& name);
    // "+XL" to an extended sender whose text a plain recipient sees with "?".
    void tellOfLoss(const ClientSession& sender, const ClientSession& recipient,
                    QByteArrayView chatText, QByteArrayView room);
    void announcePresence(const ClientSession& c, bool online);
    void handleRegister(ClientSession& c, const ServerMessage& command);
    void finishRegistration(ConnectionId id, const QByteArray& name, const QByteArray& hash);

    // Messages, buddies, search.
    void handlePrivateMessage(ClientSession& c, const ServerMessage& command);
    // Tells the sender, as a message from "IM Server", that the recipient's offline box holds
    // no more from them; false when there is room for `text`.
    bool refusedAsBoxFull(ClientSession& c, const UserRecord& recipient, QByteArrayView text);
    // Why the recipient's box takes no more of the sender's, empty when it does.
    QString boxFull(qint64 senderId, const UserRecord& recipient, QByteArrayView kept);
    static QByteArray boxFullNotice(const UserRecord& recipient);
    bool isOnline(const BuddyRecord& user) const;
    void handleAddBuddy(ClientSession& c, const ServerMessage& command);
    void handleDeleteBuddy(ClientSession& c, const ServerMessage& command);
    void handleSearch(ClientSession& c, const ServerMessage& command);
    void finishSearch(ConnectionId id, const QList<QByteArray>& names);

    // Rooms.
    void handleConferenceOpen(ClientSession& c, const ServerMessage& command);
    void handleConferenceExit(ClientSession& c, const ServerMessage& command);
    void handleConferenceMessage(ClientSession& c, const ServerMessage& command);
    void handleConferenceInvite(ClientSession& c, const ServerMessage& command);
    // The room named in field `field` when `c` is in it; otherwise refused as "WHAT the room".
    Room* ownRoom(ClientSession& c, const ServerMessage& command, int field, const char* what);
    void leaveRoom(ClientSession& c);
    // The cluster's room of the connection when it is `room`; otherwise refused as above.
    bool inClusterRoom(ClientSession& c, const ServerMessage& command, int field, const char* what);

    const ServerOptions& m_options;
    Storage& m_storage;
    PasswordHasher& m_hasher;
    Transport& m_transport;
    ClusterLink* const m_cluster;
    LoginThrottle m_throttle;
    HashQueue m_hashQueue;
    WindowCounter m_registrationsByAddress;
    WindowCounter m_registrations;
    TokenBucket m_searches; // of all connections together
    std::unique_ptr<SearchRunner> m_searchRunner;
    QTimer m_housekeeping;
    // Connections that must log in by a time, in the order they opened.
    struct LoginDeadline {
        ConnectionId id;
        qint64 deadlineMs;
    };
    std::deque<LoginDeadline> m_loginDeadlines;
    QTimer m_loginDeadlineTimer;
    void loginDeadlinesPassed();
    Rooms m_rooms;
    bool m_stopping = false;

    // Nodes stay where they are while the map grows: rooms and the online lists point at them.
    std::unordered_map<ConnectionId, ClientSession> m_sessions;
    QHash<qint64, ClientSession*> m_onlineById;
    QHash<QByteArray, ClientSession*> m_onlineByKey;
};
