#pragma once

#include <QString>
#include <QStringView>

// Where the markup of a conversation goes. The renderer writes each piece of a chat line by
// its own call, between a line's begin and its end; a view collects the pieces of a line and
// shows them when the line ends. A piece is valid for the call only.
class MessageSink {
public:
    enum class LineEnd {
        Complete, // every piece of the line was written, the last one ends in the line break
        Early     // the line stopped part-way (a failure); the pieces written so far stay
    };

    virtual ~MessageSink() = default;
    virtual void beginLine() = 0;
    virtual void writePiece(QStringView piece) = 0;
    virtual void endLine(LineEnd how) = 0;
};
