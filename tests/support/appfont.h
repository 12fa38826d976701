#pragma once

// The desktop's default font for the time of a test: at the size a row asks for (0 keeps the
// desktop's own), given back when the test ends.

#include <QApplication>
#include <QFont>

class ScopedAppFont {
public:
    explicit ScopedAppFont(int pointSize)
        : m_saved(QApplication::font()) {
        if (pointSize <= 0)
            return;
        QFont font = m_saved;
        font.setPointSize(pointSize);
        QApplication::setFont(font);
    }
    ~ScopedAppFont() { QApplication::setFont(m_saved); }
    ScopedAppFont(const ScopedAppFont&) = delete;
    ScopedAppFont& operator=(const ScopedAppFont&) = delete;

private:
    QFont m_saved;
};
