// The simulation settings and the solve: generateAsImmediate plays the scenario's script in order,
// publishing progress messages and cancel requests through the world's event manager and leaving process
// errors, node statuses, the solver's run result, raw result data sets and status rows in the object model.
#include <stdexcept>
#include <type_traits>

#include "ObjectModelDetail.h"
#include "zel/ZELEventAndDebugCodes.h"
#include "zel/ZELException.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/HostRecords.h"
#include "zelhost/ObjectModel.h"
#include "zelhost/RemoteExecution.h"

namespace zelhost {

namespace EOM = ZEL::EOM;
namespace CAEData = ZEL::PersistenceFW::CAEData;

// Turns a chain of entries, outermost first, into nested results. It walks the chain backwards
// because a result can only take an inner result that is already built: for A, B, C it builds C,
// then B around C, then A around B, and returns A. An empty chain gives a default-constructed
// result.
ZEL::ZELResult_20_2 makeResult(const ResultChain& chain) {
    ZEL::ZELResult_20_2 inner;
    bool haveInner = false;
    for (auto entry = chain.rbegin(); entry != chain.rend(); ++entry) {
        // A table name takes precedence over the numeric id, which is used only when the name is
        // empty.
        const int32_t tableId =
            entry->table.empty() ? entry->tableId : ZEL::Kernel::findMessageTable_20_2(entry->table);
        ZEL::ZELResult_20_2 result(entry->code, tableId, entry->message);
        for (const ParamDef& param : entry->params) {
            // The kind selects both the field that is read, text or number, and, through the
            // conversion, the addParam overload. Parameters are added in the order of the entry.
            switch (param.kind) {
            case ParamDef::Kind::String:
                result.addParam(param.text);
                break;
            case ParamDef::Kind::UString:
                result.addParam(ustring(param.text));
                break;
            case ParamDef::Kind::Int32:
                result.addParam(static_cast<int32_t>(param.number));
                break;
            case ParamDef::Kind::UInt64:
                result.addParam(static_cast<uint64_t>(param.number));
                break;
            }
        }
        // The flag keeps the innermost result, the first one built, from receiving the empty
        // default as its inner result.
        if (haveInner) result.setInnerZELResult(inner, 0, -1);
        inner = result;
        haveInner = true;
    }
    return inner;
}

std::string stepName(const SolveStep& step) {
    // The names are indexed by the variant's alternative index, so they must stand in the same
    // order as the types in SolveStep. The assertion below compares only the counts; a swapped
    // pair would still compile.
    static const char* const names[] = {"progress",   "cancel",    "event",     "processError",
                                        "nodeStatus", "transient", "runResult", "runError",
                                        "rawResult",  "statusRow", "raise",     "answer"};
    static_assert(std::size(names) == std::variant_size_v<SolveStep>);
    return names[step.index()];
}

// ---- Settings -------------------------------------------------------------------------------------

SettingsObject::SettingsObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                               SettingsState initial)
    : EOMObjectImpl(world, std::move(journalName), std::move(registry), std::move(initial)) {
    addInterface<EOM::IEOMSimulationSettingsInterface>(this);
}

SettingsObject::~SettingsObject() = default;

int64_t SettingsObject::getEventChannel() {
    enter("getEventChannel");
    return read([](const auto& s) { return s.eventChannel; });
}

int32_t SettingsObject::getRemoteParameter() {
    enter("getRemoteParameter");
    return read([](const auto& s) { return s.remoteParameter; });
}

int32_t SettingsObject::getUserQueryMode() {
    enter("getUserQueryMode");
    return read([](const auto& s) { return s.userQueryMode; });
}

CAEData::GUIDSequence SettingsObject::getProcessIds() {
    enter("getProcessIds");
    return toSequence(read([](const auto& s) { return s.processIds; }));
}

// ---- The solve --------------------------------------------------------------------------------------

namespace {

// One play of a script. Nothing of the object model is locked while an event is published: the event
// manager may deliver on this thread, straight into a listener that calls back into these objects.
class Solve {
public:
    Solve(SettingsObject& settings, World& world) : settings_(settings), world_(world) {
        scenarioId_ = settings.read([](const SettingsState& state) { return state.scenario; });
        scenario_ = settings.registry()->findAs<ScenarioObject>(scenarioId_);
    }

    // Runs the steps in script order, with std::visit choosing the run overload by step type. An
    // exception leaves at once, so later steps do not run, while the effects of earlier ones stay
    // in the object model. Without an AnswerStep the answer is a default-constructed result.
    ZEL::ZELResult_20_2 play(const SolveScript& script) {
        for (std::size_t i = 0; i < script.size(); ++i) {
            // Set before the step runs so that fail can name it. The index counts from zero: a
            // message with "solve step 2" means the third step.
            index_ = i;
            std::visit([this](const auto& step) { run(step); }, script[i]);
        }
        return answer_;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw ZEL::ZELSystemException_20(
            ObjectModelCode::kScriptObjectMissing,
            settings_.journalName() + ": solve step " + std::to_string(index_) + ": " + what, false);
    }

    // Null means either that there is no scenario or that it has no such child. The channel lookup
    // accepts this and falls back; requireGlobalProcessData turns it into a failure.
    GlobalProcessDataObject* globalProcessData() const {
        return scenario_ != nullptr
                   ? firstChildOfType<GlobalProcessDataObject>(*scenario_, kGlobalProcessDataType)
                   : nullptr;
    }

    GlobalProcessDataObject& requireGlobalProcessData() const {
        if (GlobalProcessDataObject* data = globalProcessData()) return *data;
        fail("the scenario has no global process data");
    }

    int64_t settingsChannel() const {
        return settings_.read([](const auto& s) { return s.eventChannel; });
    }

    // The progress bar's channel once the runner (or the study) gave it one, else the settings' channel.
    int64_t progressChannel() const {
        if (GlobalProcessDataObject* data = globalProcessData()) {
            const std::optional<ZEL::ObjectId> bar = data->read([](const auto& s) { return s.progressBar; });
            if (auto* progressBar = bar ? settings_.registry()->findAs<ProgressBarObject>(*bar) : nullptr) {
                const int64_t channel = progressBar->read([](const auto& s) { return s.eventChannel; });
                if (channel != 0) return channel;
            }
        }
        return settingsChannel();
    }

    int64_t cancelChannel() const {
        const int64_t channel = settingsChannel();
        return channel != 0 ? channel : progressChannel();
    }

    EOMObject& named(const std::string& name) const {
        EOMObject* object = settings_.registry()->findByName(name, scenarioId_);
        // Ends the step when the name is not found, so callers can use the returned reference
        // without a check.
        if (object == nullptr) fail("no object named '" + name + "'");
        return *object;
    }

    void publish(int64_t channel, int32_t eventId, ZEL::ZELAny_20_2 data) {
        // The publish code starts at -1 and keeps that value when the channel is zero, so the
        // record shows that the event was never handed to the event manager.
        SolveEvent record{channel, eventId, -1};
        if (channel != 0) {
            ZEL::Framework::EventRecord event;
            event.channel = channel;
            event.eventId = eventId;
            event.data = std::move(data);
            // Publishing happens outside change, because a listener may call back into these
            // settings on the same thread. Only the returned code is kept for the record.
            record.publishCode = publishHostEvent(world_, event).getCode();
        }
        // Each event is recorded, sent or not, and only after publishing has returned.
        settings_.change([&](SettingsState& state) { state.solveEvents.push_back(record); });
    }

    void run(const ProgressStep& step) {
        ZEL::JXR::ProgressMessage message;
        message.increment = step.increment;
        message.text = ustring(step.text);
        ZEL::ZELAny_20_2 data;
        records::writeProgressMessage(data, message);
        publish(step.channel.value_or(progressChannel()), ZEL::JXR::kProgressMessageEventId, std::move(data));
    }

    void run(const CancelStep& step) {
        publish(step.channel.value_or(cancelChannel()), ZEL::JXR::kCancelRequestEventId, ZEL::ZELAny_20_2());
    }

    void run(const EventStep& step) {
        ZEL::ZELAny_20_2 data;
        // With no payload the data stays an empty Any; the event is still published.
        switch (step.payload) {
        case EventStep::Payload::None:
            break;
        case EventStep::Payload::Int32:
            data = ZEL::ZELAny_20_2(step.number);
            break;
        case EventStep::Payload::String: {
            // The text is written to the Any's own stream first, and setData then attaches that
            // stream together with the type code for a string.
            ZEL::ZELMarshaller_20_2& stream = data.initializeStream();
            stream.writeString(step.text);
            data.setData(ZEL::getTC_ZEL_ZELString_20_2(), stream);
            break;
        }
        }
        publish(step.channel.value_or(progressChannel()), step.eventId, std::move(data));
    }

    void run(const ProcessErrorStep& step) {
        EOMObject& object = named(step.process);
        // Built before the state is touched, so the change below is a plain assignment. The new
        // error replaces one left by an earlier step.
        const ZEL::ZELResult_20_2 error = makeResult(step.error);
        // Only nodes and the global process data have error handling. An object found under the
        // name but of another type fails the step.
        if (auto* node = dynamic_cast<NodeObject*>(&object))
            node->change([&](NodeState& state) { state.errorHandling.error = error; });
        else if (auto* data = dynamic_cast<GlobalProcessDataObject*>(&object))
            data->change([&](GlobalProcessDataState& state) { state.errorHandling.error = error; });
        else
            fail("'" + step.process + "' is no process");
    }

    void run(const NodeStatusStep& step) {
        // The status is part of the state common to all objects, so this step needs no check of
        // the object's type.
        named(step.object).updateCommon([&](ObjectState& state) { state.nodeStatus = step.status; });
    }

    void run(const TransientStep& step) {
        requireGlobalProcessData().change([&](GlobalProcessDataState& state) {
            TransientDataState& data = state.transient;
            // Fields the step leaves unset keep their earlier value, so a script can build up the
            // data over several steps: one with only an errorCount of 3 leaves the status text as
            // it was. The first two flags are stored as 1 or 0.
            if (step.hasResults) data.hasResults = *step.hasResults ? 1 : 0;
            if (step.hasRunData) data.hasRunData = *step.hasRunData ? 1 : 0;
            if (step.noFlexibleModesFound) data.noFlexibleModesFound = *step.noFlexibleModesFound;
            if (step.errorCount) data.errorCount = *step.errorCount;
            if (step.statusText) data.statusText = *step.statusText;
        });
    }

    void run(const RunResultStep& step) {
        const ZEL::ZELResult_20_2 result = makeResult(step.result);
        // The solver's result goes into the transient data, whereas a RunErrorStep fills the
        // separate runError field; neither overwrites the other.
        requireGlobalProcessData().change(
            [&](GlobalProcessDataState& state) { state.transient.runResult = result; });
    }

    void run(const RunErrorStep& step) {
        const ZEL::ZELResult_20_2 error = makeResult(step.error);
        requireGlobalProcessData().change([&](GlobalProcessDataState& state) { state.runError = error; });
    }

    void run(const RawResultStep& step) {
        if (scenario_ == nullptr) fail("the settings have no scenario");
        try {
            makeRawResultDataSet(world_, settings_.registry(), *scenario_, step.dataSet());
        } catch (const std::invalid_argument& bad) {
            fail(bad.what());
        }
    }

    void run(const StatusRowStep& step) {
        const std::optional<ZEL::ObjectId> statusId =
            scenario_ != nullptr ? scenario_->read([](const auto& s) { return s.status; }) : std::nullopt;
        auto* status = statusId ? settings_.registry()->findAs<StatusObject>(*statusId) : nullptr;
        if (status == nullptr) fail("the scenario has no simulation status");
        status->change([&](StatusState& state) { state.table.appendRow(step.cells); });
    }

    // Ends the play by throwing. Nothing in Solve or generateAsImmediate catches it, so the caller
    // of generateAsImmediate receives the exception and gets no answer.
    [[noreturn]] void run(const RaiseStep& step) {
        switch (step.kind) {
        case RaiseStep::Kind::User: {
            ZEL::ZELUserException_20 raised(false);
            raised.setText(step.text);
            throw raised;
        }
        case RaiseStep::Kind::System:
            throw ZEL::ZELSystemException_20(step.code, step.text, false);
        case RaiseStep::Kind::Std:
            throw std::runtime_error(step.text);
        case RaiseStep::Kind::Other:
            // An int is not caught by handlers for std::exception; it takes a catch for int or a
            // catch-all.
            throw 42;  // NOLINT: outside every exception hierarchy, on purpose
        }
        // Reached only if kind holds a value outside the enumeration; it keeps the promise that
        // this function never returns.
        throw std::logic_error("unknown raise kind");
    }

    // Stores the answer but does not stop the play. Later steps still run, and a later AnswerStep
    // replaces this one.
    void run(const AnswerStep& step) { answer_ = makeResult(step.result); }

    SettingsObject& settings_;
    World& world_;
    ZEL::ObjectId scenarioId_;
    ScenarioObject* scenario_ = nullptr;
    std::size_t index_ = 0;
    ZEL::ZELResult_20_2 answer_;
};

}  // namespace

ZEL::ZELResult_20_2 SettingsObject::generateAsImmediate(bool flag) {
    if (auto fault = enter("generateAsImmediate", [&] { return std::string(flag ? "true" : "false"); }))
        return *fault;
    SolveScript script;
    ZEL::ObjectId scenarioId;
    change([&](SettingsState& state) {
        state.solves.push_back(flag);
        script = state.script;
        scenarioId = state.scenario;
    });
    // With a remote executor the graph's nodes are updated remotely before the script plays.
    std::optional<ZEL::ZELResult_20_2> remote;
    if (auto* scenario = registry()->findAs<ScenarioObject>(scenarioId))
        remote = runGraphRemotelyIfSet(world(), *scenario);
    const ZEL::ZELResult_20_2 answer = Solve(*this, world()).play(script);
    return remote && !remote->isOk() ? *remote : answer;
}

}  // namespace zelhost
