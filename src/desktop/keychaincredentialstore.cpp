/*
 * Reads, writes and removes one saved password through QtKeychain jobs. Each operation first asks
 * isAvailable(), then configures a job with makeJob(), connects its finished signal and starts it;
 * the result comes back later through the callback or a signal. The store is the parent of its
 * jobs and the context of their handlers, so destroying it drops pending answers.
 */
#include "desktop/keychaincredentialstore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLoggingCategory>

#include <qt6keychain/keychain.h>

namespace {
Q_LOGGING_CATEGORY(lcKeychain, "kelvo.keychain")

// Only the job's kind and the keyring's own error text are logged, never the data.
void logFailure(const char* what, const QKeychain::Job& job) {
    qCInfo(lcKeychain, "%s: %s (keychain error %d)", what, qPrintable(job.errorString()),
           int(job.error()));
}

// Returns a job that is set up but not started, so the caller can add data and connect finished
// before start().
template <class JobType>
JobType* makeJob(const QString& service, const QString& key, QObject* parent) {
    auto* job = new JobType(service, parent);
    job->setKey(key);
    // The job deletes itself after finished, so callers neither keep nor delete the pointer.
    job->setAutoDelete(true);
    // Never a plain-text settings file in place of a keyring.
    job->setInsecureFallback(false);
    return job;
}
} // namespace

KeychainCredentialStore::KeychainCredentialStore(QObject* parent)
    : KeychainCredentialStore(DefaultService, DefaultKey, parent) {}

KeychainCredentialStore::KeychainCredentialStore(const QString& service, const QString& key,
                                                 QObject* parent)
    : QObject(parent)
    , m_service(service)
    , m_key(key) {}

bool KeychainCredentialStore::isAvailable() const {
    if (m_available < 0) {
        // The "no" is stored first, so a missing bus connection is remembered as well and not
        // asked about again; a keyring that turns up later goes unnoticed by this store.
        m_available = 0;
        const QDBusConnection bus = QDBusConnection::sessionBus();
        if (QDBusConnectionInterface* names = bus.isConnected() ? bus.interface() : nullptr) {
            const QStringList activatable = names->activatableServiceNames();
            for (const char* service : {"org.freedesktop.secrets", "org.kde.kwalletd6",
                                        "org.kde.kwalletd5", "org.kde.kwalletd"}) {
                const QString name = QString::fromLatin1(service);
                if (names->isServiceRegistered(name) || activatable.contains(name)) {
                    m_available = 1;
                    break;
                }
            }
        }
    }
    return m_available == 1;
}

// Without a keyring `done` runs before this method returns, otherwise later from the event loop,
// so callers must cope with both orders.
void KeychainCredentialStore::readPassword(std::function<void(std::optional<QString>)> done) {
    if (!isAvailable()) {
        done(std::nullopt);
        return;
    }
    auto* job = makeJob<QKeychain::ReadPasswordJob>(m_service, m_key, this);
    connect(job, &QKeychain::Job::finished, this, [done = std::move(done)](QKeychain::Job* j) {
        auto* read = static_cast<QKeychain::ReadPasswordJob*>(j);
        if (read->error() == QKeychain::NoError) {
            done(read->textData());
            return;
        }
        // A missing entry only means that no password was saved, so it gets the same empty answer
        // as a failure but no log line.
        if (read->error() != QKeychain::EntryNotFound)
            logFailure("reading the saved password failed", *read);
        done(std::nullopt);
    });
    job->start();
}

void KeychainCredentialStore::writePassword(const QString& password) {
    if (!isAvailable()) {
        // Answered from the event loop, as a job would.
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT writeFinished(false); }, Qt::QueuedConnection);
        return;
    }
    auto* job = makeJob<QKeychain::WritePasswordJob>(m_service, m_key, this);
    job->setTextData(password);
    connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job* j) {
        const bool stored = j->error() == QKeychain::NoError;
        if (!stored)
            logFailure("the password was not saved", *j);
        Q_EMIT writeFinished(stored);
    });
    job->start();
}

void KeychainCredentialStore::removePassword() {
    if (!isAvailable()) {
        // Without a keyring nothing was stored: nothing is left to remove.
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT removeFinished(true); }, Qt::QueuedConnection);
        return;
    }
    auto* job = makeJob<QKeychain::DeletePasswordJob>(m_service, m_key, this);
    connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job* j) {
        // A missing entry counts as removed: the wanted state is reached already, so removing
        // twice reports success both times.
        const bool removed =
            j->error() == QKeychain::NoError || j->error() == QKeychain::EntryNotFound;
        if (!removed)
            logFailure("removing the saved password failed", *j);
        Q_EMIT removeFinished(removed);
    });
    job->start();
}
