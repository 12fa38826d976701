#include "commandfields.h"

#include "wire/wirecodec.h"

int CommandFieldCount(QByteArrayView word) {
    struct Entry {
        const char* word;
        int fields;
    };
    static const Entry table[] = {
        {"cmdLI", 4}, {"cmdRA", 4}, {"cmdPM", 7}, {"cmdCM", 7}, {"cmdCO", 3}, {"cmdCE", 3},
        {"cmdCI", 5}, {"cmdAB", 3}, {"cmdDB", 3}, {"cmdSU", 2}, {"cmdOA", 3},
    };
    for (const Entry& e : table)
        if (word == QByteArrayView(e.word))
            return e.fields;
    return 1;
}

namespace {

// Characters of UTF-8 text (bytes that do not continue a character); with `spaceMarks`, "%%"
// counts as one.
qsizetype CharacterCount(QByteArrayView bytes, bool spaceMarks) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if ((static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80)
            continue;
        if (spaceMarks && bytes[i] == '%' && i + 1 < bytes.size() && bytes[i + 1] == '%')
            ++i;
        ++n;
    }
    return n;
}

} // namespace

FieldExcess FindFieldExcess(const ServerMessage& command) {
    // What the client lets a person type: names up to 30 characters (rooms; user names stop at
    // 25), 250 characters of a message (a line break counts as two), 150 of an invitation;
    // font name, size and style are the client's own, far below 64.
    constexpr qsizetype Name = 30;
    constexpr qsizetype ChatText = 250;
    constexpr qsizetype Invitation = 150;
    constexpr qsizetype Style = 64;
    constexpr qsizetype Password = 255;
    constexpr qsizetype Version = 16;
    constexpr qsizetype NameList = 4096;
    struct Limit {
        QByteArrayView word;
        int field;
        const char* what;
        qsizetype limit;
        bool chat;
    };
    static constexpr Limit limits[] = {
        {"cmdLI", 1, "the user name", Name, false},
        {"cmdLI", 2, "the password", Password, false},
        {"cmdLI", 3, "the client version", Version, false},
        {"cmdRA", 1, "the user name", Name, false},
        {"cmdRA", 2, "the password", Password, false},
        {"cmdRA", 3, "the third field", Password, false},
        {"cmdPM", 1, "the sender", Name, false},
        {"cmdPM", 2, "the recipient", Name, false},
        {"cmdPM", 3, "the chat text", ChatText, true},
        {"cmdPM", 4, "the font name", Style, false},
        {"cmdPM", 5, "the font size", Style, false},
        {"cmdPM", 6, "the font style", Style, false},
        {"cmdCM", 1, "the sender", Name, false},
        {"cmdCM", 2, "the room", Name, false},
        {"cmdCM", 3, "the chat text", ChatText, true},
        {"cmdCM", 4, "the font name", Style, false},
        {"cmdCM", 5, "the font size", Style, false},
        {"cmdCM", 6, "the font style", Style, false},
        {"cmdCO", 1, "the user name", Name, false},
        {"cmdCO", 2, "the room", Name, false},
        {"cmdCE", 1, "the user name", Name, false},
        {"cmdCE", 2, "the room", Name, false},
        {"cmdCI", 1, "the user name", Name, false},
        {"cmdCI", 2, "the names invited", NameList, false},
        {"cmdCI", 3, "the room", Name, false},
        {"cmdCI", 4, "the invitation", Invitation, true},
        {"cmdAB", 1, "the user name", Name, false},
        {"cmdAB", 2, "the buddy", Name, false},
        {"cmdDB", 1, "the user name", Name, false},
        {"cmdDB", 2, "the buddy", Name, false},
        {"cmdSU", 1, "the search text", Name, false},
        {"cmdOA", 1, "the user name", Name, false},
    };
    const QByteArrayView word = command.size() > 0 ? command.fieldBytes(0) : QByteArrayView();
    // The limits of one word stand together: past them there are no more.
    bool wordSeen = false;
    for (const Limit& l : limits) {
        if (word != l.word) {
            if (wordSeen)
                break;
            continue;
        }
        wordSeen = true;
        if (l.field >= command.size())
            continue;
        const QByteArrayView bytes = command.fieldBytes(l.field);
        // Four bytes per character at most: shorter fields need no count.
        if (bytes.size() <= l.limit)
            continue;
        const qsizetype length = CharacterCount(bytes, l.chat);
        if (length > l.limit)
            return {l.what, length, l.limit};
    }
    return {};
}

RecordStream::Config CommandStreamConfig(qsizetype maxCommandBytes, int maxTailWaitMs) {
    RecordStream::Config config;
    config.fieldSeparator = Wire::toWire(Wire::CommandFieldSeparator);
    config.fieldsNeeded = &CommandFieldCount;
    // The stream counts a record without its leading " ## ".
    config.maxTailBytes = maxCommandBytes - Wire::toWire(Wire::RecordSeparator).size();
    config.maxTailWaitMs = maxTailWaitMs;
    return config;
}
