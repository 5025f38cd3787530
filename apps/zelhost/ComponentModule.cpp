// Loading the component module and resolving its entry points.
#include "ComponentModule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace zelhost::app {

namespace {

std::string lastDlError() {
    const char* text = dlerror();
    return text != nullptr ? text : "unknown error";
}

template <class Function>
Function resolve(void* handle, const std::string& path, const char* name) {
    dlerror();
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr)
        throw ModuleError("the module " + path + " does not export " + name + ": " + lastDlError());
    return reinterpret_cast<Function>(symbol);
}

}  // namespace

std::string defaultModulePath() {
    std::error_code failed;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed) return ZEL_MODULE_FILE_NAME;
    const std::filesystem::path bin = program.parent_path();
    // The installed layout first; a build tree always has lib/ beside bin/.
    const std::filesystem::path installed = bin / ZEL_MODULE_FROM_BIN / ZEL_MODULE_FILE_NAME;
    const std::filesystem::path built = bin / ".." / "lib" / ZEL_MODULE_FILE_NAME;
    if (!std::filesystem::exists(installed, failed) && std::filesystem::exists(built, failed))
        return built.lexically_normal().string();
    return installed.lexically_normal().string();
}

ComponentModule::ComponentModule(const std::string& path) : path_(path) {
    // RTLD_LOCAL: the component's symbols are its own; it shares only the kernel library with the host.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw ModuleError("cannot load the module " + path + ": " + lastDlError());
    init_ = resolve<InitFunction>(handle, path, "ZEL_Comp_Init");
    info_ = resolve<InfoFunction>(handle, path, "ZEL_Comp_Info");
    versionTable_ = resolve<VersionTableFunction>(handle, path, "ZEL_Get_ServiceVersionTable");
}

}  // namespace zelhost::app
