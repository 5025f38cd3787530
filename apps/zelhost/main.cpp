// zelhost: loads the ZEL.JXR.Kestrun component as the framework does, runs the scenarios of a study with it
// and reports the outcome: results on standard output, progress and the program's messages on standard
// error.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "CommandLine.h"
#include "ComponentModule.h"
#include "Interrupts.h"
#include "OutputCapture.h"
#include "ProgressView.h"
#include "Summary.h"
#include "zel/ZELEventAndDebugCodes.h"
#include "zel/ZELException.h"
#include "zel/ZELKernel.h"
#include "zel/ZELKestrunInterfaces.h"
#include "zelhost/EventManager.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/HostRecords.h"
#include "zelhost/HostResults.h"
#include "zelhost/ObjectModel.h"
#include "zelhost/RemoteExecution.h"
#include "zelhost/StudyLoader.h"
#include "zelhost/World.h"

#ifndef ZEL_HOST_VERSION
#error "ZEL_HOST_VERSION must give the program's version"
#endif

namespace {

using namespace zelhost;
using app::ComponentModule;
using app::Options;
using ZEL::JXR::kCancelRequestEventId;
using ZEL::JXR::kProgressStatusEventId;
using ZEL::JXR::kRemoteRunCompletedEventId;
namespace ExitCode = app::ExitCode;

constexpr const char* kServiceName = "ZEL.JXR.Kestrun";

// A failure of the host itself (module, service, completion event), not of the run. After one that
// leaves an asynchronous run's thread behind, the world must not be torn down under it.
struct HostFailure {
    std::string what;
    bool runStillActive = false;
};

std::string serviceVersions(const ComponentModule& module) {
    ZEL::ZELSequence<std::string> table;
    module.serviceVersionTable(table);
    if (table.size() == 0) return "service version table: empty";
    std::string list;
    for (std::size_t i = 0; i < table.size(); ++i) list += (i == 0 ? "" : ", ") + table[i];
    return "service versions: " + list;
}

int printVersion(const Options& options) {
    fmt::print("zelhost {}\n", ZEL_HOST_VERSION);
    try {
        ComponentModule module(options.module);
        fmt::print("module {}\ncomponent information (ZEL_Comp_Info):\n", module.path());
        // "?" lists every key but "VersionNumbers".
        std::string keys = "VersionNumbers," + module.info("?");
        std::istringstream list(keys);
        for (std::string key; std::getline(list, key, ',');)
            if (!key.empty()) fmt::print("  {:<20}{}\n", key, module.info(key));
        fmt::print("  {}\n", serviceVersions(module));
    } catch (const app::ModuleError& bad) {
        std::fflush(stdout);
        fmt::print(stderr, "zelhost: {}\n", bad.what());
        return ExitCode::kHostFailed;
    }
    return ExitCode::kSucceeded;
}

// The outcome of an asynchronous run: its completion event, then the end of its thread. The thread holds a
// copy of the client's status object (nothing else keeps one) and gives it back as its last act, so the
// status's reference count coming back tells that the world may go.
ZEL::JXR::SimulationResult awaitCompletion(World& world, uint64_t firstSequence,
                                           int32_t statusReferencesBefore,
                                           std::chrono::milliseconds timeout) {
    FrameworkServices& services = world.services();
    const auto event =
        services.events().waitForEvent(kRemoteRunCompletedEventId, timeout, std::nullopt, firstSequence);
    if (!event)
        throw HostFailure{
            fmt::format("no completion event {} within {} ms", kRemoteRunCompletedEventId, timeout.count()),
            true};
    fmt::print("completion event {} on channel {}\n", kRemoteRunCompletedEventId, event->channel);

    // The thread may still be running when its event cannot be read.
    ZEL::JXR::SimulationResult outcome;
    bool read = false;
    try {
        read = records::readSimulationResult(event->data, outcome);
    } catch (const ZEL::ZELException_20& bad) {
        throw HostFailure{
            fmt::format("unreadable completion event {}: {}", kRemoteRunCompletedEventId, bad.what()), true};
    }
    if (!read)
        throw HostFailure{
            fmt::format("the completion event {} carries no simulation result", kRemoteRunCompletedEventId),
            true};

    const auto deadline = std::chrono::steady_clock::now() + timeout;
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
        std::string& label = scenarioByChannel[channel];
        label += (label.empty() ? "" : ", ") + scenario->name();
    }
    auto* listener = new app::ProgressListener(world, bar, scenarioByChannel);
    world.keep(*listener);
    const auto pointer = pointerTo<ZEL::Framework::ZELIEventListenerInterface>(listener);
    const ZEL::ZELSequence<int32_t> progressOnly{kProgressStatusEventId};
    for (const auto& [channel, label] : scenarioByChannel) {
        const ZEL::ZELResult_20_2 added =
            world.services().events().addListenerForEvents(channel, pointer, 0, progressOnly);
        if (!added.isOk())
            fmt::print(stderr, "zelhost: no progress for {}: {}", label,
                       app::describeResult(added, "adding the listener answered "));
    }
}

// What the host's user does to cancel: the cancel event on the channels the component listens on for the
// scenarios (the settings' channel, or the progress bar's when the run opened one). Only the running
// scenario's run listens, so only it takes the request.
void requestCancel(World& world, const BuiltStudy& study, app::ProgressBar& bar) {
    bar.printAbove(STDERR_FILENO, "zelhost: cancelling the run (Ctrl-C again ends zelhost at once)\n");
    std::set<int64_t> channels;
    ObjectModel& model = world.objectModel();
    for (ScenarioObject* scenario : study.scenarios()) {
        if (const SettingsObject* settings = model.settingsOf(*scenario))
            if (const int64_t channel = settings->state().eventChannel; channel != 0)
                channels.insert(channel);
        if (const GlobalProcessDataObject* data = model.globalProcessDataOf(*scenario))
            if (const ProgressBarObject* progressBar = model.progressBarOf(*data))
                if (const int64_t channel = progressBar->state().eventChannel; channel != 0)
                    channels.insert(channel);
    }
    for (const int64_t channel : channels) {
        ZEL::Framework::EventRecord event;
        event.channel = channel;
        event.eventId = kCancelRequestEventId;
        world.services().events().publishEvent(event, 0);
    }
}

int runStudy(const Options& options, World& world, const BuiltStudy& study, app::ProgressBar& bar,
             app::InterruptWatcher& interrupts) {
    ComponentModule module(options.module);
    fmt::print("component {} version {} ({})\nmodule {}\n", module.info("Name"),
               module.info("VersionNumbers"), serviceVersions(module), module.path());

    const int32_t init = module.init(world.kernel().publisher());
    if (init != 0) throw HostFailure{fmt::format("ZEL_Comp_Init answered {}", init)};
    // Worker kernels of a remote solve get the component the same way.
    world.remoteExecution().setComponentInit(module.initFunction());

    ZEL::ZELResult_20_2 lookUp;
    const ZEL::ZELIService service = world.kernel().lookUp(kServiceName, std::nullopt, lookUp);
    if (!lookUp.isOk() || service.isEmpty()) {
        std::string why = app::describeResult(lookUp, "the look-up answered ");
        why.pop_back();  // the line's end comes with the message
        throw HostFailure{fmt::format("no service {}: {}", kServiceName, why)};
    }
    const ZEL::ZELSmartPointer<ZEL::JXR::ZELIJXRKestrunInterface> kestrun(service);

    const ZEL::ZELResult_20_2 modeSet = kestrun->setSolutionMode(options.solutionMode);
    if (!modeSet.isOk())
        fmt::print(
            stderr, "zelhost: {}",
            app::describeResult(modeSet, fmt::format("setSolutionMode({}) answered ", options.solutionMode)));

    const std::size_t count = study.scenarios().size();
    ZEL::ZELSequence<int32_t> scenarioIds;
    ZEL::ZELSequence<int64_t> progressTotals;
    ZEL::ZELSequence<uint64_t> rawResultLimits;
    ZEL::ZELSequence<bool> useJXRDB;
    for (std::size_t i = 0; i < count; ++i) {
        scenarioIds.append(static_cast<int32_t>(i + 1));
        progressTotals.append(options.progressTotal);
        rawResultLimits.append(options.rawResultLimit);
        useJXRDB.append(true);
    }

    showProgress(world, study, bar);

    FrameworkServices& services = world.services();
    const auto userQuery = services.userQuery().pointer();
    const auto clientStatus = services.clientStatus().pointer();
    if (!options.fromSpecifications)
        fmt::print("run from scenario objects, solution mode {}\n", options.solutionMode);
    else
        fmt::print("run from specifications{}, solution mode {}\n",
                   options.asynchronous ? ", asynchronous" : "", options.solutionMode);
    std::fflush(stdout);

    ZEL::JXR::SimulationResult outcome;
    {
        // The component's lines go above the bar only while the bar shares the terminal with them.
        std::optional<app::OutputCapture> capture;
        if (bar.inPlace() && isatty(STDOUT_FILENO) != 0) capture.emplace(bar);
        interrupts.arm([&] { requestCancel(world, study, bar); });
        if (!options.fromSpecifications) {
            outcome = kestrun->runScenarios(study.scenarioPointers(), scenarioIds, userQuery, progressTotals,
                                            rawResultLimits, options.solutionMode, useJXRDB);
        } else {
            ZEL::PersistenceFW::CAEData::ProjectSpecification project = study.projectSpecification();
            ZEL::PersistenceFW::CAEData::ModelSpecificationSequence models = study.modelSpecifications();
            const uint64_t firstSequence = services.events().published().size();
            const int32_t statusReferences = services.clientStatus().referenceCount();
            outcome = kestrun->runRemoteSolution(project, models, study.scenarioGuids(), scenarioIds,
                                                 userQuery, progressTotals, rawResultLimits,
                                                 options.asynchronous, clientStatus, useJXRDB);
            // A refused call starts no thread; its answer is the outcome.
            if (options.asynchronous && outcome.result.isOk()) {
                const auto timeout =
                    std::chrono::milliseconds(static_cast<int64_t>(options.timeoutSeconds * 1000.0));
                outcome = awaitCompletion(world, firstSequence, statusReferences, timeout);
            }
        }
        interrupts.disarm();
    }
    bar.finish();
    fmt::print("{}", app::describeOutcome(outcome, study, world));
    return outcome.result.isOk() ? ExitCode::kSucceeded : ExitCode::kRunFailed;
}

}  // namespace

int main(int argc, char** argv) {
    // First, before any thread exists: every later thread inherits the blocked signals.
    app::InterruptWatcher interrupts;

    app::ParsedCommandLine parsed = app::parseCommandLine(argc, argv);
    if (parsed.exitNow) return *parsed.exitNow;
    Options& options = parsed.options;
    if (options.module.empty()) options.module = app::defaultModulePath();
    if (options.version) return printVersion(options);

    // The bar outlives the world, whose event manager holds the listener that draws on it.
    app::ProgressBar bar(stderr, isatty(STDERR_FILENO) != 0);
    interrupts.onExit([&bar] { bar.abandon(); });
    // A signal after main returns must not reach the bar once it is gone.
    struct ForgetBar {
        app::InterruptWatcher& interrupts;
        ~ForgetBar() { interrupts.onExit(nullptr); }
    } forgetBar{interrupts};
    World world;
    std::optional<BuiltStudy> study;
    try {
        study = loadStudy(options.study, world);
    } catch (const StudyError& bad) {
        fmt::print(stderr, "zelhost: {}\n", bad.what());
        return ExitCode::kRefused;
    } catch (const std::exception& bad) {
        fmt::print(stderr, "zelhost: cannot build the study {}: {}\n", options.study, bad.what());
        return ExitCode::kHostFailed;
    }
    fmt::print("study {}: project {}, {} scenario{}\n", options.study,
               utf8(study->projectSpecification().name), study->scenarios().size(),
               study->scenarios().size() == 1 ? "" : "s");

    try {
        return runStudy(options, world, *study, bar, interrupts);
    } catch (const app::ModuleError& bad) {
        bar.finish();
        std::fflush(stdout);
        fmt::print(stderr, "zelhost: {}\n", bad.what());
    } catch (const HostFailure& bad) {
        bar.finish();
        std::fflush(stdout);
        fmt::print(stderr, "zelhost: {}\n", bad.what);
        if (bad.runStillActive) {
            std::fflush(stderr);
            std::_Exit(ExitCode::kHostFailed);
        }
    } catch (const std::exception& bad) {
        // Framework exceptions (a failed narrowing among them) and whatever else escaped the run.
        bar.finish();
        std::fflush(stdout);
        fmt::print(stderr, "zelhost: the run raised: {}\n", bad.what());
    }
    return ExitCode::kHostFailed;
}
