/*
 * Counts each credential call even when the store is unavailable, so a test can check that the
 * attempt was made.
 */
#include "support/fakedesktop.h"

#include <QMetaObject>

void MemoryCredentialStore::readPassword(std::function<void(std::optional<QString>)> done) {
    ++reads;
    // The answer is fixed here, so a write made before a queued reply runs does not change it.
    const std::optional<QString> answer = available ? stored : std::nullopt;
    if (answerLater) {
        QMetaObject::invokeMethod(
            this, [done = std::move(done), answer] { done(answer); }, Qt::QueuedConnection);
    } else {
        done(answer);
    }
}

void MemoryCredentialStore::writePassword(const QString& password) {
    ++writes;
    if (available)
        stored = password;
}

void MemoryCredentialStore::removePassword() {
    ++removes;
    if (available)
        stored.reset();
}

QString FixedClock::timeOfDayText() const {
    return current.time().toString(QStringLiteral("HH:mm:ss"));
}
