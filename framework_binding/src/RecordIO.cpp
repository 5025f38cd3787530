// Type-code getters, writers and readers of the records that cross any-values.
#include "zel/ZELRecordIO.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "zel/ZELException.h"

namespace ZEL::JXR {

namespace TypeCodeCaches {
// Turns progress, node status, object id and simulation result records into any-values and back,
// and reads plain strings, user query references, specifications and GUID sequences. An insert
// function pairs a writer with one of the cached type codes below, and the matching extract
// function pairs the same type code with the reader. The stream holds fields by position alone, so
// a writer and its reader must change together. The caches are shared by the getters, the writers
// and the type tests; constinit keeps them usable even from another file's static initialiser.
constinit CachedTypeCode progressMessage{TypeIds::kProgressMessage};
constinit CachedTypeCode progressStatus{TypeIds::kProgressStatus};
constinit CachedTypeCode remoteNodeStatus{TypeIds::kRemoteNodeStatus};
constinit CachedTypeCode objectId{TypeIds::kObjectId};
constinit CachedTypeCode simulationResult{TypeIds::kSimulationResult};
constinit CachedTypeCode userQueryPointer{TypeIds::kJXRUserQueryPointer};
}  // namespace TypeCodeCaches

ZELTypeCode_20_2 getTC_ProgressMessage() { return TypeCodeCaches::progressMessage.get(); }
ZELTypeCode_20_2 getTC_ProgressStatus() { return TypeCodeCaches::progressStatus.get(); }
ZELTypeCode_20_2 getTC_RemoteNodeStatus() { return TypeCodeCaches::remoteNodeStatus.get(); }
ZELTypeCode_20_2 getTC_ObjectId() { return TypeCodeCaches::objectId.get(); }
ZELTypeCode_20_2 getTC_SimulationResult() { return TypeCodeCaches::simulationResult.get(); }
ZELTypeCode_20_2 getTC_JXRUserQueryPointer() { return TypeCodeCaches::userQueryPointer.get(); }

// These four wrap the kernel's own getters under names that fit the function-pointer overload of
// holdsType; extractString and extractUString pass them that way.
ZELTypeCode_20_2 getTC_ZELString() { return getTC_ZEL_ZELString_20_2(); }
ZELTypeCode_20_2 getTC_ZELUString() { return getTC_ZEL_ZELUString_20_2(); }
ZELTypeCode_20_2 getTC_ZELInt64() { return getTC_ZEL_ZELInt64_20_2(); }
ZELTypeCode_20_2 getTC_ZELUInt64() { return getTC_ZEL_ZELUInt64_20_2(); }

// Tests the payload first, because the comparison dereferences the any-value's type code. A false
// answer covers both an unreadable value and one of another type, so callers cannot tell the two
// apart.
bool holdsType(const ZELAny_20_2& any, ZELTypeCode_20_2 (*getter)()) {
    // No type code is taken for a value that cannot be read.
    if (!any.hasReadablePayload()) return false;
    // Held in a local so that the handle outlives the raw pointer that get() passes to equals.
    const ZELTypeCode_20_2 wanted = getter();
    return any.typeCode->equals(wanted.get());
}

// Same test for the types cached in this file; the type code comes straight from the cache instead
// of through a getter.
bool holdsType(const ZELAny_20_2& any, CachedTypeCode& type) {
    if (!any.hasReadablePayload()) return false;
    return any.typeCode->equals(type.handle().get());
}

namespace {

// Raises the marshalling read error. Being noreturn, it lets a caller go on after its check
// without a return of its own.
[[noreturn]] void failRead(const char* what) { throw ZELSystemException_20(kMarshalReadError, what, false); }

}  // namespace

// Also used for the id nested in a remote node status, so a change to this layout changes that
// record too.
void writeObjectId(const ObjectId& id, ZELMarshaller_20_2& stream) {
    stream.writeTypeCode(TypeCodeCaches::objectId.handle());
    stream.writeUInt64(id.first);
    stream.writeUInt64(id.second);
}

void writeProgressMessage(const ProgressMessage& message, ZELMarshaller_20_2& stream) {
    stream.writeTypeCode(TypeCodeCaches::progressMessage.handle());
    stream.writeFloat(message.increment);
    stream.writeUString(message.text);
}

// Four texts follow each other with nothing in the stream to tell them apart: swapping two here
// without doing so in readProgressStatus would still read without error, but into the wrong
// fields.
void writeProgressStatus(const ProgressStatus& status, ZELMarshaller_20_2& stream) {
    stream.writeTypeCode(TypeCodeCaches::progressStatus.handle());
    stream.writeFloat(status.fraction);
    stream.writeUString(status.text);
    stream.writeUString(status.statusText2);
    stream.writeUString(status.statusText3);
    stream.writeUString(status.statusText4);
    stream.writeInt64(status.scenarioIndex);
}

void writeRemoteNodeStatus(const RemoteNodeStatus& status, ZELMarshaller_20_2& stream) {
    stream.writeTypeCode(TypeCodeCaches::remoteNodeStatus.handle());
    // kid and processId are both 32-bit integers, so only their order distinguishes them for the
    // reader.
    stream.writeInt32(status.kid);
    stream.writeInt32(status.processId);
    writeObjectId(status.objectId, stream);
    // The result writes itself, and readRemoteNodeStatus takes it back with marshaller_extract at
    // the same place, between the object id and the transient text.
    status.result.marshaller_insert(stream);
    stream.writeUString(status.transientText);
    stream.writeBool(status.transientFlag1);
    stream.writeBool(status.transientFlag2);
}

// The three flags go last, in the order mechanisms found, raw result sets added, cancelled;
// readSimulationResult relies on exactly that order.
void writeSimulationResult(const SimulationResult& result, ZELMarshaller_20_2& stream) {
    stream.writeTypeCode(TypeCodeCaches::simulationResult.handle());
    result.result.marshaller_insert(stream);
    stream.writeInt32(result.scenarioId);
    stream.writeBool(result.mechanismsFound);
    stream.writeBool(result.rawResultSetsAdded);
    stream.writeBool(result.cancelled);
}

// The writer and the type code passed here belong together. A mismatched pair would label the
// bytes as another record, which the type test on extraction could not notice.
ZELAny_20_2& insertObjectId(ZELAny_20_2& any, const ObjectId& id) {
    return insertRecord(any, id, &writeObjectId, TypeCodeCaches::objectId);
}

ZELAny_20_2& insertProgressMessage(ZELAny_20_2& any, const ProgressMessage& message) {
    return insertRecord(any, message, &writeProgressMessage, TypeCodeCaches::progressMessage);
}

ZELAny_20_2& insertProgressStatus(ZELAny_20_2& any, const ProgressStatus& status) {
    return insertRecord(any, status, &writeProgressStatus, TypeCodeCaches::progressStatus);
}

ZELAny_20_2& insertRemoteNodeStatus(ZELAny_20_2& any, const RemoteNodeStatus& status) {
    return insertRecord(any, status, &writeRemoteNodeStatus, TypeCodeCaches::remoteNodeStatus);
}

ZELAny_20_2& insertSimulationResult(ZELAny_20_2& any, const SimulationResult& result) {
    return insertRecord(any, result, &writeSimulationResult, TypeCodeCaches::simulationResult);
}

// Fills the stream by hand instead of through insertRecord, since the payload is a single service
// reference and not a record with fields. The type code is attached by setData once the reference
// has been written.
ZELAny_20_2& insertUserQuery(ZELAny_20_2& any, const ZELSmartPointer<ZELIJXRUserQueryInterface>& userQuery) {
    ZELMarshaller_20_2& stream = any.initializeStream();
    stream.writeService(userQuery.service);
    any.setData(TypeCodeCaches::userQueryPointer.handle(), stream);
    return any;
}

// Fields are assigned as they arrive, so if the second read raises, first has already been
// replaced. The reads stay separate statements because both move the shared position and must run
// in order.
void readObjectId(ObjectId& id, const ZELMarshaller_20_2& stream, ZELReadPosition& position) {
    id.first = stream.readUInt64(position);
    id.second = stream.readUInt64(position);
}

void readProgressMessage(ProgressMessage& message, const ZELMarshaller_20_2& stream,
                         ZELReadPosition& position) {
    message.increment = stream.readFloat(position);
    message.text = stream.readUString(position);
}

void readProgressStatus(ProgressStatus& status, const ZELMarshaller_20_2& stream, ZELReadPosition& position) {
    status.fraction = stream.readFloat(position);
    status.text = stream.readUString(position);
    status.statusText2 = stream.readUString(position);
    status.statusText3 = stream.readUString(position);
    status.statusText4 = stream.readUString(position);
    status.scenarioIndex = stream.readInt64(position);
}

void readRemoteNodeStatus(RemoteNodeStatus& status, const ZELMarshaller_20_2& stream,
                          ZELReadPosition& position) {
    status.kid = stream.readInt32(position);
    status.processId = stream.readInt32(position);
    readObjectId(status.objectId, stream, position);
    // Must consume just what marshaller_insert wrote, as the text and flags after it are found
    // only through the position it leaves behind.
    status.result.marshaller_extract(stream, position);
    status.transientText = stream.readUString(position);
    status.transientFlag1 = stream.readBool(position);
    status.transientFlag2 = stream.readBool(position);
}

void readSimulationResult(SimulationResult& result, const ZELMarshaller_20_2& stream,
                          ZELReadPosition& position) {
    result.result.marshaller_extract(stream, position);
    result.scenarioId = stream.readInt32(position);
    result.mechanismsFound = stream.readBool(position);
    result.rawResultSetsAdded = stream.readBool(position);
    result.cancelled = stream.readBool(position);
}

void readProjectSpecification(PersistenceFW::CAEData::ProjectSpecification& project,
                              const ZELMarshaller_20_2& stream, ZELReadPosition& position) {
    project.name = stream.readUString(position);
    project.host = stream.readUString(position);
    project.path = stream.readUString(position);
    project.mode = stream.readInt32(position);
}

// Starts with the same four fields as a project specification, then hands the position on to the
// block reader.
void readModelSpecification(PersistenceFW::CAEData::ModelSpecification& model,
                            const ZELMarshaller_20_2& stream, ZELReadPosition& position) {
    model.name = stream.readUString(position);
    model.host = stream.readUString(position);
    model.path = stream.readUString(position);
    model.mode = stream.readInt32(position);
    readModelSpecificationBlock(model.block, stream, position);
}

// The widths are as binding as the order: field2 is an unsigned 32-bit value among 16-bit ones,
// and the 64-bit run starts at field8. Reading one field at another width would misread those
// after it.
void readModelSpecificationBlock(PersistenceFW::CAEData::ModelSpecificationBlock& block,
                                 const ZELMarshaller_20_2& stream, ZELReadPosition& position) {
    block.field1 = stream.readInt16(position);
    block.field2 = stream.readUInt32(position);
    block.field3 = stream.readInt16(position);
    block.field4 = stream.readInt16(position);
    block.field5 = stream.readInt16(position);
    block.field6 = stream.readInt16(position);
    block.field7 = stream.readInt16(position);
    block.field8 = stream.readInt64(position);
    block.field9 = stream.readInt64(position);
    block.field10 = stream.readInt64(position);
    block.field11 = stream.readInt64(position);
    block.field12 = stream.readInt64(position);
    block.field13 = stream.readInt64(position);
}

// A count equal to the limit is accepted; one above it raises before any element is read. With a
// count of 3 and a failure on the third id, the two already read are dropped and guids keeps its
// old content. A count of 0 empties guids.
void readGUIDSequence(PersistenceFW::CAEData::GUIDSequence& guids, const ZELMarshaller_20_2& stream,
                      ZELReadPosition& position) {
    const uint32_t count = stream.readUInt32(position);
    if (count > ZELMarshaller_20_2::kMaxSequenceLength)
        failRead("GUID sequence longer than the reader accepts");
    // Grown as the words arrive, so a count that the data cannot back never allocates ahead of it; the
    // sequence is written only once every element has been read.
    std::vector<ObjectId> read;
    for (uint32_t i = 0; i < count; ++i) {
        ObjectId id;
        readObjectId(id, stream, position);
        read.push_back(id);
    }
    // Replaces the previous length, whether longer or shorter, before the elements are copied
    // over.
    guids.resize(count);
    for (uint32_t i = 0; i < count; ++i) guids[i] = read[i];
}

bool extractObjectId(const ZELAny_20_2& any, ObjectId& out) {
    return extractRecord(any, out, TypeCodeCaches::objectId, &readObjectId);
}

bool extractProgressMessage(const ZELAny_20_2& any, ProgressMessage& out) {
    return extractRecord(any, out, TypeCodeCaches::progressMessage, &readProgressMessage);
}

bool extractProgressStatus(const ZELAny_20_2& any, ProgressStatus& out) {
    return extractRecord(any, out, TypeCodeCaches::progressStatus, &readProgressStatus);
}

bool extractRemoteNodeStatus(const ZELAny_20_2& any, RemoteNodeStatus& out) {
    return extractRecord(any, out, TypeCodeCaches::remoteNodeStatus, &readRemoteNodeStatus);
}

bool extractSimulationResult(const ZELAny_20_2& any, SimulationResult& out) {
    return extractRecord(any, out, TypeCodeCaches::simulationResult, &readSimulationResult);
}

// Answers false, with out untouched, when the value is unreadable or of another type. A failure
// while reading the stream is raised instead, before out is assigned.
bool extractString(const ZELAny_20_2& any, std::string& out) {
    if (!holdsType(any, &getTC_ZELString)) return false;
    ZELReadPosition position = any.stream->beginRead();
    out = any.stream->readString(position);
    return true;
}

bool extractUString(const ZELAny_20_2& any, icu::UnicodeString& out) {
    if (!holdsType(any, &getTC_ZELUString)) return false;
    ZELReadPosition position = any.stream->beginRead();
    out = any.stream->readUString(position);
    return true;
}

// Unlike the string extractors, this one empties out explicitly before handing it the service it
// read.
bool extractUserQueryReference(const ZELAny_20_2& any, ZELSmartPointer<ZELIJXRUserQueryInterface>& out) {
    if (!holdsType(any, TypeCodeCaches::userQueryPointer)) return false;
    ZELReadPosition position = any.stream->beginRead();
    // Read before out is reset, so a read that raises leaves the caller's pointer as it was.
    ZELIServiceInterface* service = any.stream->readService(position);
    out.reset();
    out.attach(service, true);
    return true;
}

}  // namespace ZEL::JXR
