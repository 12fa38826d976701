#pragma once

// Argon2id password hashes (libsodium crypto_pwhash_str), computed off the event loop: one
// hash at the interactive cost takes tens of milliseconds and 64 MiB, and must not hold up
// every other connection. Results come back on the thread that owns the hasher.

#include "serveroptions.h"

#include <QByteArray>
#include <QObject>
#include <QThreadPool>

#include <functional>

namespace PasswordHash {

// Initialises libsodium; false when it cannot be used.
bool initialize();
// The crypto_pwhash_str text of `password`, empty when hashing failed (out of memory).
QByteArray hash(const QByteArray& password, PasswordHashCost cost);
// True when `password` matches `stored` (whose own cost is used).
bool verify(const QByteArray& stored, const QByteArray& password);
// Overwrites the bytes of a password that is no longer needed.
void wipe(QByteArray& password);

} // namespace PasswordHash

class PasswordHasher : public QObject {
    Q_OBJECT
public:
    explicit PasswordHasher(PasswordHashCost cost, QObject* parent = nullptr);
    ~PasswordHasher() override;

    // Both take the password over and wipe it when done; `done` runs on this object's thread.
    void hashAsync(QByteArray password, std::function<void(QByteArray hash)> done);
    void verifyAsync(QByteArray stored, QByteArray password, std::function<void(bool ok)> done);

    // A hash of a random password at the current cost, checked when a login names no known
    // user, so that an unknown name costs as much time as a wrong password.
    const QByteArray& decoyHash() const { return m_decoy; }

    // Drops the jobs that have not started: their results never come.
    void dropQueued();
    // Drops the jobs that have not started and waits for the running ones (shutdown): their
    // results are never delivered.
    void waitForDone();

private:
    template <class Job, class Done>
    void run(QByteArray password, Job job, Done done);

    PasswordHashCost m_cost;
    QByteArray m_decoy;
    QThreadPool m_pool;
};
