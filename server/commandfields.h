#pragma once

// The client commands as the server reads them: how many fields each one takes (the command
// word included), and the record stream set up for them.

#include "wire/recordstream.h"

#include <QByteArrayView>

// Fields of the command with this word, the word included; 1 for a word the server does not
// know (such a command is complete as soon as it is there, and refused).
int CommandFieldCount(QByteArrayView word);

// A record stream for client commands: " /:/ " between fields; a command longer than
// `maxCommandBytes` (its " ## " included) or held for `maxTailWaitMs` is dropped and reported.
RecordStream::Config CommandStreamConfig(qsizetype maxCommandBytes, int maxTailWaitMs);
