// Benchmarks of the record path: a RemoteNodeStatus written into and read out of an any-value against a
// plain memcpy writer and reader of the same fields, alternated with it, and a cached type-code getter
// against a plain atomic increment. The ratios are printed after the runs.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <map>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <unicode/unistr.h>

#include "Compare.h"

#include "zel/ZELAny.h"
#include "zel/ZELRecordIO.h"
#include "zel/ZELRecords.h"
#include "zel/ZELResult.h"

namespace {

using namespace ZEL;
using namespace ZEL::JXR;

RemoteNodeStatus sampleStatus() {
    RemoteNodeStatus status;
    status.kid = 2;
    status.processId = 31337;
    status.objectId = {0x0123456789abcdefULL, 0xfedcba9876543210ULL};
    status.result = ZELResult_20_2(3205, 0x11, 3205);
    status.transientText = icu::UnicodeString::fromUTF8("Node update finished");
    status.transientFlag1 = true;
    return status;
}

// The same fields into a byte buffer reserved once for the whole record and back into a record, with
// nothing but memcpy in between: what the any-value's marshalling would be at the least.
[[gnu::noinline]] void writeAndReadPlain(const RemoteNodeStatus& status) {
    const int32_t code = status.result.getCode();
    const int32_t table = status.result.getTableID();
    const int32_t message = status.result.getMessageID();
    const int32_t units = status.transientText.length();
    std::vector<uint8_t> bytes;
    bytes.reserve(42 + 2 * static_cast<std::size_t>(units));
    auto put = [&](const void* data, std::size_t size) {
        const auto* first = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), first, first + size);
    };
    put(&status.kid, 4);
    put(&status.processId, 4);
    put(&status.objectId.first, 8);
    put(&status.objectId.second, 8);
    put(&code, 4);
    put(&table, 4);
    put(&message, 4);
    put(&units, 4);
    put(status.transientText.getBuffer(), 2 * static_cast<std::size_t>(units));
    put(&status.transientFlag1, 1);
    put(&status.transientFlag2, 1);

    const uint8_t* at = bytes.data();
    auto get = [&](void* data, std::size_t size) {
        std::memcpy(data, at, size);
        at += size;
    };
    RemoteNodeStatus out;
    int32_t readCode = 0, readTable = 0, readMessage = 0, readUnits = 0;
    get(&out.kid, 4);
    get(&out.processId, 4);
    get(&out.objectId.first, 8);
    get(&out.objectId.second, 8);
    get(&readCode, 4);
    get(&readTable, 4);
    get(&readMessage, 4);
    get(&readUnits, 4);
    out.result = ZELResult_20_2(readCode, readTable, readMessage);
    out.transientText = icu::UnicodeString(reinterpret_cast<const UChar*>(at), readUnits);
    at += 2 * static_cast<std::size_t>(readUnits);
    get(&out.transientFlag1, 1);
    get(&out.transientFlag2, 1);
    benchmark::DoNotOptimize(out.kid);
    benchmark::DoNotOptimize(out.transientText);
}

void RemoteNodeStatus_AnyValue_vs_PlainMemcpy(benchmark::State& state) {
    const RemoteNodeStatus status = sampleStatus();
    const RemoteNodeStatus* input = &status;
    ZELBench::comparePair(
        state, "RemoteNodeStatus write+read: any-value / memcpy", 3.0, false,
        [&] {
            benchmark::DoNotOptimize(input);
            ZELAny_20_2 any;
            insertRemoteNodeStatus(any, *input);
            RemoteNodeStatus out;
            const bool read = extractRemoteNodeStatus(any, out);
            benchmark::DoNotOptimize(read);
            benchmark::DoNotOptimize(out.kid);
            benchmark::DoNotOptimize(out.transientText);
        },
        [&] {
            benchmark::DoNotOptimize(input);
            writeAndReadPlain(*input);
        });
}
BENCHMARK(RemoteNodeStatus_AnyValue_vs_PlainMemcpy)->UseManualTime();

// The getter alone: its handles are built in place in a batch and given back outside the timing.
void BM_TypeCodeGetter_Cached(benchmark::State& state) {
    constexpr std::size_t kBatch = 4096;
    const ZELTypeCode_20_2 first = getTC_RemoteNodeStatus();
    std::vector<std::aligned_storage_t<sizeof(ZELTypeCode_20_2), alignof(ZELTypeCode_20_2)>> slots(kBatch);
    while (state.KeepRunningBatch(kBatch)) {
        for (std::size_t i = 0; i < kBatch; ++i) ::new (&slots[i]) ZELTypeCode_20_2(getTC_RemoteNodeStatus());
        state.PauseTiming();
        for (std::size_t i = 0; i < kBatch; ++i)
            std::launder(reinterpret_cast<ZELTypeCode_20_2*>(&slots[i]))->~ZELTypeCode_20_2();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TypeCodeGetter_Cached);

// The getter and the caller's release of what it handed out.
void BM_TypeCodeGetter_CachedAndReleased(benchmark::State& state) {
    const ZELTypeCode_20_2 first = getTC_RemoteNodeStatus();
    for (auto _ : state) {
        ZELTypeCode_20_2 handed = getTC_RemoteNodeStatus();
        benchmark::DoNotOptimize(handed.get());
    }
}
BENCHMARK(BM_TypeCodeGetter_CachedAndReleased);

// A handle copied and dropped on 1 to 8 threads at once, as record reads and writes do: the total rate
// should grow with the threads rather than fall on one shared counter.
void BM_TypeCodeCopy_Threads(benchmark::State& state) {
    const ZELTypeCode_20_2 cached = getTC_RemoteNodeStatus();
    for (auto _ : state) {
        ZELTypeCode_20_2 copy(cached);
        benchmark::DoNotOptimize(copy.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TypeCodeCopy_Threads)->ThreadRange(1, 8)->UseRealTime();

void BM_AtomicIncrement(benchmark::State& state) {
    std::atomic<int32_t> counter{0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(counter.fetch_add(1, std::memory_order_relaxed));
    }
}
BENCHMARK(BM_AtomicIncrement);

// What a handed-out reference costs at the least: taken and given back.
void BM_AtomicIncrementAndDecrement(benchmark::State& state) {
    std::atomic<int32_t> counter{0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(counter.fetch_add(1, std::memory_order_relaxed));
        benchmark::DoNotOptimize(counter.fetch_sub(1, std::memory_order_acq_rel));
    }
}
BENCHMARK(BM_AtomicIncrementAndDecrement);

// Prints as the console does, keeps the time per iteration of each run, and prints the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions the median stands for the benchmark; without, its one run.
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                nanoseconds_[run.run_name.str()] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Iteration && runs.size() == 1)
                nanoseconds_[run.run_name.str()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatio(const std::string& measured, const std::string& baseline, double target) const {
        const auto m = nanoseconds_.find(measured);
        const auto b = nanoseconds_.find(baseline);
        if (m == nanoseconds_.end() || b == nanoseconds_.end() || b->second <= 0.0) return;
        const double ratio = m->second / b->second;
        std::cout << std::left << std::setw(34) << measured << " / " << std::setw(32) << baseline << " = "
                  << std::fixed << std::setprecision(2) << ratio << "  (target <= " << target << ")\n";
    }

private:
    std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::cout << "\nRatios:\n";
    reporter.printRatio("BM_TypeCodeGetter_Cached", "BM_AtomicIncrement", 2.0);
    reporter.printRatio("BM_TypeCodeGetter_CachedAndReleased", "BM_AtomicIncrementAndDecrement", 2.0);
    ZELBench::printOutcomes();
    benchmark::Shutdown();
    return 0;
}
