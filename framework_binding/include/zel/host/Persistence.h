// The persistence framework's interfaces that the component calls: the framework, sessions,
// projects, models and persistent objects.
//
// As for every host interface: a ZELSmartPointer that a call answers holds a reference of the caller's own;
// calls that answer a ZELResult_20_2 report their failures in it, and any call may raise the framework's
// exceptions.
#pragma once

#include "zel/ZELIServiceInterface.h"
#include "zel/ZELInterfaceCatalogue.h"
#include "zel/ZELRecords.h"
#include "zel/ZELResult.h"
#include "zel/ZELSmartPointer.h"

namespace ZEL::PersistenceFW::CAEData {

class IPersistentObjectInterface : public ZELIServiceInterface {
public:
    /// The object that owns this one in the persistent store (for a scenario: its model).
    virtual ZELResult_20_2 getOwner(ZELSmartPointer<IPersistentObjectInterface>& owner) = 0;

protected:
    ~IPersistentObjectInterface() = default;
};

class IModelInterface : public ZELIServiceInterface {
public:
    /// Success, or 15003 for a model that may still be used; any other code means it cannot.
    virtual ZELResult_20_2 checkOpen() = 0;

protected:
    ~IModelInterface() = default;
};

class IProjectInterface : public ZELIServiceInterface {
public:
    virtual ZELResult_20_2 openModel(const ModelSpecification& specification,
                                     ZELSmartPointer<IModelInterface>& model) = 0;

protected:
    ~IProjectInterface() = default;
};

class IPersistenceSessionInterface : public ZELIServiceInterface {
public:
    /// Code 2147483647: the project cannot be opened at all.
    virtual ZELResult_20_2 openProject(const ProjectSpecification& specification,
                                       ZELSmartPointer<IProjectInterface>& project) = 0;
    virtual ZELResult_20_2 beginTransaction() = 0;
    virtual ZELResult_20_2 endTransaction() = 0;
    /// The component always passes true.
    virtual ZELResult_20_2 close(bool flag) = 0;

protected:
    ~IPersistenceSessionInterface() = default;
};

class IPFWInterface : public ZELIServiceInterface {
public:
    virtual ZELResult_20_2 createSession(ZELSmartPointer<IPersistenceSessionInterface>& session) = 0;
    /// The session currently open in this process; left empty when there is none.
    virtual ZELResult_20_2 getSession(ZELSmartPointer<IPersistenceSessionInterface>& session) = 0;

protected:
    ~IPFWInterface() = default;
};

}  // namespace ZEL::PersistenceFW::CAEData
