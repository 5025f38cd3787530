// Tests of any-values: construction, streams and type codes, typed reads, equality, wire form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/kernel/KernelTestSupport.h"
#include "zel/ZELAny.h"
#include "zel/ZELKernelInspection.h"

namespace ZEL {
namespace {

using ::testing::ElementsAre;
using TestSupport::expectReadError;

// Builds a well-formed int64 any by hand, in two independent steps: the payload goes into a fresh
// stream, then the matching type code is set. Tests below take this value and spoil one part of it
// at a time.
ZELAny_20_2 int64Any(int64_t value) {
    ZELAny_20_2 any;
    any.initializeStream().writeInt64(value);
    any.typeCode = getTC_ZEL_ZELInt64_20_2();
    return any;
}

// A typed read of an empty any answers false rather than raising, and it leaves the output
// variable alone, which is why out starts at 3 and must still be 3.
TEST(AnyTest, EmptyAnyHasNoPayload) {
    const ZELAny_20_2 any;
    EXPECT_FALSE(any.hasReadablePayload());
    EXPECT_EQ(any.getTypeDesc(), "empty");
    int64_t out = 3;
    EXPECT_FALSE(any >>= out);
    EXPECT_EQ(out, 3);
}

TEST(AnyTest, Int32ConstructionWritesUnderTheInt32TypeCode) {
    const ZELAny_20_2 any(-5);
    ASSERT_TRUE(any.hasReadablePayload());
    EXPECT_TRUE(any.typeCode.equals(getTC_ZEL_ZELInt32_20_2()));
    EXPECT_EQ(any.getTypeDesc(), "ZEL.ZELInt32");
    // The payload is the bare value without a type prefix, least significant byte first: -5 is
    // 0xFFFFFFFB in 32-bit two's complement, so the bytes are FB FF FF FF.
    EXPECT_EQ(any.stream->bytes(), (std::vector<uint8_t>{0xFB, 0xFF, 0xFF, 0xFF}));
    int32_t out32 = 0;
    EXPECT_TRUE(any >>= out32);
    EXPECT_EQ(out32, -5);
}

// A typed read needs the exact type code, a stream and a cleared flag. Each spoiled any starts as
// a readable int64 and lacks just one of these, so a false answer can be traced to that one
// condition.
TEST(AnyTest, TypedReadsAnswerOnlyForTheirExactTypeAndAReadablePayload) {
    ZELAny_20_2 flagged = int64Any(8);
    flagged.flag = true;
    ZELAny_20_2 noStream = int64Any(8);
    noStream.stream.reset();
    ZELAny_20_2 noType = int64Any(8);
    noType.typeCode.reset();
    struct Case {
        const char* name;
        ZELAny_20_2 any;
        bool int64Read;
        bool int32Read;
    };
    // -9000000000 does not fit in 32 bits, so an int64 read that passed through a narrower type
    // would return a different number. The int32 row shows that there is no widening either: a
    // stored 7 is not readable as int64.
    const std::vector<Case> cases = {
        {"int64", int64Any(-9000000000LL), true, false},
        {"int32", ZELAny_20_2(7), false, true},
        {"flag set", flagged, false, false},
        {"no stream", noStream, false, false},
        {"no type code", noType, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The start values 11 and 12 differ from both payloads, so a refused read that still wrote
        // to its output would show up in the comparisons below.
        int64_t out64 = 11;
        int32_t out32 = 12;
        EXPECT_EQ(c.any >>= out64, c.int64Read);
        EXPECT_EQ(c.any >>= out32, c.int32Read);
        EXPECT_EQ(out64, c.int64Read ? -9000000000LL : 11);
        EXPECT_EQ(out32, c.int32Read ? 7 : 12);
    }
}

// The type code promises eight bytes but the stream holds four. Since the type matches, the read
// does not answer false as it does for a wrong type; it raises, and the output keeps its value 4.
TEST(AnyTest, MalformedPayloadOfTheRightTypeIsARaisedReadError) {
    ZELAny_20_2 any;
    any.initializeStream().writeInt32(1);
    any.typeCode = getTC_ZEL_ZELInt64_20_2();
    int64_t out = 4;
    expectReadError([&] { (void)(any >>= out); }, "truncated int64");
    EXPECT_EQ(out, 4);
}

TEST(AnyTest, CopiesOwnTheirStreamsAndMovesEmptyTheSource) {
    const ZELAny_20_2 original = int64Any(1);
    ZELAny_20_2 copy(original);
    ASSERT_NE(copy.stream, nullptr);
    // The stream is duplicated by a copy, while the type code is shared: both anys point to the
    // same type code object.
    EXPECT_NE(copy.stream.get(), original.stream.get());
    // One extra byte makes the copy nine bytes long while the original stays at eight. The size 9
    // then identifies this stream through the two moves below.
    copy.stream->writeInt8(1);
    EXPECT_EQ(original.stream->bytes().size(), 8u);
    EXPECT_EQ(copy.typeCode.get(), original.typeCode.get());

    ZELAny_20_2 assigned(3);
    assigned = original;
    EXPECT_TRUE(assigned.equals(original));

    ZELAny_20_2 moved(std::move(copy));
    // A moved-from any has a defined state, with a null stream and an empty type code, so
    // inspecting it here is allowed.
    EXPECT_EQ(copy.stream, nullptr);
    EXPECT_TRUE(copy.typeCode.isEmpty());
    EXPECT_EQ(moved.stream->bytes().size(), 9u);
    ZELAny_20_2 moveAssigned;
    moveAssigned = std::move(moved);
    EXPECT_EQ(moved.stream, nullptr);
    EXPECT_EQ(moveAssigned.stream->bytes().size(), 9u);
}

// The four payload bytes are dropped but the type code stays. A caller that writes a value of
// another type after this call must therefore also set the type code.
TEST(AnyTest, InitializeStreamReplacesTheStream) {
    ZELAny_20_2 any(4);
    const ZELTypeCodeImpl* type = any.typeCode.get();
    ZELMarshaller_20_2& fresh = any.initializeStream();
    EXPECT_EQ(&fresh, any.stream.get());
    EXPECT_TRUE(fresh.bytes().empty());
    EXPECT_EQ(any.typeCode.get(), type);
}

TEST(AnyTest, SetDataTakesItsOwnTypeReferenceAndCopiesForeignStreams) {
    const ZELTypeCode_20_2 type = getCachedTypeCode_20_2("Test.Any.SetData", true);
    // The local handle keeps the type alive through the whole test, so the checks below compare
    // with this starting count instead of an absolute number.
    const int32_t before = type->referenceCount();
    {
        ZELAny_20_2 any;
        ZELMarshaller_20_2& own = any.initializeStream();
        own.writeTypeCode(type);
        own.writeInt32(1);
        const ZELMarshaller_20_2* ownAddress = &own;
        // The argument is the any's own stream, so it must stay where it is with its contents and
        // marks intact. The count rises by one in total, although the type code was also written
        // into the stream.
        any.setData(type, own);
        EXPECT_EQ(any.stream.get(), ownAddress);
        EXPECT_EQ(type->referenceCount(), before + 1);
        EXPECT_THAT(any.stream->markOffsets(), ElementsAre(0u));

        ZELMarshaller_20_2 foreign;
        foreign.writeBool(true);
        // The foreign stream is a local object owned by this test, so the any has to hold a copy.
        // Replacing the type code also releases the earlier reference, which brings the count back
        // to its start.
        any.setData(getTC_ZEL_ZELBool_20_2(), foreign);
        EXPECT_NE(any.stream.get(), &foreign);
        EXPECT_EQ(any.stream->bytes(), foreign.bytes());
        EXPECT_EQ(type->referenceCount(), before);

        // This any has no stream when setData is called, so the call has to create one before it
        // can take over the bytes.
        ZELAny_20_2 fresh;
        fresh.setData(type, foreign);
        ASSERT_NE(fresh.stream, nullptr);
        EXPECT_EQ(fresh.stream->bytes(), foreign.bytes());
        EXPECT_EQ(type->referenceCount(), before + 1);
    }
    // Both anys are destroyed at the end of the block, and with them goes the last reference they
    // held to the type.
    EXPECT_EQ(type->referenceCount(), before);
}

TEST(AnyTest, TypeDescriptionsNameTheType) {
    // The expected text is the two halves printed in order as hex digits: the first gives
    // 01234567-89ab-cdef, the second fedc-ba9876543210. It is the description used when no name is
    // known for the id.
    const ZELUUID unnamed{0x0123456789abcdefULL, 0xfedcba9876543210ULL};
    const ZELUUID named{0x1111111111111111ULL, 0x2222222222222222ULL};
    Kernel::registerTypeName_20_2(named, "Test.Any.Named");
    ZELAny_20_2 any;
    getCachedTypeCodeInit_20_2(unnamed.first, unnamed.second, any.typeCode);
    EXPECT_EQ(any.getTypeDesc(), "01234567-89ab-cdef-fedc-ba9876543210");
    any.typeCode.reset();
    getCachedTypeCodeInit_20_2(named.first, named.second, any.typeCode);
    EXPECT_EQ(any.getTypeDesc(), "Test.Any.Named");
    any.typeCode = getCachedTypeCode_20_2("Test.Any.Dotted", true);
    EXPECT_EQ(any.getTypeDesc(), "Test.Any.Dotted");
    any.typeCode = getTC_ZEL_ZELUString_20_2();
    EXPECT_EQ(any.getTypeDesc(), "ZEL.ZELUString");
}

// Each variant differs from base in a single respect, so a comparison that skipped the type code,
// the flag or the stream would fail one of the checks.
TEST(AnyTest, EqualsComparesTypeFlagAndStream) {
    const ZELAny_20_2 base = int64Any(5);
    ZELAny_20_2 otherType = int64Any(5);
    otherType.typeCode = getTC_ZEL_ZELUInt64_20_2();
    ZELAny_20_2 otherFlag = int64Any(5);
    otherFlag.flag = true;
    ZELAny_20_2 noStream = int64Any(5);
    noStream.stream.reset();
    ZELAny_20_2 withMark;
    withMark.initializeStream().writeTypeCode(getTC_ZEL_ZELInt64_20_2());
    withMark.typeCode = getTC_ZEL_ZELInt64_20_2();
    ZELAny_20_2 sameBytesNoMark;
    ZELMarshaller_20_2& plain = sameBytesNoMark.initializeStream();
    // Copying byte by byte yields the same contents without recording that a type code starts at
    // offset 0. Equal bytes with different marks must still compare as unequal.
    for (uint8_t byte : withMark.stream->bytes()) plain.writeInt8(static_cast<int8_t>(byte));
    sameBytesNoMark.typeCode = getTC_ZEL_ZELInt64_20_2();

    EXPECT_TRUE(base.equals(int64Any(5)));
    EXPECT_TRUE(ZELAny_20_2().equals(ZELAny_20_2()));
    EXPECT_FALSE(base.equals(int64Any(6)));
    EXPECT_FALSE(base.equals(otherType));
    EXPECT_FALSE(base.equals(otherFlag));
    EXPECT_FALSE(base.equals(noStream));
    // The comparison is made in both directions because the missing stream may be on either side.
    EXPECT_FALSE(noStream.equals(base));
    EXPECT_FALSE(base.equals(ZELAny_20_2()));
    EXPECT_FALSE(withMark.equals(sameBytesNoMark));
}

TEST(AnyTest, WireFormRoundTrips) {
    // The three records cover a stream with a marked type code and non-ASCII text, a flag without
    // a stream, and a type id that is given no name here.
    ZELAny_20_2 record;
    ZELMarshaller_20_2& stream = record.initializeStream();
    stream.writeTypeCode(getCachedTypeCode_20_2("Test.Any.Wire", true));
    stream.writeUString(icu::UnicodeString::fromUTF8("\xC3\xBC"));
    record.typeCode = getCachedTypeCode_20_2("Test.Any.Wire", true);
    ZELAny_20_2 flaggedWithoutStream;
    flaggedWithoutStream.flag = true;
    flaggedWithoutStream.typeCode = getTC_ZEL_ZELBool_20_2();
    ZELAny_20_2 unknownType(1);
    unknownType.typeCode.reset();
    getCachedTypeCodeInit_20_2(0xabcdef0011223344ULL, 0x5566778899aabbccULL, unknownType.typeCode);

    for (const ZELAny_20_2* any : {&record, &flaggedWithoutStream, &unknownType}) {
        const std::vector<uint8_t> wire = any->toWire();
        const ZELAny_20_2 back = ZELAny_20_2::fromWire(wire.data(), wire.size());
        // Since equality includes the marks, the round trip must restore them as well as the
        // bytes.
        EXPECT_TRUE(back.equals(*any)) << any->getTypeDesc();
    }
    const ZELAny_20_2 empty;
    const std::vector<uint8_t> emptyWire = empty.toWire();
    const ZELAny_20_2 emptyBack = ZELAny_20_2::fromWire(emptyWire.data(), emptyWire.size());
    EXPECT_TRUE(emptyBack.typeCode.isEmpty());
    EXPECT_EQ(emptyBack.stream, nullptr);
}

TEST(AnyTest, MalformedWireFormsAreRefused) {
    const std::vector<uint8_t> good = ZELAny_20_2(9).toWire();
    // Each call changes one byte in a fresh copy, so the rest of the form stays valid and the
    // error can be blamed on that byte. Index 16 is the flag and index 17 the stream presence
    // byte, the last two of the 18-byte header.
    auto changed = [&](std::size_t index, uint8_t value) {
        std::vector<uint8_t> wire = good;
        wire[index] = value;
        return wire;
    };
    // Eighteen zero bytes are a complete header that announces no stream, so the nineteenth byte
    // is the one surplus byte named in the expected error.
    std::vector<uint8_t> noStreamTrailing(18, 0);
    noStreamTrailing.push_back(1);
    // Dropping the last byte leaves the header whole, so the failure comes from reading the stream
    // part behind it.
    std::vector<uint8_t> brokenStream = good;
    brokenStream.pop_back();
    struct Case {
        const char* name;
        std::vector<uint8_t> wire;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"empty", {}, "shorter than its 18-byte header"},
        {"short header", std::vector<uint8_t>(17, 0), "shorter than its 18-byte header"},
        {"flag byte", changed(16, 2), "flag byte 2"},
        {"stream presence byte", changed(17, 7), "stream presence byte 7"},
        {"bytes without stream", noStreamTrailing, "1 bytes after a header without stream"},
        {"broken stream", brokenStream, "wire form"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectReadError([&] { ZELAny_20_2::fromWire(c.wire.data(), c.wire.size()); }, c.error);
    }
}

}  // namespace
}  // namespace ZEL
