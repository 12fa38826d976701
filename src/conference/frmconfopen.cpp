/*
 * Runs the small dialog that asks for a room name. Typing switches OK on and off by length; the OK
 * button and Enter both reach cmdOK_Click, which locks the controls, checks the name and hands it
 * to the conference. A refused name or a failed opening unlocks the controls and keeps the dialog
 * open, while success closes it. Closing goes through closeEvent, which takes the dialog out of
 * the shared window list before Qt deletes it.
 */
#include "conference/frmconfopen.h"

#include "conference/conference.h"
#include "conference/conferencetexts.h"
#include "desktop/centrewindow.h"
#include "desktop/desktopservices.h"
#include "desktop/twips.h"
#include "desktop/windowlist.h"
#include "protocol/errorreporter.h"
#include "protocol/messageservice.h"
#include "wire/wirecodec.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

frmConfOpen::frmConfOpen(Conference& conference, QWidget* owner)
    : QDialog(owner,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) // no control box
    , m_conference(conference) {
    setObjectName(QStringLiteral("frmConfOpen"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(ConferenceText::OpenCaption);
    setModal(false);

    m_frame = new QGroupBox(ConferenceText::OpenFrameCaption, this);
    m_frame->setObjectName(QStringLiteral("Frame1"));
    txtConfName = new QLineEdit(m_frame);
    txtConfName->setObjectName(QStringLiteral("txtConfName"));
    txtConfName->setMaxLength(MaximumRoomNameLength);
    cmdOK = new QPushButton(QStringLiteral("&OK"), m_frame);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setEnabled(false);
    // Push buttons in a dialog are auto-default unless told otherwise; switched off on both, so
    // neither becomes the button Enter presses.
    cmdOK->setAutoDefault(false);
    cmdCancel = new QPushButton(QStringLiteral("&Cancel"), m_frame);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setAutoDefault(false);

    auto* row = new QHBoxLayout(m_frame);
    row->setContentsMargins(4, 2, 4, 4);
    row->addWidget(txtConfName, 1);
    row->addWidget(cmdOK);
    row->addWidget(cmdCancel);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 2, 4, 4);
    outer->addWidget(m_frame);

    connect(txtConfName, &QLineEdit::textChanged, this, &frmConfOpen::txtConfName_Change);
    connect(cmdOK, &QPushButton::clicked, this, &frmConfOpen::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmConfOpen::cmdCancel_Click);
    txtConfName->installEventFilter(this);

    // Each axis uses its own DPI. At 96 DPI the designed 4845 x 1005 twips are 323 x 67 pixels,
    // and the layout's minimum wins where a larger font needs more.
    const QSize designed(Twips::toPixels(DesignedWidthTwips, logicalDpiX()),
                         Twips::toPixels(DesignedHeightTwips, logicalDpiY()));
    resize(designed.expandedTo(minimumSizeHint()));
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        centreWindow(*this, screen->availableGeometry());
}

// Counts the characters as typed, spaces included. Which characters are allowed is checked only in
// cmdOK_Click.
void frmConfOpen::txtConfName_Change() {
    cmdOK->setEnabled(txtConfName->text().size() >= MinimumRoomNameLength);
}

void frmConfOpen::enableControls(bool text, bool ok, bool cancel) {
    txtConfName->setEnabled(text);
    cmdOK->setEnabled(ok);
    cmdCancel->setEnabled(cancel);
}

void frmConfOpen::cmdOK_Click() {
    const ConferenceServices& ctx = m_conference.services();
    // Locked while the name is handled; from here on each way out must either unlock the controls
    // or close the dialog.
    enableControls(false, false, false);
    const QString name = txtConfName->text();
    // Enter in the name box calls this method directly, even while OK is disabled, so the length
    // has to be checked here too.
    if (name.size() < MinimumRoomNameLength) {
        ctx.beeper.Beep();
        // OK stays off because the text is still too short; the next edit sets it again. The box
        // must be enabled before setFocus, as a disabled widget cannot take the focus.
        enableControls(true, false, true);
        txtConfName->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (!IsValidName(name)) {
        enableControls(true, true, true);
        ctx.messages.ShowMessage(ConferenceText::invalidRoomNameText(), MsgBox::Information,
                                 ConferenceText::InputErrorCaption, this);
        txtConfName->setFocus(Qt::OtherFocusReason);
        return;
    }
    try {
        m_conference.OpenRoom(name);
    } catch (const Failure& failure) {
        // The sequence stops where it failed. A send on a closed connection still takes the
        // client to its logged-out state; the dialog stays usable.
        if (failure.number() == Failure::NotConnected)
            ctx.reporter.ReportError(failure);
        enableControls(true, true, true);
        return;
    } catch (...) {
        // Other exceptions stop here as well, since Qt does not support exceptions leaving a slot
        // through its event loop.
        enableControls(true, true, true);
        return;
    }
    close();
}

void frmConfOpen::cmdCancel_Click() {
    close();
}

void frmConfOpen::closeEvent(QCloseEvent* event) {
    // Gone from the open windows at once: the next opening builds a new dialog.
    m_conference.services().windows.remove(this);
    event->accept();
}

bool frmConfOpen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == txtConfName && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            cmdOK_Click();
            // True consumes the key, so neither the line edit nor the dialog handles it a second
            // time.
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            close();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Only the name box has keys of its own; the dialog adds none (no default button, and Escape
// closes it only from the name box).
void frmConfOpen::keyPressEvent(QKeyEvent* event) {
    // Goes past QDialog's own handler on purpose: that one would press a default button on Enter
    // and reject the dialog on Escape.
    QWidget::keyPressEvent(event);
}
