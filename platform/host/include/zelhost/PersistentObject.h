// The persistent side of scenarios and validation containers.
#pragma once

#include "zelhost/EOMObject.h"

namespace zelhost {

// The persistent side of a scenario or validation container: its owner is the persistent object of
// what holds it (for a scenario, the persistence model of its model).
class PersistentObject final : public HostObject<ZEL::PersistenceFW::CAEData::IPersistentObjectInterface> {
public:
    PersistentObject(World& world, std::string journalName, const ZEL::ObjectId& object);

    ZEL::ZELResult_20_2 getOwner(
        ZEL::ZELSmartPointer<ZEL::PersistenceFW::CAEData::IPersistentObjectInterface>& owner) override;

    // The object-model object this one stands behind.
    const ZEL::ObjectId& object() const { return object_; }
    // The owner must stay alive as long as this object (the world keeps both); null: no owner.
    ZEL::PersistenceFW::CAEData::IPersistentObjectInterface* owner() const;
    void setOwner(ZEL::PersistenceFW::CAEData::IPersistentObjectInterface* owner);

private:
    ~PersistentObject() override;

    ZEL::ObjectId object_;
    mutable std::mutex mutex_;
    ZEL::PersistenceFW::CAEData::IPersistentObjectInterface* owner_ = nullptr;
};

}  // namespace zelhost
