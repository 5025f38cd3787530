// The object-model core's dependency manager and object-model project: batch mode, model preparation and
// release, model modes, and the remote executor, recorded with everything it was given.
#include "zelhost/HostResults.h"
#include "zelhost/ObjectModel.h"
#include "zelhost/PersistenceFW.h"

namespace zelhost {

namespace CAEData = ZEL::PersistenceFW::CAEData;

namespace {

// The persistence model's name; for a model of another host part, its implementation name.
std::string modelName(const ZEL::ZELSmartPointer<CAEData::IModelInterface>& model) {
    if (model.isEmpty()) return {};
    if (auto* own = dynamic_cast<PersistenceModel*>(model.get())) return own->name();
    return model.service->getImplementationName();
}

const char* text(bool value) { return value ? "true" : "false"; }

}  // namespace

void EOMCore::setBatchMode(bool enabled) {
    enter("setBatchMode", [&] { return std::string(text(enabled)); });
    std::lock_guard lock(mutex_);
    state_.batchMode = enabled;
    state_.batchModeCalls.push_back(enabled);
}

void EOMCore::prepareModel(const ZEL::ZELSmartPointer<CAEData::IModelInterface>& model) {
    const std::string name = modelName(model);
    enter("prepareModel", [&] { return std::string(name); });
    std::lock_guard lock(mutex_);
    state_.preparedModels.push_back({name, 0});
}

void EOMCore::releaseModel(const ZEL::ZELSmartPointer<CAEData::IModelInterface>& model) {
    const std::string name = modelName(model);
    enter("releaseModel", [&] { return std::string(name); });
    std::lock_guard lock(mutex_);
    state_.releasedModels.push_back({name, 0});
}

void EOMCore::setModelMode(const ZEL::ZELSmartPointer<CAEData::IModelInterface>& model, int32_t mode) {
    const std::string name = modelName(model);
    enter("setModelMode", [&] { return std::string(name + "," + std::to_string(mode)); });
    std::lock_guard lock(mutex_);
    state_.modelModes.push_back({name, mode});
}

void EOMCore::setRemoteExecutionEnabled(bool enabled) {
    enter("setRemoteExecutionEnabled", [&] { return std::string(text(enabled)); });
    std::lock_guard lock(mutex_);
    state_.remoteExecutionEnabled = enabled;
    state_.remoteExecutionCalls.push_back(enabled);
    if (!enabled) state_.liveRemoteExecutorsFrom = state_.remoteExecutors.size();
}

ZEL::ZELResult_20_2 EOMCore::setRemoteExecutor(const icu::UnicodeString& executorService,
                                               const icu::UnicodeString& executorProperties,
                                               const CAEData::ProjectSpecification& project,
                                               const CAEData::ModelSpecification& model,
                                               const ZEL::ObjectId& scenarioId, int64_t channel,
                                               const ZEL::ZELSequence<ZEL::ZELAny_20_2>& additionalInputs) {
    RemoteExecutorRequest request;
    request.executorService = utf8(executorService);
    request.executorProperties = utf8(executorProperties);
    request.project = project;
    request.model = model;
    request.scenario = scenarioId;
    request.channel = channel;
    request.additionalInputs = additionalInputs;
    const std::string args = request.executorService + "," + request.executorProperties + "," +
                             idText(scenarioId) + "," + std::to_string(channel) + "," +
                             std::to_string(additionalInputs.size());
    // Recorded also when a fault answers for the call: the component has handed everything over by then.
    const std::optional<ZEL::ZELResult_20_2> fault =
        enter("setRemoteExecutor", [&] { return std::string(args); });
    {
        std::lock_guard lock(mutex_);
        state_.remoteExecutors.push_back(std::move(request));
        // An executor handed over switches remote execution on, until it is switched off again.
        if (!fault) state_.remoteExecutionEnabled = true;
    }
    return fault.value_or(ZEL::ZELResult_20_2());
}

}  // namespace zelhost
