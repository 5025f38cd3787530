// Type codes: the kernel's reference-counted descriptions of marshallable types, found by 128-bit id.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "zel/ZELKernelExport.h"
#include "zel/ZELUUID.h"

namespace ZEL {

/// One object per type id, shared by the whole process and counted atomically.
class ZEL_KERNEL_API ZELTypeCodeImpl {
public:
    ZELTypeCodeImpl(const ZELTypeCodeImpl&) = delete;
    ZELTypeCodeImpl& operator=(const ZELTypeCodeImpl&) = delete;

    const ZELUUID& getId() const { return id_; }
    const std::string& getName() const { return name_; }
    /// Same type: same identifier.
    bool equals(const ZELTypeCodeImpl* other) const { return other != nullptr && other->id_ == id_; }
    bool isValid() const { return valid_; }

    void addReference();
    void releaseReference();
    int32_t referenceCount() const;

private:
    friend class TypeCodeRegistry;
    ZELTypeCodeImpl(const ZELUUID& id, std::string name, bool valid);
    ~ZELTypeCodeImpl();

    ZELUUID id_;
    std::string name_;
    bool valid_;
    std::atomic<int32_t> references_{0};
};

/// A handle that owns one reference on a type-code object, or nothing. The pointer is atomic so that a
/// cache handle can be filled by one thread while others test it.
class ZEL_KERNEL_API ZELTypeCode_20_2 {
public:
    ZELTypeCode_20_2() = default;
    /// Takes one more reference on impl.
    explicit ZELTypeCode_20_2(ZELTypeCodeImpl* impl);
    /// Takes over a reference the caller already owns.
    static ZELTypeCode_20_2 adopt(ZELTypeCodeImpl* impl);

    ZELTypeCode_20_2(const ZELTypeCode_20_2& other);
    ZELTypeCode_20_2(ZELTypeCode_20_2&& other) noexcept;
    ZELTypeCode_20_2& operator=(const ZELTypeCode_20_2& other);
    ZELTypeCode_20_2& operator=(ZELTypeCode_20_2&& other) noexcept;
    ~ZELTypeCode_20_2();

    ZELTypeCodeImpl* get() const { return impl_.load(std::memory_order_acquire); }
    ZELTypeCodeImpl* operator->() const { return get(); }
    bool isEmpty() const { return get() == nullptr; }
    explicit operator bool() const { return get() != nullptr; }

    /// Both set and of the same type.
    bool equals(const ZELTypeCode_20_2& other) const;
    bool isValid() const;
    void reset();

    /// Stores impl (with the reference the caller owns) when the handle is still empty; answers whether
    /// it did. Used by the kernel to fill caches that several threads may meet empty at once.
    bool adoptIfEmpty(ZELTypeCodeImpl* impl);

private:
    std::atomic<ZELTypeCodeImpl*> impl_{nullptr};
};

/// Fills cache with the type code of the id (first word, second word) unless it is already set. Safe
/// when several threads meet the same empty cache at once: exactly one fill is kept.
ZEL_KERNEL_API void getCachedTypeCodeInit_20_2(uint64_t first, uint64_t second, ZELTypeCode_20_2& cache);
/// The type code of a dotted type name, with one reference for the caller.
ZEL_KERNEL_API ZELTypeCode_20_2 getCachedTypeCode_20_2(const std::string& dottedName, bool required);

/// Kernel types; each answer carries one reference for the caller.
ZEL_KERNEL_API ZELTypeCode_20_2 getTC_ZEL_ZELBool_20_2();
ZEL_KERNEL_API ZELTypeCode_20_2 getTC_ZEL_ZELInt16_20_2();
ZEL_KERNEL_API ZELTypeCode_20_2 getTC_ZEL_ZELUInt16_20_2();
ZEL_KERNEL_API ZELTypeCode_20_2 getTC_ZEL_ZELInt32_20_2();
ZEL_KERNEL_API ZELTypeCode_20_2 getTC_ZEL_ZELUInt32_20_2();
ZEL_KERNEL_API ZELTypeCode_20_2 getTC_ZEL_ZELInt64_20_2();
ZEL_KERNEL_API ZELTypeCode_20_2 getTC_ZEL_ZELUInt64_20_2();
ZEL_KERNEL_API ZELTypeCode_20_2 getTC_ZEL_ZELFloat_20_2();
ZEL_KERNEL_API ZELTypeCode_20_2 getTC_ZEL_ZELDouble_20_2();
ZEL_KERNEL_API ZELTypeCode_20_2 getTC_ZEL_ZELString_20_2();
ZEL_KERNEL_API ZELTypeCode_20_2 getTC_ZEL_ZELUString_20_2();
ZEL_KERNEL_API ZELTypeCode_20_2 getTC_ZEL_ZELIService_20_2();
ZEL_KERNEL_API ZELTypeCode_20_2 getTC_ZEL_ZELBoolSequence_20_2();
ZEL_KERNEL_API ZELTypeCode_20_2 getTC_ZEL_ZELInt32Sequence_20_2();
ZEL_KERNEL_API ZELTypeCode_20_2 getTC_ZEL_ZELInt64Sequence_20_2();
ZEL_KERNEL_API ZELTypeCode_20_2 getTC_ZEL_ZELUInt64Sequence_20_2();

}  // namespace ZEL
