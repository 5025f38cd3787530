// Tests of the record type codes, writers and readers: getter caching and references, field order and
// marks, round trips, refusal of every other kind of any-value, malformed data, the readers of project and
// model specifications and of GUID sequences, the records' value semantics, and the fuzz seed corpus.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include "support/FuzzSeeds.h"
#include "zel/ZELAny.h"
#include "zel/ZELException.h"
#include "zel/ZELKernelInspection.h"
#include "zel/ZELMarshaller.h"
#include "zel/ZELRecordIO.h"
#include "zel/ZELRecords.h"
#include "zel/ZELResult.h"
#include "zel/ZELSequence.h"
#include "zel/ZELTypeIds.h"

namespace {

using namespace ZEL;
using namespace ZEL::JXR;
using PersistenceFW::CAEData::GUIDSequence;
using PersistenceFW::CAEData::ModelSpecification;
using PersistenceFW::CAEData::ModelSpecificationBlock;
using PersistenceFW::CAEData::ProjectSpecification;

using Getter = ZELTypeCode_20_2 (*)();
using UserQueryPtr = ZELSmartPointer<ZELIJXRUserQueryInterface>;

// Decodes UTF-8 bytes, which lets the tests spell non-ASCII characters as hex escapes. A hex
// escape swallows all hex digits that follow it, so an escape must be followed by something else:
// the t in "\xa9tape" ends it, while a letter from a to f would be taken into it.
icu::UnicodeString text(const char* utf8) { return icu::UnicodeString::fromUTF8(utf8); }

// ---- type-code getters ----

struct GetterCase {
    // Becomes the last part of the generated test's name, so it has to be unique within the table
    // and made of letters, digits and underscores.
    const char* name;
    Getter getter;
    ZELUUID id;
    // The cache behind the getter, shared by the whole test program. Whether it is already filled
    // when a test starts depends on which tests ran before.
    const CachedTypeCode* cache;
};

// A row must name the getter, the identifier and the cache of one and the same record, since the
// test asks the getter and then looks at the cache and at the kernel's fill count for that
// identifier. The getters for strings and integers have no row here; a test further down compares
// them with the kernel's.
const GetterCase kGetters[] = {
    {"ProgressMessage", &getTC_ProgressMessage, TypeIds::kProgressMessage, &TypeCodeCaches::progressMessage},
    {"ProgressStatus", &getTC_ProgressStatus, TypeIds::kProgressStatus, &TypeCodeCaches::progressStatus},
    {"RemoteNodeStatus", &getTC_RemoteNodeStatus, TypeIds::kRemoteNodeStatus,
     &TypeCodeCaches::remoteNodeStatus},
    {"ObjectId", &getTC_ObjectId, TypeIds::kObjectId, &TypeCodeCaches::objectId},
    {"SimulationResult", &getTC_SimulationResult, TypeIds::kSimulationResult,
     &TypeCodeCaches::simulationResult},
    {"JXRUserQueryPointer", &getTC_JXRUserQueryPointer, TypeIds::kJXRUserQueryPointer,
     &TypeCodeCaches::userQueryPointer},
};

class RecordTypeCodeGetter : public ::testing::TestWithParam<GetterCase> {};

// Calls a getter twice and checks that both handles point to one object, that the second call adds
// one reference and no fill, and that dropping the second handle takes that reference back. The
// checks compare with values measured at the start, because the caches are shared with other
// tests.
TEST_P(RecordTypeCodeGetter, FillsOnceAndAddsOneReferencePerCall) {
    const GetterCase& c = GetParam();
    const bool wasFilled = c.cache->isFilled();
    const int64_t fillsBefore = Kernel::typeCodeFills_20_2(c.id);

    ZELTypeCode_20_2 first = c.getter();
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(first->getId(), c.id);
    EXPECT_TRUE(c.cache->isFilled());
    // If the cache was empty and the count stood at 0, the count must now be 1. If an earlier test
    // had filled it and the count stood at 1, it must still be 1.
    EXPECT_EQ(Kernel::typeCodeFills_20_2(c.id), fillsBefore + (wasFilled ? 0 : 1));
    // Only differences from this number are checked. The number itself also covers the cache's own
    // reference and whatever else holds the type code.
    const int32_t referencesWithFirst = first->referenceCount();

    ZELTypeCode_20_2 second = c.getter();
    EXPECT_EQ(second.get(), first.get());
    EXPECT_EQ(first->referenceCount(), referencesWithFirst + 1);
    EXPECT_EQ(Kernel::typeCodeFills_20_2(c.id), fillsBefore + (wasFilled ? 0 : 1));

    second.reset();
    EXPECT_EQ(first->referenceCount(), referencesWithFirst);
}

INSTANTIATE_TEST_SUITE_P(RecordIO, RecordTypeCodeGetter, ::testing::ValuesIn(kGetters),
                         [](const auto& info) { return std::string(info.param.name); });

// Compares object addresses, so a getter that answered an equal but separate type code would fail.
// The last check also rules out that both string getters merely answered empty handles, which
// would compare equal.
TEST(RecordIOTypeCodes, PlainGettersAnswerTheKernelsTypeCodes) {
    EXPECT_EQ(getTC_ZELString().get(), getTC_ZEL_ZELString_20_2().get());
    EXPECT_EQ(getTC_ZELUString().get(), getTC_ZEL_ZELUString_20_2().get());
    EXPECT_EQ(getTC_ZELInt64().get(), getTC_ZEL_ZELInt64_20_2().get());
    EXPECT_EQ(getTC_ZELUInt64().get(), getTC_ZEL_ZELUInt64_20_2().get());
    EXPECT_NE(getTC_ZELString().get(), getTC_ZELUString().get());
}

// An interface pointer is recognised by the identifier of the interface itself, so the cached
// getter and ZELInterfaceInfo have to agree on it.
TEST(RecordIOTypeCodes, UserQueryReferenceTravelsUnderTheInterfaceIdentifier) {
    EXPECT_EQ(getTC_JXRUserQueryPointer()->getId(), ZELInterfaceInfo<ZELIJXRUserQueryInterface>::id);
}

// Identifiers no other test uses.
constexpr ZELUUID kFreshId{0x5a454c2d54455354ULL, 0x8000000000000001ULL};
// The kernel is told for a while that this type code is unavailable. A test sharing the identifier
// could get an empty handle for that reason alone.
constexpr ZELUUID kUnavailableId{0x5a454c2d54455354ULL, 0x8000000000000002ULL};
constexpr ZELUUID kRaceId{0x5a454c2d54455354ULL, 0x8000000000000003ULL};

// Works on a cache of its own, not on the shared ones, so here it can be asserted that the cache
// starts empty and that the first get causes exactly one fill.
TEST(RecordIOTypeCodes, CacheIsEmptyUntilItsFirstUseAndKeepsOneReferenceOfItsOwn) {
    CachedTypeCode cache{kFreshId};
    EXPECT_FALSE(cache.isFilled());
    const int64_t fills = Kernel::typeCodeFills_20_2(kFreshId);
    ZELTypeCode_20_2 handed = cache.get();
    ASSERT_FALSE(handed.isEmpty());
    EXPECT_EQ(Kernel::typeCodeFills_20_2(kFreshId), fills + 1);
    const int32_t withCacheAndHandle = handed->referenceCount();
    {
        // Lives only to the end of the block. Inside it the count is one higher; after it the
        // count must be back where it was, with no further fill, which shows that the cache hands
        // out an added reference and not its own.
        ZELTypeCode_20_2 again = cache.get();
        EXPECT_EQ(handed->referenceCount(), withCacheAndHandle + 1);
    }
    EXPECT_EQ(Kernel::typeCodeFills_20_2(kFreshId), fills + 1);
    EXPECT_EQ(handed->referenceCount(), withCacheAndHandle);
}

// The handle is declared outside the block so that it outlives the cache and keeps the type code
// alive. The count can then still be read after the cache is gone, and it must have dropped by the
// one reference the cache held.
TEST(RecordIOTypeCodes, CacheGivesItsReferenceBackWhenDestroyed) {
    constexpr ZELUUID id{0x5a454c2d54455354ULL, 0x8000000000000004ULL};
    ZELTypeCode_20_2 kept;
    int32_t withCache = 0;
    {
        CachedTypeCode cache{id};
        kept = cache.get();
        withCache = kept->referenceCount();
    }
    EXPECT_EQ(kept->referenceCount(), withCache - 1);
}

// An empty answer must not be remembered. The kernel has to be told before the first get, since a
// filled cache would have no reason to ask it again, and the second get must then try anew and
// succeed.
TEST(RecordIOTypeCodes, UnavailableTypeCodeIsHandedOutEmptyAndFilledOnceAvailable) {
    CachedTypeCode cache{kUnavailableId};
    Kernel::setTypeCodeUnavailable_20_2(kUnavailableId, true);
    EXPECT_TRUE(cache.get().isEmpty());
    EXPECT_FALSE(cache.isFilled());
    Kernel::setTypeCodeUnavailable_20_2(kUnavailableId, false);
    EXPECT_FALSE(cache.get().isEmpty());
    EXPECT_TRUE(cache.isFilled());
}

TEST(RecordIOTypeCodes, ThreadsMeetingAnEmptyCacheLeaveOneCacheReference) {
    constexpr int kThreads = 8;
    CachedTypeCode cache{kRaceId};
    // Sized before the threads start. Each thread assigns only its own element and the vector
    // never reallocates, so the handles need no lock, and they are read only after all threads
    // have been joined.
    std::vector<ZELTypeCode_20_2> handles(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { handles[i] = cache.get(); });
    for (std::thread& thread : threads) thread.join();
    // A plain pointer that owns nothing. It stays usable after the handles are reset because the
    // cache, which lives to the end of the test, still holds its reference.
    ZELTypeCodeImpl* impl = handles[0].get();
    ASSERT_NE(impl, nullptr);
    for (const ZELTypeCode_20_2& handle : handles) EXPECT_EQ(handle.get(), impl);
    const int32_t withAll = impl->referenceCount();
    for (ZELTypeCode_20_2& handle : handles) handle.reset();
    // Only the cache's reference is left of the fill, and the probe adds its own.
    ZELTypeCode_20_2 probe = cache.get();
    EXPECT_EQ(impl->referenceCount(), withAll - kThreads + 1);
}

// ---- any-values of every kind ----

ProgressMessage sampleProgressMessage() { return {0.25f, text("Solving \xc3\xa9tape 2")}; }

// The four texts differ, so two swapped fields show up. They include an empty one and one with a
// character beyond 16 bits, which takes two UTF-16 units, and the index is negative to show that
// the sign survives.
ProgressStatus sampleProgressStatus() {
    return {0.5f, text("Status"), text("two"), text(""), text("\xf0\x9f\x94\xa7 four"), -7};
}

// Builds a failure with two parameters of different types and a nested result that has a text
// parameter, so a round trip has to carry the whole chain. Each call makes a new result with data
// of its own, which is why the tests compare such results with equals and not by data handle.
ZELResult_20_2 sampleFailure() {
    ZELResult_20_2 result(3102, 42, 3102);
    result.addParam(int32_t{-5});
    result.addParam(std::string("process"));
    ZELResult_20_2 inner(3105, 42, 3105);
    inner.addParam(text("inner text"));
    result.setInnerZELResult(inner, 0, 0);
    return result;
}

// The two flags have opposite values and the two integers differ, so a reader or writer that swaps
// neighbours of the same type is noticed.
RemoteNodeStatus sampleRemoteNodeStatus() {
    RemoteNodeStatus status;
    status.kid = 3;
    status.processId = -12345;
    status.objectId = {0x0123456789abcdefULL, 0xfedcba9876543210ULL};
    status.result = sampleFailure();
    status.transientText = text("transient \xe2\x9c\x93");
    status.transientFlag1 = true;
    status.transientFlag2 = false;
    return status;
}

// The flags run true, false, true: exchanging two neighbours changes the record, and a reader that
// set them all alike would fail as well.
SimulationResult sampleSimulationResult() {
    SimulationResult result;
    result.result = sampleFailure();
    result.scenarioId = 17;
    result.mechanismsFound = true;
    result.rawResultSetsAdded = false;
    result.cancelled = true;
    return result;
}

// The order matters: initializeStream gives the any-value its stream, the value is written to it,
// and setData then names the type of what that stream holds. No type mark is written into the data
// here, unlike for the records.
ZELAny_20_2 anyOfString(const std::string& value) {
    ZELAny_20_2 any;
    any.initializeStream().writeString(value);
    any.setData(getTC_ZELString(), *any.stream);
    return any;
}

ZELAny_20_2 anyOfUString(const icu::UnicodeString& value) {
    ZELAny_20_2 any;
    any.initializeStream().writeUString(value);
    any.setData(getTC_ZELUString(), *any.stream);
    return any;
}

ZELAny_20_2 anyOfInt64(int64_t value) {
    ZELAny_20_2 any;
    any.initializeStream().writeInt64(value);
    any.setData(getTC_ZELInt64(), *any.stream);
    return any;
}

// Wraps an insert function into one that makes the any-value itself. The insert functions answer a
// reference to the any-value they were given, here a local, so that answer is dropped and the
// local is returned by value.
template <class Record>
ZELAny_20_2 anyOf(ZELAny_20_2& (*insert)(ZELAny_20_2&, const Record&), const Record& record) {
    ZELAny_20_2 any;
    insert(any, record);
    return any;
}

// A readable any-value of each kind the component meets, named by its kind.
struct AnyKind {
    // The key that ties this table to the extractors: an extractor belongs to the kind with the
    // same spelling. A name changed in one table only would turn the extractor's own kind into a
    // foreign one, and the refusal test would fail.
    const char* kind;
    // Makes a fresh any-value per call, so a test may damage what it gets without affecting the
    // next one.
    std::function<ZELAny_20_2()> make;
};

// Built on the first call and kept for the rest of the program. Int32 and Int64 have no extractor
// in the table below; they are there to be refused.
const std::vector<AnyKind>& anyKinds() {
    static const std::vector<AnyKind> kinds = {
        {"ProgressMessage", [] { return anyOf(&insertProgressMessage, sampleProgressMessage()); }},
        {"ProgressStatus", [] { return anyOf(&insertProgressStatus, sampleProgressStatus()); }},
        {"RemoteNodeStatus", [] { return anyOf(&insertRemoteNodeStatus, sampleRemoteNodeStatus()); }},
        {"ObjectId",
         [] {
             return anyOf(&insertObjectId, ObjectId{1, 2});
         }},
        {"SimulationResult", [] { return anyOf(&insertSimulationResult, sampleSimulationResult()); }},
        {"UserQuery", [] { return anyOf(&insertUserQuery, UserQueryPtr()); }},
        {"String", [] { return anyOfString("a string"); }},
        {"UString", [] { return anyOfUString(text("a text")); }},
        {"Int32", [] { return ZELAny_20_2(int32_t{1008}); }},
        {"Int64", [] { return anyOfInt64(1011); }},
    };
    return kinds;
}

// Each extractor with an out-value that holds a sentinel, and a test of whether the sentinel survived.
struct ExtractorCase {
    // Must equal the name of the matching row in the table of any-values, as the tests pair the
    // two by text.
    const char* kind;
    // Answers what the extractor answered and reports through the second parameter whether the
    // out-value kept its sentinel. When the extractor throws, the exception passes through and the
    // second parameter is left as the caller set it.
    std::function<bool(const ZELAny_20_2&, bool& untouched)> run;
};

// Turns a typed extractor into the untyped form of the table, so that extractors of different
// records can be run in one loop. The sentinel and the comparison are captured by value, because
// the returned function is used long after this call has ended.
template <class Record>
ExtractorCase extractorOf(const char* kind, bool (*extract)(const ZELAny_20_2&, Record&), Record sentinel,
                          std::function<bool(const Record&, const Record&)> same) {
    return {kind, [=](const ZELAny_20_2& any, bool& untouched) {
                // A new copy for each run, so a value read in one run cannot pass for the sentinel
                // in the next.
                Record out = sentinel;
                const bool answer = extract(any, out);
                untouched = same(out, sentinel);
                return answer;
            }};
}

// Floats are compared exactly, since the values are stored and read back without arithmetic.
// Infinity equals itself and passes; a NaN would never compare equal, so a sample must not contain
// one.
bool sameMessage(const ProgressMessage& a, const ProgressMessage& b) {
    return a.increment == b.increment && a.text == b.text;
}
bool sameStatus(const ProgressStatus& a, const ProgressStatus& b) {
    return a.fraction == b.fraction && a.text == b.text && a.statusText2 == b.statusText2 &&
           a.statusText3 == b.statusText3 && a.statusText4 == b.statusText4 &&
           a.scenarioIndex == b.scenarioIndex;
}
// Compares the result by content through equals, so a result read back into data of its own still
// counts as the same. A field added to the record has to be added here too, or a lost value would
// go unnoticed.
bool sameNodeStatus(const RemoteNodeStatus& a, const RemoteNodeStatus& b) {
    return a.kid == b.kid && a.processId == b.processId && a.objectId == b.objectId &&
           a.result.equals(b.result) && a.transientText == b.transientText &&
           a.transientFlag1 == b.transientFlag1 && a.transientFlag2 == b.transientFlag2;
}
bool sameSimulationResult(const SimulationResult& a, const SimulationResult& b) {
    return a.result.equals(b.result) && a.scenarioId == b.scenarioId &&
           a.mechanismsFound == b.mechanismsFound && a.rawResultSetsAdded == b.rawResultSetsAdded &&
           a.cancelled == b.cancelled;
}

// Record is named explicitly in the calls because it cannot be deduced from a braced sentinel or
// from a lambda. A sentinel has to differ from the sample of its kind, for example scenario 88
// against the sample's 17: otherwise a successful read would look as if nothing had been written.
const std::vector<ExtractorCase>& extractors() {
    static const std::vector<ExtractorCase> cases = {
        extractorOf<ProgressMessage>("ProgressMessage", &extractProgressMessage, {9.5f, text("keep")},
                                     &sameMessage),
        extractorOf<ProgressStatus>("ProgressStatus", &extractProgressStatus,
                                    {2.0f, text("a"), text("b"), text("c"), text("d"), 99}, &sameStatus),
        extractorOf<RemoteNodeStatus>(
            "RemoteNodeStatus", &extractRemoteNodeStatus,
            [] {
                RemoteNodeStatus s;
                s.kid = 77;
                s.processId = 78;
                s.objectId = {79, 80};
                s.result = ZELResult_20_2(1, 2, 1);
                s.transientText = text("keep");
                s.transientFlag1 = true;
                s.transientFlag2 = true;
                return s;
            }(),
            &sameNodeStatus),
        extractorOf<ObjectId>("ObjectId", &extractObjectId, {77, 78},
                              [](const ObjectId& a, const ObjectId& b) { return a == b; }),
        extractorOf<SimulationResult>(
            "SimulationResult", &extractSimulationResult,
            [] {
                SimulationResult r;
                r.result = ZELResult_20_2(5, 6, 5);
                r.scenarioId = 88;
                r.mechanismsFound = true;
                return r;
            }(),
            &sameSimulationResult),
        extractorOf<std::string>("String", &extractString, std::string("keep"),
                                 [](const std::string& a, const std::string& b) { return a == b; }),
        extractorOf<icu::UnicodeString>(
            "UString", &extractUString, text("keep"),
            [](const icu::UnicodeString& a, const icu::UnicodeString& b) { return a == b; }),
        {"UserQuery",
         [](const ZELAny_20_2& any, bool& untouched) {
             // An empty pointer is all that can be kept without a live service; the reader must not touch it.
             UserQueryPtr out;
             const bool answer = extractUserQueryReference(any, out);
             untouched = out.isEmpty();
             return answer;
         }},
    };
    return cases;
}

// Runs the 8 extractors against the 9 kinds that are not their own, 72 pairs in all. A foreign
// type is an ordinary answer of false, not an exception, and the caller's value must come through
// unchanged.
TEST(RecordIOExtract, EveryExtractorRefusesEveryOtherKindAndLeavesOutUntouched) {
    for (const ExtractorCase& extractor : extractors()) {
        for (const AnyKind& kind : anyKinds()) {
            // Goes through std::string because comparing the two character pointers directly would
            // compare addresses, not text.
            if (std::string(kind.kind) == extractor.kind) continue;
            SCOPED_TRACE(std::string(extractor.kind) + " given " + kind.kind);
            // Starts as the failing value, so the check below passes only if the run really set
            // it.
            bool untouched = false;
            EXPECT_FALSE(extractor.run(kind.make(), untouched));
            EXPECT_TRUE(untouched);
        }
    }
}

// The counterpart of the refusal test. The flag starts as true here, since what has to be shown is
// that the extractor overwrote the sentinel.
TEST(RecordIOExtract, EveryExtractorAcceptsItsOwnKind) {
    for (const ExtractorCase& extractor : extractors()) {
        for (const AnyKind& kind : anyKinds()) {
            if (std::string(kind.kind) != extractor.kind) continue;
            SCOPED_TRACE(extractor.kind);
            bool untouched = true;
            EXPECT_TRUE(extractor.run(kind.make(), untouched));
            // The user query read is a null reference, which leaves the pointer as empty as it was.
            if (std::string(kind.kind) != "UserQuery") {
                EXPECT_FALSE(untouched);
            }
        }
    }
}

// Any-values without a readable payload: made from a value of the extractor's own kind, so only the missing
// part can be why they are refused.
struct Unreadable {
    const char* what;
    // Damages the any-value in place, so it must be given one that nobody else needs afterwards.
    std::function<void(ZELAny_20_2&)> spoil;
};

// Each row takes away one thing and leaves the other two as they were, so a reader that skips one
// of the three checks is caught by its own row.
const Unreadable kUnreadable[] = {
    {"flag set", [](ZELAny_20_2& any) { any.flag = true; }},
    {"no stream", [](ZELAny_20_2& any) { any.stream.reset(); }},
    {"no type code", [](ZELAny_20_2& any) { any.typeCode.reset(); }},
};

// Gives each extractor its own kind with one part spoiled. The any-value is made anew inside the
// innermost loop, because damage left from one row would hide whether the next row's damage is
// noticed by itself.
TEST(RecordIOExtract, AnyWithoutReadablePayloadIsRefusedWithoutTakingATypeCode) {
    for (const ExtractorCase& extractor : extractors()) {
        for (const AnyKind& kind : anyKinds()) {
            if (std::string(kind.kind) != extractor.kind) continue;
            for (const Unreadable& unreadable : kUnreadable) {
                SCOPED_TRACE(std::string(extractor.kind) + ", " + unreadable.what);
                ZELAny_20_2 any = kind.make();
                unreadable.spoil(any);
                bool untouched = false;
                EXPECT_FALSE(extractor.run(any, untouched));
                EXPECT_TRUE(untouched);
            }
        }
    }
}

TEST(RecordIOExtract, EmptyAnyIsRefusedByEveryExtractor) {
    for (const ExtractorCase& extractor : extractors()) {
        SCOPED_TRACE(extractor.kind);
        bool untouched = false;
        EXPECT_FALSE(extractor.run(ZELAny_20_2(), untouched));
        EXPECT_TRUE(untouched);
    }
}

// The record's cache is not filled by looking at an unreadable value (stays empty when it was empty).
TEST(RecordIOExtract, UnreadableAnyLeavesTheRecordsTypeCodeCacheAsItWas) {
    struct Probe {
        const char* name;
        std::function<bool(const ZELAny_20_2&)> extract;
        // Names the shared cache that the extractor beside it would consult, so the two must
        // belong to the same record.
        const CachedTypeCode* cache;
    };
    const Probe probes[] = {
        {"ProgressMessage",
         [](const ZELAny_20_2& a) {
             ProgressMessage m;
             return extractProgressMessage(a, m);
         },
         &TypeCodeCaches::progressMessage},
        {"RemoteNodeStatus",
         [](const ZELAny_20_2& a) {
             RemoteNodeStatus s;
             return extractRemoteNodeStatus(a, s);
         },
         &TypeCodeCaches::remoteNodeStatus},
        {"UserQuery",
         [](const ZELAny_20_2& a) {
             UserQueryPtr q;
             return extractUserQueryReference(a, q);
         },
         &TypeCodeCaches::userQueryPointer},
    };
    for (const Probe& probe : probes) {
        for (const Unreadable& unreadable : kUnreadable) {
            SCOPED_TRACE(std::string(probe.name) + ", " + unreadable.what);
            // A string any, so that making it does not touch the record's cache either.
            ZELAny_20_2 any = anyOfString("x");
            unreadable.spoil(any);
            const bool filledBefore = probe.cache->isFilled();
            // Looking at isFilled alone would show nothing when an earlier test had already filled
            // the cache. The kernel's fill count must stand still in that case too.
            const int64_t fillsBefore = Kernel::typeCodeFills_20_2(probe.cache->id());
            EXPECT_FALSE(probe.extract(any));
            EXPECT_EQ(probe.cache->isFilled(), filledBefore);
            EXPECT_EQ(Kernel::typeCodeFills_20_2(probe.cache->id()), fillsBefore);
        }
    }
}

// After its type mark a status record also starts with a float and a text. A reader that went by
// layout alone would find 0.5 and "Status" there and succeed, so the refusal has to come from the
// type, before the message is changed.
TEST(RecordIOExtract, ProgressStatusGivenToTheProgressMessageReaderKeepsIncrementAndText) {
    const ZELAny_20_2 any = anyOf(&insertProgressStatus, sampleProgressStatus());
    ProgressMessage out{0.75f, text("previous")};
    EXPECT_FALSE(extractProgressMessage(any, out));
    EXPECT_EQ(out.increment, 0.75f);
    EXPECT_EQ(out.text, text("previous"));
}

// ---- field order, marks and round trips ----

TEST(RecordIOWrite, ObjectIdIsTheMarkThenFirstThenSecondWord) {
    ZELAny_20_2 any;
    // The insert functions answer the same any-value they were given, so calls can be chained.
    // Comparing addresses makes sure that it is not a copy.
    ZELAny_20_2& answered = insertObjectId(any, ObjectId{1, 2});
    EXPECT_EQ(&answered, &any);
    ASSERT_NE(any.stream, nullptr);
    EXPECT_TRUE(any.typeCode.equals(getTC_ObjectId()));
    EXPECT_FALSE(any.flag);

    const ZELMarshaller_20_2& stream = *any.stream;
    // One mark, at the very start of the data, and none between the two words.
    EXPECT_EQ(stream.markOffsets(), std::vector<uint32_t>{0});
    ZELReadPosition position = stream.beginRead();
    EXPECT_TRUE(stream.readTypeCode(position).equals(getTC_ObjectId()));
    EXPECT_EQ(stream.readUInt64(position), 1u);
    EXPECT_EQ(stream.readUInt64(position), 2u);
    // Reading to the end shows that nothing follows the known fields; a writer with an extra field
    // would pass the single reads but fail here.
    EXPECT_TRUE(stream.atEnd(position));
}

// Reads the stream by hand instead of with the record's own reader, so a mistake made alike in
// writer and reader cannot cancel out. The nested identifier carries a type mark of its own, which
// has to be taken before its two words.
TEST(RecordIOWrite, RemoteNodeStatusCarriesTheRecordsAndTheNestedIdentifiersMarks) {
    const RemoteNodeStatus status = sampleRemoteNodeStatus();
    ZELMarshaller_20_2 stream;
    writeRemoteNodeStatus(status, stream);

    ZELReadPosition position = stream.beginRead();
    EXPECT_TRUE(stream.readTypeCode(position).equals(getTC_RemoteNodeStatus()));
    EXPECT_EQ(stream.readInt32(position), 3);
    EXPECT_EQ(stream.readInt32(position), -12345);
    EXPECT_TRUE(stream.readTypeCode(position).equals(getTC_ObjectId()));
    EXPECT_EQ(stream.readUInt64(position), status.objectId.first);
    EXPECT_EQ(stream.readUInt64(position), status.objectId.second);
    ZELResult_20_2 result;
    // The result reads itself from the shared position and moves it on, so the text after it is
    // found only if the result took exactly what was written for it.
    result.marshaller_extract(stream, position);
    EXPECT_TRUE(result.equals(status.result));
    EXPECT_EQ(stream.readUString(position), status.transientText);
    EXPECT_TRUE(stream.readBool(position));
    EXPECT_FALSE(stream.readBool(position));
    EXPECT_TRUE(stream.atEnd(position));
}

TEST(RecordIOWrite, SimulationResultFieldOrder) {
    ZELAny_20_2 any;
    insertSimulationResult(any, sampleSimulationResult());
    EXPECT_TRUE(any.typeCode.equals(getTC_SimulationResult()));
    const ZELMarshaller_20_2& stream = *any.stream;
    ZELReadPosition position = stream.beginRead();
    EXPECT_TRUE(stream.readTypeCode(position).equals(getTC_SimulationResult()));
    ZELResult_20_2 result;
    result.marshaller_extract(stream, position);
    EXPECT_TRUE(result.equals(sampleFailure()));
    EXPECT_EQ(stream.readInt32(position), 17);
    EXPECT_TRUE(stream.readBool(position));
    EXPECT_FALSE(stream.readBool(position));
    EXPECT_TRUE(stream.readBool(position));
    EXPECT_TRUE(stream.atEnd(position));
}

TEST(RecordIOWrite, ProgressRecordsFieldOrder) {
    ZELAny_20_2 message;
    insertProgressMessage(message, sampleProgressMessage());
    EXPECT_TRUE(message.typeCode.equals(getTC_ProgressMessage()));
    ZELReadPosition position = message.stream->beginRead();
    EXPECT_TRUE(message.stream->readTypeCode(position).equals(getTC_ProgressMessage()));
    EXPECT_EQ(message.stream->readFloat(position), 0.25f);
    EXPECT_EQ(message.stream->readUString(position), sampleProgressMessage().text);
    EXPECT_TRUE(message.stream->atEnd(position));

    ZELAny_20_2 status;
    insertProgressStatus(status, sampleProgressStatus());
    EXPECT_TRUE(status.typeCode.equals(getTC_ProgressStatus()));
    // The position is started again from the second stream, as the one left from the message
    // stands at the end of another stream's data.
    position = status.stream->beginRead();
    EXPECT_TRUE(status.stream->readTypeCode(position).equals(getTC_ProgressStatus()));
    EXPECT_EQ(status.stream->readFloat(position), 0.5f);
    EXPECT_EQ(status.stream->readUString(position), text("Status"));
    EXPECT_EQ(status.stream->readUString(position), text("two"));
    EXPECT_EQ(status.stream->readUString(position), text(""));
    EXPECT_EQ(status.stream->readUString(position), text("\xf0\x9f\x94\xa7 four"));
    EXPECT_EQ(status.stream->readInt64(position), -7);
    EXPECT_TRUE(status.stream->atEnd(position));
}

// Covers an any-value that already holds a string. The identifier must read back as 5 and 6, which
// fails if the new data is added behind the old, and the string reader must refuse, which shows
// that the type was replaced as well.
TEST(RecordIOWrite, WritingReplacesWhatTheAnyHeld) {
    ZELAny_20_2 any = anyOfString("old");
    insertObjectId(any, ObjectId{5, 6});
    ObjectId out;
    ASSERT_TRUE(extractObjectId(any, out));
    EXPECT_EQ(out, (ObjectId{5, 6}));
    std::string old;
    EXPECT_FALSE(extractString(any, old));
}

TEST(RecordIORoundTrip, RemoteNodeStatusComesBackFieldByField) {
    struct Case {
        const char* name;
        RemoteNodeStatus status;
    };
    RemoteNodeStatus extremes;
    extremes.kid = std::numeric_limits<int32_t>::min();
    extremes.processId = std::numeric_limits<int32_t>::max();
    // One word has all bits set and the other none, so exchanged words or a word cut to 32 bits
    // would show.
    extremes.objectId = {~0ULL, 0};
    extremes.transientFlag2 = true;
    const Case cases[] = {
        {"sample", sampleRemoteNodeStatus()}, {"defaults", RemoteNodeStatus{}}, {"extremes", extremes}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZELAny_20_2 any;
        insertRemoteNodeStatus(any, c.status);
        RemoteNodeStatus out;
        // In the defaults case the out-value would otherwise equal the expected record before the
        // read. This text makes sure that an empty field is really assigned and not skipped.
        out.transientText = text("to be overwritten");
        ASSERT_TRUE(extractRemoteNodeStatus(any, out));
        EXPECT_TRUE(sameNodeStatus(out, c.status));
    }
}

TEST(RecordIORoundTrip, InPlaceWriterAndReaderAgree) {
    // The remote task writes in place: initializeStream, writeRemoteNodeStatus, setData.
    const RemoteNodeStatus status = sampleRemoteNodeStatus();
    ZELAny_20_2 any;
    ZELMarshaller_20_2& stream = any.initializeStream();
    writeRemoteNodeStatus(status, stream);
    any.setData(getTC_RemoteNodeStatus(), stream);
    RemoteNodeStatus out;
    ASSERT_TRUE(extractRemoteNodeStatus(any, out));
    EXPECT_TRUE(sameNodeStatus(out, status));
}

TEST(RecordIORoundTrip, OtherRecordsAndStrings) {
    {
        ProgressMessage out;
        ASSERT_TRUE(extractProgressMessage(anyOf(&insertProgressMessage, sampleProgressMessage()), out));
        EXPECT_TRUE(sameMessage(out, sampleProgressMessage()));
        // Read into the same out-value as the sample before it, so the negative infinity and the
        // empty text have to replace 0.25 and a filled text.
        const ProgressMessage negative{-std::numeric_limits<float>::infinity(), text("")};
        ASSERT_TRUE(extractProgressMessage(anyOf(&insertProgressMessage, negative), out));
        EXPECT_TRUE(sameMessage(out, negative));
    }
    {
        ProgressStatus out;
        ASSERT_TRUE(extractProgressStatus(anyOf(&insertProgressStatus, sampleProgressStatus()), out));
        EXPECT_TRUE(sameStatus(out, sampleProgressStatus()));
    }
    {
        SimulationResult out;
        ASSERT_TRUE(extractSimulationResult(anyOf(&insertSimulationResult, sampleSimulationResult()), out));
        EXPECT_TRUE(sameSimulationResult(out, sampleSimulationResult()));
        ASSERT_TRUE(extractSimulationResult(anyOf(&insertSimulationResult, SimulationResult{}), out));
        EXPECT_TRUE(sameSimulationResult(out, SimulationResult{}));
    }
    {
        std::string out;
        // The length of 8 is given because the text contains a zero byte; without it the string
        // would end after "with", at 4 characters, and the case would test nothing special.
        ASSERT_TRUE(extractString(anyOfString(std::string("with\0nul", 8)), out));
        EXPECT_EQ(out, std::string("with\0nul", 8));
        icu::UnicodeString uout;
        // The first character lies beyond 16 bits and is held as two UTF-16 units, which must come
        // back as the same pair.
        const icu::UnicodeString surrogates = text("\xf0\x9d\x84\x9e clef");
        ASSERT_TRUE(extractUString(anyOfUString(surrogates), uout));
        EXPECT_EQ(uout, surrogates);
    }
}

// A right type over data that ends early: the kernel's read failure, and nothing of out changes.
TEST(RecordIOExtract, TruncatedDataRaisesTheReadFailureAndKeepsOut) {
    struct Case {
        const char* name;
        Getter getter;
        // Writes less than the record needs. For the string, for example, a count of 100 is
        // followed by a single byte, and for the Unicode string a count of 3 is followed by
        // nothing.
        std::function<void(ZELMarshaller_20_2&)> writeSome;
    };
    const Case cases[] = {
        {"ProgressMessage", &getTC_ProgressMessage, [](ZELMarshaller_20_2& m) { m.writeFloat(1.0f); }},
        {"ProgressStatus", &getTC_ProgressStatus,
         [](ZELMarshaller_20_2& m) {
             m.writeFloat(1.0f);
             m.writeUString(text("one"));
         }},
        {"RemoteNodeStatus", &getTC_RemoteNodeStatus,
         [](ZELMarshaller_20_2& m) {
             m.writeInt32(1);
             m.writeInt32(2);
             m.writeUInt64(3);
         }},
        {"ObjectId", &getTC_ObjectId, [](ZELMarshaller_20_2& m) { m.writeUInt64(3); }},
        {"SimulationResult", &getTC_SimulationResult, [](ZELMarshaller_20_2& m) { m.writeInt32(0); }},
        {"String", &getTC_ZELString,
         [](ZELMarshaller_20_2& m) {
             m.writeUInt32(100);
             m.writeInt8(65);
         }},
        {"UString", &getTC_ZELUString, [](ZELMarshaller_20_2& m) { m.writeUInt32(3); }},
        {"UserQuery", &getTC_JXRUserQueryPointer, [](ZELMarshaller_20_2& m) { m.writeUInt32(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZELAny_20_2 any;
        c.writeSome(any.initializeStream());
        any.setData(c.getter(), *any.stream);
        // Guards the pairing by name: a row whose name matches no extractor would otherwise run no
        // check and pass.
        bool found = false;
        for (const ExtractorCase& extractor : extractors()) {
            if (std::string(extractor.kind) != c.name) continue;
            found = true;
            bool untouched = false;
            try {
                extractor.run(any, untouched);
                // Reached only if the extractor returns normally. It records the failure and goes
                // on, so the remaining rows are still tried.
                ADD_FAILURE() << "no read failure";
            } catch (const ZELSystemException_20& failure) {
                EXPECT_EQ(failure.getCode(), kMarshalReadError);
            }
        }
        EXPECT_TRUE(found);
    }
    // Out untouched on the read failure, checked on the record with the most fields.
    ZELAny_20_2 any;
    any.initializeStream().writeInt32(1);
    any.setData(getTC_RemoteNodeStatus(), *any.stream);
    RemoteNodeStatus out = sampleRemoteNodeStatus();
    EXPECT_THROW(extractRemoteNodeStatus(any, out), ZELSystemException_20);
    // The data gives 1 for the first field while the out-value holds 3, so a reader that filled
    // the caller's record directly would leave a 1 behind. The fields have to be gathered
    // elsewhere and handed over only once the whole record has been read.
    EXPECT_TRUE(sameNodeStatus(out, sampleRemoteNodeStatus()));
}

// ---- the user-query reference ----

// Answers the user-query interface when asked to; counts its references.
class FakeUserQuery final : public ZELIServiceInterface {
public:
    // With false the object is still a valid service but denies the user-query interface, which is
    // what the cast failure needs.
    explicit FakeUserQuery(bool implementsUserQuery) : implements_(implementsUserQuery) {}
    // Only counts. The object does not delete itself when the count falls to zero; the tests
    // create it on the stack, and it has to outlive the pointers and any-values that refer to it.
    void addReference() override { ++references; }
    void releaseReference(void** status) override {
        --references;
        *status = nullptr;
    }
    // Answers 0 and the object when the interface is supported, otherwise 1 with the out pointer
    // left alone. No reference is added for the pointer handed out, so the count shows only calls
    // of addReference and releaseReference.
    int32_t getInterface(const ZELUUID& id, void** out) override {
        if (implements_ && id == ZELInterfaceInfo<ZELIJXRUserQueryInterface>::id) {
            *out = this;
            return 0;
        }
        return 1;
    }
    std::string getImplementationName() override { return "ZEL.Test.FakeUserQuery"; }
    int64_t getInstanceID() override { return 4711; }

    int references = 0;

private:
    bool implements_;
};

// Follows the count through the life of the reference: 1 for the first pointer, more once the
// any-value holds it, one more for the pointer read back. The inner block ends all three holders,
// and the count must then be 0, so no step may keep a reference or give one back twice.
TEST(RecordIOUserQuery, ReferenceRoundTripsAndHoldsItsOwnReferences) {
    FakeUserQuery query(true);
    {
        UserQueryPtr held;
        held.attach(&query, true);
        ASSERT_EQ(query.references, 1);
        ZELAny_20_2 any;
        insertUserQuery(any, held);
        EXPECT_TRUE(any.typeCode.equals(getTC_JXRUserQueryPointer()));
        // No mark: the data is the service reference alone.
        EXPECT_TRUE(any.stream->markOffsets().empty());
        // How many references the any-value takes is left open; it must take at least one, and
        // reading must add exactly one to whatever it was.
        const int withAny = query.references;
        EXPECT_GT(withAny, 1);

        UserQueryPtr out;
        ASSERT_TRUE(extractUserQueryReference(any, out));
        EXPECT_EQ(out.service, &query);
        EXPECT_EQ(query.references, withAny + 1);
    }
    EXPECT_EQ(query.references, 0);
}

// A null reference is a successful read, so true does not promise a usable service and the caller
// still has to ask isEmpty. The pointer held before is released, unlike on a refusal, where it is
// kept.
TEST(RecordIOUserQuery, NullReferenceAnswersTrueAndEmptiesTheUserQuery) {
    FakeUserQuery previous(true);
    UserQueryPtr out;
    out.attach(&previous, true);
    ZELAny_20_2 any;
    insertUserQuery(any, UserQueryPtr());
    ASSERT_TRUE(extractUserQueryReference(any, out));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_EQ(previous.references, 0);
}

// Here the out pointer does not keep its old value on failure: it is emptied and the earlier
// service released before the exception arrives. This differs from the record readers, which leave
// the caller's value as it was.
TEST(RecordIOUserQuery, ServiceWithoutTheInterfaceRaisesTheCastFailureAndLeavesItEmpty) {
    FakeUserQuery stranger(false);
    FakeUserQuery previous(true);
    {
        ZELAny_20_2 any;
        ZELMarshaller_20_2& stream = any.initializeStream();
        // Written to the stream by hand because insertUserQuery takes a user-query pointer, while
        // this object is only a plain service.
        stream.writeService(&stranger);
        any.setData(getTC_JXRUserQueryPointer(), stream);
        UserQueryPtr out;
        out.attach(&previous, true);
        try {
            extractUserQueryReference(any, out);
            ADD_FAILURE() << "no cast failure";
        } catch (const ZELSystemException_20& failure) {
            EXPECT_EQ(failure.getCode(), 2010000001);
            EXPECT_NE(std::string(failure.what()).find("ZEL.JXR.ZELIJXRUserQuery failed"), std::string::npos);
        }
        EXPECT_TRUE(out.isEmpty());
        EXPECT_EQ(previous.references, 0);
    }
    EXPECT_EQ(stranger.references, 0);
}

// ---- specification records and GUID sequences (the dependency manager writes them) ----

// The writer's side, from the field orders alone, to hold the readers to them.
void writeProject(ZELMarshaller_20_2& m, const ProjectSpecification& p) {
    m.writeUString(p.name);
    m.writeUString(p.host);
    m.writeUString(p.path);
    m.writeInt32(p.mode);
}

// Adds up to 2 + 4 + 5 × 2 + 6 × 8 = 64 bytes. The order inside the two lists is the order on the
// wire, so fields must not be rearranged there, and a field of another width needs a write of its
// own.
void writeBlock(ZELMarshaller_20_2& m, const ModelSpecificationBlock& b) {
    m.writeInt16(b.field1);
    m.writeUInt32(b.field2);
    for (int16_t v : {b.field3, b.field4, b.field5, b.field6, b.field7}) m.writeInt16(v);
    for (int64_t v : {b.field8, b.field9, b.field10, b.field11, b.field12, b.field13}) m.writeInt64(v);
}

// The first four fields have the same layout as a project specification; the block follows
// directly, with no mark or count in between.
void writeModel(ZELMarshaller_20_2& m, const ModelSpecification& model) {
    m.writeUString(model.name);
    m.writeUString(model.host);
    m.writeUString(model.path);
    m.writeInt32(model.mode);
    writeBlock(m, model.block);
}

// A 32-bit count, then two 64-bit words per identifier. The elements carry no type marks, unlike
// an identifier written by insertObjectId.
void writeGuids(ZELMarshaller_20_2& m, const std::vector<ObjectId>& ids) {
    m.writeUInt32(static_cast<uint32_t>(ids.size()));
    for (const ObjectId& id : ids) {
        m.writeUInt64(id.first);
        m.writeUInt64(id.second);
    }
}

ModelSpecification sampleModel() {
    ModelSpecification model;
    model.name = text("Wing \xc3\xa4");
    model.host = text("host-1");
    model.path = text("/models/wing.prt");
    model.mode = 5;
    // Uses the ends of the ranges of all three integer types and mixed signs in between, so a
    // field read with the wrong width, sign or place changes the block.
    model.block = {std::numeric_limits<int16_t>::min(), std::numeric_limits<uint32_t>::max(), 3,  -4, 5,   -6,
                   std::numeric_limits<int16_t>::max(), std::numeric_limits<int64_t>::min(),  -9, 10, -11, 12,
                   std::numeric_limits<int64_t>::max()};
    return model;
}

// Puts both records and one extra byte into a single stream. Each reader must leave the position
// right behind its last field, since the next one starts from there.
TEST(RecordIOSpecifications, ProjectAndModelComeBackInFieldOrder) {
    const ProjectSpecification project{text("Project"), text("server"), text("C:\\work\\p"), -1};
    const ModelSpecification model = sampleModel();
    ZELMarshaller_20_2 m;
    writeProject(m, project);
    writeModel(m, model);
    m.writeInt8(42);

    ZELReadPosition position = m.beginRead();
    ProjectSpecification readProject;
    readProjectSpecification(readProject, m, position);
    EXPECT_EQ(readProject.name, project.name);
    EXPECT_EQ(readProject.host, project.host);
    EXPECT_EQ(readProject.path, project.path);
    EXPECT_EQ(readProject.mode, -1);
    ModelSpecification readModel;
    readModelSpecification(readModel, m, position);
    EXPECT_EQ(readModel.name, model.name);
    EXPECT_EQ(readModel.host, model.host);
    EXPECT_EQ(readModel.path, model.path);
    EXPECT_EQ(readModel.mode, 5);
    EXPECT_EQ(readModel.block, model.block);
    // Exactly the fields were taken: the next byte is the one written after them.
    EXPECT_EQ(m.readInt8(position), 42);
    EXPECT_TRUE(m.atEnd(position));
}

TEST(RecordIOSpecifications, BlockIsThirteenReadsOfTheGivenWidths) {
    ModelSpecificationBlock block;
    block.field1 = 1;
    // The top bit and a low bit are set, so the value survives only if all 32 bits are written and
    // read.
    block.field2 = 0x80000002u;
    block.field7 = 7;
    block.field8 = 8;
    block.field13 = 13;
    ZELMarshaller_20_2 m;
    writeBlock(m, block);
    // 2 + 4 + 10 + 48 = 64 bytes: the fields are packed without padding.
    EXPECT_EQ(m.bytes().size(), 2u + 4u + 5 * 2u + 6 * 8u);
    ZELReadPosition position = m.beginRead();
    ModelSpecificationBlock read;
    readModelSpecificationBlock(read, m, position);
    EXPECT_EQ(read, block);
    EXPECT_TRUE(m.atEnd(position));
}

// The data stops after the first field of the block. Unlike the extractors that work on
// any-values, this reader fills the caller's record as it goes, so a caller that catches the
// failure holds a partly read model.
TEST(RecordIOSpecifications, TruncatedBlockRaisesTheReadFailure) {
    const ModelSpecification model = sampleModel();
    ZELMarshaller_20_2 shorter;
    shorter.writeUString(model.name);
    shorter.writeUString(model.host);
    shorter.writeUString(model.path);
    shorter.writeInt32(model.mode);
    shorter.writeInt16(1);
    ZELReadPosition position = shorter.beginRead();
    ModelSpecification read;
    try {
        readModelSpecification(read, shorter, position);
        ADD_FAILURE() << "no read failure";
    } catch (const ZELSystemException_20& failure) {
        EXPECT_EQ(failure.getCode(), kMarshalReadError);
    }
    // The fields before the failure were read.
    EXPECT_EQ(read.name, model.name);
    EXPECT_EQ(read.mode, model.mode);
}

struct GuidCase {
    const char* name;
    // What the sequence contains before the read; none of it may be left afterwards.
    std::vector<ObjectId> held;
    std::vector<ObjectId> onWire;
};

class RecordIOGUIDSequence : public ::testing::TestWithParam<GuidCase> {};

// The wire decides the length. With five elements held and two on the wire, the sequence must end
// with two, neither seven nor two new ones followed by three old ones. The size is asserted before
// the elements are compared, so the loop cannot index past the end.
TEST_P(RecordIOGUIDSequence, ReadsExactlyTheElementsOnTheWire) {
    const GuidCase& c = GetParam();
    GUIDSequence guids;
    for (const ObjectId& id : c.held) guids.append(id);
    ZELMarshaller_20_2 m;
    writeGuids(m, c.onWire);
    ZELReadPosition position = m.beginRead();
    readGUIDSequence(guids, m, position);
    EXPECT_TRUE(m.atEnd(position));
    ASSERT_EQ(guids.size(), c.onWire.size());
    for (std::size_t i = 0; i < c.onWire.size(); ++i) EXPECT_EQ(guids[i], c.onWire[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(
    RecordIO, RecordIOGUIDSequence,
    ::testing::Values(GuidCase{"EmptyIntoEmpty", {}, {}},
                      GuidCase{"EmptyIntoThree", {{1, 1}, {2, 2}, {3, 3}}, {}},
                      GuidCase{"TwoIntoEmpty", {}, {{1, 2}, {3, 4}}},
                      GuidCase{"TwoIntoFive", {{9, 9}, {8, 8}, {7, 7}, {6, 6}, {5, 5}}, {{1, 2}, {~0ULL, 0}}},
                      GuidCase{"ThreeIntoOne", {{9, 9}}, {{0, 0}, {1, 2}, {3, 4}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Fixes the layout with a hand-made stream: 4 bytes of count and 4 × 8 bytes of words, 36 in all.
// The count is of identifiers, not of words, so 2 stands for four words, read pairwise as (1, 2)
// and (3, 4).
TEST(RecordIOGUIDs, CountTwoIsFourWordsAndTheFirstTwoFormElementZero) {
    ZELMarshaller_20_2 m;
    m.writeUInt32(2);
    for (uint64_t word : {1ULL, 2ULL, 3ULL, 4ULL}) m.writeUInt64(word);
    EXPECT_EQ(m.bytes().size(), 4u + 4 * 8u);
    GUIDSequence guids;
    ZELReadPosition position = m.beginRead();
    readGUIDSequence(guids, m, position);
    ASSERT_EQ(guids.size(), 2u);
    EXPECT_EQ(guids[0].first, 1u);
    EXPECT_EQ(guids[0].second, 2u);
    EXPECT_EQ(guids[1], (ObjectId{3, 4}));
}

// Copies of a sequence share one block until one of them is changed. The reader therefore has to
// give its sequence a block of its own before writing, or the five elements of the copy would
// change with it.
TEST(RecordIOGUIDs, ReadingIntoSharedStorageLeavesTheCopyAlone) {
    GUIDSequence guids;
    for (uint64_t i = 0; i < 5; ++i) guids.append({i, i});
    const GUIDSequence copy = guids;
    // Without sharing at the start, the rest of the test would pass for a reader that writes
    // straight into the block.
    ASSERT_TRUE(copy.sharesBlockWith(guids));
    ZELMarshaller_20_2 m;
    writeGuids(m, {{1, 2}, {3, 4}});
    ZELReadPosition position = m.beginRead();
    readGUIDSequence(guids, m, position);
    EXPECT_FALSE(copy.sharesBlockWith(guids));
    EXPECT_EQ(guids.size(), 2u);
    ASSERT_EQ(copy.size(), 5u);
    for (uint64_t i = 0; i < 5; ++i) EXPECT_EQ(copy[i], (ObjectId{i, i}));
}

// The count comes from the data and cannot be relied on. A count of 2 needs four words and only
// three are there; the largest count would stand for more than four thousand million identifiers.
// Such a count has to end in the read failure with the element (7, 7) still in place, so the
// sequence may not be cleared or resized beforehand.
TEST(RecordIOGUIDs, CountBeyondTheDataIsRefusedAndTheSequenceKept) {
    struct Case {
        const char* name;
        uint32_t count;
        int wordsPresent;
    };
    const Case cases[] = {{"one word short", 2, 3},
                          {"no words", 1, 0},
                          {"largest count", std::numeric_limits<uint32_t>::max(), 2},
                          {"just over the reader's limit", ZELMarshaller_20_2::kMaxSequenceLength + 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZELMarshaller_20_2 m;
        m.writeUInt32(c.count);
        for (int i = 0; i < c.wordsPresent; ++i) m.writeUInt64(static_cast<uint64_t>(i));
        GUIDSequence guids;
        guids.append({7, 7});
        ZELReadPosition position = m.beginRead();
        try {
            readGUIDSequence(guids, m, position);
            ADD_FAILURE() << "no read failure";
        } catch (const ZELSystemException_20& failure) {
            EXPECT_EQ(failure.getCode(), kMarshalReadError);
        }
        ASSERT_EQ(guids.size(), 1u);
        EXPECT_EQ(guids[0], (ObjectId{7, 7}));
    }
}

// ---- value semantics ----

TEST(RecordIOValues, DefaultSimulationResult) {
    const SimulationResult result;
    EXPECT_EQ(result.result.getCode(), 0);
    EXPECT_TRUE(result.result.isOk());
    // A result that is fine carries no data block at all, so its handle is null. Code that looks
    // at the handle has to expect that.
    EXPECT_EQ(result.result.dataHandle(), nullptr);
    EXPECT_EQ(result.scenarioId, -1);
    EXPECT_FALSE(result.mechanismsFound);
    EXPECT_FALSE(result.rawResultSetsAdded);
    EXPECT_FALSE(result.cancelled);
}

TEST(RecordIOValues, SimulationResultCopiesShareTheResultsData) {
    const SimulationResult original = sampleSimulationResult();
    // Two results without data would both have a null handle and seem to share, so the sample must
    // really have data for the comparison below to mean something.
    ASSERT_NE(original.result.dataHandle(), nullptr);
    const int32_t alone = original.result.dataReferenceCount();
    {
        const SimulationResult copy = original;
        EXPECT_EQ(copy.result.dataHandle(), original.result.dataHandle());
        EXPECT_EQ(original.result.dataReferenceCount(), alone + 1);
        EXPECT_TRUE(sameSimulationResult(copy, original));
    }
    EXPECT_EQ(original.result.dataReferenceCount(), alone);
}

// Covers the assignment in which both sides already refer to the same data. Taking the source's
// reference and giving up the target's concern one block, so the count must come out unchanged.
TEST(RecordIOValues, AssigningAResultThatSharesTheTargetsDataKeepsTheCount) {
    SimulationResult target = sampleSimulationResult();
    SimulationResult source;
    source.result = target.result;
    // Changes the code of the source only and leaves the data shared, as the assertion a few lines
    // below confirms. After the assignment the new code shows that the result was copied, even
    // though the data handle is the same as before.
    source.result.setCode(3107);
    source.scenarioId = 4;
    source.cancelled = false;
    source.rawResultSetsAdded = true;
    ASSERT_EQ(source.result.dataHandle(), target.result.dataHandle());
    const int32_t shared = target.result.dataReferenceCount();

    target = source;
    EXPECT_EQ(target.result.getCode(), 3107);
    EXPECT_EQ(target.scenarioId, 4);
    EXPECT_FALSE(target.cancelled);
    EXPECT_TRUE(target.rawResultSetsAdded);
    // The sample had true here and the source has the default, so false proves that this field was
    // assigned too.
    EXPECT_FALSE(target.mechanismsFound);
    EXPECT_EQ(target.result.dataHandle(), source.result.dataHandle());
    EXPECT_EQ(target.result.dataReferenceCount(), shared);
}

// ---- the fuzz seed corpus ----

const std::filesystem::path kCorpus =
    std::filesystem::path(ZEL_SOURCE_DIR) / "fuzz" / "corpus" / "RecordReaders";

// Specification data has no type code of its own; the fuzz target reads every seed's stream under each
// record type anyway.
ZELAny_20_2 anyOfModelSpecification() {
    ZELAny_20_2 any;
    writeModel(any.initializeStream(), sampleModel());
    // The integer type code only fills the place that setData asks for; the data behind it is a
    // model, not an integer.
    any.setData(getTC_ZELInt64(), *any.stream);
    return any;
}

// The seeds: a valid any-value per record kind, by file name. The fuzz target also reads each seed's
// stream under every record type, so the project and model specification readers see valid data too.
std::vector<std::pair<std::string, ZELAny_20_2>> seeds() {
    // Twelve seeds: the ten kinds of the table above, one model and one identifier sequence. The
    // names serve as file names and must stay distinct. The user-query seed holds a null
    // reference, so it depends on no service living in this process.
    std::vector<std::pair<std::string, ZELAny_20_2>> all;
    for (const AnyKind& kind : anyKinds()) all.emplace_back(kind.kind, kind.make());
    all.emplace_back("ModelRecord", anyOfModelSpecification());
    ZELAny_20_2 guids;
    writeGuids(guids.initializeStream(), {{1, 2}, {3, 4}});
    guids.setData(getTC_ZELUInt64(), *guids.stream);
    all.emplace_back("GUIDSequence", std::move(guids));
    return all;
}

// Writes the seeds when ZEL_WRITE_FUZZ_CORPUS is set (after a change of the kernel's encoding); otherwise
// checks that every committed seed still decodes to the value it was made from.
TEST(RecordIOFuzzCorpus, SeedsDecodeToTheValuesTheyWereMadeFrom) {
    // The seeds are made from the same samples the other tests use, so changing a sample value
    // also calls for writing the corpus anew.
    zel_test::checkFuzzSeeds(kCorpus, seeds());
}

}  // namespace
