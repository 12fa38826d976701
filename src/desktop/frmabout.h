#pragma once

#include <QDialog>
#include <QString>

class QLabel;

// The about box: the program's icon, its name and version, how to reach its developers, and
// the copyright and trademark notes. There is one at most, like every single window: opened
// without blocking, owned by the window that asked for it last; Esc closes it, and closing
// destroys it, so the next opening is built afresh.
class WindowList;

class frmAbout : public QDialog {
    Q_OBJECT
public:
    static inline const QString Email = QStringLiteral("kelvo@localhost");
    static inline const QString Website = QStringLiteral("http://localhost/");
    static inline const QString Copyright =
        QStringLiteral("Copyright (C) 2026 The Kelvo developers. All rights reserved.");
    static inline const QString Trademark =
        QStringLiteral("Kelvo is a trademark of the Kelvo developers.");

    // `iconFile` is the program's icon; the logo stays empty when it cannot be read.
    explicit frmAbout(const QString& iconFile, QWidget* owner = nullptr);

    // The one about box, in front and owned by `owner`'s window: the open one (handed over
    // to that window when another one owns it), or a new one, registered in `windows`.
    static frmAbout* showFor(WindowList& windows, QWidget* owner, const QString& iconFile);

    // "About \"Kelvo - I.M. Client\"".
    static QString caption();
    // The label's lines joined by CR LF.
    static QString aboutText();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* m_logo = nullptr;
    QLabel* m_label = nullptr;
};
