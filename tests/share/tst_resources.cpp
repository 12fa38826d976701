// Checks the files under share/ that the program loads: smilie pictures, event sounds, the
// image-list pictures and program icon, the help page and the desktop entry.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <QtEndian>
#include <QtTest>

namespace {

// With the variable unset the result would be just "/share", so initTestCase() checks the variable
// before anything else uses a path.
QString shareDir() {
    return qEnvironmentVariable("KELVO_SOURCE_DIR") + QStringLiteral("/share");
}

QString sharePath(const QString& relative) {
    return shareDir() + QLatin1Char('/') + relative;
}

// Pairs the typed text with its picture. The code also names the data rows, and the help test
// expects to find it beside the picture.
struct Smilie {
    const char* code;
    const char* file;
};

// In the order a message replaces them; the file names are the ones messages refer to.
const Smilie kSmilies[] = {
    {":-\\", "whatever.gif"}, {":(", "sad.gif"},    {":O", "shocked.gif"}, {";)", "wink.gif"},
    {":-*", "kiss.gif"},      {"O:)", "angel.gif"}, {":)", "smilie.gif"},  {"B-)", "cool.gif"},
    {":D", "grin.gif"},       {":P", "tounge.gif"},
};

const char* const kSounds[] = {"UserLogin.wav", "UserLogout.wav", "Enter.wav", "Exit.wav",
                               "ReceiveIM.wav"};

// Pictures are square, so one number gives width and height. A 24-pixel picture with hiDpi set
// needs a 48x48 companion.
struct Picture {
    const char* file; // below share/icons/
    int size;
    bool hiDpi; // has a <name>@2x.png companion of twice the size
};

const Picture kPictures[] = {
    {"group-online.png", 16, true},     {"group-offline.png", 16, true},
    {"buddy-online.png", 16, true},     {"buddy-offline.png", 16, true},
    {"server.png", 16, true},           {"member.png", 16, true},
    {"send-im.png", 24, true},          {"send-file.png", 24, true},
    {"view-profile.png", 24, true},     {"add-contact.png", 24, true},
    {"open-conference.png", 24, true},  {"tray-online.png", 22, true},
    {"tray-offline.png", 22, true},     {"tray-online-16.png", 16, false},
    {"tray-offline-16.png", 16, false}, {"bold.png", 16, true},
    {"italic.png", 16, true},           {"underline.png", 16, true},
    {"smilie-button.png", 16, true},    {"kelvo.png", 64, true},
};

const int kThemeSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// The placeholder occurs twice and arg() fills both: 16 gives icons/hicolor/16x16/apps/kelvo.png.
QString themeIcon(int size) {
    return QStringLiteral("icons/hicolor/%1x%1/apps/kelvo.png").arg(size);
}

// Pixels whose colour or opacity differ clearly between two pictures of the same size.
int differingPixels(const QImage& a, const QImage& b) {
    // Converting both to ARGB32 makes palette and true-colour pictures comparable channel by
    // channel. The loops run over the first picture's size and read the second at the same places,
    // so callers check that the sizes agree.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            // The largest of the four channel differences decides. Red 255 against red 200 gives
            // 55, which is over 48 and counts, while small shifts in every channel do not add up.
            const int d = qMax(qMax(qAbs(qRed(p) - qRed(q)), qAbs(qGreen(p) - qGreen(q))),
                               qMax(qAbs(qBlue(p) - qBlue(q)), qAbs(qAlpha(p) - qAlpha(q))));
            if (d > 48)
                ++count;
        }
    }
    return count;
}

// A pixel counts as opaque from half opacity upwards, so soft edges are split roughly down the
// middle.
int opaquePixels(const QImage& image) {
    const QImage x = image.convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col)
            if (qAlpha(x.pixel(col, row)) >= 128)
                ++count;
    return count;
}

// Only the four outermost pixels are read; for a 16x16 picture those are the combinations of 0 and
// 15. An alpha of up to 16 is allowed for a faint edge.
bool cornersTransparent(const QImage& image) {
    const int r = image.width() - 1, b = image.height() - 1;
    for (const QPoint& p : {QPoint(0, 0), QPoint(r, 0), QPoint(0, b), QPoint(r, b)})
        if (qAlpha(image.pixel(p)) > 16)
            return false;
    return true;
}

// An empty error means the file was read to the end. After an error the other fields may be filled
// only in part, so callers check it first.
struct WaveInfo {
    QString error;
    int format = 0, channels = 0, rate = 0, bits = 0, byteRate = 0, blockAlign = 0;
    QVector<qint16> samples;
};

// Reads a RIFF WAVE file chunk by chunk; `error` names the first thing that is wrong.
WaveInfo readWave(const QString& path) {
    // The file is a 12-byte header followed by chunks, each with a 4-byte name, a 4-byte length
    // and a body. The loop below keeps the fmt fields and the samples and steps over other chunks.
    WaveInfo info;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        info.error = QStringLiteral("cannot open");
        return info;
    }
    const QByteArray data = file.readAll();
    // Neither reader checks its offset, so each use has to follow a test that enough bytes are
    // there. Both convert from little-endian, whatever the machine's own byte order is.
    const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(data.constData() + at); };
    const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(data.constData() + at); };
    // The length test stands first, so the later reads at offsets 4 and 8 stay inside the data.
    if (data.size() < 12 || !data.startsWith("RIFF") || data.mid(8, 4) != "WAVE") {
        info.error = QStringLiteral("not a RIFF WAVE file");
        return info;
    }
    // The stored size leaves out the name and the size field itself: a file of 1000 bytes must say
    // 992.
    if (u32(4) != quint32(data.size() - 8)) {
        info.error = QStringLiteral("RIFF size does not match the file size");
        return info;
    }
    bool haveFormat = false, haveData = false;
    // A chunk needs 8 bytes for its name and length. When fewer remain the loop ends, and such a
    // short tail is ignored.
    for (qsizetype at = 12; at + 8 <= data.size();) {
        const QByteArray id = data.mid(at, 4);
        const quint32 size = u32(int(at + 4));
        const qsizetype body = at + 8;
        // Keeps all reads of the body inside the data. A chunk that ends exactly at the end of the
        // file is accepted.
        if (body + qsizetype(size) > data.size()) {
            info.error = QStringLiteral("chunk ") + QString::fromLatin1(id) +
                         QStringLiteral(" runs past the end");
            return info;
        }
        // The name is padded with a space to four characters. A fmt chunk under 16 bytes is
        // skipped, and a data chunk after it then reports the missing format; extra bytes in a
        // longer one are ignored.
        if (id == "fmt " && size >= 16) {
            info.format = u16(int(body));
            info.channels = u16(int(body + 2));
            info.rate = int(u32(int(body + 4)));
            info.byteRate = int(u32(int(body + 8)));
            info.blockAlign = u16(int(body + 12));
            info.bits = u16(int(body + 14));
            haveFormat = true;
        } else if (id == "data") {
            // Demanding the format first means that samples are never collected without a known
            // format.
            if (!haveFormat) {
                info.error = QStringLiteral("data chunk before the fmt chunk");
                return info;
            }
            // Samples are taken as 16 bits whatever the format says, so the caller has to check
            // bits. The bound drops an odd last byte: a size of 5 reads at 0 and 2, and a size of
            // 0 reads nothing.
            for (quint32 i = 0; i + 1 < size; i += 2)
                info.samples.append(qFromLittleEndian<qint16>(data.constData() + body + i));
            haveData = true;
        }
        // Chunks start at even offsets, so an odd body is followed by one padding byte that its
        // length does not include. A body at 44 with 5 bytes puts the next chunk at 50.
        at = body + size + (size & 1);
    }
    if (!haveFormat || !haveData)
        info.error = QStringLiteral("fmt or data chunk missing");
    return info;
}

// Holds the keys of the [Desktop Entry] group only. As with WaveInfo, the values are meaningful
// only while error is empty.
struct DesktopEntry {
    QString error;
    QMap<QString, QString> values;
};

DesktopEntry readDesktopEntry(const QString& path) {
    DesktopEntry entry;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        entry.error = QStringLiteral("cannot open");
        return entry;
    }
    // Stays empty until the first group header, which lets the loop recognise both the first group
    // and keys that stand before any group.
    QString group;
    int lineNumber = 0;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        ++lineNumber;
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // This error does not stop the reading. A later one may replace its text, but error
            // can no longer become empty.
            if (group.isEmpty() && line != QLatin1String("[Desktop Entry]"))
                entry.error = QStringLiteral("the first group is not [Desktop Entry]");
            group = line;
            continue;
        }
        // A result of -1 means there is no equals sign and 0 means the key is empty; both are
        // refused. "Type=Application" gives 4.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (group.isEmpty() || eq <= 0) {
            entry.error = QStringLiteral("line %1 is not key=value in a group").arg(lineNumber);
            return entry;
        }
        // Lines of other groups still had to pass the key=value test above, but their values are
        // dropped.
        if (group != QLatin1String("[Desktop Entry]"))
            continue;
        const QString key = line.left(eq).trimmed();
        // QMap::insert would silently replace the earlier value, so a repeated key has to be
        // caught beforehand.
        if (entry.values.contains(key)) {
            entry.error = QStringLiteral("key %1 appears twice").arg(key);
            return entry;
        }
        // Only the first equals sign separates, so a value may contain further ones.
        entry.values.insert(key, line.mid(eq + 1).trimmed());
    }
    return entry;
}

// The named anchors (with the position of the text they mark), the link targets and the image
// names of a document, in document order.
void collectFormats(const QTextDocument& doc, QMap<QString, int>& anchorNames, QStringList& hrefs,
                    QStringList& images) {
    // A block is a paragraph and a fragment is a run of text in one format. A link whose text
    // changes format therefore spans several fragments and adds its target more than once.
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat())
                images << format.toImageFormat().name();
            // Not an else branch: a picture can itself be a link or a named place, and then it
            // goes into both lists.
            if (format.isAnchor()) {
                // The first position of a name is kept, so a name spread over several fragments
                // points to where its text begins.
                for (const QString& name : format.anchorNames())
                    if (!anchorNames.contains(name))
                        anchorNames.insert(name, fragment.position());
                if (!format.anchorHref().isEmpty())
                    hrefs << format.anchorHref();
            }
        }
    }
}

} // namespace

// The tables above supply most of the data rows, so a new smilie, sound or picture is covered once
// it is entered there. initTestCase() runs before all the others, and if it fails Qt Test runs
// none of them.
class TestResources : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void everyFileIsThere_data();
    void everyFileIsThere();
    void smilies_data();
    void smilies();
    void smiliesAreDistinct();
    void pictures_data();
    void pictures();
    void trayPicturesDiffer_data();
    void trayPicturesDiffer();
    void programIcon_data();
    void programIcon();
    void sounds_data();
    void sounds();
    void soundsAreDistinct();
    void helpPageLoadsAndLinksResolve();
    void helpTopics_data();
    void helpTopics();
    void helpShowsEverySmilie_data();
    void helpShowsEverySmilie();
    void desktopEntry_data();
    void desktopEntry();
};

void TestResources::initTestCase() {
    QVERIFY2(!qEnvironmentVariable("KELVO_SOURCE_DIR").isEmpty(),
             "KELVO_SOURCE_DIR is not set (CTest sets it)");
    QVERIFY2(QFileInfo(shareDir()).isDir(), qPrintable(shareDir()));
    // Qt reads GIF through a plugin. Checking for it here gives one clear message in place of a
    // failure for each smilie.
    QVERIFY2(QImageReader::supportedImageFormats().contains("gif"),
             "the GIF image plugin is missing");
}

// The path is also the row name, so a missing file is named in the test output. The larger smilie
// companions are not listed here; smilies() opens those itself.
void TestResources::everyFileIsThere_data() {
    QTest::addColumn<QString>("path");
    const auto add = [](const QString& path) { QTest::newRow(qPrintable(path)) << path; };
    for (const Smilie& s : kSmilies)
        add(QStringLiteral("Smilies/") + QLatin1String(s.file));
    for (const char* sound : kSounds)
        add(QStringLiteral("Sounds/") + QLatin1String(sound));
    for (const Picture& p : kPictures) {
        add(QStringLiteral("icons/") + QLatin1String(p.file));
        if (p.hiDpi)
            add(QStringLiteral("icons/") + QString::fromLatin1(p.file).replace(".png", "@2x.png"));
    }
    for (int size : kThemeSizes)
        add(themeIcon(size));
    add(QStringLiteral("help/Index.html"));
    add(QStringLiteral("kelvo.desktop"));
}

void TestResources::everyFileIsThere() {
    QFETCH(QString, path);
    const QFileInfo info(sharePath(path));
    QVERIFY2(info.isFile(), qPrintable(info.filePath()));
    // A file that exists but is empty fails too.
    QVERIFY(info.size() > 0);
}

void TestResources::smilies_data() {
    QTest::addColumn<QString>("file");
    for (const Smilie& s : kSmilies)
        QTest::newRow(s.code) << QString::fromLatin1(s.file);
}

void TestResources::smilies() {
    QFETCH(QString, file);
    const QString path = sharePath(QStringLiteral("Smilies/") + file);
    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("gif"));
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QVERIFY(image.width() >= 15 && image.width() <= 24);
    QVERIFY(image.height() >= 15 && image.height() <= 24);
    QVERIFY2(image.hasAlphaChannel(), "the background must be transparent");
    QVERIFY(cornersTransparent(image));
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    // Probes two pixels below the centre, where the face must be solid: for a 15x15 picture that
    // is the pixel at (7, 9).
    QCOMPARE(qAlpha(argb.pixel(image.width() / 2, image.height() / 2 + 2)), 255);
    // A round face fills well over half of its square, and not all of it.
    const int area = image.width() * image.height();
    const int opaque = opaquePixels(image);
    // The bounds use whole-number division. A 15x15 picture has 225 pixels, so between 113 and 201
    // of them must be opaque.
    QVERIFY2(opaque > area / 2 && opaque < area * 9 / 10, qPrintable(QString::number(opaque)));

    // The companions for high-density screens: the same face drawn for 1.5 and 2 times the
    // pixels, in the same kind of file.
    for (const auto& [suffix, scale] : {std::pair{"@1.5x", 1.5}, std::pair{"@2x", 2.0}}) {
        const QString companion = QString(path).replace(
            QStringLiteral(".gif"), QLatin1String(suffix) + QStringLiteral(".gif"));
        QImageReader larger(companion);
        QCOMPARE(larger.format(), QByteArray("gif"));
        QImage drawn = larger.read();
        // Qt can give a picture a pixel ratio of 2 because its name ends in @2x, and drawImage()
        // would then paint it at half size.
        drawn.setDevicePixelRatio(1); // compared pixel for pixel
        QVERIFY2(!drawn.isNull(), qPrintable(companion));
        // The small addend puts an exact half on the upper side and leaves whole numbers alone: 15
        // times 1.5 is 22.5 and gives 23, while 15 times 2 gives 30.
        QCOMPARE(drawn.width(), qRound(image.width() * scale + 0.01));
        QCOMPARE(drawn.height(), qRound(image.height() * scale + 0.01));
        QVERIFY(cornersTransparent(drawn));
        // Scaled to the designed size it is the same face (both seen on white).
        const auto onWhite = [](const QImage& picture) {
            // Painting over white removes transparency from the comparison; otherwise the colour
            // stored in fully transparent pixels, which nobody sees, would count as a difference.
            QImage page(picture.size(), QImage::Format_ARGB32);
            page.fill(Qt::white);
            QPainter painter(&page);
            painter.drawImage(0, 0, picture);
            return page;
        };
        // Smooth scaling blends neighbouring pixels, so outlines never match exactly. The check
        // below therefore allows some difference: for 225 pixels the limit is 28, so up to 27 may
        // differ.
        const QImage down =
            drawn.convertToFormat(QImage::Format_ARGB32)
                .scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const int differing = differingPixels(onWhite(down), onWhite(argb));
        QVERIFY2(differing < area / 8,
                 qPrintable(companion + QStringLiteral(": ") + QString::number(differing)));
    }
}

void TestResources::smiliesAreDistinct() {
    QVector<QImage> images;
    // Loaded in table order, so index i belongs to kSmilies[i] and the failure message can name
    // both files.
    for (const Smilie& s : kSmilies)
        images << QImage(sharePath(QStringLiteral("Smilies/") + QLatin1String(s.file)));
    for (int i = 0; i < images.size(); ++i) {
        for (int j = i + 1; j < images.size(); ++j) {
            // differingPixels() needs equal sizes. Two pictures that both failed to load would
            // pass this line with size zero, but then differ in 0 pixels and fail the next check.
            QCOMPARE(images[i].size(), images[j].size());
            const int d = differingPixels(images[i], images[j]);
            QVERIFY2(d >= 8, qPrintable(QStringLiteral("%1 and %2 differ in %3 pixels only")
                                            .arg(kSmilies[i].file, kSmilies[j].file)
                                            .arg(d)));
        }
    }
}

void TestResources::pictures_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("hiDpi");
    for (const Picture& p : kPictures)
        QTest::newRow(p.file) << QString::fromLatin1(p.file) << p.size << p.hiDpi;
}

void TestResources::pictures() {
    QFETCH(QString, file);
    QFETCH(int, size);
    QFETCH(bool, hiDpi);
    // The plain picture must come first and its companion second, because the loop uses scale 1
    // for its first pass and 2 after it.
    QStringList files{file};
    if (hiDpi)
        files << QString(file).replace(QStringLiteral(".png"), QStringLiteral("@2x.png"));
    int scale = 1;
    for (const QString& name : files) {
        QImageReader reader(sharePath(QStringLiteral("icons/") + name));
        QCOMPARE(reader.format(), QByteArray("png"));
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(name + QLatin1String(": ") + reader.errorString()));
        // For a size of 24 the first file must measure 24x24 and the companion 48x48.
        QCOMPARE(image.size(), QSize(size * scale, size * scale));
        QVERIFY2(image.hasAlphaChannel(), qPrintable(name));
        // Drawn on a transparent background; small glyphs cover little of it, but something.
        const int area = image.width() * image.height();
        // In a 16x16 picture at least 16 of the 256 pixels must be opaque and at least 25 must not
        // be, which rules out both an empty picture and a filled square.
        const int opaque = opaquePixels(image);
        QVERIFY2(opaque >= area / 16 && area - opaque >= area / 10, qPrintable(name));
        scale = 2;
    }
}

void TestResources::trayPicturesDiffer_data() {
    QTest::addColumn<QString>("online");
    QTest::addColumn<QString>("offline");
    QTest::newRow("16x16") << "tray-online-16.png"
                           << "tray-offline-16.png";
    QTest::newRow("22x22") << "tray-online.png"
                           << "tray-offline.png";
    // The companions of the 22-pixel pair are 44 pixels wide. The 16-pixel pair has none.
    QTest::newRow("44x44") << "tray-online@2x.png"
                           << "tray-offline@2x.png";
}

void TestResources::trayPicturesDiffer() {
    QFETCH(QString, online);
    QFETCH(QString, offline);
    const QImage on(sharePath(QStringLiteral("icons/") + online));
    const QImage off(sharePath(QStringLiteral("icons/") + offline));
    QCOMPARE(on.size(), off.size());
    // The logged-in and logged-out pictures must tell apart at a glance: much of the picture
    // changes colour, not a few pixels.
    const int d = differingPixels(on, off);
    // A quarter of the area: 64 pixels for 16x16 and 121 for 22x22.
    QVERIFY2(d >= on.width() * on.height() / 4, qPrintable(QString::number(d)));
    // Logged out is the grey one.
    const auto saturated = [](const QImage& image) {
        // Counts clearly coloured pixels. Grey has a saturation of 0 on a scale up to 255. QColor
        // made from a pixel value drops its alpha, so opacity is tested separately.
        const QImage x = image.convertToFormat(QImage::Format_ARGB32);
        int count = 0;
        for (int row = 0; row < x.height(); ++row)
            for (int col = 0; col < x.width(); ++col)
                if (qAlpha(x.pixel(col, row)) > 128 && QColor(x.pixel(col, row)).saturation() > 100)
                    ++count;
        return count;
    };
    // The width is added so that a fully grey picture still demands some colour from the other: at
    // 16 pixels wide, 0 against 0 fails and the online picture needs at least 17. Two pictures
    // that could not be loaded also end here, as 0 is not greater than 0.
    QVERIFY(saturated(on) > 4 * saturated(off) + on.width());
}

void TestResources::programIcon_data() {
    QTest::addColumn<int>("size");
    for (int size : kThemeSizes)
        QTest::newRow(qPrintable(QStringLiteral("%1x%1").arg(size))) << size;
}

void TestResources::programIcon() {
    QFETCH(int, size);
    QImageReader reader(sharePath(themeIcon(size)));
    QCOMPARE(reader.format(), QByteArray("png"));
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), QSize(size, size));
    QVERIFY(image.hasAlphaChannel());
    QVERIFY(cornersTransparent(image));
    // For 16x16 this asks for at least 85 opaque pixels.
    QVERIFY(opaquePixels(image) >= size * size / 3);
    // Only this size has a counterpart in share/icons, so a change to either file must be made to
    // both.
    if (size == 64) {
        // The window icon and the theme's 64x64 icon are the same picture.
        const QImage window(sharePath(QStringLiteral("icons/kelvo.png")));
        // Both go through the same format, so a difference in how the two files store their pixels
        // does not matter.
        QCOMPARE(window.convertToFormat(QImage::Format_ARGB32),
                 image.convertToFormat(QImage::Format_ARGB32));
    }
}

void TestResources::sounds_data() {
    QTest::addColumn<QString>("file");
    for (const char* sound : kSounds)
        QTest::newRow(sound) << QString::fromLatin1(sound);
}

void TestResources::sounds() {
    QFETCH(QString, file);
    const QString path = sharePath(QStringLiteral("Sounds/") + file);
    const WaveInfo wave = readWave(path);
    QVERIFY2(wave.error.isEmpty(), qPrintable(wave.error));
    QCOMPARE(wave.format, 1); // PCM
    QCOMPARE(wave.channels, 1);
    // Besides fixing the allowed rates, this keeps a rate of 0 from reaching the division below.
    QVERIFY2(wave.rate == 22050 || wave.rate == 44100, qPrintable(QString::number(wave.rate)));
    QCOMPARE(wave.bits, 16);
    // One channel of two bytes makes 2 bytes per sample step, and the byte rate follows from it:
    // 22050 steps a second need 44100 bytes.
    QCOMPARE(wave.blockAlign, 2);
    QCOMPARE(wave.byteRate, wave.rate * 2);
    // With a single channel each sample is one step in time, so 4410 samples at 22050 per second
    // last 0.2 seconds.
    const double seconds = double(wave.samples.size()) / wave.rate;
    // The lower limit also protects first() and last() further down, which need at least one
    // sample: an empty list lasts 0 seconds and stops here.
    QVERIFY2(seconds >= 0.2 && seconds <= 0.6, qPrintable(QString::number(seconds)));
    // The longest sound allowed, 0.6 seconds at 44100, takes 52920 bytes of samples, which leaves
    // room for the header and small extra chunks.
    QVERIFY(QFileInfo(path).size() < 64 * 1024);
    // Each sample is widened to int before its sign is dropped, since -32768 has no positive
    // counterpart in 16 bits. The peak has to lie from 328 to 16382.
    int peak = 0;
    for (qint16 s : wave.samples)
        peak = qMax(peak, qAbs(int(s)));
    // Audible, but quiet: the peak stays under half of full scale.
    QVERIFY2(peak > 32767 / 100 && peak < 32767 / 2, qPrintable(QString::number(peak)));
    // Starts and ends at rest, so it does not click.
    QVERIFY(qAbs(int(wave.samples.first())) < 328);
    // The limit is about one hundredth of full scale, the same level that the peak has to exceed.
    QVERIFY(qAbs(int(wave.samples.last())) < 328);
}

void TestResources::soundsAreDistinct() {
    QVector<QVector<qint16>> all;
    for (const char* sound : kSounds) {
        const WaveInfo wave = readWave(sharePath(QStringLiteral("Sounds/") + QLatin1String(sound)));
        QVERIFY2(wave.error.isEmpty(), sound);
        all << wave.samples;
    }
    // Compares the decoded samples and not the files, so the same sound with different extra
    // chunks is still caught. Each pair is compared once.
    for (int i = 0; i < all.size(); ++i)
        for (int j = i + 1; j < all.size(); ++j)
            QVERIFY2(
                all[i] != all[j],
                qPrintable(
                    QStringLiteral("%1 and %2 are the same sound").arg(kSounds[i], kSounds[j])));
}

void TestResources::helpPageLoadsAndLinksResolve() {
    const QString path = sharePath(QStringLiteral("help/Index.html"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString source = QString::fromUtf8(file.readAll());
    // Searches the raw source, because the document built from it later would no longer show such
    // tags.
    QVERIFY2(!source.contains(QLatin1String("<script"), Qt::CaseInsensitive), "no scripts");
    QVERIFY(!source.contains(QLatin1String("javascript:"), Qt::CaseInsensitive));

    QTextBrowser browser; // the viewer the help window uses
    // Loading by address rather than by text gives the viewer a base folder, from which it
    // resolves the relative picture names.
    browser.setSource(QUrl::fromLocalFile(path));
    const QTextDocument* doc = browser.document();
    QCOMPARE(doc->metaInformation(QTextDocument::DocumentTitle),
             QStringLiteral("Kelvo - I.M. Client Help"));
    QVERIFY(doc->toPlainText().contains(QLatin1String("Kelvo - I.M. Client")));

    QMap<QString, int> anchors;
    QStringList hrefs, images;
    collectFormats(*doc, anchors, hrefs, images);
    // The loop below would pass with no links at all, so a minimum is set first; the picture count
    // further down does the same for its loop.
    QVERIFY(hrefs.size() >= 20);
    for (const QString& href : hrefs) {
        if (href.startsWith(QLatin1Char('#'))) {
            // Dropping the leading # turns "#login" into the anchor name "login".
            QVERIFY2(anchors.contains(href.mid(1)), qPrintable(href + " has no anchor"));
        } else {
            // Anything else is another page or picture of the help, relative to it.
            QVERIFY2(QUrl(href).isRelative(), qPrintable(href));
            // The target is looked up from the folder of the page, not from the working folder of
            // the test.
            QVERIFY2(QFileInfo(QFileInfo(path).dir(), href).isFile(), qPrintable(href));
        }
    }
    QVERIFY(images.size() >= 10);
    for (const QString& name : images) {
        QVERIFY2(QUrl(name).isRelative(), qPrintable(name));
        const QString picture = QFileInfo(path).dir().filePath(name);
        // Shows that the file on disk can be decoded; the check after it shows that the viewer's
        // own document finds the picture under the same name.
        QVERIFY2(!QImage(picture).isNull(), qPrintable(name));
        const QVariant loaded =
            browser.document()->resource(QTextDocument::ImageResource, QUrl(name));
        QVERIFY2(loaded.isValid(), qPrintable(name + " is not loaded by the viewer"));
    }
}

void TestResources::helpTopics_data() {
    QTest::addColumn<QString>("anchor");
    QTest::addColumn<QString>("text"); // appears in the topic, before the next anchor
    // Each pair is an anchor name and a phrase that its topic must contain. Changing a heading, an
    // anchor or a quoted phrase in the help page means changing it here too.
    const QList<QPair<const char*, const char*>> topics = {
        {"login", "Save Details On Login"},
        {"register", "registration page"},
        {"logout", "Do you wish to disconnect from the IM server?"},
        {"buddies", "Online Buddies"},
        {"add-buddy", "75 buddies"},
        {"delete-buddy", "Delete Contact"},
        {"profiles", "View Profile"},
        {"messages", "Private messages"},
        {"open-pm", "Instant Message"},
        {"sending", "Last IM Received:"},
        {"fonts", "Insert Smilies"},
        {"smilies", "Enable Emotions"},
        {"links", "mailto:"},
        {"save-log", "Save IM Log As..."},
        {"conferences", "one conference at a time"},
        {"open-room", "Open Conference Room"},
        {"invite", "Invite Selected Users"},
        {"invitations", "Conference Invitation"},
        {"in-room", "at least 2 characters"},
        {"leave-room", "Do you wish to continue?"},
        {"offline", "Check Offline Messages"},
        {"search", "Search Users"},
        {"settings", "IM Client Settings"},
        {"sounds", "Receive IM:"},
        {"files", "Parloq.ini"},
        {"tray", "Exit Application"},
        {"shortcuts", "Ctrl+N"},
        {"problems", "Error: You have not entered valid information!"},
    };
    for (const auto& topic : topics)
        QTest::newRow(topic.first)
            << QString::fromLatin1(topic.first) << QString::fromLatin1(topic.second);
}

void TestResources::helpTopics() {
    QFETCH(QString, anchor);
    QFETCH(QString, text);
    QTextBrowser browser;
    browser.setSource(QUrl::fromLocalFile(sharePath(QStringLiteral("help/Index.html"))));
    const QTextDocument* doc = browser.document();
    QMap<QString, int> anchors;
    QStringList hrefs, images;
    collectFormats(*doc, anchors, hrefs, images);
    QVERIFY2(anchors.contains(anchor), qPrintable(anchor));
    QVERIFY2(hrefs.contains(QLatin1Char('#') + anchor), "the contents link to every topic");
    const int start = anchors.value(anchor);
    // Begins with the end of the document and moves down to the nearest anchor after the start.
    // With anchors at 100, 250 and 400, a topic starting at 100 ends at 250, and the last topic
    // runs to the end.
    int end = doc->characterCount();
    for (int position : anchors)
        if (position > start && position < end)
            end = position;
    // Searches forward without regard to letter case and returns the first match. If the phrase
    // occurs only in a later topic, the match starts at or after end and the check fails.
    const QTextCursor found = doc->find(text, start);
    QVERIFY2(!found.isNull() && found.selectionStart() < end,
             qPrintable(text + QLatin1String(" is not in the topic")));
}

void TestResources::helpShowsEverySmilie_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("file");
    for (const Smilie& s : kSmilies)
        QTest::newRow(s.code) << QString::fromLatin1(s.code) << QString::fromLatin1(s.file);
}

void TestResources::helpShowsEverySmilie() {
    QFETCH(QString, code);
    QFETCH(QString, file);
    QTextDocument doc;
    QFile page(sharePath(QStringLiteral("help/Index.html")));
    QVERIFY(page.open(QIODevice::ReadOnly));
    // No base folder is set here, because only the picture names kept in the text formats are
    // needed, not the pictures themselves.
    doc.setHtml(QString::fromUtf8(page.readAll()));
    // Find the picture, then read the code in the next cell of its table row.
    const QString name = QStringLiteral("../Smilies/") + file;
    // Stays at -1 while nothing is found, since 0 is a valid position in a document.
    int position = -1;
    // The outer loop stops after the first block that holds the picture.
    for (QTextBlock block = doc.begin(); block.isValid() && position < 0; block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat() &&
                it.fragment().charFormat().toImageFormat().name() == name)
                position = it.fragment().position();
    QVERIFY2(position >= 0, qPrintable(name + QLatin1String(" is not shown")));
    QTextCursor cursor(&doc);
    cursor.setPosition(position);
    // currentTable() gives null for a position outside a table, so the check below must come
    // before any use of the cells.
    QTextTable* table = cursor.currentTable();
    QVERIFY(table);
    // The inner call finds the row of the picture. Column 1, the second one, must hold the code,
    // so adding a column in front of it would break this test.
    const QTextTableCell cell = table->cellAt(table->cellAt(cursor).row(), 1);
    QTextCursor text = cell.firstCursorPosition();
    // Moving the position while keeping the anchor selects everything from the start to the end of
    // the cell.
    text.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
    QCOMPARE(text.selectedText().trimmed(), code);
}

// The comment text may be worded freely, so its row leaves the value empty; the other rows demand
// an exact match.
void TestResources::desktopEntry_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value"); // empty: any value that is not empty
    QTest::newRow("Type") << "Type"
                          << "Application";
    QTest::newRow("Name") << "Name"
                          << "Kelvo";
    QTest::newRow("GenericName") << "GenericName"
                                 << "Instant Messenger";
    QTest::newRow("Comment") << "Comment"
                             << "";
    QTest::newRow("Exec") << "Exec"
                          << "kelvo";
    QTest::newRow("Icon") << "Icon"
                          << "kelvo";
    QTest::newRow("Terminal") << "Terminal"
                              << "false";
    QTest::newRow("Categories") << "Categories"
                                << "Network;InstantMessaging;Chat;";
}

void TestResources::desktopEntry() {
    QFETCH(QString, key);
    QFETCH(QString, value);
    const DesktopEntry entry = readDesktopEntry(sharePath(QStringLiteral("kelvo.desktop")));
    QVERIFY2(entry.error.isEmpty(), qPrintable(entry.error));
    // Checked separately because value() returns an empty string for a missing key, which would
    // look the same as a key with no value.
    QVERIFY2(entry.values.contains(key), qPrintable(key));
    if (value.isEmpty())
        QVERIFY(!entry.values.value(key).isEmpty());
    else
        QCOMPARE(entry.values.value(key), value);
}

// QTextBrowser is a widget and needs a QApplication, so the guiless variant would not do here.
QTEST_MAIN(TestResources)
#include "tst_resources.moc"
