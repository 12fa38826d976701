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

RecordStream::Config CommandStreamConfig(qsizetype maxCommandBytes, int maxTailWaitMs) {
    RecordStream::Config config;
    config.fieldSeparator = Wire::toWire(Wire::CommandFieldSeparator);
    config.fieldsNeeded = &CommandFieldCount;
    // The stream counts a record without its leading " ## ".
    config.maxTailBytes = maxCommandBytes - Wire::toWire(Wire::RecordSeparator).size();
    config.maxTailWaitMs = maxTailWaitMs;
    return config;
}
