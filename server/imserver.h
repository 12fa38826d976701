#pragma once

// The IM server put together: the store, the password hashing, the command handling and the
// transport that carries the commands to it.

#include "serveroptions.h"

#include <QObject>

#include <memory>

class CommandHandler;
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

    ServerOptions m_options;
    std::unique_ptr<Storage> m_storage;
    QString m_databaseFile;
    std::unique_ptr<TlsContext> m_tls;
    std::unique_ptr<PasswordHasher> m_hasher;
    std::unique_ptr<EpollTransport> m_transport;
    std::unique_ptr<CommandHandler> m_handler;
};
