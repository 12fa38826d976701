/*
 * Searches a conversation view without keeping a position of its own: a match becomes the view's
 * selection, and the next search starts from there. Edits to the text go through updateButtons(),
 * which also removes the message of the search before.
 */
#include "messaging/conversationfinddialog.h"

#include "messaging/conversationview.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

ConversationFindDialog::ConversationFindDialog(ConversationView* view, QWidget* parent)
    : QDialog(parent)
    , m_view(view)
    , m_text(new QLineEdit(this))
    , m_matchCase(new QCheckBox(tr("Match &case"), this))
    , m_findNext(new QPushButton(tr("&Find Next"), this))
    , m_status(new QLabel(this)) {
    setObjectName(QStringLiteral("FindDialog"));
    setWindowTitle(tr("Find"));
    setModal(false);
    m_text->setObjectName(QStringLiteral("txtFind"));
    m_matchCase->setObjectName(QStringLiteral("chkMatchCase"));
    m_findNext->setObjectName(QStringLiteral("cmdFindNext"));
    m_findNext->setDefault(true);
    m_status->setObjectName(QStringLiteral("lblStatus"));
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cmdCancel"));

    auto* label = new QLabel(tr("Fi&nd what:"), this);
    label->setBuddy(m_text);
    auto* layout = new QGridLayout(this);
    layout->addWidget(label, 0, 0);
    layout->addWidget(m_text, 0, 1);
    layout->addWidget(m_findNext, 0, 2);
    layout->addWidget(m_matchCase, 1, 0, 1, 2);
    layout->addWidget(cancel, 1, 2);
    layout->addWidget(m_status, 2, 0, 1, 3);

    connect(m_text, &QLineEdit::textChanged, this, &ConversationFindDialog::updateButtons);
    connect(m_findNext, &QPushButton::clicked, this, &ConversationFindDialog::findNext);
    // Cancel only hides the dialog, so the text and the case setting are still there when the same
    // dialog is shown again.
    connect(cancel, &QPushButton::clicked, this, &QDialog::hide);
    updateButtons();
}

void ConversationFindDialog::updateButtons() {
    m_findNext->setEnabled(!m_text->text().isEmpty());
    m_status->clear();
}

// If the only match is already selected, the first search fails and the second, from the start,
// selects it again: the result is true and no message appears.
bool ConversationFindDialog::findNext() {
    const QString text = m_text->text();
    if (text.isEmpty())
        return false;
    QTextDocument::FindFlags flags;
    if (m_matchCase->isChecked())
        flags |= QTextDocument::FindCaseSensitively;
    m_status->clear();
    if (m_view->find(text, flags))
        return true;
    // Not found after the selection: go round from the start.
    const ConversationView::Position anchor = m_view->selectionStart();
    const ConversationView::Position cursor = m_view->selectionEnd();
    // Empty positions drop the selection, so the second search covers the text from its beginning.
    m_view->setSelection({}, {});
    if (m_view->find(text, flags))
        return true;
    // The second search failed too, so the selection cleared for it is put back.
    m_view->setSelection(anchor, cursor);
    m_status->setText(tr("Cannot find \"%1\".").arg(text));
    return false;
}
