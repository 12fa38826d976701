#include "desktop/contextmenusuppression.h"

#include <QComboBox>
#include <QLineEdit>

ContextMenuSuppression::~ContextMenuSuppression() {
    restore();
}

QLineEdit* ContextMenuSuppression::FindEditChild(QComboBox* combo) {
    if (!combo)
        return nullptr;
    for (QObject* child : combo->children()) {
        if (auto* edit = qobject_cast<QLineEdit*>(child))
            return edit;
    }
    return nullptr;
}

bool ContextMenuSuppression::install(QComboBox* combo) {
    QLineEdit* edit = FindEditChild(combo);
    if (!edit)
        return false;
    suppress(edit);
    suppress(combo);
    return true;
}

void ContextMenuSuppression::suppress(QWidget* widget) {
    if (isSuppressed(widget))
        return;
    m_fields.append(Field{widget, widget->contextMenuPolicy()});
    // Swallowed here: not passed on to the toolbar or the window either.
    widget->setContextMenuPolicy(Qt::PreventContextMenu);
}

void ContextMenuSuppression::restore() {
    // Last in, first out, so a widget suppressed twice gets its first policy back.
    for (auto field = m_fields.crbegin(); field != m_fields.crend(); ++field) {
        if (field->widget)
            field->widget->setContextMenuPolicy(field->previous);
    }
    m_fields.clear();
}

bool ContextMenuSuppression::isSuppressed(const QWidget* widget) const {
    for (const Field& field : m_fields) {
        if (field.widget == widget)
            return true;
    }
    return false;
}
