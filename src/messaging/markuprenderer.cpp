#include "messaging/markuprenderer.h"

#include "messaging/messagesink.h"
#include "wire/failure.h"

#include <QDir>
#include <QFileInfo>
#include <QList>

#include <cmath>

namespace {

const QString CrLf = QStringLiteral("\r\n");
const QString WordMarker = QStringLiteral("%%");

struct SmilieRow {
    QString code;
    QString file;
    Qt::CaseSensitivity matching;
};

// Applied in this order: a longer code that contains a shorter one comes first.
const QList<SmilieRow>& smilieTable() {
    static const QList<SmilieRow> table = {
        {QStringLiteral(":-\\"), QStringLiteral("whatever.gif"), Qt::CaseSensitive},
        {QStringLiteral(":("), QStringLiteral("sad.gif"), Qt::CaseSensitive},
        {QStringLiteral(":O"), QStringLiteral("shocked.gif"), Qt::CaseSensitive},
        {QStringLiteral(";)"), QStringLiteral("wink.gif"), Qt::CaseSensitive},
        {QStringLiteral(":-*"), QStringLiteral("kiss.gif"), Qt::CaseSensitive},
        {QStringLiteral("O:)"), QStringLiteral("angel.gif"), Qt::CaseInsensitive},
        {QStringLiteral(":)"), QStringLiteral("smilie.gif"), Qt::CaseSensitive},
        {QStringLiteral("B-)"), QStringLiteral("cool.gif"), Qt::CaseInsensitive},
        {QStringLiteral(":D"), QStringLiteral("grin.gif"), Qt::CaseInsensitive},
        {QStringLiteral(":P"), QStringLiteral("tounge.gif"), Qt::CaseInsensitive},
    };
    return table;
}

// A piece of the line while smilies are replaced: text still open to replacement, or a
// finished picture tag that later rows must not look into.
struct Segment {
    QString text;
    bool picture;
};

// True when the ";" at `semicolon` closes an "&lt;" that escaping wrote.
bool closesEscapedLessThan(const QString& text, qsizetype semicolon) {
    return semicolon >= 3 && QStringView(text).mid(semicolon - 3, 3) == u"&lt";
}

void replaceRow(QList<Segment>& segments, const SmilieRow& row, const QString& pictureTag) {
    const bool wink = row.code == u";)";
    QList<Segment> result;
    result.reserve(segments.size());
    for (Segment& segment : segments) {
        if (segment.picture) {
            result.append(std::move(segment));
            continue;
        }
        const QString& text = segment.text;
        qsizetype start = 0;
        qsizetype from = 0;
        bool replaced = false;
        while (true) {
            const qsizetype at = text.indexOf(row.code, from, row.matching);
            if (at < 0)
                break;
            if (wink && closesEscapedLessThan(text, at)) {
                from = at + 1;
                continue;
            }
            if (at > start)
                result.append({text.mid(start, at - start), false});
            result.append({pictureTag, true});
            start = at + row.code.size();
            from = start;
            replaced = true;
        }
        if (!replaced) {
            result.append(std::move(segment));
        } else if (start < text.size()) {
            result.append({text.mid(start), false});
        }
    }
    segments = std::move(result);
}

// True when some smilie code may stand in the text: every code holds ":" or ";", but "B-)".
bool maySmile(const QString& text) {
    return text.contains(QLatin1Char(':')) || text.contains(QLatin1Char(';')) ||
           text.contains(QLatin1String("-)"));
}

QString replaceSmilies(const QString& line, const QString& smiliesDir) {
    if (!maySmile(line))
        return line;
    const QString folderAddress = SmilieImageFolderAddress(smiliesDir);
    QList<Segment> segments{{line, false}};
    for (const SmilieRow& row : smilieTable()) {
        const QString tag = QStringLiteral("<img src='") + folderAddress + row.file +
                            QStringLiteral("' alt='' border='0'>");
        replaceRow(segments, row, tag);
    }
    QString joined;
    qsizetype length = 0;
    for (const Segment& segment : segments)
        length += segment.text.size();
    joined.reserve(length);
    for (const Segment& segment : segments)
        joined += segment.text;
    return joined;
}

QString escapeLessThan(QString text) {
    return text.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
}

// A link target inside a double-quoted attribute.
QString linkTarget(QStringView word) {
    QString target = word.toString();
    target.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    target.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
    return target;
}

// The piece of a word that is a link; a null text for a word that is none. Letter case is not
// looked at in the scheme (as in a lower-case copy of the word).
QString linkPiece(QStringView view) {
    const auto starts = [&](QLatin1String prefix) {
        return view.startsWith(prefix, Qt::CaseInsensitive);
    };
    if (!starts(QLatin1String("http")) && !starts(QLatin1String("ftp://")) &&
        !starts(QLatin1String("www.")) && !starts(QLatin1String("mailto:")))
        return QString();
    const QString word = view.toString();
    if (starts(QLatin1String("https://")) || starts(QLatin1String("http://")) ||
        starts(QLatin1String("ftp://"))) {
        return QStringLiteral("<a href=\"") + linkTarget(word) +
               QStringLiteral("\" target=\"_blank\">") + word + QStringLiteral("</a> ");
    }
    if (starts(QLatin1String("www."))) {
        return QStringLiteral("<a href=\"http://") + linkTarget(word) +
               QStringLiteral("\" target=\"_blank\">") + word + QStringLiteral("</a> ");
    }
    if (starts(QLatin1String("mailto:"))) {
        return QStringLiteral("<a href=\"") + linkTarget(word) + QStringLiteral("\">") + word +
               QStringLiteral("</a> ");
    }
    return QString();
}

} // namespace

QString MessageViewBanner() {
    return QStringLiteral("<html>") + CrLf +
           QStringLiteral("<body Style=\"Margin: 0px;\" SCROLL=\"Auto\" BGCOLOR=\"#FFFFFF\" "
                          "OnContextMenu=\"javascript: return true;\">") +
           CrLf + QStringLiteral("<font name=\"MS Sans Serif\" size=\"3\" color=\"#FF0000\">") +
           QStringLiteral("Remember: You should never give out personal information online!") +
           QStringLiteral("</font>") + CrLf + QStringLiteral("<hr color=\"#FF0000\" size=\"1\">") +
           CrLf + QStringLiteral("<br>") + CrLf;
}

QString SmilieImageFolderAddress(const QString& smiliesDir) {
    QString address = QDir::fromNativeSeparators(QFileInfo(smiliesDir).absoluteFilePath());
    address.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!address.endsWith(QLatin1Char('/')))
        address += QLatin1Char('/');
    // The address sits in a single-quoted attribute: a folder name with an apostrophe or an
    // ampersand must not end the attribute or start a reference.
    address.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    address.replace(QLatin1Char('\''), QStringLiteral("&#39;"));
    return address;
}

QString HtmlFontSizeValue(const QString& sizeText, const QLocale& locale) {
    // The lines of a conversation mostly come in one size: the last answer is kept.
    struct Last {
        QString sizeText;
        QLocale locale;
        QString value;
    };
    thread_local Last last{QString(), QLocale::c(), QString()};
    if (!last.value.isNull() && last.sizeText == sizeText && last.locale == locale)
        return last.value;
    // The size is read in the user's number format. Senders write fractions with "." (as
    // the wire's examples do), so a user whose decimal mark is another one still reads them.
    const QString trimmed = sizeText.trimmed();
    QLocale reading(locale);
    reading.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    double points = reading.toDouble(trimmed, &ok);
    if (!ok)
        points = QLocale::c().toDouble(trimmed, &ok);
    if (!ok || !std::isfinite(points))
        throw Failure::typeMismatch();
    QLocale written(locale);
    written.setNumberOptions(QLocale::OmitGroupSeparator);
    last = Last{sizeText, locale, written.toString(points / 3.0, 'g', 15)};
    return last.value;
}

void FormatMessageHtml(const QString& line, const QString& colour, const QString& name,
                       const QString& face, const QString& size, MessageSink& sink,
                       const QString& style, const MarkupOptions& options) {
    QString text = escapeLessThan(line);
    text.replace(CrLf, QStringLiteral("%%<br>%%"));
    if (options.Emote == 1)
        text = replaceSmilies(text, options.smiliesDir);

    sink.beginLine();
    sink.writePiece(QStringLiteral("<b><font color=\"") + colour +
                    QStringLiteral("\" face=\"MS Sans Serif\" size=\"3\">"));
    sink.writePiece(escapeLessThan(name) + QStringLiteral(":</font></b>&nbsp; "));

    QString styleOn = style;
    styleOn.remove(QLatin1Char('<'));
    styleOn.remove(QLatin1Char('>'));
    styleOn.replace(QLatin1Char('B'), QStringLiteral("<B>"));
    styleOn.replace(QLatin1Char('I'), QStringLiteral("<I>"));
    styleOn.replace(QLatin1Char('U'), QStringLiteral("<U>"));
    sink.writePiece(styleOn);

    QString sizeValue;
    try {
        sizeValue = HtmlFontSizeValue(size, options.locale);
    } catch (const Failure&) {
        sink.endLine(MessageSink::LineEnd::Early);
        throw;
    }
    QString quotedFace = face;
    quotedFace.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
    sink.writePiece(QStringLiteral("<font color=\"") + colour + QStringLiteral("\" face=\"") +
                    quotedFace + QStringLiteral("\" size=\"") + sizeValue + QStringLiteral("\">"));

    if (!text.isEmpty()) {
        // Each word followed by one space: the text with every marker (left to right, as the
        // split cuts) written as a space, and one after the last word; a piece is a view into it.
        QString spaced = text;
        spaced.replace(WordMarker, QStringLiteral(" "));
        spaced += QLatin1Char(' ');
        qsizetype from = 0;
        qsizetype spacedFrom = 0;
        for (;;) {
            const qsizetype marker = text.indexOf(WordMarker, from);
            const qsizetype end = marker < 0 ? text.size() : marker;
            const QStringView word = QStringView(text).mid(from, end - from);
            const QString link = linkPiece(word);
            if (link.isNull())
                sink.writePiece(QStringView(spaced).mid(spacedFrom, word.size() + 1));
            else
                sink.writePiece(link);
            spacedFrom += word.size() + 1;
            if (marker < 0)
                break;
            from = marker + WordMarker.size();
        }
    }

    sink.writePiece(QStringLiteral("</font>"));
    QString styleOff = styleOn;
    styleOff.replace(QLatin1Char('<'), QStringLiteral("</"));
    sink.writePiece(styleOff + CrLf + QStringLiteral("<br>") + CrLf);
    sink.endLine(MessageSink::LineEnd::Complete);
}
