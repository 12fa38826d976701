#include "conference/frminvconf.h"

#include "app/clientcontext.h"
#include "app/windowregistry.h"
#include "conference/conference.h"
#include "conference/conferencetexts.h"
#include "desktop/centrewindow.h"
#include "settings/twips.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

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

    // The message box shows at least two lines of the message.
    txtMsg->setMinimumHeight(2 * txtMsg->fontMetrics().lineSpacing() + 2 * txtMsg->frameWidth() +
                             qRound(2 * txtMsg->document()->documentMargin()));
    fitToTexts();
}

void frmInvConf::fitToTexts() {
    const QSize designed(Twips::toPixels(DesignedWidthTwips, logicalDpiX()),
                         Twips::toPixels(DesignedHeightTwips, logicalDpiY()));
    const int width = qMax(designed.width(), minimumSizeHint().width());
    // The wrapped labels take the lines they need at this width.
    const int height = qMax(designed.height(), layout()->totalMinimumHeightForWidth(width));
    setFixedSize(width, height);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        centreWindow(*this, screen->availableGeometry());
}

void frmInvConf::LoadMsg() {
    lblCapt0->setText(ConferenceText::invitationSentence(m_strFromWho, m_strConfName));
    fitToTexts();
}

void frmInvConf::setMessage(const QString& text) {
    QString plain = text;
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    txtMsg->setPlainText(plain);
}

QString frmInvConf::message() const {
    return txtMsg->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}

void frmInvConf::bringToFront() {
    show();
    raise();
    activateWindow();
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
    m_conference.context().windows.remove(this);
    event->accept();
}
