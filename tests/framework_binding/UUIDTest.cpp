// Tests of the identifier derivation: every word of uuidFromDottedName against libuuid's version-3 UUID
// of the same name in the DNS namespace, at compile time and at run time, over names of many lengths.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/Identifiers.h"
#include "zel/ZELUUID.h"

namespace {

using ZEL::ZELUUID;
using ZELTest::hexWords;
using ZELTest::libuuidIdentifier;

// Computed by the compiler: the identifiers of the catalogue are constants.
static_assert(ZEL::uuidFromDottedName("ZEL.EOM.IEOMScenario") ==
              ZELUUID{0x86b78e33133736b4ULL, 0x8fe0b45c6cff7bdfULL});
static_assert(ZEL::uuidFromDottedName("ZEL.EOM.IEOMScenario") !=
              ZEL::uuidFromDottedName("ZEL.EOM.IEOMScenarioX"));

TEST(UUID, CheckValueOfTheScenarioInterface) {
    const std::string name = "ZEL.EOM.IEOMScenario";
    const ZELUUID expected{0x86b78e33133736b4ULL, 0x8fe0b45c6cff7bdfULL};
    EXPECT_EQ(ZEL::uuidFromDottedName(name), expected);
    EXPECT_EQ(libuuidIdentifier(name), expected);
}

// The interfaces of the catalogue, names of the records and sequences, and names with bytes above 0x7f.
const char* const kDottedNames[] = {
    "ZEL.EOM.IEOMAssembleProcess",
    "ZEL.EOM.IEOMBoundarySolution",
    "ZEL.EOM.IEOMChangeEntry",
    "ZEL.EOM.IEOMDependencyManager",
    "ZEL.EOM.IEOMGenerateProcess",
    "ZEL.EOM.IEOMGlobalProcessData",
    "ZEL.EOM.IEOMICEnvironment",
    "ZEL.EOM.IEOMInstance",
    "ZEL.EOM.IEOMJXRProcess",
    "ZEL.EOM.IEOMMechanismDiagonalRatios",
    "ZEL.EOM.IEOMMechanismRigidBodyModes",
    "ZEL.EOM.IEOMModel",
    "ZEL.EOM.IEOMModesScenario",
    "ZEL.EOM.IEOMObject",
    "ZEL.EOM.IEOMObjectFactory",
    "ZEL.EOM.IEOMObjectOperation",
    "ZEL.EOM.IEOMPAARecoverProcess",
    "ZEL.EOM.IEOMPAASolveBucklingProcess",
    "ZEL.EOM.IEOMPAASolveFrequencyResponseProcess",
    "ZEL.EOM.IEOMPAASolveModesProcess",
    "ZEL.EOM.IEOMProcessChangeEntry",
    "ZEL.EOM.IEOMProgressBar",
    "ZEL.EOM.IEOMProject",
    "ZEL.EOM.IEOMRawResultDataSet",
    "ZEL.EOM.IEOMResultControls",
    "ZEL.EOM.IEOMScenario",
    "ZEL.EOM.IEOMSimulationPartRep",
    "ZEL.EOM.IEOMSimulationSettings",
    "ZEL.EOM.IEOMSimulationStatus",
    "ZEL.EOM.IEOMStatus",
    "ZEL.EOM.IEOMUtility",
    "ZEL.EOM.IEOMValidation",
    "ZEL.EOM.IEOMValidationContainer",
    "ZEL.EOM.Results.ZELIResultAccess",
    "ZEL.EOM.Results.ZELIResultDebug",
    "ZEL.Framework.Remoting.ZELIRemotingControl",
    "ZEL.Framework.ZELIConfiguration",
    "ZEL.Framework.ZELIDistributedEventManager",
    "ZEL.Framework.ZELIEventListener",
    "ZEL.Framework.ZELIEventManager",
    "ZEL.Framework.ZELIKernelAccess",
    "ZEL.Framework.ZELIMsgTableManager",
    "ZEL.Framework.ZELIServiceProvider",
    "ZEL.Framework.ZELITask",
    "ZEL.JXR.Process.IProcessExtensionsErrorHandling",
    "ZEL.JXR.Process.IProcessExtensionsTransientData",
    "ZEL.JXR.ZELIJXRKestrun",
    "ZEL.JXR.ZELIJXRResources",
    "ZEL.JXR.ZELIJXRUserQuery",
    "ZEL.JXR.ZELIJXRUtility",
    "ZEL.JXR.ZELISimulationControl",
    "ZEL.PersistenceFW.CAEData.IModel",
    "ZEL.PersistenceFW.CAEData.IPersistenceSession",
    "ZEL.PersistenceFW.CAEData.IPersistentObject",
    "ZEL.PersistenceFW.CAEData.IPFW",
    "ZEL.PersistenceFW.CAEData.IProject",
    "ZEL.Util.SystemUtils.ZELIFileUtils",
    "ZEL.Util.SystemUtils.ZELIOSUtils",
    "ZEL.Util.SystemUtils.ZELIPathUtils",
    "ZEL.ZELIService",
    "ZEL.JXR.ProgressMessage",
    "ZEL.PersistenceFW.CAEData.GUIDSequence",
    "",
    ".",
    "a",
    "zel.eom.ieomscenario",
    "ZEL.Ünïcödé.Nämé",
    "\x7f\x80\xff",
};

TEST(UUID, BothWordsMatchLibuuidForATableOfNames) {
    for (const char* name : kDottedNames) {
        SCOPED_TRACE(name);
        const ZELUUID ours = ZEL::uuidFromDottedName(name);
        const ZELUUID theirs = libuuidIdentifier(name);
        EXPECT_EQ(ours.first, theirs.first) << hexWords(ours) << " vs " << hexWords(theirs);
        EXPECT_EQ(ours.second, theirs.second) << hexWords(ours) << " vs " << hexWords(theirs);
    }
}

// 16 namespace bytes come before the name, so lengths 39/40 and 47/48 (and each 64 beyond) sit on either
// side of the points where the padding needs another MD5 block.
TEST(UUID, NamesOfEveryLengthUpTo200MatchLibuuid) {
    const std::string alphabet = "ZEL.abcdefghijklmnopqrstuvwxyz.ABCDEFGHIJKLMNOPQRSTUVWXYZ.0123456789_";
    for (std::size_t length = 0; length <= 200; ++length) {
        std::string name;
        for (std::size_t i = 0; i < length; ++i) name += alphabet[(i * 7 + length) % alphabet.size()];
        SCOPED_TRACE("length " + std::to_string(length));
        const ZELUUID ours = ZEL::uuidFromDottedName(name);
        const ZELUUID theirs = libuuidIdentifier(name);
        EXPECT_EQ(ours.first, theirs.first);
        EXPECT_EQ(ours.second, theirs.second);
    }
}

TEST(UUID, CarriesVersionThreeAndTheRfcVariant) {
    for (const char* name : kDottedNames) {
        SCOPED_TRACE(name);
        const ZELUUID id = ZEL::uuidFromDottedName(name);
        EXPECT_EQ((id.first >> 12) & 0xf, 3u);
        EXPECT_EQ(id.second >> 62, 2u);
    }
}

// Identifiers match only when both words match.
TEST(UUID, EqualityNeedsBothWords) {
    const ZELUUID id = ZEL::uuidFromDottedName("ZEL.EOM.IEOMScenario");
    EXPECT_NE(id, (ZELUUID{id.first, id.second ^ 1}));
    EXPECT_NE(id, (ZELUUID{id.first ^ 1, id.second}));
    EXPECT_EQ(id, (ZELUUID{id.first, id.second}));
}

// The words are read from the text form: the first 16 digits, then the last 16.
TEST(UUID, WordsAreTheHalvesOfTheTextForm) {
    const ZELUUID id = ZEL::uuidFromDottedName("ZEL.EOM.IEOMScenario");
    EXPECT_EQ(hexWords(id), "86b78e33133736b4-8fe0b45c6cff7bdf");  // 86b78e33-1337-36b4-8fe0-b45c6cff7bdf
}

}  // namespace
