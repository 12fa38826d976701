// 64 MiB of realistic server traffic (presence, private messages, conference lines, a
// 1,000-entry buddy list now and then) decoded the two ways the client receives it:
//  - the plain protocol: one arrival of Windows-1252 records read by the record stream,
//    against a bare memmem scan for " ## " over the same bytes, the fastest any decoding could
//    find the records;
//  - the extended protocol (kelvo-server, what our users have): the same records in UTF-8
//    (some texts and names with accents and emoji), each a length-prefixed frame, read by the
//    frame decoder and split as the dispatcher does, against a bare walk over the length
//    prefixes with memchr finding each field separator's "$" inside every body.
// The headline figures are decoding to the text the handlers get: every field after the code
// converted to text exactly as the dispatcher hands it to them (a RecordText reads each record,
// and each field is borrowed from the record's one text; a handler that keeps a field copies
// it, which this reader, keeping nothing, never pays); beside them the records and fields as
// bytes. Prints MB/s (minimum / median / maximum of the repetitions) and the ratios of the
// medians to each case's own yardstick.

#include "common/ratioreport.h"
#include "protocol/dispatcher.h"
#include "wire/framecodec.h"
#include "wire/recordstream.h"
#include "wire/recordtext.h"
#include "wire/wirecodec.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr qsizetype ArrivalBytes = qsizetype(64) << 20;

QByteArray record(const char* code, std::initializer_list<QByteArray> fields) {
    QByteArray r(" ## ");
    r += code;
    for (const QByteArray& f : fields) {
        r += " /$/ ";
        r += f;
    }
    return r;
}

// The records of the traffic, one after the other; `utf8` puts accented letters and emoji
// into some texts and names, as users of kelvo-server write them.
QList<QByteArray> records(bool utf8) {
    QList<QByteArray> out;
    {
        // A buddy list of 1,000 entries.
        QByteArray list;
        for (int i = 0; i < 1000; ++i) {
            if (i > 0)
                list += " :%: ";
            list += (i % 3 ? "f %/ " : "n %/ ") + QByteArray("buddy_") + QByteArray::number(i);
        }
        const QByteArray buddyList = record("+BL", {list});
        const QByteArray texts[] = {
            "hi", "are%%you%%there?", "see%%www.example.com%%for%%the%%notes%%:)",
            utf8 ? "ok%%then,%%meet%%at%%five%%in%%the%%usual%%caf\xC3\xA9%%and%%bring%%the%%"
                   "slides%%from%%yesterday's%%call%%\xF0\x9F\x99\x82"
                 : "ok%%then,%%meet%%at%%five%%in%%the%%usual%%room%%and%%bring%%the%%slides%%"
                   "from%%yesterday's%%call",
            "lol"};
        const QByteArray fonts[] = {"MS Sans Serif", "Arial", "Tahoma"};
        const QByteArray sizes[] = {"10", "8.25", "12"};
        const QByteArray styles[] = {"", "B", "BI", "U"};

        qsizetype bytes = 0;
        int n = 0;
        while (bytes < ArrivalBytes) {
            if (n % 5000 == 0)
                out += buddyList;
            // One name in eleven with a letter beyond ASCII.
            const QByteArray user =
                (utf8 && n % 11 == 0 ? "j\xC3\xBCrgen" : "user") + QByteArray::number(n % 997);
            switch (n % 8) {
            case 0:
                out += record("+LOn", {user});
                break;
            case 1:
                out += record("+LOff", {user});
                break;
            case 2:
            case 3:
            case 4:
                out +=
                    record("+PM", {user, texts[n % 5], fonts[n % 3], sizes[n % 3], styles[n % 4]});
                break;
            case 5:
                out += record(
                    "+CM", {user, texts[(n / 8) % 5], fonts[n % 3], sizes[n % 3], styles[n % 4]});
                break;
            case 6:
                out += record("+CO", {user});
                break;
            default:
                out += record("+UNO", {user});
                break;
            }
            bytes += out.last().size();
            ++n;
        }
    }
    return out;
}

// The plain protocol: one arrival of Windows-1252 records, each starting with " ## ".
const QByteArray& arrival() {
    static const QByteArray bytes = [] {
        QByteArray bytes;
        for (const QByteArray& r : records(false))
            bytes += r;
        bytes += " ## "; // the last record is complete too
        return bytes;
    }();
    return bytes;
}

// The extended protocol: the same records in UTF-8, each a frame without the " ## ".
const QByteArray& frames() {
    static const QByteArray bytes = [] {
        QByteArray bytes;
        for (const QByteArray& r : records(true))
            Wire::appendFrame(bytes, QByteArrayView(r).sliced(4));
        return bytes;
    }();
    return bytes;
}

RecordStream::Config clientStream() {
    RecordStream::Config config;
    config.fieldsNeeded = &Dispatcher::fieldsNeeded;
    return config;
}

void setRate(benchmark::State& state, qsizetype records, const QByteArray& bytes = arrival()) {
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
    state.counters["records"] = double(records);
}

// Records and fields as the dispatcher sees them: every field's bytes in place.
void Decode(benchmark::State& state) {
    const QByteArray& bytes = arrival();
    qsizetype records = 0;
    for (auto _ : state) {
        RecordStream stream(clientStream());
        stream.feed(bytes);
        qsizetype fieldBytes = 0;
        records = 0;
        while (stream.hasRecord()) {
            const ServerMessage m = stream.takeRecord();
            for (qsizetype i = 0; i < m.size(); ++i)
                fieldBytes += m.fieldBytes(i).size();
            ++records;
        }
        benchmark::DoNotOptimize(fieldBytes);
    }
    setRate(state, records);
}

// The same, with the fields converted to the text the handlers get: every field after the
// code (the dispatcher matches the code itself as bytes and never converts it), read as the
// dispatcher reads them.
void DecodeToText(benchmark::State& state) {
    const QByteArray& bytes = arrival();
    qsizetype records = 0;
    for (auto _ : state) {
        RecordStream stream(clientStream());
        stream.feed(bytes);
        RecordText text;
        qsizetype chars = 0;
        records = 0;
        while (stream.hasRecord()) {
            const ServerMessage m = stream.takeRecord();
            text.read(m);
            for (qsizetype i = 1; i < m.size(); ++i)
                chars += text.field(i).size();
            ++records;
        }
        benchmark::DoNotOptimize(chars);
    }
    setRate(state, records);
}

// The yardstick: find every record separator and nothing else.
void ScanMemmem(benchmark::State& state) {
    const QByteArray& bytes = arrival();
    qsizetype records = 0;
    for (auto _ : state) {
        const char* at = bytes.constData();
        const char* end = at + bytes.size();
        records = 0;
        while (const void* hit = memmem(at, std::size_t(end - at), " ## ", 4)) {
            at = static_cast<const char*>(hit) + 4;
            ++records;
        }
        benchmark::DoNotOptimize(records);
    }
    setRate(state, records);
}

// The extended protocol, as the dispatcher reads it: every frame taken from the decoder and
// split into its fields, in place.
void DecodeFrames(benchmark::State& state) {
    const QByteArray& bytes = frames();
    qsizetype records = 0;
    for (auto _ : state) {
        FrameDecoder decoder;
        decoder.feedShared(bytes);
        qsizetype fieldBytes = 0;
        records = 0;
        while (decoder.hasItem()) {
            const FrameDecoder::Item item = decoder.takeItem();
            const ServerMessage m = Wire::splitFrameBody(item.body, item.offset, item.length);
            for (qsizetype i = 0; i < m.size(); ++i)
                fieldBytes += m.fieldBytes(i).size();
            ++records;
        }
        benchmark::DoNotOptimize(fieldBytes);
    }
    setRate(state, records, frames());
}

// The same, with every field after the code converted from UTF-8 to the handlers' text.
void DecodeFramesToText(benchmark::State& state) {
    const QByteArray& bytes = frames();
    qsizetype records = 0;
    for (auto _ : state) {
        FrameDecoder decoder;
        decoder.feedShared(bytes);
        RecordText text;
        qsizetype chars = 0;
        records = 0;
        while (decoder.hasItem()) {
            const FrameDecoder::Item item = decoder.takeItem();
            const ServerMessage m = Wire::splitFrameBody(item.body, item.offset, item.length);
            text.read(m);
            for (qsizetype i = 1; i < m.size(); ++i)
                chars += text.field(i).size();
            ++records;
        }
        benchmark::DoNotOptimize(chars);
    }
    setRate(state, records, frames());
}

// The frames' yardstick: step from length prefix to length prefix and let memchr find the
// "$" of every field separator in each body, nothing else.
void ScanFrames(benchmark::State& state) {
    const QByteArray& bytes = frames();
    qsizetype records = 0;
    for (auto _ : state) {
        const auto* at = reinterpret_cast<const unsigned char*>(bytes.constData());
        const auto* end = at + bytes.size();
        records = 0;
        qsizetype separators = 0;
        while (end - at >= 4) {
            const std::size_t length = std::size_t(at[0]) << 24 | std::size_t(at[1]) << 16 |
                                       std::size_t(at[2]) << 8 | std::size_t(at[3]);
            const auto* body = at + 4;
            const auto* bodyEnd = body + length;
            while (const void* hit = std::memchr(body, '$', std::size_t(bodyEnd - body))) {
                body = static_cast<const unsigned char*>(hit) + 1;
                ++separators;
            }
            at = bodyEnd;
            ++records;
        }
        benchmark::DoNotOptimize(separators);
    }
    setRate(state, records, frames());
}

// Repetitions in random order, so that the yardstick and the decoding see the same machine
// (other work on it comes and goes); each rate is the median of its repetitions.
void registerAll() {
    for (const auto& [name, run] :
         {std::pair<const char*, void (*)(benchmark::State&)>{"ScanMemmem", ScanMemmem},
          {"Decode", Decode},
          {"DecodeToText", DecodeToText},
          {"ScanFrames", ScanFrames},
          {"DecodeFrames", DecodeFrames},
          {"DecodeFramesToText", DecodeFramesToText}}) {
        RatioReport::withSpread(benchmark::RegisterBenchmark(name, run)
                                    ->Unit(benchmark::kMillisecond)
                                    ->MinTime(0.5)
                                    ->Repetitions(9)
                                    ->UseRealTime());
    }
}

} // namespace

int main(int argc, char** argv) {
    // The stream's timers want an application object, as in the client.
    QCoreApplication app(argc, argv);
    if (!RatioReport::initialize(argc, argv,
                                 {RatioReport::Interleaved, RatioReport::AggregatesOnly}))
        return 1;
    std::printf("plain arrival: %.1f MiB, frames: %.1f MiB\n", double(arrival().size()) / (1 << 20),
                double(frames().size()) / (1 << 20));
    registerAll();
    RatioReport::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // MB/s: minimum / median / maximum of the repetitions; the ratios of the medians.
    const auto rate = [&](const char* name) {
        return reporter.counter(name, "bytes_per_second") / 1e6;
    };
    const auto spread = [&](const char* name) {
        char out[64];
        std::snprintf(out, sizeof out, "%5.0f / %5.0f / %5.0f",
                      reporter.minCounter(name, "bytes_per_second") / 1e6, rate(name),
                      reporter.maxCounter(name, "bytes_per_second") / 1e6);
        return std::string(out);
    };
    const double scan = rate("ScanMemmem");
    const double frameScan = rate("ScanFrames");
    std::printf("\n%d cores; MB/s, minimum / median / maximum of the repetitions; ratio of the "
                "medians to the case's own yardstick:\n",
                int(std::thread::hardware_concurrency()));
    std::printf("plain protocol, Windows-1252:\n");
    std::printf("  memmem scan for \" ## \"              %s\n", spread("ScanMemmem").c_str());
    std::printf("  decoding to the handlers' text       %s  ratio %.2f (goal >= 0.50)\n",
                spread("DecodeToText").c_str(), RatioReport::ratio(rate("DecodeToText"), scan));
    std::printf("  decoding to records and fields       %s  ratio %.2f (goal >= 0.50)\n",
                spread("Decode").c_str(), RatioReport::ratio(rate("Decode"), scan));
    std::printf("extended protocol, frames in UTF-8:\n");
    std::printf("  length-prefix walk + memchr \"$\"     %s\n", spread("ScanFrames").c_str());
    std::printf("  decoding to the handlers' text       %s  ratio %.2f (goal >= 0.50)\n",
                spread("DecodeFramesToText").c_str(),
                RatioReport::ratio(rate("DecodeFramesToText"), frameScan));
    std::printf("  decoding to records and fields       %s  ratio %.2f (goal >= 0.50)\n",
                spread("DecodeFrames").c_str(),
                RatioReport::ratio(rate("DecodeFrames"), frameScan));
    return 0;
}
