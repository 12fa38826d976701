// Faults found by using the real client, each kept from coming back.

#include "messaging/conversationview.h"
#include "messaging/fonttoolbar.h"
#include "messaging/twips.h"
#include "support/fakedesktop.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestMessagingRegressions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void clickingAFontFieldLeavesItsListOpen_data();
    void clickingAFontFieldLeavesItsListOpen();
    void copiedConversationTextHoldsNoPictureMarks();

private:
    QComboBox* field(const QString& name) const { return m_toolbar->findChild<QComboBox*>(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
    RecordingBeeper m_beeper;
    QWidget* m_window = nullptr;
    FontToolbar* m_toolbar = nullptr;
};

void TestMessagingRegressions::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_window = new QWidget;
    m_window->resize(500, 100);
    // First in the focus chain, so showing the window focuses no font field.
    auto* other = new QLineEdit(m_window);
    other->setObjectName("elsewhere");
    other->setGeometry(0, 70, 100, 20);
    m_toolbar = new FontToolbar(m_dir->path(), m_beeper,
                                FontToolbarDesign{false, false, false, true}, m_window);
    m_toolbar->setGeometry(0, 0, 500, twipsToPixels(375, m_window));
    m_window->show();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    other->setFocus(Qt::TabFocusReason);
}

void TestMessagingRegressions::cleanup() {
    delete m_window;
    m_window = nullptr;
    m_toolbar = nullptr;
}

void TestMessagingRegressions::clickingAFontFieldLeavesItsListOpen_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("onArrow");
    QTest::newRow("name, text") << "cboFontName" << false;
    QTest::newRow("name, arrow") << "cboFontName" << true;
    QTest::newRow("size, text") << "cboFontSize" << false;
    QTest::newRow("size, arrow") << "cboFontSize" << true;
}

// A click on a font field that does not have the focus yet: the press gives it the focus and
// opens its list; the list must still be open once the button is up, as the window system
// delivers the release (to the open list, not to the field).
void TestMessagingRegressions::clickingAFontFieldLeavesItsListOpen() {
    QFETCH(QString, name);
    QFETCH(bool, onArrow);
    QComboBox* box = field(name);
    QVERIFY(box);
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = true;
    option.subControls = QStyle::SC_All;
    const QRect part = box->style()->subControlRect(
        QStyle::CC_ComboBox, &option,
        onArrow ? QStyle::SC_ComboBoxArrow : QStyle::SC_ComboBoxEditField, box);
    const QPoint at = box->mapTo(m_window, part.center());

    QWindow* window = m_window->windowHandle();
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, at);
    QTRY_VERIFY(box->view()->isVisible() || box->hasFocus());
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, at, 120);
    // What the release set off (a list closing later) has its turn.
    QTest::qWait(20);
    QVERIFY2(box->view()->isVisible(), "the list closed again when the button went up");
    box->hidePopup();
}

// Copying from a conversation gives the text as the user reads it: a smilie picture has no
// text of its own, so nothing stands for it (a placeholder character would be sent on as
// "?" when the text is pasted into a message).
void TestMessagingRegressions::copiedConversationTextHoldsNoPictureMarks() {
    const QString picture = m_dir->filePath(QStringLiteral("smilie.gif"));
    QImage image(15, 15, QImage::Format_ARGB32);
    image.fill(Qt::yellow);
    QVERIFY(image.save(picture, "PNG"));

    ConversationView view(m_window);
    view.writeRaw(QStringLiteral("<b>bobby2:</b> hi <img src='") + picture +
                  QStringLiteral("' alt='' border='0'> there<br>"));
    QVERIFY(view.lineText(0).contains(QChar::ObjectReplacementCharacter));

    QApplication::clipboard()->clear();
    view.selectAll();
    view.copy();
    const QString copied = QApplication::clipboard()->text();
    QVERIFY(copied.contains(QStringLiteral("bobby2: hi")));
    QVERIFY(copied.contains(QStringLiteral("there")));
    QVERIFY2(!copied.contains(QChar::ObjectReplacementCharacter), qPrintable(copied));
    // The rich form still carries the picture.
    QVERIFY(QApplication::clipboard()->mimeData()->html().contains(QStringLiteral("<img")));
}

QTEST_MAIN(TestMessagingRegressions)
#include "tst_messaging_regressions.moc"
