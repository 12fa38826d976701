/*
 * Checks how the font keys of an INI file are converted, supplied with defaults and written back.
 * Each row of read_data() is read twice from the same file, once per FontReadMode, and describe()
 * turns both results into text so that a key left unset shows up as a dash. The remaining tests
 * look at the unconverted text form and at the exact bytes that WriteFontSettings produces. init()
 * removes the file first, so a test that writes none sees the defaults.
 */
#include "settings/fontsettings.h"
#include "settings/inifile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The converted keys as one text; "-" for a key that is not applied.
QString describe(const SavedFont& font) {
    // Generic because the optional fields hold different types. Each return has to give a QString,
    // or the lambda's return type could not be deduced.
    const auto text = [](const auto& v) {
        if (!v)
            return QStringLiteral("-");
        // Dereferencing yields a const reference, so the type is decayed before it is compared
        // with bool. Without this branch QVariant would print true and false.
        if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, bool>)
            return *v ? QStringLiteral("yes") : QStringLiteral("no");
        else
            return QVariant::fromValue(*v).toString();
    };
    return QStringList{text(font.name), text(font.size), text(font.bold), text(font.italic),
                       text(font.underlined)}
        .join(QLatin1Char('|'));
}

} // namespace

class TestFontSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void read_data();
    void read();
    void defaultsAsText();
    void writeInTheirForms();

private:
    QTemporaryDir m_dir;
    QString m_file;
};

void TestFontSettings::init() {
    QVERIFY(m_dir.isValid());
    m_file = m_dir.filePath("Parloq.ini");
    QFile::remove(m_file);
}

void TestFontSettings::read_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("dialog");       // the settings dialog: skips the failed key only
    QTest::addColumn<QString>("conversation"); // a message window: stops at the failed key

    auto row = [](const char* tag, const QByteArray& file, const QString& dialog,
                  const QString& conversation) {
        QTest::newRow(tag) << file << dialog << conversation;
    };
    row("no file", QByteArray(), "MS Sans Serif|10|no|no|no", "MS Sans Serif|10|no|no|no");
    row("saved font",
        "[Font]\r\nName=Courier New\r\nSize=12\r\nBold=True\r\nItalic=false\r\nUnderlined=TRUE\r\n",
        "Courier New|12|yes|no|yes", "Courier New|12|yes|no|yes");
    // Both 1 and -1 read as yes, and 0 reads as no.
    row("bold as a number", "[Font]\r\nBold=1\r\nItalic=0\r\nUnderlined=-1\r\n",
        "MS Sans Serif|10|yes|no|yes", "MS Sans Serif|10|yes|no|yes");
    // The keys are taken in the order name, size, bold, italic, underlined. Skipping loses the
    // size alone; stopping also loses the three styles after it, even the valid Bold=True.
    row("size that is not a number", "[Font]\r\nSize=big\r\nBold=True\r\n",
        "MS Sans Serif|-|yes|no|no", "MS Sans Serif|-|-|-|-");
    row("empty size", "[Font]\r\nSize=\r\n", "MS Sans Serif|-|no|no|no", "MS Sans Serif|-|-|-|-");
    // Bold comes before the failing Italic and so survives in both modes, while Underlined=True is
    // lost when reading stops.
    row("style that is neither", "[Font]\r\nSize=9\r\nItalic=maybe\r\nUnderlined=True\r\n",
        "MS Sans Serif|9|no|-|yes", "MS Sans Serif|9|no|-|-");
    // Reading checks only that the text converts; 72 passes through unchanged.
    row("size out of the toolbar's range still converts", "[Font]\r\nSize=72\r\n",
        "MS Sans Serif|72|no|no|no", "MS Sans Serif|72|no|no|no");
    // 10.5 becomes 10, not 11.
    row("fractional size rounds", "[Font]\r\nSize=10.5\r\n", "MS Sans Serif|10|no|no|no",
        "MS Sans Serif|10|no|no|no");
}

void TestFontSettings::read() {
    QFETCH(QByteArray, file);
    QFETCH(QString, dialog);
    QFETCH(QString, conversation);

    // A null array means that no file is written at all, which is what the "no file" row relies
    // on; an empty but non-null one would create an empty file.
    if (!file.isNull()) {
        QFile out(m_file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
    }
    QCOMPARE(describe(ReadFontSettings(m_file, FontReadMode::SkipFailedKey)), dialog);
    QCOMPARE(describe(ReadFontSettings(m_file, FontReadMode::StopAtFailedKey)), conversation);
}

void TestFontSettings::defaultsAsText() {
    const FontSettingsText text = ReadFontSettingsText(m_file);
    QCOMPARE((QStringList{text.name, text.size, text.bold, text.italic, text.underlined}),
             (QStringList{"MS Sans Serif", "10", "False", "False", "False"}));
}

void TestFontSettings::writeInTheirForms() {
    QVERIFY(WriteFontSettings(m_file, QString::fromUtf8("Célestine"), 14, true, false, true));
    QFile in(m_file);
    QVERIFY(in.open(QIODevice::ReadOnly));
    // The bytes are compared so that the encoding, key order and line ends are fixed too: é is
    // stored as c3 a9. The hex escape ends there because the l after it is not a hex digit.
    QCOMPARE(in.readAll(), QByteArray("[Font]\r\n"
                                      "Name=C\xc3\xa9lestine\r\n"
                                      "Size=14\r\n"
                                      "Bold=True\r\n"
                                      "Italic=False\r\n"
                                      "Underlined=True\r\n"));
    QCOMPARE(describe(ReadFontSettings(m_file, FontReadMode::StopAtFailedKey)),
             QString::fromUtf8("Célestine|14|yes|no|yes"));
    // A later save replaces the values in place.
    QVERIFY(WriteFontSettings(m_file, "Arial", 8, false, true, false));
    // Reading gives the new values, so the second save did not leave the old keys ahead of its
    // own.
    const FontSettingsText text = ReadFontSettingsText(m_file);
    QCOMPARE((QStringList{text.name, text.size, text.bold, text.italic, text.underlined}),
             (QStringList{"Arial", "8", "False", "True", "False"}));
    // Any font name is kept, whatever its script.
    QVERIFY(WriteFontSettings(m_file, QString::fromUtf8("思源黑体"), 9, false, false, false));
    QCOMPARE(ReadINI("Font", "Name", "", m_file), QString::fromUtf8("思源黑体"));
    QCOMPARE(ReadINI("Font", "Size", "", m_file), QStringLiteral("9"));
}

QTEST_GUILESS_MAIN(TestFontSettings)
#include "tst_fontsettings.moc"
