// Feeds random bytes through the server's conversions between its UTF-8 and the Windows-1252
// of plain peers, and checks:
//  - read as a plain peer's bytes, they become valid UTF-8 that converts back to exactly them;
//  - read as UTF-8, they become one byte per character (a broken sequence counts as one "?"),
//    with "lossy" exactly when a "?" stands for something that was not a "?";
//  - fitsCp1252 agrees with "lossy".

#include "wire/wirecodec.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    const QByteArray utf8 = Wire::utf8FromCp1252(bytes);
    check(QString::fromUtf8(utf8).toUtf8() == utf8, "plain bytes become valid UTF-8");
    bool lossy = true;
    check(Wire::cp1252FromUtf8(utf8, &lossy) == bytes && !lossy, "and come back unchanged");

    const QByteArray plain = Wire::cp1252FromUtf8(bytes, &lossy);
    check(lossy == !Wire::fitsCp1252(bytes), "fitsCp1252 agrees");
    const QString text = QString::fromUtf8(bytes);
    qsizetype characters = 0;
    qsizetype questionMarks = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        ++characters;
        questionMarks += text.at(i) == QLatin1Char('?');
    }
    check(plain.size() == characters, "one byte per character");
    check(lossy == (plain.count('?') > questionMarks), "lossy exactly when a ? was put in");
    if (!lossy)
        check(Wire::utf8FromCp1252(plain) == text.toUtf8(), "what fits comes back as the text");
    return 0;
}
