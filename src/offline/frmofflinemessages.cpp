#include "offline/frmofflinemessages.h"

#include "desktop/apppaths.h"
#include "desktop/desktopservices.h"
#include "desktop/twips.h"
#include "desktop/windowlinks.h"
#include "desktop/windowlist.h"
#include "messaging/conversationcommands.h"
#include "messaging/conversationview.h"
#include "messaging/markuprenderer.h"
#include "offline/offlinemessagelist.h"
#include "offline/offlinemessagestore.h"
#include "protocol/errorreporter.h"
#include "protocol/session.h"
#include "settings/clientsettings.h"
#include "wire/failure.h"
#include "wire/wirecodec.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTreeWidget>

namespace {

constexpr int TimeSentColumnIndex = frmOfflineMessages::TimeSentColumn;

// The preview shows a message in the font of notices, in black: the colour value "0", which
// web browsers read as black, written the way the view's HTML reader knows it.
const QString PreviewColour = QStringLiteral("#000000");
const QString PreviewFace = QStringLiteral("MS Sans Serif");
const QString PreviewSize = QStringLiteral("9");

// The row's key minus its first character: the message's index in the database.
qint64 rowIndex(const QTreeWidgetItem* item) {
    const QString key =
        item->data(frmOfflineMessages::TimeSentColumn, frmOfflineMessages::KeyRole).toString();
    bool ok = false;
    const qint64 index = key.mid(1).toLongLong(&ok);
    if (!ok)
        throw Failure::typeMismatch();
    return index;
}

// What a "Time Sent" entry ("2026-12-18 10:02:11", bold while unread) needs in the list.
int timeColumnWidth(const QTreeWidget& list) {
    QStyleOptionViewItem option;
    option.initFrom(&list);
    option.font = list.font();
    option.font.setBold(true);
    option.fontMetrics = QFontMetrics(option.font);
    option.features = QStyleOptionViewItem::HasDisplay;
    option.text = QStringLiteral("0000-00-00 00:00:00");
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    const QSize item =
        list.style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), &list);
    // The header's own padding, so that the caption "Time Sent" fits as well.
    return qMax(item.width(), list.header()->sectionSizeHint(TimeSentColumnIndex)) +
           option.fontMetrics.averageCharWidth();
}

void setRowBold(QTreeWidgetItem* item, bool bold) {
    for (int column = 0; column < item->columnCount(); ++column) {
        QFont font = item->font(column);
        font.setBold(bold);
        item->setFont(column, font);
    }
}

} // namespace

frmOfflineMessages::frmOfflineMessages(const Services& services, ConversationLink& conversations,
                                       QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_services(services)
    , m_conversations(conversations) {
    setObjectName(QStringLiteral("frmOfflineMessages"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Offline Messages"));
    buildControls();
    resize(twipsToPixelsX(DesignWidth) + lvMessages->columnWidth(TimeSentColumn) -
               twipsToPixelsX(1440),
           twipsToPixelsY(DesignHeight));
    connect(&m_services.session, &Session::currentUserChanged, this,
            &frmOfflineMessages::currentUserChanged);
}

// The session ended (the list empties) or a login completed (the list is that user's).
void frmOfflineMessages::currentUserChanged() {
    const QString before = m_listedUser;
    reloadForCurrentUser();
    m_loadedAtLogin = !m_services.session.CurrentUser().isEmpty() && m_listedUser != before;
}

void frmOfflineMessages::loginMessagesStored() {
    if (!m_loadedAtLogin)
        return;
    m_loadedAtLogin = false;
    Form_Load();
}

frmOfflineMessages::~frmOfflineMessages() = default;

frmOfflineMessages* frmOfflineMessages::Load(const Services& services,
                                             ConversationLink& conversations) {
    auto* window = new frmOfflineMessages(services, conversations);
    // Registered before it loads: a "+OM" handled while a report box is open finds this one.
    services.windows.add(window);
    window->Form_Load();
    return window;
}

void frmOfflineMessages::buildControls() {
    lvMessages = new OfflineMessageList(this);
    lvMessages->setObjectName(QStringLiteral("lvMessages"));
    lvMessages->setColumnCount(3);
    lvMessages->setHeaderLabels(
        {QStringLiteral("Time Sent"), QStringLiteral("From Who"), QStringLiteral("Message")});
    // The time as the server writes it, in bold (an unread row), fits its column whatever the
    // desktop's font; the window is widened by what the column needs beyond its design.
    lvMessages->setColumnWidth(TimeSentColumn,
                               qMax(twipsToPixelsX(1440), timeColumnWidth(*lvMessages)));
    lvMessages->setColumnWidth(FromWhoColumn, twipsToPixelsX(1440));
    lvMessages->setColumnWidth(MessageColumn, twipsToPixelsX(4021));
    lvMessages->setRootIsDecorated(false);
    lvMessages->setItemsExpandable(false);
    // Not uniform: the row under the unread marker is taller by the marker's room.
    lvMessages->setUniformRowHeights(false);
    lvMessages->setAllColumnsShowFocus(true);
    lvMessages->setSelectionMode(QAbstractItemView::SingleSelection);
    lvMessages->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvMessages->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvMessages->setSortingEnabled(false);
    lvMessages->header()->setSectionsClickable(false);
    lvMessages->header()->setStretchLastSection(true);

    brwMessage = new ConversationView(this);
    brwMessage->setObjectName(QStringLiteral("brwMessage"));
    // The preview never shows a context menu.
    brwMessage->setContextMenuPolicy(Qt::PreventContextMenu);

    cmdDelete = new QPushButton(QStringLiteral("&Delete"), this);
    cmdDelete->setObjectName(QStringLiteral("cmdDelete"));
    cmdDelete->setEnabled(false);
    cmdReply = new QPushButton(QStringLiteral("&Reply"), this);
    cmdReply->setObjectName(QStringLiteral("cmdReply"));
    cmdReply->setEnabled(false);
    cmdClose = new QPushButton(QStringLiteral("&Close"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    for (QPushButton* button : {cmdDelete, cmdReply, cmdClose})
        button->resize(twipsToPixelsX(ButtonWidth), twipsToPixelsY(ButtonHeight));
    cmdDelete->move(twipsToPixelsX(DeleteLeft), 0);
    cmdReply->move(twipsToPixelsX(ReplyLeft), 0);

    // A click opens the clicked row; moving through the list with the keys opens the row
    // that becomes current, as a click on it would.
    connect(lvMessages, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { lvMessages_ItemClick(item); });
    connect(lvMessages, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
        if (current && !m_deleting)
            lvMessages_ItemClick(current);
    });
    connect(cmdReply, &QPushButton::clicked, this, &frmOfflineMessages::cmdReply_Click);
    connect(cmdDelete, &QPushButton::clicked, this, &frmOfflineMessages::cmdDelete_Click);
    connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);
    connect(brwMessage, &ConversationView::linkActivated, this, &frmOfflineMessages::openLink);
}

int frmOfflineMessages::twipsToPixelsX(int twips) const {
    return Twips::toPixels(twips, logicalDpiX());
}

int frmOfflineMessages::twipsToPixelsY(int twips) const {
    return Twips::toPixels(twips, logicalDpiY());
}

int frmOfflineMessages::pixelsToTwipsX(int pixels) const {
    return Twips::fromPixels(pixels, logicalDpiX());
}

int frmOfflineMessages::pixelsToTwipsY(int pixels) const {
    return Twips::fromPixels(pixels, logicalDpiY());
}

void frmOfflineMessages::Form_Load() {
    // Set first: showing the window activates it, which must not load it a second time.
    m_listedUser = m_services.session.CurrentUser();
    m_loadedAtLogin = false;
    {
        const QSignalBlocker quiet(lvMessages);
        lvMessages->clear();
    }
    m_shownPosition = 0;
    setControlsEnabled(true);
    cmdReply->setEnabled(false);
    cmdDelete->setEnabled(false);
    showBlankPreview();
    show();

    QList<StoredMessage> rows;
    const bool read = reportFailure(m_services.reporter, QString(), [&] {
        m_store.reset();
        m_store = std::make_unique<OfflineMessageStore>(m_services.paths.databaseFile());
        rows = m_store->selectMessages(m_listedUser);
    });
    if (!read || rows.isEmpty())
        return;

    QList<QTreeWidgetItem*> items;
    items.reserve(rows.size());
    for (const StoredMessage& row : rows) {
        auto* item = new QTreeWidgetItem(
            QStringList{row.senttime, row.fromwho, SpacesFromChatText(row.message)});
        item->setData(TimeSentColumn, KeyRole, QStringLiteral("m") + QString::number(row.index));
        if (row.isUnopened()) {
            setRowBold(item, true);
            item->setData(TimeSentColumn, UnreadWhenListedRole, true);
        }
        items.append(item);
    }
    {
        // The list selects its first row when it fills; that row is then opened below.
        const QSignalBlocker quiet(lvMessages);
        lvMessages->addTopLevelItems(items);
        lvMessages->setCurrentItem(lvMessages->topLevelItem(0));
    }
    placeUnreadMarker();
    lvMessages_ItemClick(lvMessages->currentItem());
}

// Above the first row that was unread when the list was read (it stays there while the rows
// are opened, until the list is read again); none when every row had been read.
void frmOfflineMessages::placeUnreadMarker() {
    QTreeWidgetItem* first = nullptr;
    for (int row = 0; row < lvMessages->topLevelItemCount() && !first; ++row) {
        QTreeWidgetItem* item = lvMessages->topLevelItem(row);
        if (item->data(TimeSentColumn, UnreadWhenListedRole).toBool())
            first = item;
    }
    lvMessages->setUnreadMarker(first);
}

void frmOfflineMessages::reloadForCurrentUser() {
    if (m_released)
        return;
    const QString& user = m_services.session.CurrentUser();
    if (user.isEmpty()) {
        if (!m_listedUser.isEmpty())
            showNothing();
        return;
    }
    if (user.compare(m_listedUser, Qt::CaseInsensitive) != 0)
        Form_Load();
}

// Logged out: the list, the preview and the database connection of the last user go.
void frmOfflineMessages::showNothing() {
    m_listedUser.clear();
    m_loadedAtLogin = false;
    {
        const QSignalBlocker quiet(lvMessages);
        lvMessages->clear();
    }
    m_shownPosition = 0;
    showBlankPreview();
    cmdReply->setEnabled(false);
    cmdDelete->setEnabled(false);
    if (m_store)
        m_store->close();
    m_store.reset();
}

bool frmOfflineMessages::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate)
        reloadForCurrentUser();
    return QWidget::event(event);
}

void frmOfflineMessages::showBlankPreview() {
    brwMessage->clearConversation();
}

void frmOfflineMessages::setControlsEnabled(bool enabled) {
    for (QWidget* control :
         std::initializer_list<QWidget*>{lvMessages, brwMessage, cmdDelete, cmdReply, cmdClose})
        control->setEnabled(enabled);
}

void frmOfflineMessages::lvMessages_ItemClick(QTreeWidgetItem* item) {
    if (!item)
        return;
    const int position = lvMessages->indexOfTopLevelItem(item) + 1;
    // The row that is shown already is not opened again (no second mark-read).
    if (position <= 0 || position == m_shownPosition)
        return;
    if (item->text(TimeSentColumn).isEmpty())
        return;
    m_shownPosition = position;
    // Disabling the controls takes the keyboard from the one that has it; it gets it back.
    const QPointer<QWidget> focused = focusWidget();
    setControlsEnabled(false);
    showBlankPreview();
    // A message the renderer refuses leaves the preview blank.
    ignoreFailure([&] {
        MarkupOptions options;
        options.Emote = m_services.settings.Emote;
        options.smiliesDir = m_services.paths.smiliesDir();
        QString line = item->text(MessageColumn);
        line.replace(QLatin1Char(' '), Wire::SpaceMarker);
        // The line's time is the time sent, as the server wrote it (on hover, and before the
        // line with inline times on).
        brwMessage->setInlineTimes(m_services.settings.InlineTimes == 1);
        brwMessage->setNextLineTime(QDateTime(), item->text(TimeSentColumn));
        FormatMessageHtml(line, PreviewColour, item->text(FromWhoColumn), PreviewFace, PreviewSize,
                          *brwMessage, QString(), options);
    });
    // A mark the database refuses is not kept.
    ignoreFailure([&] {
        if (m_store)
            m_store->markRead(rowIndex(item));
    });
    // Opened: no longer bold, also when storing that failed.
    setRowBold(item, false);
    setControlsEnabled(true);
    if (focused && focusWidget() != focused)
        focused->setFocus(Qt::OtherFocusReason);
}

void frmOfflineMessages::lvMessages_Click() {
    QTreeWidgetItem* selected = lvMessages->currentItem();
    if (selected && !selected->text(TimeSentColumn).isEmpty())
        lvMessages_ItemClick(selected);
}

void frmOfflineMessages::cmdReply_Click() {
    const QTreeWidgetItem* selected = lvMessages->currentItem();
    if (!selected)
        return;
    // The PM window shows the message answered; the list holds its text with spaces.
    QString message = selected->text(MessageColumn);
    message.replace(QLatin1Char(' '), Wire::SpaceMarker);
    m_conversations.replyTo(selected->text(FromWhoColumn), message, selected->text(TimeSentColumn));
}

void frmOfflineMessages::cmdDelete_Click() {
    reportFailure(m_services.reporter, QString(), [&] {
        QTreeWidgetItem* selected = lvMessages->currentItem();
        if (!selected)
            throw Failure::objectNotSet();
        const qint64 index = rowIndex(selected);
        if (!m_store)
            throw Failure::objectNotSet();
        // No confirmation is asked. When the database refuses, the row stays in the list.
        m_store->deleteMessage(index);

        const int row = lvMessages->indexOfTopLevelItem(selected);
        m_deleting = true;
        delete selected;
        // A deleted first unread row leaves the marker to the next one.
        placeUnreadMarker();
        showBlankPreview();
        cmdReply->setEnabled(false);
        cmdDelete->setEnabled(false);
        m_shownPosition = 0;
        lvMessages->setFocus();
        // The row that took the deleted one's place (or the new last row) is the selected
        // one; it is opened as a click on the list opens it.
        const int count = lvMessages->topLevelItemCount();
        if (count > 0)
            lvMessages->setCurrentItem(lvMessages->topLevelItem(qMin(row, count - 1)));
        m_deleting = false;
        lvMessages_Click();
    });
    m_deleting = false;
}

void frmOfflineMessages::openLink(const QString& target) {
    if (ConversationCommands::isConversationLink(target))
        ShellOpen(m_services.urls, target);
}

void frmOfflineMessages::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOutControls();
}

void frmOfflineMessages::layOutControls() {
    const int W = pixelsToTwipsX(width());
    const int H = pixelsToTwipsY(height());
    // A window too small for a control leaves that control where it was.
    const auto place = [this](QWidget* control, int left, int top, int width, int height) {
        if (left < 0 || top < 0 || width < 0 || height < 0)
            return;
        control->setGeometry(twipsToPixelsX(left), twipsToPixelsY(top), twipsToPixelsX(width),
                             twipsToPixelsY(height));
    };
    place(lvMessages, 0, 0, W, H / 2 - 510);
    place(brwMessage, 0, H / 2 - 500, W, H / 2);
    place(cmdClose, W - 900, H - 400, ButtonWidth, ButtonHeight);
    // Delete and Reply keep their places across; only their height in the window follows.
    if (H - 400 >= 0) {
        for (QPushButton* button : {cmdDelete, cmdReply})
            button->move(button->x(), twipsToPixelsY(H - 400));
    }
}

void frmOfflineMessages::closeEvent(QCloseEvent* event) {
    if (m_store)
        m_store->close();
    m_store.reset();
    brwMessage->clearConversation();
    if (!m_released) {
        m_released = true;
        m_services.windows.remove(this);
    }
    QWidget::closeEvent(event);
    event->accept();
}
