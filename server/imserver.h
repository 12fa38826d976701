#pragma once

// The IM server put together: the store, the password hashing, the command handling and the
// transport that carries the commands to it.

#include "serveroptions.h"

#include <QObject>

#include <memory>

class Cluster;
class CommandHandler;
class NatsBus;
class EpollTransport;
class PasswordHasher;
class Storage;
class TlsContext;

class ImServer : public QObject {
    Q_OBJECT
public:
    explicit ImServer(ServerOptions options, QObject* parent = nullptr);
    ~ImServer() override;

    // Opens the database, applies --add-user, listens. False (after a log line) on failure.
    bool start();
    quint16 port() const;

Q_SIGNALS:
    // SIGINT or SIGTERM was handled: everything is stored and every socket is closed.
    void stopped();

private:
    bool openDatabase();
    std::unique_ptr<Storage> openSearchStore() const;
    bool addUsers();
    bool setUpTls();
    bool startCluster();

    ServerOptions m_options;
    std::unique_ptr<Storage> m_storage;
    QString m_databaseFile;
    std::unique_ptr<TlsContext> m_tls;
    std::unique_ptr<PasswordHasher> m_hasher;
    std::unique_ptr<EpollTransport> m_transport;
    // With --bus only.
    std::unique_ptr<NatsBus> m_bus;
    std::unique_ptr<Cluster> m_cluster;
    std::unique_ptr<CommandHandler> m_handler;
};
