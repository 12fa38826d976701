#pragma once

// The conference window's member tree `tvUsers`: one column, no header, top-level entries only,
// rows of one height so that a long member list lays out in one pass. The right mouse button
// leaves the selection as it is (the member pop-up acts on the selected member, not on the
// one under the pointer) and is reported by rightButtonDown().

#include <QPoint>
#include <QTreeView>

class MemberTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit MemberTreeView(QWidget* parent = nullptr);

    // The text of the selected entry; empty when none is selected.
    QString selectedText() const;

Q_SIGNALS:
    void rightButtonDown(const QPoint& globalPos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
