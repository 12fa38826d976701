/*
 * Draws a tree list in which one row can carry a captioned rule above it, with no extra row in the
 * model. The marked row is held as a persistent index, so it follows its row when others are
 * inserted or removed. The delegate makes that row taller, and the row painting fills the added
 * space with the rule and shifts the row's own content down. Both take the amount from
 * `markerHeight()`, so measured and painted heights agree.
 */
#include "offline/offlinemessagelist.h"

#include "messaging/conversationview.h"

#include <QPainter>
#include <QStyledItemDelegate>

// Each cell of the marked row asks for the marker's room above it.
class MarkerRoom : public QStyledItemDelegate {
public:
    explicit MarkerRoom(OfflineMessageList& list)
        : QStyledItemDelegate(&list)
        , m_list(list) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        if (m_list.isMarked(index))
            size.rheight() += m_list.markerHeight();
        return size;
    }

private:
    OfflineMessageList& m_list;
};

OfflineMessageList::OfflineMessageList(QWidget* parent)
    : QTreeWidget(parent) {
    // The list is passed as the delegate's parent and so deletes it; `setItemDelegate` takes no
    // ownership.
    setItemDelegate(new MarkerRoom(*this));
}

QString OfflineMessageList::unreadMarkerText() {
    return ConversationView::unreadMarkerText();
}

int OfflineMessageList::markerHeight() const {
    return fontMetrics().height() + 2;
}

bool OfflineMessageList::isMarked(const QModelIndex& index) const {
    // The column is not compared, so every cell of the marked row matches.
    return m_marked.isValid() && index.row() == m_marked.row() &&
           index.parent() == m_marked.parent();
}

void OfflineMessageList::setUnreadMarker(QTreeWidgetItem* item) {
    const QModelIndex index = item ? indexFromItem(item) : QModelIndex();
    // Marking the same row again, or clearing when nothing is marked, costs no new layout.
    if (index == QModelIndex(m_marked))
        return;
    m_marked = index;
    // The rows' heights (the marked one is taller) are measured again.
    scheduleDelayedItemsLayout();
    viewport()->update();
}

QTreeWidgetItem* OfflineMessageList::unreadMarker() const {
    return m_marked.isValid() ? itemFromIndex(m_marked) : nullptr;
}

QRect OfflineMessageList::unreadMarkerRect() const {
    if (!m_marked.isValid())
        return QRect();
    const QRect row = visualRect(m_marked);
    if (!row.isValid())
        return QRect();
    // The row's rectangle already includes the added room, so its top is the marker's top.
    return QRect(0, row.top(), viewport()->width(), markerHeight());
}

void OfflineMessageList::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    if (!isMarked(index)) {
        QTreeWidget::drawRow(painter, option, index);
        return;
    }
    // The rule across the list in the room above the row, its text in the middle, in the
    // colour a conversation's marker has; the row itself below it.
    const int room = markerHeight();
    const QRect rule(option.rect.left(), option.rect.top(), viewport()->width(), room);
    const QString text = unreadMarkerText();
    const QColor colour = palette().color(QPalette::Active, QPalette::Highlight);
    const QFontMetrics metrics = fontMetrics();
    const int textWidth = metrics.horizontalAdvance(text);
    const int middle = rule.top() + room / 2;
    // With a left edge of 0, a width of 300 and a text 80 wide, the text starts at 110 and the
    // lines run from 4 to 106 and from 194 to 295.
    const int textLeft = rule.left() + (rule.width() - textWidth) / 2;
    constexpr int Gap = 4;
    painter->save();
    painter->setPen(QPen(colour, 1));
    painter->drawLine(rule.left() + Gap, middle, textLeft - Gap, middle);
    painter->drawLine(textLeft + textWidth + Gap, middle, rule.right() - Gap, middle);
    painter->setFont(font());
    painter->drawText(
        QPoint(textLeft, rule.top() + (room - metrics.height()) / 2 + metrics.ascent()), text);
    painter->restore();
    QStyleOptionViewItem below = option;
    // Only the top edge moves, which leaves the row its height without the marker.
    below.rect.setTop(option.rect.top() + room);
    QTreeWidget::drawRow(painter, below, index);
}
