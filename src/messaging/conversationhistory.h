#pragma once

// What the conversation windows tell the history and ask of it: each chat line they show is
// kept, and a PM window that opens shows the last lines of its conversation. The history part
// of the client implements it; without one, nothing is kept and nothing earlier is shown.

#include <QDateTime>
#include <QList>
#include <QString>

struct KeptLine {
    enum class Kind { Private = 0, Room = 1 };
    enum class Direction { Incoming = 0, Outgoing = 1 };

    qint64 id = 0; // given by the history when the line is kept
    Kind kind = Kind::Private;
    QString conversation; // the partner of a PM, the name of a room
    Direction direction = Direction::Incoming;
    QDateTime time; // when the line was shown; the history stamps it when it is not set
    QString sender;
    QString chatText; // as the renderer takes it: spaces as "%%", line breaks as CR LF
    QString font;
    QString size;
    QString style; // "B", "I", "U" as the line carried them
};

class ConversationHistory {
public:
    virtual ~ConversationHistory() = default;
    // Keeps a line just shown; never throws (a history that cannot write is reported once and
    // then keeps nothing).
    virtual void keepLine(const KeptLine& line) = 0;
    // The last `count` lines of a conversation of the user logged in, oldest first.
    virtual QList<KeptLine> lastLines(KeptLine::Kind kind, const QString& conversation,
                                      int count) = 0;
};
