/*
 * Stores the user's answers about servers in a text file, one line of key, kind and value per
 * answer. Nothing is cached: a lookup reads the file afresh, and a store reads it, updates or
 * appends the entry and writes everything back. The fingerprint and plain-text methods share this
 * path and differ in the kind and the spelling of the value.
 */
#include "protocol/knownservers.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <utility>

namespace {

const QString CertificateKind = QStringLiteral("certificate");
const QString PlainTextKind = QStringLiteral("plaintext");
const QByteArray Heading = "# Servers whose identity or lack of encryption you accepted in Kelvo. "
                           "Delete a line to be asked again.\n";
// A file larger than this is none of ours: ours holds a line or two per server.
constexpr qint64 MaxFileBytes = qint64(1) << 20;

struct Line {
    QString key;
    QString kind;
    QString value;
};

QList<Line> readLines(const QString& path) {
    QList<Line> lines;
    QFile file(path);
    // A file that cannot be opened or is too large counts as holding no answers.
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxFileBytes)
        return lines;
    const QList<QByteArray> raw = file.readAll().split('\n');
    for (const QByteArray& bytes : raw) {
        const QString text = QString::fromUtf8(bytes).trimmed();
        if (text.isEmpty() || text.startsWith(QLatin1Char('#')))
            continue;
        const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // A value must not contain a space, or its line would have more than three parts and be
        // skipped here.
        if (parts.size() != 3)
            continue;
        lines.append(Line{parts.at(0).toLower(), parts.at(1).toLower(), parts.at(2)});
    }
    return lines;
}

} // namespace

KnownServers::KnownServers(QString file)
    : m_file(std::move(file)) {}

QString KnownServers::key(const QString& host, quint16 port) {
    const QString name = host.trimmed().toLower();
    // The brackets keep an IPv6 address's own colons apart from the port: "::1" with port 6667
    // gives "[::1]:6667".
    const bool ipv6 = name.contains(QLatin1Char(':')) && !name.startsWith(QLatin1Char('['));
    return (ipv6 ? QLatin1Char('[') + name + QLatin1Char(']') : name) + QLatin1Char(':') +
           QString::number(port);
}

QString KnownServers::value(const QString& host, quint16 port, const QString& kind) const {
    const QString wanted = key(host, port);
    const QList<Line> lines = readLines(m_file);
    for (const Line& line : lines) {
        if (line.key == wanted && line.kind == kind)
            return line.value;
    }
    return QString();
}

bool KnownServers::remember(const QString& host, quint16 port, const QString& kind,
                            const QString& value) {
    const QString wanted = key(host, port);
    QList<Line> lines = readLines(m_file);
    bool replaced = false;
    for (Line& line : lines) {
        // The loop runs on after a match, so duplicate lines all take the new value.
        if (line.key == wanted && line.kind == kind) {
            line.value = value;
            replaced = true;
        }
    }
    if (!replaced)
        lines.append(Line{wanted, kind, value});
    // Only parsed entries are written back, so comments added by hand and malformed lines
    // disappear at the next store.
    QByteArray bytes = Heading;
    for (const Line& line : std::as_const(lines))
        bytes +=
            (line.key + QLatin1Char(' ') + line.kind + QLatin1Char(' ') + line.value).toUtf8() +
            '\n';
    // QSaveFile replaces the old file only on commit, so a failed write leaves the earlier answers
    // in place.
    QSaveFile file(m_file);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QString KnownServers::fingerprint(const QString& host, quint16 port) const {
    // Upper case here as well as on storing, so a line edited by hand in lower case reads the
    // same.
    return value(host, port, CertificateKind).toUpper();
}

bool KnownServers::rememberFingerprint(const QString& host, quint16 port,
                                       const QString& fingerprint) {
    return remember(host, port, CertificateKind, fingerprint.toUpper());
}

std::optional<bool> KnownServers::plainTextAllowed(const QString& host, quint16 port) const {
    const QString answer = value(host, port, PlainTextKind).toLower();
    if (answer == u"yes")
        return true;
    if (answer == u"no")
        return false;
    // No entry, or a value other than yes or no, means undecided, which differs from a stored
    // refusal.
    return std::nullopt;
}

bool KnownServers::rememberPlainText(const QString& host, quint16 port, bool allowed) {
    return remember(host, port, PlainTextKind,
                    allowed ? QStringLiteral("yes") : QStringLiteral("no"));
}
