#pragma once

// The view of the buddy tree (`tvBuddies`): one column, no header, both groups always open,
// rows of one height so that a list of thousands lays out in one pass.

#include <QTreeView>

class BuddyTreeModel;

class BuddyTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit BuddyTreeView(BuddyTreeModel& model, QWidget* parent = nullptr);

private:
    void expandGroups();

    BuddyTreeModel& m_model;
};
