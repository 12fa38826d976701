#pragma once

#include <QPointer>
#include <QVector>

#include <Qt>

class QComboBox;
class QLineEdit;
class QWidget;

// Keeps the edit fields of combo boxes from showing a context menu (right click or the menu
// key), remembering each field's own policy so it is put back when the owner (a font toolbar)
// ends. Qt's combo box shows its edit field's menu itself when the field passes the request
// on, so both the field and its combo box swallow the request. Each owner keeps its own fields:
// ending one leaves the others suppressed. Typing, selection and clipboard keys are not affected.
class ContextMenuSuppression {
public:
    ContextMenuSuppression() = default;
    ContextMenuSuppression(const ContextMenuSuppression&) = delete;
    ContextMenuSuppression& operator=(const ContextMenuSuppression&) = delete;
    ~ContextMenuSuppression();

    // The combo box's edit field: its first child that is a line edit; null when none.
    static QLineEdit* FindEditChild(QComboBox* combo);

    // Suppresses the menu of the combo box's edit field; false when it has none.
    bool install(QComboBox* combo);
    // Puts back the policies of every field this object suppressed.
    void restore();

    bool isSuppressed(const QWidget* widget) const;

private:
    void suppress(QWidget* widget);

    struct Field {
        QPointer<QWidget> widget;
        Qt::ContextMenuPolicy previous = Qt::DefaultContextMenu;
    };
    QVector<Field> m_fields;
};
