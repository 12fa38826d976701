/*
 * Moves the default font between the settings file and typed values. ReadFontSettingsText fetches
 * the five keys as text, and ReadFontSettings then converts that text, leaving a field empty where
 * the conversion throws a Failure. WriteFontSettings goes the other way; it spells the styles with
 * TruthValueText, which also supplies the reader's defaults.
 */
#include "settings/fontsettings.h"

#include "settings/inifile.h"
#include "wire/failure.h"
#include "wire/wirecodec.h"

namespace {

const QString Section = QStringLiteral("Font");
const QString NameKey = QStringLiteral("Name");
const QString SizeKey = QStringLiteral("Size");
const QString BoldKey = QStringLiteral("Bold");
const QString ItalicKey = QStringLiteral("Italic");
const QString UnderlinedKey = QStringLiteral("Underlined");

// Converts `text` into `target`; false (and `target` left empty) when it does not convert.
template <class T, class Convert>
bool convertInto(std::optional<T>& target, const QString& text, Convert convert) {
    // Only a Failure counts as text that does not convert; anything else thrown passes through. A
    // throw comes before the assignment, so the target keeps its earlier state.
    try {
        target = convert(text);
        return true;
    } catch (const Failure&) {
        return false;
    }
}

} // namespace

FontSettingsText ReadFontSettingsText(const QString& settingsFile) {
    const QString no = TruthValueText(false);
    FontSettingsText text;
    text.name = ReadINI(Section, NameKey, QStringLiteral("MS Sans Serif"), settingsFile);
    text.size = ReadINI(Section, SizeKey, QStringLiteral("10"), settingsFile);
    text.bold = ReadINI(Section, BoldKey, no, settingsFile);
    text.italic = ReadINI(Section, ItalicKey, no, settingsFile);
    text.underlined = ReadINI(Section, UnderlinedKey, no, settingsFile);
    return text;
}

SavedFont ReadFontSettings(const QString& settingsFile, FontReadMode mode) {
    const FontSettingsText text = ReadFontSettingsText(settingsFile);
    const auto toSize = [](const QString& t) { return ToInt16(t); };
    const auto toStyle = [](const QString& t) { return ToBoolean(t); };
    const bool stop = mode == FontReadMode::StopAtFailedKey;

    SavedFont font;
    font.name = text.name;
    // The conversion runs before `stop` is tested, so the mode only decides whether later keys are
    // tried. If the size fails, StopAtFailedKey returns with just the name set, while
    // SkipFailedKey goes on to the three styles.
    if (!convertInto(font.size, text.size, toSize) && stop)
        return font;
    if (!convertInto(font.bold, text.bold, toStyle) && stop)
        return font;
    if (!convertInto(font.italic, text.italic, toStyle) && stop)
        return font;
    convertInto(font.underlined, text.underlined, toStyle);
    return font;
}

bool WriteFontSettings(const QString& settingsFile, const QString& name, int size, bool bold,
                       bool italic, bool underlined) {
    bool written = WriteINI(Section, NameKey, name, settingsFile);
    // Unlike &&, &= always evaluates its right side, so one refused key does not keep the later
    // ones from being written.
    written &= WriteINI(Section, SizeKey, QString::number(size), settingsFile);
    written &= WriteINI(Section, BoldKey, TruthValueText(bold), settingsFile);
    written &= WriteINI(Section, ItalicKey, TruthValueText(italic), settingsFile);
    written &= WriteINI(Section, UnderlinedKey, TruthValueText(underlined), settingsFile);
    return written;
}

QString TruthValueText(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}
