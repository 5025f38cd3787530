// ZELMarshaller_20_2: the byte stream behind an any-value. Little-endian fixed-width primitives, strings
// as a length and their code units, type-code marks as the 16 bytes of the type id (first word, then
// second, each big-endian), service references as indexes into a table of references that travels with
// the stream. Every read is bounds-checked and raises ZELSystemException_20 on truncated or malformed
// data. A read position stays valid until the stream is next written.
//
// Ownership: writeService takes a reference on the service for the stream; readService answers the
// object, with no reference of the caller's own. Threads: a stream is a plain value, not to be written
// by two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <unicode/unistr.h>

#include "zel/ZELIServiceInterface.h"
#include "zel/ZELKernelExport.h"
#include "zel/ZELTypeCode.h"

namespace ZEL {

/// The reader's cursor: a pointer to the next byte, advanced by every read.
using ZELReadPosition = const uint8_t*;

/// Code of the system exception that every failed read raises.
inline constexpr int32_t kMarshalReadError = 2020000001;

class ZEL_KERNEL_API ZELMarshaller_20_2 {
public:
    /// Bounds on what a reader accepts, so that no input can make it allocate without limit.
    static constexpr uint32_t kMaxSequenceLength = 1u << 20;
    static constexpr uint32_t kMaxNestingDepth = 64;

    ZELMarshaller_20_2();
    ZELMarshaller_20_2(const ZELMarshaller_20_2& other);
    ZELMarshaller_20_2(ZELMarshaller_20_2&& other) noexcept;
    ZELMarshaller_20_2& operator=(const ZELMarshaller_20_2& other);
    ZELMarshaller_20_2& operator=(ZELMarshaller_20_2&& other) noexcept;
    ~ZELMarshaller_20_2();

    void writeBool(bool value);
    void writeInt8(int8_t value);
    void writeInt16(int16_t value);
    void writeUInt16(uint16_t value);
    void writeInt32(int32_t value);
    void writeUInt32(uint32_t value);
    void writeInt64(int64_t value);
    void writeUInt64(uint64_t value);
    void writeFloat(float value);
    void writeDouble(double value);
    void writeString(const std::string& value);
    void writeUString(const icu::UnicodeString& value);
    /// The mark of a record or nested value: the type's id, with no reference kept.
    void writeTypeCode(const ZELTypeCode_20_2& typeCode);
    /// A reference to service (null allowed); the stream holds a reference of its own.
    void writeService(ZELIServiceInterface* service);

    /// The cursor at the start of the data. Field reads pass over type-code marks, so a reader that
    /// knows the fields never reads a mark; readTypeCode reads one explicitly.
    ZELReadPosition beginRead() const;
    bool atEnd(ZELReadPosition position) const;

    bool readBool(ZELReadPosition& position) const;
    int8_t readInt8(ZELReadPosition& position) const;
    int16_t readInt16(ZELReadPosition& position) const;
    uint16_t readUInt16(ZELReadPosition& position) const;
    int32_t readInt32(ZELReadPosition& position) const;
    uint32_t readUInt32(ZELReadPosition& position) const;
    int64_t readInt64(ZELReadPosition& position) const;
    uint64_t readUInt64(ZELReadPosition& position) const;
    float readFloat(ZELReadPosition& position) const;
    double readDouble(ZELReadPosition& position) const;
    std::string readString(ZELReadPosition& position) const;
    icu::UnicodeString readUString(ZELReadPosition& position) const;
    ZELTypeCode_20_2 readTypeCode(ZELReadPosition& position) const;
    /// The referenced service without a reference for the caller (the stream keeps its own); null for a
    /// null reference.
    ZELIServiceInterface* readService(ZELReadPosition& position) const;

    /// The stream's bytes, mark offsets and service table.
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    const std::vector<uint32_t>& markOffsets() const { return marks_; }
    std::size_t serviceCount() const { return services_.size(); }
    void clear();

    /// Self-contained form for bytes that come from outside (no service references survive it).
    std::vector<uint8_t> toWire() const;
    /// Raises ZELSystemException_20 (kMarshalReadError) on malformed wire data.
    static ZELMarshaller_20_2 fromWire(const uint8_t* data, std::size_t size);

    /// Nesting of any-values inside a stream (ZELMarshaller_insert / _extract).
    void writeNested(const ZELMarshaller_20_2& nested);
    ZELMarshaller_20_2 readNested(ZELReadPosition& position, uint32_t depth) const;

private:
    std::vector<uint8_t> bytes_;
    std::vector<uint32_t> marks_;
    std::vector<ZELIServiceInterface*> services_;  // each holds one reference; null allowed
};

template <class T>
class ZELSequence;
class ZELAny_20_2;

/// A sequence of any-values, each with its type code, flag and stream.
ZEL_KERNEL_API void ZELMarshaller_insert(ZELMarshaller_20_2& stream, const ZELSequence<ZELAny_20_2>& values);
ZEL_KERNEL_API void ZELMarshaller_extract(const ZELMarshaller_20_2& stream, ZELReadPosition& position,
                                          ZELSequence<ZELAny_20_2>& values);

}  // namespace ZEL
