/*
 * Runs InitMessageView on a real ConversationView and FontToolbar with a settings file in a
 * temporary folder, then checks what the toolbar and the view show. init() builds them anew for
 * each test with Bold, Italic and Underlined switched on, so a value that was applied as "False"
 * can be told from one that was not reached. Tests that need saved values write them with store()
 * before the call. The checks rest on the reading order Name, Size, Bold, Italic, Underlined: a
 * value that cannot be converted throws a Failure, and the ones before it stay applied.
 */
#include "desktop/fonttoolbar.h"
#include "messaging/conversationview.h"
#include "messaging/initmessageview.h"
#include "messaging/markuprenderer.h"
#include "settings/inifile.h"
#include "support/fakedesktop.h"
#include "wire/failure.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestInitMessageView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void noSettingsFileGivesTheDefaults();
    void savedFontIsApplied();
    void conversionFailureStopsAtThatValue_data();
    void conversionFailureStopsAtThatValue();
    void sizeOutOfRangeBeepsAndGoesOn();

private:
    // Writing a key a second time replaces its value, which conversionFailureStopsAtThatValue
    // relies on.
    void store(const QString& key, const QString& value) {
        QVERIFY(WriteINI("Font", key, value, m_file));
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_file;
    // The toolbar beeps through this one object, which outlives each toolbar; init() therefore
    // sets the count back.
    RecordingBeeper m_beeper;
    std::unique_ptr<ConversationView> m_view;
    std::unique_ptr<FontToolbar> m_toolbar;
};

void TestInitMessageView::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    // Only a path: the file comes into being with the first store().
    m_file = m_dir->filePath("Parloq.ini");
    m_beeper.count = 0;
    m_view = std::make_unique<ConversationView>();
    m_toolbar = std::make_unique<FontToolbar>(m_dir->filePath("Smilies"), m_beeper,
                                              FontToolbarDesign{true, true, true, true});
}

// Neither widget has a parent, so these pointers own them. The folder stays until the next init()
// replaces it.
void TestInitMessageView::cleanup() {
    m_toolbar.reset();
    m_view.reset();
}

void TestInitMessageView::noSettingsFileGivesTheDefaults() {
    QSignalSpy names(m_toolbar.get(), &FontToolbar::FontNameChange);
    QSignalSpy sizes(m_toolbar.get(), &FontToolbar::FontSizeChange);
    QSignalSpy presses(m_toolbar.get(), &FontToolbar::ButtonPress);
    // The spies are attached after the toolbar was built, so they count just what this call sets
    // off.
    InitMessageView(*m_view, *m_toolbar, m_file);
    QVERIFY(m_view->plainText().startsWith("Remember: You should never give out personal"));
    QCOMPARE(m_toolbar->FontName(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(m_toolbar->FontSize(), 10);
    // The buttons started switched on, so a missing key turns its button off instead of leaving it
    // alone.
    QVERIFY(!m_toolbar->Bold() && !m_toolbar->Italic() && !m_toolbar->Underlined());
    // Each assignment is reported, even where the value was already shown.
    QCOMPARE(names.size(), 1);
    QCOMPARE(sizes.size(), 1);
    QCOMPARE(presses.size(), 3);
    QCOMPARE(presses.at(0), (QList<QVariant>{"Bold", "False"}));
    QCOMPARE(presses.at(1), (QList<QVariant>{"Italic", "False"}));
    QCOMPARE(presses.at(2), (QList<QVariant>{"Underlined", "False"}));
    // Reading must not create the file.
    QVERIFY(!QFile::exists(m_file));
}

void TestInitMessageView::savedFontIsApplied() {
    store("Name", "DejaVu Sans");
    store("Size", "14");
    // "True", "false" and "1" are three spellings that must all convert.
    store("Bold", "True");
    store("Italic", "false");
    store("Underlined", "1");
    InitMessageView(*m_view, *m_toolbar, m_file);
    QCOMPARE(m_toolbar->FontName(), QStringLiteral("DejaVu Sans"));
    QCOMPARE(m_toolbar->FontSize(), 14);
    QVERIFY(m_toolbar->Bold());
    QVERIFY(!m_toolbar->Italic());
    QVERIFY(m_toolbar->Underlined());
}

void TestInitMessageView::conversionFailureStopsAtThatValue_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("applied"); // how many of the five reached the toolbar
    QTest::newRow("size letters") << "Size"
                                  << "big" << int(Failure::TypeMismatch) << 1;
    QTest::newRow("size empty") << "Size"
                                << "" << int(Failure::TypeMismatch) << 1;
    // 99999 is a number, so it fails for its range and not its form; 40, in the last test,
    // converts and is turned down later with a beep.
    QTest::newRow("size overflow") << "Size"
                                   << "99999" << int(Failure::Overflow) << 1;
    QTest::newRow("bold") << "Bold"
                          << "maybe" << int(Failure::TypeMismatch) << 2;
    QTest::newRow("underlined") << "Underlined"
                                << "x" << int(Failure::TypeMismatch) << 4;
}

void TestInitMessageView::conversionFailureStopsAtThatValue() {
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(int, number);
    QFETCH(int, applied);
    store("Name", "Serif");
    store("Size", "12");
    store("Bold", "False");
    store("Italic", "False");
    store("Underlined", "False");
    // Last, so the bad value replaces the good one stored above under the same key.
    store(key, value);
    bool thrown = false;
    try {
        InitMessageView(*m_view, *m_toolbar, m_file);
    } catch (const Failure& failure) {
        thrown = true;
        QCOMPARE(failure.number(), number);
    }
    QVERIFY(thrown);
    QVERIFY(!m_view->plainText().isEmpty()); // the banner is there
    QCOMPARE(m_toolbar->FontName(), QStringLiteral("Serif"));
    // 10 is the size the toolbar had before the call.
    QCOMPARE(m_toolbar->FontSize(), applied > 1 ? 12 : 10);
    // The design values (all on) stay wherever the reading stopped before them.
    QCOMPARE(m_toolbar->Bold(), applied <= 2);
    // For the "bold" row, applied is 2: Name and Size arrived, and all three buttons stay on. For
    // "underlined" it is 4, so just Underlined stays on.
    QCOMPARE(m_toolbar->Italic(), applied <= 3);
    QCOMPARE(m_toolbar->Underlined(), applied <= 4);
}

// A size that converts but is not accepted is no failure: the toolbar beeps once and keeps 10, and
// the reading goes on, as Italic going from on to off shows.
void TestInitMessageView::sizeOutOfRangeBeepsAndGoesOn() {
    store("Size", "40");
    store("Italic", "False");
    InitMessageView(*m_view, *m_toolbar, m_file);
    QCOMPARE(m_beeper.count, 1);
    QCOMPARE(m_toolbar->FontSize(), 10);
    QVERIFY(!m_toolbar->Italic());
}

QTEST_MAIN(TestInitMessageView)
#include "tst_initmessageview.moc"
