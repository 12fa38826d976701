#pragma once

#include <QString>

// Names and numbers that the whole client shares.
namespace App {

// Window captions and message boxes use this title; an empty caption means this one.
inline const QString Title = QStringLiteral("Kelvo - I.M. Client");

// The version the client sends with "cmdLI" and "cmdRA" (major "." minor, no leading zeros).
inline const QString ClientVersion = QStringLiteral("1.0");

// The full version shown by the about box and --version.
inline constexpr int VersionMajor = 1;
inline constexpr int VersionMinor = 0;
inline constexpr int VersionRevision = 0;

// The IM server's port when the host text names none.
inline constexpr quint16 DefaultPort = 6668;

// Line separator inside message texts.
inline const QString CrLf = QStringLiteral("\r\n");

// Installation constants: the IM server offered at login and the host of the service's web
// site. --server HOST[:PORT] overrides the first for one run.
inline const QString DefaultChatServerHost = QStringLiteral("localhost");
inline const QString DefaultServerHost = QStringLiteral("localhost");

} // namespace App
