// The records that cross any-values and events: their fields in marshalled order and their value
// semantics. Their type identifiers are in ZELTypeIds.h, their type codes, writers and readers in
// ZELRecordIO.h.
#pragma once

#include <cstdint>

#include <unicode/unistr.h>

#include "zel/ZELAny.h"
#include "zel/ZELResult.h"
#include "zel/ZELSequence.h"

namespace ZEL {

// A 128-bit object identifier; the first word is the one at the lower address.
struct ObjectId {
    uint64_t first = 0;
    uint64_t second = 0;

    friend bool operator==(const ObjectId&, const ObjectId&) = default;
};

namespace Framework {

// The framework event: built in place by every sender, handed to the event manager by reference.
struct EventRecord {
    int64_t channel = 0;
    int32_t eventId = 0;
    ZELAny_20_2 data;
};

}  // namespace Framework

namespace JXR {

// Payload of kProgressMessageEventId (zel/ZELEventAndDebugCodes.h).
struct ProgressMessage {
    float increment = 0.0f;
    icu::UnicodeString text;
};

// Payload of kProgressStatusEventId.
struct ProgressStatus {
    float fraction = 0.0f;
    icu::UnicodeString text;
    icu::UnicodeString statusText2;
    icu::UnicodeString statusText3;
    icu::UnicodeString statusText4;
    int64_t scenarioIndex = 0;
};

// Payload of kRemoteNodeStatusEventId, from a remote node task to the scenario runner.
struct RemoteNodeStatus {
    int32_t kid = 0;
    int32_t processId = 0;
    ObjectId objectId;
    ZELResult_20_2 result;
    icu::UnicodeString transientText;
    bool transientFlag1 = false;
    bool transientFlag2 = false;
};

// The outcome of a run; the default is success without data, no scenario (-1), no flags. Copies share the
// result's data handle (the kernel result's own copy and assignment); the other fields are plain values.
struct SimulationResult {
    ZELResult_20_2 result;
    int32_t scenarioId = -1;
    bool mechanismsFound = false;
    bool rawResultSetsAdded = false;
    bool cancelled = false;
};

}  // namespace JXR

namespace PersistenceFW::CAEData {

struct ProjectSpecification {
    icu::UnicodeString name;
    icu::UnicodeString host;
    icu::UnicodeString path;
    int32_t mode = 0;
};

// The numeric block of a model specification, carried through unread.
struct ModelSpecificationBlock {
    int16_t field1 = 0;
    uint32_t field2 = 0;
    int16_t field3 = 0;
    int16_t field4 = 0;
    int16_t field5 = 0;
    int16_t field6 = 0;
    int16_t field7 = 0;
    int64_t field8 = 0;
    int64_t field9 = 0;
    int64_t field10 = 0;
    int64_t field11 = 0;
    int64_t field12 = 0;
    int64_t field13 = 0;

    friend bool operator==(const ModelSpecificationBlock&, const ModelSpecificationBlock&) = default;
};

struct ModelSpecification {
    icu::UnicodeString name;
    icu::UnicodeString host;
    icu::UnicodeString path;
    int32_t mode = 0;
    ModelSpecificationBlock block;
};

using ModelSpecificationSequence = ZELSequence<ModelSpecification>;
using GUIDSequence = ZELSequence<ObjectId>;

}  // namespace PersistenceFW::CAEData

}  // namespace ZEL
