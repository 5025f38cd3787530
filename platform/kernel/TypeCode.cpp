// Type-code objects and handles, the process-wide registry by id, cache fills and the kernel's own types.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "KernelDetail.h"
#include "zel/ZELException.h"
#include "zel/ZELKernelInspection.h"
#include "zel/ZELTypeCode.h"

namespace ZEL {

namespace {

// Raised, through the error policy, by a required dotted-name look-up that cannot be served.
constexpr int32_t kTypeCodeUnavailable = 2020000002;

// One half is multiplied before the XOR; with a plain XOR, every id whose two halves are equal
// would hash to 0.
struct IdHash {
    std::size_t operator()(const ZELUUID& id) const noexcept {
        return static_cast<std::size_t>(id.first ^ (id.second * 0x9E3779B97F4A7C15ULL));
    }
};

// The references of one type-code object, counted on one line per group of threads: every record
// read or written takes and gives back a reference on its type, from every thread at once, and a single
// counter would be one cache line that all of them write. Only the sum means anything.
constexpr std::size_t kCountLines = 16;
struct alignas(64) CountLine {
    std::atomic<int32_t> count{0};
};
struct ReferenceCounts {
    CountLine lines[kCountLines];
};

constexpr std::size_t kImplOffset = (sizeof(ReferenceCounts) + alignof(ZELTypeCodeImpl) - 1) /
                                    alignof(ZELTypeCodeImpl) * alignof(ZELTypeCodeImpl);
constexpr std::size_t kCountedSize = kImplOffset + sizeof(ZELTypeCodeImpl);

// Every object is made by the registry, behind its counts.
ReferenceCounts& countsOf(const ZELTypeCodeImpl* impl) {
    const char* at = reinterpret_cast<const char*>(impl) - kImplOffset;
    return *std::launder(reinterpret_cast<ReferenceCounts*>(const_cast<char*>(at)));
}

// The calling thread's line, chosen by the megabyte of its stack: threads have stacks of their own, and a
// thread-local variable costs a look-up call in a shared library. A thread whose stack crosses into another
// megabyte just counts on another line; only the sum is read.
std::atomic<int32_t>& lineOf(const ZELTypeCodeImpl* impl) {
    const char here = 0;
    const auto megabyte = reinterpret_cast<std::uintptr_t>(&here) >> 20;
    const auto line = static_cast<std::size_t>((megabyte * 0x9E3779B97F4A7C15ULL) >> 60) % kCountLines;
    return countsOf(impl).lines[line].count;
}

}  // namespace

// One object per id for the whole process. The registry keeps one reference of its own on each object
// and is never destroyed, so no handle (not even one in a static destroyed at exit) can dangle.
class TypeCodeRegistry {
public:
    // The static is initialised exactly once even when threads race to the first call, and code
    // that runs during static initialisation can already use it.
    static TypeCodeRegistry& instance() {
        static TypeCodeRegistry* const registry = new TypeCodeRegistry();
        return *registry;
    }

    // The object of id, made on first use; the pointer stays valid for the process. No reference is
    // taken for the caller.
    ZELTypeCodeImpl* entry(const ZELUUID& id, const std::string* dottedName) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (dottedName != nullptr) names_.try_emplace(id, *dottedName);
        auto found = byId_.find(id);
        if (found != byId_.end()) return found->second;
        auto named = names_.find(id);
        std::string name = named != names_.end() ? named->second : Kernel::Detail::uuidText(id);
        auto* impl = makeCounted(id, std::move(name));
        impl->addReference();
        byId_.emplace(id, impl);
        return impl;
    }

    // A registered name wins over the one the object was made with, and the id's text is the last
    // resort. Asking for a name never creates an object.
    std::string nameOf(const ZELUUID& id) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto named = names_.find(id); named != names_.end()) return named->second;
        if (auto found = byId_.find(id); found != byId_.end()) return found->second->getName();
        return Kernel::Detail::uuidText(id);
    }

    void registerName(const ZELUUID& id, const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        names_[id] = name;
    }

    // Counts the fill and answers whether the type can be supplied.
    bool noteFill(const ZELUUID& id) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++fills_[id];
        return unavailable_.count(id) == 0;
    }

    // Counted by name but checked by id, because setUnavailable marks ids. A look-up that is then
    // refused has still been counted.
    bool noteNameLookUp(const std::string& dottedName, const ZELUUID& id) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++nameLookUps_[dottedName];
        return unavailable_.count(id) == 0;
    }

    // Uses find and not the index operator, so that asking about an id never filled adds no entry.
    int64_t fills(const ZELUUID& id) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = fills_.find(id);
        return found != fills_.end() ? found->second : 0;
    }

    int64_t nameLookUps(const std::string& dottedName) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = nameLookUps_.find(dottedName);
        return found != nameLookUps_.end() ? found->second : 0;
    }

    // Affects only later calls of noteFill and noteNameLookUp. entry does not consult the set, so
    // handles already given out, typeCodeOfId and the kernel's own types keep working.
    void setUnavailable(const ZELUUID& id, bool unavailable) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (unavailable)
            unavailable_.insert(id);
        else
            unavailable_.erase(id);
    }

private:
    TypeCodeRegistry() = default;

    // The object placed right after its counts, in one block that is never freed (see countsOf).
    static ZELTypeCodeImpl* makeCounted(const ZELUUID& id, std::string name) {
        void* block = ::operator new (kCountedSize, std::align_val_t{alignof(ReferenceCounts)});
        new (block) ReferenceCounts();
        return new (static_cast<char*>(block) + kImplOffset) ZELTypeCodeImpl(id, std::move(name), true);
    }

    // Guards all the containers below. It is not recursive, so no method that holds it may call
    // another locking method of the registry.
    std::mutex mutex_;
    // Entries are never erased or replaced; the raw pointers handed out by entry depend on that.
    std::unordered_map<ZELUUID, ZELTypeCodeImpl*, IdHash> byId_;
    // May name ids that have no object yet; entry picks the name up when it makes one.
    std::unordered_map<ZELUUID, std::string, IdHash> names_;
    std::unordered_map<ZELUUID, int64_t, IdHash> fills_;
    std::unordered_map<std::string, int64_t> nameLookUps_;
    std::unordered_set<ZELUUID, IdHash> unavailable_;
};

ZELTypeCodeImpl::ZELTypeCodeImpl(const ZELUUID& id, std::string name, bool valid)
    : id_(id), name_(std::move(name)), valid_(valid) {}

ZELTypeCodeImpl::~ZELTypeCodeImpl() = default;

// Holders only need the object to stay alive, which the registry's own reference ensures.
void ZELTypeCodeImpl::addReference() { lineOf(this).fetch_add(1, std::memory_order_relaxed); }

// Never deletes: the registry's reference outlives every other, so the count is kept for inspection only
// and a reference may go back on another thread's line than the one it was taken on.
void ZELTypeCodeImpl::releaseReference() { lineOf(this).fetch_sub(1, std::memory_order_release); }

// Exact while no other thread takes or gives back references on the object.
int32_t ZELTypeCodeImpl::referenceCount() const {
    int32_t sum = references_.load(std::memory_order_acquire);
    for (const CountLine& line : countsOf(this).lines) sum += line.count.load(std::memory_order_acquire);
    return sum;
}

namespace {

// Accepts null, since the pointer swapped out of an empty handle is null.
void giveBack(ZELTypeCodeImpl* impl) {
    if (impl != nullptr) impl->releaseReference();
}

}  // namespace

// Takes a reference of its own, and does so before the pointer is stored. For a reference the
// caller already holds, use adopt, or the count ends one too high.
ZELTypeCode_20_2::ZELTypeCode_20_2(ZELTypeCodeImpl* impl) {
    if (impl != nullptr) impl->addReference();
    impl_.store(impl, std::memory_order_release);
}

// Takes over the caller's reference without raising the count; the caller must not release it
// afterwards.
ZELTypeCode_20_2 ZELTypeCode_20_2::adopt(ZELTypeCodeImpl* impl) {
    ZELTypeCode_20_2 handle;
    handle.impl_.store(impl, std::memory_order_release);
    return handle;
}

ZELTypeCode_20_2::ZELTypeCode_20_2(const ZELTypeCode_20_2& other) : ZELTypeCode_20_2(other.get()) {}

// The reference moves along with the pointer, so the count stays the same and other is left empty.
ZELTypeCode_20_2::ZELTypeCode_20_2(ZELTypeCode_20_2&& other) noexcept {
    impl_.store(other.impl_.exchange(nullptr, std::memory_order_acq_rel), std::memory_order_release);
}

ZELTypeCode_20_2& ZELTypeCode_20_2::operator=(const ZELTypeCode_20_2& other) {
    if (this == &other) return *this;
    ZELTypeCodeImpl* incoming = other.get();
    // The new reference is taken before the old one is given back. The exchange hands the
    // displaced pointer to one thread only, so it is released once even if two threads assign
    // together.
    if (incoming != nullptr) incoming->addReference();
    giveBack(impl_.exchange(incoming, std::memory_order_acq_rel));
    return *this;
}

// The inner exchange empties other, the outer one installs its pointer, and only the displaced
// object loses a reference.
ZELTypeCode_20_2& ZELTypeCode_20_2::operator=(ZELTypeCode_20_2&& other) noexcept {
    if (this == &other) return *this;
    giveBack(
        impl_.exchange(other.impl_.exchange(nullptr, std::memory_order_acq_rel), std::memory_order_acq_rel));
    return *this;
}

ZELTypeCode_20_2::~ZELTypeCode_20_2() { reset(); }

// An empty handle equals nothing, not even another empty handle.
bool ZELTypeCode_20_2::equals(const ZELTypeCode_20_2& other) const {
    ZELTypeCodeImpl* mine = get();
    return mine != nullptr && mine->equals(other.get());
}

bool ZELTypeCode_20_2::isValid() const {
    ZELTypeCodeImpl* mine = get();
    return mine != nullptr && mine->isValid();
}

// Swapping in null first makes repeated or simultaneous resets harmless: only the caller that gets
// the old pointer releases it.
void ZELTypeCode_20_2::reset() { giveBack(impl_.exchange(nullptr, std::memory_order_acq_rel)); }

// On true the handle owns the caller's reference; on false the caller still owns it and must
// release it.
bool ZELTypeCode_20_2::adoptIfEmpty(ZELTypeCodeImpl* impl) {
    ZELTypeCodeImpl* expected = nullptr;
    return impl_.compare_exchange_strong(expected, impl, std::memory_order_acq_rel,
                                         std::memory_order_acquire);
}

// Fills an empty cache with the type's one object. An unavailable type leaves the cache empty, so
// the next call tries again and is counted again. Threads racing on the same empty cache may each
// count a fill.
void getCachedTypeCodeInit_20_2(uint64_t first, uint64_t second, ZELTypeCode_20_2& cache) {
    if (!cache.isEmpty()) return;
    const ZELUUID id{first, second};
    TypeCodeRegistry& registry = TypeCodeRegistry::instance();
    if (!registry.noteFill(id)) return;
    ZELTypeCodeImpl* impl = registry.entry(id, nullptr);
    // Taken before the pointer is published, because from that moment another thread may reset the
    // cache and give this reference back.
    impl->addReference();
    // Threads that met the same empty cache race here; the losers give their reference back.
    if (!cache.adoptIfEmpty(impl)) impl->releaseReference();
}

// The id is computed from the name, so equal names lead to the same object. An unavailable type
// raises if required and otherwise gives an empty handle, which callers must check for.
ZELTypeCode_20_2 getCachedTypeCode_20_2(const std::string& dottedName, bool required) {
    const ZELUUID id = uuidFromDottedName(dottedName);
    TypeCodeRegistry& registry = TypeCodeRegistry::instance();
    if (!registry.noteNameLookUp(dottedName, id)) {
        if (required) {
            ZELSystemException_20 failure(kTypeCodeUnavailable,
                                          "The type code of " + dottedName + " could not be loaded", false);
            failure.throwit("getCachedTypeCode_20_2");
        }
        return ZELTypeCode_20_2();
    }
    // Passing the name lets a first look-up create the object under it and not under the id's
    // text. The handle then takes its own reference, as entry takes none.
    return ZELTypeCode_20_2(registry.entry(id, &dottedName));
}

namespace {

// The kernel's own types: fixed ids from their dotted names, always available.
ZELTypeCodeImpl* kernelType(const char* dottedName) {
    // Goes straight to entry, past noteFill and noteNameLookUp, so these types are neither counted
    // nor refused by setUnavailable.
    const std::string name(dottedName);
    return TypeCodeRegistry::instance().entry(uuidFromDottedName(name), &name);
}

}  // namespace

// Each getter looks its type up once and keeps the raw pointer, which is sound because the
// registry never frees an object. Every call returns a new handle with its own reference.
#define ZEL_KERNEL_TYPE_GETTER(getter, dottedName)                   \
    ZELTypeCode_20_2 getter() {                                      \
        static ZELTypeCodeImpl* const impl = kernelType(dottedName); \
        return ZELTypeCode_20_2(impl);                               \
    }

ZEL_KERNEL_TYPE_GETTER(getTC_ZEL_ZELBool_20_2, "ZEL.ZELBool")
ZEL_KERNEL_TYPE_GETTER(getTC_ZEL_ZELInt16_20_2, "ZEL.ZELInt16")
ZEL_KERNEL_TYPE_GETTER(getTC_ZEL_ZELUInt16_20_2, "ZEL.ZELUInt16")
ZEL_KERNEL_TYPE_GETTER(getTC_ZEL_ZELInt32_20_2, "ZEL.ZELInt32")
ZEL_KERNEL_TYPE_GETTER(getTC_ZEL_ZELUInt32_20_2, "ZEL.ZELUInt32")
ZEL_KERNEL_TYPE_GETTER(getTC_ZEL_ZELInt64_20_2, "ZEL.ZELInt64")
ZEL_KERNEL_TYPE_GETTER(getTC_ZEL_ZELUInt64_20_2, "ZEL.ZELUInt64")
ZEL_KERNEL_TYPE_GETTER(getTC_ZEL_ZELFloat_20_2, "ZEL.ZELFloat")
ZEL_KERNEL_TYPE_GETTER(getTC_ZEL_ZELDouble_20_2, "ZEL.ZELDouble")
ZEL_KERNEL_TYPE_GETTER(getTC_ZEL_ZELString_20_2, "ZEL.ZELString")
ZEL_KERNEL_TYPE_GETTER(getTC_ZEL_ZELUString_20_2, "ZEL.ZELUString")
ZEL_KERNEL_TYPE_GETTER(getTC_ZEL_ZELIService_20_2, "ZEL.ZELIService")
ZEL_KERNEL_TYPE_GETTER(getTC_ZEL_ZELBoolSequence_20_2, "ZEL.ZELBoolSequence")
ZEL_KERNEL_TYPE_GETTER(getTC_ZEL_ZELInt32Sequence_20_2, "ZEL.ZELInt32Sequence")
ZEL_KERNEL_TYPE_GETTER(getTC_ZEL_ZELInt64Sequence_20_2, "ZEL.ZELInt64Sequence")
ZEL_KERNEL_TYPE_GETTER(getTC_ZEL_ZELUInt64Sequence_20_2, "ZEL.ZELUInt64Sequence")

#undef ZEL_KERNEL_TYPE_GETTER

namespace Kernel {

int64_t typeCodeFills_20_2(const ZELUUID& id) { return TypeCodeRegistry::instance().fills(id); }

int64_t typeCodeNameLookUps_20_2(const std::string& dottedName) {
    return TypeCodeRegistry::instance().nameLookUps(dottedName);
}

void setTypeCodeUnavailable_20_2(const ZELUUID& id, bool unavailable) {
    TypeCodeRegistry::instance().setUnavailable(id, unavailable);
}

void registerTypeName_20_2(const ZELUUID& id, const std::string& name) {
    TypeCodeRegistry::instance().registerName(id, name);
}

namespace Detail {

ZELTypeCode_20_2 typeCodeOfId(const ZELUUID& id) {
    // A default-constructed id means no type: the handle is empty and the registry gets no entry.
    if (id == ZELUUID{}) return ZELTypeCode_20_2();
    return ZELTypeCode_20_2(TypeCodeRegistry::instance().entry(id, nullptr));
}

std::string typeNameOf(const ZELUUID& id) { return TypeCodeRegistry::instance().nameOf(id); }

std::string uuidText(const ZELUUID& id) {
    // 32 hex digits, 4 dashes and the terminator make 37. For first 0x0123456789abcdef and second
    // 0x0011223344556677 the text is "01234567-89ab-cdef-0011-223344556677".
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(id.first >> 32),
                  static_cast<unsigned>((id.first >> 16) & 0xffff), static_cast<unsigned>(id.first & 0xffff),
                  static_cast<unsigned>(id.second >> 48),
                  static_cast<unsigned long long>(id.second & 0xffffffffffffULL));
    return text;
}

}  // namespace Detail

}  // namespace Kernel

}  // namespace ZEL
