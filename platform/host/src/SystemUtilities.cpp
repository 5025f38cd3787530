// The host's system utilities, on std::filesystem.
#include "zelhost/SystemUtilities.h"

#include <filesystem>
#include <system_error>

#include "zelhost/HostResults.h"

namespace zelhost {

namespace fs = std::filesystem;
namespace SU = ZEL::Util::SystemUtils;

SystemUtilities::SystemUtilities(World& world) : HostObject(world, "systemUtils") {
    // The cast picks one path to the ZELIServiceInterface base, which can be reached through more
    // than one interface.
    addInterface<ZEL::ZELIServiceInterface>(static_cast<SU::ZELIFileUtilsInterface*>(this));
    addInterface<SU::ZELIFileUtilsInterface>(this);
    addInterface<SU::ZELIPathUtilsInterface>(this);
    addInterface<SU::ZELIOSUtilsInterface>(this);
}

ZEL::ZELResult_20_2 SystemUtilities::exists(const icu::UnicodeString& path, bool& exists) {
    const std::string narrow = utf8(path);
    if (auto fault = enter("exists", [&] { return std::string(narrow); })) return *fault;
    std::error_code error;
    const fs::file_status status = fs::status(fs::path(narrow), error);
    // status reports a missing file as an error too; only other errors are failures.
    if (error && status.type() != fs::file_type::not_found)
        return hostResult(HostCode::kFileSystemError, {narrow, error.message()});
    exists = fs::exists(status);
    return ZEL::ZELResult_20_2();
}

bool SystemUtilities::isAbsolute(const icu::UnicodeString& path) {
    const std::string narrow = utf8(path);
    enter("isAbsolute", [&] { return std::string(narrow); });
    return fs::path(narrow).is_absolute();
}

icu::UnicodeString SystemUtilities::join(const ZEL::ZELSequence<icu::UnicodeString>& parts) {
    std::string args;
    fs::path joined;
    for (const icu::UnicodeString& part : parts) {
        const std::string narrow = utf8(part);
        args += (args.empty() ? "" : ",") + narrow;
        joined /= fs::path(narrow);
    }
    enter("join", [&] { return std::string(args); });
    return ustring(joined.string());
}

icu::UnicodeString SystemUtilities::normalize(const icu::UnicodeString& path) {
    const std::string narrow = utf8(path);
    enter("normalize", [&] { return std::string(narrow); });
    return ustring(fs::path(narrow).lexically_normal().string());
}

}  // namespace zelhost
