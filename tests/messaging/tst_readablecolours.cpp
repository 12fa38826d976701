// The conversation's fixed colours on a dark page: shown with the same hue and saturation and
// only as much lighter as text needs to be read (4.5 to 1); on a light page, and in what is
// copied or saved, they stay as they were written.

#include "messaging/conversationview.h"
#include "messaging/markuprenderer.h"
#include "messaging/pmtexts.h"
#include "messaging/readablecolours.h"

#include <QClipboard>
#include <QMimeData>
#include <QTextBlock>
#include <QTextFragment>
#include <QtTest>

namespace {

// The colours the conversations write: the partner's and the notices' black, the own lines'
// blue, the banner's red, a link's blue, and a few a sender's markup may bring.
const char* const PartColours[] = {"#000000", "#0000C0", "#FF0000", "#0000FF",
                                   "#008000", "#800080", "#808080"};
// Dark pages of common desktop themes, and black.
const char* const DarkPages[] = {"#000000", "#1E1E1E", "#2B2B2B", "#31363B", "#353535"};

float hueOf(const QColor& c) {
    return c.toHsl().hslHueF();
}

} // namespace

class TestReadableColours : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void darkPages_data();
    void darkPages();
    void shownReadableWithTheirHue_data();
    void shownReadableWithTheirHue();
    void readableColoursStay();
    void viewShowsReadableColoursOnADarkPage();
};

void TestReadableColours::darkPages_data() {
    QTest::addColumn<QColor>("page");
    QTest::addColumn<bool>("dark");
    QTest::newRow("white") << QColor("#FFFFFF") << false;
    QTest::newRow("light grey") << QColor("#EFEFEF") << false;
    QTest::newRow("mid grey") << QColor("#808080") << false;
    QTest::newRow("darker grey") << QColor("#6E6E6E") << true;
    QTest::newRow("Breeze dark") << QColor("#31363B") << true;
    QTest::newRow("black") << QColor("#000000") << true;
    QTest::newRow("dark blue") << QColor("#000040") << true;
    QTest::newRow("yellow") << QColor("#FFFF00") << false;
}

void TestReadableColours::darkPages() {
    QFETCH(QColor, page);
    QFETCH(bool, dark);
    QCOMPARE(ReadableColours::isDark(page), dark);
}

void TestReadableColours::shownReadableWithTheirHue_data() {
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QColor>("page");
    for (const char* page : DarkPages) {
        for (const char* colour : PartColours)
            QTest::addRow("%s on %s", colour, page) << QColor(colour) << QColor(page);
    }
}

void TestReadableColours::shownReadableWithTheirHue() {
    QFETCH(QColor, colour);
    QFETCH(QColor, page);
    const QColor shown = ReadableColours::onDarkPage(colour, page);
    const qreal contrast = ReadableColours::contrast(shown, page);
    QVERIFY2(contrast >= ReadableColours::MinimumContrast, qPrintable(shown.name()));
    // Hue and saturation kept (a grey stays grey), lightness raised only.
    const QColor before = colour.toHsl();
    const QColor after = shown.toHsl();
    if (before.hslSaturationF() > 0.01) {
        QVERIFY2(qAbs(hueOf(after) - hueOf(before)) < 0.01, qPrintable(shown.name()));
        QVERIFY2(qAbs(after.hslSaturationF() - before.hslSaturationF()) < 0.02,
                 qPrintable(shown.name()));
    } else {
        QVERIFY(after.hslSaturationF() < 0.02);
    }
    QVERIFY(after.lightnessF() >= before.lightnessF());
    if (shown == colour)
        return; // readable as it was
    // No lighter than it must be: a little darker no longer reads.
    const QColor darker = QColor::fromHslF(qMax(0.0f, hueOf(after)), after.hslSaturationF(),
                                           after.lightnessF() - 0.02f);
    QVERIFY2(ReadableColours::contrast(darker, page) < ReadableColours::MinimumContrast,
             qPrintable(shown.name()));
}

void TestReadableColours::readableColoursStay() {
    const QColor page("#1E1E1E");
    for (const char* colour : {"#FFFFFF", "#FFFF00", "#E0E0E0", "#80C0FF"})
        QCOMPARE(ReadableColours::onDarkPage(QColor(colour), page), QColor(colour));
    // On a page too light for any shade to read, white.
    QCOMPARE(ReadableColours::onDarkPage(QColor("#606060"), QColor("#A0A0A0")), QColor(Qt::white));
}

void TestReadableColours::viewShowsReadableColoursOnADarkPage() {
    QWidget window;
    window.resize(400, 200);
    auto* view = new ConversationView(&window);
    view->setGeometry(0, 0, 400, 200);
    QPalette dark = view->palette();
    const QColor page("#1E1E1E");
    dark.setColor(QPalette::Base, page);
    dark.setColor(QPalette::Window, QColor("#2B2B2B"));
    dark.setColor(QPalette::Text, QColor("#E0E0E0"));
    MarkupOptions options;
    options.locale = QLocale::c();
    FormatMessageHtml(QStringLiteral("WWWWWWWW"), PMText::PartnerColour, QStringLiteral("alice1"),
                      QStringLiteral("Arial"), QStringLiteral("10"), *view, QString(), options);
    FormatMessageHtml(QStringLiteral("WWWWWWWW"), PMText::OwnColour, QStringLiteral("bobby1"),
                      QStringLiteral("Arial"), QStringLiteral("10"), *view, QString(), options);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The pixel of each line that stands out most from the page: the colour its text is drawn in.
    const auto strongest = [&](int line, const QColor& page) {
        const QImage shot = view->viewport()->grab().toImage();
        const QRect first = view->characterRect({line, 0});
        QColor best = shot.pixelColor(first.topLeft());
        for (int y = first.top(); y <= first.bottom(); ++y) {
            for (int x = 0; x < shot.width() / 2; ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (ReadableColours::contrast(c, page) > ReadableColours::contrast(best, page))
                    best = c;
            }
        }
        return best;
    };

    // Light page: the colours as written.
    QPalette light = dark;
    light.setColor(QPalette::Base, Qt::white);
    view->setPalette(light);
    QTRY_VERIFY(strongest(0, Qt::white).lightnessF() < 0.1);
    QTRY_VERIFY(qAbs(strongest(1, Qt::white).hslHueF() - QColor(PMText::OwnColour).hslHueF()) <
                0.03);

    // Dark page: readable, the blue still blue.
    view->setPalette(dark);
    QTRY_VERIFY2(ReadableColours::contrast(strongest(0, page), page) >= 4.4,
                 qPrintable(strongest(0, page).name()));
    QTRY_VERIFY2(ReadableColours::contrast(strongest(1, page), page) >= 4.4,
                 qPrintable(strongest(1, page).name()));
    QVERIFY(qAbs(strongest(1, page).hslHueF() - QColor(PMText::OwnColour).hslHueF()) < 0.03);

    // What is copied and saved keeps the colours written.
    const auto doc = view->toDocument();
    QStringList written;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.foreground().style() != Qt::NoBrush)
                written << format.foreground().color().name(QColor::HexRgb).toUpper();
        }
    }
    QVERIFY(written.contains(PMText::PartnerColour.toUpper()));
    QVERIFY(written.contains(PMText::OwnColour.toUpper()));
    view->selectAll();
    view->copy();
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    QVERIFY(copied);
    const QString html = copied->html().toLower();
    QVERIFY2(html.contains(PMText::OwnColour.toLower()), qPrintable(html.left(400)));
}

QTEST_MAIN(TestReadableColours)
#include "tst_readablecolours.moc"
