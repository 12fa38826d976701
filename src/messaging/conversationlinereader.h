#pragma once

// Reads the markup of one conversation line into the compact form the view keeps (text and
// runs of shared formats), without the HTML engine for the line itself. It knows the tags the
// markup renderer writes (b, i, u, font, a, img, br) and reads text as the engine does:
// character references resolved, runs of white space collapsed to one space, white space at the
// start of the line and after a line break dropped. The format of each combination of open tags
// is taken once from the HTML engine itself and then served from a cache that every view
// shares, so a line shows exactly as the engine would show it. Markup with anything else is kept as
// a rich line.

#include "messaging/conversationlines.h"

#include <QHash>
#include <QString>
#include <QStringView>
#include <QVarLengthArray>

class ConversationLineReader {
public:
    explicit ConversationLineReader(ConversationLines& lines);

    // Appends the line to the lines, as runs or, for markup beyond the chat line's own, as a
    // rich line, with its time (seconds since 1970 UTC; 0: none).
    void append(QStringView html, quint32 time = 0);
    // Appends markup that is shown through the HTML engine as it is (the document head).
    void appendRich(const QString& html, quint32 time = 0);
    // The lines were cleared: the formats they held are gone.
    void clear();

    // Reads `html` into `text` and `runs` without appending; false when it holds markup
    // beyond the chat line's own. For the tests.
    bool read(QStringView html, QString& text, QList<ConversationLines::Run>& runs);

private:
    enum class Space { Keep, Drop };
    enum class Element { B, I, U, Font, A };
    struct Open {
        Element element;
        qsizetype signatureLength; // of the open tags below it
        QString href;              // a link's address
    };

    bool openTag(QStringView tag);
    void closeTag(QStringView tag);
    void emitCharacter(QChar c);
    void emitPicture(const QString& source);
    void startRun(int format, const QString& href);
    int textFormat();
    QString decodeValue(QStringView raw, QChar quote);
    qsizetype entityEnd(QStringView html, qsizetype amp, QStringView* name) const;
    QString resolveEntity(QStringView name);
    void learnEntities(QStringView html);

    ConversationLines& m_lines;
    QHash<QString, int> m_formatsBySignature;
    QHash<QString, int> m_pictureFormats;
    QHash<QString, QString> m_entities; // resolved text, or a null string: not a reference

    // The line being read.
    QString m_text;
    QList<ConversationLines::Run> m_runs;
    QVarLengthArray<Open, 8> m_open;
    QString m_signature;       // the open tags, as the engine is given them
    int m_format = -1;         // of m_signature; -1: not looked up yet
    QString m_formatHref;      // the address of the link the text is in, when it has one
    bool m_runCurrent = false; // the last run is the text's current one
    Space m_space = Space::Drop;
};
