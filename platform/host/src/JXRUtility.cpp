// The host's JXR utility, results import and results debug services.
#include "zelhost/JXRUtility.h"

#include "zelhost/HostResults.h"

namespace zelhost {

namespace {

// Three host services answer utility, results import and results dump calls and keep what they
// were asked for, to be read back later. A service call passes through enter first; if a fault
// answers there, the call is in the journal but not in the service's own list. setPool and
// setAnswer prepare what later calls return, and each service has a mutex for its state. Objects
// are recorded by instance id, with 0 for an empty one.
int64_t instanceIdOf(const ZEL::ZELIService& object) {
    return object.isEmpty() ? 0 : object.service->getInstanceID();
}

}  // namespace

JXRUtility::JXRUtility(World& world) : HostObject(world, "jxrUtility") {
    // The cast settles which sub-object answers for the base interface: the one under the utility
    // interface.
    addInterface<ZEL::ZELIServiceInterface>(static_cast<ZEL::JXR::ZELIJXRUtilityInterface*>(this));
    addInterface<ZEL::JXR::ZELIJXRUtilityInterface>(this);
}

ZEL::ZELResult_20_2 JXRUtility::setRemoteOptionEnabled(bool enabled) {
    if (auto fault = enter("setRemoteOptionEnabled", [&] { return std::string(enabled ? "true" : "false"); }))
        return *fault;
    std::lock_guard lock(mutex_);
    remoteOptionCalls_.push_back(enabled);
    return ZEL::ZELResult_20_2();
}

ZEL::ZELResult_20_2 JXRUtility::getSequence(const icu::UnicodeString& poolName,
                                            ZEL::ZELSequence<ZEL::ZELIService>& entries) {
    const std::string name = utf8(poolName);
    if (auto fault = enter("getSequence", [&] { return std::string(name); })) return *fault;
    ZEL::ZELSequence<ZEL::ZELIService> answer;
    {
        std::lock_guard lock(mutex_);
        auto found = pools_.find(name);
        if (found == pools_.end()) return hostResult(HostCode::kUnknownPool, {name});
        for (const ZEL::ZELIService& entry : found->second) answer.append(entry);
    }
    entries = answer;
    return ZEL::ZELResult_20_2();
}

void JXRUtility::setPool(const std::string& name, std::vector<ZEL::ZELIService> entries) {
    // Declared before the lock and so destroyed after it. The old entries are released with the
    // mutex free, and an object that dies then may call back into this service without blocking.
    std::vector<ZEL::ZELIService> replaced;
    std::lock_guard lock(mutex_);
    auto& pool = pools_[name];
    replaced.swap(pool);
    pool = std::move(entries);
}

void JXRUtility::removePool(const std::string& name) {
    // Outlives the lock for the same reason as in setPool.
    std::vector<ZEL::ZELIService> removed;
    std::lock_guard lock(mutex_);
    auto found = pools_.find(name);
    if (found == pools_.end()) return;
    removed.swap(found->second);
    pools_.erase(found);
}

std::vector<bool> JXRUtility::remoteOptionCalls() const {
    std::lock_guard lock(mutex_);
    return remoteOptionCalls_;
}

JXRResults::JXRResults(World& world) : HostObject(world, "jxrResults") {
    addInterface<ZEL::ZELIServiceInterface>(static_cast<ZEL::EOM::Results::ZELIResultAccessInterface*>(this));
    addInterface<ZEL::EOM::Results::ZELIResultAccessInterface>(this);
}

ZEL::ZELResult_20_2 JXRResults::importResults(
    const ZEL::ZELSequence<ZEL::ZELIService>& poolEntries,
    const ZEL::ZELSmartPointer<ZEL::EOM::IEOMScenarioInterface>& scenario) {
    if (auto fault = enter("importResults", [&] { return std::string(std::to_string(poolEntries.size())); }))
        return *fault;
    ResultsImport import;
    for (const ZEL::ZELIService& entry : poolEntries) import.entryIds.push_back(instanceIdOf(entry));
    import.scenarioId = instanceIdOf(scenario);
    std::lock_guard lock(mutex_);
    imports_.push_back(std::move(import));
    return answer_;
}

void JXRResults::setAnswer(const ZEL::ZELResult_20_2& answer) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
}

std::vector<ResultsImport> JXRResults::imports() const {
    std::lock_guard lock(mutex_);
    return imports_;
}

EOMResults::EOMResults(World& world) : HostObject(world, "eomResults") {
    addInterface<ZEL::ZELIServiceInterface>(static_cast<ZEL::EOM::Results::ZELIResultDebugInterface*>(this));
    addInterface<ZEL::EOM::Results::ZELIResultDebugInterface>(this);
}

ZEL::ZELResult_20_2 EOMResults::dumpResults(
    const ZEL::ZELSmartPointer<ZEL::EOM::IEOMScenarioInterface>& scenario, bool flag) {
    if (auto fault = enter("dumpResults", [&] { return std::string(flag ? "true" : "false"); }))
        return *fault;
    std::lock_guard lock(mutex_);
    dumps_.push_back(ResultsDump{instanceIdOf(scenario), flag});
    return answer_;
}

void EOMResults::setAnswer(const ZEL::ZELResult_20_2& answer) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
}

std::vector<ResultsDump> EOMResults::dumps() const {
    std::lock_guard lock(mutex_);
    return dumps_;
}

}  // namespace zelhost
