// One 64 MiB arrival of realistic server traffic (presence, private messages, conference
// lines, a 1,000-entry buddy list now and then) decoded into records and fields by the record
// stream, measured against a bare memmem scan for " ## " over the same bytes, the fastest any
// decoding could find the records. Prints MB/s of each and the ratio.

#include "protocol/dispatcher.h"
#include "protocol/recordstream.h"
#include "protocol/wirecodec.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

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

// The same, with every field converted to text as the handlers get it.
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
            for (qsizetype i = 0; i < m.size(); ++i)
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
BENCHMARK(ScanMemmem)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(9)->UseRealTime();
BENCHMARK(Decode)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(9)->UseRealTime();
BENCHMARK(DecodeToText)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(5)->UseRealTime();

// Keeps the median rate of each benchmark for the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Aggregate ||
                run.aggregate_name != "median")
                continue;
            const auto rate = run.counters.find("bytes_per_second");
            if (rate != run.counters.end())
                m_rates[run.run_name.function_name] = rate->second.value / 1e6;
        }
    }

    // MB/s, the median of the repetitions.
    double median(const std::string& name) const {
        const auto it = m_rates.find(name);
        return it == m_rates.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> m_rates;
};

} // namespace

int main(int argc, char** argv) {
    // The stream's timers want an application object, as in the client.
    QCoreApplication app(argc, argv);
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregatesOnly[] = "--benchmark_display_aggregates_only=true";
    args.insert(args.begin() + 1, {interleave, aggregatesOnly});
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    std::printf("arrival: %.1f MiB\n", double(arrival().size()) / (1 << 20));
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double scan = reporter.median("ScanMemmem");
    const double decode = reporter.median("Decode");
    const double text = reporter.median("DecodeToText");
    std::printf("\nmedians of the repetitions:\n");
    std::printf("memmem scan for \" ## \":      %8.0f MB/s\n", scan);
    std::printf("decoding, records and fields:%8.0f MB/s  ratio %.2f (goal >= 0.50)\n", decode,
                scan > 0 ? decode / scan : 0.0);
    std::printf("decoding, fields as text:    %8.0f MB/s  ratio %.2f\n", text,
                scan > 0 ? text / scan : 0.0);
    return 0;
}
