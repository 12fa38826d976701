#pragma once

// Reassembles records across arrivals. The protocol marks where a record starts (" ## "),
// never where it ends, so:
//  - a record followed by a separator is complete and is queued at once;
//  - the tail after the last separator is held back; when it already holds every field that
//    its code's handler takes, it is queued after a quiet time without new data (short for a
//    record that cannot grow any more, long for one that may, as the owner says), otherwise it
//    waits for more data; the next separator completes it at once;
//  - a held tail that passes the size limit or waits too long is reported once and dropped.
// The bytes before the very first separator of a stream are discarded.
// The same stream reads commands in the server, with " /:/ " as the field separator.

#include "wire/separatorscan.h"
#include "wire/wirecodec.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <type_traits>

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
        // True while the reader is behind (it holds records to handle, or one is being
        // handled with a modal box open) and so may not be reading the rest of a held tail:
        // neither the quiet time nor the tail's wait ends then; both are tried again later.
        std::function<bool()> readerBusy;
        // The quiet time of a tail that has all its fields, by its code and its bytes so far;
        // quietTimeMs for every tail when not given.
        std::function<int(QByteArrayView code, QByteArrayView tail)> quietTimeFor;
        // The stream starts no timers of its own: its owner asks when it has to look again
        // (nextDeadlineUs()) and calls deadlinesReached() once that time has come, so that one
        // timer serves many streams. Records queued then are not signalled either: the owner
        // takes them after the call.
        bool ownerTimed = false;
    };

    explicit RecordStream(Config config, QObject* parent = nullptr);
    ~RecordStream() override;

    // The clock of nextDeadlineUs() and deadlinesReached(): microseconds, monotonic.
    static qint64 clockUs();
    // Owner-timed: the earliest time at which the quiet time or the tail's wait ends; -1 when
    // neither runs.
    qint64 nextDeadlineUs() const;
    // Owner-timed: ends the quiet time and the tail's wait that are due by `nowUs`.
    void deadlinesReached(qint64 nowUs);

    // Appends received bytes; complete records are queued in order.
    void feed(QByteArrayView bytes);
    // The same for a received buffer, which is shared instead of copied.
    template <class Bytes, std::enable_if_t<std::is_same_v<Bytes, QByteArray>, int> = 0>
    void feed(const Bytes& bytes) {
        feedShared(bytes);
    }
    // The connection ended: a held tail is queued as it stands.
    void finish();
    // Forgets everything held and queued (a new connection starts a new stream).
    void reset();
    // The quiet time of a held tail starts again: the reader was busy and did not look for new
    // data meanwhile, so that time was not quiet.
    void restartQuietTime();
    // The held tail's wait for the rest of its record starts again: the reader has caught up
    // and reads again; the time it was behind did not count.
    void restartTailWait();

    bool hasRecord() const;
    ServerMessage takeRecord(); // the oldest queued record
    qsizetype queuedRecords() const;
    // Bytes held in the tail and in queued records, each record with its separator.
    qsizetype pendingBytes() const;
    // True when nothing is held: no queued record, no record in progress and no bytes that
    // may begin a separator. A new stream would read what follows exactly as this one does,
    // so an owner may let an idle stream go (a server with many quiet connections) and start
    // a new one when data comes again.
    bool isIdle() const;

Q_SIGNALS:
    // Records were queued (at once after feed(), or when the quiet time ended).
    void recordsReady();
    // A held tail passed a limit and was dropped; reported once per tail. A complete record
    // larger than the size limit is dropped and reported the same way. Emitted while the
    // stream is at work: a connected slot takes note and must not feed or reset the stream.
    void tailDropped(qsizetype bytes, bool tooLarge);

private:
    // Preamble: nothing seen yet but bytes before the stream's first separator.
    // Record: m_tail holds the record in progress.
    // Discard: the rest of a dropped (or already handled) record, up to the next separator.
    enum class State { Preamble, Record, Discard };
    // Received bytes that queued records lie in: a run of records, one after the other, each
    // followed by a separator; m_ends holds where each of them ends.
    struct Block {
        QByteArray bytes;
        qsizetype nextStart; // where the next record of the run starts
        qsizetype records;   // records of the run not yet taken
    };

    void feedShared(const QByteArray& bytes);
    void releaseBlocks();
    void takeArrivalFrom(const QByteArray& arrival, qsizetype begin);
    void queueRecord(const QByteArray& block, bool& runOpen, qsizetype offset, qsizetype length);
    void startTail(QByteArray tail);
    void tailChanged();
    void countTailFields();
    bool tailHasAllFields() const;
    int tailQuietTime() const;
    qsizetype separatorBegun(QByteArrayView bytes) const;
    int fieldsNeededFor(QByteArrayView code) const;
    void dropTail(bool tooLarge);
    void discardFrom(QByteArrayView lastBytes);
    bool readerBusy() const;
    void quietTimeEnded();
    void tailWaitEnded();
    void startQuietTime(int ms);
    void startTailWait(int ms);
    void stopTimers();
    bool quietTimeRunning() const;
    bool tailWaitRunning() const;
    QTimer& ownTimer(std::unique_ptr<QTimer>& timer, void (RecordStream::*ended)());

    Config m_config;
    Wire::SeparatorScan m_recordScan;
    Wire::SeparatorScan m_fieldScan;

    State m_state = State::Preamble;
    // Record: the record so far. Preamble and Discard: the last bytes seen, which may be the
    // beginning of a separator (fewer bytes than a separator).
    QByteArray m_tail;
    // Counting the tail's fields: where the scan goes on, how many it has, where its code ends
    // and how many its code needs.
    qsizetype m_tailFieldFrom = 0;
    int m_tailFields = 0;
    qsizetype m_tailCodeEnd = -1;
    int m_tailFieldsNeeded = 1;

    // The queued records: four bytes each, whatever their size.
    std::deque<Block> m_blocks;
    std::deque<quint32> m_ends; // end of each queued record in its block, oldest first
    qsizetype m_queuedRecords = 0;
    qsizetype m_queuedBytes = 0;

    // Self-timed: made when first needed. Owner-timed: the deadlines, -1 when not running.
    std::unique_ptr<QTimer> m_quietTimer;
    std::unique_ptr<QTimer> m_waitTimer;
    qint64 m_quietAtUs = -1;
    qint64 m_waitAtUs = -1;
};
