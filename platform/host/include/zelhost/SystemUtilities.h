// The host's "ZEL.Util.SystemUtils": file, path and operating-system utilities on the real file system.
#pragma once

#include "zel/host/SystemUtils.h"
#include "zelhost/HostObject.h"

namespace zelhost {

class SystemUtilities final : public HostObject<ZEL::Util::SystemUtils::ZELIFileUtilsInterface,
                                                ZEL::Util::SystemUtils::ZELIPathUtilsInterface,
                                                ZEL::Util::SystemUtils::ZELIOSUtilsInterface> {
public:
    explicit SystemUtilities(World& world);

    // A path that the file system cannot answer for (other than by "not there") fails and leaves exists as
    // it was.
    ZEL::ZELResult_20_2 exists(const icu::UnicodeString& path, bool& exists) override;
    bool isAbsolute(const icu::UnicodeString& path) override;
    // Later absolute parts replace what came before, as the platform's path joining does.
    icu::UnicodeString join(const ZEL::ZELSequence<icu::UnicodeString>& parts) override;
    // Lexical: "." and "a/.." parts go, nothing is looked up on disk.
    icu::UnicodeString normalize(const icu::UnicodeString& path) override;

private:
    ~SystemUtilities() override = default;
};

}  // namespace zelhost
