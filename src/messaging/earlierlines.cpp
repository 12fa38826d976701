#include "messaging/earlierlines.h"

#include "messaging/markuprenderer.h"
#include "messaging/messagesink.h"

#include <QLocale>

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

QString EarlierLines::timeText(const QDateTime& time) {
    static const QLocale locale = QLocale::system();
    const QDateTime local = time.toLocalTime();
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(local.time(), QLocale::ShortFormat);
}

void EarlierLines::write(const KeptLine& line, MessageSink& sink, const MarkupOptions& options,
                         const QString& colour, const QString& timeLabel) {
    const QString label = timeLabel.isEmpty() ? timeText(line.time) : timeLabel;
    TimedSink timed(sink, QLatin1Char('[') + escaped(label) + QStringLiteral("]&nbsp;"));
    FormatMessageHtml(line.chatText, colour, line.sender, line.font, line.size, timed, line.style,
                      options);
}

QString EarlierLines::separatorHtml() {
    return QStringLiteral("<hr color=\"") + DimColour + QStringLiteral("\" size=\"1\">");
}
