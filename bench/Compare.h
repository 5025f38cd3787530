// Timing of a measured operation against its baseline in the same run: batches of each, alternated, the
// ratio taken as the median of the per-batch ratios; the outcomes are printed after all benchmarks.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace ZELBench {

// Ratios of the last run of each comparison, printed after all benchmarks.
struct Outcome {
    double ratio;
    double target;
    bool strict;  // the measured side must be faster (ratio below 1)
};
inline std::map<std::string, Outcome>& outcomes() {
    static std::map<std::string, Outcome> all;
    return all;
}

// The middle value (the upper one of an even count); 0 for none.
template <class T>
double median(std::vector<T> values) {
    if (values.empty()) return 0.0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Times batches of the measured and the baseline operation alternately, so both see the same machine
// state. The ratio is the median of the per-batch ratios, so that a batch slowed by another process
// does not decide it; the benchmark's own time is the measured side's.
template <class Measured, class Baseline>
inline void comparePair(benchmark::State& state, const char* name, double target, bool strict,
                        Measured measured, Baseline baseline, int kBatch = 64) {
    using Clock = std::chrono::steady_clock;
    Clock::duration measuredTime{};
    Clock::duration baselineTime{};
    std::vector<float> ratios;
    bool measuredFirst = false;
    for (auto _ : state) {
        Clock::duration spent[2]{};  // measured, baseline
        for (int side = 0; side < 2; ++side) {
            const bool runMeasured = (side == 0) == measuredFirst;
            const Clock::time_point start = Clock::now();
            if (runMeasured) {
                for (int i = 0; i < kBatch; ++i) measured();
            } else {
                for (int i = 0; i < kBatch; ++i) baseline();
            }
            spent[runMeasured ? 0 : 1] = Clock::now() - start;
        }
        measuredTime += spent[0];
        baselineTime += spent[1];
        if (spent[1].count() > 0) ratios.push_back(static_cast<float>(spent[0].count()) / spent[1].count());
        measuredFirst = !measuredFirst;
        state.SetIterationTime(std::chrono::duration<double>(spent[0]).count());
    }
    const double operations = static_cast<double>(state.iterations()) * kBatch;
    const double measuredNs = std::chrono::duration<double, std::nano>(measuredTime).count() / operations;
    const double baselineNs = std::chrono::duration<double, std::nano>(baselineTime).count() / operations;
    const double ratio = median(std::move(ratios));
    state.counters["measured_ns"] = measuredNs;
    state.counters["baseline_ns"] = baselineNs;
    state.counters["ratio"] = ratio;
    state.counters["target"] = target;
    state.SetItemsProcessed(state.iterations() * kBatch);
    outcomes()[name] = {ratio, target, strict};
}

// Records a ratio measured some other way (throughputs, costs per element at two sizes). A target of 0
// or less: none, the ratio is only shown.
inline void recordOutcome(const std::string& name, double ratio, double target, bool strict = false) {
    outcomes()[name] = {ratio, target, strict};
}

inline void printOutcomes() {
    std::printf("\nRatios (measured / baseline, same run):\n");
    for (const auto& [name, outcome] : outcomes()) {
        if (outcome.target <= 0) {
            // Shown for reading; its target is stated on another line.
            std::printf("  %-64s %8.2f\n", name.c_str(), outcome.ratio);
            continue;
        }
        const bool met = outcome.strict ? outcome.ratio < outcome.target : outcome.ratio <= outcome.target;
        std::printf("  %-64s %8.2f  target %s %.2f  %s\n", name.c_str(), outcome.ratio,
                    outcome.strict ? "<" : "<=", outcome.target, met ? "met" : "MISSED");
    }
}

// Runs the benchmarks the command line names, as a process with threads; false for an argument it does
// not know. The component runs in a process with many threads, and until a first thread exists,
// libstdc++'s shared_ptr counts without atomic instructions, which would make it a baseline of other work.
inline bool runSpecifiedBenchmarks(int& argc, char** argv) {
    std::thread([] {}).join();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
    benchmark::RunSpecifiedBenchmarks();
    return true;
}

}  // namespace ZELBench
