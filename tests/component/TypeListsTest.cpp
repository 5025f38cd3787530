// The services' type lists, asked through their type-provider sub-objects: the entries in order, what
// happens to the sequence handed in (empty, larger, shared), the references held, and the caches.
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <vector>

#include "SkeletonTestServices.h"
#include "support/Identifiers.h"
#include "zel/ZELKernelInspection.h"
#include "zel/ZELTypeIds.h"

namespace ZEL::JXR::Testing {
namespace {

using ZELTest::libuuidIdentifier;

using Sequence = ZELSequence<ZELTypeCode_20_2>;
using KernelGetter = ZELTypeCode_20_2 (*)();

// An entry is known by its type id, or is the kernel's own type code of a plain type.
struct Expected {
    ZELUUID id{};
    // When set, it decides the comparison and id is ignored. When null, id is what the entry must
    // match.
    KernelGetter kernelGetter = nullptr;
};

Expected byId(const ZELUUID& id) { return {id, nullptr}; }
Expected byName(const char* dottedName) { return {libuuidIdentifier(dottedName), nullptr}; }
// Only the getter's address is kept here. expectList calls it when it compares, so building the
// expected list takes no type code.
Expected kernelType(KernelGetter getter) { return {{}, getter}; }

// Order and repeats both count, as expectList compares position by position. There are 26 entries
// but 19 distinct types, since seven types stand twice in neighbouring positions. The fixture
// relies on the names Service and expected() in each list struct.
struct KestrunList {
    using Service = TestKestrun;
    static std::vector<Expected> expected() {
        return {
            byName("ZEL.JXR.ZELIJXRKestrun"),
            byName("ZEL.JXR.ZELISimControlRegistration"),
            byName("ZEL.Framework.ZELIEventListener"),
            byName("ZEL.Framework.Scripting.ZELITypeProvider"),
            kernelType(getTC_ZEL_ZELIService_20_2),
            byName("ZEL.JXR.ZELIJXRUserQuery"),
            byName("ZEL.JXR.ZELIJXRUserQuery"),
            byName("ZEL.JXR.ZELISimulationControl"),
            byName("ZEL.JXR.ZELISimulationControl"),
            byName("ZEL.JXR.SimulationResult"),
            byName("ZEL.JXR.SimulationResult"),
            byId(TypeIds::kScenarioList),
            byName("ZEL.EOM.IEOMStatus"),
            byId(TypeIds::kKestrunArgument),
            byId(TypeIds::kEventRecord),
            byName("ZEL.PersistenceFW.CAEData.GUIDSequence"),
            byName("ZEL.PersistenceFW.CAEData.ModelSpecificationSequence"),
            byName("ZEL.PersistenceFW.CAEData.ProjectSpecification"),
            kernelType(getTC_ZEL_ZELBoolSequence_20_2),
            kernelType(getTC_ZEL_ZELBoolSequence_20_2),
            kernelType(getTC_ZEL_ZELInt32Sequence_20_2),
            kernelType(getTC_ZEL_ZELInt32Sequence_20_2),
            kernelType(getTC_ZEL_ZELInt64Sequence_20_2),
            kernelType(getTC_ZEL_ZELInt64Sequence_20_2),
            kernelType(getTC_ZEL_ZELUInt64Sequence_20_2),
            kernelType(getTC_ZEL_ZELUInt64Sequence_20_2),
        };
    }
};

// Five entries with no repeats, so for this service each type code should occur once and the
// identity test checks only that different types stay different objects.
struct RmtNodeExecutorSvcList {
    using Service = TestRmtNodeExecutorSvc;
    static std::vector<Expected> expected() {
        return {
            byName("ZEL.Framework.ZELITaskFactory"),
            byName("ZEL.Framework.Scripting.ZELITypeProvider"),
            kernelType(getTC_ZEL_ZELIService_20_2),
            byName("ZEL.Framework.ZELITask"),
            byId(TypeIds::kTaskRequest),
        };
    }
};

// The base class depends on List, so the tests and this class must reach inherited members through
// this->.
template <class List>
class TypeListTest : public ServiceFixture<typename List::Service> {
protected:
    // The base SetUp has to run first: it creates the service through the kernel, and until then
    // the service pointer is null.
    void SetUp() override {
        ServiceFixture<typename List::Service>::SetUp();
        void* out = nullptr;
        ASSERT_EQ(
            this->service->getInterface(libuuidIdentifier("ZEL.Framework.Scripting.ZELITypeProvider"), &out),
            0);
        // A cast from void* adjusts nothing, so the address stored in out must already be that of
        // the type-provider sub-object, not of the whole service.
        provider = static_cast<Framework::Scripting::ZELITypeProviderInterface*>(out);
    }

    static void expectList(const Sequence& list) {
        const std::vector<Expected> expected = List::expected();
        // The size check guards the indexing below. A failing ASSERT leaves only this function, so
        // the calling test carries on after it.
        ASSERT_EQ(list.size(), expected.size());
        for (std::size_t index = 0; index < expected.size(); ++index) {
            SCOPED_TRACE(index);
            const ZELTypeCode_20_2& entry = list[index];
            ASSERT_FALSE(entry.isEmpty());
            if (expected[index].kernelGetter != nullptr) {
                // Plain types are compared by object identity, which is stricter than the id
                // comparison used for the others: an equal copy of the kernel's type code would
                // fail.
                EXPECT_EQ(entry.get(), expected[index].kernelGetter().get());
            } else {
                EXPECT_EQ(entry->getId(), expected[index].id);
            }
        }
    }

    // How many elements of the list hold each type-code object.
    static std::map<ZELTypeCodeImpl*, int32_t> occurrences(const Sequence& list) {
        std::map<ZELTypeCodeImpl*, int32_t> counts;
        // A missing key starts at 0, so a type standing twice, such as ZELIJXRUserQuery at indexes
        // 5 and 6, ends with a count of 2 if both elements hold the same object.
        for (const ZELTypeCode_20_2& entry : list) ++counts[entry.get()];
        return counts;
    }

    Framework::Scripting::ZELITypeProviderInterface* provider = nullptr;
};

using Lists = ::testing::Types<KestrunList, RmtNodeExecutorSvcList>;
TYPED_TEST_SUITE(TypeListTest, Lists);

TYPED_TEST(TypeListTest, FillsAnEmptySequenceWithTheList) {
    Sequence list;
    this->provider->getTypeCodes(list);
    this->expectList(list);
}

TYPED_TEST(TypeListTest, ATypeUsedTwiceIsOneTypeCodeObject) {
    Sequence list;
    this->provider->getTypeCodes(list);
    const std::vector<Expected> expected = TypeParam::expected();
    ASSERT_EQ(list.size(), expected.size());
    const Sequence& entries = list;
    for (std::size_t i = 0; i < expected.size(); ++i)
        for (std::size_t j = i + 1; j < expected.size(); ++j) {
            // Two kernel entries match by getter, two identified entries by id, and a mixed pair
            // never matches. In the Kestrun list, indexes 5 and 6 must share one object, while 4
            // (a kernel type) and 5 must not.
            const bool sameType =
                expected[i].kernelGetter != nullptr
                    ? expected[i].kernelGetter == expected[j].kernelGetter
                    : expected[j].kernelGetter == nullptr && expected[i].id == expected[j].id;
            EXPECT_EQ(entries[i].get() == entries[j].get(), sameType) << i << " " << j;
        }
}

TYPED_TEST(TypeListTest, ALargerSequenceIsCutAndEveryTypeCodeItHeldIsReleased) {
    // The double type code is in neither expected list, so once the list is refilled no element
    // has a reason to hold it.
    const ZELTypeCode_20_2 stale = getTC_ZEL_ZELDouble_20_2();
    ASSERT_FALSE(stale.isEmpty());
    // Taken while stale already holds its own reference, so the baseline covers that one and the
    // 30 appended elements come on top.
    const int32_t before = stale->referenceCount();
    Sequence list;
    // Thirty is more than either list needs (26 and 5), so the sequence has to shrink in both
    // instantiations.
    for (int i = 0; i < 30; ++i) list.append(stale);
    ASSERT_EQ(stale->referenceCount(), before + 30);

    this->provider->getTypeCodes(list);
    this->expectList(list);
    EXPECT_EQ(stale->referenceCount(), before);
}

TYPED_TEST(TypeListTest, ASharedBlockIsLeftToItsOtherHolders) {
    const ZELTypeCode_20_2 kept = getTC_ZEL_ZELDouble_20_2();
    Sequence other;
    for (int i = 0; i < 3; ++i) other.append(kept);
    Sequence list = other;
    ASSERT_TRUE(list.sharesBlockWith(other));
    // Read after the block is shared: the references of its three elements are in the baseline and
    // must outlast the refill of list.
    const int32_t before = kept->referenceCount();

    this->provider->getTypeCodes(list);
    this->expectList(list);
    EXPECT_FALSE(list.sharesBlockWith(other));
    // With list gone to a block of its own, other is the only holder left. Writing into the shared
    // block instead would have changed the entries checked below.
    EXPECT_EQ(other.refCount(), 1);
    ASSERT_EQ(other.size(), 3U);
    for (const ZELTypeCode_20_2& entry : other) EXPECT_EQ(entry.get(), kept.get());
    EXPECT_EQ(kept->referenceCount(), before);
}

TYPED_TEST(TypeListTest, EachElementHoldsOneReferenceAndTheGettersKeepNone) {
    Sequence first;
    this->provider->getTypeCodes(first);
    const std::map<ZELTypeCodeImpl*, int32_t> counts = this->occurrences(first);
    std::map<ZELTypeCodeImpl*, int32_t> before;
    // The baseline is read with first still alive and after one complete call, so anything that
    // call leaves held is already included and later differences come from second alone.
    for (const auto& [impl, count] : counts) before[impl] = impl->referenceCount();

    {
        Sequence second;
        this->provider->getTypeCodes(second);
        // The rise equals the number of elements holding the object: 2 for a type listed twice, 1
        // for the rest.
        for (const auto& [impl, count] : counts) EXPECT_EQ(impl->referenceCount(), before[impl] + count);
        // Asking again with the same sequence replaces nothing and takes nothing more.
        this->provider->getTypeCodes(second);
        for (const auto& [impl, count] : counts) EXPECT_EQ(impl->referenceCount(), before[impl] + count);
        this->expectList(second);
    }
    // The inner block has ended, so second is destroyed and its references must be gone, while
    // those of first remain.
    for (const auto& [impl, count] : counts) EXPECT_EQ(impl->referenceCount(), before[impl]);
}

TYPED_TEST(TypeListTest, IdentifierTypeCodesAreFetchedFromTheKernelOnce) {
    std::vector<ZELUUID> ids;
    for (const Expected& entry : TypeParam::expected())
        if (entry.kernelGetter == nullptr) ids.push_back(entry.id);
    std::vector<int64_t> fillsBefore;
    for (const ZELUUID& id : ids) fillsBefore.push_back(Kernel::typeCodeFills_20_2(id));

    Sequence list;
    this->provider->getTypeCodes(list);
    std::vector<int64_t> fillsAfterFirst;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // The counter may already stand at 1 from an earlier test in the same process, giving a
        // difference of 0. Run alone, this test sees 1. Both pass, so it does not depend on test
        // order.
        const int64_t fills = Kernel::typeCodeFills_20_2(ids[i]);
        // Only the first call of the component's life fills a cache.
        EXPECT_LE(fills - fillsBefore[i], 1) << i;
        EXPECT_GE(fills, 1) << i;
        fillsAfterFirst.push_back(fills);
    }

    Sequence again;
    this->provider->getTypeCodes(again);
    // Must come before lastCreated is read, because the factory overwrites that field for each
    // instance. The local handle keeps its reference to the second service while it is used.
    ZELIService otherService = this->createService();
    auto* other = static_cast<typename TypeParam::Service*>(this->record.lastCreated);
    static_cast<Framework::Scripting::ZELITypeProviderInterface*>(other)->getTypeCodes(again);
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(Kernel::typeCodeFills_20_2(ids[i]), fillsAfterFirst[i]) << i;

    // Equal pointers from two service instances show that the cached type codes belong to the
    // component, not to one service object.
    const Sequence& a = list;
    const Sequence& b = again;
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].get(), b[i].get()) << i;
}

}  // namespace
}  // namespace ZEL::JXR::Testing
