// The host's resources service and its configuration values.
#include "zelhost/Resources.h"

#include "zelhost/HostResults.h"

namespace zelhost {

// Keeps named 64-bit integers behind a mutex and gives the component access to them through a
// configuration interface. Calls from the component, setValue and getBool, pass through enter
// first and return its fault at once if there is one; after that they go through set and value,
// which take the lock. Resources creates one Configuration in its constructor and gives out the
// same pointer on every getConfiguration call, so callers share one set of values.
Configuration::Configuration(World& world) : HostObject(world, "configuration") {
    addInterface<ZEL::ZELIServiceInterface>(static_cast<ZEL::Framework::ZELIConfigurationInterface*>(this));
    addInterface<ZEL::Framework::ZELIConfigurationInterface>(this);
}

ZEL::ZELResult_20_2 Configuration::setValue(const icu::UnicodeString& key, int64_t value) {
    const std::string name = utf8(key);
    if (auto fault = enter("setValue", [&] { return std::string(name + "," + std::to_string(value)); }))
        return *fault;
    set(name, value);
    return ZEL::ZELResult_20_2();
}

ZEL::ZELResult_20_2 Configuration::getBool(const icu::UnicodeString& key, bool& value) {
    const std::string name = utf8(key);
    if (auto fault = enter("getBool", [&] { return std::string(name); })) return *fault;
    const std::optional<int64_t> stored = this->value(name);
    if (!stored) return hostResult(HostCode::kUnknownConfigurationKey, {name});
    value = *stored != 0;
    return ZEL::ZELResult_20_2();
}

void Configuration::set(const std::string& key, int64_t value) {
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(key, value);
}

void Configuration::erase(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
}

std::optional<int64_t> Configuration::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

std::map<std::string, int64_t> Configuration::values() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller can iterate while other threads call set
    // or erase.
    return values_;
}

Resources::Resources(World& world)
    : HostObject(world, "resources"), configuration_(new Configuration(world)) {
    addInterface<ZEL::ZELIServiceInterface>(static_cast<ZEL::JXR::ZELIJXRResourcesInterface*>(this));
    addInterface<ZEL::JXR::ZELIJXRResourcesInterface>(this);
    configurationPointer_ = pointerTo<ZEL::Framework::ZELIConfigurationInterface>(configuration_);
}

ZEL::ZELResult_20_2 Resources::getConfiguration(
    ZEL::ZELSmartPointer<ZEL::Framework::ZELIConfigurationInterface>& configuration) {
    if (auto fault = enter("getConfiguration")) return *fault;
    configuration = configurationPointer_;
    return ZEL::ZELResult_20_2();
}

}  // namespace zelhost
