#pragma once

// Helpers shared by the kelvo-server tests: accounts given on the command line, logged-in
// scripted clients, and the exact bytes of expected records.

#include "support/serverfixture.h"
#include "wire/wirecodec.h"

#include <QDateTime>
#include <QRegularExpression>

#include <memory>

namespace Scenario {

// Every test account's password is its name followed by "pw".
inline QString password(const QString& user) {
    return user + QStringLiteral("pw");
}

inline QStringList accounts(const QStringList& users) {
    QStringList arguments;
    for (const QString& user : users)
        arguments << QStringLiteral("--add-user") << user + QLatin1Char(':') + password(user);
    return arguments;
}

// The wire bytes of one server record, built with the codec.
inline QByteArray record(const QString& code, const QStringList& fields = {}) {
    return Wire::toWire(Wire::buildRecord(code, fields));
}

// A connection logged in as `user`, with the login's records ("+LI" on) already taken.
inline std::unique_ptr<ScriptedClient> logIn(ServerFixture& server, const QString& user,
                                             QByteArray* loginRecords = nullptr) {
    auto client = std::make_unique<ScriptedClient>();
    if (!client->connectTo(server.port()) || !client->logIn(user, password(user)))
        return nullptr;
    const QByteArray rest = client->sync();
    if (rest.startsWith("(no answer"))
        return nullptr;
    if (loginRecords)
        *loginRecords = rest;
    return client;
}

// Replaces every "YYYY-MM-DD HH:MM:SS" by "TIME", after checking that it lies within two
// minutes of now (the server's local time).
inline QByteArray maskTimes(const QByteArray& bytes, bool* allRecent = nullptr) {
    static const QRegularExpression time(
        QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"));
    QString text = QString::fromLatin1(bytes);
    bool recent = true;
    for (const QRegularExpressionMatch& m : time.globalMatch(text)) {
        const QDateTime at =
            QDateTime::fromString(m.captured(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (!at.isValid() || qAbs(at.secsTo(QDateTime::currentDateTime())) > 120)
            recent = false;
    }
    if (allRecent)
        *allRecent = recent;
    text.replace(time, QStringLiteral("TIME"));
    return text.toLatin1();
}

} // namespace Scenario
