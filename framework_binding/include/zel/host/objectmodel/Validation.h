// Part instances and representations, and the validation objects that a mechanism check makes.
#pragma once

#include "zel/ZELIServiceInterface.h"
#include "zel/ZELInterfaceCatalogue.h"
#include "zel/ZELSmartPointer.h"
#include "zel/host/Persistence.h"
#include "zel/host/objectmodel/Object.h"

namespace ZEL::EOM {

/// A part instance; its name is the object's getName.
class IEOMInstanceInterface : public IEOMObjectInterface {
protected:
    ~IEOMInstanceInterface() = default;
};

class IEOMSimulationPartRepInterface : public IEOMObjectInterface {
public:
    virtual ZELSmartPointer<IEOMInstanceInterface> getInstance() = 0;
    virtual bool isSingleInstance() = 0;

protected:
    ~IEOMSimulationPartRepInterface() = default;
};

class IEOMValidationInterface : public IEOMObjectInterface {
protected:
    ~IEOMValidationInterface() = default;
};

class IEOMValidationContainerInterface : public IEOMObjectInterface {
public:
    /// The parent of new validation objects.
    virtual ZELSmartPointer<PersistenceFW::CAEData::IPersistentObjectInterface> getPersistentObject() = 0;
    /// Lists the object in the container.
    virtual void addValidation(const ZELSmartPointer<IEOMValidationInterface>& validation) = 0;

protected:
    ~IEOMValidationContainerInterface() = default;
};

/// One table row per mechanism: part, node, DOF, factor, case index.
class IEOMMechanismDiagonalRatiosInterface : public IEOMObjectInterface, public IEOMColumnTableInterface {
protected:
    ~IEOMMechanismDiagonalRatiosInterface() = default;
};

class IEOMMechanismRigidBodyModesInterface : public IEOMObjectInterface {
public:
    virtual void setRawResultDataSet(const ZELSmartPointer<IEOMRawResultDataSetInterface>& dataSet) = 0;

protected:
    ~IEOMMechanismRigidBodyModesInterface() = default;
};

}  // namespace ZEL::EOM
