/*
 * Builds the about dialog from application constants and an icon file. showFor() is the way in: it
 * reuses the box registered in the window list or makes and registers one, then brings it to the
 * front. Closing the box emits finished, which takes it off the list, so a later search does not
 * find a box about to be destroyed.
 */
#include "desktop/frmabout.h"

#include "desktop/presentwindow.h"
#include "desktop/windowlist.h"
#include "protocol/appconstants.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>

namespace {
constexpr int LogoSize = 48;
constexpr int Margin = 12;
} // namespace

frmAbout::frmAbout(const QString& iconFile, QWidget* owner)
    : QDialog(owner) {
    setObjectName(QStringLiteral("frmAbout"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle(caption());

    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("lblInfo"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_label->setText(QString(aboutText()).replace(App::CrLf, QStringLiteral("\n")));

    m_logo = new QLabel(this);
    m_logo->setObjectName(QStringLiteral("picLogo"));
    m_logo->setGeometry(Margin, Margin, LogoSize, LogoSize);
    const QPixmap icon(iconFile);
    if (!icon.isNull()) {
        m_logo->setPixmap(
            icon.scaled(LogoSize, LogoSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        setWindowIcon(icon);
    }
    // The text starts beside the logo; the label itself covers the whole box.
    m_label->setContentsMargins(Margin + LogoSize + Margin, Margin, Margin, Margin);
    m_logo->raise();

    // The floor is 400 by 72 pixels (48 + 2 * 12), so the logo fits with its margins even when the
    // text needs less.
    resize(m_label->sizeHint().expandedTo(QSize(400, LogoSize + 2 * Margin)));
}

frmAbout* frmAbout::showFor(WindowList& windows, QWidget* owner, const QString& iconFile) {
    QWidget* ownerWindow = owner ? owner->window() : nullptr;
    frmAbout* box = windows.find<frmAbout>();
    if (!box) {
        box = new frmAbout(iconFile, ownerWindow);
        windows.add(box);
        // Closed for good (it is deleted soon): the next opening builds a new one.
        QObject::connect(box, &QDialog::finished, &windows,
                         [&windows, box] { windows.remove(box); });
    } else if (box->parentWidget() != ownerWindow) {
        // Passing the flags keeps the box a window; setParent() without them would embed it in the
        // owner. Changing the parent hides it, and presentWindow() below shows it again.
        box->setParent(ownerWindow, box->windowFlags());
    }
    presentWindow(*box);
    return box;
}

QString frmAbout::caption() {
    return QStringLiteral("About \"") + App::Title + QLatin1Char('"');
}

QString frmAbout::aboutText() {
    // Empty entries become blank lines. The arg() calls fill %1, %2 and %3 in turn, so 1, 2 and 3
    // would give "Version: 1.2.3".
    const QStringList lines{
        QStringLiteral("About ") + App::Title,
        QStringLiteral("Version: %1.%2.%3")
            .arg(App::VersionMajor)
            .arg(App::VersionMinor)
            .arg(App::VersionRevision),
        QString(),
        QStringLiteral("Email: ") + Email,
        QStringLiteral("Website: ") + Website,
        QString(),
        Copyright,
        Trademark,
    };
    return lines.join(App::CrLf);
}

void frmAbout::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The label follows the whole client area; its left margin of 72 (12 + 48 + 12) keeps the text
    // clear of the logo.
    m_label->setGeometry(rect());
}

void frmAbout::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}
