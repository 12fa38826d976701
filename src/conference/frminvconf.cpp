#include "conference/frminvconf.h"

#include "conference/conference.h"
#include "conference/conferencetexts.h"
#include "desktop/captionwidth.h"
#include "desktop/centrewindow.h"
#include "desktop/presentwindow.h"
#include "desktop/twips.h"
#include "desktop/windowlist.h"

#include <QCloseEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextLayout>
#include <QTextOption>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>

namespace {

// Names and texts here come from other users: never read as markup.
QLabel* plainLabel(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

frmInvConf::frmInvConf(Conference& conference, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::MSWindowsFixedSizeDialogHint)
    , m_conference(conference) {
    setObjectName(QStringLiteral("frmInvConf"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(ConferenceText::InvitationDialogCaption);
    setModal(false);

    lblCapt0 = plainLabel(QString(), "lblCapt0", this);
    lblMessage = plainLabel(ConferenceText::InvitationMessageLabel, "lblMessage", this);
    txtMsg = new QPlainTextEdit(this);
    txtMsg->setObjectName(QStringLiteral("txtMsg"));
    txtMsg->setReadOnly(true);
    lblCapt1 = plainLabel(ConferenceText::InvitationQuestion, "lblCapt1", this);
    // The question stays on one line beside its buttons; the dialog is made wide enough.
    lblCapt1->setWordWrap(false);
    cmdNo = new QPushButton(QStringLiteral("&No"), this);
    cmdNo->setObjectName(QStringLiteral("cmdNo"));
    cmdNo->setAutoDefault(false);
    cmdYes = new QPushButton(QStringLiteral("&Yes"), this);
    cmdYes->setObjectName(QStringLiteral("cmdYes"));
    cmdYes->setAutoDefault(false);

    auto* question = new QHBoxLayout;
    question->addWidget(lblCapt1, 1);
    question->addWidget(cmdNo);
    question->addWidget(cmdYes);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(lblCapt0);
    layout->addWidget(lblMessage);
    layout->addWidget(txtMsg, 1);
    layout->addLayout(question);

    connect(cmdYes, &QPushButton::clicked, this, &frmInvConf::cmdYes_Click);
    connect(cmdNo, &QPushButton::clicked, this, &frmInvConf::cmdNo_Click);

    fitToTexts();
}

// Every text shows whole with the desktop's font, and the dialog grows with it: at least the
// designed size, as wide as the caption and the one-line question beside its buttons need, and
// as tall as the wrapped invitation sentence and the whole message need (the message box
// scrolls only past MaxMessageLines lines).
void frmInvConf::fitToTexts() {
    const QSize designed(Twips::toPixels(DesignedWidthTwips, logicalDpiX()),
                         Twips::toPixels(DesignedHeightTwips, logicalDpiY()));
    const QMargins margins = layout()->contentsMargins();
    const int width = std::max({designed.width(), minimumSizeHint().width(), CaptionWidth(*this)});

    // The message's lines at the box's width.
    const int boxWidth = width - margins.left() - margins.right();
    // (Less a scroll bar's width, which the box may show while it is laid out.)
    const int textWidth = boxWidth - 2 * txtMsg->frameWidth() -
                          qRound(2 * txtMsg->document()->documentMargin()) -
                          style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    QTextOption wrapping;
    wrapping.setWrapMode(txtMsg->wordWrapMode());
    const int emptyLine = qCeil(QFontMetricsF(txtMsg->font()).height());
    int lines = 0;
    int linesHeight = 0;
    for (const QString& line : txtMsg->toPlainText().split(QLatin1Char('\n'))) {
        QTextLayout layout(line, txtMsg->font());
        layout.setTextOption(wrapping);
        layout.beginLayout();
        int height = 0;
        for (QTextLine piece = layout.createLine(); piece.isValid(); piece = layout.createLine()) {
            piece.setLineWidth(qMax(1, textWidth));
            height += qCeil(piece.height());
            ++lines;
        }
        layout.endLayout();
        if (line.isEmpty() && height == 0) {
            height = emptyLine;
            ++lines;
        }
        linesHeight += height;
        if (lines >= MaxMessageLines)
            break;
    }
    linesHeight = qMax(linesHeight, MinMessageLines * emptyLine);
    txtMsg->setMinimumHeight(linesHeight + 2 * txtMsg->frameWidth() +
                             qCeil(2 * txtMsg->document()->documentMargin()) + 2);

    // The wrapped labels take the lines they need at this width.
    const int height = qMax(designed.height(), layout()->totalMinimumHeightForWidth(width));
    setFixedSize(width, height);
    // Centred on the screen when it opens; a refreshed invitation stays where it is.
    if (!isVisible()) {
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            centreWindow(*this, screen->availableGeometry());
    }
}

void frmInvConf::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // (The caption is set first, before the controls are there.)
    if ((event->type() == QEvent::WindowTitleChange || event->type() == QEvent::FontChange) &&
        layout())
        fitToTexts();
}

void frmInvConf::LoadMsg() {
    lblCapt0->setText(ConferenceText::invitationSentence(m_strFromWho, m_strConfName));
    fitToTexts();
}

void frmInvConf::setMessage(const QString& text) {
    QString plain = text;
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    txtMsg->setPlainText(plain);
    fitToTexts();
}

QString frmInvConf::message() const {
    return txtMsg->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}

void frmInvConf::bringToFront() {
    drawAttention(*this);
}

void frmInvConf::cmdYes_Click() {
    m_conference.AcceptInvitation(m_strConfName);
    close();
}

void frmInvConf::cmdNo_Click() {
    close();
}

void frmInvConf::closeEvent(QCloseEvent* event) {
    if (event->spontaneous()) {
        event->ignore();
        return;
    }
    m_strConfName.clear();
    m_strFromWho.clear();
    m_conference.services().windows.remove(this);
    event->accept();
}
