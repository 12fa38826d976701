/*
 * Turns a numeric style into a QMessageBox, waits for the answer and maps it to a MsgBox value.
 * The style packs three fields: the buttons in the low three bits, the icon in bits 4 to 6 and a
 * modal flag in bit 12.
 */
#include "desktop/messageboxservice.h"

#include "protocol/appconstants.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

int MessageBoxService::ShowMessage(const QString& text, int style, const QString& caption,
                                   QObject* owner) {
    QWidget* parent = qobject_cast<QWidget*>(owner);
    if (parent)
        parent = parent->window();
    // exec() runs a nested event loop in which the owner, and the box with it, may be destroyed.
    // The QPointer is then null and the delete below does nothing.
    QPointer<QMessageBox> box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    box->setWindowTitle(caption.isEmpty() ? App::Title : caption);
    // Lines are joined by CR LF in the client's texts; the label wants plain line feeds.
    box->setTextFormat(Qt::PlainText);
    box->setText(QString(text).replace(App::CrLf, QStringLiteral("\n")));

    // For example, 0x24 gives buttons 4 (Yes and No) and icon 0x20 (Question). Button values
    // without a case, such as 2 or 5, show only Ok.
    const int buttons = style & 0x7;
    const int icon = style & 0x70;
    switch (icon) {
    case 0x10:
        box->setIcon(QMessageBox::Critical);
        break;
    case 0x20:
        box->setIcon(QMessageBox::Question);
        break;
    case 0x30:
        box->setIcon(QMessageBox::Warning);
        break;
    case 0x40:
        box->setIcon(QMessageBox::Information);
        break;
    default:
        box->setIcon(QMessageBox::NoIcon);
        break;
    }
    switch (buttons) {
    case 1:
        box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case 3:
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    case 4:
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    default:
        box->setStandardButtons(QMessageBox::Ok);
        break;
    }
    // 4096 (system modal): modal for the whole application and above other windows.
    if (style & 0x1000) {
        box->setWindowModality(Qt::ApplicationModal);
        box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }

    const int pressed = box->exec();
    delete box.data();
    switch (pressed) {
    case QMessageBox::Yes:
        return MsgBox::Yes;
    case QMessageBox::No:
        return MsgBox::No;
    case QMessageBox::Cancel:
        return MsgBox::Cancel;
    default:
        return MsgBox::Ok;
    }
}
