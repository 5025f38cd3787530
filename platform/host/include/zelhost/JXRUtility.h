// The host's JXR services: "ZEL.JXR.JXRUtility" (solution-container pools, the remote option),
// "ZEL.JXR.Results" (results import) and "ZEL.EOM.Results" (results debug dump).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zel/host/JXRServices.h"
#include "zel/host/ObjectModel.h"
#include "zelhost/HostObject.h"

namespace zelhost {

class JXRUtility final : public HostObject<ZEL::JXR::ZELIJXRUtilityInterface> {
public:
    explicit JXRUtility(World& world);

    ZEL::ZELResult_20_2 setRemoteOptionEnabled(bool enabled) override;
    // The entries of a pool that the host (a study, a test) filled; an unknown pool fails and leaves entries
    // as they were.
    ZEL::ZELResult_20_2 getSequence(const icu::UnicodeString& poolName,
                                    ZEL::ZELSequence<ZEL::ZELIService>& entries) override;

    void setPool(const std::string& name, std::vector<ZEL::ZELIService> entries);
    void removePool(const std::string& name);
    // Every value setRemoteOptionEnabled was given, in order.
    std::vector<bool> remoteOptionCalls() const;

private:
    ~JXRUtility() override = default;

    mutable std::mutex mutex_;
    std::map<std::string, std::vector<ZEL::ZELIService>> pools_;
    std::vector<bool> remoteOptionCalls_;
};

// One importResults call as the results service saw it.
struct ResultsImport {
    std::vector<int64_t> entryIds;  // the instance ids of the pool entries (0 for an empty entry)
    int64_t scenarioId = 0;         // the instance id of the scenario (0 when empty)
};

class JXRResults final : public HostObject<ZEL::EOM::Results::ZELIResultAccessInterface> {
public:
    explicit JXRResults(World& world);

    ZEL::ZELResult_20_2 importResults(
        const ZEL::ZELSequence<ZEL::ZELIService>& poolEntries,
        const ZEL::ZELSmartPointer<ZEL::EOM::IEOMScenarioInterface>& scenario) override;

    // What every import answers (success at first); an injected fault comes first.
    void setAnswer(const ZEL::ZELResult_20_2& answer);
    std::vector<ResultsImport> imports() const;

private:
    ~JXRResults() override = default;

    mutable std::mutex mutex_;
    ZEL::ZELResult_20_2 answer_;
    std::vector<ResultsImport> imports_;
};

struct ResultsDump {
    int64_t scenarioId = 0;
    bool flag = false;
};

class EOMResults final : public HostObject<ZEL::EOM::Results::ZELIResultDebugInterface> {
public:
    explicit EOMResults(World& world);

    ZEL::ZELResult_20_2 dumpResults(const ZEL::ZELSmartPointer<ZEL::EOM::IEOMScenarioInterface>& scenario,
                                    bool flag) override;

    void setAnswer(const ZEL::ZELResult_20_2& answer);
    std::vector<ResultsDump> dumps() const;

private:
    ~EOMResults() override = default;

    mutable std::mutex mutex_;
    ZEL::ZELResult_20_2 answer_;
    std::vector<ResultsDump> dumps_;
};

}  // namespace zelhost
