// Record reassembly. Each received buffer is scanned once; the records found in it stay in
// that buffer (shared, not copied) and only a record cut by the transport is copied together.
// Memory is bounded by what is queued plus one tail of at most the size limit: a dropped or
// unwanted stretch of bytes is never held, only its last few bytes, which may begin the next
// separator.

#include "wire/recordstream.h"

#include "wire/servermessagebuilder.h"

#include <chrono>
#include <cstring>
#include <limits>
#include <utility>

namespace {

constexpr QByteArrayView RecordSeparatorBytes(" ## ");
// Record places within one block are 32-bit.
constexpr qsizetype MaxBlockBytes = std::numeric_limits<quint32>::max();

} // namespace

RecordStream::RecordStream(Config config, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_recordScan(RecordSeparatorBytes)
    , m_fieldScan(m_config.fieldSeparator.isEmpty() ? QByteArrayView(" /$/ ")
                                                    : QByteArrayView(m_config.fieldSeparator)) {
    if (m_config.fieldSeparator.isEmpty())
        m_config.fieldSeparator = " /$/ ";
    // A record's field offsets are 32-bit.
    m_config.maxTailBytes =
        qBound(qsizetype(0), m_config.maxTailBytes, qsizetype(std::numeric_limits<qint32>::max()));
}

RecordStream::~RecordStream() = default;

qint64 RecordStream::clockUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

qint64 RecordStream::nextDeadlineUs() const {
    if (m_quietAtUs < 0)
        return m_waitAtUs;
    return m_waitAtUs < 0 ? m_quietAtUs : qMin(m_quietAtUs, m_waitAtUs);
}

void RecordStream::deadlinesReached(qint64 nowUs) {
    // The quiet time first: it ends before the wait would, and taking the record ends the wait.
    if (m_quietAtUs >= 0 && m_quietAtUs <= nowUs) {
        m_quietAtUs = -1;
        quietTimeEnded();
    }
    if (m_waitAtUs >= 0 && m_waitAtUs <= nowUs) {
        m_waitAtUs = -1;
        tailWaitEnded();
    }
}

QTimer& RecordStream::ownTimer(std::unique_ptr<QTimer>& timer, void (RecordStream::*ended)()) {
    if (!timer) {
        timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        connect(timer.get(), &QTimer::timeout, this, ended);
    }
    return *timer;
}

void RecordStream::startQuietTime(int ms) {
    if (m_config.ownerTimed)
        m_quietAtUs = clockUs() + qint64(ms) * 1000;
    else
        ownTimer(m_quietTimer, &RecordStream::quietTimeEnded).start(ms);
}

void RecordStream::startTailWait(int ms) {
    if (m_config.ownerTimed)
        m_waitAtUs = clockUs() + qint64(ms) * 1000;
    else
        ownTimer(m_waitTimer, &RecordStream::tailWaitEnded).start(ms);
}

void RecordStream::stopTimers() {
    m_quietAtUs = -1;
    m_waitAtUs = -1;
    if (m_quietTimer)
        m_quietTimer->stop();
    if (m_waitTimer)
        m_waitTimer->stop();
}

bool RecordStream::quietTimeRunning() const {
    return m_config.ownerTimed ? m_quietAtUs >= 0 : m_quietTimer && m_quietTimer->isActive();
}

bool RecordStream::tailWaitRunning() const {
    return m_config.ownerTimed ? m_waitAtUs >= 0 : m_waitTimer && m_waitTimer->isActive();
}

void RecordStream::feed(QByteArrayView bytes) {
    if (!bytes.isEmpty())
        feedShared(QByteArray(bytes.data(), bytes.size()));
}

void RecordStream::feedShared(const QByteArray& arrival) {
    if (arrival.isEmpty())
        return;
    if (arrival.size() > MaxBlockBytes) {
        // Never from a socket; taken in pieces all the same.
        for (qsizetype at = 0; at < arrival.size(); at += MaxBlockBytes / 2)
            feedShared(arrival.mid(at, MaxBlockBytes / 2));
        return;
    }
    releaseBlocks();
    const qsizetype queuedBefore = queuedRecords();
    const qsizetype sepSize = m_recordScan.size();
    const char* data = arrival.constData();
    const qsizetype size = arrival.size();

    // First the bytes held from before: a separator may begin in them and end in this
    // arrival, or lie in the arrival itself.
    const qsizetype held = qMin(sepSize - 1, m_tail.size());
    char junction[32];
    const qsizetype fromArrival = qMin(sepSize - 1, size);
    std::memcpy(junction, m_tail.constData() + m_tail.size() - held, std::size_t(held));
    std::memcpy(junction + held, data, std::size_t(fromArrival));
    const qsizetype inJunction = m_recordScan.find(junction, held + fromArrival, 0);

    qsizetype tailEnd = m_tail.size(); // the held bytes that belong to the record
    qsizetype arrivalEnd = -1;         // the arrival's bytes that belong to it
    qsizetype next = -1;               // where the next record starts in the arrival
    if (inJunction >= 0) {
        tailEnd = m_tail.size() - held + inJunction;
        arrivalEnd = 0;
        next = inJunction + sepSize - held;
    } else {
        const qsizetype at = m_recordScan.find(data, size, 0);
        if (at >= 0) {
            arrivalEnd = at;
            next = at + sepSize;
        }
    }

    if (m_state == State::Record) {
        if (next < 0) {
            // Still the same record.
            const qsizetype grown = m_tail.size() + size;
            if (size >= sepSize - 1 && grown - separatorBegun(arrival) > m_config.maxTailBytes) {
                // Dropped without copying the arrival onto the tail first.
                m_tail.clear();
                discardFrom(arrival);
                Q_EMIT tailDropped(grown, true);
                return;
            }
            m_tail.append(arrival);
            tailChanged();
            return;
        }
        const qsizetype length = tailEnd + arrivalEnd;
        if (length > m_config.maxTailBytes) {
            Q_EMIT tailDropped(length, true);
        } else {
            QByteArray record = std::exchange(m_tail, QByteArray());
            record.truncate(tailEnd);
            record.append(data, arrivalEnd);
            bool runOpen = false;
            queueRecord(record, runOpen, 0, length);
        }
    } else if (next < 0) {
        discardFrom(arrival);
        return;
    }

    m_state = State::Record;
    takeArrivalFrom(arrival, next);
    if (queuedRecords() > queuedBefore)
        Q_EMIT recordsReady();
}

// The arrival from `begin` on, where a record starts: every record followed by a separator is
// queued in place, the rest becomes the tail.
void RecordStream::takeArrivalFrom(const QByteArray& arrival, qsizetype begin) {
    const char* data = arrival.constData();
    const qsizetype size = arrival.size();
    bool runOpen = false;
    m_recordScan.findAll(data, size, begin, [&](qsizetype at) {
        const qsizetype length = at - begin;
        if (length > m_config.maxTailBytes) {
            Q_EMIT tailDropped(length, true);
            runOpen = false; // the next record does not follow the last one queued
        } else {
            queueRecord(arrival, runOpen, begin, length);
        }
        begin = at + m_recordScan.size();
    });
    const QByteArrayView rest(data + begin, size - begin);
    if (rest.size() - separatorBegun(rest) > m_config.maxTailBytes) {
        // Too large already: never copied, only reported.
        Q_EMIT tailDropped(rest.size(), true);
        discardFrom(rest);
        return;
    }
    startTail(begin == 0 ? arrival : arrival.mid(begin));
}

void RecordStream::queueRecord(const QByteArray& block, bool& runOpen, qsizetype offset,
                               qsizetype length) {
    if (!runOpen) {
        m_blocks.push_back(Block{block, offset, 0});
        runOpen = true;
    }
    ++m_blocks.back().records;
    m_ends.push_back(quint32(offset + length));
    ++m_queuedRecords;
    // A record counts with its separator, so that even empty records add up.
    m_queuedBytes += length + m_recordScan.size();
}

void RecordStream::startTail(QByteArray tail) {
    m_state = State::Record;
    m_tail = std::move(tail);
    m_tailFieldFrom = 0;
    m_tailFields = 0;
    m_tailCodeEnd = -1;
    m_tailFieldsNeeded = 1;
    startTailWait(m_config.maxTailWaitMs);
    tailChanged();
}

// The tail grew or is new: check the size limit and whether it may be handled after the quiet
// time.
void RecordStream::tailChanged() {
    // The last bytes may be the beginning of the separator that ends the record.
    if (m_tail.size() - separatorBegun(m_tail) > m_config.maxTailBytes) {
        dropTail(true);
        return;
    }
    countTailFields();
    if (tailHasAllFields()) {
        startQuietTime(tailQuietTime());
    } else {
        m_quietAtUs = -1;
        if (m_quietTimer)
            m_quietTimer->stop();
    }
}

void RecordStream::countTailFields() {
    const char* data = m_tail.constData();
    const qsizetype size = m_tail.size();
    if (m_tailCodeEnd < 0) {
        const qsizetype at = m_fieldScan.find(data, size, m_tailFieldFrom);
        if (at < 0) {
            m_tailFieldFrom = m_fieldScan.resumeFrom(m_tailFieldFrom, size);
            m_tailFields = size > 0 ? 1 : 0;
            return;
        }
        m_tailCodeEnd = at;
        m_tailFields = 2;
        m_tailFieldFrom = at + m_fieldScan.size();
        m_tailFieldsNeeded = fieldsNeededFor(QByteArrayView(data, at));
    }
    while (m_tailFields < m_tailFieldsNeeded) {
        const qsizetype at = m_fieldScan.find(data, size, m_tailFieldFrom);
        if (at < 0) {
            m_tailFieldFrom = m_fieldScan.resumeFrom(m_tailFieldFrom, size);
            return;
        }
        ++m_tailFields;
        m_tailFieldFrom = at + m_fieldScan.size();
    }
}

bool RecordStream::tailHasAllFields() const {
    // An empty tail has no code yet: it waits for its bytes.
    if (m_tail.isEmpty())
        return false;
    if (m_tailCodeEnd >= 0)
        return m_tailFields >= m_tailFieldsNeeded;
    // No field separator yet: the code is the whole tail, or, when the tail ends with the
    // beginning of a field separator, the part before it. Both must be satisfied.
    const QByteArrayView tail(m_tail);
    if (fieldsNeededFor(tail) > 1)
        return false;
    const QByteArrayView separator(m_config.fieldSeparator);
    for (qsizetype cut = 1; cut < separator.size() && cut <= tail.size(); ++cut) {
        if (tail.last(cut) == separator.first(cut) && fieldsNeededFor(tail.chopped(cut)) > 1)
            return false;
    }
    return true;
}

int RecordStream::tailQuietTime() const {
    if (!m_config.quietTimeFor)
        return m_config.quietTimeMs;
    const QByteArrayView tail(m_tail);
    return m_config.quietTimeFor(m_tailCodeEnd >= 0 ? tail.first(m_tailCodeEnd) : tail, tail);
}

qsizetype RecordStream::separatorBegun(QByteArrayView bytes) const {
    const QByteArrayView separator = RecordSeparatorBytes;
    for (qsizetype k = qMin(separator.size() - 1, bytes.size()); k > 0; --k) {
        if (bytes.last(k) == separator.first(k))
            return k;
    }
    return 0;
}

int RecordStream::fieldsNeededFor(QByteArrayView code) const {
    return m_config.fieldsNeeded ? m_config.fieldsNeeded(code) : 1;
}

void RecordStream::dropTail(bool tooLarge) {
    const qsizetype bytes = m_tail.size();
    const QByteArray tail = std::exchange(m_tail, QByteArray());
    discardFrom(tail);
    Q_EMIT tailDropped(bytes, tooLarge);
}

// Bytes up to the next separator are not wanted; keep only what may begin one.
void RecordStream::discardFrom(QByteArrayView lastBytes) {
    const qsizetype keep = qMin(m_recordScan.size() - 1, lastBytes.size());
    QByteArray held;
    if (m_state != State::Record) {
        // The bytes held so far may begin a separator together with these.
        held = m_tail;
    }
    held.append(lastBytes.last(keep));
    m_tail = held.right(m_recordScan.size() - 1);
    if (m_state == State::Record)
        m_state = State::Discard;
    stopTimers();
}

void RecordStream::restartQuietTime() {
    if (quietTimeRunning())
        startQuietTime(tailQuietTime());
}

void RecordStream::restartTailWait() {
    if (tailWaitRunning())
        startTailWait(m_config.maxTailWaitMs);
}

bool RecordStream::readerBusy() const {
    return m_config.readerBusy && m_config.readerBusy();
}

void RecordStream::quietTimeEnded() {
    if (m_state != State::Record || !tailHasAllFields())
        return;
    if (readerBusy()) {
        // The rest of the record may be waiting unread; quiet means quiet while reading.
        startQuietTime(tailQuietTime());
        return;
    }
    if (m_tail.size() > m_config.maxTailBytes) {
        dropTail(true);
        return;
    }
    QByteArray record = std::exchange(m_tail, QByteArray());
    bool runOpen = false;
    queueRecord(record, runOpen, 0, record.size());
    // Whatever follows without a separator continues the record just taken, so it is not
    // wanted; its last bytes may still begin the next separator.
    discardFrom(record);
    if (!m_config.ownerTimed)
        Q_EMIT recordsReady();
}

void RecordStream::tailWaitEnded() {
    if (m_state != State::Record)
        return;
    if (readerBusy()) {
        startTailWait(m_config.maxTailWaitMs);
        return;
    }
    dropTail(false);
}

void RecordStream::finish() {
    if (m_state == State::Record && m_tail.size() > m_config.maxTailBytes)
        dropTail(true);
    const bool queued = m_state == State::Record;
    if (queued) {
        QByteArray record = std::exchange(m_tail, QByteArray());
        bool runOpen = false;
        queueRecord(record, runOpen, 0, record.size());
    }
    m_state = State::Preamble;
    m_tail.clear();
    stopTimers();
    if (queued)
        Q_EMIT recordsReady();
}

void RecordStream::reset() {
    m_state = State::Preamble;
    m_tail.clear();
    m_blocks.clear();
    m_ends.clear();
    m_queuedRecords = 0;
    m_queuedBytes = 0;
    stopTimers();
}

bool RecordStream::hasRecord() const {
    return m_queuedRecords > 0;
}

bool RecordStream::isIdle() const {
    return m_queuedRecords == 0 && m_state != State::Record && separatorBegun(m_tail) == 0;
}

ServerMessage RecordStream::takeRecord() {
    releaseBlocks();
    if (m_queuedRecords == 0)
        return ServerMessage();
    Block& block = m_blocks.front();
    const qsizetype begin = block.nextStart;
    const qsizetype end = m_ends.front();
    m_ends.pop_front();
    block.nextStart = end + m_recordScan.size();
    --block.records;
    --m_queuedRecords;
    m_queuedBytes -= end - begin + m_recordScan.size();
    // The block stays until the next call: the record is made straight in place.
    return ServerMessageBuilder::split(block.bytes, begin, end - begin, m_fieldScan);
}

// Lets go of the blocks whose records are all taken.
void RecordStream::releaseBlocks() {
    while (!m_blocks.empty() && m_blocks.front().records == 0)
        m_blocks.pop_front();
}

qsizetype RecordStream::queuedRecords() const {
    return m_queuedRecords;
}

qsizetype RecordStream::pendingBytes() const {
    return m_tail.size() + m_queuedBytes;
}
