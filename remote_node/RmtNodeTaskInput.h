// RmtNodeTaskInput: the record that a remote node request carries as its first input, its type code, its
// reader, and the reader of the user-query reference among its additional inputs.
#pragma once

#include <cstdint>

#include <unicode/unistr.h>

#include "zel/ZELAny.h"
#include "zel/ZELInterfaceCatalogue.h"
#include "zel/ZELMarshaller.h"
#include "zel/ZELRecordIO.h"
#include "zel/ZELRecords.h"
#include "zel/ZELSequence.h"
#include "zel/ZELSmartPointer.h"
#include "zel/ZELTypeCode.h"

namespace ZEL::JXR {

// Fields in marshalled order. Copies share the two sequences' storage (copy-on-write).
struct RmtNodeTaskInput {
    // The three arguments of the node object's update, passed on unread.
    uint64_t updateArg1 = 0;
    uint64_t updateArg2 = 0;
    PersistenceFW::CAEData::GUIDSequence updateGuids;
    icu::UnicodeString objectName;
    ObjectId objectId;
    // Handed back unchanged with the node's completion.
    uint64_t nodeWord = 0;
    PersistenceFW::CAEData::ProjectSpecification project;
    PersistenceFW::CAEData::ModelSpecification model;
    ObjectId scenarioId;
    // Reply channel of the remote node status; only a negative (distributed) channel is used.
    int64_t channel = 0;
    // Element 0: the client's user-query reference; element 1: an int32 of the scenario's settings.
    ZELSequence<ZELAny_20_2> extraInputs;
    bool logging = false;
};

// The record's type code, with one reference for the caller.
ZELTypeCode_20_2 getTC_RmtNodeTaskInput();

namespace TypeCodeCaches {
extern CachedTypeCode rmtNodeTaskInput;
}  // namespace TypeCodeCaches

// Reads the twelve fields at the position that the stream's beginRead set, each overwriting the record's
// field; raises the kernel's read failure on truncated or malformed data.
void readRmtNodeTaskInput(RmtNodeTaskInput& record, const ZELMarshaller_20_2& stream,
                          ZELReadPosition& position);

// True when the any holds a readable RmtNodeTaskInput and it has been read into record; false, with the
// record untouched, for any other value. Malformed data of the right type raises the kernel's read
// failure, and the record is untouched then too.
bool extractRmtNodeTaskInput(const ZELAny_20_2& any, RmtNodeTaskInput& record);

// True when the any holds a user-query reference: userQuery is emptied and narrowed from it (a null
// reference leaves it empty). A service without the user-query interface raises the cast failure and
// leaves userQuery empty. False, with userQuery untouched, for any other value.
bool extractUserQuery(const ZELAny_20_2& any, ZELSmartPointer<ZELIJXRUserQueryInterface>& userQuery);

}  // namespace ZEL::JXR
