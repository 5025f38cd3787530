// The interface catalogue: every interface the component narrows to or implements, with its dotted name
// and 128-bit identifier, and the services found by name with the interfaces they are narrowed to.
// Only declarations and traits live here, so that interface definitions can include it freely.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "zel/ZELFrameworkInterfaces.h"
#include "zel/ZELIServiceInterface.h"
#include "zel/ZELUUID.h"

namespace ZEL::EOM {
// Incomplete types are enough here, because ZELInterfaceInfo and InterfaceList use an interface
// only as a template argument and never need its size or members. The namespace and spelling must
// match the real definition: a class declared in another namespace is a different type, and the
// name and identifier would then belong to that type instead.
class IEOMAssembleProcessInterface;
class IEOMBoundarySolutionInterface;
class IEOMChangeEntryInterface;
class IEOMDependencyManagerInterface;
class IEOMGenerateProcessInterface;
class IEOMGlobalProcessDataInterface;
class IEOMICEnvironmentInterface;
class IEOMInstanceInterface;
class IEOMJXRProcessInterface;
class IEOMMechanismDiagonalRatiosInterface;
class IEOMMechanismRigidBodyModesInterface;
class IEOMModelInterface;
class IEOMModesScenarioInterface;
class IEOMObjectInterface;
class IEOMObjectFactoryInterface;
class IEOMObjectOperationInterface;
class IEOMPAARecoverProcessInterface;
class IEOMPAASolveBucklingProcessInterface;
class IEOMPAASolveFrequencyResponseProcessInterface;
class IEOMPAASolveModesProcessInterface;
class IEOMProcessChangeEntryInterface;
class IEOMProgressBarInterface;
class IEOMProjectInterface;
class IEOMRawResultDataSetInterface;
class IEOMResultControlsInterface;
class IEOMScenarioInterface;
class IEOMSimulationPartRepInterface;
class IEOMSimulationSettingsInterface;
class IEOMSimulationStatusInterface;
class IEOMStatusInterface;
class IEOMUtilityInterface;
class IEOMValidationInterface;
class IEOMValidationContainerInterface;
}  // namespace ZEL::EOM

namespace ZEL::EOM::Results {
class ZELIResultAccessInterface;
class ZELIResultDebugInterface;
}  // namespace ZEL::EOM::Results

namespace ZEL::Framework::Remoting {
class ZELIRemotingControlInterface;
}  // namespace ZEL::Framework::Remoting

namespace ZEL::Framework::Scripting {
class ZELITypeProviderInterface;
}  // namespace ZEL::Framework::Scripting

namespace ZEL::Framework {
class ZELIConfigurationInterface;
class ZELIDistributedEventManagerInterface;
class ZELIEventListenerInterface;
class ZELIEventManagerInterface;
class ZELIMsgTableManagerInterface;
class ZELITaskInterface;
// This interface and ZELITaskFactoryInterface are listed in OwnInterfaces, not in Interfaces, so
// findInterface has no row for them.
class ZELIServiceInfoInterface;
class ZELITaskFactoryInterface;
}  // namespace ZEL::Framework

namespace ZEL::JXR::Process {
class IProcessExtensionsErrorHandlingInterface;
class IProcessExtensionsTransientDataInterface;
}  // namespace ZEL::JXR::Process

namespace ZEL::JXR {
class ZELIJXRKestrunInterface;
class ZELIJXRResourcesInterface;
class ZELIJXRUserQueryInterface;
class ZELIJXRUtilityInterface;
class ZELISimulationControlInterface;
class ZELISimControlRegistrationInterface;
// Unlike the other classes declared here, this one and the next get a hand-written
// ZELInterfaceInfo below, because ZEL_INTERFACE_INFO would derive an identifier from the name.
class ZELIKestrunServiceAccess;
class ZELIRmtNodeExecutorSvcServiceAccess;
}  // namespace ZEL::JXR

namespace ZEL::PersistenceFW::CAEData {
class IModelInterface;
class IPersistenceSessionInterface;
class IPersistentObjectInterface;
class IPFWInterface;
class IProjectInterface;
}  // namespace ZEL::PersistenceFW::CAEData

namespace ZEL::Util::SystemUtils {
class ZELIFileUtilsInterface;
class ZELIOSUtilsInterface;
class ZELIPathUtilsInterface;
}  // namespace ZEL::Util::SystemUtils

/// The catalogue's interfaces, by dotted name. ZELIKernelAccess and ZELIServiceProvider are declared
/// with the kernel's interfaces (zel/ZELFrameworkInterfaces.h).
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMAssembleProcessInterface, "ZEL.EOM.IEOMAssembleProcess");
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMBoundarySolutionInterface, "ZEL.EOM.IEOMBoundarySolution");
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMChangeEntryInterface, "ZEL.EOM.IEOMChangeEntry");
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMDependencyManagerInterface, "ZEL.EOM.IEOMDependencyManager");
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMGenerateProcessInterface, "ZEL.EOM.IEOMGenerateProcess");
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMGlobalProcessDataInterface, "ZEL.EOM.IEOMGlobalProcessData");
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMICEnvironmentInterface, "ZEL.EOM.IEOMICEnvironment");
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMInstanceInterface, "ZEL.EOM.IEOMInstance");
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMJXRProcessInterface, "ZEL.EOM.IEOMJXRProcess");
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMMechanismDiagonalRatiosInterface, "ZEL.EOM.IEOMMechanismDiagonalRatios");
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMMechanismRigidBodyModesInterface, "ZEL.EOM.IEOMMechanismRigidBodyModes");
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMModelInterface, "ZEL.EOM.IEOMModel");
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMModesScenarioInterface, "ZEL.EOM.IEOMModesScenario");
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMObjectInterface, "ZEL.EOM.IEOMObject");
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMObjectFactoryInterface, "ZEL.EOM.IEOMObjectFactory");
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMObjectOperationInterface, "ZEL.EOM.IEOMObjectOperation");
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMPAARecoverProcessInterface, "ZEL.EOM.IEOMPAARecoverProcess");
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMPAASolveBucklingProcessInterface, "ZEL.EOM.IEOMPAASolveBucklingProcess");
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMPAASolveFrequencyResponseProcessInterface,
                   "ZEL.EOM.IEOMPAASolveFrequencyResponseProcess");
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMPAASolveModesProcessInterface, "ZEL.EOM.IEOMPAASolveModesProcess");
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMProcessChangeEntryInterface, "ZEL.EOM.IEOMProcessChangeEntry");
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMProgressBarInterface, "ZEL.EOM.IEOMProgressBar");
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMProjectInterface, "ZEL.EOM.IEOMProject");
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMRawResultDataSetInterface, "ZEL.EOM.IEOMRawResultDataSet");
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMResultControlsInterface, "ZEL.EOM.IEOMResultControls");
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMScenarioInterface, "ZEL.EOM.IEOMScenario");
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMSimulationPartRepInterface, "ZEL.EOM.IEOMSimulationPartRep");
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMSimulationSettingsInterface, "ZEL.EOM.IEOMSimulationSettings");
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMSimulationStatusInterface, "ZEL.EOM.IEOMSimulationStatus");
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMStatusInterface, "ZEL.EOM.IEOMStatus");
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMUtilityInterface, "ZEL.EOM.IEOMUtility");
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMValidationInterface, "ZEL.EOM.IEOMValidation");
ZEL_INTERFACE_INFO(ZEL::EOM::IEOMValidationContainerInterface, "ZEL.EOM.IEOMValidationContainer");
ZEL_INTERFACE_INFO(ZEL::EOM::Results::ZELIResultAccessInterface, "ZEL.EOM.Results.ZELIResultAccess");
ZEL_INTERFACE_INFO(ZEL::EOM::Results::ZELIResultDebugInterface, "ZEL.EOM.Results.ZELIResultDebug");
ZEL_INTERFACE_INFO(ZEL::Framework::Remoting::ZELIRemotingControlInterface,
                   "ZEL.Framework.Remoting.ZELIRemotingControl");
ZEL_INTERFACE_INFO(ZEL::Framework::ZELIConfigurationInterface, "ZEL.Framework.ZELIConfiguration");
ZEL_INTERFACE_INFO(ZEL::Framework::ZELIDistributedEventManagerInterface,
                   "ZEL.Framework.ZELIDistributedEventManager");
ZEL_INTERFACE_INFO(ZEL::Framework::ZELIEventListenerInterface, "ZEL.Framework.ZELIEventListener");
ZEL_INTERFACE_INFO(ZEL::Framework::ZELIEventManagerInterface, "ZEL.Framework.ZELIEventManager");
ZEL_INTERFACE_INFO(ZEL::Framework::ZELIMsgTableManagerInterface, "ZEL.Framework.ZELIMsgTableManager");
ZEL_INTERFACE_INFO(ZEL::Framework::ZELITaskInterface, "ZEL.Framework.ZELITask");
ZEL_INTERFACE_INFO(ZEL::JXR::Process::IProcessExtensionsErrorHandlingInterface,
                   "ZEL.JXR.Process.IProcessExtensionsErrorHandling");
ZEL_INTERFACE_INFO(ZEL::JXR::Process::IProcessExtensionsTransientDataInterface,
                   "ZEL.JXR.Process.IProcessExtensionsTransientData");
ZEL_INTERFACE_INFO(ZEL::JXR::ZELIJXRKestrunInterface, "ZEL.JXR.ZELIJXRKestrun");
ZEL_INTERFACE_INFO(ZEL::JXR::ZELIJXRResourcesInterface, "ZEL.JXR.ZELIJXRResources");
ZEL_INTERFACE_INFO(ZEL::JXR::ZELIJXRUserQueryInterface, "ZEL.JXR.ZELIJXRUserQuery");
ZEL_INTERFACE_INFO(ZEL::JXR::ZELIJXRUtilityInterface, "ZEL.JXR.ZELIJXRUtility");
ZEL_INTERFACE_INFO(ZEL::JXR::ZELISimulationControlInterface, "ZEL.JXR.ZELISimulationControl");
ZEL_INTERFACE_INFO(ZEL::PersistenceFW::CAEData::IModelInterface, "ZEL.PersistenceFW.CAEData.IModel");
ZEL_INTERFACE_INFO(ZEL::PersistenceFW::CAEData::IPersistenceSessionInterface,
                   "ZEL.PersistenceFW.CAEData.IPersistenceSession");
ZEL_INTERFACE_INFO(ZEL::PersistenceFW::CAEData::IPersistentObjectInterface,
                   "ZEL.PersistenceFW.CAEData.IPersistentObject");
ZEL_INTERFACE_INFO(ZEL::PersistenceFW::CAEData::IPFWInterface, "ZEL.PersistenceFW.CAEData.IPFW");
ZEL_INTERFACE_INFO(ZEL::PersistenceFW::CAEData::IProjectInterface, "ZEL.PersistenceFW.CAEData.IProject");
ZEL_INTERFACE_INFO(ZEL::Util::SystemUtils::ZELIFileUtilsInterface, "ZEL.Util.SystemUtils.ZELIFileUtils");
ZEL_INTERFACE_INFO(ZEL::Util::SystemUtils::ZELIOSUtilsInterface, "ZEL.Util.SystemUtils.ZELIOSUtils");
ZEL_INTERFACE_INFO(ZEL::Util::SystemUtils::ZELIPathUtilsInterface, "ZEL.Util.SystemUtils.ZELIPathUtils");

/// The component's own interfaces that follow the naming rule.
ZEL_INTERFACE_INFO(ZEL::Framework::Scripting::ZELITypeProviderInterface,
                   "ZEL.Framework.Scripting.ZELITypeProvider");
ZEL_INTERFACE_INFO(ZEL::JXR::ZELISimControlRegistrationInterface, "ZEL.JXR.ZELISimControlRegistration");
ZEL_INTERFACE_INFO(ZEL::Framework::ZELIServiceInfoInterface, "ZEL.Framework.ZELIServiceInfo");
ZEL_INTERFACE_INFO(ZEL::Framework::ZELITaskFactoryInterface, "ZEL.Framework.ZELITaskFactory");

/// Both services' service-access interfaces answer the one fixed service-access identifier.
template <>
struct ZEL::ZELInterfaceInfo<ZEL::JXR::ZELIKestrunServiceAccess> {
    // This name is only a label. The identifier beneath is not computed from it, so changing the
    // text leaves the identifier as it was.
    static constexpr std::string_view name = "ZEL.JXR.ZELIKestrunServiceAccess";
    static constexpr ::ZEL::ZELUUID id = ::ZEL::Framework::kServiceAccessInterfaceId;
};
template <>
struct ZEL::ZELInterfaceInfo<ZEL::JXR::ZELIRmtNodeExecutorSvcServiceAccess> {
    static constexpr std::string_view name = "ZEL.JXR.ZELIRmtNodeExecutorSvcServiceAccess";
    static constexpr ::ZEL::ZELUUID id = ::ZEL::Framework::kServiceAccessInterfaceId;
};

namespace ZEL::Catalogue {

// Carries a set of interface types purely in its template arguments. An object of it holds no data
// and exists so that entriesOf can deduce the types from its argument.
template <class... T>
struct InterfaceList {
    static constexpr std::size_t size = sizeof...(T);
};

// The value form of ZELInterfaceInfo<T>. With the C++ type gone, rows for unrelated interfaces can
// share one array and be compared at run time.
struct Entry {
    // A view, not a copy. The rows made by entryOf point at string literals, which live as long as
    // the program; a row built from a temporary string would be left dangling.
    std::string_view name;
    ZELUUID id;
};

// Turns an interface type into its row. T may still be incomplete, but it must have a
// ZELInterfaceInfo specialisation.
template <class T>
constexpr Entry entryOf() {
    return {ZELInterfaceInfo<T>::name, ZELInterfaceInfo<T>::id};
}

// The parameter is unnamed because only its type matters: it supplies T..., and the number of
// types becomes the array length, so a list and its array cannot differ in size.
template <class... T>
constexpr std::array<Entry, sizeof...(T)> entriesOf(InterfaceList<T...> /*list*/) {
    // The expansion keeps the order of the list, so row i describes the i-th type. The order check
    // on kInterfaces therefore really tests the order in which Interfaces is written.
    return {entryOf<T>()...};
}

/// The interfaces narrowed to through a smart pointer, in dotted-name order.
using Interfaces = InterfaceList<
    EOM::IEOMAssembleProcessInterface, EOM::IEOMBoundarySolutionInterface, EOM::IEOMChangeEntryInterface,
    EOM::IEOMDependencyManagerInterface, EOM::IEOMGenerateProcessInterface,
    EOM::IEOMGlobalProcessDataInterface, EOM::IEOMICEnvironmentInterface, EOM::IEOMInstanceInterface,
    EOM::IEOMJXRProcessInterface, EOM::IEOMMechanismDiagonalRatiosInterface,
    EOM::IEOMMechanismRigidBodyModesInterface, EOM::IEOMModelInterface, EOM::IEOMModesScenarioInterface,
    EOM::IEOMObjectInterface, EOM::IEOMObjectFactoryInterface, EOM::IEOMObjectOperationInterface,
    EOM::IEOMPAARecoverProcessInterface, EOM::IEOMPAASolveBucklingProcessInterface,
    EOM::IEOMPAASolveFrequencyResponseProcessInterface, EOM::IEOMPAASolveModesProcessInterface,
    EOM::IEOMProcessChangeEntryInterface, EOM::IEOMProgressBarInterface, EOM::IEOMProjectInterface,
    EOM::IEOMRawResultDataSetInterface, EOM::IEOMResultControlsInterface, EOM::IEOMScenarioInterface,
    EOM::IEOMSimulationPartRepInterface, EOM::IEOMSimulationSettingsInterface,
    EOM::IEOMSimulationStatusInterface, EOM::IEOMStatusInterface, EOM::IEOMUtilityInterface,
    EOM::IEOMValidationInterface, EOM::IEOMValidationContainerInterface,
    EOM::Results::ZELIResultAccessInterface, EOM::Results::ZELIResultDebugInterface,
    Framework::Remoting::ZELIRemotingControlInterface, Framework::ZELIConfigurationInterface,
    Framework::ZELIDistributedEventManagerInterface, Framework::ZELIEventListenerInterface,
    Framework::ZELIEventManagerInterface, Framework::ZELIKernelAccessInterface,
    Framework::ZELIMsgTableManagerInterface, Framework::ZELIServiceProviderInterface,
    Framework::ZELITaskInterface, JXR::Process::IProcessExtensionsErrorHandlingInterface,
    JXR::Process::IProcessExtensionsTransientDataInterface, JXR::ZELIJXRKestrunInterface,
    JXR::ZELIJXRResourcesInterface, JXR::ZELIJXRUserQueryInterface, JXR::ZELIJXRUtilityInterface,
    JXR::ZELISimulationControlInterface, PersistenceFW::CAEData::IModelInterface,
    PersistenceFW::CAEData::IPersistenceSessionInterface, PersistenceFW::CAEData::IPersistentObjectInterface,
    PersistenceFW::CAEData::IPFWInterface, PersistenceFW::CAEData::IProjectInterface,
    Util::SystemUtils::ZELIFileUtilsInterface, Util::SystemUtils::ZELIOSUtilsInterface,
    Util::SystemUtils::ZELIPathUtilsInterface>;

/// The interfaces only the component implements; the two service-access entries share one identifier.
using OwnInterfaces =
    InterfaceList<Framework::Scripting::ZELITypeProviderInterface, JXR::ZELISimControlRegistrationInterface,
                  Framework::ZELIServiceInfoInterface, Framework::ZELITaskFactoryInterface,
                  JXR::ZELIKestrunServiceAccess, JXR::ZELIRmtNodeExecutorSvcServiceAccess>;

// Being inline, this is one object shared by all source files that include the header, so a row's
// address is the same in each of them. Being constexpr, it can be tested by the assertions at the
// end.
inline constexpr auto kInterfaces = entriesOf(Interfaces{});
// Kept apart from kInterfaces because its rows could not pass the same check: the last two share
// an identifier, and "ZEL.JXR.ZELISimControlRegistration" stands before
// "ZEL.Framework.ZELIServiceInfo".
inline constexpr auto kOwnInterfaces = entriesOf(OwnInterfaces{});

/// The catalogue row of an identifier, or null; both words must match.
constexpr const Entry* findInterface(const ZELUUID& id) {
    // A linear scan from the first row. Identifiers in kInterfaces are asserted to be distinct, so
    // at most one row can match and the order of the rows does not affect the answer. The pointer
    // returned refers to static storage: it stays valid and is not to be freed.
    for (const Entry& entry : kInterfaces)
        if (entry.id == id) return &entry;
    // Having a ZELInterfaceInfo is not enough to be found. ZELIServicePublisherInterface has one,
    // for example, but is not listed in Interfaces, and kOwnInterfaces is not searched, so callers
    // must be ready for null.
    return nullptr;
}

/// How the component reaches an interface of a service found by name: narrowed from the look-up's answer,
/// or narrowed further from the object already narrowed to the row's first interface.
enum class NarrowedFrom { LookUp, SameObject };

// One row per pair of service and interface, so a service name may repeat: "ZEL.Util.SystemUtils"
// takes three rows, one LookUp and two SameObject. The 13 rows of the table cover ten services.
struct ServiceNarrowing {
    std::string_view serviceName;
    // Cannot be worked out from the service name: "ZEL.JXR.Results" is narrowed to
    // "ZEL.EOM.Results.ZELIResultAccess", in another namespace.
    Entry narrowedTo;
    // SameObject makes sense only together with the LookUp row of the same service. In the table
    // that row comes first, so keep a service's rows together and in that order.
    NarrowedFrom from;
};

/// The services found by name. The component writes the names as literals where it looks them up.
inline constexpr std::array<ServiceNarrowing, 13> kServicesByName = {{
    {"ZEL.EOM.EOMCore", entryOf<EOM::IEOMObjectFactoryInterface>(), NarrowedFrom::LookUp},
    {"ZEL.PersistenceFW.CAEData.PFW", entryOf<PersistenceFW::CAEData::IPFWInterface>(), NarrowedFrom::LookUp},
    {"ZEL.Framework.EventManager", entryOf<Framework::ZELIEventManagerInterface>(), NarrowedFrom::LookUp},
    {"ZEL.Framework.EventManager", entryOf<Framework::ZELIDistributedEventManagerInterface>(),
     NarrowedFrom::SameObject},
    {"ZEL.JXR.JXRUtility", entryOf<JXR::ZELIJXRUtilityInterface>(), NarrowedFrom::LookUp},
    {"ZEL.Util.SystemUtils", entryOf<Util::SystemUtils::ZELIFileUtilsInterface>(), NarrowedFrom::LookUp},
    {"ZEL.Util.SystemUtils", entryOf<Util::SystemUtils::ZELIPathUtilsInterface>(), NarrowedFrom::SameObject},
    {"ZEL.Util.SystemUtils", entryOf<Util::SystemUtils::ZELIOSUtilsInterface>(), NarrowedFrom::SameObject},
    {"ZEL.Framework.MessageDispatcher", entryOf<Framework::ZELIMsgTableManagerInterface>(),
     NarrowedFrom::LookUp},
    {"ZEL.Framework.ServiceManager", entryOf<Framework::Remoting::ZELIRemotingControlInterface>(),
     NarrowedFrom::LookUp},
    {"ZEL.JXR.Resources", entryOf<JXR::ZELIJXRResourcesInterface>(), NarrowedFrom::LookUp},
    {"ZEL.JXR.Results", entryOf<EOM::Results::ZELIResultAccessInterface>(), NarrowedFrom::LookUp},
    {"ZEL.EOM.Results", entryOf<EOM::Results::ZELIResultDebugInterface>(), NarrowedFrom::LookUp},
}};

namespace Detail {

/// The catalogue is ordered by name regardless of case ("IPFW" after "IPersistentObject").
constexpr bool lessIgnoringCase(std::string_view a, std::string_view b) {
    // Maps only the ASCII letters A to Z and leaves dots and other characters alone. std::tolower
    // would not do, as it depends on the locale and is not constexpr. For 'F' the sum is 70 - 65 +
    // 97 = 102, which is 'f'; it is computed as int, hence the cast back to char.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The first differing character decides. "IPersistentObject" and "IPFW" part at the third
    // letter, where 'e' (101) is less than 'f' (102), so "IPersistentObject" comes first.
    // Comparing raw characters would reverse them, since 'F' is 70.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return lower(a[i]) < lower(b[i]);
    // Reached when one name is a prefix of the other or both are equal apart from case. The
    // shorter goes first, so "ZEL.EOM.IEOMObject" (18 characters) precedes
    // "ZEL.EOM.IEOMObjectFactory" (25). Equal lengths give false, which keeps the order strict.
    return a.size() < b.size();
}

// Tests two rules in one pass: names strictly ascending, for which comparing neighbours is enough,
// and identifiers distinct, for which every pair must be compared because they follow no order.
template <std::size_t N>
constexpr bool inNameOrderWithDistinctIds(const std::array<Entry, N>& entries) {
    for (std::size_t i = 0; i < N; ++i) {
        // The test i > 0 must come first: at i = 0, i - 1 would wrap round to the largest size_t
        // and index outside the array. Negating a strict comparison also rejects equal neighbours,
        // so a type listed twice in succession fails here.
        if (i > 0 && !lessIgnoringCase(entries[i - 1].name, entries[i].name)) return false;
        // Starting at i + 1 compares each pair once and no row with itself. For 59 rows that is 59
        // * 58 / 2 = 1711 comparisons, all made by the compiler when used in the assertion below.
        for (std::size_t j = i + 1; j < N; ++j)
            if (entries[i].id == entries[j].id) return false;
    }
    // An array with no rows or a single row also ends here, as there is nothing to compare.
    return true;
}

}  // namespace Detail

// Pins the catalogue's size: 57 interfaces named in this header plus ZELIKernelAccess and
// ZELIServiceProvider. Adding or removing a type in Interfaces means changing this number too. A
// new ZEL_INTERFACE_INFO line alone does not alter the count, as the type must also be put in the
// list.
static_assert(kInterfaces.size() == 59);
// Stops the build when a type is inserted out of name order or when two names yield the same
// identifier. The second case matters to findInterface, which returns the first match and would
// hide the later row.
static_assert(Detail::inNameOrderWithDistinctIds(kInterfaces));

}  // namespace ZEL::Catalogue
