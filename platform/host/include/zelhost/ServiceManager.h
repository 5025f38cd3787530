// The host's service manager "ZEL.Framework.ServiceManager": its remoting control (kernel ids,
// releaseKernel).
#pragma once

#include <mutex>
#include <vector>

#include "zel/host/FrameworkServices.h"
#include "zelhost/HostObject.h"

namespace zelhost {

class ServiceManager final : public HostObject<ZEL::Framework::Remoting::ZELIRemotingControlInterface> {
public:
    explicit ServiceManager(World& world);

    // The kernel that made the service: for a service built on the kernel's service-access base, the
    // kernel of its publisher (or of its factory access); for any other object (a host object) the world's
    // kernel. 0 for an empty service.
    int32_t getKernelId(const ZEL::ZELIService& service) override;
    ZEL::ZELResult_20_2 releaseKernel(int32_t kernelId) override;

    // The kernel ids passed to releaseKernel, in order.
    std::vector<int32_t> releasedKernels() const;

private:
    ~ServiceManager() override = default;

    mutable std::mutex mutex_;
    std::vector<int32_t> released_;
};

}  // namespace zelhost
