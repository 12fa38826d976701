#include "passwordhasher.h"

#include <QMetaObject>
#include <QThread>

#include <sodium.h>

#include <algorithm>

namespace PasswordHash {

bool initialize() {
    return sodium_init() >= 0;
}

QByteArray hash(const QByteArray& password, PasswordHashCost cost) {
    unsigned long long ops = crypto_pwhash_OPSLIMIT_INTERACTIVE;
    size_t mem = crypto_pwhash_MEMLIMIT_INTERACTIVE;
    switch (cost) {
    case PasswordHashCost::Min:
        ops = crypto_pwhash_OPSLIMIT_MIN;
        mem = crypto_pwhash_MEMLIMIT_MIN;
        break;
    case PasswordHashCost::Interactive:
        break;
    case PasswordHashCost::Moderate:
        ops = crypto_pwhash_OPSLIMIT_MODERATE;
        mem = crypto_pwhash_MEMLIMIT_MODERATE;
        break;
    }
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.constData(),
                              static_cast<unsigned long long>(password.size()), ops, mem,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        return QByteArray();
    return QByteArray(out);
}

bool verify(const QByteArray& stored, const QByteArray& password) {
    if (stored.isEmpty() || stored.size() >= crypto_pwhash_STRBYTES)
        return false;
    char str[crypto_pwhash_STRBYTES] = {};
    std::copy(stored.begin(), stored.end(), str);
    return crypto_pwhash_str_verify(str, password.constData(),
                                    static_cast<unsigned long long>(password.size())) == 0;
}

void wipe(QByteArray& password) {
    if (!password.isEmpty() && !password.isDetached()) {
        password.clear(); // shared: another copy still owns the bytes
        return;
    }
    if (!password.isEmpty())
        sodium_memzero(password.data(), size_t(password.size()));
    password.clear();
}

} // namespace PasswordHash

PasswordHasher::PasswordHasher(PasswordHashCost cost, QObject* parent)
    : QObject(parent)
    , m_cost(cost) {
    // Each interactive hash needs 64 MiB; a few at once are enough for a login burst.
    m_pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 4, 1, 4));
    m_pool.setExpiryTimeout(30000);
    unsigned char random[24];
    randombytes_buf(random, sizeof random);
    QByteArray decoyPassword =
        QByteArray(reinterpret_cast<const char*>(random), sizeof random).toBase64();
    m_decoy = PasswordHash::hash(decoyPassword, cost);
    PasswordHash::wipe(decoyPassword);
    sodium_memzero(random, sizeof random);
}

PasswordHasher::~PasswordHasher() {
    m_pool.waitForDone();
}

void PasswordHasher::dropQueued() {
    m_pool.clear();
}

void PasswordHasher::waitForDone() {
    m_pool.clear();
    m_pool.waitForDone();
}

// The job runs on the pool with the password, which it wipes when done; `done` gets the result
// on this object's thread. The destructor waits for every job, so `self` outlives them; a
// result posted to a hasher that is gone is discarded by Qt with the hasher's queued events.
template <class Job, class Done>
void PasswordHasher::run(QByteArray password, Job job, Done done) {
    PasswordHasher* self = this;
    m_pool.start([self, password = std::move(password), job = std::move(job),
                  done = std::move(done)]() mutable {
        auto result = job(password);
        PasswordHash::wipe(password);
        QMetaObject::invokeMethod(
            self, [done = std::move(done), result]() { done(result); }, Qt::QueuedConnection);
    });
}

void PasswordHasher::hashAsync(QByteArray password, std::function<void(QByteArray)> done) {
    run(
        std::move(password),
        [cost = m_cost](const QByteArray& secret) { return PasswordHash::hash(secret, cost); },
        std::move(done));
}

void PasswordHasher::verifyAsync(QByteArray stored, QByteArray password,
                                 std::function<void(bool)> done) {
    run(
        std::move(password),
        [stored = std::move(stored)](const QByteArray& secret) {
            return PasswordHash::verify(stored, secret);
        },
        std::move(done));
}
