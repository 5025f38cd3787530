// The host's side of the remote node request, as the dependency manager writes it: a writer of
// RmtNodeTaskInput that can stop after any number of fields (for truncated data), a full example record,
// and a task request built from it. It takes the type code by the shared identifier, not through the
// component's getter, so that both sides are held to that identifier.
#pragma once

#include <cstdint>

#include <unicode/unistr.h>

#include "remote_node/RmtNodeTaskInput.h"
#include "zel/ZELAny.h"
#include "zel/ZELMarshaller.h"
#include "zel/ZELTypeCode.h"
#include "zel/ZELTypeIds.h"
#include "zel/host/FrameworkServices.h"

namespace ZEL::RemoteNodeTesting {

inline ZELTypeCode_20_2 hostRmtNodeTaskInputType() {
    ZELTypeCode_20_2 typeCode;
    getCachedTypeCodeInit_20_2(TypeIds::kRmtNodeTaskInput.first, TypeIds::kRmtNodeTaskInput.second, typeCode);
    return typeCode;
}

inline constexpr int kRmtNodeTaskInputFields = 12;

// Writes the record's mark and its first `fields` fields (all twelve by default).
inline ZELAny_20_2& writeRmtNodeTaskInput(ZELAny_20_2& any, const JXR::RmtNodeTaskInput& record,
                                          int fields = kRmtNodeTaskInputFields) {
    ZELMarshaller_20_2& s = any.initializeStream();
    s.writeTypeCode(hostRmtNodeTaskInputType());
    auto objectId = [&s](const ObjectId& id) {
        s.writeUInt64(id.first);
        s.writeUInt64(id.second);
    };
    int written = 0;
    auto more = [&] { return written++ < fields; };
    if (more()) s.writeUInt64(record.updateArg1);
    if (more()) s.writeUInt64(record.updateArg2);
    if (more()) {
        s.writeUInt32(static_cast<uint32_t>(record.updateGuids.size()));
        for (const ObjectId& id : record.updateGuids) objectId(id);
    }
    if (more()) s.writeUString(record.objectName);
    if (more()) objectId(record.objectId);
    if (more()) s.writeUInt64(record.nodeWord);
    if (more()) {
        s.writeUString(record.project.name);
        s.writeUString(record.project.host);
        s.writeUString(record.project.path);
        s.writeInt32(record.project.mode);
    }
    if (more()) {
        const auto& m = record.model;
        s.writeUString(m.name);
        s.writeUString(m.host);
        s.writeUString(m.path);
        s.writeInt32(m.mode);
        const auto& b = m.block;
        s.writeInt16(b.field1);
        s.writeUInt32(b.field2);
        for (int16_t v : {b.field3, b.field4, b.field5, b.field6, b.field7}) s.writeInt16(v);
        for (int64_t v : {b.field8, b.field9, b.field10, b.field11, b.field12, b.field13}) s.writeInt64(v);
    }
    if (more()) objectId(record.scenarioId);
    if (more()) s.writeInt64(record.channel);
    if (more()) ZELMarshaller_insert(s, record.extraInputs);
    if (more()) s.writeBool(record.logging);
    any.setData(hostRmtNodeTaskInputType(), s);
    return any;
}

// A record whose every field differs from the default and from the others.
inline JXR::RmtNodeTaskInput exampleRequest() {
    JXR::RmtNodeTaskInput r;
    r.updateArg1 = 0x1111222233334444ULL;
    r.updateArg2 = 0xFFFFFFFFFFFFFFF0ULL;
    r.updateGuids.append(ObjectId{1, 2});
    r.updateGuids.append(ObjectId{3, 4});
    r.objectName = icu::UnicodeString::fromUTF8("Bracket ä");
    r.objectId = ObjectId{0xA1, 0xA2};
    r.nodeWord = 0xDEADBEEFCAFEULL;
    r.project.name = icu::UnicodeString::fromUTF8("Project");
    r.project.host = icu::UnicodeString::fromUTF8("host-1");
    r.project.path = icu::UnicodeString::fromUTF8("/data/project");
    r.project.mode = 2;
    r.model.name = icu::UnicodeString::fromUTF8("Model");
    r.model.host = icu::UnicodeString::fromUTF8("host-2");
    r.model.path = icu::UnicodeString::fromUTF8("/data/model");
    r.model.mode = 3;
    r.model.block = {-1, 4000000000u, -3, 4, -5, 6, -7, -8, 9, -10, 11, -12, INT64_MIN};
    r.scenarioId = ObjectId{0x5C, 0x5D};
    r.channel = -42;
    r.extraInputs.append(ZELAny_20_2(17));
    r.logging = true;
    return r;
}

// A task request whose input 0 carries the record.
inline Framework::TaskRequest requestFor(const JXR::RmtNodeTaskInput& record) {
    Framework::TaskRequest request;
    ZELAny_20_2 any;
    writeRmtNodeTaskInput(any, record);
    request.inputs.append(any);
    return request;
}

}  // namespace ZEL::RemoteNodeTesting
