// Tests of the interface catalogue and the type identifiers: every identifier against libuuid, the naming
// rule against the interface types, uniqueness across the component, and matching by both words.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/Identifiers.h"
#include "zel/ZELException.h"
#include "zel/ZELFrameworkInterfaces.h"
#include "zel/ZELInterfaceCatalogue.h"
#include "zel/ZELSmartPointer.h"
#include "zel/ZELTypeIds.h"

namespace {

using ZEL::ZELUUID;
namespace Catalogue = ZEL::Catalogue;
using ZELTest::hexWords;
// The identifier as the naming rule defines it: libuuid's version-3 UUID of the name in the DNS namespace.
using ZELTest::libuuidIdentifier;

// The catalogue's dotted names, in the catalogue's order, written out independently of the header.
const std::vector<std::string_view> kCatalogueNames = {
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
};

// The tests below take libuuidIdentifier as their reference, so it is first held to one literal
// identifier. If the helper swapped the two words or read the bytes in another order, this test
// would fail too, which separates a broken helper from a wrong catalogue row.
TEST(Catalogue, LibuuidAgreesWithTheKnownCheckValue) {
    EXPECT_EQ(libuuidIdentifier("ZEL.EOM.IEOMScenario"),
              (ZELUUID{0x86b78e33133736b4ULL, 0x8fe0b45c6cff7bdfULL}));
}

TEST(Catalogue, EveryRowHasItsNameAndTheIdentifierOfItsName) {
    // Must be fatal: the loop runs to the size of kCatalogueNames and indexes kInterfaces with the
    // same i, so a shorter table would be read past its end.
    ASSERT_EQ(Catalogue::kInterfaces.size(), kCatalogueNames.size());
    for (std::size_t i = 0; i < kCatalogueNames.size(); ++i) {
        SCOPED_TRACE(kCatalogueNames[i]);
        // Rows are paired by position. An interface inserted in the middle of the header's table
        // needs its name at the same place in kCatalogueNames, or each later row is compared with
        // its neighbour's name.
        EXPECT_EQ(Catalogue::kInterfaces[i].name, kCatalogueNames[i]);
        const ZELUUID expected = libuuidIdentifier(kCatalogueNames[i]);
        // The words are compared separately so that a failure shows which half differs, and the
        // message adds the stored identifier in hex. The expected value is computed from the name
        // written in this test, not from the row's own name.
        EXPECT_EQ(Catalogue::kInterfaces[i].id.first, expected.first)
            << hexWords(Catalogue::kInterfaces[i].id);
        EXPECT_EQ(Catalogue::kInterfaces[i].id.second, expected.second)
            << hexWords(Catalogue::kInterfaces[i].id);
    }
}

// Pairs a name with the identifier declared for it. The name is a view and owns nothing, so rows
// must be built from string literals or other text that outlives the table.
struct NamedIdentifier {
    std::string_view dottedName;
    ZELUUID id;
};

// Identifiers outside the table that follow the same rule.
const std::vector<NamedIdentifier> kOtherNamedIdentifiers = {
    {"ZEL.ZELIService", ZEL::ZELInterfaceInfo<ZEL::ZELIServiceInterface>::id},
    {"ZEL.Framework.Scripting.ZELITypeProvider",
     ZEL::ZELInterfaceInfo<ZEL::Framework::Scripting::ZELITypeProviderInterface>::id},
    {"ZEL.JXR.ZELISimControlRegistration",
     ZEL::ZELInterfaceInfo<ZEL::JXR::ZELISimControlRegistrationInterface>::id},
    {"ZEL.Framework.ZELIServiceInfo", ZEL::ZELInterfaceInfo<ZEL::Framework::ZELIServiceInfoInterface>::id},
    {"ZEL.Framework.ZELITaskFactory", ZEL::ZELInterfaceInfo<ZEL::Framework::ZELITaskFactoryInterface>::id},
    {"ZEL.JXR.SimulationResult", ZEL::TypeIds::kSimulationResult},
    {"ZEL.PersistenceFW.CAEData.ProjectSpecification", ZEL::TypeIds::kProjectSpecification},
    {"ZEL.PersistenceFW.CAEData.ModelSpecificationSequence", ZEL::TypeIds::kModelSpecificationSequence},
    {"ZEL.PersistenceFW.CAEData.GUIDSequence", ZEL::TypeIds::kGUIDSequence},
    {"ZEL.JXR.ZELIJXRUserQuery", ZEL::TypeIds::kJXRUserQueryPointer},
};

TEST(Catalogue, OwnInterfacesAndNamedTypesFollowTheRule) {
    // The last row gives the rule a second use: ZEL.JXR.ZELIJXRUserQuery is a catalogue name as
    // well, so kJXRUserQueryPointer passes only if it equals the identifier derived from that
    // interface's name.
    for (const NamedIdentifier& row : kOtherNamedIdentifiers) {
        SCOPED_TRACE(row.dottedName);
        const ZELUUID expected = libuuidIdentifier(row.dottedName);
        EXPECT_EQ(row.id.first, expected.first);
        EXPECT_EQ(row.id.second, expected.second);
    }
}

// These two types are the exception to the naming rule: their identifier is one shared constant
// and is not derived from their names. It therefore cannot tell them apart, although their
// declared names still follow the rule and are checked with the others below.
TEST(Catalogue, ServiceAccessInterfacesShareTheFixedIdentifier) {
    EXPECT_EQ(ZEL::ZELInterfaceInfo<ZEL::JXR::ZELIKestrunServiceAccess>::id,
              ZEL::Framework::kServiceAccessInterfaceId);
    EXPECT_EQ(ZEL::ZELInterfaceInfo<ZEL::JXR::ZELIRmtNodeExecutorSvcServiceAccess>::id,
              ZEL::Framework::kServiceAccessInterfaceId);
}

// The type's qualified name as the compiler spells it; works for incomplete types.
template <class T>
constexpr std::string_view compilerTypeName() {
    // GCC and Clang put the template argument in this text, as in "[with T =
    // ZEL::EOM::IEOMScenarioInterface; ...]" or "[T = ZEL::EOM::IEOMScenarioInterface]". The name
    // starts right after "T = " and stops at the first ';' or ']', which covers both forms. It
    // suits class names, which hold neither character.
    constexpr std::string_view function = __PRETTY_FUNCTION__;
    constexpr std::string_view marker = "T = ";
    constexpr std::size_t begin = function.find(marker) + marker.size();
    constexpr std::size_t end = function.find_first_of(";]", begin);
    // The view points into the function-name text, which has static storage, so it stays valid
    // after the return.
    return function.substr(begin, end - begin);
}

// The naming rule applied to a type name: "::" becomes ".", and a trailing "Interface" goes.
std::string dottedNameOfType(std::string_view typeName) {
    std::string dotted;
    for (std::size_t i = 0; i < typeName.size(); ++i) {
        // At the last character substr yields a single character instead of failing, so no bounds
        // check is needed. On a match the extra increment skips the second colon: in "ZEL::EOM"
        // the match is at 3, one dot is added, and the loop goes on at 5.
        if (typeName.substr(i, 2) == "::") {
            dotted += '.';
            ++i;
        } else {
            dotted += typeName[i];
        }
    }
    constexpr std::string_view suffix = "Interface";
    // Only a trailing suffix goes, and the strict comparison keeps a name that consists of nothing
    // else. "ZEL.EOM.IEOMScenarioInterface" has 29 characters and is cut by 9 to the 20 of
    // "ZEL.EOM.IEOMScenario"; "ZEL.JXR.ZELIKestrunServiceAccess" stays whole.
    if (dotted.size() > suffix.size() && dotted.ends_with(suffix))
        dotted.resize(dotted.size() - suffix.size());
    return dotted;
}

// The argument serves only to deduce T... from the list type; its value is not read. Each type
// yields one pair, first the name derived from the C++ type, then the name its ZELInterfaceInfo
// declares, in list order.
template <class... T>
std::vector<std::pair<std::string, std::string_view>> ruleAndInfoNames(
    Catalogue::InterfaceList<T...> /*list*/) {
    return {{dottedNameOfType(compilerTypeName<T>()), ZEL::ZELInterfaceInfo<T>::name}...};
}

TEST(Catalogue, DottedNamesAreTheTypesNamespacePathAndClassNameWithoutInterface) {
    // Checks the compiler's spelling first. If it differed, for instance by a leading "class ",
    // the rows below would all fail for a reason that has nothing to do with the declared names.
    ASSERT_EQ(compilerTypeName<ZEL::EOM::IEOMScenarioInterface>(), "ZEL::EOM::IEOMScenarioInterface");
    auto rows = ruleAndInfoNames(Catalogue::Interfaces{});
    // Types that kCatalogueNames does not cover are listed by hand. The two service-access types
    // lack the "Interface" ending, so they also exercise the branch that leaves a name uncut.
    const auto own = ruleAndInfoNames(
        Catalogue::InterfaceList<ZEL::Framework::Scripting::ZELITypeProviderInterface,
                                 ZEL::JXR::ZELISimControlRegistrationInterface,
                                 ZEL::Framework::ZELIServiceInfoInterface,
                                 ZEL::Framework::ZELITaskFactoryInterface, ZEL::JXR::ZELIKestrunServiceAccess,
                                 ZEL::JXR::ZELIRmtNodeExecutorSvcServiceAccess>{});
    rows.insert(rows.end(), own.begin(), own.end());
    for (const auto& [byRule, declared] : rows) EXPECT_EQ(byRule, declared);
}

TEST(Catalogue, ScenarioInterfaceNameHasNoInterfaceSuffix) {
    using ScenarioPtr = ZEL::ZELSmartPointer<ZEL::EOM::IEOMScenarioInterface>;
    EXPECT_EQ(ScenarioPtr::getDefaultInterfaceName(), "ZEL.EOM.IEOMScenario");
    // A default-constructed pointer holds no object, yet it must report the name, so the name has
    // to come from the interface type.
    EXPECT_EQ(ScenarioPtr().getInterfaceName(), "ZEL.EOM.IEOMScenario");
}

// Implements nothing but the root interface; records the identifiers it is asked for.
class RecordingObject final : public ZEL::ZELIServiceInterface {
public:
    void addReference() override { ++references; }
    // Counts only and does not delete at zero, because the tests keep this object on the stack.
    // The status is set to null on each call, so the caller does not read an indeterminate value.
    void releaseReference(void** status) override {
        --references;
        *status = nullptr;
    }
    // Returns 0 and hands out this object when the identifier equals answerTo; otherwise it
    // returns 1 and leaves *out untouched. It takes no reference itself. The object is handed out
    // for whatever interface was asked although it implements only the root one, so a test must
    // not call that interface's own methods through the narrowed pointer.
    int32_t getInterface(const ZELUUID& id, void** out) override {
        // Recorded before the comparison, so refused requests appear in the list too.
        asked.push_back(id);
        if (answerTo.has_value() && *answerTo == id) {
            *out = this;
            return 0;
        }
        return 1;
    }
    std::string getImplementationName() override { return "ZEL.Test.RecordingObject"; }
    int64_t getInstanceID() override { return 1; }

    std::vector<ZELUUID> asked;
    // Empty by default, in which case every request is refused.
    std::optional<ZELUUID> answerTo;
    // Net count of adds minus releases, starting at 0 with no share for the test itself; 0 at the
    // end means that the pointers gave back what they took.
    int references = 0;
};

TEST(Catalogue, CastFailureMessageNamesTheScenarioInterfaceByItsDottedName) {
    // Declared before the service so that it is destroyed after it; the service may still release
    // it in its destructor. With answerTo left empty, the narrowing below is bound to be refused.
    RecordingObject object;
    ZEL::ZELIService service;
    service.attach(&object, false);
    try {
        ZEL::ZELSmartPointer<ZEL::EOM::IEOMScenarioInterface> scenario(service);
        FAIL() << "the narrowing did not raise";
    } catch (const ZEL::ZELSystemException_20& failure) {
        EXPECT_EQ(failure.getCode(), 2010000001);
        EXPECT_STREQ(
            failure.what(),
            "Cast from interface ZEL.ZELIService to ZEL.EOM.IEOMScenario failed. Object does not implement "
            "the desired interface.");
    }
    // Reset by hand because the destructor would run only after the count has been checked.
    service.reset();
    EXPECT_EQ(object.references, 0);
}

template <class... T>
void expectEveryInstanceAsksForItsCatalogueIdentifier(Catalogue::InterfaceList<T...> /*list*/) {
    // The check is a lambda so that a failing ASSERT, which returns from the enclosing function,
    // ends the check of one interface only and the fold goes on to the next. The type arrives
    // wrapped in std::type_identity because an abstract interface cannot be passed by value.
    auto check = [](auto typeTag) {
        using Interface = typename decltype(typeTag)::type;
        RecordingObject object;
        // Computed from the name and not read from ZELInterfaceInfo's id; otherwise a wrong
        // identifier would be compared with itself and pass.
        const ZELUUID expected = libuuidIdentifier(ZEL::ZELInterfaceInfo<Interface>::name);
        object.answerTo = expected;
        ZEL::ZELSmartPointer<Interface> pointer;
        pointer.attach(&object, true);
        // Fatal because asked[0] is read next. It also fixes that attaching asks the object
        // exactly once.
        ASSERT_EQ(object.asked.size(), 1u) << ZEL::ZELInterfaceInfo<Interface>::name;
        EXPECT_EQ(object.asked[0], expected) << ZEL::ZELInterfaceInfo<Interface>::name;
        EXPECT_FALSE(pointer.isEmpty()) << ZEL::ZELInterfaceInfo<Interface>::name;
        pointer.reset();
        EXPECT_EQ(object.references, 0);
    };
    (check(std::type_identity<T>{}), ...);
}

TEST(Catalogue, EverySmartPointerInstanceNarrowsByItsCatalogueIdentifier) {
    expectEveryInstanceAsksForItsCatalogueIdentifier(Catalogue::Interfaces{});
}

TEST(Catalogue, AnIdentifierMatchesOnlyWhenBothWordsMatch) {
    // The entry must be taken by reference: findInterface is expected to return the address of the
    // table row itself, and a copy would have a different address. That comparison also fails if
    // an earlier row has the same identifier.
    for (const Catalogue::Entry& entry : Catalogue::kInterfaces) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(Catalogue::findInterface(entry.id), &entry);
        // One flipped bit is the smallest difference, all bits flipped the largest. For the
        // scenario interface the second word 0x8fe0b45c6cff7bdf becomes 0x8fe0b45c6cff7bde here
        // and 0x701f4ba393008420 in the next line. The last line swaps the words, which catches a
        // comparison that ignores their order.
        EXPECT_EQ(Catalogue::findInterface({entry.id.first, entry.id.second ^ 1}), nullptr);
        EXPECT_EQ(Catalogue::findInterface({entry.id.first, ~entry.id.second}), nullptr);
        EXPECT_EQ(Catalogue::findInterface({entry.id.first ^ 1, entry.id.second}), nullptr);
        EXPECT_EQ(Catalogue::findInterface({entry.id.second, entry.id.first}), nullptr);
    }
}

TEST(Catalogue, ObjectAskedWithAnotherSecondWordDoesNotNarrow) {
    const ZELUUID scenario = ZEL::ZELInterfaceInfo<ZEL::EOM::IEOMScenarioInterface>::id;
    RecordingObject object;
    // The first word is the one the pointer will ask for and only the second differs, so an object
    // or pointer that compared just the first word would narrow here.
    object.answerTo = ZELUUID{scenario.first, scenario.second + 1};
    ZEL::ZELSmartPointer<ZEL::EOM::IEOMScenarioInterface> pointer;
    pointer.attach(&object, false);
    // A refused attach leaves the pointer empty and does not raise, unlike the construction from a
    // service above, which reports the refusal as an exception.
    EXPECT_TRUE(pointer.isEmpty());
    EXPECT_EQ(object.references, 0);
}

// Every identifier the component uses or answers, each once: the catalogue, the own interfaces (the two
// service-access interfaces share one), the kernel's framework interfaces, the named types and the fixed
// record and type-list identifiers. The user-query reference travels under its interface's identifier.
TEST(Catalogue, EveryIdentifierOfTheComponentIsUnique) {
    std::vector<std::pair<std::string, ZELUUID>> all;
    for (const auto& entry : Catalogue::kInterfaces) all.emplace_back(entry.name, entry.id);
    // The user-query row is left out because kInterfaces has already contributed that identifier;
    // adding it again would fail both the pairwise and the word check.
    for (const auto& row : kOtherNamedIdentifiers)
        if (row.dottedName != "ZEL.JXR.ZELIJXRUserQuery") all.emplace_back(row.dottedName, row.id);
    all.emplace_back("service access", ZEL::Framework::kServiceAccessInterfaceId);
    all.emplace_back("publisher", ZEL::ZELInterfaceInfo<ZEL::Framework::ZELIServicePublisherInterface>::id);
    all.emplace_back("factory", ZEL::ZELInterfaceInfo<ZEL::Framework::ZELIServiceFactoryInterface>::id);
    all.emplace_back("weak reference", ZEL::ZELInterfaceInfo<ZEL::Framework::ZELIWeakReferenceInterface>::id);
    all.emplace_back("weak reference support",
                     ZEL::ZELInterfaceInfo<ZEL::Framework::ZELIWeakReferenceSupportInterface>::id);
    const std::vector<std::pair<std::string, ZELUUID>> fixed = {
        {"ProgressMessage", ZEL::TypeIds::kProgressMessage},
        {"ProgressStatus", ZEL::TypeIds::kProgressStatus},
        {"RemoteNodeStatus", ZEL::TypeIds::kRemoteNodeStatus},
        {"ObjectId", ZEL::TypeIds::kObjectId},
        {"TaskProgress", ZEL::TypeIds::kTaskProgress},
        {"NodeCompletion", ZEL::TypeIds::kNodeCompletion},
        {"RmtNodeTaskInput", ZEL::TypeIds::kRmtNodeTaskInput},
        {"TaskRequest", ZEL::TypeIds::kTaskRequest},
        {"scenario list", ZEL::TypeIds::kScenarioList},
        {"Kestrun argument", ZEL::TypeIds::kKestrunArgument},
        {"EventRecord", ZEL::TypeIds::kEventRecord},
    };
    // The list above is written by hand, so this size check makes a new entry in kFixed fail here
    // until it is added to the list and takes part in the comparisons.
    EXPECT_EQ(fixed.size(), ZEL::TypeIds::kFixed.size());
    all.insert(all.end(), fixed.begin(), fixed.end());

    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_NE(all[i].second, ZELUUID{}) << all[i].first;
        // Starting at i + 1 compares each pair once and no identifier with itself. Unlike the word
        // check below, a failure here names both rows.
        for (std::size_t j = i + 1; j < all.size(); ++j)
            EXPECT_NE(all[i].second, all[j].second) << all[i].first << " and " << all[j].first;
    }
    // Distinct also when only one word is compared: no two identifiers share a word.
    std::set<uint64_t> words;
    // First and second words go into the same set, so a word that is first in one identifier and
    // second in another is caught, as is an identifier whose two words are equal. insert reports
    // false for a value already present, and the message names the later row.
    for (const auto& [name, id] : all) {
        EXPECT_TRUE(words.insert(id.first).second) << name;
        EXPECT_TRUE(words.insert(id.second).second) << name;
    }
}

struct ServiceRow {
    std::string_view service;
    std::string_view interfaceName;
    Catalogue::NarrowedFrom from;
};

TEST(Catalogue, ServicesFoundByNameAndTheirInterfaces) {
    using enum Catalogue::NarrowedFrom;
    // Order matters, as rows are compared by position; a SameObject row follows the LookUp row of
    // its service. Each interface name must also occur in kCatalogueNames, since its position
    // there is the index into kInterfaces: "ZEL.EOM.IEOMObjectFactory" is at 14, so the lookup
    // must return the address of kInterfaces[14]. A name absent from that list would give an index
    // one past the end.
    const std::vector<ServiceRow> expected = {
        {"ZEL.EOM.EOMCore", "ZEL.EOM.IEOMObjectFactory", LookUp},
        {"ZEL.PersistenceFW.CAEData.PFW", "ZEL.PersistenceFW.CAEData.IPFW", LookUp},
        {"ZEL.Framework.EventManager", "ZEL.Framework.ZELIEventManager", LookUp},
        {"ZEL.Framework.EventManager", "ZEL.Framework.ZELIDistributedEventManager", SameObject},
        {"ZEL.JXR.JXRUtility", "ZEL.JXR.ZELIJXRUtility", LookUp},
        {"ZEL.Util.SystemUtils", "ZEL.Util.SystemUtils.ZELIFileUtils", LookUp},
        {"ZEL.Util.SystemUtils", "ZEL.Util.SystemUtils.ZELIPathUtils", SameObject},
        {"ZEL.Util.SystemUtils", "ZEL.Util.SystemUtils.ZELIOSUtils", SameObject},
        {"ZEL.Framework.MessageDispatcher", "ZEL.Framework.ZELIMsgTableManager", LookUp},
        {"ZEL.Framework.ServiceManager", "ZEL.Framework.Remoting.ZELIRemotingControl", LookUp},
        {"ZEL.JXR.Resources", "ZEL.JXR.ZELIJXRResources", LookUp},
        {"ZEL.JXR.Results", "ZEL.EOM.Results.ZELIResultAccess", LookUp},
        {"ZEL.EOM.Results", "ZEL.EOM.Results.ZELIResultDebug", LookUp},
    };
    // Fatal for the same reason as in the row test: the loop indexes kServicesByName up to the
    // expected size.
    ASSERT_EQ(Catalogue::kServicesByName.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Catalogue::ServiceNarrowing& row = Catalogue::kServicesByName[i];
        SCOPED_TRACE(expected[i].interfaceName);
        EXPECT_EQ(row.serviceName, expected[i].service);
        EXPECT_EQ(row.narrowedTo.name, expected[i].interfaceName);
        EXPECT_EQ(row.from, expected[i].from);
        // Every interface a service is narrowed to is a catalogue row.
        EXPECT_EQ(Catalogue::findInterface(row.narrowedTo.id),
                  &Catalogue::kInterfaces[std::distance(
                      kCatalogueNames.begin(),
                      std::find(kCatalogueNames.begin(), kCatalogueNames.end(), expected[i].interfaceName))]);
    }
}

}  // namespace
