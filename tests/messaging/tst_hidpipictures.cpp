// Smilies and the smilie button on a high-density screen (the test runs at QT_SCALE_FACTOR=2,
// offscreen): the conversation draws each smilie from its picture drawn for twice the pixels,
// in the room of the designed one; the smilie palette and the tool bar's buttons show pictures
// drawn for the screen's scale, at 1.5 as well.

#include "desktop/desktopservices.h"
#include "desktop/fonttoolbar.h"
#include "desktop/scaledpicture.h"
#include "messaging/conversationview.h"
#include "messaging/markuprenderer.h"
#include "support/testsupport.h"

#include <QAction>
#include <QLabel>
#include <QPainter>
#include <QtTest>

#include <climits>

namespace {

class SilentBeeper : public Beeper {
public:
    void Beep() override {}
};

QString smiliesDir() {
    return TestSupport::sourceDir() + QStringLiteral("/share/Smilies/");
}

// How many pixels of two pictures of the same size differ by more than a little.
int differingPixels(const QImage& a, const QImage& b) {
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            if (qAbs(p.red() - q.red()) + qAbs(p.green() - q.green()) + qAbs(p.blue() - q.blue()) >
                24)
                ++count;
        }
    }
    return count;
}

// `picture` as it looks drawn 1:1 on `page` (a file named "@2x" reads as meant for a scale of
// two: its pixels are wanted here).
QImage onPage(const QImage& picture, const QColor& page) {
    QImage image(picture.size(), QImage::Format_ARGB32);
    image.fill(page);
    QImage pixels = picture.convertToFormat(QImage::Format_ARGB32);
    pixels.setDevicePixelRatio(1);
    QPainter painter(&image);
    painter.drawImage(QPoint(0, 0), pixels);
    return image;
}

} // namespace

class TestHiDpiPictures : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void companionsAreChosenByScale_data();
    void companionsAreChosenByScale();
    void conversationDrawsTheDoublePicture();
    void paletteAndButtonsAreDrawnForTheScale();
};

void TestHiDpiPictures::initTestCase() {
    QCOMPARE(qApp->devicePixelRatio(), 2.0);
}

void TestHiDpiPictures::companionsAreChosenByScale_data() {
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("pixels");
    QTest::newRow("1") << 1.0 << "smilie.gif" << QSize(19, 19);
    QTest::newRow("1.25") << 1.25 << "smilie@1.5x.gif" << QSize(29, 29);
    QTest::newRow("1.5") << 1.5 << "smilie@1.5x.gif" << QSize(29, 29);
    QTest::newRow("1.75") << 1.75 << "smilie@2x.gif" << QSize(38, 38);
    QTest::newRow("2") << 2.0 << "smilie@2x.gif" << QSize(38, 38);
    QTest::newRow("3") << 3.0 << "smilie@2x.gif" << QSize(38, 38);
}

void TestHiDpiPictures::companionsAreChosenByScale() {
    QFETCH(qreal, ratio);
    QFETCH(QString, file);
    QFETCH(QSize, pixels);
    const QString path = smiliesDir() + QStringLiteral("smilie.gif");
    QCOMPARE(scaledPictureFile(path, ratio), smiliesDir() + file);
    const QImage picture = loadScaledPicture(path, ratio);
    QCOMPARE(picture.size(), pixels);
    // Whatever the scale, the room of the designed picture.
    QCOMPARE(picture.deviceIndependentSize(), QSizeF(19, 19));
    // A picture without companions is itself at every scale.
    QTemporaryDir dir;
    QImage plain(10, 12, QImage::Format_ARGB32);
    plain.fill(Qt::red);
    QVERIFY(plain.save(dir.filePath(QStringLiteral("plain.png"))));
    QCOMPARE(loadScaledPicture(dir.filePath(QStringLiteral("plain.png")), ratio).size(),
             QSize(10, 12));
}

void TestHiDpiPictures::conversationDrawsTheDoublePicture() {
    QWidget window;
    window.resize(300, 120);
    auto* view = new ConversationView(&window);
    view->setGeometry(0, 0, 300, 120);
    MarkupOptions options;
    options.Emote = 1;
    options.smiliesDir = smiliesDir();
    options.locale = QLocale::c();
    FormatMessageHtml(QStringLiteral("hi%%:)%%there"), QStringLiteral("#000000"),
                      QStringLiteral("alice1"), QStringLiteral("Arial"), QStringLiteral("10"),
                      *view, QString(), options);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const int at = int(view->lineText(0).indexOf(QChar::ObjectReplacementCharacter));
    QVERIFY(at > 0);
    QRect room;
    QVERIFY(waitUntil([&] {
        room = view->characterRect({0, at});
        return room.isValid();
    }));

    const QImage shot = view->viewport()->grab().toImage();
    QCOMPARE(shot.devicePixelRatio(), 2.0);
    const QColor page = view->palette().color(QPalette::Base);
    const QImage doubled = onPage(QImage(smiliesDir() + QStringLiteral("smilie@2x.gif")), page);
    const QImage stretched =
        onPage(QImage(smiliesDir() + QStringLiteral("smilie.gif"))
                   .scaled(38, 38, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
               page);
    // Where the picture lies in its character's box (as high as the line), on device pixels.
    QImage drawn;
    int best = INT_MAX;
    for (int dy = -2; dy <= 2 * room.height() - 38 + 2; ++dy) {
        for (int dx = -2; dx <= 2 * room.width() - 38 + 2; ++dx) {
            const QImage here =
                shot.copy(QRect(room.topLeft() * 2 + QPoint(dx, dy), QSize(38, 38)));
            const int d = differingPixels(here, doubled);
            if (d < best) {
                best = d;
                drawn = here;
            }
        }
    }
    // Every pixel of the picture drawn for twice the pixels; the designed one drawn larger
    // would differ in many.
    QCOMPARE(best, 0);
    QVERIFY(differingPixels(drawn, stretched) > 38 * 38 / 10);
}

void TestHiDpiPictures::paletteAndButtonsAreDrawnForTheScale() {
    SilentBeeper beeper;
    QWidget window;
    auto* toolbar = new FontToolbar(smiliesDir(), beeper,
                                    FontToolbarDesign{false, false, false, true}, &window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The palette's pictures: drawn for twice the pixels, in the designed room.
    const QList<QLabel*> pictures = toolbar->findChildren<QLabel*>(QStringLiteral("Smilie"));
    QCOMPARE(pictures.size(), 7);
    for (const QLabel* picture : pictures) {
        const QPixmap shown = picture->pixmap();
        QCOMPARE(shown.size(), QSize(38, 38));
        QCOMPARE(shown.deviceIndependentSize(), QSizeF(19, 19));
        QCOMPARE(picture->size(), QSize(19, 19));
    }

    // The smilie button (and the style buttons beside it): a picture drawn for each scale,
    // never the small one drawn larger.
    const auto* smilie = toolbar->findChild<QAction*>(QStringLiteral("Smilie"));
    QVERIFY(smilie);
    const QIcon icon = smilie->icon();
    for (const qreal ratio : {1.5, 2.0}) {
        const QPixmap sharp = icon.pixmap(QSize(16, 16), ratio);
        QCOMPARE(sharp.size(), QSize(qRound(16 * ratio), qRound(16 * ratio)));
        const QImage stretched =
            icon.pixmap(QSize(16, 16), 1.0)
                .toImage()
                .scaled(sharp.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QVERIFY2(differingPixels(onPage(sharp.toImage(), Qt::white), onPage(stretched, Qt::white)) >
                     0,
                 qPrintable(QString::number(ratio)));
    }
}

int main(int argc, char* argv[]) {
    // A screen of twice the density, whatever the test was started with.
    qputenv("QT_SCALE_FACTOR", "2");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");
    QApplication app(argc, argv);
    TestHiDpiPictures test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hidpipictures.moc"
