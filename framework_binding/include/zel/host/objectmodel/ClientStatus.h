// The client's status object, which a run tells whether an analysis is running.
#pragma once

#include "zel/ZELIServiceInterface.h"
#include "zel/ZELInterfaceCatalogue.h"

namespace ZEL::EOM {

class IEOMStatusInterface : public ZELIServiceInterface {
public:
    /// May raise when the client is gone.
    virtual void setAnalysisRunning(bool running) = 0;

protected:
    ~IEOMStatusInterface() = default;
};

}  // namespace ZEL::EOM
