// ZELKernel_20_2: one framework kernel: its id, its service registry (published factories and service
// instances), its publisher, provider, kernel access and the object registries of its factories.
// Several kernels can live in one process; each thread has a current kernel.
//
// Threads: the registry's operations may be called from any thread (the kernel locks its own state);
// Scope changes only the calling thread's current kernel. Errors: look-ups and publications report their
// failure in the ZELResult_20_2 they answer (codes below) and never raise for a missing service.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zel/ZELFrameworkInterfaces.h"
#include "zel/ZELKernelExport.h"
#include "zel/ZELResult.h"
#include "zel/ZELSmartPointer.h"

namespace ZEL::Framework {

class ZELFactory_20_2;

/// Result codes of the kernel's service look-ups (message table id kKernelMsgTableId).
inline constexpr int32_t kKernelMsgTableId = 0x0FFFFFFE;
inline constexpr int32_t kServiceNotFound = 2001;
inline constexpr int32_t kServiceCreationFailed = 2002;
/// A publication refused: no factory, the kernel is gone, or the factory is published already.
inline constexpr int32_t kFactoryRejected = 2003;
/// The service was found but does not implement the interface of the pointer to be filled.
inline constexpr int32_t kInterfaceNotImplemented = 2004;
/// A null out-parameter or another argument the kernel cannot use.
inline constexpr int32_t kInvalidArgument = 2005;
/// The message of a logged exception: its text.
inline constexpr int32_t kExceptionMessage = 2000;

/// One look-up as the registry saw it; properties absent for the form that passes none.
struct ZELServiceLookUp {
    std::string name;
    std::optional<std::string> properties;
};

class ZEL_KERNEL_API ZELKernel_20_2 {
public:
    /// A new kernel with the next free kernel id (from 1).
    static std::shared_ptr<ZELKernel_20_2> create();
    /// The calling thread's kernel (its innermost live Scope's); otherwise the oldest live kernel, which is
    /// the first kernel created while that one lives; null when there is none.
    static ZELKernel_20_2* current();

    /// Makes a kernel the calling thread's current one for the scope's life.
    class ZEL_KERNEL_API Scope {
    public:
        explicit Scope(ZELKernel_20_2& kernel);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ZELKernel_20_2* previous_;
    };

    ZELKernel_20_2(const ZELKernel_20_2&) = delete;
    ZELKernel_20_2& operator=(const ZELKernel_20_2&) = delete;
    ~ZELKernel_20_2();

    int32_t getKernelId() const;

    /// A service instance that every look-up of the name answers (one more reference each time).
    void registerService(const std::string& name, const ZELIService& instance);
    void unregisterService(const std::string& name);
    /// Every look-up of the name answers this result (and an empty service) until cleared.
    void setLookUpFailure(const std::string& name, const ZELResult_20_2& failure);
    void clearLookUpFailure(const std::string& name);

    /// Published instances first, then published factories (a new object each time), else not found
    /// (kServiceNotFound in result, an empty service). The service answered holds the caller's reference.
    ZELIService lookUp(const std::string& name, const std::optional<std::string>& properties,
                       ZELResult_20_2& result);
    std::vector<ZELServiceLookUp> lookUps() const;
    void clearLookUps();

    /// Takes ownership of a factory under its service name.
    ZELResult_20_2 publish(ZELFactory_20_2* factory);
    ZELFactory_20_2* findFactory(const std::string& serviceName) const;
    std::vector<std::string> publishedServiceNames() const;

    ZELSmartPointer<ZELIServicePublisherInterface> publisher();
    ZELSmartPointer<ZELIServiceProviderInterface> provider();
    ZELSmartPointer<ZELIKernelAccessInterface> kernelAccess();

    /// Objects registered with the object registries of this kernel's factories and not yet gone.
    int64_t liveRegisteredObjects() const;

    struct State;

private:
    explicit ZELKernel_20_2(int32_t kernelId);
    std::unique_ptr<State> state_;
};

}  // namespace ZEL::Framework
