// Feeds random bytes, cut into arrivals at random places, through the record stream and the
// dispatcher, and checks them against the plain split of the whole input:
//  - the stream yields exactly the records of the split, in order, whatever the cuts, and
//    with a small size limit exactly those not larger than it, each dropped one reported;
//  - the dispatcher calls each handler with exactly the fields of its record, in order, also
//    when arrivals come while a box is open.
// Input: one byte of options, four bytes of seed for the cuts, then the stream's bytes.

#include "protocol/dispatcher.h"
#include "protocol/errorreporter.h"
#include "support/recordinglistener.h"
#include "support/recordingmessageservice.h"
#include "wire/failure.h"
#include "wire/recordstream.h"
#include "wire/wirecodec.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHash>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "fuzz_recordstream";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// The arrivals: the input cut at places drawn from the seed.
std::deque<QByteArray> cut(const QByteArray& bytes, uint32_t seed) {
    uint32_t state = seed | 1u;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    static const qsizetype sizes[] = {1, 2, 4, 7, 16, 64, 1024};
    std::deque<QByteArray> pieces;
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype most = sizes[next() % (sizeof(sizes) / sizeof(sizes[0]))];
        const qsizetype length = qMin(bytes.size() - at, qsizetype(1 + next() % most));
        pieces.push_back(bytes.mid(at, length));
        at += length;
    }
    return pieces;
}

QList<QStringList> split(const QByteArray& bytes) {
    QList<QStringList> records;
    for (const ServerMessage& m : Wire::splitArrival(bytes))
        records.append(m.fields());
    return records;
}

void checkStream(const QByteArray& bytes, const std::deque<QByteArray>& pieces,
                 qsizetype maxBytes) {
    RecordStream::Config config;
    config.fieldsNeeded = &Dispatcher::fieldsNeeded;
    config.maxTailBytes = maxBytes;
    RecordStream stream(config);
    int dropped = 0;
    QObject::connect(&stream, &RecordStream::tailDropped, [&](qsizetype size, bool tooLarge) {
        check(tooLarge && size > maxBytes, "drop reason");
        ++dropped;
    });
    QList<QStringList> got;
    for (const QByteArray& piece : pieces) {
        stream.feed(QByteArrayView(piece));
        check(stream.pendingBytes() >= 0, "pending bytes");
        while (stream.hasRecord())
            got.append(stream.takeRecord().fields());
    }
    stream.finish();
    while (stream.hasRecord())
        got.append(stream.takeRecord().fields());
    check(stream.pendingBytes() == 0, "nothing pending at the end");

    QList<QStringList> expected;
    int tooLarge = 0;
    for (const ServerMessage& m : Wire::splitArrival(bytes)) {
        qsizetype length = 0;
        for (qsizetype i = 0; i < m.size(); ++i)
            length += m.fieldBytes(i).size() + (i > 0 ? 5 : 0);
        if (length > maxBytes)
            ++tooLarge;
        else
            expected.append(m.fields());
    }
    check(got == expected, "records as the plain split gives them");
    check(dropped == tooLarge, "each record too large reported once");
}

// What the dispatcher must hand to its listeners for these records.
QStringList expectedCalls(const QList<QStringList>& records) {
    static const QStringList handled{"+LI", "+RU",   "+SO", "+BL", "+OM", "+PM", "+LOn", "+LOff",
                                     "+CI", "+CDet", "+CO", "+CE", "+CM", "+SU", "+UNV"};
    QStringList calls;
    for (const QStringList& record : records) {
        if (record.isEmpty() || record.at(0).isEmpty() || !handled.contains(record.at(0)))
            continue;
        const int needed = Dispatcher::fieldsNeeded(Wire::toWire(record.at(0)));
        if (record.size() < needed)
            continue;
        QStringList args = record.mid(0, needed);
        if (record.at(0) == QLatin1String("+SO")) {
            try {
                args[2] = QString::number(ToInt16(args.at(2)));
                args[3] = ToBoolean(args.at(3)) ? QStringLiteral("true") : QStringLiteral("false");
            } catch (const Failure&) {
                continue;
            }
        }
        calls.append(args.join(QLatin1Char('|')));
    }
    return calls;
}

void checkDispatcher(const QByteArray& bytes, std::deque<QByteArray> pieces, bool nested) {
    RecordingMessageService messages;
    ErrorReporter reporter(messages);
    Dispatcher dispatcher(messages, reporter);
    dispatcher.setBoxLimits(INT_MAX, INT_MAX, 1000);
    QStringList calls;
    // Each record as its code and its fields, as the listener hears them.
    static const QHash<QString, QString> codes{
        {"CheckLogin", "+LI"},   {"RegisterUser", "+RU"},  {"HandleSO", "+SO"},
        {"HandleBL", "+BL"},     {"HandleOM", "+OM"},      {"HandlePM", "+PM"},
        {"HandleLOn", "+LOn"},   {"HandleLOff", "+LOff"},  {"HandleCI", "+CI"},
        {"HandleCDet", "+CDet"}, {"HandleCO", "+CO"},      {"HandleCE", "+CE"},
        {"HandleCM", "+CM"},     {"SearchResults", "+SU"}, {"HandleUNV", "+UNV"}};
    RecordingListener listener;
    listener.onRecord = [&calls](const HeardRecord& record) {
        calls.append(
            (QStringList{codes.value(record.name)} + record.fields).join(QLatin1Char('|')));
    };
    dispatcher.addListener(listener);

    // A box that is open while the next arrival comes.
    if (nested) {
        messages.setWhileShown([&](const RecordingMessageService::Call&) {
            if (!pieces.empty()) {
                const QByteArray piece = pieces.front();
                pieces.pop_front();
                dispatcher.DataArrival(piece);
            }
        });
    }
    while (!pieces.empty()) {
        const QByteArray piece = pieces.front();
        pieces.pop_front();
        dispatcher.DataArrival(piece);
    }
    dispatcher.connectionEnded();
    if (dispatcher.isBusy()) {
        QEventLoop loop;
        QObject::connect(&dispatcher, &Dispatcher::drained, &loop, &QEventLoop::quit);
        loop.exec();
    }
    check(!dispatcher.isBusy(), "drained");
    check(calls == expectedCalls(split(bytes)), "listener calls");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    application();
    const auto* bytes = reinterpret_cast<const char*>(data);
    uint8_t options = 0;
    uint32_t seed = 0;
    if (size >= 5) {
        options = data[0];
        seed = uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 |
               uint32_t(data[4]) << 24;
        bytes += 5;
        size -= 5;
    }
    const QByteArray input(bytes, qsizetype(size));
    const std::deque<QByteArray> pieces = cut(input, seed);

    checkStream(input, pieces, RecordStream::MaxTailBytes);
    checkStream(input, pieces, 8 + (options >> 4)); // small limits: the drop paths
    checkDispatcher(input, pieces, options & 1);
    return 0;
}
