// Benchmarks of the stand-in host's paths that every run goes through: publishing to listeners, the
// scenario runner's progress path, publish throughput over threads, the remote execution of a graph, a
// scripted solve and the building of a study, each against a baseline, a smaller size of itself or itself
// with the journal off, timed in the same run, alternated with it.
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "Compare.h"
#include "Kestrun/Kestrun.h"
#include "module/ComponentEntry.h"
#include "zel/ZELEventAndDebugCodes.h"
#include "zel/ZELRecordIO.h"
#include "zelhost/EventManager.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/HostRecords.h"
#include "zelhost/ObjectModel.h"
#include "zelhost/RemoteExecution.h"
#include "zelhost/StudyBuilder.h"
#include "zelhost/World.h"

namespace {

using Clock = std::chrono::steady_clock;
using ZEL::ZELAny_20_2;
using ZEL::ZELSmartPointer;
using ZEL::Framework::EventRecord;
using ZEL::Framework::ZELIEventListenerInterface;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The host program needs neither the journal nor the event record.
void quiet(zelhost::World& world) {
    world.journal().setEnabled(false);
    world.services().events().setRecording(false);
}

class EmptyListener final : public zelhost::HostObject<ZELIEventListenerInterface> {
public:
    explicit EmptyListener(zelhost::World& world) : HostObject(world, "bench.listener") {
        addInterface<ZELIEventListenerInterface>(this);
    }
    bool handleEvent(const EventRecord& event) override {
        benchmark::DoNotOptimize(event.eventId);
        return true;
    }

private:
    ~EmptyListener() override = default;
};

// Reads every forwarded progress status, as the client's progress display does.
class StatusReader final : public zelhost::HostObject<ZELIEventListenerInterface> {
public:
    explicit StatusReader(zelhost::World& world) : HostObject(world, "bench.statusReader") {
        addInterface<ZELIEventListenerInterface>(this);
    }
    bool handleEvent(const EventRecord& event) override {
        ZEL::JXR::ProgressStatus status;
        const bool read = zelhost::records::readProgressStatus(event.data, status);
        benchmark::DoNotOptimize(read);
        benchmark::DoNotOptimize(status.fraction);
        return true;
    }

private:
    ~StatusReader() override = default;
};

template <class T>
ZELSmartPointer<ZELIEventListenerInterface> listenerOf(T* object) {
    return zelhost::pointerTo<ZELIEventListenerInterface>(object);
}

// ---- The event manager --------------------------------------------------------------------------------

void PublishToEmptyListener_vs_VirtualCall(benchmark::State& state) {
    zelhost::World world;
    quiet(world);
    zelhost::EventManager& events = world.services().events();
    int64_t channel = 0;
    (void)events.openChannel(channel);
    const auto listener = listenerOf(new EmptyListener(world));
    (void)events.addListener(channel, listener, 0);
    EventRecord event;
    event.channel = channel;
    event.eventId = 5;
    ZELIEventListenerInterface* direct = listener.get();
    ZEL::ZELSequence<int32_t> unused;
    ZELBench::comparePair(
        state, "publish to one empty listener / direct virtual call", 10.0, false,
        [&] { benchmark::DoNotOptimize(events.publishEvent(event, 0).getCode()); },
        [&] {
            // The pointer is opaque to the compiler, so the call stays a virtual call.
            benchmark::DoNotOptimize(direct);
            benchmark::DoNotOptimize(direct->handleEvent(event));
        });
    events.shutdown();
}
BENCHMARK(PublishToEmptyListener_vs_VirtualCall)->UseManualTime();

// A progress message published on the run's channel, taken by the scenario runner, shown on the
// status and forwarded as a progress status that a listener reads.
class ProgressPath {
public:
    ProgressPath() {
        quiet(world_);
        zelhost::EventManager& events = world_.services().events();
        zelhost::ObjectModel& model = world_.objectModel();
        zelhost::ScenarioObject& scenario =
            model.addScenario("S", zelhost::ScenarioKind::LinearStatics, nullptr);
        auto* kestrun = new ZEL::JXR::Kestrun(nullptr);
        kestrun_ = kestrun;
        held_ = ZELSmartPointer<ZEL::JXR::ZELIJXRKestrunInterface>(
            static_cast<ZEL::JXR::ZELIJXRKestrunInterface*>(kestrun));
        kestrun->currentStatus = ZELSmartPointer<ZEL::EOM::IEOMSimulationStatusInterface>(
            static_cast<ZEL::EOM::IEOMSimulationStatusInterface*>(model.statusOf(scenario)));
        // Far more than the run sends, so that no message takes it past 100 %.
        kestrun->progressTotal = int64_t{1} << 50;
        kestrun->settingsChannel = kSettingsChannel;
        runner_ =
            ZELSmartPointer<ZELIEventListenerInterface>(static_cast<ZELIEventListenerInterface*>(kestrun));
        (void)events.addListener(kRunChannel, runner_, 0);
        (void)events.addListener(kSettingsChannel, listenerOf(new StatusReader(world_)), 0);

        event_.channel = kRunChannel;
        event_.eventId = ZEL::JXR::kProgressMessageEventId;
        zelhost::records::writeProgressMessage(event_.data, message_);
        forwarded_.fraction = 0.5f;
        forwarded_.text = message_.text;
        forwarded_.scenarioIndex = 3;
    }
    ~ProgressPath() {
        zelhost::EventManager& events = world_.services().events();
        (void)events.removeListener(kRunChannel, runner_);
        kestrun_->currentStatus.reset();
        events.shutdown();
    }

    zelhost::World& world() { return world_; }

    void publish() { benchmark::DoNotOptimize(world_.services().events().publishEvent(event_, 0).getCode()); }

    // Writes and reads the path's two records through any-values and does nothing else.
    void marshalRecords() const {
        ZELAny_20_2 first;
        zelhost::records::writeProgressMessage(first, message_);
        ZEL::JXR::ProgressMessage readMessage;
        benchmark::DoNotOptimize(zelhost::records::readProgressMessage(first, readMessage));
        ZELAny_20_2 second;
        ZEL::JXR::insertProgressStatus(second, forwarded_);
        ZEL::JXR::ProgressStatus readStatus;
        benchmark::DoNotOptimize(zelhost::records::readProgressStatus(second, readStatus));
        benchmark::DoNotOptimize(readStatus.fraction);
    }

private:
    static constexpr int64_t kRunChannel = 31;
    static constexpr int64_t kSettingsChannel = 41;

    zelhost::World world_;
    ZEL::JXR::Kestrun* kestrun_ = nullptr;
    ZELSmartPointer<ZEL::JXR::ZELIJXRKestrunInterface> held_;
    ZELSmartPointer<ZELIEventListenerInterface> runner_;
    const ZEL::JXR::ProgressMessage message_{1.0f, zelhost::ustring("Solving the linear system")};
    EventRecord event_;
    ZEL::JXR::ProgressStatus forwarded_;
};

// The progress path against the marshalling of its two records alone.
void ProgressEventPath_vs_RecordMarshalling(benchmark::State& state) {
    ProgressPath path;
    ZELBench::comparePair(
        state, "progress message -> runner -> progress status read / their two records", 2.0, false,
        [&] { path.publish(); }, [&] { path.marshalRecords(); });
}
BENCHMARK(ProgressEventPath_vs_RecordMarshalling)->UseManualTime();

// The progress path with the journal recording its host calls against the same path with it off, as the
// tests run it against the host program.
void ProgressEventPath_JournalOn_vs_Off(benchmark::State& state) {
    ProgressPath path;
    zelhost::Journal& journal = path.world().journal();
    ZELBench::comparePair(
        state, "progress message -> runner -> progress status read: journal on / off", 1.5, false,
        [&] {
            journal.setEnabled(true);
            path.publish();
        },
        [&] {
            journal.setEnabled(false);
            path.publish();
        });
}
BENCHMARK(ProgressEventPath_JournalOn_vs_Off)->UseManualTime();

// Events per second with 1, 4 and 16 threads publishing to one channel with one empty listener, the
// thread counts alternated round by round.
void PublishThroughput(benchmark::State& state) {
    constexpr int kPerThread = 20'000;
    const int counts[] = {1, 4, 16};
    zelhost::World world;
    quiet(world);
    zelhost::EventManager& events = world.services().events();
    int64_t channel = 0;
    (void)events.openChannel(channel);
    (void)events.addListener(channel, listenerOf(new EmptyListener(world)), 0);
    std::vector<std::vector<double>> rates(std::size(counts));
    int round = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < std::size(counts); ++k) {
            const std::size_t c = (k + static_cast<std::size_t>(round)) % std::size(counts);
            const int threads = counts[c];
            std::latch start(threads + 1);
            std::vector<std::thread> publishers;
            for (int t = 0; t < threads; ++t) {
                publishers.emplace_back([&] {
                    EventRecord event;
                    event.channel = channel;
                    event.eventId = 5;
                    start.arrive_and_wait();
                    for (int i = 0; i < kPerThread; ++i)
                        benchmark::DoNotOptimize(events.publishEvent(event, 0));
                });
            }
            start.arrive_and_wait();
            const Clock::time_point began = Clock::now();
            for (std::thread& publisher : publishers) publisher.join();
            rates[c].push_back(static_cast<double>(threads) * kPerThread / secondsSince(began));
        }
        ++round;
    }
    for (std::size_t c = 0; c < std::size(counts); ++c)
        state.counters["events_per_s_" + std::to_string(counts[c])] = ZELBench::median(rates[c]);
    const double one = ZELBench::median(rates[0]);
    if (one > 0) {
        // Below 1: more threads publish more.
        ZELBench::recordOutcome("publish throughput: 1 thread / 4 threads", one / ZELBench::median(rates[1]),
                                1.0);
        ZELBench::recordOutcome("publish throughput: 1 thread / 16 threads", one / ZELBench::median(rates[2]),
                                1.0);
    }
    events.shutdown();
}
BENCHMARK(PublishThroughput)->Iterations(5)->Unit(benchmark::kMillisecond);

// ---- Remote execution --------------------------------------------------------------------------------

// A world whose one scenario has `nodes` processes, independent (fan-out) or each after the one before
// (chain), with the component's executor handed over for it.
class RemoteGraph {
public:
    RemoteGraph(std::size_t nodes, bool chain) {
        world_.services();
        world_.objectModel();
        quiet(world_);
        world_.remoteExecution().setComponentInit(&ZEL_Comp_Init);
        zelhost::StudyBuilder study;
        study.project("Wing", "cluster", "/projects/wing").model("M");
        zelhost::ScenarioBuilder scenario = study.scenario("Static1", zelhost::ScenarioKind::LinearStatics);
        scenario.globalProcessData();
        for (std::size_t i = 0; i < nodes; ++i) {
            std::vector<std::string> upstream;
            if (chain && i > 0) upstream.push_back("n" + std::to_string(i - 1));
            scenario.process("n" + std::to_string(i), "Process::LinearStaticsProcess", {},
                             std::move(upstream));
        }
        built_ = study.build(world_);
        scenario_ = &built_.scenario("Static1");
        int64_t channel = 0;
        (void)world_.services().events().openDistributedChannel(channel);
        (void)world_.objectModel().core().setRemoteExecutor(
            zelhost::ustring("ZEL.JXR.RmtNodeExecutorSvc"), icu::UnicodeString(),
            built_.projectSpecification(), built_.modelSpecification("M"), scenario_->id(), channel,
            ZEL::ZELSequence<ZELAny_20_2>());
        executor_ = *world_.remoteExecution().executorFor(scenario_->id());
    }
    ~RemoteGraph() { world_.services().events().shutdown(); }

    void setUpdateWork(std::chrono::microseconds work) {
        for (zelhost::NodeObject* node : world_.remoteExecution().graphOf(*scenario_))
            node->change([&](zelhost::NodeState& state) { state.updateWork = work; });
    }

    bool run() { return world_.remoteExecution().runGraph(*scenario_, executor_).isOk(); }
    zelhost::World& world() { return world_; }

private:
    zelhost::World world_;
    zelhost::BuiltStudy built_;
    zelhost::ScenarioObject* scenario_ = nullptr;
    zelhost::RemoteExecutorRequest executor_;
};

void emptyTasks(std::size_t count) {
    tbb::task_group group;
    for (std::size_t i = 0; i < count; ++i) group.run([] {});
    group.wait();
}

// Per node against a TBB task group of as many empty tasks; the ratio of the two is printed, and the
// time per node goes in the counters (target: at most 5 µs, the same from 1k to 100k nodes).
void RemoteExecution_vs_EmptyTaskGroup(benchmark::State& state) {
    const auto nodes = static_cast<std::size_t>(state.range(0));
    const bool chain = state.range(1) != 0;
    RemoteGraph graph(nodes, chain);
    bool ok = true;
    const std::string name = std::string("remote execution, ") + (chain ? "chain" : "fan-out") + ", " +
                             std::to_string(nodes) + " nodes / empty task group";
    ZELBench::comparePair(
        state, name.c_str(), 0.0, false, [&] { ok = graph.run() && ok; }, [&] { emptyTasks(nodes); }, 1);
    state.counters["us_per_node"] = state.counters["measured_ns"] / 1000.0 / static_cast<double>(nodes);
    ZELBench::recordOutcome(std::string("remote execution, ") + (chain ? "chain" : "fan-out") + ", " +
                                std::to_string(nodes) + " nodes: us per node",
                            state.counters["us_per_node"], 5.0);
    if (!ok) state.SkipWithError("a graph run failed");
}
BENCHMARK(RemoteExecution_vs_EmptyTaskGroup)
    ->ArgsProduct({{1'000, 10'000, 100'000}, {0, 1}})
    ->ArgNames({"nodes", "chain"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A 10,000-node fan-out on 4 workers with the journal recording against the same run with it off.
void RemoteExecution_JournalOn_vs_Off(benchmark::State& state) {
    constexpr std::size_t kNodes = 10'000;
    RemoteGraph graph(kNodes, false);
    zelhost::Journal& journal = graph.world().journal();
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 4);
    bool ok = true;
    ZELBench::comparePair(
        state, "remote execution, fan-out, 10000 nodes, 4 workers: journal on / off", 1.5, false,
        [&] {
            journal.setEnabled(true);
            ok = graph.run() && ok;
        },
        [&] {
            journal.setEnabled(false);
            ok = graph.run() && ok;
        },
        1);
    state.counters["us_per_node_on"] = state.counters["measured_ns"] / 1000.0 / kNodes;
    state.counters["us_per_node_off"] = state.counters["baseline_ns"] / 1000.0 / kNodes;
    if (!ok) state.SkipWithError("a graph run failed");
}
BENCHMARK(RemoteExecution_JournalOn_vs_Off)->UseManualTime()->Unit(benchmark::kMillisecond);

// 64 independent nodes with 1 ms of CPU work each, on 1 and on 8 workers, alternated.
void RemoteExecution_Workers8_vs_Workers1(benchmark::State& state) {
    RemoteGraph graph(64, false);
    graph.setUpdateWork(std::chrono::microseconds(1000));
    std::vector<double> speedups;
    for (auto _ : state) {
        double seconds[2]{};
        for (int side = 0; side < 2; ++side) {
            const int workers = (side == 0) == (speedups.size() % 2 == 0) ? 1 : 8;
            const tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                            static_cast<std::size_t>(workers));
            const Clock::time_point began = Clock::now();
            graph.run();
            seconds[workers == 1 ? 0 : 1] = secondsSince(began);
        }
        speedups.push_back(seconds[0] / seconds[1]);
    }
    const double speedup = ZELBench::median(speedups);
    state.counters["speedup"] = speedup;
    // Below 1 when 8 workers are at least 7 times as fast as 1.
    ZELBench::recordOutcome("remote execution, 64 x 1 ms: 7 / (speed-up of 8 workers over 1)", 7.0 / speedup,
                            1.0);
}
BENCHMARK(RemoteExecution_Workers8_vs_Workers1)->Iterations(5)->Unit(benchmark::kMillisecond);

// ---- A scripted solve and the study builder ----------------------------------------------------------

// A study whose one scenario's solve sends `steps` progress messages to a listener on its channel.
class ScriptedSolve {
public:
    explicit ScriptedSolve(std::size_t steps) {
        world_.services();
        world_.objectModel();
        zelhost::StudyBuilder study;
        study.project("Bracket").model("BracketModel");
        zelhost::ScriptBuilder script = study.scenario("Static1", zelhost::ScenarioKind::LinearStatics)
                                            .eventChannel(7)
                                            .globalProcessData()
                                            .progressBar()
                                            .script();
        for (std::size_t i = 0; i < steps; ++i) script.progress(1.0f, "step");
        built_ = study.build(world_);
        (void)world_.services().events().addListener(7, listenerOf(new EmptyListener(world_)), 0);
        settings_ = world_.objectModel().settingsOf(built_.scenario("Static1"));
    }
    ~ScriptedSolve() { world_.services().events().shutdown(); }

    bool run() { return settings_->generateAsImmediate(false).isOk(); }

private:
    zelhost::World world_;
    zelhost::BuiltStudy built_;
    zelhost::SettingsObject* settings_ = nullptr;
};

// Cost per step at 200k steps against that at 10k, the two sizes alternated; the journal and the event
// record keep their defaults, as in the host program.
void ScriptedSolve_200kSteps_vs_10kSteps(benchmark::State& state) {
    constexpr std::size_t kSmall = 10'000;
    constexpr std::size_t kLarge = 200'000;
    ScriptedSolve small(kSmall);
    ScriptedSolve large(kLarge);
    std::vector<double> ratios;
    for (auto _ : state) {
        Clock::time_point began = Clock::now();
        small.run();
        const double perSmall = secondsSince(began) / kSmall;
        began = Clock::now();
        large.run();
        const double perLarge = secondsSince(began) / kLarge;
        ratios.push_back(perLarge / perSmall);
        state.counters["ns_per_step_200k"] = perLarge * 1e9;
        state.counters["ns_per_step_10k"] = perSmall * 1e9;
    }
    ZELBench::recordOutcome("scripted solve: per step at 200k / per step at 10k", ZELBench::median(ratios),
                            1.5);
}
BENCHMARK(ScriptedSolve_200kSteps_vs_10kSteps)->Iterations(3)->Unit(benchmark::kMillisecond);

double buildSeconds(std::size_t scenarios) {
    zelhost::World world;
    world.services();
    world.objectModel();
    const Clock::time_point began = Clock::now();
    zelhost::StudyBuilder study;
    study.project("Fleet").model("M");
    for (std::size_t i = 0; i < scenarios; ++i)
        study.scenario("S" + std::to_string(i), zelhost::ScenarioKind::LinearStatics)
            .eventChannel(7)
            .globalProcessData()
            .progressBar()
            .process("ls" + std::to_string(i), "Process::LinearStaticsProcess");
    const zelhost::BuiltStudy built = study.build(world);
    benchmark::DoNotOptimize(&built);
    const double seconds = secondsSince(began);
    world.services().events().shutdown();
    return seconds;
}

// Cost per scenario of describing and building a study of 4,000 scenarios against one of 1,000.
void StudyBuild_4kScenarios_vs_1kScenarios(benchmark::State& state) {
    constexpr std::size_t kSmall = 1'000;
    constexpr std::size_t kLarge = 4'000;
    std::vector<double> ratios;
    for (auto _ : state) {
        const double perSmall = buildSeconds(kSmall) / kSmall;
        const double perLarge = buildSeconds(kLarge) / kLarge;
        ratios.push_back(perLarge / perSmall);
        state.counters["us_per_scenario_4k"] = perLarge * 1e6;
        state.counters["us_per_scenario_1k"] = perSmall * 1e6;
    }
    ZELBench::recordOutcome("study build: per scenario at 4k / per scenario at 1k", ZELBench::median(ratios),
                            1.5);
}
BENCHMARK(StudyBuild_4kScenarios_vs_1kScenarios)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!ZELBench::runSpecifiedBenchmarks(argc, argv)) return 1;
    // Flat: the time per node at 100k against that at 1k, for both shapes.
    for (const char* shape : {"fan-out", "chain"}) {
        const auto& all = ZELBench::outcomes();
        const auto perNode = [&](const char* nodes) {
            return all.find(std::string("remote execution, ") + shape + ", " + nodes + " nodes: us per node");
        };
        const auto small = perNode("1000");
        const auto large = perNode("100000");
        if (small != all.end() && large != all.end() && small->second.ratio > 0)
            ZELBench::recordOutcome(std::string("remote execution, ") + shape + ": per node at 100k / at 1k",
                                    large->second.ratio / small->second.ratio, 1.5);
    }
    ZELBench::printOutcomes();
    benchmark::Shutdown();
    return 0;
}
