#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class ConversationView;

// The small find dialog of a conversation view: the text to find, Find Next and Match case.
// The search runs forward from the current selection and wraps round at the end.
class ConversationFindDialog : public QDialog {
    Q_OBJECT
public:
    explicit ConversationFindDialog(ConversationView* view, QWidget* parent = nullptr);

    // Selects the next match in the view; false when the text is nowhere in it.
    bool findNext();

private:
    void updateButtons();

    ConversationView* m_view;
    QLineEdit* m_text;
    QCheckBox* m_matchCase;
    QPushButton* m_findNext;
    QLabel* m_status;
};
