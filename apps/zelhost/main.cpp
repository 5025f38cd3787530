// zelhost: loads the ZEL.JXR.Kestrun component as the framework does, runs the scenarios of a study with it
// and reports the outcome: results on standard output, progress and the program's messages on standard
// error.
#include <cxxabi.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "Cancel.h"
#include "CommandLine.h"
#include "ComponentModule.h"
#include "Interrupts.h"
#include "OutputCapture.h"
#include "ProgressView.h"
#include "RunScenarios.h"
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
using app::ProgressListener;
using app::RunCanceller;
using app::RunScenario;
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

struct Completion {
    ZEL::JXR::SimulationResult outcome;
    // The channel of the completion event, when the outcome came with one.
    std::optional<int64_t> channel;
};

// The outcome of an asynchronous run: its completion event, then the end of its thread. The thread holds a
// copy of the client's status object (nothing else keeps one) and gives it back as its last act, so the
// status's reference count coming back tells that the world may go.
Completion awaitCompletion(World& world, uint64_t firstSequence, int32_t statusReferencesBefore,
                           std::chrono::milliseconds timeout) {
    FrameworkServices& services = world.services();
    const auto event =
        services.events().waitForEvent(kRemoteRunCompletedEventId, timeout, std::nullopt, firstSequence);
    if (!event)
        throw HostFailure{
            fmt::format("no completion event {} within {} ms", kRemoteRunCompletedEventId, timeout.count()),
            true};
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
    return {outcome, event->channel};
}

// Listens for the progress status on every scenario's settings channel.
ProgressListener* showProgress(World& world, app::ProgressBar& bar, const std::vector<RunScenario>& scenarios,
                               std::shared_ptr<RunCanceller> canceller) {
    auto* listener = new app::ProgressListener(world, bar, scenarios, std::move(canceller));
    world.keep(*listener);
    const auto pointer = pointerTo<ZEL::Framework::ZELIEventListenerInterface>(listener);
    const ZEL::ZELSequence<int32_t> progressOnly{kProgressStatusEventId};
    for (const int64_t channel : listener->channels()) {
        const ZEL::ZELResult_20_2 added =
            world.services().events().addListenerForEvents(channel, pointer, 0, progressOnly);
        if (added.isOk()) {
            listener->listening(channel);
            continue;
        }
        std::string names;
        for (const RunScenario& scenario : scenarios)
            if (scenario.settingsChannel == channel) names += (names.empty() ? "" : ", ") + scenario.name;
        fmt::print(stderr, "zelhost: no progress for {}: {}", names,
                   app::describeResult(added, "adding the listener answered "));
    }
    return listener;
}

// What was raised, for an exception of any type.
std::string describeCurrentException() {
    try {
        throw;
    } catch (const std::exception& bad) {
        return bad.what();
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        if (type == nullptr) return "an unknown exception";
        int status = 0;
        std::unique_ptr<char, void (*)(void*)> name(
            abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
        return fmt::format("an exception of type {}", status == 0 && name ? name.get() : type->name());
    }
}

// The cancel armed for the run's time; on every way out the watcher lets go of it first, then the
// canceller stops asking.
class ArmedCancel {
public:
    ArmedCancel(app::InterruptWatcher& interrupts, std::shared_ptr<RunCanceller> canceller)
        : interrupts_(interrupts), canceller_(std::move(canceller)) {
        interrupts_.arm([canceller = canceller_] { canceller->request(); });
    }
    ~ArmedCancel() {
        interrupts_.disarm();
        canceller_->stop();
    }
    ArmedCancel(const ArmedCancel&) = delete;
    ArmedCancel& operator=(const ArmedCancel&) = delete;

private:
    app::InterruptWatcher& interrupts_;
    std::shared_ptr<RunCanceller> canceller_;
};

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

    const std::vector<RunScenario> scenarios = app::runScenariosOf(world, study);
    const auto canceller = std::make_shared<RunCanceller>(world, bar, scenarios);
    ProgressListener* listener = showProgress(world, bar, scenarios, canceller);

    FrameworkServices& services = world.services();
    const auto userQuery = services.userQuery().pointer();
    const auto clientStatus = services.clientStatus().pointer();
    if (!options.fromSpecifications)
        fmt::print("run from scenario objects, solution mode {}\n", options.solutionMode);
    else
        fmt::print("run from specifications{}, solution mode {}\n",
                   options.asynchronous ? ", asynchronous" : "", options.solutionMode);
    app::flushResults();

    std::optional<Completion> completion;
    std::optional<std::string> raised;
    {
        // The component's lines go through the capture, so that they stay whole and a line it leaves
        // open is ended before the program writes its own.
        app::OutputCapture capture(bar);
        ArmedCancel armed(interrupts, canceller);
        try {
            if (!options.fromSpecifications) {
                completion.emplace();
                completion->outcome =
                    kestrun->runScenarios(study.scenarioPointers(), scenarioIds, userQuery, progressTotals,
                                          rawResultLimits, options.solutionMode, useJXRDB);
            } else {
                ZEL::PersistenceFW::CAEData::ProjectSpecification project = study.projectSpecification();
                ZEL::PersistenceFW::CAEData::ModelSpecificationSequence models = study.modelSpecifications();
                const uint64_t firstSequence = services.events().published().size();
                const int32_t statusReferences = services.clientStatus().referenceCount();
                ZEL::JXR::SimulationResult outcome = kestrun->runRemoteSolution(
                    project, models, study.scenarioGuids(), scenarioIds, userQuery, progressTotals,
                    rawResultLimits, options.asynchronous, clientStatus, useJXRDB);
                // A refused call starts no thread; its answer is the outcome.
                if (options.asynchronous && outcome.result.isOk()) {
                    const auto timeout =
                        std::chrono::milliseconds(static_cast<int64_t>(options.timeoutSeconds * 1000.0));
                    completion = awaitCompletion(world, firstSequence, statusReferences, timeout);
                } else {
                    completion = Completion{outcome, std::nullopt};
                }
            }
        } catch (const HostFailure&) {
            throw;
        } catch (...) {
            // Whatever the run lets out, of any type: the summary still says what is known.
            raised = describeCurrentException();
        }
    }
    // Every progress status delivered for the run is shown before the summary.
    services.events().drain(std::chrono::milliseconds(static_cast<int64_t>(options.timeoutSeconds * 1000.0)));
    listener->finish();
    bar.finish();
    if (raised) {
        app::flushResults();
        fmt::print(stderr, "zelhost: the run raised: {}\n", *raised);
        fmt::print("{}", app::describeRaisedRun(study, world));
        return ExitCode::kHostFailed;
    }
    if (completion->channel)
        fmt::print("completion event {} on channel {}\n", kRemoteRunCompletedEventId, *completion->channel);
    fmt::print("{}", app::describeOutcome(completion->outcome, study, world));
    return completion->outcome.result.isOk() ? ExitCode::kSucceeded : ExitCode::kRunFailed;
}

int runProgram(int argc, char** argv) {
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
    // The call journal is for tests; nothing here reads it.
    world.journal().setEnabled(false);
    std::optional<BuiltStudy> study;
    try {
        study = loadStudy(options.study, world);
    } catch (const StudyError& bad) {
        fmt::print(stderr, "zelhost: {}\n", bad.what());
        return ExitCode::kRefused;
    } catch (...) {
        fmt::print(stderr, "zelhost: cannot build the study {}: {}\n", options.study,
                   describeCurrentException());
        return ExitCode::kHostFailed;
    }
    fmt::print("study {}: project {}, {} scenario{}\n", options.study,
               utf8(study->projectSpecification().name), study->scenarios().size(),
               study->scenarios().size() == 1 ? "" : "s");

    try {
        return runStudy(options, world, *study, bar, interrupts);
    } catch (const app::ModuleError& bad) {
        bar.finish();
        app::flushResults();
        fmt::print(stderr, "zelhost: {}\n", bad.what());
    } catch (const HostFailure& bad) {
        bar.finish();
        app::flushResults();
        fmt::print(stderr, "zelhost: {}\n", bad.what);
        if (bad.runStillActive) {
            std::fflush(stderr);
            std::_Exit(ExitCode::kHostFailed);
        }
    } catch (...) {
        // Framework exceptions (a failed narrowing among them) and whatever else escaped before the run.
        bar.finish();
        app::flushResults();
        fmt::print(stderr, "zelhost: the run raised: {}\n", describeCurrentException());
    }
    return ExitCode::kHostFailed;
}

// Without a standard output, fd 1 would go to the next file opened, and the results into it: it is held
// by a descriptor that refuses writes, so that the loss is seen and reported.
void holdClosedStandardOutput() {
    if (fcntl(STDOUT_FILENO, F_GETFD) >= 0 || errno != EBADF) return;
    const int held = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (held >= 0 && held != STDOUT_FILENO) {
        dup2(held, STDOUT_FILENO);
        close(held);
    }
}

}  // namespace

int main(int argc, char** argv) {
    holdClosedStandardOutput();
    int code = runProgram(argc, argv);
    // The results count only once they have reached their stream.
    app::flushResults();
    if (const int error = app::resultsError(); error != 0) {
        fmt::print(stderr, "zelhost: cannot write the results: {}\n", std::strerror(error));
        code = ExitCode::kHostFailed;
    }
    return code;
}
