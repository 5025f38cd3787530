// The host's record writers and readers.
#include "zelhost/HostRecords.h"

#include <utility>

#include "zel/ZELMarshaller.h"
#include "zel/ZELResult.h"
#include "zel/ZELTypeIds.h"

namespace zelhost::records {

namespace {

// One cache per type id, filled by the kernel on first use and kept for the process.
ZEL::ZELTypeCode_20_2 cached(const ZEL::ZELUUID& id, ZEL::ZELTypeCode_20_2& cache) {
    // If the cache is still empty after this call, the next request for the type asks the kernel
    // again.
    if (cache.isEmpty()) ZEL::getCachedTypeCodeInit_20_2(id.first, id.second, cache);
    return cache;
}

// Each cache belongs to exactly one accessor below. Two types sharing a cache would both report
// the type code that was looked up first.
ZEL::ZELTypeCode_20_2 progressMessageCache;
ZEL::ZELTypeCode_20_2 progressStatusCache;
ZEL::ZELTypeCode_20_2 remoteNodeStatusCache;
ZEL::ZELTypeCode_20_2 objectIdCache;
ZEL::ZELTypeCode_20_2 simulationResultCache;
ZEL::ZELTypeCode_20_2 taskProgressCache;
ZEL::ZELTypeCode_20_2 nodeCompletionCache;
ZEL::ZELTypeCode_20_2 rmtNodeTaskInputCache;

// The type comes in as a function, so its code is looked up only once the any is known to have
// something to read.
bool holds(const ZEL::ZELAny_20_2& any, ZEL::ZELTypeCode_20_2 (*type)()) {
    if (!any.hasReadablePayload()) return false;
    return any.typeCode.equals(type());
}

// Reads into a local first, so that a read that raises midway leaves out as it was.
template <class Record, class Read>
bool readRecord(const ZEL::ZELAny_20_2& any, Record& out, ZEL::ZELTypeCode_20_2 (*type)(), Read read) {
    // False means that there was no payload or one of another type. A read that fails later raises
    // instead, so callers can tell the two apart.
    if (!holds(any, type)) return false;
    Record record;
    // The position belongs to this one read and is passed through all field reads, each of which
    // continues where the one before it stopped.
    ZEL::ZELReadPosition position = any.stream->beginRead();
    read(record, *any.stream, position);
    out = std::move(record);
    return true;
}

// An id written this way has its own type code in front of its two words. The ids inside a task
// input are written without one, so the two forms cannot be swapped.
void putObjectId(const ZEL::ObjectId& id, ZEL::ZELMarshaller_20_2& stream) {
    stream.writeTypeCode(objectIdType());
    stream.writeUInt64(id.first);
    stream.writeUInt64(id.second);
}

// Takes the words in the order putObjectId wrote them. Swapping the two reads would raise no error
// but give a different id.
void takeObjectId(ZEL::ObjectId& id, const ZEL::ZELMarshaller_20_2& stream, ZEL::ZELReadPosition& position) {
    id.first = stream.readUInt64(position);
    id.second = stream.readUInt64(position);
}

}  // namespace

ZEL::ZELTypeCode_20_2 progressMessageType() {
    return cached(ZEL::TypeIds::kProgressMessage, progressMessageCache);
}
ZEL::ZELTypeCode_20_2 progressStatusType() {
    return cached(ZEL::TypeIds::kProgressStatus, progressStatusCache);
}
ZEL::ZELTypeCode_20_2 remoteNodeStatusType() {
    return cached(ZEL::TypeIds::kRemoteNodeStatus, remoteNodeStatusCache);
}
ZEL::ZELTypeCode_20_2 objectIdType() { return cached(ZEL::TypeIds::kObjectId, objectIdCache); }
ZEL::ZELTypeCode_20_2 simulationResultType() {
    return cached(ZEL::TypeIds::kSimulationResult, simulationResultCache);
}
ZEL::ZELTypeCode_20_2 taskProgressType() { return cached(ZEL::TypeIds::kTaskProgress, taskProgressCache); }
ZEL::ZELTypeCode_20_2 nodeCompletionType() {
    return cached(ZEL::TypeIds::kNodeCompletion, nodeCompletionCache);
}
ZEL::ZELTypeCode_20_2 rmtNodeTaskInputType() {
    return cached(ZEL::TypeIds::kRmtNodeTaskInput, rmtNodeTaskInputCache);
}

// The order of the fields is the format: increment, then text, just as readProgressMessage takes
// them. A field added or moved here must change there too.
ZEL::ZELAny_20_2& writeProgressMessage(ZEL::ZELAny_20_2& any, const ZEL::JXR::ProgressMessage& message) {
    ZEL::ZELMarshaller_20_2& stream = any.initializeStream();
    stream.writeTypeCode(progressMessageType());
    stream.writeFloat(message.increment);
    stream.writeUString(message.text);
    // The any is labelled with the same type code that opens the stream. holds compares this
    // label, so a wrong one would make readProgressMessage return false.
    any.setData(progressMessageType(), stream);
    return any;
}

// readRemoteNodeStatus mirrors this sequence field by field. The result sits in the middle, so
// both sides must pass it on to the result's own insert and extract at the same place, or the
// texts and flags behind it are misread.
ZEL::ZELAny_20_2& writeRemoteNodeStatus(ZEL::ZELAny_20_2& any, const ZEL::JXR::RemoteNodeStatus& status) {
    ZEL::ZELMarshaller_20_2& stream = any.initializeStream();
    stream.writeTypeCode(remoteNodeStatusType());
    stream.writeInt32(status.kid);
    stream.writeInt32(status.processId);
    putObjectId(status.objectId, stream);
    status.result.marshaller_insert(stream);
    stream.writeUString(status.transientText);
    stream.writeBool(status.transientFlag1);
    stream.writeBool(status.transientFlag2);
    any.setData(remoteNodeStatusType(), stream);
    return any;
}

ZEL::ZELAny_20_2& writeObjectId(ZEL::ZELAny_20_2& any, const ZEL::ObjectId& id) {
    ZEL::ZELMarshaller_20_2& stream = any.initializeStream();
    // putObjectId writes the type code as well, so none is written separately here as the other
    // record writers do.
    putObjectId(id, stream);
    any.setData(objectIdType(), stream);
    return any;
}

// A plain number needs no record header: only the value goes into the stream, and its type is told
// by the type code set on the any.
ZEL::ZELAny_20_2& writeInt64(ZEL::ZELAny_20_2& any, int64_t value) {
    ZEL::ZELMarshaller_20_2& stream = any.initializeStream();
    stream.writeInt64(value);
    any.setData(ZEL::getTC_ZEL_ZELInt64_20_2(), stream);
    return any;
}

// Writes the whole request as one flat record under a single leading type code. The project, the
// model and the model's block are spread out field by field in place, so their fields have no
// marker that shows where one part ends and the next starts; order and width alone tell them
// apart.
ZEL::ZELAny_20_2& writeRmtNodeTaskInput(ZEL::ZELAny_20_2& any, const RmtNodeTaskInput& request) {
    ZEL::ZELMarshaller_20_2& stream = any.initializeStream();
    // Writes an id as two bare words, without the type code that putObjectId adds.
    const auto id = [&stream](const ZEL::ObjectId& value) {
        stream.writeUInt64(value.first);
        stream.writeUInt64(value.second);
    };
    stream.writeTypeCode(rmtNodeTaskInputType());
    stream.writeUInt64(request.updateArg1);
    stream.writeUInt64(request.updateArg2);
    // The count goes ahead of the ids so that a reader knows where the list ends. Two ids give the
    // count 2 and then four 64-bit words; an empty list gives just the count 0.
    stream.writeUInt32(static_cast<uint32_t>(request.updateGuids.size()));
    for (const ZEL::ObjectId& guid : request.updateGuids) id(guid);
    stream.writeUString(request.objectName);
    id(request.objectId);
    stream.writeUInt64(request.nodeWord);
    stream.writeUString(request.project.name);
    stream.writeUString(request.project.host);
    stream.writeUString(request.project.path);
    stream.writeInt32(request.project.mode);
    const ZEL::PersistenceFW::CAEData::ModelSpecification& model = request.model;
    stream.writeUString(model.name);
    stream.writeUString(model.host);
    stream.writeUString(model.path);
    stream.writeInt32(model.mode);
    const ZEL::PersistenceFW::CAEData::ModelSpecificationBlock& block = model.block;
    // The block mixes widths: one 16-bit field, one 32-bit field, five 16-bit fields and six
    // 64-bit fields. field2 therefore stands outside the loops, and joining it to the 16-bit run
    // would change its width in the stream.
    stream.writeInt16(block.field1);
    stream.writeUInt32(block.field2);
    for (const int16_t field : {block.field3, block.field4, block.field5, block.field6, block.field7})
        stream.writeInt16(field);
    // The fields of one braced list must share a type, or the list does not compile. A field whose
    // type changes has to leave its loop.
    for (const int64_t field :
         {block.field8, block.field9, block.field10, block.field11, block.field12, block.field13})
        stream.writeInt64(field);
    id(request.scenarioId);
    stream.writeInt64(request.channel);
    // The extra inputs write themselves as a nested value between the channel and the logging
    // flag.
    ZEL::ZELMarshaller_insert(stream, request.extraInputs);
    stream.writeBool(request.logging);
    any.setData(rmtNodeTaskInputType(), stream);
    return any;
}

bool readProgressMessage(const ZEL::ZELAny_20_2& any, ZEL::JXR::ProgressMessage& out) {
    return readRecord(
        any, out, &progressMessageType,
        [](ZEL::JXR::ProgressMessage& r, const ZEL::ZELMarshaller_20_2& s, ZEL::ZELReadPosition& p) {
            r.increment = s.readFloat(p);
            r.text = s.readUString(p);
        });
}

// Three more status texts follow the main text. All four are strings, so a changed order would
// pass unnoticed and only mix up the texts.
bool readProgressStatus(const ZEL::ZELAny_20_2& any, ZEL::JXR::ProgressStatus& out) {
    return readRecord(
        any, out, &progressStatusType,
        [](ZEL::JXR::ProgressStatus& r, const ZEL::ZELMarshaller_20_2& s, ZEL::ZELReadPosition& p) {
            r.fraction = s.readFloat(p);
            r.text = s.readUString(p);
            r.statusText2 = s.readUString(p);
            r.statusText3 = s.readUString(p);
            r.statusText4 = s.readUString(p);
            r.scenarioIndex = s.readInt64(p);
        });
}

bool readRemoteNodeStatus(const ZEL::ZELAny_20_2& any, ZEL::JXR::RemoteNodeStatus& out) {
    return readRecord(
        any, out, &remoteNodeStatusType,
        [](ZEL::JXR::RemoteNodeStatus& r, const ZEL::ZELMarshaller_20_2& s, ZEL::ZELReadPosition& p) {
            r.kid = s.readInt32(p);
            r.processId = s.readInt32(p);
            takeObjectId(r.objectId, s, p);
            // The result reads its own part and moves the shared position on, which leaves it at
            // transientText.
            r.result.marshaller_extract(s, p);
            r.transientText = s.readUString(p);
            r.transientFlag1 = s.readBool(p);
            r.transientFlag2 = s.readBool(p);
        });
}

bool readObjectId(const ZEL::ZELAny_20_2& any, ZEL::ObjectId& out) {
    // takeObjectId already has the signature readRecord expects of a reader, so it is passed
    // directly without a lambda.
    return readRecord(any, out, &objectIdType, &takeObjectId);
}

bool readSimulationResult(const ZEL::ZELAny_20_2& any, ZEL::JXR::SimulationResult& out) {
    return readRecord(
        any, out, &simulationResultType,
        [](ZEL::JXR::SimulationResult& r, const ZEL::ZELMarshaller_20_2& s, ZEL::ZELReadPosition& p) {
            // The result comes first and is of no fixed length here; the scenario id and the three
            // flags follow wherever it ends.
            r.result.marshaller_extract(s, p);
            r.scenarioId = s.readInt32(p);
            r.mechanismsFound = s.readBool(p);
            r.rawResultSetsAdded = s.readBool(p);
            r.cancelled = s.readBool(p);
        });
}

bool readTaskProgress(const ZEL::ZELAny_20_2& any, TaskProgress& out) {
    return readRecord(any, out, &taskProgressType,
                      [](TaskProgress& r, const ZEL::ZELMarshaller_20_2& s, ZEL::ZELReadPosition& p) {
                          r.taskId = s.readInt64(p);
                          r.taskName = s.readUString(p);
                          // This progress is read as a double, while the fraction of a progress
                          // status is a float. The widths must not be mixed up.
                          r.progress = s.readDouble(p);
                      });
}

bool readNodeCompletion(const ZEL::ZELAny_20_2& any, NodeCompletion& out) {
    return readRecord(any, out, &nodeCompletionType,
                      [](NodeCompletion& r, const ZEL::ZELMarshaller_20_2& s, ZEL::ZELReadPosition& p) {
                          r.kid = s.readInt32(p);
                          takeObjectId(r.objectId, s, p);
                          r.nodeStatus = s.readInt32(p);
                          // The outputs are a nested value in the middle of the record; failed and
                          // nodeWord can be read only after they have been taken out completely.
                          ZEL::ZELMarshaller_extract(s, p, r.outputs);
                          r.failed = s.readBool(p);
                          r.nodeWord = s.readUInt64(p);
                      });
}

}  // namespace zelhost::records
