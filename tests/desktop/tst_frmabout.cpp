/*
 * Checks the about box both as showFor hands it out and as an object built on the stack.
 * initTestCase writes one icon file that the tests load. The showFor tests share one WindowList,
 * so they close or delete their box before they end; a box left open would be handed to the next
 * caller. Closing only schedules the deletion, so the tests flush the DeferredDelete events
 * themselves and then read a QPointer, which turns null once the box is destroyed.
 */
#include "desktop/frmabout.h"
#include "desktop/windowlist.h"

#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

// The about box as the user sees it: caption, lines, logo, resizing, Esc, and a fresh box on
// every opening.
class TestFrmAbout : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void captionAndLines();
    void logoShowsTheProgramIcon();
    void labelFillsTheBox();
    void escClosesAndTheNextOpeningIsFresh();
    void otherKeysDoNotClose();
    void oneBoxOwnedByTheWindowThatAskedLast();

private:
    QTemporaryDir m_dir;
    QString m_icon;
    WindowList m_windows;
};

void TestFrmAbout::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_icon = m_dir.filePath(QStringLiteral("kelvo.png"));
    // One flat colour, so that a pixel of the logo can be compared even if the icon was scaled on
    // loading.
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    QVERIFY(image.save(m_icon));
}

void TestFrmAbout::captionAndLines() {
    QWidget owner;
    QPointer<frmAbout> box = frmAbout::showFor(m_windows, &owner, m_icon);
    QCOMPARE(box->windowTitle(), QStringLiteral("About \"Kelvo - I.M. Client\""));
    QCOMPARE(box->objectName(), QStringLiteral("frmAbout"));
    QCOMPARE(box->parentWidget(), &owner);
    QVERIFY(box->isVisible());
    QVERIFY(!box->isModal());

    const QStringList lines{"About Kelvo - I.M. Client",
                            "Version: 1.0.0",
                            "",
                            "Email: kelvo@localhost",
                            "Website: http://localhost/",
                            "",
                            frmAbout::Copyright,
                            frmAbout::Trademark};
    // The same eight lines are joined in two ways: aboutText() has \r\n between them, the label a
    // bare \n.
    QCOMPARE(frmAbout::aboutText(), lines.join(QStringLiteral("\r\n")));
    auto* label = box->findChild<QLabel*>(QStringLiteral("lblInfo"));
    QVERIFY(label);
    QCOMPARE(label->text(), lines.join(QLatin1Char('\n')));
    // The list above takes these two constants from frmAbout itself, so it would match even if
    // they were empty; their content is checked here.
    QVERIFY(frmAbout::Copyright.startsWith(QStringLiteral("Copyright")));
    QVERIFY(!frmAbout::Trademark.isEmpty());
    delete box;
}

void TestFrmAbout::logoShowsTheProgramIcon() {
    frmAbout withIcon(m_icon);
    auto* logo = withIcon.findChild<QLabel*>(QStringLiteral("picLogo"));
    QVERIFY(logo);
    QVERIFY(!logo->pixmap().isNull());
    QCOMPARE(logo->pixmap().toImage().pixelColor(10, 10), QColor(Qt::darkCyan));

    // With no icon file the logo label still exists, it just has no pixmap.
    frmAbout withoutIcon(m_dir.filePath(QStringLiteral("missing.png")));
    QVERIFY(withoutIcon.findChild<QLabel*>(QStringLiteral("picLogo"))->pixmap().isNull());
}

void TestFrmAbout::labelFillsTheBox() {
    frmAbout box(m_icon);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    auto* label = box.findChild<QLabel*>(QStringLiteral("lblInfo"));
    QCOMPARE(label->geometry(), box.rect());
    // The width and height grow by different amounts, so mixing them up would show. No event loop
    // runs before the next check: the label has to follow within resize() itself.
    box.resize(box.width() + 150, box.height() + 90);
    QCOMPARE(label->geometry(), box.rect());
    // The logo stays in sight over the label.
    auto* logo = box.findChild<QLabel*>(QStringLiteral("picLogo"));
    // childAt() gives the topmost child at a point. The label covers the whole box, so getting the
    // logo back proves that it is stacked above the label.
    QCOMPARE(box.childAt(logo->geometry().center()), logo);
}

void TestFrmAbout::escClosesAndTheNextOpeningIsFresh() {
    QWidget owner;
    QPointer<frmAbout> box = frmAbout::showFor(m_windows, &owner, m_icon);
    QVERIFY(QTest::qWaitForWindowExposed(box));
    // Marks this box, so that a reused one would be recognised by its text further down.
    box->findChild<QLabel*>(QStringLiteral("lblInfo"))->setText(QStringLiteral("changed"));

    // The event is built by hand because keyClick() would not let the test read the accepted flag
    // afterwards.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(box, &esc);
    QVERIFY(esc.isAccepted());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!box);

    QPointer<frmAbout> again = frmAbout::showFor(m_windows, &owner, m_icon);
    QVERIFY(again);
    QCOMPARE(again->findChild<QLabel*>(QStringLiteral("lblInfo"))->text(),
             QString(frmAbout::aboutText()).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    delete again;
}

void TestFrmAbout::otherKeysDoNotClose() {
    QPointer<frmAbout> box = frmAbout::showFor(m_windows, nullptr, m_icon);
    QVERIFY(QTest::qWaitForWindowExposed(box));
    QTest::keyClick(box, Qt::Key_A);
    // Esc with a modifier counts as another key; only the plain one closes the box.
    QTest::keyClick(box, Qt::Key_Escape, Qt::ShiftModifier);
    // Had one of the keys closed the box, its pending deletion would run here and leave the
    // pointer null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(box);
    QVERIFY(box->isVisible());
    delete box;
}

void TestFrmAbout::oneBoxOwnedByTheWindowThatAskedLast() {
    QWidget main;
    QWidget pm;
    auto* pmSendBox = new QWidget(&pm); // asked from a control: owned by its window
    QWidget conference;
    const auto aboutBoxes = [] {
        int count = 0;
        // A closed box stays among the top-level widgets until it is deleted, so only visible ones
        // count.
        for (QWidget* top : QApplication::topLevelWidgets())
            count += qobject_cast<frmAbout*>(top) && top->isVisible() ? 1 : 0;
        return count;
    };

    QPointer<frmAbout> box = frmAbout::showFor(m_windows, &main, m_icon);
    QCOMPARE(box->parentWidget(), &main);
    // The send box must yield pm as the owner, conference yields itself, and main takes the box
    // back after it has belonged to others.
    for (QWidget* asking : {static_cast<QWidget*>(pmSendBox), &conference, &main}) {
        QCOMPARE(frmAbout::showFor(m_windows, asking, m_icon), box.data());
        QCOMPARE(box->parentWidget(), asking->window());
        // Giving a Qt widget a new parent hides it and can turn it into an embedded child, so both
        // are checked after every change of owner.
        QVERIFY(box->isVisible());
        QVERIFY(box->isWindow());
        QCOMPARE(aboutBoxes(), 1);
        QCOMPARE(m_windows.openWindows(), QList<QWidget*>{box.data()});
    }

    // Closed, it is gone from the open windows at once; the next opening is a new box, also when
    // the old one is not deleted yet.
    box->close();
    QVERIFY(m_windows.openWindows().isEmpty());
    QPointer<frmAbout> next = frmAbout::showFor(m_windows, &pm, m_icon);
    // The old box is still allocated here, so the two pointers can be told apart reliably; the
    // flush below then deletes only the old one.
    QVERIFY(next != box);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!box);
    QVERIFY(next);
    QVERIFY(next->isVisible());
    QCOMPARE(next->parentWidget(), &pm);
    delete next;
}

QTEST_MAIN(TestFrmAbout)
#include "tst_frmabout.moc"
