// The root interface of every framework object, and the status object its release may hand back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zel/ZELKernelExport.h"
#include "zel/ZELUUID.h"

namespace ZEL {

/// Handed back by some releases; the caller gives it back at once.
class ZEL_KERNEL_API ZELReleaseStatus {
public:
    virtual void release() = 0;

protected:
    virtual ~ZELReleaseStatus();
};

/// Every framework object counts its references: addReference and releaseReference may be called from
/// any thread, and the object may go with the release of the last one, so nothing of it is to be read
/// afterwards. Pointers to it that getInterface hands out are borrowed: they live as long as a reference.
class ZEL_KERNEL_API ZELIServiceInterface {
public:
    virtual void addReference() = 0;
    /// Always writes *status: null, or a ZELReleaseStatus* that the caller must release at once.
    virtual void releaseReference(void** status) = 0;
    /// 0: implemented, *out holds the interface pointer and no reference was taken.
    virtual int32_t getInterface(const ZELUUID& id, void** out) = 0;
    virtual std::string getImplementationName() = 0;
    /// Equal for every interface pointer of one object.
    virtual int64_t getInstanceID() = 0;

protected:
    ~ZELIServiceInterface() = default;
};

/// Gives back one reference and the release status it may come with.
inline void releaseInterface(ZELIServiceInterface* object) {
    void* status = nullptr;
    object->releaseReference(&status);
    if (status != nullptr) static_cast<ZELReleaseStatus*>(status)->release();
}

/// The name and identifier of an interface type; the catalogue specialises it once per interface.
template <class T>
struct ZELInterfaceInfo;

}  // namespace ZEL

/// Declares the name and identifier of interface type T; used at global scope.
#define ZEL_INTERFACE_INFO(T, dottedName)                                           \
    template <>                                                                     \
    struct ZEL::ZELInterfaceInfo<T> {                                               \
        static constexpr std::string_view name = dottedName;                        \
        static constexpr ::ZEL::ZELUUID id = ::ZEL::uuidFromDottedName(dottedName); \
    }
