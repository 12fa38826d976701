#pragma once

// Reassembles records across arrivals. The protocol marks where a record starts (" ## "),
// never where it ends, so:
//  - a record followed by a separator is complete and is queued at once;
//  - the tail after the last separator is held back; when it already holds every field that
//    its code's handler takes, it is queued after a short quiet time without new data,
//    otherwise it waits for more data; the next separator completes it at once;
//  - a held tail that passes the size limit or waits too long is reported once and dropped.
// The bytes before the very first separator of a stream are discarded.
// The same stream reads commands in the server, with " /:/ " as the field separator.

#include "protocol/wirecodec.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>

class RecordStream : public QObject {
    Q_OBJECT
public:
    // How long a tail that has all its fields waits for more data before it counts as whole.
    static constexpr int QuietTimeMs = 5;
    static constexpr qsizetype MaxTailBytes = qsizetype(1) << 20; // 1 MiB
    static constexpr int MaxTailWaitMs = 10000;

    struct Config {
        QByteArray fieldSeparator = " /$/ ";
        // The number of fields (the code included) that the record with this code needs to
        // be handled; a tail with fewer waits for more data.
        std::function<int(QByteArrayView code)> fieldsNeeded;
        int quietTimeMs = QuietTimeMs;
        qsizetype maxTailBytes = MaxTailBytes;
        int maxTailWaitMs = MaxTailWaitMs;
    };

    explicit RecordStream(Config config, QObject* parent = nullptr);

    // Appends received bytes; complete records are queued in order.
    void feed(QByteArrayView bytes);
    // The connection ended: a held tail is queued as it stands.
    void finish();
    // Forgets everything held and queued (a new connection starts a new stream).
    void reset();

    bool hasRecord() const;
    ServerMessage takeRecord(); // the oldest queued record
    qsizetype queuedRecords() const;
    qsizetype pendingBytes() const; // bytes held in the tail and in queued records

Q_SIGNALS:
    // Records were queued (at once after feed(), or when the quiet time ended).
    void recordsReady();
    // A held tail passed a limit and was dropped; reported once per tail.
    void tailDropped(qsizetype bytes, bool tooLarge);

private:
    // Implementation-defined members.
    Config m_config;
};
