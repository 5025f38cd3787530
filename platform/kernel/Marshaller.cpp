// ZELMarshaller_20_2: the kernel's byte stream, its bounds-checked reads, wire form and nesting.
//
// Encoding (all integers little-endian, fixed width):
//   bool            1 byte, 0 or 1 (any other value is refused)
//   int8 .. uint64  1, 2, 4 or 8 bytes; float and double as their IEEE bits
//   std::string     uint32 byte length, then the bytes
//   UnicodeString   uint32 count of UTF-16 code units, then the units, 2 bytes each
//   type-code mark  the 16 bytes of the type id: first word, then second word, each big-endian (the
//                   identifier's bytes in text order); the all-zero id stands for an empty type code.
//                   The mark's offset goes into the sorted mark table, which is how readers tell a mark
//                   from data.
//   service         uint32 index into the stream's table of references; 0xFFFFFFFF is a null reference
//   nested stream   uint32 byte count, uint32 mark count, the marks' offsets (uint32 each, relative to the
//                   nested bytes), uint32 service count, the outer table index of each nested service,
//                   then the nested bytes
// Wire form: "ZELM" (4 bytes), uint32 version 1, uint32 byte count, the bytes, uint32 mark count, the
// marks' offsets. The service table does not travel: a stream read from wire has none, so any non-null
// service index in it is refused when read.
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>

#include "KernelDetail.h"
#include "zel/ZELAny.h"
#include "zel/ZELException.h"
#include "zel/ZELMarshaller.h"
#include "zel/ZELSequence.h"

namespace ZEL {

namespace Kernel::Detail {

void raiseReadError(const std::string& text) {
    throw ZELSystemException_20(kMarshalReadError, "ZELMarshaller: " + text, false);
}

}  // namespace Kernel::Detail

namespace {

using Kernel::Detail::kTypeIdSize;
using Kernel::Detail::raiseReadError;

constexpr uint32_t kNullService = 0xFFFFFFFFu;
constexpr uint8_t kWireMagic[4] = {'Z', 'E', 'L', 'M'};
constexpr uint32_t kWireVersion = 1;

// Fixed-width integers in little-endian order; on a little-endian host that is the value's own bytes.
template <class U>
void storeLittle(uint8_t* out, U value) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &value, sizeof value);
    } else {
        for (std::size_t i = 0; i < sizeof(U); ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

template <class U>
U getLittle(const uint8_t* in) {
    U value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&value, in, sizeof value);
    } else {
        for (std::size_t i = 0; i < sizeof(U); ++i)
            value = static_cast<U>(value | (static_cast<U>(in[i]) << (8 * i)));
    }
    return value;
}

std::string at(std::size_t offset) { return " at offset " + std::to_string(offset); }

// The failures of field reads, kept out of line so that the reads themselves stay small.
[[noreturn, gnu::cold, gnu::noinline]] void failOutside(std::size_t size) {
    raiseReadError("read position outside the stream of " + std::to_string(size) + " bytes");
}

[[noreturn, gnu::cold, gnu::noinline]] void failMarkBeyondEnd(const char* what) {
    raiseReadError(std::string("type-code mark beyond the end before ") + what);
}

[[noreturn, gnu::cold, gnu::noinline]] void failTruncated(const char* what, std::size_t offset,
                                                          std::size_t size, std::size_t left) {
    raiseReadError(std::string("truncated ") + what + at(offset) + ": " + std::to_string(size) +
                   " bytes needed, " + std::to_string(left) + " left");
}

[[noreturn, gnu::cold, gnu::noinline]] void failRunsIntoMark(const char* what, std::size_t offset,
                                                             uint32_t mark) {
    raiseReadError(std::string(what) + at(offset) + " runs into the type-code mark at offset " +
                   std::to_string(mark));
}

// Offset of the cursor in the stream; a cursor outside [begin, end] is refused before it is used.
[[gnu::always_inline]] inline std::size_t offsetOf(const std::vector<uint8_t>& bytes,
                                                   ZELReadPosition position) {
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
    const auto cursor = reinterpret_cast<std::uintptr_t>(position);
    if (cursor < begin || cursor - begin > bytes.size()) [[unlikely]]
        failOutside(bytes.size());
    return cursor - begin;
}

// Passes the marks that start at offset and answers the first mark after them (or the end of the table).
// Marks are sorted and never overlap, so one search finds both.
[[gnu::noinline]] const uint32_t* passMarks(const std::vector<uint32_t>& marks, std::size_t& offset) {
    const uint32_t* end = marks.data() + marks.size();
    const uint32_t* next = std::lower_bound(marks.data(), end, offset);
    while (next != end && *next == offset) {
        offset += kTypeIdSize;
        ++next;
    }
    return next;
}

// Takes size bytes of field data at the cursor, passing over marks first. A field that would run into a
// mark is refused: it means the reader's fields do not match what was written. A cursor behind the last
// mark, where record tails and mark-free streams are read, needs no search.
[[gnu::always_inline]] inline const uint8_t* takeField(const ZELMarshaller_20_2& stream,
                                                       ZELReadPosition& position, std::size_t size,
                                                       const char* what) {
    const std::vector<uint8_t>& bytes = stream.bytes();
    const std::vector<uint32_t>& marks = stream.markOffsets();
    std::size_t offset = offsetOf(bytes, position);
    const uint32_t* end = marks.data() + marks.size();
    const uint32_t* next = end;
    if (!marks.empty() && offset <= marks.back()) {
        next = passMarks(marks, offset);
        if (offset > bytes.size()) [[unlikely]]
            failMarkBeyondEnd(what);
    }
    const std::size_t left = bytes.size() - offset;
    if (size > left) [[unlikely]]
        failTruncated(what, offset, size, left);
    if (size != 0 && next != end && *next < offset + size) [[unlikely]]
        failRunsIntoMark(what, offset, *next);
    const uint8_t* data = bytes.data() + offset;
    position = data + size;
    return data;
}

std::size_t bytesLeft(const ZELMarshaller_20_2& stream, ZELReadPosition position) {
    return stream.bytes().size() - offsetOf(stream.bytes(), position);
}

// Marks must be sorted, must not overlap and must lie inside the bytes.
void checkMarks(const std::vector<uint32_t>& marks, std::size_t size, const char* where) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        const std::size_t mark = marks[i];
        if (i > 0 && mark < end)
            raiseReadError(std::string(where) + ": type-code mark " + std::to_string(i) + " at offset " +
                           std::to_string(mark) + " is out of order or overlaps the one before");
        if (mark > size || size - mark < kTypeIdSize)
            raiseReadError(std::string(where) + ": type-code mark " + std::to_string(i) + " at offset " +
                           std::to_string(mark) + " lies outside the " + std::to_string(size) + " bytes");
        end = mark + kTypeIdSize;
    }
}

// A cursor over outside bytes for the wire form.
struct WireReader {
    const uint8_t* data;
    std::size_t size;
    std::size_t offset = 0;

    const uint8_t* take(std::size_t count, const char* what) {
        if (count > size - offset)
            raiseReadError(std::string("wire form: truncated ") + what + at(offset) + ": " +
                           std::to_string(count) + " bytes needed, " + std::to_string(size - offset) +
                           " left");
        const uint8_t* here = data + offset;
        offset += count;
        return here;
    }
    uint32_t u32(const char* what) { return getLittle<uint32_t>(take(4, what)); }
};

}  // namespace

ZELMarshaller_20_2::ZELMarshaller_20_2() = default;

ZELMarshaller_20_2::ZELMarshaller_20_2(const ZELMarshaller_20_2& other)
    : bytes_(other.bytes_), marks_(other.marks_), services_(other.services_) {
    for (ZELIServiceInterface* service : services_) service->addReference();
}

ZELMarshaller_20_2::ZELMarshaller_20_2(ZELMarshaller_20_2&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      marks_(std::move(other.marks_)),
      services_(std::move(other.services_)) {
    other.clear();
}

ZELMarshaller_20_2& ZELMarshaller_20_2::operator=(const ZELMarshaller_20_2& other) {
    if (this == &other) return *this;
    ZELMarshaller_20_2 copy(other);
    *this = std::move(copy);
    return *this;
}

ZELMarshaller_20_2& ZELMarshaller_20_2::operator=(ZELMarshaller_20_2&& other) noexcept {
    if (this == &other) return *this;
    clear();
    bytes_ = std::move(other.bytes_);
    marks_ = std::move(other.marks_);
    services_ = std::move(other.services_);
    other.clear();
    return *this;
}

ZELMarshaller_20_2::~ZELMarshaller_20_2() { clear(); }

void ZELMarshaller_20_2::clear() {
    bytes_.clear();
    marks_.clear();
    std::vector<ZELIServiceInterface*> services;
    services.swap(services_);
    for (ZELIServiceInterface* service : services) releaseInterface(service);
}

namespace {

// The capacity a stream's bytes take at their first growth: room for a typical record, so that writing
// one takes a single allocation. Copies and streams read from outside are kept at their exact size.
constexpr std::size_t kFirstCapacity = 128;
constexpr std::size_t kMaxStreamSize = std::numeric_limits<uint32_t>::max();

// Offsets and lengths are 32 bits wide; a stream never grows past what they can describe.
void checkGrowth(const std::vector<uint8_t>& bytes, std::size_t more) {
    if (more > kMaxStreamSize - bytes.size())
        throw std::length_error("ZELMarshaller: a stream cannot grow beyond 4 GiB");
}

// Makes room for more bytes, growing the capacity geometrically but never beyond what offsets can
// describe. No capacity exceeds that bound (growth is capped here, copies take their exact size), so a
// write that fits the capacity needs no check of its own.
[[gnu::noinline]] void growFor(std::vector<uint8_t>& bytes, std::size_t more) {
    checkGrowth(bytes, more);
    const std::size_t needed = bytes.size() + more;
    const std::size_t doubled = std::min(kMaxStreamSize, std::max(kFirstCapacity, 2 * bytes.capacity()));
    bytes.reserve(std::max(needed, doubled));
}

[[gnu::always_inline]] inline void makeRoom(std::vector<uint8_t>& bytes, std::size_t more) {
    if (more > bytes.capacity() - bytes.size()) [[unlikely]]
        growFor(bytes, more);
}

// Appends a fixed-width field and answers where it goes; inlined, so that it comes down to a capacity
// test and a store.
template <std::size_t Size>
[[gnu::always_inline]] inline uint8_t* extend(std::vector<uint8_t>& bytes) {
    makeRoom(bytes, Size);
    const std::size_t size = bytes.size();
    bytes.resize(size + Size);
    return bytes.data() + size;
}

template <class U>
[[gnu::always_inline]] inline void putLittle(std::vector<uint8_t>& bytes, U value) {
    storeLittle(extend<sizeof(U)>(bytes), value);
}

// Room for more entries in a service table, grown geometrically so that many references stay linear.
void reserveServices(std::vector<ZELIServiceInterface*>& services, std::size_t more) {
    if (more <= services.capacity() - services.size()) return;
    services.reserve(std::max({services.size() + more, 2 * services.capacity(), std::size_t{4}}));
}

// Appends count bytes copied from data (which must not lie in bytes).
void putBytes(std::vector<uint8_t>& bytes, const void* data, std::size_t count) {
    if (count == 0) return;
    makeRoom(bytes, count);
    const auto* first = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), first, first + count);
}

}  // namespace

void ZELMarshaller_20_2::writeBool(bool value) { putLittle(bytes_, static_cast<uint8_t>(value ? 1 : 0)); }
void ZELMarshaller_20_2::writeInt8(int8_t value) { putLittle(bytes_, static_cast<uint8_t>(value)); }
void ZELMarshaller_20_2::writeInt16(int16_t value) { putLittle(bytes_, static_cast<uint16_t>(value)); }
void ZELMarshaller_20_2::writeUInt16(uint16_t value) { putLittle(bytes_, value); }
void ZELMarshaller_20_2::writeInt32(int32_t value) { putLittle(bytes_, static_cast<uint32_t>(value)); }
void ZELMarshaller_20_2::writeUInt32(uint32_t value) { putLittle(bytes_, value); }
void ZELMarshaller_20_2::writeInt64(int64_t value) { putLittle(bytes_, static_cast<uint64_t>(value)); }
void ZELMarshaller_20_2::writeUInt64(uint64_t value) { putLittle(bytes_, value); }
void ZELMarshaller_20_2::writeFloat(float value) { putLittle(bytes_, std::bit_cast<uint32_t>(value)); }
void ZELMarshaller_20_2::writeDouble(double value) { putLittle(bytes_, std::bit_cast<uint64_t>(value)); }

void ZELMarshaller_20_2::writeString(const std::string& value) {
    makeRoom(bytes_, 4 + value.size());
    putLittle(bytes_, static_cast<uint32_t>(value.size()));
    putBytes(bytes_, value.data(), value.size());
}

void ZELMarshaller_20_2::writeUString(const icu::UnicodeString& value) {
    const int32_t length = value.isBogus() ? 0 : value.length();
    const std::size_t units = static_cast<std::size_t>(length);
    makeRoom(bytes_, 4 + 2 * units);
    putLittle(bytes_, static_cast<uint32_t>(length));
    // An open buffer has no readable array; its units are still there one by one.
    const UChar* array = value.getBuffer();
    if constexpr (std::endian::native == std::endian::little) {
        if (array != nullptr) {
            putBytes(bytes_, array, 2 * units);
            return;
        }
    }
    for (int32_t i = 0; i < length; ++i)
        putLittle(bytes_, static_cast<uint16_t>(array != nullptr ? array[i] : value.charAt(i)));
}

void ZELMarshaller_20_2::writeTypeCode(const ZELTypeCode_20_2& typeCode) {
    const ZELUUID id = typeCode.isEmpty() ? ZELUUID{} : typeCode->getId();
    // The table is grown first, so that a failed allocation leaves no mark bytes without their entry.
    if (marks_.size() == marks_.capacity()) marks_.reserve(std::max<std::size_t>(4, 2 * marks_.capacity()));
    const std::size_t offset = bytes_.size();
    Kernel::Detail::putTypeId(extend<kTypeIdSize>(bytes_), id);
    marks_.push_back(static_cast<uint32_t>(offset));
}

void ZELMarshaller_20_2::writeService(ZELIServiceInterface* service) {
    if (service == nullptr) {
        writeUInt32(kNullService);
        return;
    }
    if (services_.size() >= kNullService)
        throw std::length_error("ZELMarshaller: too many service references");
    // Room first: once the reference is taken, nothing may fail before the table holds it.
    reserveServices(services_, 1);
    service->addReference();
    services_.push_back(service);
    writeUInt32(static_cast<uint32_t>(services_.size() - 1));
}

ZELReadPosition ZELMarshaller_20_2::beginRead() const { return bytes_.data(); }

bool ZELMarshaller_20_2::atEnd(ZELReadPosition position) const {
    return offsetOf(bytes_, position) == bytes_.size();
}

bool ZELMarshaller_20_2::readBool(ZELReadPosition& position) const {
    ZELReadPosition cursor = position;
    const uint8_t value = *takeField(*this, cursor, 1, "bool");
    if (value > 1)
        raiseReadError("bool" + at(static_cast<std::size_t>(cursor - 1 - bytes_.data())) + " holds " +
                       std::to_string(value) + ", neither 0 nor 1");
    position = cursor;
    return value == 1;
}

int8_t ZELMarshaller_20_2::readInt8(ZELReadPosition& position) const {
    return static_cast<int8_t>(*takeField(*this, position, 1, "int8"));
}
int16_t ZELMarshaller_20_2::readInt16(ZELReadPosition& position) const {
    return static_cast<int16_t>(getLittle<uint16_t>(takeField(*this, position, 2, "int16")));
}
uint16_t ZELMarshaller_20_2::readUInt16(ZELReadPosition& position) const {
    return getLittle<uint16_t>(takeField(*this, position, 2, "uint16"));
}
int32_t ZELMarshaller_20_2::readInt32(ZELReadPosition& position) const {
    return static_cast<int32_t>(getLittle<uint32_t>(takeField(*this, position, 4, "int32")));
}
uint32_t ZELMarshaller_20_2::readUInt32(ZELReadPosition& position) const {
    return getLittle<uint32_t>(takeField(*this, position, 4, "uint32"));
}
int64_t ZELMarshaller_20_2::readInt64(ZELReadPosition& position) const {
    return static_cast<int64_t>(getLittle<uint64_t>(takeField(*this, position, 8, "int64")));
}
uint64_t ZELMarshaller_20_2::readUInt64(ZELReadPosition& position) const {
    return getLittle<uint64_t>(takeField(*this, position, 8, "uint64"));
}
float ZELMarshaller_20_2::readFloat(ZELReadPosition& position) const {
    return std::bit_cast<float>(getLittle<uint32_t>(takeField(*this, position, 4, "float")));
}
double ZELMarshaller_20_2::readDouble(ZELReadPosition& position) const {
    return std::bit_cast<double>(getLittle<uint64_t>(takeField(*this, position, 8, "double")));
}

// Both string reads take the whole field before they commit the cursor, so a failed read leaves it.
std::string ZELMarshaller_20_2::readString(ZELReadPosition& position) const {
    ZELReadPosition cursor = position;
    const uint32_t length = getLittle<uint32_t>(takeField(*this, cursor, 4, "string length"));
    const uint8_t* data = takeField(*this, cursor, length, "string bytes");
    position = cursor;
    return std::string(reinterpret_cast<const char*>(data), length);
}

icu::UnicodeString ZELMarshaller_20_2::readUString(ZELReadPosition& position) const {
    ZELReadPosition cursor = position;
    const uint32_t count = getLittle<uint32_t>(takeField(*this, cursor, 4, "UnicodeString length"));
    if (count > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
        raiseReadError("UnicodeString length " + std::to_string(count) + " is too large");
    const uint8_t* data =
        takeField(*this, cursor, 2 * static_cast<std::size_t>(count), "UnicodeString units");
    icu::UnicodeString text;
    if (count != 0) {
        UChar* units = text.getBuffer(static_cast<int32_t>(count));
        if (units == nullptr) throw std::bad_alloc();
        if constexpr (std::endian::native == std::endian::little)
            std::memcpy(units, data, 2 * static_cast<std::size_t>(count));
        else
            for (uint32_t i = 0; i < count; ++i)
                units[i] = static_cast<UChar>(getLittle<uint16_t>(data + 2 * i));
        text.releaseBuffer(static_cast<int32_t>(count));
    }
    position = cursor;
    return text;
}

ZELTypeCode_20_2 ZELMarshaller_20_2::readTypeCode(ZELReadPosition& position) const {
    const std::size_t offset = offsetOf(bytes_, position);
    if (offset > std::numeric_limits<uint32_t>::max() ||
        !std::binary_search(marks_.begin(), marks_.end(), static_cast<uint32_t>(offset)))
        raiseReadError("no type-code mark" + at(offset));
    if (bytes_.size() - offset < kTypeIdSize) raiseReadError("truncated type-code mark" + at(offset));
    const ZELUUID id = Kernel::Detail::getTypeId(bytes_.data() + offset);
    position = bytes_.data() + offset + kTypeIdSize;
    return Kernel::Detail::typeCodeOfId(id);
}

ZELIServiceInterface* ZELMarshaller_20_2::readService(ZELReadPosition& position) const {
    ZELReadPosition cursor = position;
    const uint32_t index = getLittle<uint32_t>(takeField(*this, cursor, 4, "service reference"));
    if (index == kNullService) {
        position = cursor;
        return nullptr;
    }
    if (index >= services_.size())
        raiseReadError("service reference" + at(static_cast<std::size_t>(cursor - 4 - bytes_.data())) +
                       " names entry " + std::to_string(index) + " of a table of " +
                       std::to_string(services_.size()));
    position = cursor;
    return services_[index];
}

std::vector<uint8_t> ZELMarshaller_20_2::toWire() const {
    std::vector<uint8_t> wire(16 + bytes_.size() + 4 * marks_.size());
    uint8_t* out = wire.data();
    auto put32 = [&out](uint32_t value) {
        for (int i = 0; i < 4; ++i) *out++ = static_cast<uint8_t>(value >> (8 * i));
    };
    std::memcpy(out, kWireMagic, sizeof kWireMagic);
    out += sizeof kWireMagic;
    put32(kWireVersion);
    put32(static_cast<uint32_t>(bytes_.size()));
    if (!bytes_.empty()) std::memcpy(out, bytes_.data(), bytes_.size());
    out += bytes_.size();
    put32(static_cast<uint32_t>(marks_.size()));
    for (uint32_t mark : marks_) put32(mark);
    return wire;
}

ZELMarshaller_20_2 ZELMarshaller_20_2::fromWire(const uint8_t* data, std::size_t size) {
    if (data == nullptr && size != 0) raiseReadError("wire form: no data");
    WireReader in{data, size};
    if (std::memcmp(in.take(4, "magic"), kWireMagic, 4) != 0)
        raiseReadError("wire form: not a marshalled stream");
    const uint32_t version = in.u32("version");
    if (version != kWireVersion) raiseReadError("wire form: unknown version " + std::to_string(version));
    const uint32_t byteCount = in.u32("byte count");
    const uint8_t* bytes = in.take(byteCount, "stream bytes");
    const uint32_t markCount = in.u32("mark count");
    if (markCount > (size - in.offset) / 4)
        raiseReadError("wire form: " + std::to_string(markCount) + " marks announced, room for " +
                       std::to_string((size - in.offset) / 4));
    const uint8_t* markData = in.take(4 * static_cast<std::size_t>(markCount), "mark table");
    if (in.offset != size)
        raiseReadError("wire form: " + std::to_string(size - in.offset) + " bytes after the mark table");

    ZELMarshaller_20_2 stream;
    stream.marks_.resize(markCount);
    for (uint32_t i = 0; i < markCount; ++i) stream.marks_[i] = getLittle<uint32_t>(markData + 4 * i);
    checkMarks(stream.marks_, byteCount, "wire form");
    stream.bytes_.assign(bytes, bytes + byteCount);
    return stream;
}

void ZELMarshaller_20_2::writeNested(const ZELMarshaller_20_2& nested) {
    if (&nested == this) {
        const ZELMarshaller_20_2 copy(nested);
        writeNested(copy);
        return;
    }
    const std::size_t size = 12 + nested.bytes_.size() + 4 * (nested.marks_.size() + nested.services_.size());
    makeRoom(bytes_, size);
    putLittle(bytes_, static_cast<uint32_t>(nested.bytes_.size()));
    putLittle(bytes_, static_cast<uint32_t>(nested.marks_.size()));
    for (uint32_t mark : nested.marks_) putLittle(bytes_, mark);
    putLittle(bytes_, static_cast<uint32_t>(nested.services_.size()));
    reserveServices(services_, nested.services_.size());
    for (ZELIServiceInterface* service : nested.services_) {
        service->addReference();
        services_.push_back(service);
        putLittle(bytes_, static_cast<uint32_t>(services_.size() - 1));
    }
    putBytes(bytes_, nested.bytes_.data(), nested.bytes_.size());
}

ZELMarshaller_20_2 ZELMarshaller_20_2::readNested(ZELReadPosition& position, uint32_t depth) const {
    if (depth > kMaxNestingDepth)
        raiseReadError("nested stream" + at(offsetOf(bytes_, position)) + " is deeper than " +
                       std::to_string(kMaxNestingDepth) + " levels");
    ZELReadPosition cursor = position;
    const uint32_t byteCount = readUInt32(cursor);
    const uint32_t markCount = readUInt32(cursor);
    // Each mark takes 16 of the nested bytes, so the count is bounded before anything is allocated.
    if (markCount > byteCount / kTypeIdSize)
        raiseReadError("nested stream" + at(offsetOf(bytes_, cursor)) + " announces " +
                       std::to_string(markCount) + " marks in " + std::to_string(byteCount) + " bytes");
    const uint8_t* markData =
        takeField(*this, cursor, 4 * static_cast<std::size_t>(markCount), "nested mark table");
    const uint32_t serviceCount = readUInt32(cursor);
    if (serviceCount > bytesLeft(*this, cursor) / 4)
        raiseReadError("nested stream" + at(offsetOf(bytes_, cursor)) + " announces " +
                       std::to_string(serviceCount) + " services beyond the remaining bytes");
    const uint8_t* serviceData =
        takeField(*this, cursor, 4 * static_cast<std::size_t>(serviceCount), "nested service table");
    const uint8_t* nestedBytes = takeField(*this, cursor, byteCount, "nested stream bytes");

    ZELMarshaller_20_2 nested;
    nested.marks_.resize(markCount);
    for (uint32_t i = 0; i < markCount; ++i) nested.marks_[i] = getLittle<uint32_t>(markData + 4 * i);
    checkMarks(nested.marks_, byteCount, "nested stream");
    nested.services_.reserve(serviceCount);
    for (uint32_t i = 0; i < serviceCount; ++i) {
        const uint32_t index = getLittle<uint32_t>(serviceData + 4 * i);
        if (index >= services_.size())
            raiseReadError("nested stream: service " + std::to_string(i) + " names entry " +
                           std::to_string(index) + " of a table of " + std::to_string(services_.size()));
        services_[index]->addReference();
        nested.services_.push_back(services_[index]);
    }
    nested.bytes_.assign(nestedBytes, nestedBytes + byteCount);
    position = cursor;
    return nested;
}

// Per element: bool "has a type code", its mark when it has one, the flag, bool "has a stream", the
// nested stream when it has one.
void ZELMarshaller_insert(ZELMarshaller_20_2& stream, const ZELSequence<ZELAny_20_2>& values) {
    if (values.size() > ZELMarshaller_20_2::kMaxSequenceLength)
        throw std::length_error("ZELMarshaller_insert: more any-values than a reader accepts");
    stream.writeUInt32(static_cast<uint32_t>(values.size()));
    for (const ZELAny_20_2& value : values) {
        stream.writeBool(!value.typeCode.isEmpty());
        if (!value.typeCode.isEmpty()) stream.writeTypeCode(value.typeCode);
        stream.writeBool(value.flag);
        stream.writeBool(value.stream != nullptr);
        if (value.stream != nullptr) stream.writeNested(*value.stream);
    }
}

void ZELMarshaller_extract(const ZELMarshaller_20_2& stream, ZELReadPosition& position,
                           ZELSequence<ZELAny_20_2>& values) {
    ZELReadPosition cursor = position;
    const uint32_t count = stream.readUInt32(cursor);
    if (count > ZELMarshaller_20_2::kMaxSequenceLength)
        Kernel::Detail::raiseReadError("any-value sequence of " + std::to_string(count) +
                                       " elements is longer than " +
                                       std::to_string(ZELMarshaller_20_2::kMaxSequenceLength));
    // Every element takes at least three bytes.
    if (count > bytesLeft(stream, cursor) / 3)
        Kernel::Detail::raiseReadError("any-value sequence of " + std::to_string(count) +
                                       " elements does not fit the remaining " +
                                       std::to_string(bytesLeft(stream, cursor)) + " bytes");
    if (count == 0) {
        // Most result chains carry no parameters; emptying values spares a block of its own.
        values.clear();
        position = cursor;
        return;
    }
    ZELSequence<ZELAny_20_2> read;
    for (uint32_t i = 0; i < count; ++i) {
        ZELAny_20_2 value;
        if (stream.readBool(cursor)) {
            value.typeCode = stream.readTypeCode(cursor);
            // The zero id is written only for an empty type code, which the presence flag already excludes.
            if (value.typeCode.isEmpty())
                Kernel::Detail::raiseReadError("any-value " + std::to_string(i) + " has a zero type id");
        }
        value.flag = stream.readBool(cursor);
        if (stream.readBool(cursor))
            value.stream = std::make_unique<ZELMarshaller_20_2>(stream.readNested(cursor, 1));
        read.append(std::move(value));
    }
    values = read;
    position = cursor;
}

}  // namespace ZEL
