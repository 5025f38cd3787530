// The services of the object-model core ("ZEL.EOM.EOMCore"): object factory, dependency manager,
// process extensions, project and utility.
#pragma once

#include <cstdint>

#include <unicode/unistr.h>

#include "zel/ZELAny.h"
#include "zel/ZELIServiceInterface.h"
#include "zel/ZELInterfaceCatalogue.h"
#include "zel/ZELRecords.h"
#include "zel/ZELResult.h"
#include "zel/ZELSequence.h"
#include "zel/ZELSmartPointer.h"
#include "zel/host/Persistence.h"
#include "zel/host/objectmodel/Object.h"

namespace ZEL::EOM {

class IEOMObjectFactoryInterface : public ZELIServiceInterface {
public:
    /// Raises ZELUserException_20 for an identifier that names no object it can open.
    virtual ZELSmartPointer<IEOMObjectInterface> openObjectByGUID(const ObjectId& id) = 0;
    virtual ZELSmartPointer<IEOMObjectInterface> createObject(
        const icu::UnicodeString& typeName, const icu::UnicodeString& name,
        const ZELSmartPointer<PersistenceFW::CAEData::IPersistentObjectInterface>& parent) = 0;

protected:
    ~IEOMObjectFactoryInterface() = default;
};

class IEOMDependencyManagerInterface : public ZELIServiceInterface {
public:
    virtual void setBatchMode(bool enabled) = 0;
    virtual void prepareModel(const ZELSmartPointer<PersistenceFW::CAEData::IModelInterface>& model) = 0;
    virtual void releaseModel(const ZELSmartPointer<PersistenceFW::CAEData::IModelInterface>& model) = 0;
    virtual void setRemoteExecutionEnabled(bool enabled) = 0;
    /// Has the named service run the nodes of the scenario's graph; their status events come back on
    /// channel. The component passes an empty executorProperties.
    virtual ZELResult_20_2 setRemoteExecutor(const icu::UnicodeString& executorService,
                                             const icu::UnicodeString& executorProperties,
                                             const PersistenceFW::CAEData::ProjectSpecification& project,
                                             const PersistenceFW::CAEData::ModelSpecification& model,
                                             const ObjectId& scenarioId, int64_t channel,
                                             const ZELSequence<ZELAny_20_2>& additionalInputs) = 0;

protected:
    ~IEOMDependencyManagerInterface() = default;
};

class IEOMICEnvironmentInterface : public ZELIServiceInterface {
public:
    /// Gives the scenario's process objects their JXR extensions.
    virtual void registerProcessExtensions(const ZELSmartPointer<IEOMObjectInterface>& scenario) = 0;

protected:
    ~IEOMICEnvironmentInterface() = default;
};

class IEOMProjectInterface : public ZELIServiceInterface {
public:
    /// mode 1 opens the model in the object model; the scenario runner passes 2 after a scenario.
    virtual void setModelMode(const ZELSmartPointer<PersistenceFW::CAEData::IModelInterface>& model,
                              int32_t mode) = 0;

protected:
    ~IEOMProjectInterface() = default;
};

class IEOMUtilityInterface : public ZELIServiceInterface {
public:
    virtual void runDiagnostic() = 0;
    virtual void runDiagnostic2() = 0;

protected:
    ~IEOMUtilityInterface() = default;
};

}  // namespace ZEL::EOM
