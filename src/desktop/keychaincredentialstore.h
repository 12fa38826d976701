#pragma once

#include "desktop/desktopservices.h"

#include <QObject>
#include <QString>

// The saved password in the desktop's keyring (Secret Service or KWallet) through QtKeychain:
// one entry under the service "kelvo". Every operation is a job that answers later. On a
// desktop without a keyring (no session bus, or no keyring service on it) no job is started:
// reads answer "no saved password" at once and writes are dropped, without a log line, since
// that is no fault. The password is never kept anywhere else, and it is never logged; a
// keyring that is there but fails is logged.
class KeychainCredentialStore : public QObject, public CredentialStore {
    Q_OBJECT
public:
    static inline const QString DefaultService = QStringLiteral("kelvo");
    static inline const QString DefaultKey = QStringLiteral("saved-password");

    explicit KeychainCredentialStore(QObject* parent = nullptr);
    // Another entry (the tests use one of their own).
    KeychainCredentialStore(const QString& service, const QString& key, QObject* parent = nullptr);

    void readPassword(std::function<void(std::optional<QString>)> done) override;
    void writePassword(const QString& password) override;
    void removePassword() override;
    // Whether the session bus offers a keyring service (running, or started on demand);
    // asked once per store.
    bool isAvailable() const override;

Q_SIGNALS:
    // A write or remove job ended; `stored` is false when the keyring did not take it.
    void writeFinished(bool stored);
    void removeFinished(bool removed);

private:
    QString m_service;
    QString m_key;
    mutable int m_available = -1; // -1: not asked yet
};
