/*
 * Puts the server together in the order its parts depend on each other and keeps them alive.
 * start() opens the store, adds the accounts given and sets up TLS, then creates the hasher, the
 * transport, the bus with its cluster if one is asked for, and the command handler that takes the
 * transport's events. Listening starts only once the handler exists, and the cluster joins the bus
 * after that. The first step that fails logs a line and makes start() return false. Several parts
 * hold plain references or pointers to others, so the order of creation and of the member
 * declarations matters.
 */
#include "imserver.h"

#include "accountimport.h"
#include "accountrules.h"
#include "cluster.h"
#include "commandhandler.h"
#include "epolltransport.h"
#include "natsbus.h"
#include "passwordhasher.h"
#include "pgstorage.h"
#include "searchrunner.h"
#include "serverlog.h"
#include "sqlitestorage.h"
#include "tlscontext.h"
#include "wire/wirecodec.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>

ImServer::ImServer(ServerOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options)) {}

// After this body the members go in reverse order of declaration: the handler first, then the
// cluster, bus, transport, hasher, TLS context and store, so that none outlives what it was given
// a reference to.
ImServer::~ImServer() {
    // The bus goes first: nothing it hears reaches a handler that is gone.
    if (m_bus)
        m_bus->close();
}

// 0 until start() has created the transport.
quint16 ImServer::port() const {
    return m_transport ? m_transport->port() : 0;
}

bool ImServer::start() {
    // The order counts: addUsers() writes to the store that openDatabase() opened, and setUpTls()
    // needs the file path it left in m_databaseFile.
    if (!openDatabase() || !addUsers() || !setUpTls())
        return false;
    m_hasher = std::make_unique<PasswordHasher>(m_options.pwhashCost);
    // An empty decoy hash is taken to mean that hashing does not work at this cost, so the start
    // fails here, before anything listens.
    if (m_hasher->decoyHash().isEmpty()) {
        ServerLog::line(QStringLiteral("libsodium cannot hash passwords (out of memory?)"));
        return false;
    }
    EpollTransport::Limits limits;
    limits.maxConnections = m_options.maxConnections;
    limits.maxConnectionsPerAddress = m_options.maxConnectionsPerAddress;
    // The cast comes before the multiplication, so the product has the width of qsizetype: 3145728
    // KiB is 3221225472 bytes, more than a 32-bit int holds.
    limits.maxOutputPerConnection = qsizetype(m_options.maxOutputPerConnectionKiB) * 1024;
    limits.logLinesPerSecond = m_options.logLinesPerSecond;
    limits.socketSendBuffer = m_options.socketSendBufferKiB * 1024;
    // Shifting by 10 multiplies by 1024: 524288 KiB becomes 536870912 bytes, the default in
    // Limits.
    limits.maxQueuedOutput = qint64(m_options.maxQueuedOutputKiB) << 10;
    m_transport = std::make_unique<EpollTransport>(m_options.listenHost, m_options.listenPort,
                                                   limits, m_tls.get());
    // Without bus addresses both pointers stay null, and the handler below is given a null
    // cluster.
    if (!m_options.busUrls.isEmpty()) {
        m_bus = std::make_unique<NatsBus>(m_options.busUrls, QStringLiteral("kelvo-server"),
                                          m_options.busCaFile, m_options.busTlsName);
        m_cluster = std::make_unique<Cluster>(m_options.maxConfUsers, *m_bus, *m_transport);
    }
    // Searches read on a connection of their own, on a thread of their own.
    std::unique_ptr<Storage> searchStore = openSearchStore();
    if (!searchStore)
        return false;
    m_handler = std::make_unique<CommandHandler>(
        m_options, *m_storage, *m_hasher, *m_transport,
        std::make_unique<SearchRunner>(std::move(searchStore)), m_cluster.get());
    // Connected before the transport starts, so that no stopped() is missed.
    connect(m_transport.get(), &EpollTransport::stopped, this, &ImServer::stopped);
    if (!m_transport->start(*m_handler))
        return false;
    // Last, because the default node name contains the port, which the transport reports once it
    // listens.
    return !m_cluster || startCluster();
}

bool ImServer::startCluster() {
    const QString node = m_options.nodeName.isEmpty()
                             ? QStringLiteral("%1:%2").arg(m_options.listenHost).arg(port())
                             : m_options.nodeName;
    // The handler is set before the cluster starts, so that it is there for the first event.
    m_cluster->setEvents(m_handler.get());
    ServerLog::line(QStringLiteral("bus %1, node %2")
                        .arg(NatsBus::withoutCredentials(m_options.busUrls), node));
    QString error;
    if (!m_cluster->start(node.toUtf8(), &error)) {
        ServerLog::line(QStringLiteral("bus: %1").arg(error));
        return false;
    }
    return true;
}

bool ImServer::openDatabase() {
    QString file = m_options.databaseFile;
    // With a PostgreSQL URL a database file given in the options is passed over, and the default
    // path is used only as a location.
    if (file.isEmpty() || !m_options.postgresUrl.isEmpty())
        file = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
               QStringLiteral("/kelvo-server.db");
    QString error;
    if (!m_options.postgresUrl.isEmpty()) {
        // The self-made certificate stays where the file would be; the log names no password.
        m_databaseFile = file;
        auto store = std::make_unique<PgStorage>();
        if (!store->open(m_options.postgresUrl.toUtf8(), m_options.storeConnections, &error)) {
            ServerLog::line(QStringLiteral("cannot open the PostgreSQL store %1: %2")
                                .arg(PgStorage::redacted(m_options.postgresUrl.toUtf8()), error));
            return false;
        }
        ServerLog::line(QStringLiteral("database PostgreSQL %1 (%2 connections, user search %3)")
                            .arg(store->where())
                            .arg(m_options.storeConnections)
                            .arg(store->trigramSearch()
                                     ? QStringLiteral("by trigram index")
                                     : QStringLiteral("without an index: no pg_trgm")));
        // m_storage is set only after a successful open, and only after the log line above has
        // read from `store`, which the move leaves empty.
        m_storage = std::move(store);
        return true;
    }
    auto sqlite = std::make_unique<SqliteStorage>();
    if (!sqlite->open(file, &error)) {
        ServerLog::line(QStringLiteral("cannot open the database %1: %2").arg(file, error));
        return false;
    }
    ServerLog::line(QStringLiteral("database %1").arg(file));
    m_storage = std::move(sqlite);
    m_databaseFile = file;
    return true;
}

// Opens a second store, apart from m_storage, on the same data. openDatabase() must have run,
// since the SQLite branch reads m_databaseFile. Null, after a log line, makes start() fail.
std::unique_ptr<Storage> ImServer::openSearchStore() const {
    QString error;
    if (!m_options.postgresUrl.isEmpty()) {
        auto store = std::make_unique<PgStorage>();
        if (!store->open(m_options.postgresUrl.toUtf8(), 1, &error)) {
            ServerLog::line(QStringLiteral("cannot open the PostgreSQL store %1 for searches: %2")
                                .arg(PgStorage::redacted(m_options.postgresUrl.toUtf8()), error));
            return nullptr;
        }
        return store;
    }
    auto store = std::make_unique<SqliteStorage>();
    if (!store->openForReading(m_databaseFile, &error)) {
        ServerLog::line(QStringLiteral("cannot open the database %1 for searches: %2")
                            .arg(m_databaseFile, error));
        return nullptr;
    }
    return store;
}

// The context is set up whether or not plain text is allowed; that option only adds a log line
// here.
bool ImServer::setUpTls() {
    m_tls = std::make_unique<TlsContext>();
    QString error;
    if (!m_tls->setUp(m_options.tlsCertFile, m_options.tlsKeyFile, m_databaseFile, &error)) {
        ServerLog::line(QStringLiteral("TLS: %1").arg(error));
        return false;
    }
    if (m_options.plaintext)
        ServerLog::line(QStringLiteral("plain-text logins are allowed (--plaintext on)"));
    return true;
}

// Gathers the accounts from the options and then from the files, hashes all passwords, and stores
// them in one transaction. A name in both places thus ends with the password from the file. Any
// failure returns before the commit and stops the start.
bool ImServer::addUsers() {
    QList<NewAccount> accounts;
    for (const auto& [name, password] : m_options.addUsers)
        accounts.append({name, PasswordBytes(password.toUtf8()), QStringLiteral("--add-user")});
    for (const QString& file : m_options.importFiles) {
        QStringList errors;
        const bool ok = ReadAccountFile(file, &accounts, &errors);
        // Logged before `ok` is looked at, so that errors show even for a file that is accepted.
        for (const QString& error : errors)
            ServerLog::line(error);
        // One refused file drops everything gathered so far, the --add-user accounts and earlier
        // files included. Nothing has been hashed or stored yet.
        if (!ok) {
            for (NewAccount& account : accounts)
                PasswordHash::wipe(account.password);
            ServerLog::line(QStringLiteral("--import %1: nothing imported").arg(file));
            return false;
        }
        // Only a warning, the import goes on: mode 0640 sets ReadGroup and is reported, 0600 is
        // not.
        if (QFileInfo(file).permissions() &
            (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther))
            ServerLog::line(QStringLiteral("--import %1: other users of this machine can read "
                                           "its passwords; delete it or make it private")
                                .arg(file));
    }
    if (accounts.isEmpty())
        return true;
    const int threads = HashThreads(m_options.pwhashCost);
    QElapsedTimer timer;
    timer.start();
    // The hashes come back in the order of the accounts; the loop below pairs the two lists by
    // index.
    const QList<QByteArray> hashes = HashPasswords(accounts, m_options.pwhashCost, threads);
    ServerLog::line(QStringLiteral("%1 password hashes computed in %2 s on %3 threads")
                        .arg(accounts.size())
                        .arg(double(timer.elapsed()) / 1000.0, 0, 'f', 1)
                        .arg(threads));
    // In the order given, so that a name given twice ends with its last password; all in one
    // transaction.
    qsizetype created = 0;
    qsizetype reset = 0;
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        const NewAccount& account = accounts.at(i);
        const QByteArray& hash = hashes.at(i);
        // An empty hash marks a password that could not be hashed. Returning here leaves the
        // accounts already handled uncommitted.
        if (hash.isEmpty()) {
            ServerLog::line(QStringLiteral("%1 %2: the password could not be hashed")
                                .arg(account.origin, account.name));
            return false;
        }
        const QByteArray wireName = account.name.toUtf8();
        bool ok = false;
        QString what;
        // For a name given twice, the first pass creates the account and the second finds it and
        // resets its password, which counts as one created and one reset.
        if (const auto user = m_storage->findUser(wireName)) {
            ok = m_storage->setPasswordHash(user->id, hash);
            ++reset;
            what = QStringLiteral("password reset for account %1")
                       .arg(QString::fromLatin1(user->name));
        } else {
            ok = m_storage->createUser(wireName, hash) == Storage::CreateResult::Created;
            ++created;
            what = QStringLiteral("account %1 created").arg(account.name);
        }
        // The counters have gone up already, but a failure returns before they are printed.
        if (!ok) {
            ServerLog::line(QStringLiteral("%1 %2: %3")
                                .arg(account.origin, account.name, m_storage->lastError()));
            return false;
        }
        // An import is told in one line at the end; each --add-user in its own.
        if (!account.imported)
            ServerLog::line(what);
    }
    if (!m_storage->commit()) {
        ServerLog::line(QStringLiteral("accounts not stored: %1").arg(m_storage->lastError()));
        return false;
    }
    // The totals include the --add-user accounts, as the counters do not tell them apart.
    if (!m_options.importFiles.isEmpty())
        ServerLog::line(QStringLiteral("accounts given: %1 created, %2 passwords reset")
                            .arg(created)
                            .arg(reset));
    return true;
}
