#pragma once

// What the user decided about servers that cannot prove who they are: the certificate of a
// server accepted by its SHA-256 fingerprint, and the answer to whether a server without
// encryption may have the password. Kept in a small text file in the user's folder, one line
// for each server and kind:
//
//     chat.example.org:6668 certificate 3A:F0:...:9C
//     10.0.0.7:6668 plaintext no
//
// Removing a line (or the whole file) forgets that decision. The file is read at every
// question, so an edit counts at the next connection, and written whole to a new file that
// then takes the old one's place: a crash never leaves half a file.

#include <QString>

#include <optional>

class KnownServers {
public:
    explicit KnownServers(QString file);

    const QString& file() const { return m_file; }

    // The fingerprint accepted for host:port; empty when none.
    QString fingerprint(const QString& host, quint16 port) const;
    // False when the file cannot be written (the decision then holds for nothing).
    bool rememberFingerprint(const QString& host, quint16 port, const QString& fingerprint);

    // The user's answer for a server without encryption; none when never asked.
    std::optional<bool> plainTextAllowed(const QString& host, quint16 port) const;
    bool rememberPlainText(const QString& host, quint16 port, bool allowed);

    // "host:port", with an IPv6 address in brackets; the host in lower case.
    static QString key(const QString& host, quint16 port);

private:
    QString value(const QString& host, quint16 port, const QString& kind) const;
    bool remember(const QString& host, quint16 port, const QString& kind, const QString& value);

    QString m_file;
};
