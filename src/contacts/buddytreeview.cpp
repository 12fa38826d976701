/*
 * Shows a borrowed model as a tree and opens both group rows again after each model reset.
 */
#include "contacts/buddytreeview.h"

#include "contacts/buddytreemodel.h"

#include <QFont>

BuddyTreeView::BuddyTreeView(BuddyTreeModel& model, QWidget* parent)
    : QTreeView(parent)
    , m_model(model) {
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setIconSize(QSize(16, 16));
    setModel(&m_model);
    // Buddies whose conversations hold unread lines: the tree's own font, bold.
    QFont unread;
    unread.setBold(true);
    m_model.setUnreadFont(unread);
    // setModel has already connected the view's own reset handling, which forgets the expanded
    // rows, so expandGroups runs after it.
    connect(&m_model, &QAbstractItemModel::modelReset, this, &BuddyTreeView::expandGroups);
    expandGroups();
}

void BuddyTreeView::expandGroups() {
    if (!m_model.hasGroups())
        return;
    expand(m_model.groupIndex(true));
    expand(m_model.groupIndex(false));
}
