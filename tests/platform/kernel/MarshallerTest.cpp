// Tests of the marshaller: encodings, marks, service references, bounds checks, wire form, nesting.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <variant>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/kernel/KernelTestSupport.h"
#include "zel/ZELAny.h"
#include "zel/ZELMarshaller.h"
#include "zel/ZELSequence.h"

namespace ZEL {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using TestSupport::CountingService;
using TestSupport::expectReadError;
using TestSupport::streamOf;
using TestSupport::truncated;
using TestSupport::wireOf;

using Value = std::variant<bool, int8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t, uint64_t, float,
                           double, std::string, icu::UnicodeString>;

// Appends one value through the typed writer that matches its alternative. The stream receives no
// tag for the type, so a later read has to be told which alternative to expect. A new alternative
// in Value needs its own branch here and in read, because whatever matches no test lands in the
// final else as a UnicodeString.
void write(ZELMarshaller_20_2& stream, const Value& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // The tests need the decayed type: v is a const reference, and a reference type would
            // match none of them. The constexpr form discards the branches not taken, so a string
            // never has to compile as an argument of writeBool.
            if constexpr (std::is_same_v<T, bool>)
                stream.writeBool(v);
            else if constexpr (std::is_same_v<T, int8_t>)
                stream.writeInt8(v);
            else if constexpr (std::is_same_v<T, int16_t>)
                stream.writeInt16(v);
            else if constexpr (std::is_same_v<T, uint16_t>)
                stream.writeUInt16(v);
            else if constexpr (std::is_same_v<T, int32_t>)
                stream.writeInt32(v);
            else if constexpr (std::is_same_v<T, uint32_t>)
                stream.writeUInt32(v);
            else if constexpr (std::is_same_v<T, int64_t>)
                stream.writeInt64(v);
            else if constexpr (std::is_same_v<T, uint64_t>)
                stream.writeUInt64(v);
            else if constexpr (std::is_same_v<T, float>)
                stream.writeFloat(v);
            else if constexpr (std::is_same_v<T, double>)
                stream.writeDouble(v);
            else if constexpr (std::is_same_v<T, std::string>)
                stream.writeString(v);
            else
                stream.writeUString(v);
        },
        value);
}

// Reads a value of the same alternative as like.
Value read(const ZELMarshaller_20_2& stream, ZELReadPosition& position, const Value& like) {
    // Only the type of like matters here; its content is ignored. The lambda names Value as its
    // return type because std::visit needs one common result type while the branches return
    // different ones.
    return std::visit(
        [&](const auto& v) -> Value {
            using T = std::decay_t<decltype(v)>;
            // The branches follow the same order as in write, which makes it easy to check that
            // the two stay paired.
            if constexpr (std::is_same_v<T, bool>)
                return stream.readBool(position);
            else if constexpr (std::is_same_v<T, int8_t>)
                return stream.readInt8(position);
            else if constexpr (std::is_same_v<T, int16_t>)
                return stream.readInt16(position);
            else if constexpr (std::is_same_v<T, uint16_t>)
                return stream.readUInt16(position);
            else if constexpr (std::is_same_v<T, int32_t>)
                return stream.readInt32(position);
            else if constexpr (std::is_same_v<T, uint32_t>)
                return stream.readUInt32(position);
            else if constexpr (std::is_same_v<T, int64_t>)
                return stream.readInt64(position);
            else if constexpr (std::is_same_v<T, uint64_t>)
                return stream.readUInt64(position);
            else if constexpr (std::is_same_v<T, float>)
                return stream.readFloat(position);
            else if constexpr (std::is_same_v<T, double>)
                return stream.readDouble(position);
            else if constexpr (std::is_same_v<T, std::string>)
                return stream.readString(position);
            else
                return stream.readUString(position);
        },
        like);
}

// Floats compare by their bits, so NaN payloads and the sign of zero count too.
bool sameValue(const Value& a, const Value& b) {
    // Comparing the alternatives first also guarantees that the std::get calls below cannot throw,
    // since b then holds the same type as a.
    if (a.index() != b.index()) return false;
    // A plain == would fail for the NaN cases even after a perfect round trip, and would accept
    // 0.0f read back where -0.0f was written.
    if (auto* f = std::get_if<float>(&a)) return std::memcmp(f, &std::get<float>(b), sizeof(float)) == 0;
    if (auto* d = std::get_if<double>(&a)) return std::memcmp(d, &std::get<double>(b), sizeof(double)) == 0;
    // The remaining alternatives are bool, integers and strings, where the variant's own
    // comparison of the held values is exact.
    return a == b;
}

// Values at the edges of each type, shared by the writing and the reading loop. The type of each
// initialiser picks the alternative: 0.0f becomes a float and 0.0 a double, so dropping a suffix
// or a cast silently moves a case to another encoding.
const std::vector<Value>& primitiveCases() {
    // Built once on the first call, so repeated calls return the same vector in the same order.
    // One string is given the explicit length 3 to keep its embedded zero byte, and the last
    // UnicodeString holds a character that takes two UTF-16 units.
    static const std::vector<Value> cases = {
        true,
        false,
        int8_t{0},
        std::numeric_limits<int8_t>::min(),
        std::numeric_limits<int8_t>::max(),
        int16_t{-2},
        std::numeric_limits<int16_t>::min(),
        std::numeric_limits<int16_t>::max(),
        uint16_t{0},
        std::numeric_limits<uint16_t>::max(),
        int32_t{-1},
        std::numeric_limits<int32_t>::min(),
        std::numeric_limits<int32_t>::max(),
        uint32_t{0},
        std::numeric_limits<uint32_t>::max(),
        int64_t{0},
        std::numeric_limits<int64_t>::min(),
        std::numeric_limits<int64_t>::max(),
        uint64_t{1},
        std::numeric_limits<uint64_t>::max(),
        0.0f,
        -0.0f,
        1.5f,
        std::numeric_limits<float>::denorm_min(),
        std::numeric_limits<float>::max(),
        std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::quiet_NaN(),
        0.0,
        -0.0,
        -2.25,
        std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::lowest(),
        std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(),
        std::string(),
        std::string("plain"),
        std::string("Fl\xC3\xBCgel \xE2\x82\xAC"),
        std::string("a\0b", 3),
        icu::UnicodeString(),
        icu::UnicodeString::fromUTF8("Fl\xC3\xBCgel"),
        icu::UnicodeString::fromUTF8("\xF0\x9F\x98\x80 \xE6\xBC\xA2\xE5\xAD\x97"),
    };
    return cases;
}

// All cases share one stream, so a read that consumes too many or too few bytes also disturbs the
// values after it, not just its own case.
TEST(MarshallerTest, EveryPrimitiveRoundTripsInOrder) {
    ZELMarshaller_20_2 stream;
    for (const Value& value : primitiveCases()) write(stream, value);

    ZELReadPosition position = stream.beginRead();
    for (std::size_t i = 0; i < primitiveCases().size(); ++i) {
        const Value& expected = primitiveCases()[i];
        // The expected value does double duty: it tells read which type to decode and is then what
        // the result is compared with.
        EXPECT_TRUE(sameValue(read(stream, position, expected), expected)) << "case " << i;
    }
    // Catches bytes left over after the last value, which the comparisons in the loop could not
    // notice.
    EXPECT_TRUE(stream.atEnd(position));
}

// A round trip cannot detect a change made alike to writer and reader, so the exact bytes are
// pinned here.
TEST(MarshallerTest, EncodingIsLittleEndianWithLengthPrefixes) {
    struct Case {
        Value value;
        std::vector<uint8_t> bytes;
    };
    // Worked values: -2 as 16 bits is 0xFFFE, stored FE FF; 1.0f has the bits 0x3F800000. A string
    // prefix counts bytes, a UnicodeString prefix counts UTF-16 units: the last case is one
    // character but the pair D83D DE00, hence length 2 followed by four bytes.
    const std::vector<Case> cases = {
        {true, {0x01}},
        {int16_t{-2}, {0xFE, 0xFF}},
        {int32_t{0x01020304}, {0x04, 0x03, 0x02, 0x01}},
        {uint64_t{0x0102030405060708ULL}, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
        {1.0f, {0x00, 0x00, 0x80, 0x3F}},
        {std::string("ab"), {0x02, 0x00, 0x00, 0x00, 'a', 'b'}},
        {icu::UnicodeString::fromUTF8("\xC3\xA9"), {0x01, 0x00, 0x00, 0x00, 0xE9, 0x00}},
        {icu::UnicodeString::fromUTF8("\xF0\x9F\x98\x80"), {0x02, 0x00, 0x00, 0x00, 0x3D, 0xD8, 0x00, 0xDE}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A fresh stream per case, so bytes() holds this one encoding and nothing before it.
        ZELMarshaller_20_2 stream;
        write(stream, cases[i].value);
        EXPECT_EQ(stream.bytes(), cases[i].bytes) << "case " << i;
    }
}

TEST(MarshallerTest, FieldReadsPassOverMarksAndReadTypeCodeReadsThem) {
    const ZELTypeCode_20_2 outer = getCachedTypeCode_20_2("Test.Marshaller.Outer", true);
    const ZELTypeCode_20_2 inner = getCachedTypeCode_20_2("Test.Marshaller.Inner", true);
    ZELMarshaller_20_2 stream;
    stream.writeTypeCode(outer);
    stream.writeInt32(7);
    stream.writeTypeCode(inner);
    stream.writeTypeCode(outer);
    stream.writeString("x");
    stream.writeTypeCode(inner);

    // A mark takes 16 bytes: the first fills 0 to 15, the int32 16 to 19, the next marks start at
    // 20 and 36, the string takes 52 to 56 (four for its length, one for the letter), and the last
    // mark starts at 57.
    EXPECT_THAT(stream.markOffsets(), ElementsAre(0u, 20u, 36u, 57u));
    // The mark is the id, first word then second, each big-endian.
    std::vector<uint8_t> expectedMark(16);
    // The shift runs from 56 down to 0, so the highest byte of each word comes first. This is the
    // reverse of the little-endian order used for the integer fields.
    for (int i = 0; i < 8; ++i) {
        expectedMark[i] = static_cast<uint8_t>(outer->getId().first >> (56 - 8 * i));
        expectedMark[8 + i] = static_cast<uint8_t>(outer->getId().second >> (56 - 8 * i));
    }
    EXPECT_TRUE(std::equal(expectedMark.begin(), expectedMark.end(), stream.bytes().begin()));

    // This cursor never asks for a type code. The int32 read steps over the mark at 0, and the
    // string read steps over the two adjacent marks at 20 and 36.
    ZELReadPosition fields = stream.beginRead();
    EXPECT_EQ(stream.readInt32(fields), 7);
    EXPECT_EQ(stream.readString(fields), "x");
    EXPECT_FALSE(stream.atEnd(fields));  // the trailing mark is still there

    // A second cursor starts again from the front, as reading does not change the stream. Here the
    // marks are taken explicitly, so the calls must follow the exact order of the writes.
    ZELReadPosition marks = stream.beginRead();
    EXPECT_TRUE(stream.readTypeCode(marks).equals(outer));
    EXPECT_EQ(stream.readInt32(marks), 7);
    EXPECT_TRUE(stream.readTypeCode(marks).equals(inner));
    EXPECT_TRUE(stream.readTypeCode(marks).equals(outer));
    EXPECT_EQ(stream.readString(marks), "x");
    // Stronger than equals: reading a mark of a cached type yields the very same type-code object,
    // not an equal copy.
    EXPECT_TRUE(stream.readTypeCode(marks).get() == inner.get());
    EXPECT_TRUE(stream.atEnd(marks));
}

// The stream stores a type code as id bytes and holds no reference to it, whereas a type code read
// back is a handle with a reference of its own.
TEST(MarshallerTest, WriteTypeCodeConsumesOnlyTheReferenceItIsGiven) {
    const ZELTypeCode_20_2 type = getCachedTypeCode_20_2("Test.Marshaller.Consumed", true);
    // Taken as a baseline because the type comes from a cache, so the starting count is not
    // assumed to be any fixed number.
    const int32_t before = type->referenceCount();
    {
        ZELMarshaller_20_2 stream;
        stream.writeTypeCode(type);
        EXPECT_EQ(type->referenceCount(), before);
        ZELReadPosition position = stream.beginRead();
        ZELTypeCode_20_2 read = stream.readTypeCode(position);
        // The extra reference belongs to the local handle, not to the stream, and goes away with
        // it at the end of the block.
        EXPECT_EQ(type->referenceCount(), before + 1);
    }
    EXPECT_EQ(type->referenceCount(), before);
}

// Layout: the int16 fills bytes 0 and 1, the mark 2 to 17, the int32 18 to 21. Reads of the wrong
// kind are tried at offsets 0 and 18.
TEST(MarshallerTest, MisplacedMarksAreRefused) {
    ZELMarshaller_20_2 stream;
    stream.writeInt16(1);
    stream.writeTypeCode(getTC_ZEL_ZELInt32_20_2());
    stream.writeInt32(2);

    ZELReadPosition position = stream.beginRead();
    // Four bytes from offset 0 would reach into the mark at 2. Marks are passed over only where a
    // field starts, never in the middle of one.
    expectReadError([&] { stream.readInt32(position); }, "runs into the type-code mark at offset 2");
    // The refused read must not move the cursor; the reads below depend on still being at offset
    // 0.
    EXPECT_EQ(position, stream.beginRead());
    expectReadError([&] { stream.readTypeCode(position); }, "no type-code mark at offset 0");
    EXPECT_EQ(stream.readInt16(position), 1);
    EXPECT_TRUE(stream.readTypeCode(position).equals(getTC_ZEL_ZELInt32_20_2()));
    // Past the mark the cursor stands on the int32. A type-code read does not search ahead or step
    // over fields to find a mark.
    expectReadError([&] { stream.readTypeCode(position); }, "no type-code mark at offset 18");
}

TEST(MarshallerTest, CursorOutsideTheStreamIsRefused) {
    ZELMarshaller_20_2 stream;
    stream.writeInt32(1);
    // The copy has equal content but its own storage, so a cursor taken from it does not belong to
    // stream.
    const ZELMarshaller_20_2 other(stream);

    ZELReadPosition foreign = other.beginRead();
    expectReadError([&] { stream.readInt32(foreign); }, "outside the stream");
    // A cursor at the end is still a valid one. Reading there is reported as truncation, not as a
    // position outside the stream, and the two errors must stay distinct.
    ZELReadPosition end = stream.beginRead();
    stream.readInt32(end);
    expectReadError([&] { stream.readBool(end); }, "truncated bool at offset 4");
    expectReadError([&] { (void)stream.atEnd(foreign); }, "outside the stream");
}

TEST(MarshallerTest, BoolBytesOtherThanZeroAndOneAreRefused) {
    // The byte is placed by hand because writeBool takes a bool and the tests need a value that is
    // neither true nor false.
    const ZELMarshaller_20_2 stream = streamOf({0x02}, {});
    ZELReadPosition position = stream.beginRead();
    expectReadError([&] { stream.readBool(position); }, "neither 0 nor 1");
    EXPECT_EQ(position, stream.beginRead());
}

// The count runs 1 at construction, 2 once written, 1 after the caller's release, 2 with the copy,
// still 2 after the move, 1 after clear, and 0 when the first stream leaves the block.
TEST(MarshallerTest, ServiceReferencesKeepTheServiceAliveAndAreGivenBack) {
    bool destroyed = false;
    auto* service = new CountingService(&destroyed);
    {
        ZELMarshaller_20_2 stream;
        stream.writeService(service);
        // A null service is legal and takes no table entry, so the table still has one entry after
        // two writes.
        stream.writeService(nullptr);
        EXPECT_EQ(stream.serviceCount(), 1u);
        EXPECT_EQ(service->references, 2);

        releaseInterface(service);  // the caller's own reference
        EXPECT_FALSE(destroyed);

        ZELMarshaller_20_2 copy(stream);
        EXPECT_EQ(service->references, 2);
        ZELReadPosition position = copy.beginRead();
        EXPECT_EQ(copy.readService(position), service);
        EXPECT_EQ(copy.readService(position), nullptr);
        EXPECT_EQ(service->references, 2);  // reads hand out no reference

        // Moving hands over the table entries without touching the count, and the source is left
        // with an empty table, so nothing is released twice.
        ZELMarshaller_20_2 moved(std::move(copy));
        EXPECT_EQ(copy.serviceCount(), 0u);
        EXPECT_EQ(service->references, 2);
        moved.clear();
        EXPECT_EQ(service->references, 1);
    }
    EXPECT_TRUE(destroyed);
    // CountingService only records that its last reference went and does not delete itself, so the
    // test still has to free it.
    delete service;
}

TEST(MarshallerTest, UnknownServiceIndexIsRefused) {
    // A stack object works because releasing the last reference does not delete it. It must be
    // declared before the stream, which gives its reference back on destruction and so has to go
    // first.
    CountingService service;
    ZELMarshaller_20_2 stream;
    stream.writeService(&service);
    // In the bytes a service is a 32-bit index into the stream's table. This hand-written 1 points
    // just past the only entry, 0.
    stream.writeUInt32(1);
    ZELReadPosition position = stream.beginRead();
    EXPECT_EQ(stream.readService(position), &service);
    expectReadError([&] { stream.readService(position); }, "names entry 1 of a table of 1");
}

// A stream with every kind of field, and the reader that knows its fields.
ZELMarshaller_20_2 richStream(ZELIServiceInterface* service) {
    ZELMarshaller_20_2 nested;
    nested.writeTypeCode(getTC_ZEL_ZELDouble_20_2());
    nested.writeDouble(2.5);
    nested.writeService(service);

    // Two ways to fill an any: built directly from an int, and assembled from a stream plus a type
    // code set by hand.
    ZELSequence<ZELAny_20_2> anys;
    anys.append(ZELAny_20_2(42));
    ZELAny_20_2 text;
    text.initializeStream().writeString("inside");
    text.typeCode = getTC_ZEL_ZELString_20_2();
    anys.append(text);

    ZELMarshaller_20_2 stream;
    stream.writeTypeCode(getCachedTypeCode_20_2("Test.Marshaller.Rich", true));
    stream.writeBool(true);
    stream.writeInt16(-3);
    stream.writeUInt64(99);
    stream.writeString("abc");
    stream.writeUString(icu::UnicodeString::fromUTF8("\xC3\xA9t\xC3\xA9"));
    stream.writeService(service);
    stream.writeNested(nested);
    ZELMarshaller_insert(stream, anys);
    stream.writeDouble(1.25);
    return stream;
}

// The service is read only to move past it, since callers pass streams with and without one. On a
// damaged stream the reads throw, which is what the truncation test relies on.
void readRich(const ZELMarshaller_20_2& stream) {
    ZELReadPosition position = stream.beginRead();
    stream.readTypeCode(position);
    EXPECT_TRUE(stream.readBool(position));
    EXPECT_EQ(stream.readInt16(position), -3);
    EXPECT_EQ(stream.readUInt64(position), 99u);
    EXPECT_EQ(stream.readString(position), "abc");
    EXPECT_EQ(stream.readUString(position), icu::UnicodeString::fromUTF8("\xC3\xA9t\xC3\xA9"));
    stream.readService(position);
    // The nested stream has its own cursor, and its leading type-code mark is passed over by the
    // double read, as in the outer stream.
    const ZELMarshaller_20_2 nested = stream.readNested(position, 1);
    ZELReadPosition inner = nested.beginRead();
    EXPECT_EQ(nested.readDouble(inner), 2.5);
    ZELSequence<ZELAny_20_2> anys;
    ZELMarshaller_extract(stream, position, anys);
    EXPECT_EQ(anys.size(), 2u);
    EXPECT_EQ(stream.readDouble(position), 1.25);
    EXPECT_TRUE(stream.atEnd(position));
}

TEST(MarshallerTest, RichStreamReadsBackWhole) {
    CountingService service;
    readRich(richStream(&service));
    // The temporary streams, and the copies made while reading, are gone by now, so only the
    // reference from construction remains.
    EXPECT_EQ(service.references, 1);
}

TEST(MarshallerTest, EveryTruncationIsRefused) {
    // Services do not survive a stream from outside, so the cut streams carry none.
    const ZELMarshaller_20_2 full = richStream(nullptr);
    // Confirms first that the uncut stream survives being rebuilt by hand; otherwise the refusals
    // below could come from the rebuilding and not from the cut.
    readRich(streamOf(full.bytes(), full.markOffsets()));
    for (std::size_t cut = 0; cut < full.bytes().size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        // Marks that no longer fit in the cut bytes are dropped, so the shortened stream is still
        // well formed and can be built. The refusal then has to come from reading its fields,
        // which is the part inside expectReadError.
        const ZELMarshaller_20_2 shorter = truncated(full, cut);
        expectReadError([&] { readRich(shorter); });
    }
}

TEST(MarshallerTest, CorruptedLengthsAreRefusedBeforeAnythingIsAllocated) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::function<void(const ZELMarshaller_20_2&, ZELReadPosition&)> read;
        const char* error;
    };
    // These adapters give the four readers one signature, so the table can pair any corrupted
    // input with the reader it is meant for.
    auto readString = [](const ZELMarshaller_20_2& s, ZELReadPosition& p) { s.readString(p); };
    auto readUString = [](const ZELMarshaller_20_2& s, ZELReadPosition& p) { s.readUString(p); };
    auto readNested = [](const ZELMarshaller_20_2& s, ZELReadPosition& p) { s.readNested(p, 1); };
    auto readAnys = [](const ZELMarshaller_20_2& s, ZELReadPosition& p) {
        ZELSequence<ZELAny_20_2> values;
        ZELMarshaller_extract(s, p, values);
    };
    // Examples: 01 00 10 00 is 1048577, one above the bound. Two UnicodeString units need four
    // bytes where three follow. The nested mark case announces 16 bytes and one mark at offset 1,
    // which would end at 17. In the last case the element's leading 1 at offset 4 asks for a type
    // code at 5, where no mark is recorded.
    const std::vector<Case> cases = {
        {"string longest length", {0xFF, 0xFF, 0xFF, 0xFF, 'a'}, readString, "truncated string bytes"},
        {"string one too long", {0x03, 0, 0, 0, 'a', 'b'}, readString, "3 bytes needed, 2 left"},
        {"ustring longest length", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, readUString, "too large"},
        {"ustring odd bytes", {0x02, 0, 0, 0, 'a', 0, 'b'}, readUString, "truncated UnicodeString units"},
        {"nested byte count",
         {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0},
         readNested,
         "truncated nested stream bytes"},
        {"nested mark count",
         {0x20, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
         readNested,
         "announces 4294967295 marks"},
        {"nested service count",
         {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
         readNested,
         "services beyond"},
        {"nested unknown service",
         {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
         readNested,
         "names entry 0 of a table of 0"},
        {"nested mark outside",
         {0x10, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         readNested,
         "lies outside the 16 bytes"},
        {"any count above bound", {0x01, 0x00, 0x10, 0x00}, readAnys, "longer than 1048576"},
        {"any count beyond bytes", {0x02, 0, 0, 0, 0, 0, 0}, readAnys, "does not fit the remaining 3 bytes"},
        {"any type code without mark", {0x01, 0, 0, 0, 1, 0, 0}, readAnys, "no type-code mark at offset 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The surrounding stream is valid and has no marks, so only the field under test can cause
        // the refusal.
        const ZELMarshaller_20_2 stream = streamOf(c.bytes, {});
        ZELReadPosition position = stream.beginRead();
        expectReadError([&] { c.read(stream, position); }, c.error);
        EXPECT_EQ(position, stream.beginRead()) << "a refused read leaves the cursor";
    }
}

// The wire form carries the bytes and the mark table but not the service table, as service
// references are pointers within the process.
TEST(MarshallerTest, WireFormRoundTripKeepsBytesAndMarksButNoServices) {
    CountingService service;
    const ZELMarshaller_20_2 stream = richStream(&service);
    const std::vector<uint8_t> wire = stream.toWire();
    const ZELMarshaller_20_2 back = ZELMarshaller_20_2::fromWire(wire.data(), wire.size());
    EXPECT_EQ(back.bytes(), stream.bytes());
    EXPECT_EQ(back.markOffsets(), stream.markOffsets());
    EXPECT_EQ(back.serviceCount(), 0u);

    // Fields have no directory, so the service field is reached by reading the ones before it in
    // order.
    ZELReadPosition position = back.beginRead();
    back.readTypeCode(position);
    back.readBool(position);
    back.readInt16(position);
    back.readUInt64(position);
    back.readString(position);
    back.readUString(position);
    // The index 0 is still in the bytes, but no table came with it. The read must fail here, not
    // return null as if no service had been written.
    expectReadError([&] { back.readService(position); }, "names entry 0 of a table of 0");

    const ZELMarshaller_20_2 empty;
    const std::vector<uint8_t> emptyWire = empty.toWire();
    EXPECT_TRUE(ZELMarshaller_20_2::fromWire(emptyWire.data(), emptyWire.size()).bytes().empty());
}

// Wire layout with 40 payload bytes: magic at 0, version at 4, byte count at 8, payload from 12 to
// 51, mark count at 52, then four bytes per mark. The helpers patch a valid form at these offsets
// so that one thing is wrong at a time.
TEST(MarshallerTest, MalformedWireFormsAreRefused) {
    const std::vector<uint8_t> bytes(40, 0);
    auto withTrailing = [&] {
        std::vector<uint8_t> wire = wireOf(bytes, {});
        wire.push_back(0);
        return wire;
    };
    auto withMagic = [&] {
        std::vector<uint8_t> wire = wireOf(bytes, {});
        wire[0] = 'X';
        return wire;
    };
    auto withByteCount = [&](uint32_t count) {
        std::vector<uint8_t> wire = wireOf(bytes, {});
        for (int i = 0; i < 4; ++i) wire[8 + i] = static_cast<uint8_t>(count >> (8 * i));
        return wire;
    };
    auto withMarkCount = [&](uint32_t count) {
        std::vector<uint8_t> wire = wireOf(bytes, {0});
        for (int i = 0; i < 4; ++i) wire[12 + bytes.size() + i] = static_cast<uint8_t>(count >> (8 * i));
        return wire;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> wire;
        const char* error;
    };
    // Two numbers sit at the edge of 32-bit arithmetic: 0x40000000 marks of four bytes and a mark
    // at 0xFFFFFFF0 plus 16 both come to 2^32, which would wrap to 0 and look as if it fits. Marks
    // at 0 and 15 overlap by one byte, and a mark at 30 would end at 46 of 40.
    const std::vector<Case> cases = {
        {"empty", {}, "truncated magic"},
        {"wrong magic", withMagic(), "not a marshalled stream"},
        {"unknown version", wireOf(bytes, {}, 2), "unknown version 2"},
        {"header only", {'Z', 'E', 'L', 'M', 1, 0, 0}, "truncated version"},
        {"byte count beyond", withByteCount(0xFFFFFFFF), "truncated stream bytes"},
        {"mark count beyond", withMarkCount(0x40000000), "marks announced"},
        {"trailing bytes", withTrailing(), "1 bytes after the mark table"},
        {"marks out of order", wireOf(bytes, {20, 0}), "out of order"},
        {"marks overlapping", wireOf(bytes, {0, 15}), "overlaps"},
        {"mark crossing the end", wireOf(bytes, {30}), "lies outside the 40 bytes"},
        {"mark beyond the end", wireOf(bytes, {0xFFFFFFF0}), "lies outside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectReadError([&] { ZELMarshaller_20_2::fromWire(c.wire.data(), c.wire.size()); }, c.error);
    }
    // The accepted counterpart: marks at 0 and 16 touch without overlapping and end at 32, within
    // the 40 bytes.
    const std::vector<uint8_t> good = wireOf(bytes, {0, 16});
    EXPECT_EQ(ZELMarshaller_20_2::fromWire(good.data(), good.size()).markOffsets(),
              (std::vector<uint32_t>{0, 16}));
}

// Nesting copies the inner table into the outer one, so the outer stream keeps the services alive
// after the inner stream is gone.
TEST(MarshallerTest, NestedStreamsCarryTheirMarksAndServices) {
    bool destroyed = false;
    auto* service = new CountingService(&destroyed);
    {
        ZELMarshaller_20_2 outer;
        {
            ZELMarshaller_20_2 nested;
            nested.writeInt8(5);
            nested.writeTypeCode(getTC_ZEL_ZELInt64_20_2());
            nested.writeService(service);
            outer.writeService(service);
            outer.writeNested(nested);
            outer.writeNested(outer);  // a stream nested into itself is a copy of what it held
        }
        releaseInterface(service);
        // outer's own entry, the nested stream's, and the two of the copy of outer
        EXPECT_EQ(service->references, 4);

        ZELReadPosition position = outer.beginRead();
        EXPECT_EQ(outer.readService(position), service);
        // The result is an independent stream with its own table entry, which raises the count
        // from 4 to 5. Its mark offset is relative to its own start: 1, just after the int8.
        const ZELMarshaller_20_2 nested = outer.readNested(position, 1);
        EXPECT_THAT(nested.markOffsets(), ElementsAre(1u));
        ZELReadPosition inner = nested.beginRead();
        EXPECT_EQ(nested.readInt8(inner), 5);
        EXPECT_TRUE(nested.readTypeCode(inner).equals(getTC_ZEL_ZELInt64_20_2()));
        EXPECT_EQ(nested.readService(inner), service);
        EXPECT_EQ(service->references, 5);

        // This copy holds two entries, its own service and that of the stream nested in it, so the
        // count is now 7.
        const ZELMarshaller_20_2 self = outer.readNested(position, 1);
        EXPECT_TRUE(outer.atEnd(position));
        ZELReadPosition selfPosition = self.beginRead();
        EXPECT_EQ(self.readService(selfPosition), service);
        // The caller states the depth, so reading a stream out of one that was itself nested
        // passes 2.
        EXPECT_EQ(self.readNested(selfPosition, 2).bytes(), nested.bytes());

        // The limit is checked against the depth argument, not against real nesting: this stream
        // is shallow, yet 65 is refused.
        expectReadError(
            [&] {
                ZELReadPosition again = outer.beginRead();
                outer.readService(again);
                outer.readNested(again, ZELMarshaller_20_2::kMaxNestingDepth + 1);
            },
            "deeper than 64 levels");
        // The boundary from the other side: a depth of exactly 64 is still allowed.
        EXPECT_NO_THROW({
            ZELReadPosition again = outer.beginRead();
            outer.readService(again);
            outer.readNested(again, ZELMarshaller_20_2::kMaxNestingDepth);
        });

        // Clearing gives back outer's four entries, 7 down to 3: one held by nested and two by
        // self. Streams read out earlier do not depend on the one they came from.
        outer.clear();
        EXPECT_EQ(service->references, 3);
        EXPECT_FALSE(destroyed);
    }
    EXPECT_TRUE(destroyed);
    delete service;
}

TEST(MarshallerTest, AnySequencesRoundTripAndNest) {
    ZELAny_20_2 flagged(5);
    flagged.flag = true;
    ZELAny_20_2 streamOnly;
    streamOnly.initializeStream().writeInt64(-1);
    ZELAny_20_2 record;
    ZELMarshaller_20_2& recordStream = record.initializeStream();
    recordStream.writeTypeCode(getCachedTypeCode_20_2("Test.Marshaller.Record", true));
    recordStream.writeUInt64(1);
    record.typeCode = getCachedTypeCode_20_2("Test.Marshaller.Record", true);

    // The elements differ in what they carry: a plain value, nothing at all, a flag, a stream
    // without a type code, and a stream that begins with a mark. An any must keep these apart when
    // read back.
    const ZELSequence<ZELAny_20_2> inner = {ZELAny_20_2(1), ZELAny_20_2(), flagged, streamOnly, record};
    // The inner sequence is written into an any's stream, and that any becomes an element of the
    // outer sequence, giving streams within streams.
    ZELAny_20_2 holder;
    ZELMarshaller_insert(holder.initializeStream(), inner);
    holder.typeCode = getCachedTypeCode_20_2("Test.Marshaller.AnySequence", true);
    const ZELSequence<ZELAny_20_2> outer = {holder, ZELAny_20_2(2)};

    ZELMarshaller_20_2 stream;
    ZELMarshaller_insert(stream, outer);
    ZELReadPosition position = stream.beginRead();
    ZELSequence<ZELAny_20_2> outerBack;
    ZELMarshaller_extract(stream, position, outerBack);
    EXPECT_TRUE(stream.atEnd(position));
    // An assertion, not an expectation, because the lines below index into the result.
    ASSERT_EQ(outerBack.size(), 2u);
    EXPECT_TRUE(outerBack[0].equals(holder));
    EXPECT_TRUE(outerBack[1].equals(ZELAny_20_2(2)));

    ZELReadPosition innerPosition = outerBack[0].stream->beginRead();
    ZELSequence<ZELAny_20_2> innerBack;
    ZELMarshaller_extract(*outerBack[0].stream, innerPosition, innerBack);
    ASSERT_EQ(innerBack.size(), inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i)
        EXPECT_TRUE(innerBack[i].equals(inner[i])) << "element " << i;
    // An any that never had a stream comes back with a null one, not with an empty stream.
    EXPECT_EQ(innerBack[1].stream, nullptr);
    // The record's mark is at 0 of its own stream even though it lay deep inside two enclosing
    // ones, so offsets are rebased on the way out.
    EXPECT_THAT(innerBack[4].stream->markOffsets(), ElementsAre(0u));
}

TEST(MarshallerTest, FailedExtractLeavesTheSequenceAndCursor) {
    ZELMarshaller_20_2 full;
    ZELMarshaller_insert(full, ZELSequence<ZELAny_20_2>{ZELAny_20_2(1), ZELAny_20_2(2)});
    // Dropping just the last byte lets the first element be read before the second fails, so the
    // extract is interrupted halfway.
    const ZELMarshaller_20_2 cut = truncated(full, full.bytes().size() - 1);
    // A value that does not occur in the stream, so any partial overwrite or append would show.
    ZELSequence<ZELAny_20_2> values = {ZELAny_20_2(9)};
    ZELReadPosition position = cut.beginRead();
    expectReadError([&] { ZELMarshaller_extract(cut, position, values); });
    ASSERT_EQ(values.size(), 1u);
    EXPECT_TRUE(values[0].equals(ZELAny_20_2(9)));
    EXPECT_EQ(position, cut.beginRead());
}

// The count runs 1 at construction, 2 with stream, 3 once assigned holds a copy, and back to 2
// when assigned is emptied.
TEST(MarshallerTest, CopyAndAssignmentCopyBytesMarksAndTable) {
    CountingService service;
    ZELMarshaller_20_2 stream;
    stream.writeTypeCode(getTC_ZEL_ZELBool_20_2());
    stream.writeService(&service);

    ZELMarshaller_20_2 assigned;
    // Content that the assignment has to replace; if it were appended to, bytes and mark offsets
    // would no longer match those of the source.
    assigned.writeInt32(1);
    assigned = stream;
    EXPECT_EQ(assigned.bytes(), stream.bytes());
    EXPECT_EQ(assigned.markOffsets(), stream.markOffsets());
    EXPECT_EQ(service.references, 3);
    assigned = assigned;  // NOLINT: self-assignment keeps the table
    EXPECT_EQ(service.references, 3);
    // Assigning an empty stream must give back the old table's reference as well as drop the bytes
    // and marks.
    assigned = ZELMarshaller_20_2();
    EXPECT_EQ(service.references, 2);
    EXPECT_TRUE(assigned.bytes().empty());
    EXPECT_TRUE(assigned.markOffsets().empty());
}

}  // namespace
}  // namespace ZEL
