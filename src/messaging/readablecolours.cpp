#include "messaging/readablecolours.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QVarLengthArray>

#include <cmath>

namespace ReadableColours {

namespace {

qreal linear(qreal channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

} // namespace

qreal luminance(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) +
           0.0722 * linear(rgb.blueF());
}

qreal contrast(const QColor& a, const QColor& b) {
    const qreal la = luminance(a);
    const qreal lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

bool isDark(const QColor& page) {
    // Below this luminance white text has more contrast on the page than black text.
    return luminance(page) < 0.179;
}

QColor onDarkPage(const QColor& colour, const QColor& page) {
    if (contrast(colour, page) >= MinimumContrast)
        return colour;
    float hue = 0;
    float saturation = 0;
    float lightness = 0;
    float alpha = 1;
    colour.toHsl().getHslF(&hue, &saturation, &lightness, &alpha);
    if (hue < 0) // a grey has no hue of its own
        hue = 0;
    const auto shade = [&](float l) { return QColor::fromHslF(hue, saturation, l, alpha); };
    if (contrast(shade(1), page) < MinimumContrast)
        return QColor::fromRgbF(1, 1, 1, alpha);
    // Lighter is more contrast on a dark page: the least lightness that reaches it.
    float low = lightness;
    float high = 1;
    for (int step = 0; step < 20; ++step) {
        const float middle = (low + high) / 2;
        if (contrast(shade(middle), page) >= MinimumContrast)
            high = middle;
        else
            low = middle;
    }
    return shade(high);
}

void applyToDocument(QTextDocument& doc, const QColor& page) {
    struct Change {
        int position;
        int length;
        QColor colour;
    };
    QVarLengthArray<Change, 16> changes;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat() || format.foreground().style() == Qt::NoBrush)
                continue;
            const QColor shown = onDarkPage(format.foreground().color(), page);
            if (shown != format.foreground().color())
                changes.append({fragment.position(), fragment.length(), shown});
        }
    }
    for (const Change& change : changes) {
        QTextCursor cursor(&doc);
        cursor.setPosition(change.position);
        cursor.setPosition(change.position + change.length, QTextCursor::KeepAnchor);
        QTextCharFormat format;
        format.setForeground(change.colour);
        cursor.mergeCharFormat(format);
    }
}

} // namespace ReadableColours
