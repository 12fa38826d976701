/*
 * Saves and restores a window's place and size as four text values in twips. One table of key
 * suffixes and member pointers drives both ReadFormPos and WriteFormPos, so the two cannot
 * disagree about which key belongs to which field. Text read back passes through the strict parser
 * TwipsFromText before it is applied, and FormPlacement converts to and from pixels separately.
 */
#include "settings/formpos.h"

#include "desktop/twips.h"
#include "settings/inifile.h"

#include <cmath>
#include <limits>

namespace {

const QString Section = QStringLiteral("FormPos");

struct Key {
    const char* suffix;
    int FormPlacement::*value;
};
// The order here is the order in which the keys are read and written. A new entry is picked up by
// both loops.
constexpr Key Keys[] = {
    {"-Left", &FormPlacement::left},
    {"-Top", &FormPlacement::top},
    {"-Height", &FormPlacement::height},
    {"-Width", &FormPlacement::width},
};

bool isBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

} // namespace

FormPlacement FormPlacement::fromPixels(const QRect& frame, double dpiX, double dpiY) {
    FormPlacement placement;
    placement.left = Twips::fromPixels(frame.x(), dpiX);
    placement.top = Twips::fromPixels(frame.y(), dpiY);
    placement.height = Twips::fromPixels(frame.height(), dpiY);
    placement.width = Twips::fromPixels(frame.width(), dpiX);
    return placement;
}

QRect FormPlacement::toPixels(double dpiX, double dpiY) const {
    return QRect(Twips::toPixels(left, dpiX), Twips::toPixels(top, dpiY),
                 Twips::toPixels(width, dpiX), Twips::toPixels(height, dpiY));
}

// Consumes the text from the left and accepts it only if nothing remains. For " -12.5 " the blanks
// go first, then the sign, whole becomes 12 and fraction 0.5; 12.5 rounds to 12 and the result is
// -12. "5." gives 5, but "1e3" is refused because scanning stops at the "e".
std::optional<int> TwipsFromText(QStringView text) {
    qsizetype i = 0;
    qsizetype end = text.size();
    while (i < end && isBlank(text[i]))
        ++i;
    while (end > i && isBlank(text[end - 1]))
        --end;
    bool negative = false;
    if (i < end && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    double whole = 0;
    int digits = 0;
    // isDigit() also accepts the digits of other scripts, for which subtracting '0' would give a
    // wrong value; the 0x80 limit keeps to ASCII.
    for (; i < end && text[i].isDigit() && text[i].unicode() < 0x80; ++i, ++digits)
        whole = whole * 10 + (text[i].unicode() - '0');
    double fraction = 0;
    if (i < end && text[i] == QLatin1Char('.')) {
        double scale = 0.1;
        for (++i; i < end && text[i].isDigit() && text[i].unicode() < 0x80; ++i, ++digits) {
            fraction += (text[i].unicode() - '0') * scale;
            scale /= 10;
        }
    }
    // Counting digits on both sides of the point lets ".5" through but refuses "", "-" and ".".
    if (i != end || digits == 0)
        return std::nullopt;
    double value = std::nearbyint(whole + fraction); // the default rounding is half to even
    if (negative)
        value = -value;
    // Checked while still a double, as converting an out-of-range double to int is undefined. A
    // digit string long enough to reach infinity is refused here too.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(value);
}

FormPlacement ReadFormPos(const QString& settingsFile, const QString& formName,
                          const FormPlacement& current) {
    FormPlacement placement = current;
    for (const Key& key : Keys) {
        const QString text = ReadINI(Section, formName + QLatin1String(key.suffix),
                                     QString::number(current.*key.value), settingsFile);
        if (const std::optional<int> value = TwipsFromText(text))
            placement.*key.value = *value;
    }
    return placement;
}

bool WriteFormPos(const QString& settingsFile, const QString& formName,
                  const FormPlacement& placement, bool normalState) {
    // False here means that nothing was tried, the same answer as for a refused write.
    if (!normalState)
        return false;
    bool written = true;
    for (const Key& key : Keys) {
        written &= WriteINI(Section, formName + QLatin1String(key.suffix),
                            QString::number(placement.*key.value), settingsFile);
    }
    return written;
}
