// The remote node request record: its type code, reading it back from what the host writes, refusing
// values of other types and malformed data without touching the record, copying, and the user-query
// reference among its additional inputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "RmtNodeTaskInputWriter.h"
#include "remote_node/RmtNodeTaskInput.h"
#include "support/TaskInputFields.h"
#include "zel/ZELKernelInspection.h"
#include "zel/ZELRecordIO.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/World.h"

namespace ZEL::RemoteNodeTesting {
namespace {

using JXR::extractRmtNodeTaskInput;
using JXR::extractUserQuery;
using JXR::RmtNodeTaskInput;

// The first word of an identifier is the one at the lower address.
uint64_t lowerWord(const ObjectId& id) {
    // Copies the bytes at the object's own address instead of reading a member, so the result
    // shows the memory layout whatever the members are called.
    uint64_t word = 0;
    std::memcpy(&word, &id, sizeof word);
    return word;
}

std::vector<ObjectId> idsOf(const PersistenceFW::CAEData::GUIDSequence& guids) {
    // A vector holds the identifiers by value. Unlike a copied sequence, it shares no block and
    // leaves the reference counts alone.
    return {guids.begin(), guids.end()};
}

using ZELTest::expectSameFields;

// A record already holding values of its own, unlike the example's.
RmtNodeTaskInput previousRequest() {
    // Five identifiers, {10, 20} to {14, 24}, give the tests a held list that a shorter or a
    // longer one must replace. The channel, the logging flag and the texts also differ from
    // exampleRequest, so a field that a reader skips shows up as its old value.
    RmtNodeTaskInput r;
    r.updateArg1 = 5;
    for (uint64_t i = 0; i < 5; ++i) r.updateGuids.append(ObjectId{10 + i, 20 + i});
    r.objectName = icu::UnicodeString::fromUTF8("Previous");
    r.objectId = ObjectId{7, 8};
    r.project.name = icu::UnicodeString::fromUTF8("Old project");
    r.model.block.field13 = 99;
    r.channel = -3;
    r.extraInputs.append(ZELAny_20_2(1));
    r.extraInputs.append(ZELAny_20_2(2));
    r.logging = false;
    return r;
}

TEST(RmtNodeTaskInputTest, TheTypeCodeIsFetchedOnceAndHandedOutWithAReference) {
    const ZELTypeCode_20_2 first = JXR::getTC_RmtNodeTaskInput();
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(first->getId(), TypeIds::kRmtNodeTaskInput);
    // Taken after the first fetch, so the comparison at the end sees the fills caused by later
    // getter calls and not the first one.
    const int64_t fills = Kernel::typeCodeFills_20_2(TypeIds::kRmtNodeTaskInput);
    const int32_t references = first->referenceCount();
    {
        // The inner block ends the second handle's life before the last count. A getter that
        // handed out the type code without taking a reference would miss the + 1 here and leave
        // the count one too low afterwards.
        const ZELTypeCode_20_2 second = JXR::getTC_RmtNodeTaskInput();
        EXPECT_EQ(second.get(), first.get());
        EXPECT_EQ(first->referenceCount(), references + 1);
    }
    EXPECT_EQ(first->referenceCount(), references);
    EXPECT_EQ(Kernel::typeCodeFills_20_2(TypeIds::kRmtNodeTaskInput), fills);
}

TEST(RmtNodeTaskInputTest, ADefaultRecordHasEmptyTextsAndSequencesOfItsOwn) {
    const RmtNodeTaskInput a;
    const RmtNodeTaskInput b;
    EXPECT_TRUE(a.objectName.isEmpty());
    EXPECT_TRUE(a.project.name.isEmpty() && a.project.host.isEmpty() && a.project.path.isEmpty());
    EXPECT_TRUE(a.model.name.isEmpty() && a.model.host.isEmpty() && a.model.path.isEmpty());
    EXPECT_TRUE(a.updateGuids.empty());
    EXPECT_TRUE(a.extraInputs.empty());
    // A count of 1 rules out one empty block shared between default records, as such a block would
    // be counted for each holder.
    EXPECT_EQ(a.updateGuids.refCount(), 1);
    EXPECT_EQ(a.extraInputs.refCount(), 1);
    EXPECT_FALSE(a.updateGuids.sharesBlockWith(b.updateGuids));
}

TEST(RmtNodeTaskInputTest, ACopySharesTheSequencesAndCopiesTheRest) {
    const RmtNodeTaskInput source = exampleRequest();
    const RmtNodeTaskInput copy = source;
    EXPECT_TRUE(copy.updateGuids.sharesBlockWith(source.updateGuids));
    EXPECT_TRUE(copy.extraInputs.sharesBlockWith(source.extraInputs));
    // Two holders, the source and the copy. The texts and numbers have no count to look at and are
    // compared by value below.
    EXPECT_EQ(source.updateGuids.refCount(), 2);
    EXPECT_EQ(source.extraInputs.refCount(), 2);
    expectSameFields(copy, source);
}

TEST(RmtNodeTaskInputTest, EveryFieldWrittenByTheHostIsReadBack) {
    zelhost::World world;
    RmtNodeTaskInput sent = exampleRequest();
    // Replaces the example's single int32 with two values of different kinds, a user-query
    // reference and the int32 4, so that the order and the type of the elements are both checked.
    sent.extraInputs = ZELSequence<ZELAny_20_2>();
    ZELAny_20_2 userQuery;
    JXR::insertUserQuery(userQuery, world.services().userQuery().pointer());
    sent.extraInputs.append(userQuery);
    sent.extraInputs.append(ZELAny_20_2(4));

    ZELAny_20_2 any;
    writeRmtNodeTaskInput(any, sent);
    // Reading into a filled record makes a missed field visible: it would still hold, for example,
    // the channel -3 instead of -42.
    RmtNodeTaskInput read = previousRequest();
    ASSERT_TRUE(extractRmtNodeTaskInput(any, read));
    expectSameFields(read, sent);
    EXPECT_EQ(read.channel, -42);
    EXPECT_TRUE(read.logging);

    ASSERT_EQ(read.extraInputs.size(), 2u);
    ZELSmartPointer<JXR::ZELIJXRUserQueryInterface> query;
    EXPECT_TRUE(extractUserQuery(read.extraInputs[0], query));
    ASSERT_FALSE(query.isEmpty());
    // The reference is compared by instance id, which shows that it leads to the same service
    // without relying on equal addresses.
    EXPECT_EQ(query->getInstanceID(), world.services().userQuery().pointer()->getInstanceID());
    int32_t settingsValue = 0;
    EXPECT_TRUE(read.extraInputs[1] >>= settingsValue);
    EXPECT_EQ(settingsValue, 4);
}

// The writer sends first and then second, so {1, 2} must come back with 1 at the lower address; a
// reader that swapped the words would give 2. The object id, the scenario id and a list element
// are checked separately because they sit at different places in the record.
TEST(RmtNodeTaskInputTest, IdentifiersKeepTheirFirstWireWordAtTheLowerAddress) {
    RmtNodeTaskInput sent = exampleRequest();
    sent.objectId = ObjectId{1, 2};
    sent.scenarioId = ObjectId{1, 2};
    sent.updateGuids = PersistenceFW::CAEData::GUIDSequence();
    sent.updateGuids.append(ObjectId{1, 2});
    ZELAny_20_2 any;
    writeRmtNodeTaskInput(any, sent);
    RmtNodeTaskInput read;
    ASSERT_TRUE(extractRmtNodeTaskInput(any, read));
    EXPECT_EQ(lowerWord(read.objectId), 1u);
    EXPECT_EQ(read.objectId.second, 2u);
    EXPECT_EQ(lowerWord(read.scenarioId), 1u);
    ASSERT_EQ(read.updateGuids.size(), 1u);
    EXPECT_EQ(lowerWord(read.updateGuids[0]), 1u);
}

// The target holds five identifiers before each read. The empty list must clear them, two must not
// leave three old ones behind, and seven must make the list grow beyond its old size.
TEST(RmtNodeTaskInputTest, TheReadIdentifierListReplacesTheOneHeld) {
    struct Case {
        const char* what;
        std::vector<ObjectId> sent;
    } cases[] = {
        {"none", {}},
        {"two into five", {{1, 2}, {3, 4}}},
        {"seven into five", {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RmtNodeTaskInput sent = exampleRequest();
        sent.updateGuids = PersistenceFW::CAEData::GUIDSequence();
        for (const ObjectId& id : c.sent) sent.updateGuids.append(id);
        ZELAny_20_2 any;
        writeRmtNodeTaskInput(any, sent);
        RmtNodeTaskInput read = previousRequest();
        // Guards the case names: "two into five" tests shrinking for as long as previousRequest
        // really holds five.
        ASSERT_EQ(read.updateGuids.size(), 5u);
        ASSERT_TRUE(extractRmtNodeTaskInput(any, read));
        EXPECT_EQ(idsOf(read.updateGuids), c.sent);
    }
}

TEST(RmtNodeTaskInputTest, ReadingIntoARecordWhoseStorageIsSharedLeavesTheCopyAsItWas) {
    RmtNodeTaskInput read = previousRequest();
    const RmtNodeTaskInput copy = read;
    // The snapshot must not be a sequence. That would share the block under test, change with it
    // and raise its reference count.
    const std::vector<ObjectId> before = idsOf(copy.updateGuids);
    ZELAny_20_2 any;
    writeRmtNodeTaskInput(any, exampleRequest());
    ASSERT_TRUE(extractRmtNodeTaskInput(any, read));
    EXPECT_EQ(idsOf(read.updateGuids), (std::vector<ObjectId>{{1, 2}, {3, 4}}));
    EXPECT_EQ(idsOf(copy.updateGuids), before);
    EXPECT_EQ(copy.extraInputs.size(), 2u);
    // Before the read the block had two holders. A count of 1 shows that the read gave the record
    // a block of its own; writing in place would have put {1, 2} and {3, 4} into the copy as well.
    EXPECT_EQ(copy.updateGuids.refCount(), 1);
}

// The first three cases carry a wrong type or nothing. The other three start as a complete request
// and lose one property, so the type code, the payload and the flag are each shown to be needed.
TEST(RmtNodeTaskInputTest, AValueOfAnotherTypeOrWithoutPayloadLeavesTheRecordUntouched) {
    struct Case {
        const char* what;
        std::function<void(ZELAny_20_2&)> make;
    } cases[] = {
        {"an object identifier",
         [](ZELAny_20_2& any) {
             JXR::insertObjectId(any, ObjectId{1, 2});
         }},
        {"an int32", [](ZELAny_20_2& any) { any = ZELAny_20_2(3); }},
        {"an empty any", [](ZELAny_20_2&) {}},
        {"the flag set",
         [](ZELAny_20_2& any) {
             writeRmtNodeTaskInput(any, exampleRequest());
             any.flag = true;
         }},
        {"no stream",
         [](ZELAny_20_2& any) {
             writeRmtNodeTaskInput(any, exampleRequest());
             any.stream.reset();
         }},
        {"no type code",
         [](ZELAny_20_2& any) {
             writeRmtNodeTaskInput(any, exampleRequest());
             any.typeCode.reset();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZELAny_20_2 any;
        c.make(any);
        RmtNodeTaskInput record = previousRequest();
        // Built anew instead of copied from record: a copy would share the sequence blocks, and a
        // stray write into them would change both sides and go unnoticed.
        const RmtNodeTaskInput expected = previousRequest();
        EXPECT_FALSE(extractRmtNodeTaskInput(any, record));
        expectSameFields(record, expected);
        EXPECT_EQ(idsOf(record.updateGuids), idsOf(expected.updateGuids));
    }
}

// Each test runs in a process of its own under ctest, so the cache starts empty here.
TEST(RmtNodeTaskInputTest, AValueWithoutPayloadIsRefusedWithoutATypeCodeLookUp) {
    // The state is compared with what it was before instead of with false, so the test also holds
    // when another test in the same process has already filled the cache.
    const bool filledBefore = JXR::TypeCodeCaches::rmtNodeTaskInput.isFilled();
    const int64_t fillsBefore = Kernel::typeCodeFills_20_2(TypeIds::kRmtNodeTaskInput);
    ZELAny_20_2 empty;
    ZELAny_20_2 flagged = ZELAny_20_2(1);
    flagged.flag = true;
    RmtNodeTaskInput record;
    EXPECT_FALSE(extractRmtNodeTaskInput(empty, record));
    EXPECT_FALSE(extractRmtNodeTaskInput(flagged, record));
    EXPECT_EQ(JXR::TypeCodeCaches::rmtNodeTaskInput.isFilled(), filledBefore);
    EXPECT_EQ(Kernel::typeCodeFills_20_2(TypeIds::kRmtNodeTaskInput), fillsBefore);
}

TEST(RmtNodeTaskInputTest, TruncatedDataRaisesTheReadFailureAndLeavesTheRecordAsItWas) {
    // With 0 fields the data holds just the type code in front, with 11 it lacks only the logging
    // flag. The full count of 12 is left out because that read succeeds. At 11 the reader has
    // decoded eleven good fields and must still not have stored them in the record.
    for (int fields = 0; fields < kRmtNodeTaskInputFields; ++fields) {
        SCOPED_TRACE(testing::Message() << fields << " fields written");
        ZELAny_20_2 any;
        writeRmtNodeTaskInput(any, exampleRequest(), fields);
        RmtNodeTaskInput record = previousRequest();
        try {
            extractRmtNodeTaskInput(any, record);
            // Reached when the call returns at all, so a plain false counts as a failure here too:
            // truncated data has to raise.
            ADD_FAILURE() << "no read failure";
        } catch (const ZELSystemException_20& failure) {
            EXPECT_EQ(failure.getCode(), kMarshalReadError);
        }
        expectSameFields(record, previousRequest());
    }
}

TEST(RmtNodeTaskInputTest, AnIdentifierCountTheDataCannotHoldIsRefused) {
    ZELAny_20_2 any;
    ZELMarshaller_20_2& s = any.initializeStream();
    // Written by hand because the writer takes the count from the real list and cannot produce a
    // false one.
    s.writeTypeCode(hostRmtNodeTaskInputType());
    s.writeUInt64(1);
    s.writeUInt64(2);
    // Announces 4294967295 identifiers of 16 bytes, close to 64 GiB, with a single 8-byte word
    // behind it. The count has to be refused before memory is set aside for it.
    s.writeUInt32(0xFFFFFFFFu);
    s.writeUInt64(3);
    any.setData(hostRmtNodeTaskInputType(), s);
    RmtNodeTaskInput record = previousRequest();
    EXPECT_THROW(extractRmtNodeTaskInput(any, record), ZELSystemException_20);
    EXPECT_EQ(record.updateGuids.size(), 5u);
    // The data held a readable 1 for this field. The old value 5 shows that fields read before the
    // failure are not stored either.
    EXPECT_EQ(record.updateArg1, 5u);
}

TEST(RmtNodeTaskInputTest, ExtractUserQueryReadsTheReferenceOrRefusesOtherValues) {
    zelhost::World world;
    const auto userQuery = world.services().userQuery().pointer();
    ZELSmartPointer<JXR::ZELIJXRUserQueryInterface> held = userQuery;

    // A null reference is a successful read: the result is true and the pointer, which held a
    // service until then, is emptied. The false result further down means that nothing was read.
    ZELAny_20_2 nullReference;
    JXR::insertUserQuery(nullReference, {});
    EXPECT_TRUE(extractUserQuery(nullReference, held));
    EXPECT_TRUE(held.isEmpty());

    ZELAny_20_2 reference;
    JXR::insertUserQuery(reference, userQuery);
    EXPECT_TRUE(extractUserQuery(reference, held));
    ASSERT_FALSE(held.isEmpty());
    EXPECT_EQ(held->getInstanceID(), userQuery->getInstanceID());

    // Another type: false and the pointer keeps what it held.
    EXPECT_FALSE(extractUserQuery(ZELAny_20_2(5), held));
    EXPECT_FALSE(held.isEmpty());
}

TEST(RmtNodeTaskInputTest, AReferenceToAnotherKindOfServiceRaisesTheCastFailureAndLeavesThePointerEmpty) {
    zelhost::World world;
    // The event manager travels under the user-query type but is no user query.
    ZELAny_20_2 any;
    ZELMarshaller_20_2& s = any.initializeStream();
    // The payload has the user-query type code but refers to another service, so the type check
    // passes and the failure comes from the interface cast.
    s.writeService(world.services().events().root());
    any.setData(JXR::getTC_JXRUserQueryPointer(), s);
    // Starts out filled so that the clearing can be seen. A value of another type leaves the
    // pointer alone, whereas a failed cast empties it.
    ZELSmartPointer<JXR::ZELIJXRUserQueryInterface> held = world.services().userQuery().pointer();
    try {
        extractUserQuery(any, held);
        ADD_FAILURE() << "no cast failure";
    } catch (const ZELSystemException_20& failure) {
        EXPECT_EQ(failure.getCode(), 2010000001);
        EXPECT_EQ(std::string(failure.what()),
                  "Cast from interface ZEL.ZELIService to ZEL.JXR.ZELIJXRUserQuery failed. Object does not "
                  "implement the desired interface.");
    }
    EXPECT_TRUE(held.isEmpty());
}

}  // namespace
}  // namespace ZEL::RemoteNodeTesting
