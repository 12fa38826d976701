/*
 * Keeps what the settings code asks of its message service and credential store, and lets a test
 * choose when a deferred password read is answered.
 */
#include "support/settingstestsupport.h"

namespace SettingsTest {

int RecordingMessages::ShowMessage(const QString& text, int style, const QString& caption,
                                   QObject* owner) {
    shown.append({text, style, caption, owner});
    return MsgBox::Ok;
}

void MemoryCredentialStore::readPassword(std::function<void(std::optional<QString>)> done) {
    calls.append(QStringLiteral("read"));
    if (m_answerAtOnce)
        done(password);
    else
        m_waiting.append(std::move(done));
}

void MemoryCredentialStore::writePassword(const QString& value) {
    calls.append(QStringLiteral("write"));
    password = value;
}

void MemoryCredentialStore::removePassword() {
    calls.append(QStringLiteral("remove"));
    password.reset();
}

void MemoryCredentialStore::answerReads() {
    // The list is taken out before a callback runs, so a read started inside one waits for the
    // next round instead of changing the list being walked.
    const auto waiting = std::move(m_waiting);
    m_waiting.clear();
    for (const auto& done : waiting)
        done(password);
}

} // namespace SettingsTest
