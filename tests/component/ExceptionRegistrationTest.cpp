// The component's modules register the user exception creators once each while the component is loaded.
#include <gtest/gtest.h>

#include <string>

#include "zel/ZELKernelInspection.h"

namespace {

struct Expected {
    const char* typeName;
    int64_t modules;
};

// Seven modules register the three common types; the two services and the task module add the type-code
// exception.
constexpr Expected kRegistrations[] = {
    {"ZEL.EOM.DependencyManagerException", 7},
    {"ZEL.Util.SystemUtils.FileNoAccessException", 7},
    {"ZEL.Util.SystemUtils.IncompatiblePathsException", 7},
    {"ZEL.Framework.Reflection.TypeCodeException", 3},
};

TEST(ComponentExceptionRegistrations, EveryModuleRegistersEachOfItsTypesOnce) {
    for (const Expected& expected : kRegistrations) {
        SCOPED_TRACE(expected.typeName);
        EXPECT_EQ(ZEL::Kernel::creatorRegistrations_20_2(expected.typeName), expected.modules);
        EXPECT_EQ(ZEL::Kernel::liveCreators_20_2(expected.typeName), expected.modules);
        EXPECT_EQ(ZEL::Kernel::creatorUnregistrations_20_2(expected.typeName), 0);
    }
}

}  // namespace
