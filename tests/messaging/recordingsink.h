#pragma once

#include "messaging/messagesink.h"

#include <QStringList>

// Records what a renderer tells its sink: "begin", each piece, then "end" or "end early".
class RecordingSink : public MessageSink {
public:
    QStringList events;

    void beginLine() override { events << QStringLiteral("begin"); }
    void writePiece(QStringView piece) override { events << piece.toString(); }
    void endLine(LineEnd how) override {
        events << (how == LineEnd::Complete ? QStringLiteral("end") : QStringLiteral("end early"));
    }
};
