// The root of every object-model object and the column table that objects with a table carry as
// their second base.
#pragma once

#include <cstdint>

#include <unicode/unistr.h>

#include "zel/ZELIServiceInterface.h"
#include "zel/ZELInterfaceCatalogue.h"
#include "zel/ZELRecords.h"
#include "zel/host/Persistence.h"

namespace ZEL::EOM {

/// The base of every object-model object. For every interface of the object model: a ZELSmartPointer that a
/// call answers holds a reference of the caller's own, released with the pointer. Calls that answer a
/// ZELResult_20_2 report their failures in it; any call may raise the framework's exceptions
/// (ZELUserException_20, ZELSystemException_20), and the comments name the raises of a call's normal use.
class IEOMObjectInterface : public ZELIServiceInterface {
public:
    /// The display name.
    virtual icu::UnicodeString getName() = 0;
    /// The two-part type name, such as "Process::GlobalProcessData".
    virtual icu::UnicodeString getTypeName() = 0;
    /// The children's identifiers, in order.
    virtual PersistenceFW::CAEData::GUIDSequence getChildIds() = 0;
    virtual ObjectId getObjectId() = 0;
    /// The identifiers of the objects this one depends on.
    virtual PersistenceFW::CAEData::GUIDSequence getUpstreamObjects() = 0;
    /// 0 STALE, 1 UPTODATE, 2 BROKEN, 3 QUEUED.
    virtual int32_t getNodeStatus() = 0;

protected:
    ~IEOMObjectInterface() = default;
};

/// The quantity of a table cell; the meaning of unit and kind belongs to the object model.
struct Quantity {
    int16_t unit = 0;
    int16_t kind = 0;
    double value = 0.0;
};

/// The second base of objects that carry a table. Rows and columns are numbered as the table's owner
/// numbers them. Objects with two bases reach the root operations through their first base.
class IEOMColumnTableInterface : public ZELIServiceInterface {
public:
    virtual int64_t getRowCount() = 0;
    virtual icu::UnicodeString getStringCell(int64_t row, int32_t column) = 0;
    /// Any cell as text.
    virtual icu::UnicodeString getCellText(int64_t row, int32_t column) = 0;
    /// The index of the first new row.
    virtual int64_t addRows(int64_t count) = 0;
    virtual void setStringCell(int64_t row, int32_t column, const icu::UnicodeString& value) = 0;
    virtual void setInt64Cell(int64_t row, int32_t column, int64_t value) = 0;
    virtual void setEnumCell(int64_t row, int32_t column, int32_t value) = 0;
    virtual void setQuantityCell(int64_t row, int32_t column, const Quantity& value) = 0;
    virtual int16_t getColumnUnit(int32_t column) = 0;
    /// Makes the table, with its owner, persistent.
    virtual void commit() = 0;

protected:
    ~IEOMColumnTableInterface() = default;
};

}  // namespace ZEL::EOM

ZEL_INTERFACE_INFO(ZEL::EOM::IEOMColumnTableInterface, "ZEL.EOM.IEOMColumnTable");
