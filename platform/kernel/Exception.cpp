// The kernel's exceptions, the error policy that decides whether throwit raises, and the registry of
// exception creators by dotted type name.
#include "zel/ZELException.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "zel/ZELFrameworkInterfaces.h"
#include "zel/ZELIServiceInterface.h"
#include "zel/ZELKernel.h"
#include "zel/ZELKernelInspection.h"
#include "zel/ZELResult.h"
#include "zel/ZELTypeCode.h"

#include "KernelInternal.h"

namespace ZEL {

// Out-of-line key functions: the vtables and typeinfo of these bases live in the kernel only.
ZELReleaseStatus::~ZELReleaseStatus() = default;
namespace Framework {
ZELObjectRegistry::~ZELObjectRegistry() = default;
ZELIFactoryAccess::~ZELIFactoryAccess() = default;
}  // namespace Framework

namespace {

// Constant-initialised, so the policy is valid even for static initialisers that run before ours.
std::atomic<ZELErrorPolicy> errorPolicy{ZELErrorPolicy::Raise};
std::atomic<int64_t> errorPolicyApplications{0};

struct PolicyContext {
    std::mutex mutex;
    std::string last;
};

// Never destroyed: exceptions may be raised from other libraries' static destructors at exit.
PolicyContext& policyContext() {
    static PolicyContext* context = new PolicyContext;
    return *context;
}

struct CreatorRegistry {
    struct Registration {
        std::string name;
        ZELException_20::Creator creator;
    };
    struct Counts {
        int64_t registrations = 0;
        int64_t unregistrations = 0;
    };

    std::mutex mutex;
    // In registration order; the last live registration of a name is the one create uses.
    std::vector<Registration> live;
    std::map<std::string, Counts, std::less<>> counts;
};

// Components register from their static initialisers, before main and in any order with ours, and
// withdraw from their static destructors: the registry is made on first use and never destroyed.
CreatorRegistry& creatorRegistry() {
    static CreatorRegistry* registry = new CreatorRegistry;
    return *registry;
}

ZELResult_20_2 loggedResult(int32_t code, const std::string& text) {
    Framework::Internal::registerKernelMessages();
    ZELResult_20_2 result(code, Framework::kKernelMsgTableId, Framework::kExceptionMessage);
    result.addParam(text);
    return result;
}

}  // namespace

void setErrorPolicy_20_2(ZELErrorPolicy policy) { errorPolicy.store(policy, std::memory_order_relaxed); }

ZELErrorPolicy getErrorPolicy_20_2() { return errorPolicy.load(std::memory_order_relaxed); }

namespace Kernel {

int64_t errorPolicyApplications_20_2() { return errorPolicyApplications.load(std::memory_order_relaxed); }

std::string lastErrorPolicyContext_20_2() {
    PolicyContext& context = policyContext();
    std::lock_guard<std::mutex> lock(context.mutex);
    return context.last;
}

int64_t creatorRegistrations_20_2(const std::string& dottedTypeName) {
    CreatorRegistry& registry = creatorRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.counts.find(dottedTypeName);
    return it == registry.counts.end() ? 0 : it->second.registrations;
}

int64_t creatorUnregistrations_20_2(const std::string& dottedTypeName) {
    CreatorRegistry& registry = creatorRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.counts.find(dottedTypeName);
    return it == registry.counts.end() ? 0 : it->second.unregistrations;
}

int64_t liveCreators_20_2(const std::string& dottedTypeName) {
    CreatorRegistry& registry = creatorRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return std::count_if(registry.live.begin(), registry.live.end(),
                         [&](const CreatorRegistry::Registration& r) { return r.name == dottedTypeName; });
}

}  // namespace Kernel

// ---- ZELException_20 ----

ZELException_20::ZELException_20() = default;
ZELException_20::ZELException_20(std::string text) : text_(std::move(text)) {}
ZELException_20::ZELException_20(const ZELException_20& other)
    : std::exception(other), text_(other.text_), thrown_(other.thrown_) {}

ZELException_20& ZELException_20::operator=(const ZELException_20& other) {
    if (this != &other) {
        text_ = other.text_;
        thrown_ = other.thrown_;
    }
    return *this;
}

ZELException_20::~ZELException_20() = default;

const char* ZELException_20::what() const noexcept { return text_.c_str(); }

ZELTypeCode_20_2 ZELException_20::getTypeCode() const {
    return getCachedTypeCode_20_2("ZEL.ZELException", false);
}

void ZELException_20::throwit(const std::string& context) {
    if (!applyErrorPolicy(context)) return;
    setThrow();
    throw ZELException_20(*this);
}

ZELResult_20_2 ZELException_20::log(bool toConsole, int32_t level) const {
    if (toConsole) {
        // One insertion, so lines of concurrent loggers do not interleave.
        std::ostringstream line;
        line << "ZELException (level " << level << "): " << text_ << '\n';
        std::cerr << line.str() << std::flush;
    }
    return loggedResult(1, text_);
}

ZELException_20* ZELException_20::clone() const {
    auto* copy = new ZELException_20(*this);
    copy->copyData(*this);
    return copy;
}

void ZELException_20::setText(std::string text) { text_ = std::move(text); }

bool ZELException_20::applyErrorPolicy(const std::string& context) {
    {
        PolicyContext& recorded = policyContext();
        std::lock_guard<std::mutex> lock(recorded.mutex);
        recorded.last = context;
    }
    errorPolicyApplications.fetch_add(1, std::memory_order_relaxed);
    return getErrorPolicy_20_2() == ZELErrorPolicy::Raise;
}

void ZELException_20::copyData(const ZELException_20& other) {
    if (this != &other) text_ = other.text_;
}

void ZELException_20::registerCreator(const std::string& dottedTypeName, Creator creator) {
    CreatorRegistry& registry = creatorRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    ++registry.counts[dottedTypeName].registrations;
    // A null creator could never make anything; the call is counted, nothing is kept.
    if (creator != nullptr) registry.live.push_back({dottedTypeName, creator});
}

void ZELException_20::unregisterCreator(const std::string& dottedTypeName, Creator creator) {
    CreatorRegistry& registry = creatorRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    ++registry.counts[dottedTypeName].unregistrations;
    // The most recent matching registration goes first, so nested register/unregister pairs unwind.
    auto match = std::find_if(registry.live.rbegin(), registry.live.rend(),
                              [&](const CreatorRegistry::Registration& r) {
                                  return r.creator == creator && r.name == dottedTypeName;
                              });
    if (match != registry.live.rend()) registry.live.erase(std::next(match).base());
}

ZELException_20* ZELException_20::create(const std::string& dottedTypeName) {
    Creator creator = nullptr;
    {
        CreatorRegistry& registry = creatorRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        auto match =
            std::find_if(registry.live.rbegin(), registry.live.rend(),
                         [&](const CreatorRegistry::Registration& r) { return r.name == dottedTypeName; });
        if (match != registry.live.rend()) creator = match->creator;
    }
    // Called without the lock: a creator is component code and may itself reach the registry.
    return creator != nullptr ? creator() : nullptr;
}

// ---- ZELUserException_20 ----

ZELUserException_20::ZELUserException_20(bool deleteOnThrow) : deleteOnThrow_(deleteOnThrow) {}
ZELUserException_20::ZELUserException_20(const ZELUserException_20& other)
    : ZELException_20(other), deleteOnThrow_(false) {}

ZELUserException_20& ZELUserException_20::operator=(const ZELUserException_20& other) {
    // deleteOnThrow belongs to the instance (how it was allocated), not to its value.
    ZELException_20::operator=(other);
    return *this;
}

ZELUserException_20::~ZELUserException_20() = default;

ZELTypeCode_20_2 ZELUserException_20::getTypeCode() const {
    return getCachedTypeCode_20_2("ZEL.ZELUserException", false);
}

void ZELUserException_20::throwit(const std::string& context) {
    const bool raise = applyErrorPolicy(context);
    if (deleteOnThrow_) {
        // A creator-made instance is handed to throwit to be consumed, also when the policy returns.
        ZELUserException_20 local(*this);
        delete this;
        if (!raise) return;
        local.setThrow();
        throw ZELUserException_20(local);
    }
    if (!raise) return;
    setThrow();
    throw ZELUserException_20(*this);
}

ZELUserException_20* ZELUserException_20::clone() const {
    auto* copy = new ZELUserException_20(*this);
    copy->copyData(*this);
    return copy;
}

void ZELUserException_20::copyData(const ZELException_20& other) { ZELException_20::copyData(other); }

// ---- ZELSystemException_20 ----

ZELSystemException_20::ZELSystemException_20(int32_t code, std::string text, bool deleteOnThrow)
    : ZELException_20(std::move(text)), code_(code), deleteOnThrow_(deleteOnThrow) {}

ZELSystemException_20::ZELSystemException_20(const ZELSystemException_20& other)
    : ZELException_20(other), code_(other.code_), deleteOnThrow_(false) {}

ZELSystemException_20& ZELSystemException_20::operator=(const ZELSystemException_20& other) {
    ZELException_20::operator=(other);
    code_ = other.code_;
    return *this;
}

ZELSystemException_20::~ZELSystemException_20() = default;

ZELTypeCode_20_2 ZELSystemException_20::getTypeCode() const {
    return getCachedTypeCode_20_2("ZEL.ZELSystemException", false);
}

void ZELSystemException_20::throwit(const std::string& context) {
    const bool raise = applyErrorPolicy(context);
    if (deleteOnThrow_) {
        ZELSystemException_20 local(*this);
        delete this;
        if (!raise) return;
        local.setThrow();
        throw ZELSystemException_20(local);
    }
    if (!raise) return;
    setThrow();
    throw ZELSystemException_20(*this);
}

ZELResult_20_2 ZELSystemException_20::log(bool toConsole, int32_t level) const {
    if (toConsole) {
        std::ostringstream line;
        line << "ZELSystemException " << code_ << " (level " << level << "): " << getText() << '\n';
        std::cerr << line.str() << std::flush;
    }
    return loggedResult(code_, getText());
}

ZELSystemException_20* ZELSystemException_20::clone() const {
    auto* copy = new ZELSystemException_20(*this);
    copy->copyData(*this);
    return copy;
}

void ZELSystemException_20::copyData(const ZELException_20& other) {
    ZELException_20::copyData(other);
    if (const auto* system = dynamic_cast<const ZELSystemException_20*>(&other)) code_ = system->code_;
}

}  // namespace ZEL
