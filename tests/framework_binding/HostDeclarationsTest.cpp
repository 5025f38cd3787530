// Checks of the host interface declarations: distinct identifiers, and the layout of the interfaces with
// two bases that smart pointers rely on.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "zel/ZELSmartPointer.h"
#include "zel/host/FrameworkServices.h"
#include "zel/host/JXRServices.h"
#include "zel/host/ObjectModel.h"
#include "zel/host/Persistence.h"
#include "zel/host/SystemUtils.h"

namespace {

using namespace ZEL;

// Collects the identifiers in the order of the type list, so an index found in the array leads
// straight back to the interface.
template <class... Interfaces>
constexpr std::array<ZELUUID, sizeof...(Interfaces)> idsOf() {
    return {ZELInterfaceInfo<Interfaces>::id...};
}

// Every host interface declared in zel/host, and the root, which every getInterface table answers too.
constexpr auto kHostInterfaceIds = idsOf<
    ZELIServiceInterface,
    // Object model
    EOM::IEOMObjectInterface, EOM::IEOMColumnTableInterface, EOM::IEOMObjectFactoryInterface,
    EOM::IEOMDependencyManagerInterface, EOM::IEOMICEnvironmentInterface, EOM::IEOMProjectInterface,
    EOM::IEOMUtilityInterface, EOM::IEOMScenarioInterface, EOM::IEOMModesScenarioInterface,
    EOM::IEOMModelInterface, EOM::IEOMSimulationSettingsInterface, EOM::IEOMSimulationStatusInterface,
    EOM::IEOMProgressBarInterface, EOM::IEOMResultControlsInterface, EOM::IEOMGlobalProcessDataInterface,
    EOM::IEOMBoundarySolutionInterface, EOM::IEOMRawResultDataSetInterface, EOM::IEOMAssembleProcessInterface,
    EOM::IEOMGenerateProcessInterface, EOM::IEOMPAASolveFrequencyResponseProcessInterface,
    EOM::IEOMPAARecoverProcessInterface, EOM::IEOMPAASolveModesProcessInterface,
    EOM::IEOMPAASolveBucklingProcessInterface, EOM::IEOMChangeEntryInterface,
    EOM::IEOMProcessChangeEntryInterface, EOM::IEOMJXRProcessInterface, EOM::IEOMObjectOperationInterface,
    EOM::IEOMInstanceInterface, EOM::IEOMSimulationPartRepInterface, EOM::IEOMValidationInterface,
    EOM::IEOMValidationContainerInterface, EOM::IEOMMechanismDiagonalRatiosInterface,
    EOM::IEOMMechanismRigidBodyModesInterface, EOM::IEOMStatusInterface,
    EOM::Results::ZELIResultAccessInterface, EOM::Results::ZELIResultDebugInterface,
    // Persistence
    PersistenceFW::CAEData::IPersistentObjectInterface, PersistenceFW::CAEData::IModelInterface,
    PersistenceFW::CAEData::IProjectInterface, PersistenceFW::CAEData::IPersistenceSessionInterface,
    PersistenceFW::CAEData::IPFWInterface,
    // Framework
    Framework::ZELIEventListenerInterface, Framework::ZELIEventManagerInterface,
    Framework::ZELIDistributedEventManagerInterface, Framework::ZELIMsgTableManagerInterface,
    Framework::ZELIConfigurationInterface, Framework::ZELIBaseTaskInterface, Framework::ZELITaskInterface,
    Framework::ZELITaskFactoryInterface, Framework::Remoting::ZELIRemotingControlInterface,
    // JXR
    JXR::ZELIJXRResourcesInterface, JXR::ZELIJXRUtilityInterface, JXR::ZELIJXRUserQueryInterface,
    JXR::ZELISimulationControlInterface, JXR::Process::IProcessExtensionsTransientDataInterface,
    JXR::Process::IProcessExtensionsErrorHandlingInterface,
    // System utilities
    Util::SystemUtils::ZELIFileUtilsInterface, Util::SystemUtils::ZELIPathUtilsInterface,
    Util::SystemUtils::ZELIOSUtilsInterface>();

// The index of the later of the first two equal identifiers, or -1.
template <std::size_t N>
constexpr int firstDuplicate(const std::array<ZELUUID, N>& ids) {
    // Each identifier is compared with those before it, so the first hit is the smallest repeated
    // position: A, B, A gives 2. Arrays with fewer than two entries give -1.
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (ids[i] == ids[j]) return static_cast<int>(i);
    return -1;
}

// Evaluated by the compiler, so a copied identifier breaks the build before any test runs.
static_assert(firstDuplicate(kHostInterfaceIds) == -1, "two host interfaces share an identifier");

// Returned by the test object and read back through a stored root pointer, to show that the
// virtual call arrives at the right object.
constexpr int64_t kInstanceId = 4711;

// Carries both interfaces with two bases; answers each of them by identifier, as a host object does.
class TwoTableObject final : public EOM::IEOMSimulationStatusInterface,
                             public EOM::IEOMMechanismDiagonalRatiosInterface {
public:
    // Each of the two interfaces brings its own root, and this one override serves both.
    // References taken through either side therefore land in the same counter.
    void addReference() override { ++references; }
    void releaseReference(void** status) override {
        *status = nullptr;
        --references;
    }
    // No reference is added on success; the caller counts its own, and the total of 3 expected
    // further down depends on that.
    int32_t getInterface(const ZELUUID& id, void** out) override {
        // The cast before the store matters: the two bases lie at different addresses, and a void
        // pointer cannot be adjusted afterwards. Storing plain this would give the second
        // interface the wrong table.
        if (id == ZELInterfaceInfo<EOM::IEOMSimulationStatusInterface>::id) {
            *out = static_cast<EOM::IEOMSimulationStatusInterface*>(this);
            return 0;
        }
        if (id == ZELInterfaceInfo<EOM::IEOMMechanismDiagonalRatiosInterface>::id) {
            *out = static_cast<EOM::IEOMMechanismDiagonalRatiosInterface*>(this);
            return 0;
        }
        *out = nullptr;
        // Every other identifier is refused with a null output, including that of the root
        // interface.
        return 1;
    }
    std::string getImplementationName() override { return "TwoTableObject"; }
    int64_t getInstanceID() override { return kInstanceId; }

    // The overrides from here down to endProgressGroup only make the class concrete. The tests do
    // not call them, so they return empty values or do nothing.
    icu::UnicodeString getName() override { return {}; }
    icu::UnicodeString getTypeName() override { return {}; }
    PersistenceFW::CAEData::GUIDSequence getChildIds() override { return {}; }
    ObjectId getObjectId() override { return {}; }
    PersistenceFW::CAEData::GUIDSequence getUpstreamObjects() override { return {}; }
    int32_t getNodeStatus() override { return 0; }

    int64_t getRowCount() override { return 0; }
    icu::UnicodeString getStringCell(int64_t, int32_t) override { return {}; }
    icu::UnicodeString getCellText(int64_t, int32_t) override { return {}; }
    int64_t addRows(int64_t) override { return 0; }
    void setStringCell(int64_t, int32_t, const icu::UnicodeString&) override {}
    void setInt64Cell(int64_t, int32_t, int64_t) override {}
    void setEnumCell(int64_t, int32_t, int32_t) override {}
    void setQuantityCell(int64_t, int32_t, const EOM::Quantity&) override {}
    int16_t getColumnUnit(int32_t) override { return 0; }
    void commit() override {}

    int32_t getState() override { return 0; }
    void setState(int32_t) override {}
    void setResult(const ZELResult_20_2&) override {}
    void beginRun() override {}
    void setProgressText(const icu::UnicodeString&, bool) override {}
    void beginProgressGroup() override {}
    void endProgressGroup() override {}

    // Starts at 0 and never triggers a deletion, because the fixture owns the object as a plain
    // member.
    int32_t references = 0;
};

// Runs the same checks once for each of the two interfaces. T selects the side of the object from
// which the pointers are taken.
template <class T>
class TwoBaseLayoutTest : public ::testing::Test {
protected:
    // The conversion moves the address to the T part of the object, so the two instantiations work
    // with different addresses.
    T* typed() { return static_cast<T*>(&object); }
    // The root that every root operation of T goes through.
    ZELIServiceInterface* root() { return static_cast<EOM::IEOMObjectInterface*>(typed()); }

    TwoTableObject object;
};

using TwoBaseInterfaces =
    ::testing::Types<EOM::IEOMSimulationStatusInterface, EOM::IEOMMechanismDiagonalRatiosInterface>;
TYPED_TEST_SUITE(TwoBaseLayoutTest, TwoBaseInterfaces);

// A smart pointer stores one address as both its service and its interface pointer.
TYPED_TEST(TwoBaseLayoutTest, TheObjectBaseAndItsRootShareTheInterfaceAddress) {
    // Addresses are compared as void pointers on purpose. Comparing the typed pointers would let
    // the compiler convert one to the other's type first, which hides any offset between them.
    void* const address = this->typed();
    // Holds only while the object base sits at the very start of T. Placing another base with a
    // table of its own ahead of it would shift the address and fail here.
    EXPECT_EQ(static_cast<void*>(static_cast<EOM::IEOMObjectInterface*>(this->typed())), address);
    EXPECT_EQ(static_cast<void*>(this->root()), address);
}

TYPED_TEST(TwoBaseLayoutTest, SmartPointersReachTheObjectThroughTheStoredRoot) {
    {
        // Built from a typed pointer, so both stored pointers have to match without the test
        // asking for an identifier.
        ZELSmartPointer<TypeParam> fromPointer(this->typed());
        EXPECT_EQ(fromPointer.service, this->root());
        EXPECT_EQ(fromPointer.iface, this->typed());

        ZELIService held;
        held.attach(this->root(), true);
        // Takes the other route, through getInterface, which returns a bare address. That address
        // has to work as both the root and the interface, the property checked in the test above.
        ZELSmartPointer<TypeParam> narrowed(held);
        EXPECT_EQ(narrowed.service, this->root());
        EXPECT_EQ(narrowed.iface, this->typed());
        // Goes through the stored root's table, so a wrong address would not reliably arrive at
        // this override.
        EXPECT_EQ(narrowed.service->getInstanceID(), kInstanceId);
        // One reference each for fromPointer, held and narrowed.
        EXPECT_EQ(this->object.references, 3);
    }
    // Read after the inner scope has destroyed all three handles, so 0 shows that each gave back
    // exactly what it took.
    EXPECT_EQ(this->object.references, 0);
}

}  // namespace
