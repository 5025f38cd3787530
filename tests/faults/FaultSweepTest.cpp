// The fault sweep: for each example study (and a solution-mode-5 run of one), the calls a clean run makes
// on the host are taken from the journal; then the study is run again once per call, that call failing
// (a failing result, and a raised user exception), and every outcome is checked: a failure result (or a
// success listed below with its reason), no C++ exception out of the service's interface, no scenario
// left running, no open transaction, no listener registration left on the channels the run registers
// on, and the service destroyed once the client lets it go (it cannot be while a registration or anything
// else of the run still holds it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Kestrun/Kestrun.h"
#include "module/ComponentEntry.h"
#include "support/CountedKestrun.h"
#include "zel/ZELException.h"
#include "zel/ZELKernel.h"
#include "zel/ZELKestrunInterfaces.h"
#include "zel/ZELSequence.h"
#include "zel/ZELSmartPointer.h"
#include "zelhost/EventManager.h"
#include "zelhost/FrameworkServices.h"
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

enum class FaultKind { Result, UserException };

const char* kindName(FaultKind kind) { return kind == FaultKind::Result ? "result" : "user exception"; }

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

// One way of running a study: which file, which entry point, which solution mode.
struct Sweep {
    std::string name;   // the test's name: the study's file name in camel case, "Remote" added for mode 5
    std::string study;  // under examples/
    int64_t solutionMode;
};

// A failure that the run survives by design. A row applies to the calls on objects whose journal name
// begins with `object` ("" for any), to the fault kinds it names, and with `remoteOnly` only to the sweep in
// solution mode 5.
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
    // Solution mode 5: these calls are the remote node executor's and its tasks' in the worker kernel. Their
    // failures reach the dependency manager (a failed task or node) and the node's object (its error), not
    // the client's run, whose answer comes from its own calls: the solve's answer is not used and only the
    // first analysis process's upstream objects are tested.
    {"pfw:", "createSession", kBothFaults, true, "the executor's persistence set-up fails the node's task"},
    {"pfw:", "getSession", kBothFaults, true,
     "the remote task's session look-up; its result is not examined"},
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

// Names the case in test listings (instead of the bytes of the struct).
void PrintTo(const Sweep& sweep, std::ostream* out) { *out << sweep.name; }

// Every example study as the client runs scenario objects, and the linear-statics one also from
// specifications in solution mode 5 (through the remote node executor).
constexpr const char* kRemoteStudy = "linear-statics.json";

std::vector<Sweep> sweeps() {
    std::vector<std::string> studies;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(ZEL_SOURCE_DIR) + "/examples"))
        if (entry.path().extension() == ".json") studies.push_back(entry.path().filename().string());
    std::sort(studies.begin(), studies.end());
    std::vector<Sweep> out;
    for (const std::string& study : studies) {
        std::string name;
        bool upper = true;
        for (const char c : study.substr(0, study.size() - 5)) {
            if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
                upper = true;
                continue;
            }
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        }
        out.push_back({name, study, 0});
        if (study == kRemoteStudy) out.push_back({name + "Remote", study, 5});
    }
    return out;
}

struct Outcome {
    bool ran = false;     // the call returned
    std::string escaped;  // what came out of the interface instead of a result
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
        built_ = zelhost::loadStudy(std::string(ZEL_SOURCE_DIR) + "/examples/" + sweep.study, world_);
        world_.services().jxrUtility().setPool("UnsharedSolContPool_1", {});
    }
    ~StudyRun() { world_.services().events().shutdown(); }

    // The fault is armed once the service is made and its solution mode set: only the run's own calls fail.
    void inject(const zelhost::JournalEntry& call, FaultKind kind) {
        pending_ = kind == FaultKind::Result ? zelhost::Fault::answer(zelhost::hostResult(kInjectedCode), 1)
                                             : zelhost::Fault::raiseUser("injected into " + call.text(), 1);
        pendingCall_ = call;
    }

    // `watched`: channels on which a run registers listeners, from an earlier run of the same study in a
    // world built alike (so with the same channel numbers); their registrations are counted before the run.
    Outcome run(const std::set<int64_t>& watched = {}) {
        Outcome outcome;
        std::map<int64_t, std::size_t> listenersBefore;
        for (const int64_t channel : watched) listenersBefore[channel] = events().listenerCount(channel);
        // The service as the component's factory makes it, counting its destruction.
        auto* service = new ZELTest::CountedKestrun(destroyed_);
        {
            KestrunPointer runner(static_cast<ZEL::JXR::ZELIJXRKestrunInterface*>(service));
            if (sweep_.solutionMode != 0) (void)runner->setSolutionMode(sweep_.solutionMode);
            world_.journal().clear();
            if (pending_) world_.faults().inject(pendingCall_.object, pendingCall_.operation, *pending_);
            try {
                outcome.result = runOnce(*runner).result;
                outcome.ran = true;
            } catch (const std::exception& escaped) {
                outcome.escaped = escaped.what();
            } catch (...) {
                outcome.escaped = "an exception of an unknown type";
            }
            world_.faults().clear();
        }
        // A removal the event manager was told to fail leaves its registration, which holds the service: the
        // channel is closed here, so that whatever else still holds the service shows.
        if (const std::optional<int64_t> channel = failedRemovalChannel(); channel) {
            const auto before = listenersBefore.find(*channel);
            if (events().listenerCount(*channel) > (before == listenersBefore.end() ? 0 : before->second)) {
                (void)events().closeChannel(*channel);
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
            if (status != nullptr && status->state().state == 3)
                outcome.problems.push_back("scenario " + scenario->name() + " left at running");
        }
        for (const auto& session : world_.services().persistence().sessions())
            if (session->transactions().open > 0 && !session->isClosed())
                outcome.problems.push_back("a transaction left open in a session never closed");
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
    // and goes on delivering: the run that published the event cannot see it.
    bool raisedInAListener() {
        for (const zelhost::DeliveryFailure& failure : world_.services().events().deliveryFailures())
            if (failure.what.find("injected into") != std::string::npos) return true;
        return false;
    }

private:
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
        if (sweep_.solutionMode < 5)
            return runner.runScenarios(built_.scenarioPointers(), ids, services.userQuery().pointer(), totals,
                                       limits, sweep_.solutionMode, useJXRDB);
        ZEL::PersistenceFW::CAEData::ProjectSpecification project = built_.projectSpecification();
        ZEL::PersistenceFW::CAEData::ModelSpecificationSequence models = built_.modelSpecifications();
        return runner.runRemoteSolution(project, models, built_.scenarioGuids(), ids,
                                        services.userQuery().pointer(), totals, limits, false,
                                        services.clientStatus().pointer(), useJXRDB);
    }

    const Sweep& sweep_;
    std::shared_ptr<ZELTest::Deletions> destroyed_ = std::make_shared<ZELTest::Deletions>();
    std::optional<zelhost::Fault> pending_;
    zelhost::JournalEntry pendingCall_;
    zelhost::World world_;
    zelhost::BuiltStudy built_;
};

// The calls of a clean run, each (object, operation) once, in the order of their first call: an injected
// fault applies to the first call of its operation on its object.
std::vector<zelhost::JournalEntry> injectionPoints(const Sweep& sweep, ZEL::ZELResult_20_2& cleanResult,
                                                   std::size_t& recorded,
                                                   std::set<int64_t>& listenerChannels) {
    {
        StudyRun discovery(sweep);
        (void)discovery.run();
        listenerChannels = discovery.listenerChannels();
    }
    StudyRun clean(sweep);
    const Outcome outcome = clean.run(listenerChannels);
    EXPECT_TRUE(outcome.ran) << outcome.escaped;
    EXPECT_TRUE(outcome.problems.empty()) << outcome.problems.front();
    cleanResult = outcome.result;
    std::vector<zelhost::JournalEntry> points;
    std::set<std::pair<std::string, std::string>> seen;
    const std::vector<zelhost::JournalEntry> entries = clean.journal().entries();
    recorded = entries.size();
    for (const zelhost::JournalEntry& entry : entries)
        if (seen.emplace(entry.object, entry.operation).second) points.push_back(entry);
    return points;
}

class FaultSweep : public testing::TestWithParam<Sweep> {};

TEST_P(FaultSweep, EveryFailingHostCallEndsInAFailureThatLeavesNothingBehind) {
    const Sweep& sweep = GetParam();
    ZEL::ZELResult_20_2 cleanResult;
    std::size_t recorded = 0;
    std::set<int64_t> listenerChannels;
    const std::vector<zelhost::JournalEntry> points =
        injectionPoints(sweep, cleanResult, recorded, listenerChannels);
    EXPECT_FALSE(listenerChannels.empty()) << "the clean run registered no listener";
    // A study may lead to a failure of its own (mechanisms found); a fault must not turn it into a success.
    std::printf("%s: the clean run answers %s\n", sweep.name.c_str(),
                cleanResult.isOk() ? "success" : cleanResult.toString(0, 1).c_str());
    ASSERT_FALSE(points.empty());

    std::map<std::string, int> tally;
    std::size_t tried = 0;
    for (const zelhost::JournalEntry& point : points) {
        for (const FaultKind kind : {FaultKind::Result, FaultKind::UserException}) {
            if (kind == FaultKind::Result && kResultAnswering.count(point.operation) == 0) continue;
            ++tried;
            SCOPED_TRACE(point.text() + " failing with a " + kindName(kind));
            StudyRun run(sweep);
            run.inject(point, kind);
            const Outcome outcome = run.run(listenerChannels);
            for (const std::string& problem : outcome.problems) ADD_FAILURE() << problem;
            for (const std::string& left : outcome.notes) {
                ++tally[left];
                std::printf("%s: at %s (%s): %s\n", sweep.name.c_str(), point.text().c_str(), kindName(kind),
                            left.c_str());
            }
            const IgnoredFailure* ignored = ignoredFailure(sweep, point, kind);
            if (!outcome.ran) {
                ADD_FAILURE() << "raised out of the interface: " << outcome.escaped;
                ++tally["raised"];
                continue;
            }
            if (!outcome.result.isOk()) {
                ++tally["failure"];
                continue;
            }
            if (ignored != nullptr) {
                ++tally[kind == FaultKind::Result ? "success, result not examined"
                                                  : "success, raised and absorbed"];
                continue;
            }
            if (kind == FaultKind::UserException && run.raisedInAListener()) {
                ++tally["success, raised in a listener"];
                continue;
            }
            ++tally["success"];
            ADD_FAILURE() << "the run reported success";
        }
    }
    std::printf("%s: %zu recorded calls, %zu distinct, %zu injection points:", sweep.name.c_str(), recorded,
                points.size(), tried);
    for (const auto& [what, count] : tally) std::printf(" %s %d;", what.c_str(), count);
    std::printf("\n");
}

INSTANTIATE_TEST_SUITE_P(Studies, FaultSweep, testing::ValuesIn(sweeps()),
                         [](const testing::TestParamInfo<Sweep>& info) { return info.param.name; });

TEST(FaultSweepStudies, EveryExampleIsSweptAndOneAlsoInSolutionModeFive) {
    const std::vector<Sweep> all = sweeps();
    EXPECT_GE(all.size(), 4u);
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const Sweep& s) { return s.solutionMode == 5; }), 1);
}

}  // namespace
