// The remote node request record's type code and readers.
#include "remote_node/RmtNodeTaskInput.h"

#include "zel/ZELTypeIds.h"

namespace ZEL::JXR {

namespace TypeCodeCaches {
constinit CachedTypeCode rmtNodeTaskInput{TypeIds::kRmtNodeTaskInput};
}  // namespace TypeCodeCaches

ZELTypeCode_20_2 getTC_RmtNodeTaskInput() { return TypeCodeCaches::rmtNodeTaskInput.get(); }

void readRmtNodeTaskInput(RmtNodeTaskInput& record, const ZELMarshaller_20_2& stream,
                          ZELReadPosition& position) {
    record.updateArg1 = stream.readUInt64(position);
    record.updateArg2 = stream.readUInt64(position);
    readGUIDSequence(record.updateGuids, stream, position);
    record.objectName = stream.readUString(position);
    readObjectId(record.objectId, stream, position);
    record.nodeWord = stream.readUInt64(position);
    readProjectSpecification(record.project, stream, position);
    readModelSpecification(record.model, stream, position);
    readObjectId(record.scenarioId, stream, position);
    record.channel = stream.readInt64(position);
    ZELMarshaller_extract(stream, position, record.extraInputs);
    record.logging = stream.readBool(position);
}

bool extractRmtNodeTaskInput(const ZELAny_20_2& any, RmtNodeTaskInput& record) {
    // Read whole before the record is touched, so a malformed request leaves the last good one in place.
    // Reading into a fresh record also keeps copies that share the record's sequences as they were.
    return extractRecord(any, record, &getTC_RmtNodeTaskInput, &readRmtNodeTaskInput);
}

bool extractUserQuery(const ZELAny_20_2& any, ZELSmartPointer<ZELIJXRUserQueryInterface>& userQuery) {
    return extractUserQueryReference(any, userQuery);
}

}  // namespace ZEL::JXR
