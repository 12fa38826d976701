#pragma once

// The fixed colours of a conversation (the senders' names, the notices, the links, the text
// that has no colour of its own) are chosen for a white page. On a dark page they are shown as
// readable equivalents: the same hue and saturation, only as much lighter as it takes to reach
// the contrast that text needs (4.5 to 1 against the page). Only what is shown changes; the
// markup, what is copied and what is saved keep the colours as they were written.

#include <QColor>

class QTextDocument;

namespace ReadableColours {

// The contrast that text needs against its background.
constexpr qreal MinimumContrast = 4.5;

// The relative luminance of a colour (0 black to 1 white), as contrast is measured with it.
qreal luminance(const QColor& colour);
// The contrast of two colours, 1 (none) to 21 (black on white).
qreal contrast(const QColor& a, const QColor& b);
// True when light text reads better than dark text on `page`.
bool isDark(const QColor& page);

// `colour` as it is shown on the dark `page`: itself when it has the contrast already, else
// the least lighter colour of the same hue and saturation that has it (white when none has).
QColor onDarkPage(const QColor& colour, const QColor& page);

// Every colour of the characters of `doc` as shown on the dark `page`.
void applyToDocument(QTextDocument& doc, const QColor& page);

} // namespace ReadableColours
