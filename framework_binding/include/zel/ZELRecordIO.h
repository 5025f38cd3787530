// Type codes of the records that cross any-values, and their writers and readers. Writers put the record's
// type-code mark first (and one before each nested record); readers take only the fields, since field reads
// pass over the marks.
#pragma once

#include <string>
#include <utility>

#include <unicode/unistr.h>

#include "zel/ZELAny.h"
#include "zel/ZELInterfaceCatalogue.h"
#include "zel/ZELMarshaller.h"
#include "zel/ZELRecords.h"
#include "zel/ZELSmartPointer.h"
#include "zel/ZELTypeCode.h"
#include "zel/ZELTypeIds.h"
#include "zel/ZELUUID.h"

namespace ZEL {

/// The type code of one type id, fetched from the kernel on first use and kept for the component's life.
/// Define one per type at namespace scope with constinit, so that it is empty before any code runs; its
/// destructor gives the cache's own reference back when the component is unloaded.
class CachedTypeCode {
public:
    constexpr explicit CachedTypeCode(const ZELUUID& id) noexcept : id_(id) {}
    CachedTypeCode(const CachedTypeCode&) = delete;
    CachedTypeCode& operator=(const CachedTypeCode&) = delete;

    /// The cache's own handle, filled on first use, with no reference for the caller: for a writer's mark
    /// or a reader's type test, which need the type only for the length of a call. Empty when the kernel
    /// has none.
    const ZELTypeCode_20_2& handle() {
        // The kernel fills the cache safely when several threads find it empty at once.
        if (cache_.isEmpty()) getCachedTypeCodeInit_20_2(id_.first, id_.second, cache_);
        return cache_;
    }

    /// The type code with one reference for the caller; empty (no reference) when the kernel has none.
    ZELTypeCode_20_2 get() { return handle(); }

    const ZELUUID& id() const { return id_; }
    bool isFilled() const { return !cache_.isEmpty(); }

private:
    ZELUUID id_;
    ZELTypeCode_20_2 cache_;
};

}  // namespace ZEL

namespace ZEL::JXR {

/// Record type codes, each with one reference for the caller.
ZELTypeCode_20_2 getTC_ProgressMessage();
ZELTypeCode_20_2 getTC_ProgressStatus();
ZELTypeCode_20_2 getTC_RemoteNodeStatus();
ZELTypeCode_20_2 getTC_ObjectId();
ZELTypeCode_20_2 getTC_SimulationResult();
ZELTypeCode_20_2 getTC_JXRUserQueryPointer();

/// The kernel's own type codes of plain values.
ZELTypeCode_20_2 getTC_ZELString();
ZELTypeCode_20_2 getTC_ZELUString();
ZELTypeCode_20_2 getTC_ZELInt64();
ZELTypeCode_20_2 getTC_ZELUInt64();

/// The caches behind the record getters, readable by tests.
namespace TypeCodeCaches {
extern CachedTypeCode progressMessage;
extern CachedTypeCode progressStatus;
extern CachedTypeCode remoteNodeStatus;
extern CachedTypeCode objectId;
extern CachedTypeCode simulationResult;
extern CachedTypeCode userQueryPointer;
}  // namespace TypeCodeCaches

/// Writers of a record's data into a stream: the record's mark, then its fields.
void writeObjectId(const ObjectId& id, ZELMarshaller_20_2& stream);
void writeProgressMessage(const ProgressMessage& message, ZELMarshaller_20_2& stream);
void writeProgressStatus(const ProgressStatus& status, ZELMarshaller_20_2& stream);
void writeRemoteNodeStatus(const RemoteNodeStatus& status, ZELMarshaller_20_2& stream);
void writeSimulationResult(const SimulationResult& result, ZELMarshaller_20_2& stream);

/// Writers of a record into an any-value: a new stream with the record's data, then the record's type code.
/// Each answers the any it was given.
ZELAny_20_2& insertObjectId(ZELAny_20_2& any, const ObjectId& id);
ZELAny_20_2& insertProgressMessage(ZELAny_20_2& any, const ProgressMessage& message);
ZELAny_20_2& insertProgressStatus(ZELAny_20_2& any, const ProgressStatus& status);
ZELAny_20_2& insertRemoteNodeStatus(ZELAny_20_2& any, const RemoteNodeStatus& status);
ZELAny_20_2& insertSimulationResult(ZELAny_20_2& any, const SimulationResult& result);
/// The held service as a service reference (a null one for an empty pointer), without a mark.
ZELAny_20_2& insertUserQuery(ZELAny_20_2& any, const ZELSmartPointer<ZELIJXRUserQueryInterface>& userQuery);

/// Field readers at a read position that the stream's beginRead set; each read advances it. They raise the
/// kernel's read failure (ZELSystemException_20, kMarshalReadError) on truncated or malformed data and leave
/// the fields read before the failure overwritten.
void readObjectId(ObjectId& id, const ZELMarshaller_20_2& stream, ZELReadPosition& position);
void readProgressMessage(ProgressMessage& message, const ZELMarshaller_20_2& stream,
                         ZELReadPosition& position);
void readProgressStatus(ProgressStatus& status, const ZELMarshaller_20_2& stream, ZELReadPosition& position);
void readRemoteNodeStatus(RemoteNodeStatus& status, const ZELMarshaller_20_2& stream,
                          ZELReadPosition& position);
void readSimulationResult(SimulationResult& result, const ZELMarshaller_20_2& stream,
                          ZELReadPosition& position);
void readProjectSpecification(PersistenceFW::CAEData::ProjectSpecification& project,
                              const ZELMarshaller_20_2& stream, ZELReadPosition& position);
void readModelSpecification(PersistenceFW::CAEData::ModelSpecification& model,
                            const ZELMarshaller_20_2& stream, ZELReadPosition& position);
void readModelSpecificationBlock(PersistenceFW::CAEData::ModelSpecificationBlock& block,
                                 const ZELMarshaller_20_2& stream, ZELReadPosition& position);
/// A uint32 count, then two words per element. The count is refused when the stream cannot hold that many.
void readGUIDSequence(PersistenceFW::CAEData::GUIDSequence& guids, const ZELMarshaller_20_2& stream,
                      ZELReadPosition& position);

/// Readers of a record out of an any-value. Each answers true when the any holds a readable value of the
/// record's type and it has been read into out; false, with out untouched, for any other value. A value of
/// the right type whose data is malformed raises the kernel's read failure, and out is untouched then too.
bool extractObjectId(const ZELAny_20_2& any, ObjectId& out);
bool extractProgressMessage(const ZELAny_20_2& any, ProgressMessage& out);
bool extractProgressStatus(const ZELAny_20_2& any, ProgressStatus& out);
bool extractRemoteNodeStatus(const ZELAny_20_2& any, RemoteNodeStatus& out);
bool extractSimulationResult(const ZELAny_20_2& any, SimulationResult& out);
/// One string under the kernel's string (std::string) or text (UnicodeString) type code.
bool extractString(const ZELAny_20_2& any, std::string& out);
bool extractUString(const ZELAny_20_2& any, icu::UnicodeString& out);
/// The user-query reference: out is emptied and narrowed from the read service with a raise on failure; a
/// null reference leaves it empty and answers true. The raised cast failure leaves out empty.
bool extractUserQueryReference(const ZELAny_20_2& any, ZELSmartPointer<ZELIJXRUserQueryInterface>& out);

/// True when the any holds a readable value whose type code is the one the getter hands out; the getter's
/// reference is given back at once. Shared by the extractors of the component's other records.
bool holdsType(const ZELAny_20_2& any, ZELTypeCode_20_2 (*getter)());
/// The same test against a cached type code, taking no reference at all.
bool holdsType(const ZELAny_20_2& any, CachedTypeCode& type);

/// Writes a record into a new stream of the any, then gives the any the record's type code, on which the any
/// takes its own reference (the mark at the head of the data is only the type's id).
template <class Record>
ZELAny_20_2& insertRecord(ZELAny_20_2& any, const Record& record,
                          void (*write)(const Record&, ZELMarshaller_20_2&), ZELTypeCode_20_2 (*getter)()) {
    ZELMarshaller_20_2& stream = any.initializeStream();
    write(record, stream);
    any.setData(getter(), stream);
    return any;
}

/// The same with a cached type code: the any's reference is the only one taken.
template <class Record>
ZELAny_20_2& insertRecord(ZELAny_20_2& any, const Record& record,
                          void (*write)(const Record&, ZELMarshaller_20_2&), CachedTypeCode& type) {
    ZELMarshaller_20_2& stream = any.initializeStream();
    write(record, stream);
    any.setData(type.handle(), stream);
    return any;
}

/// Reads the whole record of an any already known to hold its type into a local and only then into out,
/// so that malformed data leaves out as it was.
template <class Record>
void readRecordOf(const ZELAny_20_2& any, Record& out,
                  void (*read)(Record&, const ZELMarshaller_20_2&, ZELReadPosition&)) {
    Record record;
    ZELReadPosition position = any.stream->beginRead();
    read(record, *any.stream, position);
    out = std::move(record);
}

template <class Record>
bool extractRecord(const ZELAny_20_2& any, Record& out, ZELTypeCode_20_2 (*getter)(),
                   void (*read)(Record&, const ZELMarshaller_20_2&, ZELReadPosition&)) {
    if (!holdsType(any, getter)) return false;
    readRecordOf(any, out, read);
    return true;
}

/// The same with a cached type code, taking no reference on it.
template <class Record>
bool extractRecord(const ZELAny_20_2& any, Record& out, CachedTypeCode& type,
                   void (*read)(Record&, const ZELMarshaller_20_2&, ZELReadPosition&)) {
    if (!holdsType(any, type)) return false;
    readRecordOf(any, out, read);
    return true;
}

}  // namespace ZEL::JXR
