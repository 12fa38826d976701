/*
 * Checks that ContextMenuSuppression takes the right-click and menu-key menus away from the edit
 * fields of the font boxes and gives them back when it is destroyed. ToolbarWindow builds a real
 * window around the fields, and two helpers try to open a menu, report whether one appeared and
 * close it again. The tests show the window first, then call suppress(), and reset the pointer to
 * end the suppression while the fields still exist. A second window shows that the end of one
 * object leaves another's fields alone.
 */
#include "desktop/contextmenusuppression.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QToolBar>
#include <QWindow>
#include <QtTest>

#include <memory>

namespace {

// A conversation window with a font toolbar: the font name and size boxes, and another edit
// field that keeps its menu.
struct ToolbarWindow {
    QMainWindow window;
    QComboBox* fontName = nullptr;
    QComboBox* fontSize = nullptr;
    QLineEdit* other = nullptr;
    // Declared after `window`, so it is destroyed first: at that moment the boxes it was installed
    // on, which the window owns, still exist.
    std::unique_ptr<ContextMenuSuppression> suppression;

    ToolbarWindow() {
        auto* toolbar = window.addToolBar(QStringLiteral("Font"));
        fontName = new QComboBox;
        fontName->setObjectName(QStringLiteral("cboFontName"));
        fontName->setEditable(true);
        fontName->addItems({QStringLiteral("Arial"), QStringLiteral("Verdana")});
        fontSize = new QComboBox;
        fontSize->setObjectName(QStringLiteral("cboFontSize"));
        fontSize->setEditable(true);
        fontSize->addItems({QStringLiteral("8"), QStringLiteral("10")});
        other = new QLineEdit;
        toolbar->addWidget(fontName);
        toolbar->addWidget(fontSize);
        toolbar->addWidget(other);
        window.resize(500, 200);
    }
    void suppress() {
        suppression = std::make_unique<ContextMenuSuppression>();
        // install() must report true, which needs an edit field inside the box; that is why the
        // constructor makes both boxes editable.
        QVERIFY(suppression->install(fontName));
        QVERIFY(suppression->install(fontSize));
    }
};

// True when a right click in `widget` opened a menu (which is then closed again). The click
// goes through the window, as the platform delivers it, so the menu request is made as usual.
bool rightClickOpensMenu(QWidget* widget, int x = 5) {
    // The native window exists only once the widget's window has been shown, so callers show it
    // before clicking.
    QWindow* window = widget->window()->windowHandle();
    // `x` picks the spot along the widget while the height stays at 5 pixels; the drop-down button
    // is reached by passing an `x` near the right edge.
    QTest::mouseClick(window, Qt::RightButton, {}, widget->mapTo(widget->window(), QPoint(x, 5)));
    QWidget* popup = QApplication::activePopupWidget();
    if (!popup)
        return false;
    popup->close();
    return true;
}

// True when the menu key in `widget` opened a menu.
bool menuKeyOpensMenu(QWidget* widget) {
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5),
                            widget->mapToGlobal(QPoint(5, 5)));
    // Delivery is immediate, so the event can live on the stack and its effect can be checked on
    // the next line.
    QApplication::sendEvent(widget, &event);
    QWidget* popup = QApplication::activePopupWidget();
    if (!popup)
        return false;
    popup->close();
    return true;
}

} // namespace

class TestContextMenuSuppression : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void findsTheEditField();
    void fontBoxesShowNoMenu();
    void typingSelectionAndClipboardStillWork();
    void eachToolbarRestoresOnlyItsOwnFields();
};

void TestContextMenuSuppression::findsTheEditField() {
    QComboBox editable;
    editable.setEditable(true);
    QCOMPARE(ContextMenuSuppression::FindEditChild(&editable), editable.lineEdit());
    QComboBox fixed;
    // A box that is not editable has no line edit, so the search gives null, as it does for a null
    // box. install() then has nothing to work on and returns false.
    QCOMPARE(ContextMenuSuppression::FindEditChild(&fixed), nullptr);
    QCOMPARE(ContextMenuSuppression::FindEditChild(nullptr), nullptr);
    ContextMenuSuppression suppression;
    QVERIFY(!suppression.install(&fixed));
}

void TestContextMenuSuppression::fontBoxesShowNoMenu() {
    ToolbarWindow toolbar;
    toolbar.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&toolbar.window));
    // Before: the fields have their usual menu.
    QVERIFY(rightClickOpensMenu(toolbar.fontName->lineEdit()));
    // Read before suppress(), so that the values after the reset are compared with what the field
    // really had, not with an assumed default.
    const Qt::ContextMenuPolicy editPolicy = toolbar.fontSize->lineEdit()->contextMenuPolicy();
    const Qt::ContextMenuPolicy comboPolicy = toolbar.fontSize->contextMenuPolicy();

    toolbar.suppress();
    QVERIFY(!rightClickOpensMenu(toolbar.fontName->lineEdit()));
    QVERIFY(!rightClickOpensMenu(toolbar.fontSize->lineEdit()));
    // The box's drop-down button would otherwise show the field's menu.
    QVERIFY(!rightClickOpensMenu(toolbar.fontSize, toolbar.fontSize->rect().right() - 3));
    QVERIFY(!menuKeyOpensMenu(toolbar.fontName->lineEdit()));
    QVERIFY(!menuKeyOpensMenu(toolbar.fontSize->lineEdit()));
    // Elsewhere on the toolbar nothing changed.
    QVERIFY(rightClickOpensMenu(toolbar.other));
    QVERIFY(menuKeyOpensMenu(toolbar.other));

    toolbar.suppression.reset(); // the toolbar ends
    // The window is still open here, so the menu comes back through the destruction of the
    // suppression, not through new fields.
    QVERIFY(rightClickOpensMenu(toolbar.fontName->lineEdit()));
    QCOMPARE(toolbar.fontSize->lineEdit()->contextMenuPolicy(), editPolicy);
    QCOMPARE(toolbar.fontSize->contextMenuPolicy(), comboPolicy);
}

void TestContextMenuSuppression::typingSelectionAndClipboardStillWork() {
    ToolbarWindow toolbar;
    toolbar.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&toolbar.window));
    toolbar.suppress();
    QLineEdit* edit = toolbar.fontName->lineEdit();
    edit->setFocus();
    edit->clear();
    // Neither Arial nor Verdana starts with T, so the box's inline completion has nothing to add
    // and the text stays as typed.
    QTest::keyClicks(edit, QStringLiteral("Tahoma"));
    QCOMPARE(edit->text(), QStringLiteral("Tahoma"));
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(edit->selectedText(), QStringLiteral("Tahoma"));
    QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Tahoma"));
    // End drops the selection made by Ctrl+A and puts the cursor behind the text. Without it the
    // paste would replace the selected word and leave Tahoma, not TahomaTahoma.
    QTest::keyClick(edit, Qt::Key_End);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(edit->text(), QStringLiteral("TahomaTahoma"));
}

void TestContextMenuSuppression::eachToolbarRestoresOnlyItsOwnFields() {
    ToolbarWindow first;
    ToolbarWindow second;
    first.window.show();
    second.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second.window));
    // Two objects are alive at once, each installed on the boxes of its own window; state shared
    // between them would show once the first is reset.
    first.suppress();
    second.suppress();

    first.suppression.reset(); // one conversation window closes
    QVERIFY(rightClickOpensMenu(first.fontName->lineEdit()));
    QVERIFY(!rightClickOpensMenu(second.fontName->lineEdit()));
    QVERIFY(!rightClickOpensMenu(second.fontSize->lineEdit()));
    QVERIFY(second.suppression->isSuppressed(second.fontSize->lineEdit()));
}

QTEST_MAIN(TestContextMenuSuppression)
#include "tst_contextmenusuppression.moc"
