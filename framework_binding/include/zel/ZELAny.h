// ZELAny_20_2: a type code and a marshalled payload.
//
// Usage:
//     ZELAny_20_2 any;
//     JXR::insertProgressMessage(any, {0.25f, "solving"});  // zel/ZELRecordIO.h writes type and payload
//     JXR::ProgressMessage message;
//     if (JXR::extractProgressMessage(any, message)) use(message);  // false for another type
//     std::vector<uint8_t> bytes = any.toWire();              // fromWire raises on malformed bytes
//
// Ownership: the any owns its stream and holds its own reference on its type code; copies copy the
// payload. Threads: an any is a plain value; concurrent reads are safe, a change needs the only user.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zel/ZELKernelExport.h"
#include "zel/ZELMarshaller.h"
#include "zel/ZELTypeCode.h"

namespace ZEL {

class ZEL_KERNEL_API ZELAny_20_2 {
public:
    ZELAny_20_2();
    /// An int32 value under the kernel's int32 type code.
    ZELAny_20_2(int32_t value);  // NOLINT(google-explicit-constructor)
    ZELAny_20_2(const ZELAny_20_2& other);
    ZELAny_20_2(ZELAny_20_2&& other) noexcept;
    ZELAny_20_2& operator=(const ZELAny_20_2& other);
    ZELAny_20_2& operator=(ZELAny_20_2&& other) noexcept;
    ~ZELAny_20_2();

    /// A new, empty stream replacing any previous one; the caller writes into it.
    ZELMarshaller_20_2& initializeStream();
    /// Sets the payload's type (the any takes its own reference) and its stream (copied unless it is the
    /// any's own stream).
    void setData(const ZELTypeCode_20_2& typeCode, const ZELMarshaller_20_2& stream);

    /// A readable payload: flag clear, stream and type code present.
    bool hasReadablePayload() const { return !flag && stream && !typeCode.isEmpty(); }
    /// A text naming the payload's type ("empty" without a type code).
    std::string getTypeDesc() const;

    /// Reads an int64 payload; false (out untouched) for any other type.
    bool operator>>=(int64_t& out) const;
    bool operator>>=(int32_t& out) const;

    /// Self-contained form for bytes that come from outside; fromWire raises on malformed data.
    std::vector<uint8_t> toWire() const;
    static ZELAny_20_2 fromWire(const uint8_t* data, std::size_t size);

    bool equals(const ZELAny_20_2& other) const;

    std::unique_ptr<ZELMarshaller_20_2> stream;
    ZELTypeCode_20_2 typeCode;
    bool flag = false;
};

}  // namespace ZEL
