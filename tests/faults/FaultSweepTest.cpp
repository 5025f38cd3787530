// The fault sweep: for each way of running a study (the example studies from open scenarios; the
// linear-statics one also from specifications in solution modes 3 and 4 with a positive and a negative
// settings channel, and in mode 5; and in the background), the calls a clean run makes on the host are
// taken from the journal; then the study is run again once per call (the k-th call of each object's
// operation, for every k the clean run reaches) and per way the call can fail (a failing result where it
// answers one, a raised user exception, a raised std::exception, a raised int), and every outcome is
// checked: a failure result (or a success listed below with its reason), no C++ exception out of the
// service's interface but the synchronous run's pass-on of the injected non-framework exception, no
// scenario left running, no open transaction, no listener registration left on the channels the run
// registers on, no channel it opened left open, a background run's completion event, and the service
// destroyed once the client lets it go (it cannot be while a registration or anything else of the run still
// holds it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Kestrun/Kestrun.h"
#include "module/ComponentEntry.h"
#include "support/CountedKestrun.h"
#include "zel/ZELEventAndDebugCodes.h"
#include "zel/ZELException.h"
#include "zel/ZELKernel.h"
#include "zel/ZELKestrunInterfaces.h"
#include "zel/ZELSequence.h"
#include "zel/ZELSmartPointer.h"
#include "zelhost/EventManager.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/HostRecords.h"
#include "zelhost/HostResults.h"
#include "zelhost/ObjectModel.h"
#include "zelhost/PersistenceFW.h"
#include "zelhost/RemoteExecution.h"
#include "zelhost/StudyBuilder.h"
#include "zelhost/StudyLoader.h"
#include "zelhost/World.h"

namespace {

using ZEL::ZELSequence;
using ZEL::ZELSmartPointer;
using ZEL::JXR::SimulationResult;
using KestrunPointer = ZELSmartPointer<ZEL::JXR::ZELIJXRKestrunInterface>;

constexpr int32_t kInjectedCode = 9901;
// How many of the first local and distributed channels are checked for being left open.
constexpr int64_t kChannelsWatched = 16;

enum class FaultKind { Result, UserException, StdException, OtherException };

constexpr FaultKind kFaultKinds[] = {FaultKind::Result, FaultKind::UserException, FaultKind::StdException,
                                     FaultKind::OtherException};

const char* kindName(FaultKind kind) {
    switch (kind) {
    case FaultKind::Result:
        return "result";
    case FaultKind::UserException:
        return "user exception";
    case FaultKind::StdException:
        return "std::exception";
    case FaultKind::OtherException:
        return "int";
    }
    return "";
}

// The host operations that answer a result (the others answer a value or nothing, and ignore a result
// fault); every operation can raise.
const std::set<std::string> kResultAnswering = {
    "addListener",
    "addListenerForEvents",
    "beginTransaction",
    "cancel",
    "checkOpen",
    "close",
    "closeChannel",
    "createSession",
    "dumpResults",
    "endTransaction",
    "exists",
    "generateAsImmediate",
    "getBool",
    "getConfiguration",
    "getDomainChannel",
    "getOwner",
    "getRunError",
    "getSequence",
    "getSession",
    "getTableId",
    "importResults",
    "openChannel",
    "openDistributedChannel",
    "openModel",
    "openProject",
    "publishEvent",
    "releaseKernel",
    "removeListener",
    "setRemoteExecutor",
    "setRemoteOptionEnabled",
    "setValue",
};

// How a sweep runs its study: the open scenarios (runScenarios), or from project and model specifications
// (runRemoteSolution) in the caller's thread or in the background.
enum class Entry { OpenScenarios, Specifications, InBackground };

// One way of running a study: which file, which entry point, which solution mode, and the settings' event
// channel of every scenario when the sweep sets one of its own.
struct Sweep {
    std::string name;   // the test's name: the study's file name in camel case and how it is run
    std::string study;  // under examples/
    Entry entry;
    int64_t solutionMode;
    std::optional<int64_t> settingsChannel;
};

// A failure that the run survives by design. A row applies to the calls on objects whose journal name
// begins with `object` ("" for any), to the fault kinds it names (kRaisedFault: every raised kind), and with
// `remoteOnly` only to the sweeps in solution mode 5.
enum Kinds { kResultFault = 1, kRaisedFault = 2, kBothFaults = 3 };

struct IgnoredFailure {
    const char* object;
    const char* operation;
    int kinds;
    bool remoteOnly;
    const char* reason;
};

const IgnoredFailure kIgnoredFailures[] = {
    {"messageDispatcher", "getTableId", kResultFault, false,
     "the table id is read from the out-value; the result is not examined"},
    {"", "endTransaction", kResultFault, false,
     "ending a scenario's transaction is not examined; the session's close decides"},
    {"", "close", kResultFault, false, "the session's close at the run's end is not examined"},
    {"serviceManager", "releaseKernel", kResultFault, false,
     "giving the remoting kernel back is the run's last act; not examined"},
    {"eventManager", "openChannel", kResultFault, false,
     "only the out-value is used; the registration on it shows a failure"},
    {"eventManager", "addListener", kResultFault, false, "the run's listener registrations are not examined"},
    {"eventManager", "addListenerForEvents", kResultFault, false,
     "the run's listener registrations are not examined"},
    {"eventManager", "removeListener", kResultFault, false,
     "errors while removing the run's listeners are not examined"},
    {"eventManager", "closeChannel", kResultFault, false,
     "errors while closing the run's own channel are not examined"},
    {"eventManager", "publishEvent", kResultFault, false,
     "a progress event that cannot be published is lost, not reported"},
    {"", "exists", kResultFault, false,
     "the file-existence answer is the out-value; the result is not examined"},
    {"", "cancel", kResultFault, false, "the cancel passed on to the client is not examined"},
    {"eomcore", "setRemoteExecutor", kResultFault, false,
     "the remote executor set-up's result is not examined"},
    {"settings:", "generateAsImmediate", kResultFault, false,
     "the solve's answer is not used: the analysis processes' errors decide the run"},
    // The first setState and commit of a run come from the scenario status update.
    {"status:", "setState", kRaisedFault, false,
     "the scenario status update swallows every object-model failure"},
    {"status:", "commit", kRaisedFault, false,
     "the scenario status update swallows every object-model failure"},
    {"session:1", "endTransaction", kRaisedFault, true,
     "the first end of a transaction comes from the scenario status update, which swallows every failure"},
    // The results-available notice catches everything raised inside it and answers success.
    {"scenario:", "getRawResultDataSets", kRaisedFault, false,
     "the results-available notice swallows its failures"},
    {"rawresult:", "getResultIds", kRaisedFault, false, "the results-available notice swallows its failures"},
    {"eventManager", "getDomainChannel(KWR.StudyManager)", kBothFaults, false,
     "without the study manager's channel the results-available notice is dropped"},
    {"scenario:", "getObjectId", kRaisedFault, false, "the results-available notice swallows its failures"},
    {"eventManager", "publishEvent(1000001,1004,0)", kRaisedFault, false,
     "the results-available notice swallows its failures"},
    // A background run's finalisation comes after its result is settled and may find the client gone.
    {"client.status", "setAnalysisRunning", kRaisedFault, false,
     "the client's status after a background run: what cannot reach the client is written out"},
    {"serviceManager", "getKernelId", kRaisedFault, false,
     "giving the remoting kernel back after the completion event: written out"},
    {"serviceManager", "releaseKernel", kRaisedFault, false,
     "giving the remoting kernel back after the completion event: written out"},
    // The reply channel of a remote set-up is given back after its scenario's run, whatever it raises.
    {"eventManager", "removeListener(-1)", kRaisedFault, true,
     "the reply channel's removal after the run: its close drops the registration"},
    {"eventManager", "closeChannel(-1)", kRaisedFault, true,
     "the reply channel's close after the run, its registration already removed"},
    // Solution mode 5: these calls are the remote node executor's and its tasks' in the worker kernel. Their
    // failures reach the dependency manager (a failed task or node) and the node's object (its error), not
    // the client's run, whose answer comes from its own calls: the solve's answer is not used and only the
    // first analysis process's upstream objects are tested.
    {"pfw:", "createSession", kBothFaults, true, "the executor's persistence set-up fails the node's task"},
    {"pfw:", "getSession", kBothFaults, true,
     "the remote task's session look-up; its result is not examined"},
    {"project:", "openModel(BracketModel,mode=6)", kBothFaults, true,
     "the executor's persistence set-up fails the node's task"},
    {"session:2", "openProject", kBothFaults, true,
     "the executor's persistence set-up fails the node's task"},
    {"session:2", "beginTransaction", kBothFaults, true,
     "the executor's persistence set-up fails the node's task"},
    {"session:2", "endTransaction", kRaisedFault, true, "raised in the remote task: the node fails"},
    {"jxrUtility", "setRemoteOptionEnabled", kBothFaults, true,
     "the executor's persistence set-up fails the node's task"},
    {"messageDispatcher", "getTableId", kRaisedFault, true,
     "the executor cannot be made: the node's task fails"},
    {"serviceManager", "getKernelId", kRaisedFault, true, "the executor's set-up fails the node's task"},
    {"dependencyManager", "getTask", kRaisedFault, true, "the node's task cannot be had: the node fails"},
    {"dependencyManager", "completed", kRaisedFault, true, "raised in the remote task: the node fails"},
    {"eventManager", "publishEventWithListener", kRaisedFault, true,
     "the remote node status is lost; the node still completes"},
    {"eventManager", "getDomainChannel(ZEL.EOM.Internal.DependencyManager)", kResultFault, true,
     "the remote task cannot report to the dependency manager: it logs and the node is not updated"},
    {"node:", "update", kRaisedFault, true, "the node's update raised: 3205 for the node, not for the run"},
    {"node:", "getName", kRaisedFault, true, "raised in the remote task: the node fails"},
    {"node:", "getObjectId", kRaisedFault, true, "raised in the remote task: the node fails"},
    {"process:", "getError", kRaisedFault, true,
     "building the remote node status raised: logged, status sent empty"},
    {"process:", "getFlagA", kRaisedFault, true,
     "building the remote node status raised: logged, status sent empty"},
    {"process:", "getFlagB", kRaisedFault, true,
     "building the remote node status raised: logged, status sent empty"},
    {"process:", "getStatusText", kRaisedFault, true,
     "building the remote node status raised: logged, status sent empty"},
    {"process:", "getName", kRaisedFault, true, "raised in the remote task: the node fails"},
    {"process:", "getObjectId", kRaisedFault, true, "raised in the remote task: the node fails"},
    {"scenario:", "getName", kRaisedFault, true, "raised in the executor's set-up: the node's task fails"},
};

const IgnoredFailure* ignoredFailure(const Sweep& sweep, const zelhost::JournalEntry& call, FaultKind kind) {
    const int bit = kind == FaultKind::Result ? kResultFault : kRaisedFault;
    // An operation may be named with its arguments, for a row that applies to one call of it.
    const std::string withArgs = call.operation + "(" + call.args + ")";
    for (const IgnoredFailure& ignored : kIgnoredFailures) {
        if ((ignored.kinds & bit) == 0 || (ignored.remoteOnly && sweep.solutionMode < 5)) continue;
        if (call.object.rfind(ignored.object, 0) != 0) continue;
        if (call.operation == ignored.operation || withArgs == ignored.operation) return &ignored;
    }
    return nullptr;
}

// The calls of the scenario status update, which swallows every object-model failure: a state change, the
// commit after it and the end of the transaction after that, with the status look-up before them.
bool inStatusUpdate(const std::vector<zelhost::JournalEntry>& calls, std::size_t index) {
    const auto is = [&](std::size_t i, const char* object, const char* operation) {
        return i < calls.size() && calls[i].object.rfind(object, 0) == 0 && calls[i].operation == operation;
    };
    for (std::size_t start = index >= 3 ? index - 3 : 0; start <= index; ++start) {
        std::size_t i = start;
        if (is(i, "scenario:", "getSimulationStatus")) ++i;
        if (!is(i, "status:", "setState") || !is(i + 1, "status:", "commit")) continue;
        const std::size_t end = is(i + 2, "session:", "endTransaction") ? i + 2 : i + 1;
        if (index <= end) return true;
    }
    return false;
}

// In solution mode 5 the solve runs the analysis processes through the remote node executor in a worker
// kernel: from the solve's call to the last task's completion, the calls are the executor's and its tasks'
// (or the client's listener's, which the event manager catches). Their failures reach the dependency manager
// and the node's object, not the client's run, whose answer comes from its own calls.
bool inRemoteSolve(const Sweep& sweep, const std::vector<zelhost::JournalEntry>& calls, std::size_t index) {
    if (sweep.solutionMode < 5) return false;
    std::size_t first = calls.size();
    std::size_t last = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (first == calls.size() && calls[i].operation == "generateAsImmediate") first = i;
        if (calls[i].object == "dependencyManager" && calls[i].operation == "completed") last = i;
    }
    return index > first && index <= last;
}

// Whether the failing call is the publication of a background run's completion event: the run then ends
// without one, as a run whose client cannot be reached does ("what cannot reach it is written out").
bool failsTheCompletionEvent(const zelhost::JournalEntry& call) {
    return call.object == "eventManager" && call.operation == "publishEvent" &&
           call.args.find("," + std::to_string(ZEL::JXR::kRemoteRunCompletedEventId) + ",") !=
               std::string::npos;
}

// Names the case in test listings (instead of the bytes of the struct).
void PrintTo(const Sweep& sweep, std::ostream* out) { *out << sweep.name; }

// The linear-statics study is also run from specifications: in solution modes 3 and 4 (where its progress
// bar gets a channel of its own beside the settings' channel, positive or negative), in mode 5 (through the
// remote node executor), and in the background.
constexpr const char* kSpecificationStudy = "linear-statics.json";

std::string camelCase(const std::string& file) {
    std::string name;
    bool upper = true;
    for (const char c : file.substr(0, file.size() - 5)) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            upper = true;
            continue;
        }
        name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return name;
}

std::vector<Sweep> specificationSweeps(const std::string& study) {
    const std::string name = camelCase(study);
    std::vector<Sweep> out;
    for (const int64_t mode : {3, 4})
        for (const int64_t channel : {7, -7})
            out.push_back(
                {name + "Mode" + std::to_string(mode) + (channel > 0 ? "PositiveChannel" : "NegativeChannel"),
                 study, Entry::Specifications, mode, channel});
    out.push_back({name + "Remote", study, Entry::Specifications, 5, std::nullopt});
    out.push_back({name + "InBackgroundMode3NegativeChannel", study, Entry::InBackground, 3, -7});
    out.push_back({name + "RemoteInBackground", study, Entry::InBackground, 5, std::nullopt});
    return out;
}

std::vector<Sweep> sweeps() {
    std::vector<std::string> studies;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(ZEL_SOURCE_DIR) + "/examples"))
        if (entry.path().extension() == ".json") studies.push_back(entry.path().filename().string());
    std::sort(studies.begin(), studies.end());
    std::vector<Sweep> out;
    for (const std::string& study : studies) {
        out.push_back({camelCase(study), study, Entry::OpenScenarios, 0, std::nullopt});
        if (study != kSpecificationStudy) continue;
        for (Sweep& more : specificationSweeps(study)) out.push_back(std::move(more));
    }
    return out;
}

// The study of the sweep, its scenarios' settings channel set when the sweep has one of its own.
zelhost::BuiltStudy buildSweptStudy(const Sweep& sweep, zelhost::World& world) {
    const std::string path = std::string(ZEL_SOURCE_DIR) + "/examples/" + sweep.study;
    if (!sweep.settingsChannel) return zelhost::loadStudy(path, world);
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    zelhost::StudyDef def = zelhost::parseStudy(text.str(), path);
    for (zelhost::ScenarioDef& scenario : def.scenarios)
        scenario.settings.eventChannel = *sweep.settingsChannel;
    return zelhost::buildStudy(def, world, path);
}

// A runner that counts its own deletion and the ends of its runs from specifications, which in the
// background is the thread's end: the count is shared, as the runner may be gone when it is taken.
class SweptKestrun final : public ZEL::JXR::Kestrun {
public:
    SweptKestrun(std::shared_ptr<ZELTest::Deletions> deletions, std::shared_ptr<ZELTest::Deletions> runEnds)
        : Kestrun(nullptr), deletions_(std::move(deletions)), runEnds_(std::move(runEnds)) {}

    SimulationResult runRemoteSolutionThread(
        ZEL::PersistenceFW::CAEData::ProjectSpecification& project,
        ZEL::PersistenceFW::CAEData::ModelSpecificationSequence& models,
        const ZEL::PersistenceFW::CAEData::GUIDSequence& scenarioGuids,
        const ZELSequence<int32_t>& scenarioIds,
        const ZELSmartPointer<ZEL::JXR::ZELIJXRUserQueryInterface>& userQuery,
        ZELSequence<int64_t> progressTotals, ZELSequence<uint64_t> rawResultLimits, bool asynchronous,
        const ZELSmartPointer<ZEL::EOM::IEOMStatusInterface>& status,
        const ZELSequence<bool>& useJXRDB) override {
        struct Ended {
            std::shared_ptr<ZELTest::Deletions> ends;
            ~Ended() { ends->add(); }
        } ended{runEnds_};
        return Kestrun::runRemoteSolutionThread(project, models, scenarioGuids, scenarioIds, userQuery,
                                                std::move(progressTotals), std::move(rawResultLimits),
                                                asynchronous, status, useJXRDB);
    }

private:
    ~SweptKestrun() override { deletions_->add(); }

    std::shared_ptr<ZELTest::Deletions> deletions_;
    std::shared_ptr<ZELTest::Deletions> runEnds_;
};

struct Outcome {
    bool ran = false;           // the call returned
    bool passedOn = false;      // what came out is the injected non-framework exception, passed on
    std::string escaped;        // what came out of the interface instead of a result
    bool noCompletion = false;  // a background run ended without its completion event
    ZEL::ZELResult_20_2 result;
    std::vector<std::string> problems;  // what the run left behind
    std::vector<std::string> notes;     // what was left by the host, not by the run
};

// One run of the sweep's study in a world of its own, with at most one injected fault; journal() then
// holds its calls.
class StudyRun {
public:
    explicit StudyRun(const Sweep& sweep) : sweep_(sweep) {
        world_.services();
        world_.objectModel();
        world_.remoteExecution().setComponentInit(&ZEL_Comp_Init);
        built_ = buildSweptStudy(sweep, world_);
        world_.services().jxrUtility().setPool("UnsharedSolContPool_1", {});
    }
    ~StudyRun() { world_.services().events().shutdown(); }

    // The fault is armed once the service is made and its solution mode set: only the run's own calls fail.
    // It lets the `occurrence` calls of its object's operation before the chosen one through.
    void inject(const zelhost::JournalEntry& call, int occurrence, FaultKind kind) {
        const std::string text = "injected into " + call.text();
        switch (kind) {
        case FaultKind::Result:
            pending_ = zelhost::Fault::answer(zelhost::hostResult(kInjectedCode), 1, occurrence);
            break;
        case FaultKind::UserException:
            pending_ = zelhost::Fault::raiseUser(text, 1, occurrence);
            break;
        case FaultKind::StdException:
            pending_ = zelhost::Fault::raiseStd(text, 1, occurrence);
            break;
        case FaultKind::OtherException:
            pending_ = zelhost::Fault::raiseOther(1, occurrence);
            break;
        }
        pendingCall_ = call;
        pendingKind_ = kind;
    }

    // `watched`: channels on which a run registers listeners, from an earlier run of the same study in a
    // world built alike (so with the same channel numbers); their registrations are counted before the run.
    Outcome run(const std::set<int64_t>& watched = {}) {
        Outcome outcome;
        std::map<int64_t, std::size_t> listenersBefore;
        for (const int64_t channel : watched) listenersBefore[channel] = events().listenerCount(channel);
        const std::set<int64_t> knownBefore = knownChannels();
        const std::vector<zelhost::PublishedEvent> before = events().published();
        const uint64_t from = before.empty() ? 0 : before.back().sequence + 1;
        // The service as the component's factory makes it, counting its destruction.
        auto* service = new SweptKestrun(destroyed_, runEnds_);
        {
            KestrunPointer runner(static_cast<ZEL::JXR::ZELIJXRKestrunInterface*>(service));
            if (sweep_.solutionMode != 0) (void)runner->setSolutionMode(sweep_.solutionMode);
            world_.journal().clear();
            if (pending_) world_.faults().inject(pendingCall_.object, pendingCall_.operation, *pending_);
            callInterface(*runner, outcome);
            if (sweep_.entry == Entry::InBackground && outcome.ran) awaitBackgroundRun(outcome, from);
            world_.faults().clear();
        }
        checkLeftBehind(outcome, watched, listenersBefore);
        checkChannelsClosed(outcome, knownBefore);
        return outcome;
    }

    zelhost::Journal& journal() { return world_.journal(); }
    zelhost::EventManager& events() { return world_.services().events(); }

    // The channel of the listener removal or channel close that the injected fault fails, if it is one.
    std::optional<int64_t> failedRemovalChannel() const {
        if (!pending_ || pendingCall_.object != "eventManager" ||
            (pendingCall_.operation != "removeListener" && pendingCall_.operation != "closeChannel"))
            return std::nullopt;
        return std::stoll(pendingCall_.args);
    }

    // The channels of the listener registrations in the journal (their first argument).
    std::set<int64_t> listenerChannels() {
        std::set<int64_t> channels;
        for (const zelhost::JournalEntry& entry : world_.journal().entries())
            if (entry.object == "eventManager" &&
                (entry.operation == "addListener" || entry.operation == "addListenerForEvents"))
                channels.insert(std::stoll(entry.args.substr(0, entry.args.find(','))));
        return channels;
    }
    // The injected exception came out of a listener's handler, where the host's event manager catches it
    // and goes on delivering: the run that published the event cannot see it. A clean run has no delivery
    // failure, so any there is comes from the fault.
    bool raisedInAListener() { return !world_.services().events().deliveryFailures().empty(); }

private:
    void callInterface(ZEL::JXR::ZELIJXRKestrunInterface& runner, Outcome& outcome) {
        try {
            outcome.result = runOnce(runner).result;
            outcome.ran = true;
        } catch (const std::exception& escaped) {
            outcome.escaped = escaped.what();
            outcome.passedOn = pendingKind_ == FaultKind::StdException &&
                               outcome.escaped == "injected into " + pendingCall_.text();
        } catch (int) {
            outcome.escaped = "an int";
            outcome.passedOn = pendingKind_ == FaultKind::OtherException;
        } catch (...) {
            outcome.escaped = "an exception of an unknown type";
        }
        // Only a synchronous run passes a non-framework exception on.
        if (sweep_.entry == Entry::InBackground) outcome.passedOn = false;
    }

    // The background run's thread ends with its completion event, whose result is the run's.
    void awaitBackgroundRun(Outcome& outcome, uint64_t from) {
        if (!runEnds_->waitFor(1, std::chrono::seconds(20))) {
            outcome.problems.push_back("the background run did not end");
            return;
        }
        std::vector<zelhost::PublishedEvent> done;
        for (const zelhost::PublishedEvent& event : events().published(ZEL::JXR::kRemoteRunCompletedEventId))
            if (event.sequence >= from) done.push_back(event);
        if (done.size() > 1) outcome.problems.push_back(std::to_string(done.size()) + " completion events");
        if (done.empty()) {
            outcome.noCompletion = true;
            return;
        }
        SimulationResult completion;
        if (!zelhost::records::readSimulationResult(done.front().data, completion)) {
            outcome.problems.push_back("an unreadable completion event");
            return;
        }
        outcome.result = completion.result;
    }

    void checkLeftBehind(Outcome& outcome, const std::set<int64_t>& watched,
                         const std::map<int64_t, std::size_t>& listenersBefore) {
        // A removal the event manager was told to fail leaves its registration, which holds the service: the
        // channel is closed here, so that whatever else still holds the service shows.
        if (const std::optional<int64_t> channel = failedRemovalChannel(); channel) {
            const auto before = listenersBefore.find(*channel);
            if (events().listenerCount(*channel) > (before == listenersBefore.end() ? 0 : before->second)) {
                (void)events().closeChannel(*channel);
                closedByTest_ = *channel;
                outcome.notes.push_back("the failed removal's registration closed by the test");
            }
        }
        // The client has let go: a listener registration or anything else of the run that still holds the
        // service keeps it alive.
        if (!destroyed_->waitFor(1, std::chrono::seconds(10)))
            outcome.problems.push_back("the service is still alive after the client's release");
        std::set<int64_t> channels = watched;
        for (const int64_t channel : listenerChannels()) channels.insert(channel);
        for (const int64_t channel : channels) {
            // A channel first seen in this run was opened by it and had no registrations before.
            const auto before = listenersBefore.find(channel);
            const std::size_t was = before == listenersBefore.end() ? 0 : before->second;
            const std::size_t now = events().listenerCount(channel);
            if (now <= was) continue;
            outcome.problems.push_back(std::to_string(now - was) +
                                       " listener registration(s) left on channel " +
                                       std::to_string(channel));
        }
        for (zelhost::ScenarioObject* scenario : built_.scenarios()) {
            const zelhost::StatusObject* status = world_.objectModel().statusOf(*scenario);
            if (status == nullptr || status->state().state != 3) continue;
            if (refusedEndOfRun(*scenario))
                outcome.notes.push_back("left at running by the status that refused the end of the run");
            else
                outcome.problems.push_back("scenario " + scenario->name() + " left at running");
        }
        for (const auto& session : world_.services().persistence().sessions()) {
            if (session->transactions().open == 0 || session->isClosed()) continue;
            // The run's own session is its first; later ones are the remote node executor's in the worker.
            if (session->number() == 1)
                outcome.problems.push_back("a transaction left open in the run's session, never closed");
            else
                outcome.problems.push_back(
                    "the remote node executor's transaction left open after the graph run");
        }
    }

    // The failing call is the scenario's status change that ends its run: the status itself keeps it.
    bool refusedEndOfRun(zelhost::ScenarioObject& scenario) const {
        return pending_ && pendingKind_ != FaultKind::Result &&
               pendingCall_.object == "status:" + scenario.name() && pendingCall_.operation == "setState" &&
               (pendingCall_.args == "4" || pendingCall_.args == "5");
    }

    // The channels the event manager hands out first (local ones from 1 up, distributed ones from -1 down)
    // that exist now.
    std::set<int64_t> knownChannels() {
        std::set<int64_t> known;
        for (int64_t channel = -kChannelsWatched; channel <= kChannelsWatched; ++channel)
            if (channel != 0 && events().isKnownChannel(channel)) known.insert(channel);
        return known;
    }

    // A channel that the run opened is closed again whichever way the run ended; one that was there before
    // it is not the run's to close.
    void checkChannelsClosed(Outcome& outcome, const std::set<int64_t>& knownBefore) {
        const std::set<int64_t> known = knownChannels();
        for (const int64_t channel : knownBefore)
            if (known.count(channel) == 0 && closedByTest_ != channel)
                outcome.problems.push_back("channel " + std::to_string(channel) +
                                           ", there before the run, closed");
        for (const int64_t channel : known) {
            if (knownBefore.count(channel) != 0) continue;
            if (pendingCall_.operation == "closeChannel" && failedRemovalChannel() == channel)
                outcome.notes.push_back("the channel whose close failed left open");
            else
                outcome.problems.push_back("channel " + std::to_string(channel) + " left open");
        }
    }

    SimulationResult runOnce(ZEL::JXR::ZELIJXRKestrunInterface& runner) {
        const std::size_t count = built_.scenarios().size();
        ZELSequence<int32_t> ids;
        ZELSequence<int64_t> totals;
        ZELSequence<uint64_t> limits;
        ZELSequence<bool> useJXRDB;
        for (std::size_t i = 0; i < count; ++i) {
            ids.append(static_cast<int32_t>(i + 1));
            totals.append(100);
            limits.append(0);
            useJXRDB.append(true);
        }
        zelhost::FrameworkServices& services = world_.services();
        if (sweep_.entry == Entry::OpenScenarios)
            return runner.runScenarios(built_.scenarioPointers(), ids, services.userQuery().pointer(), totals,
                                       limits, sweep_.solutionMode, useJXRDB);
        ZEL::PersistenceFW::CAEData::ProjectSpecification project = built_.projectSpecification();
        ZEL::PersistenceFW::CAEData::ModelSpecificationSequence models = built_.modelSpecifications();
        return runner.runRemoteSolution(
            project, models, built_.scenarioGuids(), ids, services.userQuery().pointer(), totals, limits,
            sweep_.entry == Entry::InBackground, services.clientStatus().pointer(), useJXRDB);
    }

    const Sweep& sweep_;
    std::shared_ptr<ZELTest::Deletions> destroyed_ = std::make_shared<ZELTest::Deletions>();
    std::shared_ptr<ZELTest::Deletions> runEnds_ = std::make_shared<ZELTest::Deletions>();
    std::optional<zelhost::Fault> pending_;
    zelhost::JournalEntry pendingCall_;
    FaultKind pendingKind_ = FaultKind::Result;
    std::optional<int64_t> closedByTest_;
    zelhost::World world_;
    zelhost::BuiltStudy built_;
};

// A call to fail: the journal entry of the clean run's call, how many calls of its object's operation came
// before it, and why a raised failure of it may leave the run a success ("" for no reason).
struct InjectionPoint {
    zelhost::JournalEntry call;
    int occurrence;
    std::string absorbedBecause;
};

// Every call of a clean run, each with its place among the calls of its (object, operation).
std::vector<InjectionPoint> injectionPoints(const Sweep& sweep, ZEL::ZELResult_20_2& cleanResult,
                                            std::set<int64_t>& listenerChannels) {
    {
        StudyRun discovery(sweep);
        (void)discovery.run();
        listenerChannels = discovery.listenerChannels();
    }
    StudyRun clean(sweep);
    const Outcome outcome = clean.run(listenerChannels);
    EXPECT_TRUE(outcome.ran) << outcome.escaped;
    EXPECT_FALSE(outcome.noCompletion);
    EXPECT_TRUE(outcome.problems.empty()) << outcome.problems.front();
    EXPECT_FALSE(clean.raisedInAListener());
    cleanResult = outcome.result;
    std::vector<InjectionPoint> points;
    std::map<std::pair<std::string, std::string>, int> seen;
    const std::vector<zelhost::JournalEntry> calls = clean.journal().entries();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        std::string because;
        if (inStatusUpdate(calls, i)) because = "the scenario status update";
        if (inRemoteSolve(sweep, calls, i)) because = "the remote solve";
        points.push_back({calls[i], seen[{calls[i].object, calls[i].operation}]++, because});
    }
    return points;
}

// What one point's outcome is counted as; a problem is reported as a test failure as well.
std::string judge(const Sweep& sweep, const InjectionPoint& point, FaultKind kind, StudyRun& run,
                  const Outcome& outcome) {
    const IgnoredFailure* ignored = ignoredFailure(sweep, point.call, kind);
    if (outcome.passedOn) return "passed on";
    if (!outcome.ran) {
        ADD_FAILURE() << "raised out of the interface: " << outcome.escaped;
        return "raised";
    }
    if (outcome.noCompletion) {
        if (failsTheCompletionEvent(point.call)) return "no completion event, its publication failed";
        ADD_FAILURE() << "the background run ended without its completion event";
        return "no completion event";
    }
    if (!outcome.result.isOk()) return "failure";
    if (ignored != nullptr)
        return kind == FaultKind::Result ? "success, result not examined" : "success, raised and absorbed";
    if (kind != FaultKind::Result && !point.absorbedBecause.empty())
        return "success, raised and absorbed in " + point.absorbedBecause;
    if (kind != FaultKind::Result && run.raisedInAListener()) return "success, raised in a listener";
    ADD_FAILURE() << "the run reported success";
    return "success";
}

class FaultSweep : public testing::TestWithParam<Sweep> {};

TEST_P(FaultSweep, EveryFailingHostCallEndsInAFailureThatLeavesNothingBehind) {
    const Sweep& sweep = GetParam();
    ZEL::ZELResult_20_2 cleanResult;
    std::set<int64_t> listenerChannels;
    const std::vector<InjectionPoint> points = injectionPoints(sweep, cleanResult, listenerChannels);
    EXPECT_FALSE(listenerChannels.empty()) << "the clean run registered no listener";
    // A study may lead to a failure of its own (mechanisms found); a fault must not turn it into a success.
    std::printf("%s: the clean run answers %s\n", sweep.name.c_str(),
                cleanResult.isOk() ? "success" : cleanResult.toString(0, 1).c_str());
    ASSERT_FALSE(points.empty());

    std::map<std::string, int> tally;
    std::map<FaultKind, int> perKind;
    for (const InjectionPoint& point : points) {
        for (const FaultKind kind : kFaultKinds) {
            if (kind == FaultKind::Result && kResultAnswering.count(point.call.operation) == 0) continue;
            ++perKind[kind];
            SCOPED_TRACE(point.call.text() + " (call " + std::to_string(point.occurrence + 1) +
                         ") failing with a " + kindName(kind));
            StudyRun run(sweep);
            run.inject(point.call, point.occurrence, kind);
            const Outcome outcome = run.run(listenerChannels);
            for (const std::string& problem : outcome.problems) ADD_FAILURE() << problem;
            for (const std::string& left : outcome.notes) ++tally[left];
            ++tally[judge(sweep, point, kind, run, outcome)];
        }
    }
    int total = 0;
    std::printf("%s: %zu recorded calls; injection points:", sweep.name.c_str(), points.size());
    for (const auto& [kind, count] : perKind) {
        total += count;
        std::printf(" %s %d;", kindName(kind), count);
        testing::Test::RecordProperty(std::string("points_") + kindName(kind), count);
    }
    testing::Test::RecordProperty("points", total);
    std::printf(" %d in all; outcomes:", total);
    for (const auto& [what, count] : tally) std::printf(" %s %d;", what.c_str(), count);
    std::printf("\n");
}

INSTANTIATE_TEST_SUITE_P(Studies, FaultSweep, testing::ValuesIn(sweeps()),
                         [](const testing::TestParamInfo<Sweep>& info) { return info.param.name; });

TEST(FaultSweepStudies, EveryExampleIsSweptAndOneAlsoFromSpecificationsInEveryWay) {
    const std::vector<Sweep> all = sweeps();
    const auto countOf = [&](Entry entry, int64_t mode, std::optional<int64_t> channel) {
        return std::count_if(all.begin(), all.end(), [&](const Sweep& s) {
            return s.entry == entry && s.solutionMode == mode && s.settingsChannel == channel;
        });
    };
    EXPECT_GE(countOf(Entry::OpenScenarios, 0, std::nullopt), 3);
    for (const int64_t mode : {3, 4})
        for (const int64_t channel : {7, -7}) EXPECT_EQ(countOf(Entry::Specifications, mode, channel), 1);
    EXPECT_EQ(countOf(Entry::Specifications, 5, std::nullopt), 1);
    EXPECT_EQ(countOf(Entry::InBackground, 3, -7), 1);
    EXPECT_EQ(countOf(Entry::InBackground, 5, std::nullopt), 1);
}

}  // namespace
