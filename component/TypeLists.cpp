// The two type lists, one getter per entry; identifier-based type codes are cached once per type for the
// component's life.
#include "component/TypeLists.h"

#include <array>
#include <span>

#include "zel/ZELInterfaceCatalogue.h"
#include "zel/ZELRecordIO.h"
#include "zel/ZELTypeIds.h"
#include "zel/host/FrameworkServices.h"

namespace ZEL::JXR::Generated {

namespace {

using Getter = ZELTypeCode_20_2 (*)();

// Empty until first use; each destructor gives the cache's reference back at unload.
constinit CachedTypeCode kestrunInterfaceTC{ZELInterfaceInfo<ZELIJXRKestrunInterface>::id};
// constinit makes the compiler reject any of these objects that would need run-time
// initialisation, so they are ready before other static initialisers run.
constinit CachedTypeCode simControlRegistrationTC{ZELInterfaceInfo<ZELISimControlRegistrationInterface>::id};
constinit CachedTypeCode eventListenerTC{ZELInterfaceInfo<Framework::ZELIEventListenerInterface>::id};
// Shared by both services: it stands in entry 3 of the scenario runner's list and in entry 1 of
// the executor's.
constinit CachedTypeCode typeProviderTC{
    ZELInterfaceInfo<Framework::Scripting::ZELITypeProviderInterface>::id};
constinit CachedTypeCode simulationControlTC{ZELInterfaceInfo<ZELISimulationControlInterface>::id};
// Types that are not interfaces take their identifier from TypeIds; the interface types take
// theirs from ZELInterfaceInfo.
constinit CachedTypeCode scenarioListTC{TypeIds::kScenarioList};
constinit CachedTypeCode statusInterfaceTC{ZELInterfaceInfo<EOM::IEOMStatusInterface>::id};
constinit CachedTypeCode kestrunArgumentTC{TypeIds::kKestrunArgument};
constinit CachedTypeCode eventRecordTC{TypeIds::kEventRecord};
constinit CachedTypeCode guidSequenceTC{TypeIds::kGUIDSequence};
constinit CachedTypeCode modelSpecificationSequenceTC{TypeIds::kModelSpecificationSequence};
constinit CachedTypeCode projectSpecificationTC{TypeIds::kProjectSpecification};
// This entry and the two after it are used only by the remote node executor's list.
constinit CachedTypeCode taskFactoryTC{ZELInterfaceInfo<Framework::ZELITaskFactoryInterface>::id};
constinit CachedTypeCode taskInterfaceTC{ZELInterfaceInfo<Framework::ZELITaskInterface>::id};
constinit CachedTypeCode taskRequestTC{TypeIds::kTaskRequest};

// These wrappers give each cached code the plain function signature that the tables need, so
// cached types and the kernel's own getTC functions can stand side by side. Because a table holds
// functions rather than type codes, it can be constexpr, and no type code is fetched until a list
// is requested.
ZELTypeCode_20_2 getTC_ZELIJXRKestrun() { return kestrunInterfaceTC.get(); }
ZELTypeCode_20_2 getTC_ZELISimControlRegistration() { return simControlRegistrationTC.get(); }
ZELTypeCode_20_2 getTC_ZELIEventListener() { return eventListenerTC.get(); }
ZELTypeCode_20_2 getTC_ZELITypeProvider() { return typeProviderTC.get(); }
ZELTypeCode_20_2 getTC_ZELISimulationControl() { return simulationControlTC.get(); }
ZELTypeCode_20_2 getTC_ScenarioList() { return scenarioListTC.get(); }
ZELTypeCode_20_2 getTC_IEOMStatus() { return statusInterfaceTC.get(); }
ZELTypeCode_20_2 getTC_KestrunArgument() { return kestrunArgumentTC.get(); }
ZELTypeCode_20_2 getTC_EventRecord() { return eventRecordTC.get(); }
ZELTypeCode_20_2 getTC_GUIDSequence() { return guidSequenceTC.get(); }
ZELTypeCode_20_2 getTC_ModelSpecificationSequence() { return modelSpecificationSequenceTC.get(); }
ZELTypeCode_20_2 getTC_ProjectSpecification() { return projectSpecificationTC.get(); }
ZELTypeCode_20_2 getTC_ZELITaskFactory() { return taskFactoryTC.get(); }
ZELTypeCode_20_2 getTC_ZELITask() { return taskInterfaceTC.get(); }
ZELTypeCode_20_2 getTC_TaskRequest() { return taskRequestTC.get(); }

// A type that two operations use stands in two entries.
constexpr std::array<Getter, kKestrunTypeListLength> kKestrunTypeList = {
    getTC_ZELIJXRKestrun,              // 0
    getTC_ZELISimControlRegistration,  // 1
    getTC_ZELIEventListener,           // 2
    getTC_ZELITypeProvider,            // 3
    getTC_ZEL_ZELIService_20_2,        // 4
    getTC_JXRUserQueryPointer,         // 5
    getTC_JXRUserQueryPointer,         // 6
    getTC_ZELISimulationControl,       // 7
    getTC_ZELISimulationControl,       // 8
    getTC_SimulationResult,            // 9
    getTC_SimulationResult,            // 10
    getTC_ScenarioList,                // 11
    getTC_IEOMStatus,                  // 12
    getTC_KestrunArgument,             // 13
    getTC_EventRecord,                 // 14
    getTC_GUIDSequence,                // 15
    getTC_ModelSpecificationSequence,  // 16
    getTC_ProjectSpecification,        // 17
    getTC_ZEL_ZELBoolSequence_20_2,    // 18
    getTC_ZEL_ZELBoolSequence_20_2,    // 19
    getTC_ZEL_ZELInt32Sequence_20_2,   // 20
    getTC_ZEL_ZELInt32Sequence_20_2,   // 21
    getTC_ZEL_ZELInt64Sequence_20_2,   // 22
    getTC_ZEL_ZELInt64Sequence_20_2,   // 23
    getTC_ZEL_ZELUInt64Sequence_20_2,  // 24
    getTC_ZEL_ZELUInt64Sequence_20_2,  // 25
};

// The length comes from the header and must match the number of entries. Too many entries fail to
// compile, but too few would leave null getters at the end, which fillTypeCodes would then call.
constexpr std::array<Getter, kRmtNodeExecutorSvcTypeListLength> kRmtNodeExecutorSvcTypeList = {
    getTC_ZELITaskFactory,       // 0
    getTC_ZELITypeProvider,      // 1
    getTC_ZEL_ZELIService_20_2,  // 2
    getTC_ZELITask,              // 3
    getTC_TaskRequest,           // 4
};

// Calls the getters in table order and stores each answer at the same index, so the position in
// the table is the position the framework sees. Duplicates are kept: the scenario runner's entries
// 5 and 6 yield the same type code twice.
void fillTypeCodes(std::span<const Getter> list, ZELSequence<ZELTypeCode_20_2>& out) {
    // Detaching has to come before the resize and the writes, since these would otherwise act on a
    // block that other sequences may still hold.
    out.detach();
    // Sized once up front, so every setElement index is in range: a list of 26 is written at 0 to
    // 25. A longer sequence passed in is cut to the list's length.
    out.resize(list.size());
    for (std::size_t index = 0; index < list.size(); ++index) {
        // The getter's own reference goes when typeCode does; the element keeps one of its own.
        const ZELTypeCode_20_2 typeCode = list[index]();
        out.setElement(index, typeCode);
    }
}

}  // namespace

// The array converts to a span that carries its length, so one fill routine serves both lists, and
// out ends with 26 elements here.
void getKestrunTypeCodes(ZELSequence<ZELTypeCode_20_2>& out) { fillTypeCodes(kKestrunTypeList, out); }

// Leaves five elements in out, whatever it held before.
void getRmtNodeExecutorSvcTypeCodes(ZELSequence<ZELTypeCode_20_2>& out) {
    fillTypeCodes(kRmtNodeExecutorSvcTypeList, out);
}

}  // namespace ZEL::JXR::Generated
