// The host's "ZEL.JXR.Resources" service and the framework configuration it hands out: values by key.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "zel/host/JXRServices.h"
#include "zelhost/HostObject.h"

namespace zelhost {

class Configuration final : public HostObject<ZEL::Framework::ZELIConfigurationInterface> {
public:
    static constexpr const char* kSolutionModeKey = "JXRSolutionMode";
    static constexpr const char* kStatusCommitKey = "Remote_SimulationStatus_Commit";

    explicit Configuration(World& world);

    ZEL::ZELResult_20_2 setValue(const icu::UnicodeString& key, int64_t value) override;
    // Any stored value reads as true unless it is 0; a key without a value fails and leaves value as it was.
    ZEL::ZELResult_20_2 getBool(const icu::UnicodeString& key, bool& value) override;

    // For the host and for tests; not journaled.
    void set(const std::string& key, int64_t value);
    void setBool(const std::string& key, bool value) { set(key, value ? 1 : 0); }
    void erase(const std::string& key);
    std::optional<int64_t> value(const std::string& key) const;
    std::map<std::string, int64_t> values() const;

private:
    ~Configuration() override = default;

    mutable std::mutex mutex_;
    std::map<std::string, int64_t> values_;
};

class Resources final : public HostObject<ZEL::JXR::ZELIJXRResourcesInterface> {
public:
    explicit Resources(World& world);

    ZEL::ZELResult_20_2 getConfiguration(
        ZEL::ZELSmartPointer<ZEL::Framework::ZELIConfigurationInterface>& configuration) override;

    Configuration& configuration() { return *configuration_; }

private:
    ~Resources() override = default;

    ZEL::ZELSmartPointer<ZEL::Framework::ZELIConfigurationInterface> configurationPointer_;
    Configuration* configuration_;
};

}  // namespace zelhost
