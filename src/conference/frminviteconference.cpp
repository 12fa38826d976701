/*
 * Lets the user tick online buddies and sends them one invitation to a room. The constructor
 * builds the controls, fills the list once through Form_Load and then fixes the size from the
 * measured texts. Ticks and edits both lead to updateInviteButton, so Invite is enabled only with
 * a ticked buddy and some text. Pressing it checks the room's limit, gathers the ticked names and
 * sends them with the text. The room name is set from outside after construction, and without it
 * nothing is sent.
 */
#include "conference/frminviteconference.h"

#include "conference/conference.h"
#include "conference/conferencemembers.h"
#include "conference/conferencetexts.h"
#include "conference/frmconf.h"
#include "conference/invitationtextbox.h"
#include "contacts/buddytreemodel.h"
#include "desktop/captionwidth.h"
#include "desktop/centrewindow.h"
#include "desktop/desktopservices.h"
#include "desktop/twips.h"
#include "desktop/windowlist.h"
#include "protocol/errorreporter.h"
#include "protocol/messageservice.h"
#include "protocol/session.h"
#include "wire/wirecodec.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

frmInviteConference::frmInviteConference(Conference& conference, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::MSWindowsFixedSizeDialogHint)
    , m_conference(conference) {
    setObjectName(QStringLiteral("frmInviteConference"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(ConferenceText::InviteCaption);
    setModal(false);

    tvUsers = new QTreeWidget(this);
    tvUsers->setObjectName(QStringLiteral("tvUsers"));
    tvUsers->setHeaderHidden(true);
    tvUsers->setRootIsDecorated(false);
    tvUsers->setUniformRowHeights(true);
    tvUsers->setColumnCount(1);

    txtSendMsg = new InvitationTextBox(MaximumInvitationLength, this);
    txtSendMsg->setObjectName(QStringLiteral("txtSendMsg"));
    // Set before the signals are connected, so this first text does not run updateInviteButton;
    // Form_Load does that once the list is filled.
    txtSendMsg->setText(ConferenceText::DefaultInvitationText);

    cmdInvite = new QPushButton(QStringLiteral("Invite Selected Users"), this);
    cmdInvite->setObjectName(QStringLiteral("cmdInvite"));
    cmdInvite->setEnabled(false);
    cmdInvite->setAutoDefault(false);
    cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdInvite, 1);
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(tvUsers, 3);
    layout->addWidget(txtSendMsg, 1);
    layout->addLayout(buttons);

    // A changed tick box arrives as itemChanged, so this connection covers ticking and unticking.
    connect(tvUsers, &QTreeWidget::itemChanged, this, &frmInviteConference::updateInviteButton);
    connect(txtSendMsg, &QPlainTextEdit::textChanged, this,
            &frmInviteConference::updateInviteButton);
    connect(cmdInvite, &QPushButton::clicked, this, &frmInviteConference::cmdInvite_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmInviteConference::cmdCancel_Click);

    // Runs before the caller can set the room name, so the list has to rely on the open conference
    // window and not on m_strConfName.
    Form_Load();

    // Every text shows whole with the desktop's font, and the dialog grows with it: the
    // caption, and each line of the invitation text on a line of its own in the text box.
    const QFontMetrics metrics(txtSendMsg->font());
    int widest = 0;
    int lines = 0;
    for (const QString& line :
         ConferenceText::DefaultInvitationText.split(QStringLiteral("\r\n"))) {
        widest = qMax(widest, metrics.horizontalAdvance(line));
        ++lines;
    }
    const QMargins margins = layout->contentsMargins();
    // What the box needs besides its text: frame and document margin on both sides, a scroll bar
    // and 4 spare pixels. With a frame of 1, a margin of 4 and a scroll bar of 16 that is 2 + 8 +
    // 16 + 4 = 30, added to the width and the height alike.
    const int chrome = 2 * txtSendMsg->frameWidth() +
                       qRound(2 * txtSendMsg->document()->documentMargin()) +
                       style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4;
    txtSendMsg->setMinimumSize(widest + chrome, lines * metrics.lineSpacing() + chrome);
    const QSize designed(Twips::toPixels(DesignedWidthTwips, logicalDpiX()),
                         Twips::toPixels(DesignedHeightTwips, logicalDpiY()));
    QSize size = designed.expandedTo(minimumSizeHint());
    // The widest need wins. At 96 DPI the designed width is 267 pixels; a 200 pixel line with 30
    // of chrome and margins of 6 needs 242, so it alone would not widen the dialog.
    size.setWidth(std::max(
        {size.width(), CaptionWidth(*this), widest + chrome + margins.left() + margins.right()}));
    setFixedSize(size);
    // Centred over the owner's top-level window; with no owner, the placing is left to Qt.
    if (owner)
        centreWindow(*this, owner->window()->frameGeometry());
}

// Without a buddy list the tree stays empty and Invite stays disabled. Without a conference window
// no buddy is left out as a member.
void frmInviteConference::Form_Load() {
    if (const BuddyTreeModel* buddies = m_conference.links().buddies) {
        const frmConf* conference = m_conference.conferenceWindow();
        QList<QTreeWidgetItem*> items;
        for (const BuddyTreeModel::Buddy& buddy : buddies->buddies()) {
            // Online buddies only: group nodes and offline buddies have keys beginning "f".
            if (buddy.key.isEmpty() || buddy.key.startsWith(QLatin1Char('f')))
                continue;
            // Members are matched by the buddy's text, the same text that the row shows and
            // inviteeList later sends.
            if (conference && conference->members().contains(buddy.text))
                continue;
            auto* item = new QTreeWidgetItem(QStringList{buddy.text});
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable |
                           Qt::ItemNeverHasChildren);
            // The checkable flag alone shows no tick box; the item needs a check state as well.
            item->setCheckState(0, Qt::Unchecked);
            items.append(item);
        }
        // The tree's signals are held back while the rows go in. The blocker ends with this block,
        // and the call below sets the button once for the finished list.
        const QSignalBlocker quiet(tvUsers);
        tvUsers->addTopLevelItems(items);
    }
    updateInviteButton();
}

// The loop ends at the first ticked row, as one is enough. Text made only of spaces still counts
// as text.
void frmInviteConference::updateInviteButton() {
    bool ticked = false;
    for (int i = 0; i < tvUsers->topLevelItemCount() && !ticked; ++i)
        ticked = tvUsers->topLevelItem(i)->checkState(0) == Qt::Checked;
    cmdInvite->setEnabled(ticked && !txtSendMsg->text().isEmpty());
}

// The rows are flat, so walking the top level finds each tick; the names come out in the order
// shown.
QString frmInviteConference::inviteeList() const {
    QStringList names;
    for (int i = 0; i < tvUsers->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = tvUsers->topLevelItem(i);
        if (item->checkState(0) == Qt::Checked)
            names.append(item->text(0));
    }
    return BuildNameList(names);
}

void frmInviteConference::cmdInvite_Click() {
    const ConferenceServices& ctx = m_conference.services();
    const frmConf* conference = m_conference.conferenceWindow();
    const int members = conference ? conference->members().count() : 0;
    // Only the members already present count against the limit.
    if (ctx.session.MaxConfUsers() <= members) {
        ctx.messages.ShowMessage(ConferenceText::RoomAtLimitText, MsgBox::Information, QString(),
                                 this);
        return;
    }
    const QString list = inviteeList();
    // An empty room name or list would make an invitation to nowhere or to nobody, so it beeps
    // instead.
    if (!m_strConfName.isEmpty() && !list.isEmpty()) {
        reportFailure(ctx.reporter, QString(), [&] {
            // text() gives the line breaks as CR LF, and InvitationTextFromTyped converts the text
            // before it enters the command.
            ctx.session.send(Command::CI(ctx.session.CurrentUser(), list, m_strConfName,
                                         InvitationTextFromTyped(txtSendMsg->text())));
        });
    } else {
        ctx.beeper.Beep();
    }
    // Reached after the send and after the beep alike.
    close();
}

void frmInviteConference::cmdCancel_Click() {
    close();
}

// Both buttons and Escape end in close(), so taking the dialog off the window list here covers
// them all.
void frmInviteConference::closeEvent(QCloseEvent* event) {
    m_conference.services().windows.remove(this);
    event->accept();
}
