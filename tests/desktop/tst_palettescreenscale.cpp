// The smilie palette on a desktop of two screens of different scales (the offscreen platform
// given two screens, one of twice the density of the other): a window moved from one to the
// other shows the palette's pictures drawn for the screen it is on now, in the same room.

#include "desktop/desktopservices.h"
#include "desktop/fonttoolbar.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

namespace {

class SilentBeeper : public Beeper {
public:
    void Beep() override {}
};

QString smiliesDir() {
    return TestSupport::sourceDir() + QStringLiteral("/share/Smilies/");
}

QScreen* screenNamed(const QString& name) {
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == name)
            return screen;
    }
    return nullptr;
}

} // namespace

class TestPaletteScreenScale : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void picturesFollowTheScreen();
};

void TestPaletteScreenScale::initTestCase() {
    QVERIFY(screenNamed(QStringLiteral("normal")));
    QVERIFY(screenNamed(QStringLiteral("dense")));
    QCOMPARE(screenNamed(QStringLiteral("normal"))->devicePixelRatio(), 1.0);
    QCOMPARE(screenNamed(QStringLiteral("dense"))->devicePixelRatio(), 2.0);
}

void TestPaletteScreenScale::picturesFollowTheScreen() {
    SilentBeeper beeper;
    QWidget window;
    window.resize(400, 80);
    auto* toolbar = new FontToolbar(smiliesDir(), beeper,
                                    FontToolbarDesign{false, false, false, true}, &window);
    window.winId();
    window.windowHandle()->setScreen(screenNamed(QStringLiteral("normal")));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QList<QLabel*> pictures = toolbar->findChildren<QLabel*>(QStringLiteral("Smilie"));
    QCOMPARE(pictures.size(), 7);
    // Each picture's pixels and the room it takes, for every box of the palette.
    const auto shown = [&](QSize pixels) {
        for (const QLabel* picture : pictures) {
            if (picture->pixmap().size() != pixels ||
                picture->pixmap().deviceIndependentSize() != QSizeF(19, 19) ||
                picture->size() != QSize(19, 19))
                return false;
        }
        return true;
    };
    QVERIFY(shown(QSize(19, 19)));

    // Moved to the dense screen: the pictures drawn for twice the pixels.
    window.windowHandle()->setScreen(screenNamed(QStringLiteral("dense")));
    QTRY_COMPARE(window.devicePixelRatioF(), 2.0);
    QTRY_VERIFY(shown(QSize(38, 38)));

    // And back.
    window.windowHandle()->setScreen(screenNamed(QStringLiteral("normal")));
    QTRY_VERIFY(shown(QSize(19, 19)));

    // Moved while hidden: the pictures are right when it shows again.
    window.hide();
    window.windowHandle()->setScreen(screenNamed(QStringLiteral("dense")));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(shown(QSize(38, 38)));
}

int main(int argc, char* argv[]) {
    // Two screens side by side, the second of twice the density (its logical DPI twice the
    // base: Qt's scale factor 2 for it).
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    {
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(R"({"screens": [
            {"name": "normal", "x": 0, "y": 0, "width": 800, "height": 600,
             "logicalDpi": 96, "logicalBaseDpi": 96},
            {"name": "dense", "x": 800, "y": 0, "width": 1600, "height": 1200,
             "logicalDpi": 192, "logicalBaseDpi": 96}]})");
    }
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");
    qunsetenv("QT_SCALE_FACTOR");
    QApplication app(argc, argv);
    TestPaletteScreenScale test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_palettescreenscale.moc"
