// The results services: the import of results into a scenario and their debug dump.
#pragma once

#include "zel/ZELIServiceInterface.h"
#include "zel/ZELInterfaceCatalogue.h"
#include "zel/ZELResult.h"
#include "zel/ZELSequence.h"
#include "zel/ZELSmartPointer.h"

namespace ZEL::EOM::Results {

/// Service "ZEL.JXR.Results".
class ZELIResultAccessInterface : public ZELIServiceInterface {
public:
    /// Takes the results of the pool's entries into the scenario.
    /// Entries: untyped service handles, as the JXR utility's getSequence answers them.
    virtual ZELResult_20_2 importResults(const ZELSequence<ZELIService>& poolEntries,
                                         const ZELSmartPointer<IEOMScenarioInterface>& scenario) = 0;

protected:
    ~ZELIResultAccessInterface() = default;
};

/// Service "ZEL.EOM.Results".
class ZELIResultDebugInterface : public ZELIServiceInterface {
public:
    /// The component passes flag true.
    virtual ZELResult_20_2 dumpResults(const ZELSmartPointer<IEOMScenarioInterface>& scenario, bool flag) = 0;

protected:
    ~ZELIResultDebugInterface() = default;
};

}  // namespace ZEL::EOM::Results
