#pragma once

// The lines of a conversation, kept compactly: per line its text as UTF-8 and its runs, each
// run an index into a small table of shared formats, a length and, for a link, its address.
// The lines lie one after the other in large blocks of memory, so that a line costs about as
// much as its text. Lines the view's own reader cannot take are kept as their markup ("rich"
// lines, shown through the HTML engine). Each line keeps the time it was shown at, as 32-bit
// seconds since 1970 (UTC; 0 for a line without a time, such as the document head). Nothing is
// laid out here.

#include <QList>
#include <QString>
#include <QStringView>
#include <QTextCharFormat>

#include <deque>
#include <memory>
#include <vector>

class ConversationLines {
public:
    struct Run {
        int format = 0; // index into the format table
        int length = 0; // UTF-16 units of the line's text
        QString href;   // the address of a link run; empty otherwise
    };
    struct Line {
        // As the document shows the paragraph: pictures as U+FFFC, line breaks as U+2028.
        QString text;
        QList<Run> runs; // a chat line: the runs cover the text
        QString html;    // a rich line: its markup
        bool rich = false;
        quint32 time = 0; // seconds since 1970 UTC; 0: none
    };

    ConversationLines();
    ~ConversationLines();
    ConversationLines(const ConversationLines&) = delete;
    ConversationLines& operator=(const ConversationLines&) = delete;

    int count() const { return int(m_lines.size()); }
    void clear();

    void appendLine(QStringView text, const QList<Run>& runs, quint32 time = 0);
    void appendRich(const QString& html, const QString& text, quint32 time = 0);

    Line line(int index) const;
    QString text(int index) const;
    int length(int index) const; // UTF-16 units of the text
    bool isRich(int index) const;
    // Seconds since 1970 UTC when the line was shown; 0 when it has no time.
    quint32 time(int index) const;

    // The shared formats. An equal format already in the table is given again.
    int addFormat(const QTextCharFormat& format);
    const QTextCharFormat& format(int id) const { return m_formats.at(id); }
    int formatCount() const { return int(m_formats.size()); }

    // Bytes held for the lines themselves (their blocks, the line index), for the benchmarks.
    qsizetype bytesReserved() const;

private:
    char* allocate(qsizetype bytes);

    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::vector<qsizetype> m_blockSizes;
    char* m_free = nullptr; // in the newest ordinary block
    qsizetype m_freeBytes = 0;
    std::deque<const char*> m_lines;
    std::vector<QTextCharFormat> m_formats;
};
