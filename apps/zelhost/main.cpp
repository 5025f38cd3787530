// zelhost: loads the ZEL.JXR.Kestrun component as the framework does, runs the scenarios of a study with it
// and reports the outcome.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "ComponentModule.h"
#include "ProgressView.h"
#include "zel/ZELException.h"
#include "zel/ZELKernel.h"
#include "zel/ZELKestrunInterfaces.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/HostRecords.h"
#include "zelhost/HostResults.h"
#include "zelhost/ObjectModel.h"
#include "zelhost/StudyLoader.h"
#include "zelhost/RemoteExecution.h"
#include "zelhost/World.h"

#ifndef ZEL_COMPONENT_MODULE_PATH
#error "ZEL_COMPONENT_MODULE_PATH must name the component module"
#endif

namespace {

using namespace zelhost;
using app::ComponentModule;

// Runs one study from the command line and turns its outcome into an exit code. main parses the
// options, builds the study inside a World and calls runStudy, which initialises the component
// module, looks up its service in the kernel, attaches the progress listener and starts the run. A
// run goes either from the scenario objects or from specifications; an asynchronous one is then
// awaited through its completion event and the client status's reference count. Failures of the
// host travel as exceptions to main, while a failed run is an ordinary result that gets printed.
constexpr const char* kServiceName = "ZEL.JXR.Kestrun";
constexpr int32_t kRunFinishedEvent = 1010;

// Exit codes.
constexpr int kSucceeded = 0;
constexpr int kRunFailed = 1;
constexpr int kRefused = 2;  // the study file or the command line
// Also the answer when an exception escapes the run, so 1 is left for runs that came back with an
// error result.
constexpr int kHostFailed = 3;

// The defaults here hold for options that are not given, and those registered with
// capture_default_str appear in the help text. The timeout matters for asynchronous runs alone.
struct Options {
    std::string study;
    std::string module = ZEL_COMPONENT_MODULE_PATH;
    int64_t solutionMode = 0;
    bool fromSpecifications = false;
    bool asynchronous = false;
    int64_t progressTotal = 100;
    uint64_t rawResultLimit = 0;
    double timeoutSeconds = 60.0;
};

// A failure of the host itself (module, service, completion event), not of the run. After one that
// leaves an asynchronous run's thread behind, the world must not be torn down under it.
struct HostFailure {
    std::string what;
    bool runStillActive = false;
};

const char* yesNo(bool value) { return value ? "yes" : "no"; }

std::string stateName(int32_t state) {
    switch (state) {
    case 3:
        return "running";
    case 4:
        return "finished";
    case 5:
        return "finished with an error";
    default:
        return {};
    }
}

// The lines of a text, each indented by two blanks.
std::string indented(const std::string& text) {
    std::istringstream lines(text);
    std::string out;
    // getline drops the line break and the loop adds one back, so the output ends in a line break
    // even if the text did not. An empty text gives an empty string, which is why callers print no
    // break of their own after it.
    for (std::string line; std::getline(lines, line);) out += "  " + line + "\n";
    return out;
}

void printOutcome(const ZEL::JXR::SimulationResult& outcome, const BuiltStudy& study, World& world) {
    fmt::print("result: code {}\n{}", outcome.result.getCode(), indented(outcome.result.toString(0, 1)));
    fmt::print("scenario id: {}\n", outcome.scenarioId);
    fmt::print("mechanisms found: {}\n", yesNo(outcome.mechanismsFound));
    fmt::print("raw result data sets added: {}\n", yesNo(outcome.rawResultSetsAdded));
    fmt::print("cancelled: {}\n", yesNo(outcome.cancelled));
    fmt::print("scenario states:\n");
    for (ScenarioObject* scenario : study.scenarios()) {
        const StatusObject* status = world.objectModel().statusOf(*scenario);
        if (status == nullptr) {
            fmt::print("  {}: no simulation status\n", scenario->name());
            continue;
        }
        const int32_t state = status->state().state;
        // Empty for a state that stateName does not know; the line then shows the bare number.
        const std::string name = stateName(state);
        fmt::print("  {}: state {}{}\n", scenario->name(), state, name.empty() ? "" : " (" + name + ")");
    }
}

// The outcome of an asynchronous run: its completion event, then the end of its thread. The thread holds a
// copy of the client's status object (nothing else keeps one) and gives it back as its last act, so the
// status's reference count coming back tells that the world may go.
ZEL::JXR::SimulationResult awaitCompletion(World& world, uint64_t firstSequence,
                                           int32_t statusReferencesBefore, std::chrono::milliseconds timeout,
                                           app::ProgressBar& bar) {
    FrameworkServices& services = world.services();
    // firstSequence was read before the run started, so that a completion event published before
    // this wait begins still counts, and events from before the run do not.
    const auto event =
        services.events().waitForEvent(kRunFinishedEvent, timeout, std::nullopt, firstSequence);
    bar.finish();
    if (!event)
        throw HostFailure{
            fmt::format("no completion event {} within {} ms", kRunFinishedEvent, timeout.count()), true};
    fmt::print("completion event {} on channel {}\n", kRunFinishedEvent, event->channel);

    // The thread may still be running when its event cannot be read.
    ZEL::JXR::SimulationResult outcome;
    bool read = false;
    try {
        read = records::readSimulationResult(event->data, outcome);
    } catch (const ZEL::ZELException_20& bad) {
        throw HostFailure{fmt::format("unreadable completion event {}: {}", kRunFinishedEvent, bad.what()),
                          true};
    }
    if (!read)
        throw HostFailure{
            fmt::format("the completion event {} carries no simulation result", kRunFinishedEvent), true};

    // The end of the thread gets a fresh time limit, so the whole wait can last up to about twice
    // the timeout: with 60 seconds, 60 for the event and 60 more for the thread.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The test is for equality with the earlier count, so the caller must hold the same references
    // now as when it read that count. A further reference taken in between would keep this loop
    // going until the deadline.
    while (services.clientStatus().referenceCount() != statusReferencesBefore) {
        if (std::chrono::steady_clock::now() > deadline)
            throw HostFailure{"the run's thread did not end after its completion event", true};
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return outcome;
}

// Listens for the progress status on every scenario's settings channel.
void showProgress(World& world, const BuiltStudy& study, app::ProgressBar& bar) {
    std::map<int64_t, std::string> scenarioByChannel;
    for (ScenarioObject* scenario : study.scenarios()) {
        const SettingsObject* settings = world.objectModel().settingsOf(*scenario);
        if (settings == nullptr) continue;
        const int64_t channel = settings->state().eventChannel;
        if (channel == 0) continue;
        // Scenarios that share a channel get one entry with a joined label, such as "A, B", and so
        // one registration below instead of two that would show each event twice.
        std::string& label = scenarioByChannel[channel];
        label += (label.empty() ? "" : ", ") + scenario->name();
    }
    // The constructor takes the map by value, so the listener has its own copy and the loop below
    // can still use this one.
    auto* listener = new app::ProgressListener(world, bar, scenarioByChannel);
    world.keep(*listener);
    const auto pointer = pointerTo<ZEL::Framework::ZELIEventListenerInterface>(listener);
    const ZEL::ZELSequence<int32_t> progressOnly{app::ProgressListener::kProgressStatusEvent};
    for (const auto& [channel, label] : scenarioByChannel) {
        const ZEL::ZELResult_20_2 added =
            world.services().events().addListenerForEvents(channel, pointer, 0, progressOnly);
        // A listener that cannot be added costs just the progress display for that channel; the
        // run goes on.
        if (!added.isOk())
            fmt::print(stderr, "zelhost: no progress for {}: {}\n", label, added.toString(0, 1));
    }
}

int runStudy(const Options& options, World& world, const BuiltStudy& study, app::ProgressBar& bar) {
    // This object ends with the function, but its destructor does not unload the library, so the
    // init function given to the remote execution stays callable afterwards.
    ComponentModule module(options.module);
    ZEL::ZELSequence<std::string> versionTable;
    module.serviceVersionTable(versionTable);
    fmt::print("component {} version {} ({} service versions)\nmodule {}\n", module.info("Name"),
               module.info("VersionNumbers"), versionTable.size(), module.path());

    // Must come before the service look-up: the component receives the kernel's publisher here,
    // and the look-up below asks that same kernel for its service.
    const int32_t init = module.init(world.kernel().publisher());
    if (init != 0) throw HostFailure{fmt::format("ZEL_Comp_Init answered {}", init)};
    // Worker kernels of a remote solve get the component the same way.
    world.remoteExecution().setComponentInit(module.initFunction());

    ZEL::ZELResult_20_2 lookUp;
    const ZEL::ZELIService service = world.kernel().lookUp(kServiceName, std::nullopt, lookUp);
    if (!lookUp.isOk() || service.isEmpty())
        throw HostFailure{fmt::format("no service {}: {}", kServiceName, lookUp.toString(0, 1))};
    const ZEL::ZELSmartPointer<ZEL::JXR::ZELIJXRKestrunInterface> kestrun(service);

    // An error here is reported but does not stop the run. runScenarios is given the mode again as
    // an argument, whereas the call to runRemoteSolution has no such argument, so for runs from
    // specifications this call is the one that passes it on.
    const ZEL::ZELResult_20_2 modeSet = kestrun->setSolutionMode(options.solutionMode);
    if (!modeSet.isOk())
        fmt::print(stderr, "zelhost: setSolutionMode({}) answered: {}\n", options.solutionMode,
                   modeSet.toString(0, 1));

    const std::size_t count = study.scenarios().size();
    ZEL::ZELSequence<int32_t> scenarioIds;
    ZEL::ZELSequence<int64_t> progressTotals;
    ZEL::ZELSequence<uint64_t> rawResultLimits;
    ZEL::ZELSequence<bool> useJXRDB;
    // The sequences run in parallel, with one element per scenario in the order of
    // study.scenarios(). Ids count from 1, so three scenarios get 1, 2 and 3.
    for (std::size_t i = 0; i < count; ++i) {
        scenarioIds.append(static_cast<int32_t>(i + 1));
        progressTotals.append(options.progressTotal);
        rawResultLimits.append(options.rawResultLimit);
        useJXRDB.append(true);
    }

    // Attached before the run starts, so that its first progress events are not missed.
    showProgress(world, study, bar);

    FrameworkServices& services = world.services();
    const auto userQuery = services.userQuery().pointer();
    const auto clientStatus = services.clientStatus().pointer();
    ZEL::JXR::SimulationResult outcome;
    if (!options.fromSpecifications) {
        fmt::print("run from scenario objects, solution mode {}\n", options.solutionMode);
        // Output to a file or pipe is buffered, so without the flush this line could stay unseen
        // for the length of the run.
        std::fflush(stdout);
        outcome = kestrun->runScenarios(study.scenarioPointers(), scenarioIds, userQuery, progressTotals,
                                        rawResultLimits, options.solutionMode, useJXRDB);
    } else {
        fmt::print("run from specifications{}, solution mode {}\n",
                   options.asynchronous ? ", asynchronous" : "", options.solutionMode);
        std::fflush(stdout);
        ZEL::PersistenceFW::CAEData::ProjectSpecification project = study.projectSpecification();
        ZEL::PersistenceFW::CAEData::ModelSpecificationSequence models = study.modelSpecifications();
        // Both values must be read before the call, because the run's thread may publish its event
        // or copy the status pointer before the call returns. clientStatus was created earlier and
        // lives until the function ends, so any reference it holds is in this count as well as in
        // the later ones.
        const uint64_t firstSequence = services.events().published().size();
        const int32_t statusReferences = services.clientStatus().referenceCount();
        outcome = kestrun->runRemoteSolution(project, models, study.scenarioGuids(), scenarioIds, userQuery,
                                             progressTotals, rawResultLimits, options.asynchronous,
                                             clientStatus, useJXRDB);
        // A refused call starts no thread; its answer is the outcome.
        if (options.asynchronous && outcome.result.isOk()) {
            // Converted to whole milliseconds, with the rest cut off: 2.5 seconds become 2500 ms.
            // The lowest value the command line accepts, 0.001, still gives 1 ms.
            const auto timeout =
                std::chrono::milliseconds(static_cast<int64_t>(options.timeoutSeconds * 1000.0));
            outcome = awaitCompletion(world, firstSequence, statusReferences, timeout, bar);
        }
    }
    // Needed for the runs that did not go through awaitCompletion; after one that did, no line is
    // open unless progress came in later.
    bar.finish();
    printOutcome(outcome, study, world);
    // The result alone decides the exit code; the cancelled flag and the scenario states are
    // printed but not consulted.
    return outcome.result.isOk() ? kSucceeded : kRunFailed;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    CLI::App cli{
        "Loads the ZEL.JXR.Kestrun component as the framework does and runs the scenarios of a study."};
    cli.add_option("study", options.study, "the study file (JSON)")->required();
    cli.add_option("--module", options.module, "the component module to load")->capture_default_str();
    cli.add_option("--solution-mode", options.solutionMode, "the solution mode of the run")
        ->capture_default_str();
    cli.add_flag("--from-specifications", options.fromSpecifications,
                 "run from the project and model specifications instead of the scenario objects");
    cli.add_flag("--async", options.asynchronous,
                 "run from specifications in the component's own thread and wait for its completion event");
    cli.add_option("--progress-total", options.progressTotal, "the progress units expected per scenario")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    cli.add_option("--raw-result-limit", options.rawResultLimit,
                   "the raw result data sets already known per scenario")
        ->capture_default_str();
    cli.add_option("--timeout", options.timeoutSeconds, "seconds to wait for an asynchronous run")
        ->capture_default_str()
        ->check(CLI::Range(0.001, 86400.0));
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& bad) {
        // CLI11 reports a request for help as a ParseError too, with exit code 0, so that case
        // counts as success. Other codes of the library are folded into kRefused.
        return cli.exit(bad) == 0 ? kSucceeded : kRefused;
    }
    // Of the two run calls, runRemoteSolution is the one that takes the asynchronous flag, so
    // --async alone must select that path.
    if (options.asynchronous) options.fromSpecifications = true;

    // The bar outlives the world, whose event manager holds the listener that draws on it.
    app::ProgressBar bar(stdout, isatty(fileno(stdout)) != 0);
    World world;
    // Declared after the world and therefore destroyed before it, as the study hands out pointers
    // to scenario objects that are used together with the world's object model. It is optional so
    // that it can be filled inside the try block and used after it.
    std::optional<BuiltStudy> study;
    try {
        study = loadStudy(options.study, world);
    } catch (const StudyError& bad) {
        fmt::print(stderr, "zelhost: {}\n", bad.what());
        return kRefused;
    } catch (const std::exception& bad) {
        fmt::print(stderr, "zelhost: cannot build the study {}: {}\n", options.study, bad.what());
        return kHostFailed;
    }
    fmt::print("study {}: project {}, {} scenario{}\n", options.study,
               utf8(study->projectSpecification().name), study->scenarios().size(),
               study->scenarios().size() == 1 ? "" : "s");

    try {
        return runStudy(options, world, *study, bar);
    } catch (const app::ModuleError& bad) {
        fmt::print(stderr, "zelhost: {}\n", bad.what());
    } catch (const HostFailure& bad) {
        fmt::print(stderr, "zelhost: {}\n", bad.what);
        // _Exit runs no destructors, which keeps the world in place for the thread that is still
        // using it. It need not write out buffered output either, hence the two flushes before it.
        if (bad.runStillActive) {
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(kHostFailed);
        }
    } catch (const std::exception& bad) {
        // Framework exceptions (a failed narrowing among them) and whatever else escaped the run.
        fmt::print(stderr, "zelhost: the run raised: {}\n", bad.what());
    }
    return kHostFailed;
}
