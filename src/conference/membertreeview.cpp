/*
 * Shows the members as a flat, read-only, single-selection list and reports right presses by
 * signal.
 */
#include "conference/membertreeview.h"

#include <QItemSelectionModel>
#include <QMouseEvent>

MemberTreeView::MemberTreeView(QWidget* parent)
    : QTreeView(parent) {
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setItemsExpandable(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // The pop-up is the window's own, raised from the button press.
    setContextMenuPolicy(Qt::PreventContextMenu);
}

QString MemberTreeView::selectedText() const {
    // There is no selection model until a model has been set.
    if (!selectionModel())
        return QString();
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty())
        return QString();
    return rows.first().data(Qt::DisplayRole).toString();
}

void MemberTreeView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        // The press never reaches QTreeView, so a right click leaves the selection as it was and
        // the pop-up concerns the member already selected.
        event->accept();
        Q_EMIT rightButtonDown(event->globalPosition().toPoint());
        return;
    }
    QTreeView::mousePressEvent(event);
}
