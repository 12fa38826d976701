#pragma once

// The "Font" keys of the settings file: the default font of outgoing messages, read by the
// settings dialog and by every conversation window when it opens, written by the settings
// dialog's Save.

#include <QString>

#include <optional>

// The five keys as the file holds them, read in the order "Name", "Size", "Bold", "Italic",
// "Underlined", each with its default ("MS Sans Serif", "10", "False", "False", "False").
struct FontSettingsText {
    QString name;
    QString size;
    QString bold;
    QString italic;
    QString underlined;
};
FontSettingsText ReadFontSettingsText(const QString& settingsFile);

// The keys converted to the font toolbar's property types: the size as a whole number, the
// styles as truth values ("True"/"False" in any letter case, or a number: 0 false, any other
// true). A key that does not convert is left empty, so the toolbar keeps its own value.
struct SavedFont {
    std::optional<QString> name;
    std::optional<qint16> size;
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<bool> underlined;
};

enum class FontReadMode {
    SkipFailedKey,  // the settings dialog: only the key that does not convert is skipped
    StopAtFailedKey // a conversation window: that key and every later one are skipped
};
SavedFont ReadFontSettings(const QString& settingsFile, FontReadMode mode);

// Writes the five keys in the same order: the name as text, the size as a whole number, the
// styles as "True" or "False". True when every key reached the file.
bool WriteFontSettings(const QString& settingsFile, const QString& name, int size, bool bold,
                       bool italic, bool underlined);

// "True" or "False", the form in which truth values are written.
QString TruthValueText(bool value);
