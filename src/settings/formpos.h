#pragma once

// The "FormPos" keys of the settings file: the saved place and size of a window, kept under
// the window's form name followed by "-Left", "-Top", "-Height" and "-Width", in twips. All
// private-message windows share the form name "frmPM" and so one placement.

#include <QRect>
#include <QString>
#include <QStringView>

#include <optional>

struct FormPlacement {
    int left = 0; // twips
    int top = 0;
    int height = 0;
    int width = 0;

    bool operator==(const FormPlacement& other) const {
        return left == other.left && top == other.top && height == other.height &&
               width == other.width;
    }

    // The window's outer rectangle in pixels and back, at the screen's logical dots per inch
    // of each axis.
    static FormPlacement fromPixels(const QRect& frame, double dpiX, double dpiY);
    QRect toPixels(double dpiX, double dpiY) const;
};

// Reads the four keys in the order "-Left", "-Top", "-Height", "-Width", each with the
// window's current value as the default. A value that is not a number is not applied: that
// property keeps its current value, and no message is shown.
FormPlacement ReadFormPos(const QString& settingsFile, const QString& formName,
                          const FormPlacement& current);

// Writes the four keys in the same order, but only when the window is in its normal state
// (neither minimised nor maximised), so that the last normal placement stays. True when the
// placement was written.
bool WriteFormPos(const QString& settingsFile, const QString& formName,
                  const FormPlacement& placement, bool normalState);

// A stored twips value: optional blanks, an optional sign, digits and an optional fraction,
// rounded half to even to a whole number. Empty when the text is not such a number or lies
// outside the range of int. (Twips of a wide screen exceed the 16-bit range, so this is not
// the 16-bit conversion of the check-box values.)
std::optional<int> TwipsFromText(QStringView text);
