#pragma once

// Doubles for the settings tests: a message service that records every box instead of showing
// it, and a credential store held in memory that answers reads at once or when told to.

#include "desktop/desktopservices.h"
#include "protocol/messageservice.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace SettingsTest {

struct ShownMessage {
    QString text;
    int style;
    QString caption;
    QObject* owner;
};

class RecordingMessages : public MessageService {
public:
    int ShowMessage(const QString& text, int style, const QString& caption,
                    QObject* owner) override;
    QList<ShownMessage> shown;
};

class MemoryCredentialStore : public CredentialStore {
public:
    // Deferred: reads wait until answerReads(), as a keyring does.
    explicit MemoryCredentialStore(bool answerAtOnce = true)
        : m_answerAtOnce(answerAtOnce) {}

    void readPassword(std::function<void(std::optional<QString>)> done) override;
    void writePassword(const QString& password) override;
    void removePassword() override;

    // Answers every waiting read with the password held now.
    void answerReads();
    qsizetype waitingReads() const { return m_waiting.size(); }

    std::optional<QString> password;
    QStringList calls; // "read", "write", "remove", in order

private:
    bool m_answerAtOnce;
    QList<std::function<void(std::optional<QString>)>> m_waiting;
};

} // namespace SettingsTest
