// The host's own writers and readers of the records it exchanges with the component inside any-values, under
// the type identifiers of zel/ZELTypeIds.h. Writers put the record's type-code mark first (and one before
// each nested record); readers read only the fields. A reader answers false, with out untouched, for a value
// of another type or without a readable payload; malformed data of the right type raises the kernel's read
// failure (ZELSystemException_20), out untouched.
#pragma once

#include <cstdint>

#include <unicode/unistr.h>

#include "zel/ZELAny.h"
#include "zel/ZELRecords.h"
#include "zel/ZELSequence.h"
#include "zel/ZELTypeCode.h"

namespace zelhost::records {

// Payload of event 7, from a task to the task manager.
struct TaskProgress {
    int64_t taskId = 0;
    icu::UnicodeString taskName;
    double progress = 0.0;
};

// Payload of event 1, from a remote node task to the dependency manager.
struct NodeCompletion {
    int32_t kid = 0;
    ZEL::ObjectId objectId;
    int32_t nodeStatus = 0;
    ZEL::ZELSequence<ZEL::ZELAny_20_2> outputs;
    bool failed = false;
    uint64_t nodeWord = 0;
};

// The request of one dependency-graph node that the dependency manager hands a remote node executor, as
// input 0 of its task request. Fields in marshalled order.
struct RmtNodeTaskInput {
    uint64_t updateArg1 = 0;
    uint64_t updateArg2 = 0;
    ZEL::PersistenceFW::CAEData::GUIDSequence updateGuids;
    icu::UnicodeString objectName;
    ZEL::ObjectId objectId;
    // Comes back unchanged in the node's completion.
    uint64_t nodeWord = 0;
    ZEL::PersistenceFW::CAEData::ProjectSpecification project;
    ZEL::PersistenceFW::CAEData::ModelSpecification model;
    ZEL::ObjectId scenarioId;
    // Reply channel of the node's remote status (the client's distributed channel).
    int64_t channel = 0;
    ZEL::ZELSequence<ZEL::ZELAny_20_2> extraInputs;
    bool logging = false;
};

// The host's type codes of the records, each with one reference for the caller.
ZEL::ZELTypeCode_20_2 progressMessageType();
ZEL::ZELTypeCode_20_2 progressStatusType();
ZEL::ZELTypeCode_20_2 remoteNodeStatusType();
ZEL::ZELTypeCode_20_2 objectIdType();
ZEL::ZELTypeCode_20_2 simulationResultType();
ZEL::ZELTypeCode_20_2 taskProgressType();
ZEL::ZELTypeCode_20_2 nodeCompletionType();
ZEL::ZELTypeCode_20_2 rmtNodeTaskInputType();

// Writers: a new stream in the any with the record's data, then the record's type code.
ZEL::ZELAny_20_2& writeProgressMessage(ZEL::ZELAny_20_2& any, const ZEL::JXR::ProgressMessage& message);
ZEL::ZELAny_20_2& writeRemoteNodeStatus(ZEL::ZELAny_20_2& any, const ZEL::JXR::RemoteNodeStatus& status);
ZEL::ZELAny_20_2& writeObjectId(ZEL::ZELAny_20_2& any, const ZEL::ObjectId& id);
// A task-cancel payload (event 8): the bare int64 instance id.
ZEL::ZELAny_20_2& writeInt64(ZEL::ZELAny_20_2& any, int64_t value);
// Identifiers and specifications go in field by field, without marks of their own.
ZEL::ZELAny_20_2& writeRmtNodeTaskInput(ZEL::ZELAny_20_2& any, const RmtNodeTaskInput& request);

bool readProgressMessage(const ZEL::ZELAny_20_2& any, ZEL::JXR::ProgressMessage& out);
bool readProgressStatus(const ZEL::ZELAny_20_2& any, ZEL::JXR::ProgressStatus& out);
bool readRemoteNodeStatus(const ZEL::ZELAny_20_2& any, ZEL::JXR::RemoteNodeStatus& out);
bool readObjectId(const ZEL::ZELAny_20_2& any, ZEL::ObjectId& out);
bool readSimulationResult(const ZEL::ZELAny_20_2& any, ZEL::JXR::SimulationResult& out);
bool readTaskProgress(const ZEL::ZELAny_20_2& any, TaskProgress& out);
bool readNodeCompletion(const ZEL::ZELAny_20_2& any, NodeCompletion& out);

}  // namespace zelhost::records
