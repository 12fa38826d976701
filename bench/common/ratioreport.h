#pragma once

// What the benchmarks share to print their ratios against a yardstick measured in the same
// run: the start with the repetitions interleaved, a console reporter that keeps the median
// of each benchmark's repetitions, and the ratio of two of them.

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QtGlobal>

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
// was not repeated.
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
            else if (run.run_type == Run::RT_Iteration && !m_medians.count(name))
                keep(m_single[name], run);
        }
    }

    // Real seconds per iteration; 0 when the benchmark did not run (a filter left it out).
    double seconds(const std::string& name) const { return figures(name).seconds; }
    // A counter's value, e.g. "bytes_per_second"; 0 when there is none.
    double counter(const std::string& name, const std::string& counterName) const {
        const auto& counters = figures(name).counters;
        const auto found = counters.find(counterName);
        return found == counters.end() ? 0.0 : found->second;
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
    const Figures& figures(const std::string& name) const {
        static const Figures none;
        if (const auto found = m_medians.find(name); found != m_medians.end())
            return found->second;
        if (const auto found = m_single.find(name); found != m_single.end())
            return found->second;
        return none;
    }

    std::map<std::string, Figures> m_medians;
    std::map<std::string, Figures> m_single;
};

// a / b, or 0 when b is not a measured figure.
inline double ratio(double a, double b) {
    return b > 0 ? a / b : 0.0;
}

} // namespace RatioReport
