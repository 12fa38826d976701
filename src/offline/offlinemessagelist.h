#pragma once

// The offline window's list of messages, with a marker where the unread ones begin: a "New
// messages" rule drawn above the first row that was unread when the list was read, in room
// the row takes above itself, as a conversation marks its first unread line. The marker is no
// row: the rows, their positions and their texts are those of the list without it.

#include <QPointer>
#include <QTreeWidget>

class OfflineMessageList : public QTreeWidget {
    Q_OBJECT
public:
    explicit OfflineMessageList(QWidget* parent = nullptr);

    // The marker above `item` (none: nullptr). One marker at most: setting it moves it.
    void setUnreadMarker(QTreeWidgetItem* item);
    QTreeWidgetItem* unreadMarker() const;
    // Where the marker is drawn, in viewport coordinates; empty when there is none.
    QRect unreadMarkerRect() const;
    static QString unreadMarkerText();
    // The height the marker adds above its row.
    int markerHeight() const;

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;

private:
    bool isMarked(const QModelIndex& index) const;
    friend class MarkerRoom;

    QPersistentModelIndex m_marked;
};
