// ZELAny_20_2: a type code, a flag and the marshalled payload; its wire form for outside bytes.
//
// Wire form: the 16 bytes of the type id (as a type-code mark writes them; all zero without a type code),
// one byte flag (0 or 1), one byte "has a stream" (0 or 1), then, with a stream, its wire form to the end.
#include <string>
#include <utility>

#include "KernelDetail.h"
#include "zel/ZELAny.h"

namespace ZEL {

// Carries a value of varying type as a type code, a flag and a payload marshalled into a stream
// the object owns. A copy gets its own marshaller object, while a move hands the stream over and
// clears the source's flag. The extraction operators answer false unless a readable payload and
// the matching type code are present. toWire and fromWire mirror each other byte for byte, so a
// change to one needs the same change in the other.
ZELAny_20_2::ZELAny_20_2() = default;

ZELAny_20_2::ZELAny_20_2(int32_t value) : stream(std::make_unique<ZELMarshaller_20_2>()) {
    stream->writeInt32(value);
    typeCode = getTC_ZEL_ZELInt32_20_2();
}

ZELAny_20_2::ZELAny_20_2(const ZELAny_20_2& other)
    : stream(other.stream != nullptr ? std::make_unique<ZELMarshaller_20_2>(*other.stream) : nullptr),
      typeCode(other.typeCode),
      flag(other.flag) {}

ZELAny_20_2::ZELAny_20_2(ZELAny_20_2&& other) noexcept
    : stream(std::move(other.stream)),
      typeCode(std::move(other.typeCode)),
      flag(std::exchange(other.flag, false)) {}

ZELAny_20_2& ZELAny_20_2::operator=(const ZELAny_20_2& other) {
    if (this == &other) return *this;
    // The stream is duplicated into a local first. If that allocation throws, this object still
    // has its old value, and the move that follows cannot throw.
    ZELAny_20_2 copy(other);
    *this = std::move(copy);
    return *this;
}

ZELAny_20_2& ZELAny_20_2::operator=(ZELAny_20_2&& other) noexcept {
    if (this == &other) return *this;
    stream = std::move(other.stream);
    typeCode = std::move(other.typeCode);
    flag = std::exchange(other.flag, false);
    return *this;
}

ZELAny_20_2::~ZELAny_20_2() = default;

// Drops any earlier payload, so references from previous calls dangle. The type code and the flag
// stay as they were, and the caller sets the type code itself, for instance through setData.
ZELMarshaller_20_2& ZELAny_20_2::initializeStream() {
    stream = std::make_unique<ZELMarshaller_20_2>();
    return *stream;
}

void ZELAny_20_2::setData(const ZELTypeCode_20_2& newTypeCode, const ZELMarshaller_20_2& newStream) {
    typeCode = newTypeCode;
    // A caller may fill the stream from initializeStream and pass that same stream back; then only
    // the type code changes.
    if (&newStream == stream.get()) return;
    if (stream != nullptr)
        *stream = newStream;
    else
        stream = std::make_unique<ZELMarshaller_20_2>(newStream);
}

std::string ZELAny_20_2::getTypeDesc() const {
    if (typeCode.isEmpty()) return "empty";
    return Kernel::Detail::typeNameOf(typeCode->getId());
}

bool ZELAny_20_2::operator>>=(int64_t& out) const {
    // Types must match exactly, with no widening: a value built from an int32_t has the Int32 type
    // code, so this answers false and leaves out unchanged. The payload check comes first because
    // the stream is dereferenced below.
    if (!hasReadablePayload() || !typeCode.equals(getTC_ZEL_ZELInt64_20_2())) return false;
    ZELReadPosition position = stream->beginRead();
    out = stream->readInt64(position);
    return true;
}

bool ZELAny_20_2::operator>>=(int32_t& out) const {
    if (!hasReadablePayload() || !typeCode.equals(getTC_ZEL_ZELInt32_20_2())) return false;
    ZELReadPosition position = stream->beginRead();
    out = stream->readInt32(position);
    return true;
}

std::vector<uint8_t> ZELAny_20_2::toWire() const {
    // With the 16-byte type id the header is 18 bytes: the id at 0 to 15, the flag at 16, the
    // stream byte at 17. A value without a stream is exactly this long.
    std::vector<uint8_t> wire(Kernel::Detail::kTypeIdSize + 2);
    Kernel::Detail::putTypeId(wire.data(), typeCode.isEmpty() ? ZELUUID{} : typeCode->getId());
    wire[Kernel::Detail::kTypeIdSize] = flag ? 1 : 0;
    wire[Kernel::Detail::kTypeIdSize + 1] = stream != nullptr ? 1 : 0;
    if (stream != nullptr) {
        const std::vector<uint8_t> streamWire = stream->toWire();
        wire.insert(wire.end(), streamWire.begin(), streamWire.end());
    }
    return wire;
}

ZELAny_20_2 ZELAny_20_2::fromWire(const uint8_t* data, std::size_t size) {
    constexpr std::size_t header = Kernel::Detail::kTypeIdSize + 2;
    if (data == nullptr || size < header)
        Kernel::Detail::raiseReadError("any-value wire form of " + std::to_string(size) +
                                       " bytes is shorter than its " + std::to_string(header) +
                                       "-byte header");
    const uint8_t flagByte = data[Kernel::Detail::kTypeIdSize];
    const uint8_t streamByte = data[Kernel::Detail::kTypeIdSize + 1];
    if (flagByte > 1)
        Kernel::Detail::raiseReadError("any-value wire form: flag byte " + std::to_string(flagByte));
    if (streamByte > 1)
        Kernel::Detail::raiseReadError("any-value wire form: stream presence byte " +
                                       std::to_string(streamByte));
    // Size 18 with stream byte 0 passes, while size 20 is refused for 2 stray bytes. With stream
    // byte 1 the rest, even if empty, is left to the marshaller's own fromWire.
    if (streamByte == 0 && size != header)
        Kernel::Detail::raiseReadError("any-value wire form: " + std::to_string(size - header) +
                                       " bytes after a header without stream");

    ZELAny_20_2 value;
    if (streamByte == 1)
        value.stream =
            std::make_unique<ZELMarshaller_20_2>(ZELMarshaller_20_2::fromWire(data + header, size - header));
    value.typeCode = Kernel::Detail::typeCodeOfId(Kernel::Detail::getTypeId(data));
    value.flag = flagByte == 1;
    return value;
}

bool ZELAny_20_2::equals(const ZELAny_20_2& other) const {
    if (flag != other.flag) return false;
    // Two values without a type code count as equal here; the codes themselves are compared only
    // when both are present.
    if (typeCode.isEmpty() != other.typeCode.isEmpty()) return false;
    if (!typeCode.isEmpty() && !typeCode.equals(other.typeCode)) return false;
    if ((stream == nullptr) != (other.stream == nullptr)) return false;
    if (stream == nullptr) return true;
    // The service table is not reachable from here; its size at least has to match.
    return stream->bytes() == other.stream->bytes() && stream->markOffsets() == other.stream->markOffsets() &&
           stream->serviceCount() == other.stream->serviceCount();
}

}  // namespace ZEL
