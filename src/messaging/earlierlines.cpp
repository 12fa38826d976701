#include "messaging/earlierlines.h"

#include "messaging/markuprenderer.h"
#include "messaging/messagesink.h"

#include <QLocale>

#include <limits>

namespace {

// Passes a line on to the view with the time written in front of the sender's name, inside
// the name's own tags: the line has no format the live lines lack, so the view shows it as
// cheaply as a live line.
class TimedSink : public MessageSink {
public:
    TimedSink(MessageSink& target, QString timePiece)
        : m_target(target)
        , m_timePiece(std::move(timePiece)) {}
    void beginLine() override {
        m_target.beginLine();
        m_first = true;
    }
    void writePiece(QStringView piece) override {
        m_target.writePiece(piece);
        if (m_first) {
            m_first = false;
            m_target.writePiece(m_timePiece);
        }
    }
    void endLine(LineEnd how) override { m_target.endLine(how); }

private:
    MessageSink& m_target;
    QString m_timePiece;
    bool m_first = false;
};

QString escaped(QString text) {
    text.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    text.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    return text;
}

} // namespace

EarlierLines::TimeTexts::TimeTexts()
    : m_locale(QLocale::system())
    , m_timeFormat(m_locale.timeFormat(QLocale::ShortFormat))
    , m_hour(std::numeric_limits<qint64>::min())
    , m_offset(0)
    , m_changing(false) {}

QString EarlierLines::TimeTexts::operator()(const QDateTime& time) {
    constexpr qint64 HourMs = 3600 * 1000;
    const qint64 ms = time.toMSecsSinceEpoch();
    const qint64 hour = ms >= 0 ? ms / HourMs : (ms + 1) / HourMs - 1;
    if (hour != m_hour) {
        // The offset at both ends of the hour: equal, it holds for the whole hour (a zone
        // changes its offset at most once in months).
        m_hour = hour;
        const auto offsetAt = [](qint64 at) {
            return QDateTime::fromMSecsSinceEpoch(at, Qt::UTC).toLocalTime().offsetFromUtc();
        };
        m_offset = offsetAt(hour * HourMs);
        m_changing = offsetAt(hour * HourMs + HourMs - 1) != m_offset;
    }
    const int offset = m_changing ? time.toLocalTime().offsetFromUtc() : m_offset;
    // The local wall time, read from a time without a zone.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms + qint64(offset) * 1000, Qt::UTC);
    const QDate date = local.date();
    if (date != m_date) {
        m_date = date;
        m_dateText = m_locale.toString(date, QLocale::ShortFormat);
    }
    return m_dateText + QLatin1Char(' ') + m_locale.toString(local.time(), m_timeFormat);
}

QString EarlierLines::timeText(const QDateTime& time) {
    return TimeTexts()(time);
}

void EarlierLines::write(const KeptLine& line, MessageSink& sink, const MarkupOptions& options,
                         const QString& colour, const QString& timePiece) {
    TimedSink timed(sink, QLatin1Char('[') + escaped(timePiece) + QStringLiteral("]&nbsp;"));
    FormatMessageHtml(line.chatText, colour, line.sender, line.font, line.size, timed, line.style,
                      options);
}

QString EarlierLines::separatorHtml() {
    return QStringLiteral("<hr color=\"") + DimColour + QStringLiteral("\" size=\"1\">");
}
