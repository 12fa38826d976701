/*
 * Lets the user pick one user name, from a tickable copy of the buddy tree or from a text box, and
 * passes it to the ConversationLink. The constructor builds and connects the controls, then
 * Form_Load fills the list once; later changes in the buddy tree are not followed. The radio
 * buttons choose which half is live, and the tick and text handlers enable or disable Open to
 * match it. Opening and cancelling both end in done(), which empties the list and leaves the
 * WindowList.
 */
#include "contacts/frmsendpm.h"

#include "contacts/buddytreemodel.h"
#include "contacts/imagelist.h"
#include "desktop/centrewindow.h"
#include "desktop/twips.h"
#include "desktop/windowlinks.h"
#include "desktop/windowlist.h"
#include "wire/wirecodec.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTreeWidget>

namespace {

// A typed user name opens a window when it is longer than this.
constexpr int ShortestRefusedLength = 4;

} // namespace

frmSendPM::frmSendPM(WindowList& windows, const BuddyTreeModel& buddies, const ImageList* images,
                     ConversationLink& conversations, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint)
    , m_windows(windows)
    , m_buddies(buddies)
    , m_images(images)
    , m_conversations(conversations) {
    setObjectName(FormName);
    // The dialog deletes itself after closing, so it must be created with new and not be used
    // through a plain pointer afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Caption);
    // A twip is 1/1440 inch: at 96 dpi 15 twips make a pixel, so 3990 by 4080 becomes 266 by 272.
    setFixedSize(Twips::toPixels(DesignWidth, logicalDpiX()),
                 Twips::toPixels(DesignHeight, logicalDpiY()));
    buildControls();
    Form_Load();
}

frmSendPM::~frmSendPM() = default;

void frmSendPM::buildControls() {
    const auto px = [this](int twips) { return Twips::toPixels(twips, logicalDpiX()); };
    const auto py = [this](int twips) { return Twips::toPixels(twips, logicalDpiY()); };

    m_optUser[0] = new QRadioButton(QStringLiteral("One of my contacts:"), this);
    m_optUser[0]->setGeometry(px(120), py(90), px(3735), py(255));
    tvUsers = new QTreeWidget(this);
    tvUsers->setObjectName(QStringLiteral("tvUsers"));
    tvUsers->setGeometry(px(120), py(375), px(3735), py(2415));
    tvUsers->setHeaderHidden(true);
    tvUsers->setRootIsDecorated(false);
    tvUsers->setColumnCount(1);
    tvUsers->setSelectionMode(QAbstractItemView::SingleSelection);
    tvUsers->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_optUser[1] = new QRadioButton(QStringLiteral("Other User:"), this);
    m_optUser[1]->setGeometry(px(120), py(2880), px(3735), py(255));
    txtUserName = new QLineEdit(this);
    txtUserName->setObjectName(QStringLiteral("txtUserName"));
    txtUserName->setGeometry(px(120), py(3165), px(3735), py(315));
    cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setGeometry(px(1320), py(3600), px(1215), py(375));
    // Keeps Enter on Open: an auto-default Cancel would take the key whenever it had the focus.
    cmdCancel->setAutoDefault(false);
    cmdOpen = new QPushButton(QStringLiteral("&Open"), this);
    cmdOpen->setObjectName(QStringLiteral("cmdOpen"));
    cmdOpen->setGeometry(px(2640), py(3600), px(1215), py(375));
    cmdOpen->setDefault(true);
    cmdOpen->setEnabled(false);

    for (int i = 0; i < 2; ++i) {
        m_optUser[i]->setObjectName(QStringLiteral("optUser(%1)").arg(i));
        m_optUser[i]->setProperty("Index", i);
        // Switching the choice toggles both buttons; only the one turned on may act, or the half
        // being left would be set up again.
        connect(m_optUser[i], &QRadioButton::toggled, this, [this, i](bool on) {
            if (on)
                optUser_Click(i);
        });
    }
    // Already connected, so this runs optUser_Click(0), which touches the tree, the text box and
    // Open; they must all exist by now.
    m_optUser[0]->setChecked(true);
    setUserNameBoxEnabled(false);

    connect(tvUsers, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem* node, int) { tvUsers_NodeCheck(node); });
    connect(txtUserName, &QLineEdit::textChanged, this, &frmSendPM::txtUserName_Change);
    connect(cmdOpen, &QPushButton::clicked, this, &frmSendPM::cmdOpen_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &QWidget::close);
}

void frmSendPM::Form_Load() {
    // Filling the rows raises itemChanged, which is already connected; the flag makes
    // tvUsers_NodeCheck ignore it.
    m_settingTicks = true;
    if (m_images)
        tvUsers->setIconSize(QSize(16, 16));
    // Every buddy of the main window's tree, in its order, groups left out.
    for (const BuddyTreeModel::Buddy& buddy : m_buddies.buddies()) {
        if (buddy.key == BuddyTreeModel::OnlineGroupKey ||
            buddy.key == BuddyTreeModel::OfflineGroupKey)
            continue;
        // The row's text is what cmdOpen_Click later hands over as the user name.
        auto* node = new QTreeWidgetItem(tvUsers, QStringList(buddy.text));
        node->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        node->setCheckState(0, Qt::Unchecked);
        // A key starting with a lower-case "f" marks an offline buddy; any other key that gets
        // past the group test counts as online.
        const bool online = !buddy.key.startsWith(QLatin1Char('f'));
        node->setData(0, Qt::UserRole, online ? ImageList::OnlineBuddy : ImageList::OfflineBuddy);
        if (m_images)
            node->setIcon(
                0, m_images->icon(online ? ImageList::OnlineBuddy : ImageList::OfflineBuddy));
    }
    m_settingTicks = false;
    m_contactTicked = false;
}

// Makes the check boxes act as a single choice that may also be empty. With A ticked, ticking B
// enables Open and then unticks A. That unticking raises itemChanged again, and without
// m_settingTicks the nested call would see an unticked row and disable Open although B is ticked.
void frmSendPM::tvUsers_NodeCheck(QTreeWidgetItem* node) {
    if (m_settingTicks || !node)
        return;
    const bool ticked = node->checkState(0) == Qt::Checked;
    cmdOpen->setEnabled(ticked);
    m_contactTicked = ticked;
    // At most one contact ticked at a time.
    m_settingTicks = true;
    for (int i = 0; i < tvUsers->topLevelItemCount(); ++i) {
        QTreeWidgetItem* other = tvUsers->topLevelItem(i);
        if (other != node && other->checkState(0) != Qt::Unchecked)
            other->setCheckState(0, Qt::Unchecked);
    }
    m_settingTicks = false;
}

void frmSendPM::setUserNameBoxEnabled(bool enabled) {
    txtUserName->setEnabled(enabled);
    // Disabled it looks like the button face; enabled like any text box.
    QPalette colours = txtUserName->palette();
    const QPalette standard = QGuiApplication::palette();
    const QColor background = enabled ? standard.color(QPalette::Active, QPalette::Base)
                                      : standard.color(QPalette::Active, QPalette::Button);
    // The colour goes into all three groups, so the box looks the same whether the window is
    // active, inactive or the box disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        colours.setColor(group, QPalette::Base, background);
    txtUserName->setPalette(colours);
}

void frmSendPM::optUser_Click(int index) {
    cmdOpen->setEnabled(false);
    if (index == 0) {
        tvUsers->setEnabled(true);
        setUserNameBoxEnabled(false);
        // Ticks survive while the tree is disabled, so the remembered state brings Open back. With
        // a contact ticked, switching to a typed "bob" disables Open and switching back enables
        // it.
        cmdOpen->setEnabled(m_contactTicked);
    } else {
        tvUsers->setEnabled(false);
        setUserNameBoxEnabled(true);
        txtUserName_Change();
    }
}

void frmSendPM::txtUserName_Change() {
    const QString name = txtUserName->text();
    // A four-letter name is refused and a five-letter one goes on to IsValidName. Runs on each
    // edit and when the "Other User" half is chosen.
    cmdOpen->setEnabled(name.size() > ShortestRefusedLength && IsValidName(name));
}

// Takes the name from the half that is chosen and closes the dialog in either case; with no
// contact ticked nothing is opened. The typed name is not tested again here, as the Open button's
// state already depends on that test.
void frmSendPM::cmdOpen_Click() {
    QString user;
    bool open = false;
    if (m_optUser[0]->isChecked()) {
        for (int i = 0; i < tvUsers->topLevelItemCount() && !open; ++i) {
            const QTreeWidgetItem* node = tvUsers->topLevelItem(i);
            if (node->checkState(0) == Qt::Checked) {
                user = node->text(0);
                open = true;
            }
        }
    } else {
        user = txtUserName->text();
        open = true;
    }
    // Must come before close(), whose path through done() clears the tree; `user` is a copy and
    // does not depend on the rows.
    if (open)
        m_conversations.OpenPMWindow(user);
    close();
}

void frmSendPM::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_centred)
        return;
    // Centred on the first showing only, so a later show event leaves the window where the user
    // moved it.
    m_centred = true;
    if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen())
        centreWindow(*this, screen->availableGeometry());
}

// Cancel, Escape, the close box and Open all arrive here, since QDialog turns closing a visible
// dialog into reject(), which calls done().
void frmSendPM::done(int result) {
    // Closing empties the tree and lets go of the main window's pictures.
    m_settingTicks = true;
    tvUsers->clear();
    m_images = nullptr;
    // Leaves the list before QDialog::done closes the window, because closing also sets off its
    // deletion.
    m_windows.remove(this);
    QDialog::done(result);
}
