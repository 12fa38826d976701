#pragma once

// The client commands as the server reads them: how many fields each one takes (the command
// word included), and the record stream set up for them.

#include "wire/recordstream.h"

#include <QByteArrayView>

class ServerMessage;

// Fields of the command with this word, the word included; 1 for a word the server does not
// know (such a command is complete as soon as it is there, and refused).
int CommandFieldCount(QByteArrayView word);

// The most a client can put into a field, when one of the command's fields is longer than
// that: what the field is, its length and the limit ("the chat text", 300, 250); lengths are
// characters, and in a chat text "%%" (a space) counts as one. Otherwise an empty field name.
struct FieldExcess {
    const char* field = nullptr;
    qsizetype length = 0;
    qsizetype limit = 0;
};
FieldExcess FindFieldExcess(const ServerMessage& command);

// A record stream for client commands: " /:/ " between fields; a command longer than
// `maxCommandBytes` (its " ## " included) or held for `maxTailWaitMs` is dropped and reported.
RecordStream::Config CommandStreamConfig(qsizetype maxCommandBytes, int maxTailWaitMs);
