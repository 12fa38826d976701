/*
 * Builds each log line in memory with its time prefix and writes it straight to standard error,
 * with a helper that escapes raw bytes.
 */
#include "serverlog.h"

#include <ctime>
#include <unistd.h>

namespace ServerLog {

QByteArray localTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return QByteArray(text, qsizetype(n));
}

void line(const QString& text) {
    QByteArray out = localTimeText();
    out += " kelvo-server: ";
    out += text.toUtf8();
    out += '\n';
    const char* p = out.constData();
    qsizetype left = out.size();
    // write() may take only part of the line, so the loop goes on from the first byte not yet
    // written.
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, size_t(left));
        if (n <= 0)
            return; // a log that cannot be written must not stop the server
        p += n;
        left -= n;
    }
}

QString printable(QByteArrayView bytes, int max) {
    QString out;
    out.reserve(qMin<qsizetype>(bytes.size(), max) + 8);
    const qsizetype n = qMin<qsizetype>(bytes.size(), max);
    for (qsizetype i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // The backslash is escaped too: a client that sends the four characters \x0a is logged as
        // \x5cx0a, which can't be mistaken for a real line feed.
        if (c >= 0x20 && c < 0x7F && c != '\\')
            out += QLatin1Char(char(c));
        else
            out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
    }
    if (bytes.size() > max)
        out += QStringLiteral("...");
    return out;
}

} // namespace ServerLog
