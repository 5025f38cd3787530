// The interfaces that the component's two services implement: the scenario runner's service interface,
// simulation-control registration, type provider, service information, and the service-access
// interfaces of both services.
#pragma once

#include <cstdint>
#include <string>

#include "zel/ZELFrameworkInterfaces.h"
#include "zel/ZELInterfaceCatalogue.h"
#include "zel/ZELRecords.h"
#include "zel/ZELResult.h"
#include "zel/ZELSequence.h"
#include "zel/ZELSmartPointer.h"
#include "zel/ZELTypeCode.h"

namespace ZEL::EOM {
class IEOMScenarioInterface;
class IEOMStatusInterface;
}  // namespace ZEL::EOM

namespace ZEL::JXR {
class ZELIJXRUserQueryInterface;
class ZELISimulationControlInterface;
}  // namespace ZEL::JXR

namespace ZEL::Framework::Scripting {

class ZELITypeProviderInterface : public ZELIServiceInterface {
public:
    /// Afterwards out holds exactly the service's type list, one reference per element.
    virtual void getTypeCodes(ZELSequence<ZELTypeCode_20_2>& out) = 0;

protected:
    ~ZELITypeProviderInterface() = default;
};

}  // namespace ZEL::Framework::Scripting

namespace ZEL::Framework {

/// Each operation writes the component information of its key and answers success.
class ZELIServiceInfoInterface : public ZELIServiceInterface {
public:
    virtual ZELResult_20_2 getInfo(const std::string& key, std::string& value) = 0;
    virtual ZELResult_20_2 getMajorVersion(std::string& value) = 0;
    virtual ZELResult_20_2 getMinorVersion(std::string& value) = 0;
    virtual ZELResult_20_2 getBuildNumber(std::string& value) = 0;
    virtual ZELResult_20_2 getKernelMajorVersion(std::string& value) = 0;
    virtual ZELResult_20_2 getKernelMinorVersion(std::string& value) = 0;
    virtual ZELResult_20_2 getBuildDate(std::string& value) = 0;
    virtual ZELResult_20_2 getBuildTime(std::string& value) = 0;
    virtual ZELResult_20_2 getPlatform(std::string& value) = 0;
    virtual ZELResult_20_2 getName(std::string& value) = 0;

protected:
    ~ZELIServiceInfoInterface() = default;
};

}  // namespace ZEL::Framework

namespace ZEL::JXR {

class ZELIKestrunServiceAccess : public Framework::ZELIServiceAccess {
protected:
    ~ZELIKestrunServiceAccess() = default;
};

class ZELIRmtNodeExecutorSvcServiceAccess : public Framework::ZELIServiceAccess {
protected:
    ~ZELIRmtNodeExecutorSvcServiceAccess() = default;
};

class ZELIJXRKestrunInterface : public ZELIServiceInterface {
public:
    /// Runs the scenarios one after the other in the caller's thread.
    virtual SimulationResult runScenarios(
        const ZELSequence<ZELSmartPointer<EOM::IEOMScenarioInterface>>& scenarios,
        const ZELSequence<int32_t>& scenarioIds, const ZELSmartPointer<ZELIJXRUserQueryInterface>& userQuery,
        const ZELSequence<int64_t>& progressTotals, const ZELSequence<uint64_t>& rawResultLimits,
        int64_t solutionMode, const ZELSequence<bool>& useJXRDB) = 0;
    virtual ZELResult_20_2 setSolutionMode(int64_t mode) = 0;
    /// Opens the project and models and runs the scenarios by identifier; asynchronous: in a thread of
    /// its own, announced at its end by kRemoteRunCompletedEventId (zel/ZELEventAndDebugCodes.h).
    virtual SimulationResult runRemoteSolution(PersistenceFW::CAEData::ProjectSpecification& project,
                                               PersistenceFW::CAEData::ModelSpecificationSequence& models,
                                               const PersistenceFW::CAEData::GUIDSequence& scenarioGuids,
                                               const ZELSequence<int32_t>& scenarioIds,
                                               const ZELSmartPointer<ZELIJXRUserQueryInterface>& userQuery,
                                               const ZELSequence<int64_t>& progressTotals,
                                               const ZELSequence<uint64_t>& rawResultLimits,
                                               bool asynchronous,
                                               const ZELSmartPointer<EOM::IEOMStatusInterface>& status,
                                               const ZELSequence<bool>& useJXRDB) = 0;

protected:
    ~ZELIJXRKestrunInterface() = default;
};

class ZELISimControlRegistrationInterface : public ZELIServiceInterface {
public:
    virtual ZELResult_20_2 registerSimulationControl(
        const ZELSmartPointer<ZELISimulationControlInterface>& client, bool& cancelRequestedOut) = 0;
    virtual ZELResult_20_2 unregisterSimulationControl(
        const ZELSmartPointer<ZELISimulationControlInterface>& client) = 0;

protected:
    ~ZELISimControlRegistrationInterface() = default;
};

}  // namespace ZEL::JXR
