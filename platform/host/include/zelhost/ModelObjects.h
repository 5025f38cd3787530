// Parts, validation objects, plain objects and the object-model model.
#pragma once

#include "zelhost/EOMObject.h"
#include "zelhost/TableObject.h"

namespace zelhost {

// The object kinds in this header share one shape: a state struct derived from ObjectState holds
// the data, and EOMObjectImpl combines it with the host interfaces the kind answers. makeObject
// builds them: it gives the state an identifier if it has none, constructs the object, has the
// world keep a reference, and only then adds it to the registry.
class InstanceObject final : public EOMObjectImpl<ObjectState, ZEL::EOM::IEOMInstanceInterface> {
public:
    // makeObject passes world, journal name, registry and state in this order, with extra
    // arguments last, so a constructor that departs from it no longer compiles there.
    InstanceObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                   ObjectState initial);

private:
    // Private, so code outside the class can neither delete the object nor put it on the stack.
    ~InstanceObject() override;
};

struct PartRepState : ObjectState {
    // An identifier, not a pointer, so this state does not keep the instance alive; empty means
    // none is set.
    std::optional<ZEL::ObjectId> instance;
    bool singleInstance = false;
};

class PartRepObject final : public EOMObjectImpl<PartRepState, ZEL::EOM::IEOMSimulationPartRepInterface> {
public:
    PartRepObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                  PartRepState initial);
    ZEL::ZELSmartPointer<ZEL::EOM::IEOMInstanceInterface> getInstance() override;
    bool isSingleInstance() override;

private:
    ~PartRepObject() override;
};

struct ValidationContainerState : ObjectState {
    // Identifiers in a vector, so order is kept and the type itself does not rule out duplicates.
    std::vector<ZEL::ObjectId> validations;
};

class ValidationContainerObject final
    : public EOMObjectImpl<ValidationContainerState, ZEL::EOM::IEOMValidationContainerInterface> {
public:
    ValidationContainerObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                              ValidationContainerState initial);
    ZEL::ZELSmartPointer<ZEL::PersistenceFW::CAEData::IPersistentObjectInterface> getPersistentObject()
        override;
    // Takes only objects with the validation interface, which the diagonal-ratios and
    // rigid-body-modes classes below list among their bases and PlainObject does not.
    void addValidation(const ZEL::ZELSmartPointer<ZEL::EOM::IEOMValidationInterface>& validation) override;

private:
    ~ValidationContainerObject() override;
};

struct DiagonalRatiosState : ObjectState {
    ColumnTable table;
};

class DiagonalRatiosObject final
    : public TableObjectImpl<DiagonalRatiosState, ZEL::EOM::IEOMMechanismDiagonalRatiosInterface,
                             ZEL::EOM::IEOMValidationInterface> {
public:
    DiagonalRatiosObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                         DiagonalRatiosState initial);

private:
    ~DiagonalRatiosObject() override;
};

struct RigidBodyModesState : ObjectState {
    // Holds at most one data set, by identifier; empty until one is set.
    std::optional<ZEL::ObjectId> rawResultDataSet;
};

class RigidBodyModesObject final
    : public EOMObjectImpl<RigidBodyModesState, ZEL::EOM::IEOMMechanismRigidBodyModesInterface,
                           ZEL::EOM::IEOMValidationInterface> {
public:
    RigidBodyModesObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                         RigidBodyModesState initial);
    void setRawResultDataSet(
        const ZEL::ZELSmartPointer<ZEL::EOM::IEOMRawResultDataSetInterface>& dataSet) override;

private:
    ~RigidBodyModesObject() override;
};

// An object of a type the object model makes no special object for (createObject of other types).
class PlainObject final : public EOMObjectImpl<ObjectState, ZEL::EOM::IEOMObjectInterface> {
public:
    PlainObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                ObjectState initial);

private:
    ~PlainObject() override;
};

// The object-model model; its persistent object is the persistence framework's model (PersistenceFW.h),
// which the world keeps alive as long as this object.
class ModelObject final : public EOMObjectImpl<ObjectState, ZEL::EOM::IEOMModelInterface> {
public:
    // The persistence model comes after the state because makeObject forwards it as its extra
    // argument.
    ModelObject(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                ObjectState initial, PersistenceModel& persistenceModel);
    ZEL::ZELSmartPointer<ZEL::PersistenceFW::CAEData::IPersistentObjectInterface> getPersistentObject()
        override;

    // Hands out a mutable model even from a const object, since constness covers the pointer and
    // not what it points to.
    PersistenceModel& persistenceModel() const { return *persistenceModel_; }

private:
    ~ModelObject() override;
    // Not owned; set from a reference, so the accessor dereferences it without a null check.
    PersistenceModel* persistenceModel_;
};

}  // namespace zelhost
