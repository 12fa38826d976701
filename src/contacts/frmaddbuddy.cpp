/*
 * Runs a dialog of two stacked panels, one that takes a user name and one that reports success.
 * cmdAddBuddy_Click checks the name in a fixed order, and refuse() handles the checks that fail
 * once the controls are locked. A name that passes goes into the buddy tree and then to the
 * server, after which the panels are swapped. Closing runs through done(), which takes the dialog
 * off the window list before Qt deletes it.
 */
#include "contacts/frmaddbuddy.h"

#include "contacts/buddytreemodel.h"
#include "desktop/centrewindow.h"
#include "desktop/twips.h"
#include "desktop/windowlist.h"
#include "protocol/appconstants.h"
#include "protocol/errorreporter.h"
#include "protocol/messageservice.h"
#include "protocol/session.h"
#include "wire/wirecodec.h"

#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

QString frmAddBuddy::LimitText() {
    return QStringLiteral("Error: Your buddylist already contains 75 buddies!") + App::CrLf +
           QStringLiteral("You cannot add any more friends until you delete some of your "
                          "current buddies!");
}

QString frmAddBuddy::InvalidNameText() {
    return QStringLiteral("Error: You entered an invalid username:") + App::CrLf +
           QStringLiteral("Usernames can only contain Alpha-Numberic Chars!");
}

QString frmAddBuddy::SuccessText(const QString& name) {
    return QStringLiteral("The user ") + name + QStringLiteral(" was added to your buddy list!");
}

// Services is copied, but its members are references, so the objects behind them and the model
// must outlive the dialog.
frmAddBuddy::frmAddBuddy(const Services& services, BuddyTreeModel& buddies, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint)
    , m_services(services)
    , m_buddies(buddies) {
    setObjectName(FormName);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Caption);
    // A twip is 1/1440 inch, so at 96 dpi the 5760 by 1485 twips come to 384 by 99 pixels.
    setFixedSize(Twips::toPixels(DesignWidth, logicalDpiX()),
                 Twips::toPixels(DesignHeight, logicalDpiY()));
    buildControls();
}

frmAddBuddy::~frmAddBuddy() = default;

void frmAddBuddy::buildControls() {
    const auto px = [this](int twips) { return Twips::toPixels(twips, logicalDpiX()); };
    const auto py = [this](int twips) { return Twips::toPixels(twips, logicalDpiY()); };
    const QRect panel(0, 0, width(), height());

    // The entry panel.
    m_frame[0] = new QFrame(this);
    m_frame[0]->setObjectName(QStringLiteral("frame(0)"));
    m_frame[0]->setGeometry(panel);
    m_lblCapt[0] =
        new QLabel(QStringLiteral("Username Of The Person You Wish To Add:"), m_frame[0]);
    m_lblCapt[0]->setObjectName(QStringLiteral("lblCapt(0)"));
    // As wide as its text needs in the desktop's font, up to the buttons.
    m_lblCapt[0]->setGeometry(
        px(120), py(120), qBound(px(3735), m_lblCapt[0]->sizeHint().width(), px(3840)), py(255));
    txtUName = new QLineEdit(m_frame[0]);
    txtUName->setObjectName(QStringLiteral("txtUName"));
    txtUName->setMaxLength(25);
    txtUName->setGeometry(px(120), py(420), px(3735), py(315));
    m_lblCapt[0]->setBuddy(txtUName);
    cmdAddBuddy = new QPushButton(QStringLiteral("&Add Buddy"), m_frame[0]);
    cmdAddBuddy->setObjectName(QStringLiteral("cmdAddBuddy"));
    cmdAddBuddy->setGeometry(px(4020), py(120), px(1575), py(375));
    // Agrees with the empty name box; the textChanged handler below takes over from here.
    cmdAddBuddy->setEnabled(false);
    cmdAddBuddy->setDefault(true);
    m_cmdExit[1] = new QPushButton(QStringLiteral("&Exit"), m_frame[0]);
    m_cmdExit[1]->setObjectName(QStringLiteral("cmdExit(1)"));
    m_cmdExit[1]->setGeometry(px(4020), py(555), px(1575), py(375));
    // With autoDefault left on, Exit would take over the Enter key from Add Buddy whenever it had
    // the focus.
    m_cmdExit[1]->setAutoDefault(false);

    // The success panel, in the same place, hidden until a buddy was added.
    m_frame[1] = new QFrame(this);
    m_frame[1]->setObjectName(QStringLiteral("frame(1)"));
    m_frame[1]->setGeometry(panel);
    m_lblCapt[2] = new QLabel(QStringLiteral("Success"), m_frame[1]);
    m_lblCapt[2]->setObjectName(QStringLiteral("lblCapt(2)"));
    QFont heading = m_lblCapt[2]->font();
    heading.setPointSize(12);
    heading.setBold(true);
    m_lblCapt[2]->setFont(heading);
    m_lblCapt[2]->setAlignment(Qt::AlignCenter);
    m_lblCapt[2]->setGeometry(0, py(60), width(), py(330));
    m_lblCapt[1] = new QLabel(m_frame[1]);
    m_lblCapt[1]->setObjectName(QStringLiteral("lblCapt(1)"));
    QFont sentence = m_lblCapt[1]->font();
    sentence.setBold(true);
    m_lblCapt[1]->setFont(sentence);
    m_lblCapt[1]->setAlignment(Qt::AlignCenter);
    // The sentence carries a name the user typed: shown as plain text, never as markup.
    m_lblCapt[1]->setTextFormat(Qt::PlainText);
    m_lblCapt[1]->setGeometry(0, py(420), width(), py(255));
    m_cmdExit[0] = new QPushButton(QStringLiteral("&Exit"), m_frame[1]);
    m_cmdExit[0]->setObjectName(QStringLiteral("cmdExit(0)"));
    m_cmdExit[0]->setGeometry((width() - px(1215)) / 2, py(720), px(1215), py(330));
    // An explicit hide keeps this panel hidden when the dialog itself is shown, since show() on a
    // parent skips such children.
    m_frame[1]->hide();

    for (int i = 0; i < 2; ++i) {
        m_frame[i]->setProperty("Index", i);
        m_cmdExit[i]->setProperty("Index", i);
        connect(m_cmdExit[i], &QPushButton::clicked, this, &QWidget::close);
    }
    for (int i = 0; i < 3; ++i)
        m_lblCapt[i]->setProperty("Index", i);

    // textChanged also fires for setText, so a name put in by setUserName enables the button just
    // as typing does.
    connect(txtUName, &QLineEdit::textChanged, this,
            [this](const QString& text) { cmdAddBuddy->setEnabled(!text.isEmpty()); });
    connect(cmdAddBuddy, &QPushButton::clicked, this, &frmAddBuddy::cmdAddBuddy_Click);
}

void frmAddBuddy::setUserName(const QString& name) {
    txtUName->setText(name);
}

void frmAddBuddy::setControlsEnabled(bool enabled) {
    // The search is recursive and covers both panels. Enabling includes the Add Buddy button
    // whatever the box holds, which fits the callers here: they come after the length check, so
    // the name is not empty.
    for (QWidget* control : findChildren<QWidget*>())
        control->setEnabled(enabled);
}

void frmAddBuddy::refuse(const QString& text, const QString& caption) {
    // The controls are unlocked before the message, so the name can be corrected once the box is
    // gone.
    setControlsEnabled(true);
    m_services.messages.ShowMessage(text, MsgBox::Information, caption, this);
}

void frmAddBuddy::cmdAddBuddy_Click() {
    const QString name = txtUName->text();
    // This check runs before the controls are locked, so it returns without refuse(). Four
    // characters are turned away and five go on; nothing is trimmed, so spaces count.
    if (name.size() < MinimumNameLength) {
        m_services.messages.ShowMessage(TooShortText, MsgBox::Information, TooShortCaption, this);
        return;
    }
    setControlsEnabled(false);
    // Both sides are upper-cased, so another spelling of the own name, such as "ANNA" for "Anna",
    // is refused too.
    if (name.toUpper() == m_services.session.CurrentUser().toUpper())
        return refuse(OwnNameText);
    // Two nodes are taken off the count before the comparison: 77 nodes give 75 and are refused,
    // 76 give 74 and pass.
    if (m_buddies.nodeCount() - 2 >= BuddyLimit)
        return refuse(LimitText());
    if (!IsValidName(name))
        return refuse(InvalidNameText());
    if (m_buddies.hasNodeNamed(name))
        return refuse(DuplicateText);

    // The panel swap and m_succeeded come after the send, so a send that throws leaves the entry
    // panel in front and succeeded() false.
    const bool added = reportFailure(m_services.reporter, QString(), [&] {
        m_lblCapt[1]->setText(SuccessText(name));
        const qint32 serial = m_buddies.nextNodeKeySerial();
        m_buddies.addUnconfirmedBuddy(name, serial);
        m_services.session.send(Command::AB(m_services.session.CurrentUser(), name));
        m_frame[0]->hide();
        m_frame[1]->show();
        m_succeeded = true;
    });
    // A failure (the connection is gone) leaves the entry panel usable.
    setControlsEnabled(true);
    // The focus moves after the controls are enabled again, because a disabled button cannot take
    // it.
    if (added)
        m_cmdExit[0]->setFocus(Qt::OtherFocusReason);
}

void frmAddBuddy::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Show events come again when a hidden dialog is shown, and centring then would undo a move by
    // the user.
    if (m_centred)
        return;
    m_centred = true;
    if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen())
        centreWindow(*this, screen->availableGeometry());
}

// Exit, Escape and the title bar's close button all arrive here, because QDialog turns a close of
// the visible dialog into reject() and that into done().
void frmAddBuddy::done(int result) {
    // Closed for good: the next opening creates a new dialog.
    m_services.windows.remove(this);
    QDialog::done(result);
}
