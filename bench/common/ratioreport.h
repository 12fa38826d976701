#pragma once

// What the benchmarks share to print their ratios against a yardstick measured in the same
// run: the start with the repetitions interleaved, a console reporter that keeps the median
// of each benchmark's repetitions, and the ratio of two of them.

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace RatioReport {

// The repetitions of all benchmarks in random order, so that the yardstick and the measured
// code see the same machine (other work on it comes and goes).
inline constexpr char Interleaved[] = "--benchmark_enable_random_interleaving=true";
// Only the aggregates of the repetitions on the console (the median among them).
inline constexpr char AggregatesOnly[] = "--benchmark_display_aggregates_only=true";

// Adds the minimum and the maximum of the repetitions to the aggregates a benchmark reports
// (beside its mean, median and deviation).
inline benchmark::internal::Benchmark* withSpread(benchmark::internal::Benchmark* b) {
    return b
        ->ComputeStatistics(
            "min",
            [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
        ->ComputeStatistics("max", [](const std::vector<double>& v) {
            return *std::max_element(v.begin(), v.end());
        });
}

// A shown widget needs a window system; without a display the offscreen one paints alike.
inline void useOffscreenWithoutDisplay() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Initializes Google Benchmark with `defaults` before the options of the command line, so that
// an option given there still wins. False, once they are named, when options are left that it
// does not know.
inline bool initialize(int argc, char** argv, std::initializer_list<const char*> defaults) {
    // Kept for the life of the program, as the command line itself is.
    static std::vector<std::string> options;
    static std::vector<char*> args;
    options.assign(defaults.begin(), defaults.end());
    args.assign(argv, argv + argc);
    for (std::size_t i = 0; i < options.size(); ++i)
        args.insert(args.begin() + 1 + std::ptrdiff_t(i), options[i].data());
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

// Prints the runs as the console reporter does and keeps, for each benchmark ("Name", or
// "Name/50/100" with its arguments), the median of its repetitions, or its only run when it
// was not repeated; and the minimum and maximum of the repetitions where withSpread() asked
// for them.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const std::string& args = run.run_name.args;
            const std::string name = run.run_name.function_name + (args.empty() ? "" : "/" + args);
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                keep(m_medians[name], run);
            else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min")
                keep(m_mins[name], run);
            else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "max")
                keep(m_maxes[name], run);
            else if (run.run_type == Run::RT_Iteration && !m_medians.count(name))
                keep(m_single[name], run);
        }
    }

    // Real seconds per iteration; 0 when the benchmark did not run (a filter left it out).
    double seconds(const std::string& name) const { return figures(name).seconds; }
    // A counter's value, e.g. "bytes_per_second"; 0 when there is none.
    double counter(const std::string& name, const std::string& counterName) const {
        return counterOf(figures(name), counterName);
    }
    // The same of the repetition with the lowest and the highest value (the median's when
    // there is no spread).
    double minSeconds(const std::string& name) const { return spreadOf(m_mins, name).seconds; }
    double maxSeconds(const std::string& name) const { return spreadOf(m_maxes, name).seconds; }
    double minCounter(const std::string& name, const std::string& counterName) const {
        return counterOf(spreadOf(m_mins, name), counterName);
    }
    double maxCounter(const std::string& name, const std::string& counterName) const {
        return counterOf(spreadOf(m_maxes, name), counterName);
    }

private:
    struct Figures {
        double seconds = 0.0;
        std::map<std::string, double> counters;
    };
    static void keep(Figures& figures, const Run& run) {
        figures.seconds =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        for (const auto& [counterName, counter] : run.counters)
            figures.counters[counterName] = counter.value;
    }
    static double counterOf(const Figures& figures, const std::string& counterName) {
        const auto found = figures.counters.find(counterName);
        return found == figures.counters.end() ? 0.0 : found->second;
    }
    const Figures& spreadOf(const std::map<std::string, Figures>& spread,
                            const std::string& name) const {
        const auto found = spread.find(name);
        return found != spread.end() ? found->second : figures(name);
    }
    const Figures& figures(const std::string& name) const {
        static const Figures none;
        if (const auto found = m_medians.find(name); found != m_medians.end())
            return found->second;
        if (const auto found = m_single.find(name); found != m_single.end())
            return found->second;
        return none;
    }

    std::map<std::string, Figures> m_medians;
    std::map<std::string, Figures> m_mins;
    std::map<std::string, Figures> m_maxes;
    std::map<std::string, Figures> m_single;
};

// a / b, or 0 when b is not a measured figure.
inline double ratio(double a, double b) {
    return b > 0 ? a / b : 0.0;
}

} // namespace RatioReport
