/*
 * Drives a FontToolbar with clicks, keys and focus changes and counts its signals with QSignalSpy,
 * covering the font name and size boxes, the style buttons and the smilie palette. Before a test,
 * init() writes a folder of small pictures and builds a toolbar in a hidden window; cleanup()
 * deletes the window with everything in it. Tests that need a visible toolbar call showWindow(),
 * which sets off the toolbar's one-time preparation and leaves the focus in a neutral field. The
 * moment a spy is created matters, since writing a field or leaving it raises a change.
 */
#include "desktop/fonttoolbar.h"
#include "desktop/twips.h"
#include "messaging/readablecolours.h"
#include "support/fakedesktop.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>
#include <QtTest>

#include <memory>

class TestFontToolbar : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs init() and cleanup() around every test function, and around each row where a
    // _data function supplies rows, so no toolbar is carried over from one to the next.
    void init();
    void cleanup();
    void clickingAFontFieldLeavesItsListOpen_data();
    void clickingAFontFieldLeavesItsListOpen();
    void fontSizeRange_data();
    void fontSizeRange();
    void styleWriteRaisesTrueClickRaisesZero_data();
    void styleWriteRaisesTrueClickRaisesZero();
    void storedPropertiesApplyAtCreation();
    void smilieVisibleFalseHidesButtonAndSeparator();
    void smilieButtonTogglesThePalette();
    void paletteClickReportsTheCode();
    void paletteBoxesSitSideBySide();
    void paletteSitsOnTheTextAreaColour();
    void focusingAFontFieldHidesThePaletteAndOpensTheList();
    void firstShowPreparesOnce();
    void writesBeforeTheFirstShowAreKept();
    void typingInTheNameFieldChangesNothing();
    void downArrowMovesAndRaisesTheChange();
    void unknownFontNameIsAccepted();
    void leavingTheFieldReportsIt();
    void popupMethodsFocusAndOpen();
    void fieldsShowNoContextMenu();
    void styleLettersAreReadable_data();
    void styleLettersAreReadable();

private:
    FontToolbar* make(const FontToolbarDesign& design);
    void showWindow();
    QToolButton* button(const QString& key) const;
    // Looks in m_toolbar only; a test with a second toolbar has to search that one itself, as
    // fieldsShowNoContextMenu() does. Null if no box has the name.
    QComboBox* field(const char* name) const {
        return m_toolbar->findChild<QComboBox*>(QLatin1String(name));
    }
    QList<QLabel*> pictures() const;

    // Holds the Smilies folder. init() replaces the object, which also removes the previous folder
    // from disk.
    std::unique_ptr<QTemporaryDir> m_dir;
    RecordingBeeper m_beeper;
    // Owns the toolbars and the `elsewhere` field as child widgets, so m_toolbar is a plain
    // pointer that ends with it.
    QWidget* m_window = nullptr;
    FontToolbar* m_toolbar = nullptr;
};

void TestFontToolbar::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QDir().mkpath(m_dir->filePath("Smilies"));
    // Pictures of different sizes, so the palette layout shows.
    int i = 0;
    // Picture i is 14 + 2i wide and 15 + i high: 14x15 for the first, 26x21 for the seventh.
    // paletteBoxesSitSideBySide() computes with the same formula, so the two must change together.
    for (const FontToolbar::PaletteEntry& entry : FontToolbar::palette()) {
        QImage image(14 + 2 * i, 15 + i, QImage::Format_ARGB32);
        image.fill(QColor(255, 200, 0));
        QVERIFY(image.save(m_dir->filePath("Smilies/" + entry.file), "PNG"));
        ++i;
    }
    // The beeper outlives the single test, and fontSizeRange() compares its count with exactly 0
    // or 1.
    m_beeper.count = 0;
    m_window = new QWidget;
    m_window->resize(500, 100);
    // First in the focus chain, so showing the window focuses no font field.
    auto* other = new QLineEdit(m_window);
    other->setObjectName("elsewhere");
    other->setGeometry(0, 70, 100, 20);
    // The last flag is SmilieVisible; it is on because the palette tests click the Smilie button.
    m_toolbar = make(FontToolbarDesign{false, false, false, true});
}

void TestFontToolbar::cleanup() {
    delete m_window;
    m_window = nullptr;
    m_toolbar = nullptr;
}

// The toolbar becomes a child of m_window and is not shown here. A test that wants it visible
// calls this before showWindow(), because Qt does not show a child added to a window already on
// screen.
FontToolbar* TestFontToolbar::make(const FontToolbarDesign& design) {
    auto* toolbar = new FontToolbar(m_dir->filePath("Smilies"), m_beeper, design, m_window);
    toolbar->setObjectName("tbFontSettings");
    // A twip is 1/1440 inch, so 375 of them are 25 pixels at 96 dots per inch.
    toolbar->setGeometry(0, 0, 500, Twips::toPixelsY(375, *m_window));
    return toolbar;
}

void TestFontToolbar::showWindow() {
    m_window->show();
    m_window->activateWindow();
    // Qt sends focus events only within the active window, so the focus tests depend on this wait.
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    // Starting in a neutral field makes the later move into a font box a real focus change, and it
    // is that change which opens the list.
    m_window->findChild<QLineEdit*>("elsewhere")->setFocus(Qt::TabFocusReason);
    QVERIFY(!QApplication::activePopupWidget());
}

// `key` is the object name of an action, such as Bold or Smilie; the result is the widget the tool
// bar made for that action. An unknown key gives null.
QToolButton* TestFontToolbar::button(const QString& key) const {
    auto* bar = m_toolbar->findChild<QToolBar*>("tbFont");
    for (QAction* action : bar->actions()) {
        if (action->objectName() == key)
            return qobject_cast<QToolButton*>(bar->widgetForAction(action));
    }
    return nullptr;
}

QList<QLabel*> TestFontToolbar::pictures() const {
    QList<QLabel*> result = m_toolbar->findChildren<QLabel*>("Smilie");
    // Sorting by the `Index` property makes the position in the result independent of the order in
    // which the children were created.
    std::sort(result.begin(), result.end(), [](QLabel* a, QLabel* b) {
        return a->property("Index").toInt() < b->property("Index").toInt();
    });
    return result;
}

void TestFontToolbar::fontSizeRange_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("accepted");
    // Both sides of each limit are tried: 8 and 28 are the ends of the accepted range, 7 and 29
    // just miss it.
    QTest::newRow("7") << 7 << false;
    QTest::newRow("8") << 8 << true;
    QTest::newRow("28") << 28 << true;
    QTest::newRow("29") << 29 << false;
    QTest::newRow("negative") << -10 << false;
}

void TestFontToolbar::fontSizeRange() {
    QFETCH(int, size);
    QFETCH(bool, accepted);
    showWindow();
    // Created after showWindow(), so that anything raised while the toolbar prepares itself is not
    // counted.
    QSignalSpy changes(m_toolbar, &FontToolbar::FontSizeChange);
    m_toolbar->setFontSize(qint16(size));
    if (accepted) {
        QCOMPARE(m_beeper.count, 0);
        QCOMPARE(field("cboFontSize")->currentText(), QString::number(size));
        QCOMPARE(m_toolbar->FontSize(), size);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.first().first().value<qint16>(), qint16(size));
    } else {
        // A refused size beeps once, raises no signal and leaves the starting value: after writing
        // 29 the field still shows 10.
        QCOMPARE(m_beeper.count, 1);
        QCOMPARE(field("cboFontSize")->currentText(), QStringLiteral("10"));
        QCOMPARE(changes.size(), 0);
    }
}

void TestFontToolbar::styleWriteRaisesTrueClickRaisesZero_data() {
    QTest::addColumn<QString>("key");
    QTest::newRow("Bold") << "Bold";
    QTest::newRow("Italic") << "Italic";
    QTest::newRow("Underlined") << "Underlined";
}

void TestFontToolbar::styleWriteRaisesTrueClickRaisesZero() {
    QFETCH(QString, key);
    showWindow();
    const auto write = [&](bool value) {
        if (key == "Bold")
            m_toolbar->setBold(value);
        else if (key == "Italic")
            m_toolbar->setItalic(value);
        else
            m_toolbar->setUnderlined(value);
    };
    const auto read = [&] {
        return key == "Bold"     ? m_toolbar->Bold()
               : key == "Italic" ? m_toolbar->Italic()
                                 : m_toolbar->Underlined();
    };
    QSignalSpy presses(m_toolbar, &FontToolbar::ButtonPress);
    write(true);
    QVERIFY(read());
    QVERIFY(button(key)->isChecked());
    write(true); // the same value again still reports
    // The button is on at this point, so this click turns it off and reports 0; the next one turns
    // it on again and reports 1.
    QTest::mouseClick(button(key), Qt::LeftButton);
    QVERIFY(!read());
    QTest::mouseClick(button(key), Qt::LeftButton);
    QVERIFY(read());
    write(false);
    QVERIFY(!read());
    QCOMPARE(presses.size(), 5);
    // In order: two writes of true, the two clicks, the write of false. A write reports the word
    // True or False and a click the digit 1 or 0, so a listener can tell them apart.
    const QStringList pressed = {"True", "True", "0", "1", "False"};
    for (int i = 0; i < presses.size(); ++i) {
        QCOMPARE(presses.at(i).at(0).toString(), key);
        QCOMPARE(presses.at(i).at(1).toString(), pressed.at(i));
    }
}

void TestFontToolbar::storedPropertiesApplyAtCreation() {
    // A second toolbar in the same window; m_toolbar, built with other flags, shows that the
    // stored values belong to one toolbar.
    FontToolbar* other = make(FontToolbarDesign{true, false, true, false});
    QVERIFY(other->Bold());
    QVERIFY(!other->Italic());
    QVERIFY(other->Underlined());
    QVERIFY(!other->SmilieVisible());
    QVERIFY(m_toolbar->SmilieVisible());
    other->setItalic(true);
    other->setSmilieVisible(true);
    // design() must give the present state, not the flags from creation: Italic and SmilieVisible
    // started as false and were switched on by the two writes above.
    const FontToolbarDesign saved = other->design();
    QVERIFY(saved.Bold && saved.Italic && saved.Underlined && saved.SmilieVisible);
}

void TestFontToolbar::smilieVisibleFalseHidesButtonAndSeparator() {
    // isVisible() is false for the children of a hidden window, so the window has to be shown
    // before these checks mean anything.
    showWindow();
    auto* bar = m_toolbar->findChild<QToolBar*>("tbFont");
    const QList<QAction*> actions = bar->actions();
    // Position 3 is the separator after the style buttons, 4 the smilie button and 5 the separator
    // that belongs to it. Hiding the smilie takes 4 and 5 away together and must leave 3.
    QCOMPARE(actions.size(), 6);
    QVERIFY(actions.at(3)->isSeparator() && actions.at(5)->isSeparator());
    QVERIFY(bar->widgetForAction(actions.at(4))->isVisible());
    QVERIFY(bar->widgetForAction(actions.at(5))->isVisible());
    m_toolbar->setSmilieVisible(false);
    QVERIFY(!m_toolbar->SmilieVisible());
    QVERIFY(!bar->widgetForAction(actions.at(4))->isVisible());
    QVERIFY(!bar->widgetForAction(actions.at(5))->isVisible());
    QVERIFY(bar->widgetForAction(actions.at(3))->isVisible());
    QVERIFY(!m_toolbar->isPaletteVisible());
}

void TestFontToolbar::smilieButtonTogglesThePalette() {
    showWindow();
    QSignalSpy presses(m_toolbar, &FontToolbar::ButtonPress);
    QVERIFY(!m_toolbar->isPaletteVisible());
    QTest::mouseClick(button("Smilie"), Qt::LeftButton);
    QVERIFY(m_toolbar->isPaletteVisible());
    QTest::mouseClick(button("Smilie"), Qt::LeftButton);
    QVERIFY(!m_toolbar->isPaletteVisible());
    // The Smilie button stays out of ButtonPress, the signal the style buttons use.
    QCOMPARE(presses.size(), 0);
}

// init() has already saved opaque pictures and built the toolbar. Overwriting the files still
// works because the toolbar loads its pictures at the first show, so this has to happen before
// showWindow().
void TestFontToolbar::paletteSitsOnTheTextAreaColour() {
    // Pictures with a transparent border, so that what shows through is the box's background.
    for (const FontToolbar::PaletteEntry& entry : FontToolbar::palette()) {
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        for (int y = 4; y < 12; ++y)
            for (int x = 4; x < 12; ++x)
                image.setPixelColor(x, y, QColor(255, 200, 0));
        QVERIFY(image.save(m_dir->filePath("Smilies/" + entry.file), "PNG"));
    }
    // A window colour and a text-area colour that differ on every desktop style.
    QPalette colours = m_window->palette();
    colours.setColor(QPalette::Window, QColor(160, 160, 160));
    colours.setColor(QPalette::Base, QColor(250, 250, 250));
    m_window->setPalette(colours);
    showWindow();
    QTest::mouseClick(button("Smilie"), Qt::LeftButton);
    QVERIFY(m_toolbar->isPaletteVisible());
    for (QLabel* picture : pictures()) {
        const QImage shown = picture->grab().toImage();
        // The opaque square covers 4 to 11 in both directions. Point (1, 1) lies in the
        // transparent border and must show the Base colour; (8, 8) lies in the square and must
        // show the picture.
        QCOMPARE(shown.pixelColor(1, 1), QColor(250, 250, 250));
        QCOMPARE(shown.pixelColor(8, 8), QColor(255, 200, 0));
    }
}

void TestFontToolbar::paletteClickReportsTheCode() {
    showWindow();
    QTest::mouseClick(button("Smilie"), Qt::LeftButton);
    QSignalSpy clicks(m_toolbar, &FontToolbar::SmilieClick);
    QTest::mouseClick(pictures().at(2), Qt::LeftButton);
    QCOMPARE(clicks.size(), 1);
    QCOMPARE(clicks.first().first().toString(), QStringLiteral(":P"));
    QTest::mouseClick(pictures().at(4), Qt::LeftButton);
    // The doubled backslash is C++ escaping: the reported code has three characters and ends in
    // one backslash.
    QCOMPARE(clicks.last().first().toString(), QStringLiteral(":-\\"));
    QVERIFY(m_toolbar->isPaletteVisible()); // the palette stays open
}

void TestFontToolbar::paletteBoxesSitSideBySide() {
    showWindow();
    // The palette has not been opened here; its boxes have their sizes and places even while it is
    // hidden.
    const QList<QLabel*> boxes = pictures();
    QCOMPARE(boxes.size(), 7);
    // The running left edge. The boxes touch without gaps, starting at 0, 14, 30, 48, 68, 90 and
    // 114, and end at 140, which must be the width of the strip.
    int left = 0;
    for (int i = 0; i < boxes.size(); ++i) {
        QCOMPARE(boxes.at(i)->size(), QSize(14 + 2 * i, 15 + i));
        QCOMPARE(boxes.at(i)->pos(), QPoint(left, 0));
        left += boxes.at(i)->width();
    }
    QWidget* strip = m_toolbar->findChild<QWidget*>("SmiliePalette");
    // 1560 twips are 104 pixels at 96 dots per inch. The strip is as high as its tallest picture,
    // the seventh, with 15 + 6 = 21 pixels.
    QCOMPARE(strip->pos(), QPoint(Twips::toPixelsX(1560, *m_toolbar), 0));
    QCOMPARE(strip->size(), QSize(left, 15 + 6));
}

void TestFontToolbar::focusingAFontFieldHidesThePaletteAndOpensTheList() {
    showWindow();
    QTest::mouseClick(button("Smilie"), Qt::LeftButton);
    QVERIFY(m_toolbar->isPaletteVisible());
    // Press and release go straight to the line edit here; clickingAFontFieldLeavesItsListOpen()
    // covers the way through the window.
    QTest::mouseClick(field("cboFontName")->lineEdit(), Qt::LeftButton);
    QVERIFY(!m_toolbar->isPaletteVisible());
    QVERIFY(field("cboFontName")->view()->isVisible());
    field("cboFontName")->hidePopup();
    m_window->findChild<QLineEdit*>("elsewhere")->setFocus(Qt::TabFocusReason);
    // Focus that arrives by keyboard must open the list just as the click did.
    field("cboFontSize")->setFocus(Qt::TabFocusReason);
    QVERIFY(field("cboFontSize")->view()->isVisible());
    field("cboFontSize")->hidePopup();
}

void TestFontToolbar::firstShowPreparesOnce() {
    // Until the first show the boxes are empty, the name box still allows its menu and the
    // pictures are not loaded.
    QVERIFY(!m_toolbar->isPrepared());
    QVERIFY(field("cboFontName")->contextMenuPolicy() != Qt::PreventContextMenu);
    QCOMPARE(field("cboFontSize")->count(), 0);
    QCOMPARE(field("cboFontName")->count(), 0);
    QVERIFY(pictures().first()->pixmap().isNull());
    showWindow();
    QVERIFY(m_toolbar->isPrepared());
    QComboBox* sizes = field("cboFontSize");
    // One entry for each size from 8 to 28 makes 21; entry i holds 8 + i, in step with the limits
    // in fontSizeRange_data().
    QCOMPARE(sizes->count(), 21);
    for (int i = 0; i < 21; ++i)
        QCOMPARE(sizes->itemText(i), QString::number(8 + i));
    QComboBox* names = field("cboFontName");
    QVERIFY(names->count() > 0);
    for (int i = 0; i < names->count(); ++i) {
        QVERIFY(!names->itemText(i).isEmpty());
        // Neighbours are compared without regard to case, and equal names are allowed.
        if (i > 0)
            QVERIFY(names->itemText(i - 1).compare(names->itemText(i), Qt::CaseInsensitive) <= 0);
    }
    QVERIFY(!pictures().first()->pixmap().isNull());
    const int count = names->count();
    // Hiding and showing again must not fill the lists a second time; that would show as larger
    // counts.
    m_window->hide();
    showWindow();
    QCOMPARE(names->count(), count);
    QCOMPARE(sizes->count(), 21);
}

void TestFontToolbar::writesBeforeTheFirstShowAreKept() {
    QSignalSpy names(m_toolbar, &FontToolbar::FontNameChange);
    QSignalSpy sizes(m_toolbar, &FontToolbar::FontSizeChange);
    QCOMPARE(m_toolbar->FontName(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(m_toolbar->FontSize(), 10);
    m_toolbar->setFontName("Some Font");
    m_toolbar->setFontSize(12);
    // A write is reported at once, even while the lists have no entries.
    QCOMPARE(names.size(), 1);
    QCOMPARE(names.first().first().toString(), QStringLiteral("Some Font"));
    QCOMPARE(sizes.size(), 1);
    QCOMPARE(sizes.first().first().value<qint16>(), qint16(12));
    showWindow();
    // Filling the lists during the first show must not overwrite what was written earlier.
    QCOMPARE(m_toolbar->FontName(), QStringLiteral("Some Font"));
    QCOMPARE(m_toolbar->FontSize(), 12);
    // The list starts at 8, so 12 sits at index 12 - 8 = 4.
    QCOMPARE(field("cboFontSize")->currentIndex(), 4); // "12" is chosen in the list
}

void TestFontToolbar::typingInTheNameFieldChangesNothing() {
    showWindow();
    QComboBox* names = field("cboFontName");
    m_toolbar->setFontName(names->itemText(0));
    QSignalSpy changes(m_toolbar, &FontToolbar::FontNameChange);
    names->setFocus(Qt::TabFocusReason); // opens the list
    // The keys are tried on three receivers: the open list, the closed box and its line edit. The
    // box has an edit field, yet typing must not alter the name.
    QTest::keyClicks(names->view(), "zq");
    names->hidePopup();
    QTest::keyClicks(names, "zq");
    QTest::keyClick(names, Qt::Key_Backspace);
    QTest::keyClick(names->lineEdit(), Qt::Key_Delete);
    QCOMPARE(names->currentText(), names->itemText(0));
    // The number of signals is left open; what matters is that none carries a name other than the
    // first entry.
    for (const QList<QVariant>& change : changes)
        QCOMPARE(change.first().toString(), names->itemText(0));
}

void TestFontToolbar::downArrowMovesAndRaisesTheChange() {
    showWindow();
    QComboBox* names = field("cboFontName");
    // The test walks from entry 0 to 1 and on to 2, so it needs three.
    if (names->count() < 3)
        QSKIP("needs three installed fonts");
    m_toolbar->setFontName(names->itemText(0));
    QSignalSpy changes(m_toolbar, &FontToolbar::FontNameChange);
    // In the open list.
    names->setFocus(Qt::TabFocusReason);
    QVERIFY(names->view()->isVisible());
    // A step in the open list must reach the field at once, without Enter.
    QTest::keyClick(names->view(), Qt::Key_Down);
    QCOMPARE(names->currentText(), names->itemText(1));
    QVERIFY(!changes.isEmpty());
    QCOMPARE(changes.last().first().toString(), names->itemText(1));
    // In the closed field.
    names->hidePopup();
    // Cleared after the list is closed, so the next checks see just what the keys in the closed
    // field raise.
    changes.clear();
    QTest::keyClick(names, Qt::Key_Down);
    QCOMPARE(names->currentText(), names->itemText(2));
    QVERIFY(!changes.isEmpty());
    QCOMPARE(changes.last().first().toString(), names->itemText(2));
    QTest::keyClick(names, Qt::Key_Up);
    QCOMPARE(changes.last().first().toString(), names->itemText(1));
}

void TestFontToolbar::unknownFontNameIsAccepted() {
    showWindow();
    QSignalSpy changes(m_toolbar, &FontToolbar::FontNameChange);
    // A name that is not in the list is taken as it is, with one signal, whereas a size outside 8
    // to 28 is refused.
    m_toolbar->setFontName("No Such Font 4711");
    QCOMPARE(field("cboFontName")->currentText(), QStringLiteral("No Such Font 4711"));
    QCOMPARE(m_toolbar->FontName(), QStringLiteral("No Such Font 4711"));
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().first().toString(), QStringLiteral("No Such Font 4711"));
}

void TestFontToolbar::leavingTheFieldReportsIt() {
    showWindow();
    QComboBox* sizes = field("cboFontSize");
    sizes->setFocus(Qt::TabFocusReason);
    sizes->hidePopup();
    // Created once the focus has arrived and the list is closed, so the one signal counted comes
    // from leaving. It carries the unchanged 10: leaving reports the value even when nothing was
    // edited.
    QSignalSpy changes(m_toolbar, &FontToolbar::FontSizeChange);
    m_window->findChild<QLineEdit*>("elsewhere")->setFocus(Qt::TabFocusReason);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().first().value<qint16>(), qint16(10));
}

void TestFontToolbar::popupMethodsFocusAndOpen() {
    showWindow();
    m_toolbar->PopupFontSize();
    // The window is asked for its own focus widget, which names the field chosen inside it even
    // while the list is the active popup.
    QCOMPARE(m_window->focusWidget(), field("cboFontSize"));
    QVERIFY(field("cboFontSize")->view()->isVisible());
    field("cboFontSize")->hidePopup();
    m_toolbar->PopupFontName();
    QCOMPARE(m_window->focusWidget(), field("cboFontName"));
    QVERIFY(field("cboFontName")->view()->isVisible());
    field("cboFontName")->hidePopup();
}

void TestFontToolbar::fieldsShowNoContextMenu() {
    FontToolbar* second = make(FontToolbarDesign{});
    second->move(0, 30);
    showWindow();
    for (FontToolbar* toolbar : {m_toolbar, second}) {
        for (const char* name : {"cboFontName", "cboFontSize"}) {
            QLineEdit* edit = toolbar->findChild<QComboBox*>(name)->lineEdit();
            QCOMPARE(edit->contextMenuPolicy(), Qt::PreventContextMenu);
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2),
                                    edit->mapToGlobal(QPoint(2, 2)));
            // The policy alone is not taken as proof: a menu request sent straight to the line
            // edit must open nothing either.
            QApplication::sendEvent(edit, &event);
            QVERIFY(!QApplication::activePopupWidget());
        }
    }
    // Ending one toolbar leaves the other's fields as they are.
    delete second;
    // field() searches m_toolbar, the toolbar that is left.
    QCOMPARE(field("cboFontName")->lineEdit()->contextMenuPolicy(), Qt::PreventContextMenu);
}

void TestFontToolbar::clickingAFontFieldLeavesItsListOpen_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("onArrow");
    // A press on the text lands in the line edit and one on the arrow in the box itself, so both
    // parts are tried for both boxes.
    QTest::newRow("name, text") << "cboFontName" << false;
    QTest::newRow("name, arrow") << "cboFontName" << true;
    QTest::newRow("size, text") << "cboFontSize" << false;
    QTest::newRow("size, arrow") << "cboFontSize" << true;
}

// A click on a font field that does not have the focus yet: the press gives it the focus and
// opens its list; the list must still be open once the button is up, as the window system
// delivers the release (to the open list, not to the field).
void TestFontToolbar::clickingAFontFieldLeavesItsListOpen() {
    QFETCH(QString, name);
    QFETCH(bool, onArrow);
    showWindow();
    QComboBox* box = field(qPrintable(name));
    QVERIFY(box);
    QStyleOptionComboBox option;
    option.initFrom(box);
    // initFrom() copies just the general widget state. The style needs these combo box values as
    // well to place the edit field and the arrow of an editable box.
    option.editable = true;
    option.subControls = QStyle::SC_All;
    const QRect part = box->style()->subControlRect(
        QStyle::CC_ComboBox, &option,
        onArrow ? QStyle::SC_ComboBoxArrow : QStyle::SC_ComboBoxEditField, box);
    const QPoint at = box->mapTo(m_window, part.center());

    QWindow* window = m_window->windowHandle();
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, at);
    // Waits until the press has taken effect, be it through the open list or just the focus;
    // whether the list stays open is judged after the release.
    QTRY_VERIFY(box->view()->isVisible() || box->hasFocus());
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, at, 120);
    // What the release set off (a list closing later) has its turn.
    QTest::qWait(20);
    QVERIFY2(box->view()->isVisible(), "the list closed again when the button went up");
    box->hidePopup();
}

namespace {

// By the WCAG formula these two greys contrast at about 10.6 to 1. Black letters on the same dark
// grey would reach about 1.7 to 1, far below the 4.5 the test asks for.
QPalette darkPalette() {
    QPalette dark;
    for (const QPalette::ColorRole role :
         {QPalette::Window, QPalette::Button, QPalette::Base, QPalette::AlternateBase})
        dark.setColor(role, QColor(0x35, 0x35, 0x35));
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::ButtonText, QPalette::Text, QPalette::BrightText})
        dark.setColor(role, QColor(0xee, 0xee, 0xee));
    return dark;
}

// The most a pixel of `shot` stands out from the colour at its left edge (the button's own
// background there).
qreal strongestContrast(const QImage& shot) {
    const QColor background = shot.pixelColor(1, shot.height() / 2);
    // 1 is the contrast of two equal colours, the lowest there can be. The maximum is taken
    // because smoothed letter edges blend into the background and would pull an average down.
    qreal best = 1;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            best = qMax(best, ReadableColours::contrast(shot.pixelColor(x, y), background));
    return best;
}

} // namespace

// The B, I and U letters stand out from their buttons as text must (4.5 to 1), on a light
// palette (black, as designed) and on a dark one, also when the palette changes while the
// tool bar is shown.
void TestFontToolbar::styleLettersAreReadable_data() {
    QTest::addColumn<bool>("darkAtStart");
    QTest::addColumn<bool>("darkLater");
    QTest::newRow("light") << false << false;
    QTest::newRow("dark") << true << true;
    QTest::newRow("turned dark") << false << true;
    QTest::newRow("turned light") << true << false;
}

void TestFontToolbar::styleLettersAreReadable() {
    QFETCH(bool, darkAtStart);
    QFETCH(bool, darkLater);
    // Kept before the first change as the palette to return to; the rows that end light expect the
    // desktop's own palette to be a light one.
    const QPalette light = m_window->palette();
    // The toolbar from init() was built under the original palette. It is replaced so that the
    // rows starting dark also construct it under the dark one.
    delete m_toolbar;
    m_window->setPalette(darkAtStart ? darkPalette() : light);
    m_toolbar = make(FontToolbarDesign{false, false, false, true});
    showWindow();
    // True for the two turned rows. Changing the window's palette passes the colours on to the
    // toolbar inside, which must adapt its letters without being rebuilt.
    if (darkLater != darkAtStart)
        m_window->setPalette(darkLater ? darkPalette() : light);
    for (const QString& key :
         {QStringLiteral("Bold"), QStringLiteral("Italic"), QStringLiteral("Underlined")}) {
        QToolButton* shown = button(key);
        QVERIFY(shown);
        const QImage shot = shown->grab().toImage();
        QVERIFY2(strongestContrast(shot) >= ReadableColours::MinimumContrast, qPrintable(key));
    }
    if (!darkLater) {
        // On a light palette the letters are the designed black.
        const QImage letters =
            m_toolbar->findChild<QAction*>(QStringLiteral("Bold"))->icon().pixmap(16, 16).toImage();
        // A score: an opaque black pixel adds 1, an opaque pixel of another colour takes off 100,
        // and partly transparent edge pixels are skipped. A blank icon scores 0 and fails, and one
        // wrongly coloured pixel cancels a hundred black ones.
        int black = 0;
        for (int y = 0; y < letters.height(); ++y)
            for (int x = 0; x < letters.width(); ++x)
                if (letters.pixelColor(x, y).alpha() == 255)
                    black += letters.pixelColor(x, y) == QColor(Qt::black) ? 1 : -100;
        QVERIFY(black > 0);
    }
}

QTEST_MAIN(TestFontToolbar)
#include "tst_fonttoolbar.moc"
