// The component module as the framework loads it: dlopen by path and the three exported entry points.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "zel/ZELFrameworkInterfaces.h"
#include "zel/ZELSequence.h"
#include "zel/ZELSmartPointer.h"

namespace zelhost::app {

// The module cannot be loaded or lacks an entry point; what() says which and why.
class ModuleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The module the program loads without --module: the lib folder beside its bin folder (found from
// /proc/self/exe), so that a build tree and an installed tree each load their own.
std::string defaultModulePath();

class ComponentModule {
public:
    using InitFunction =
        int32_t (*)(const ZEL::ZELSmartPointer<ZEL::Framework::ZELIServicePublisherInterface>& publisher);
    using InfoFunction = std::string (*)(std::string key);
    using VersionTableFunction = void (*)(ZEL::ZELSequence<std::string>& table);

    // Loads the module and resolves the three entry points; raises ModuleError.
    explicit ComponentModule(const std::string& path);
    // The module stays loaded until the process ends: the kernel keeps its factories and the services
    // they made, and a sanitizer build needs its code for the reports at exit.
    ~ComponentModule() = default;
    ComponentModule(const ComponentModule&) = delete;
    ComponentModule& operator=(const ComponentModule&) = delete;

    const std::string& path() const { return path_; }

    int32_t init(const ZEL::ZELSmartPointer<ZEL::Framework::ZELIServicePublisherInterface>& publisher) const {
        return init_(publisher);
    }
    // The entry point itself, for the worker kernels of a remote solve (the module is never unloaded).
    InitFunction initFunction() const { return init_; }
    std::string info(const std::string& key) const { return info_(key); }
    void serviceVersionTable(ZEL::ZELSequence<std::string>& table) const { versionTable_(table); }

private:
    std::string path_;
    InitFunction init_ = nullptr;
    InfoFunction info_ = nullptr;
    VersionTableFunction versionTable_ = nullptr;
};

}  // namespace zelhost::app
