// One 64 MiB arrival of realistic server traffic (presence, private messages, conference
// lines, a 1,000-entry buddy list now and then) decoded by the record stream, measured against
// a bare memmem scan for " ## " over the same bytes, the fastest any decoding could find the
// records. The headline figure is decoding to the text the handlers get: every field after the
// code converted to text; beside it the records and fields as bytes. Prints MB/s (minimum / median
// / maximum of the repetitions) and the ratios of the medians to the scan.

#include "common/ratioreport.h"
#include "protocol/dispatcher.h"
#include "wire/recordstream.h"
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

const QByteArray& arrival() {
    static const QByteArray bytes = [] {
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
            "ok%%then,%%meet%%at%%five%%in%%the%%usual%%room%%and%%bring%%the%%slides%%"
            "from%%yesterday's%%call",
            "lol"};
        const QByteArray fonts[] = {"MS Sans Serif", "Arial", "Tahoma"};
        const QByteArray sizes[] = {"10", "8.25", "12"};
        const QByteArray styles[] = {"", "B", "BI", "U"};

        QByteArray bytes;
        bytes.reserve(ArrivalBytes + buddyList.size() + 1024);
        int n = 0;
        while (bytes.size() < ArrivalBytes) {
            if (n % 5000 == 0)
                bytes += buddyList;
            const QByteArray user = "user" + QByteArray::number(n % 997);
            switch (n % 8) {
            case 0:
                bytes += record("+LOn", {user});
                break;
            case 1:
                bytes += record("+LOff", {user});
                break;
            case 2:
            case 3:
            case 4:
                bytes +=
                    record("+PM", {user, texts[n % 5], fonts[n % 3], sizes[n % 3], styles[n % 4]});
                break;
            case 5:
                bytes += record(
                    "+CM", {user, texts[(n / 8) % 5], fonts[n % 3], sizes[n % 3], styles[n % 4]});
                break;
            case 6:
                bytes += record("+CO", {user});
                break;
            default:
                bytes += record("+UNO", {user});
                break;
            }
            ++n;
        }
        bytes += " ## "; // the last record is complete too
        return bytes;
    }();
    return bytes;
}

RecordStream::Config clientStream() {
    RecordStream::Config config;
    config.fieldsNeeded = &Dispatcher::fieldsNeeded;
    return config;
}

void setRate(benchmark::State& state, qsizetype records) {
    state.SetBytesProcessed(int64_t(state.iterations()) * arrival().size());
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
// code (the dispatcher matches the code itself as bytes and never converts it).
void DecodeToText(benchmark::State& state) {
    const QByteArray& bytes = arrival();
    qsizetype records = 0;
    for (auto _ : state) {
        RecordStream stream(clientStream());
        stream.feed(bytes);
        qsizetype chars = 0;
        records = 0;
        while (stream.hasRecord()) {
            const ServerMessage m = stream.takeRecord();
            for (qsizetype i = 1; i < m.size(); ++i)
                chars += m.field(i).size();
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

// Repetitions in random order, so that the yardstick and the decoding see the same machine
// (other work on it comes and goes); each rate is the median of its repetitions.
void registerAll() {
    for (const auto& [name, run] :
         {std::pair<const char*, void (*)(benchmark::State&)>{"ScanMemmem", ScanMemmem},
          {"Decode", Decode},
          {"DecodeToText", DecodeToText}}) {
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
    std::printf("arrival: %.1f MiB\n", double(arrival().size()) / (1 << 20));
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
    std::printf("\n%d cores; MB/s, minimum / median / maximum of the repetitions; ratio of the "
                "medians to the scan:\n",
                int(std::thread::hardware_concurrency()));
    std::printf("  memmem scan for \" ## \"              %s\n", spread("ScanMemmem").c_str());
    std::printf("  decoding to the handlers' text       %s  ratio %.2f (goal >= 0.50)\n",
                spread("DecodeToText").c_str(), RatioReport::ratio(rate("DecodeToText"), scan));
    std::printf("  decoding to records and fields       %s  ratio %.2f (goal >= 0.50)\n",
                spread("Decode").c_str(), RatioReport::ratio(rate("Decode"), scan));
    return 0;
}
