#pragma once

// Typing in any script: `text` goes to `target` one character at a time (a surrogate pair is
// one), as key events that carry the text, the way a keyboard layout of that script sends
// them. The test library's own key clicks know only Latin-1.

#include <QCoreApplication>
#include <QKeyEvent>
#include <QObject>
#include <QString>

inline void typeText(QObject* target, const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString one = text.mid(i, length);
        i += length - 1;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, one);
        QCoreApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, one);
        QCoreApplication::sendEvent(target, &release);
    }
}
