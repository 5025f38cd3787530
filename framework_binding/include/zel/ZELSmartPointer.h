// ZELIService and ZELSmartPointer<T>: owning, reference-counting pointers that narrow a framework
// object to interface T by asking it for T's identifier.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "zel/ZELException.h"
#include "zel/ZELIServiceInterface.h"

namespace ZEL {

// Overrides the interface name and identifier that a pointer asks for.
struct ZELInterfaceOverride {
    std::string name;
    ZELUUID id;
};

namespace Detail {

inline std::string castFailureSuffix(int32_t status) {
    switch (status) {
    case 1:
        return " failed. Object does not implement the desired interface.";
    case 2:
        return " failed. The typecode for the interface could not be loaded";
    case 3:
        return " failed. Cannot allocate a version 1 proxy.";
    case 4:
        return " failed. Cannot allocate a version 2 proxy.";
    default:
        break;
    }
    const std::string s = std::to_string(status);
    // Integer division truncates toward zero, so negative statuses never reach a bridge row.
    switch (status / 10000) {
    case 1:
        return " failed. Internal CORBA bridge error=" + s;
    case 2:
        return " failed. Internal C++ bridge error=" + s;
    case 3:
        return " failed. Internal Java bridge error=" + s;
    case 4:
        return " failed. Internal .NET bridge error=" + s;
    case 5:
        return " failed. Internal Python bridge error=" + s;
    default:
        return " failed (error=" + s + ")";
    }
}

// The code wraps like the 32-bit signed sum it is defined as, without signed overflow.
inline int32_t castFailureCode(int32_t status) {
    return static_cast<int32_t>(2010000000u + static_cast<uint32_t>(status));
}

// Raises the cast failure through the kernel's throwit; returns only when the error policy says so.
inline void raiseCastFailure(const std::string& interfaceName, int32_t status) {
    ZELSystemException_20 failure(
        castFailureCode(status),
        "Cast from interface ZEL.ZELIService to " + interfaceName + castFailureSuffix(status), false);
    failure.throwit("ZELException");
}

}  // namespace Detail

// The untyped base of every smart pointer, and the form in which the kernel hands out a service.
// Assignment and reset go through the virtual forget and attach, so a smart pointer reached through a
// ZELIService reference keeps its two members equal.
class ZELIService {
public:
    ZELIService() = default;
    ZELIService(const ZELIService& other) : service(other.service) {
        if (service != nullptr) service->addReference();
    }
    // Takes over other's reference; forget empties every member of a smart pointer moved from.
    ZELIService(ZELIService&& other) noexcept : service(other.service) { other.forget(); }

    // Narrows like ZELSmartPointer's narrowing assignment when this is a smart pointer. Rvalues come
    // here too: their own reference goes with the temporary.
    ZELIService& operator=(const ZELIService& other) {
        if (this != &other) replaceBy(other);
        return *this;
    }

    virtual ~ZELIService() {
        if (service != nullptr) {
            releaseInterface(service);
            service = nullptr;
        }
    }

    // Drops the pointer without giving its reference back.
    virtual void forget() { service = nullptr; }

    // Stores service with one reference; does not narrow and does not release a pointer already held.
    virtual void attach(ZELIServiceInterface* newService, bool /*throwOnError*/) {
        service = newService;
        if (service != nullptr) service->addReference();
    }

    // Empties before the release, so that nothing the release sets off finds the old pointer here.
    void reset() {
        if (service == nullptr) return;
        ZELIServiceInterface* old = service;
        forget();
        releaseInterface(old);
    }

    bool isEmpty() const { return service == nullptr; }

    // Identity test by instance id: two interfaces of one object are equal; empty is never equal.
    bool operator!=(const ZELIService& other) const {
        if (service == nullptr || other.service == nullptr) return true;
        const int64_t otherId = other.service->getInstanceID();
        return otherId != service->getInstanceID();
    }

    ZELIServiceInterface* service = nullptr;

protected:
    // The assignments' one step: the pointer is emptied, other's object attached, and only then is the
    // object held before released, also when attach raises. other may live inside the object let go, so
    // it is read while that object is still held.
    void replaceBy(const ZELIService& other) {
        struct ReleaseOnExit {
            ZELIServiceInterface* held;
            ~ReleaseOnExit() {
                if (held != nullptr) releaseInterface(held);
            }
        } old{service};
        forget();
        attach(other.service, true);
    }
};

template <class T>
class ZELSmartPointer : public ZELIService {
public:
    ZELSmartPointer() = default;

    // Narrowing construction: raises the cast failure when the object does not implement T.
    ZELSmartPointer(const ZELIService& other) {  // NOLINT(google-explicit-constructor)
        ZELSmartPointer::attach(other.service, true);
    }

    ZELSmartPointer(const ZELSmartPointer& other) : ZELIService() { take(other.iface); }

    // Takes over other's reference: no call on the object.
    ZELSmartPointer(ZELSmartPointer&& other) noexcept : ZELIService() {
        iface = std::exchange(other.iface, nullptr);
        service = std::exchange(other.service, nullptr);
    }

    ZELSmartPointer(T* pointer) { take(pointer); }  // NOLINT(google-explicit-constructor)

    ~ZELSmartPointer() override {
        delete overrideRecord;
        overrideRecord = nullptr;
        releaseHeld();
    }

    ZELSmartPointer& operator=(const ZELSmartPointer& other) {
        T* incoming = other.iface;
        if (incoming == iface) return *this;
        // The new reference is taken before the old one goes: other may live inside the object let go.
        if (incoming != nullptr) asService(incoming)->addReference();
        releaseHeld();
        iface = incoming;
        service = asService(incoming);
        return *this;
    }

    // Takes over other's reference; only the reference held before is given back.
    ZELSmartPointer& operator=(ZELSmartPointer&& other) noexcept {
        if (this != &other) {
            T* incoming = std::exchange(other.iface, nullptr);
            other.service = nullptr;
            releaseHeld();
            iface = incoming;
            service = asService(incoming);
        }
        return *this;
    }

    // Narrowing assignment: a raised cast failure leaves the pointer empty and the old object released.
    // Assigning the pointer to itself keeps it: emptying first would lose the object being assigned.
    ZELSmartPointer& operator=(const ZELIService& other) {
        if (&other != this) replaceBy(other);
        return *this;
    }

    void forget() override {
        iface = nullptr;
        service = nullptr;
    }

    void attach(ZELIServiceInterface* newService, bool throwOnError) override {
        if (newService == nullptr) {
            iface = nullptr;
            service = nullptr;
            return;
        }
        const ZELUUID& wanted = overrideRecord != nullptr ? overrideRecord->id : ZELInterfaceInfo<T>::id;
        void* out = nullptr;
        const int32_t status = newService->getInterface(wanted, &out);
        if (status == 0) {
            iface = static_cast<T*>(out);
            service = asService(iface);
            service->addReference();
            return;
        }
        iface = nullptr;
        service = nullptr;
        if (throwOnError) Detail::raiseCastFailure(getInterfaceName(), status);
    }

    static std::string getDefaultInterfaceName() { return std::string(ZELInterfaceInfo<T>::name); }

    std::string getInterfaceName() const {
        return overrideRecord != nullptr ? overrideRecord->name : getDefaultInterfaceName();
    }

    T* operator->() const { return iface; }
    T& operator*() const { return *iface; }
    T* get() const { return iface; }
    explicit operator bool() const { return iface != nullptr; }
    friend bool operator==(const ZELSmartPointer& p, std::nullptr_t) { return p.iface == nullptr; }

    T* iface = nullptr;
    ZELInterfaceOverride* overrideRecord = nullptr;

private:
    // Every interface keeps the root interface at its own address (an interface with two bases, such as
    // the simulation status, keeps the root of its first base there), so the root view is the same
    // pointer value. A cast rather than a conversion, so that T may still be incomplete where a pointer
    // is built or narrowed.
    static ZELIServiceInterface* asService(T* pointer) {
        return reinterpret_cast<ZELIServiceInterface*>(pointer);
    }

    void take(T* pointer) {
        iface = pointer;
        service = asService(pointer);
        if (service != nullptr) service->addReference();
    }

    void releaseHeld() {
        ZELIServiceInterface* old = service;
        iface = nullptr;
        service = nullptr;
        if (old != nullptr) releaseInterface(old);
    }
};

}  // namespace ZEL
