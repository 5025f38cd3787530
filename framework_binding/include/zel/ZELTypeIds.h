// Type identifiers of the records and type-list entries that travel under type codes. Named types take the
// identifier of their dotted name; the others have fixed values, declared once here for every writer and
// reader (the host's included).
#pragma once

#include <array>
#include <cstddef>

#include "zel/ZELInterfaceCatalogue.h"
#include "zel/ZELUUID.h"

namespace ZEL::TypeIds {

/// By dotted type name.
inline constexpr ZELUUID kSimulationResult = uuidFromDottedName("ZEL.JXR.SimulationResult");
inline constexpr ZELUUID kProjectSpecification =
    uuidFromDottedName("ZEL.PersistenceFW.CAEData.ProjectSpecification");
inline constexpr ZELUUID kModelSpecificationSequence =
    uuidFromDottedName("ZEL.PersistenceFW.CAEData.ModelSpecificationSequence");
inline constexpr ZELUUID kGUIDSequence = uuidFromDottedName("ZEL.PersistenceFW.CAEData.GUIDSequence");

/// The user-query reference travels as its interface: an interface's type id is its interface id.
inline constexpr ZELUUID kJXRUserQueryPointer = ZELInterfaceInfo<JXR::ZELIJXRUserQueryInterface>::id;

/// Fixed values. They are version-4 (random) UUIDs, so none can equal a name-derived (version-3) identifier.
inline constexpr ZELUUID kProgressMessage{0x3c0e78692174461aULL, 0x8d36dcb6f8154b84ULL};
inline constexpr ZELUUID kProgressStatus{0x760cf64642104073ULL, 0xa1e19173c50d9e85ULL};
inline constexpr ZELUUID kRemoteNodeStatus{0xa70bef99d5e4494fULL, 0xb9277996f0a4a1dcULL};
inline constexpr ZELUUID kObjectId{0x122084953f5948dfULL, 0xa40b10142cd02cd2ULL};
inline constexpr ZELUUID kTaskProgress{0x4ba74893f63d447dULL, 0x864503ba01cc8df5ULL};
inline constexpr ZELUUID kNodeCompletion{0x01ae38e7587d47bfULL, 0xa12fd28a137fc87aULL};
inline constexpr ZELUUID kRmtNodeTaskInput{0xafb66eccbc7a4cb7ULL, 0x97c4a23746b285dbULL};
/// The request handed to the executor's getTask (its type-list entry 4).
inline constexpr ZELUUID kTaskRequest{0x97c9db77e3634800ULL, 0x94c7c76e4bc0809eULL};
/// Entries of the scenario runner's type list: 11 the scenario list of runScenarios, 13 a further argument
/// type of its operations, 14 the event handed to handleEvent.
inline constexpr ZELUUID kScenarioList{0x71d54feeeda94ad1ULL, 0x9577fb87e5b6c999ULL};
inline constexpr ZELUUID kKestrunArgument{0xc91dbae32f1f4398ULL, 0xad5742d3e752e06cULL};
inline constexpr ZELUUID kEventRecord{0xc5f3145b92c44c11ULL, 0xbe4c900c2514ba50ULL};

inline constexpr std::array<ZELUUID, 11> kFixed = {
    kProgressMessage,  kProgressStatus, kRemoteNodeStatus, kObjectId,        kTaskProgress, kNodeCompletion,
    kRmtNodeTaskInput, kTaskRequest,    kScenarioList,     kKestrunArgument, kEventRecord};

namespace Detail {

/// The version nibble of the UUID's text form (byte 6, high half).
constexpr unsigned uuidVersion(const ZELUUID& id) { return static_cast<unsigned>((id.first >> 12) & 0xF); }

constexpr bool fixedIdsAreDistinctAndNotNameDerived() {
    for (std::size_t i = 0; i < kFixed.size(); ++i) {
        if (uuidVersion(kFixed[i]) == 3) return false;
        for (std::size_t j = i + 1; j < kFixed.size(); ++j)
            if (kFixed[i] == kFixed[j]) return false;
    }
    return true;
}

}  // namespace Detail

static_assert(Detail::fixedIdsAreDistinctAndNotNameDerived());

}  // namespace ZEL::TypeIds
