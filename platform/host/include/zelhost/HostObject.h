// The base of every host object: reference count, instance id, an interface table answered by
// getInterface, and the journal and faults of its world.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "zel/ZELIServiceInterface.h"
#include "zel/ZELResult.h"
#include "zel/ZELSmartPointer.h"
#include "zelhost/Faults.h"
#include "zelhost/Journal.h"

namespace zelhost {

class World;

/// What every host object shares: its reference count (atomic; the last release deletes it), its world and
/// its journal name. Objects are made with new and owned through references; the world keeps one on each
/// object it is asked to keep.
// The part of a host object that is not an interface.
class HostObjectCore {
public:
    HostObjectCore(World& world, std::string journalName);
    HostObjectCore(const HostObjectCore&) = delete;
    HostObjectCore& operator=(const HostObjectCore&) = delete;
    virtual ~HostObjectCore();

    World& world() const { return *world_; }
    const std::string& journalName() const { return journalName_.text(); }
    int32_t referenceCount() const { return references_.load(std::memory_order_relaxed); }
    // The object as its first interface, for holding a reference on it.
    virtual ZEL::ZELIServiceInterface* root() = 0;

    // Leaves an interface out of the table, so that narrowing to it fails (status 1).
    void hideInterface(const ZEL::ZELUUID& id);
    template <class I>
    void hideInterface() {
        hideInterface(ZEL::ZELInterfaceInfo<I>::id);
    }

protected:
    // Records the call in the journal and applies an injected fault: raises for the exception kinds,
    // answers the result for a result fault. With the journal off and no fault armed it costs two relaxed
    // loads; `args` (a callable giving the argument text) is only called when the journal records.
    std::optional<ZEL::ZELResult_20_2> enter(Journal::Operation operation) const {
        if (journal_->enabled()) journal_->record(journalName_, operation);
        if (!faults_->armed()) return std::nullopt;
        return applyFault(operation.text());
    }
    template <class Args>
    requires std::is_invocable_v<Args&> std::optional<ZEL::ZELResult_20_2> enter(Journal::Operation operation,
                                                                                 Args&& args)
    const {
        if (journal_->enabled()) journal_->record(journalName_, operation, std::string(args()));
        if (!faults_->armed()) return std::nullopt;
        return applyFault(operation.text());
    }
    // The same for calls made often: `args` writes the argument text into a Journal::Args.
    template <class Args>
    requires std::is_invocable_v<Args&, Journal::Args&> std::optional<ZEL::ZELResult_20_2> enter(
        Journal::Operation operation, Args&& args)
    const {
        if (journal_->enabled()) {
            Journal::Args text;
            args(text);
            journal_->record(journalName_, operation, text.text());
        }
        if (!faults_->armed()) return std::nullopt;
        return applyFault(operation.text());
    }

    template <class I>
    void addInterface(I* subObject) {
        interfaces_.push_back({ZEL::ZELInterfaceInfo<I>::id, static_cast<void*>(subObject)});
    }

    std::optional<ZEL::ZELResult_20_2> applyFault(const char* operation) const;

    void coreAddReference();
    void coreReleaseReference(void** status);
    int32_t coreGetInterface(const ZEL::ZELUUID& id, void** out);
    int64_t coreInstanceId() const { return instanceId_; }

private:
    struct Row {
        ZEL::ZELUUID id;
        void* subObject;
    };

    World* world_;
    Journal* journal_;
    Faults* faults_;
    Journal::Name journalName_;
    int64_t instanceId_;
    std::atomic<int32_t> references_{0};
    std::vector<Row> interfaces_;
    std::vector<ZEL::ZELUUID> hidden_;
};

// Implements the root operations of every interface in Interfaces once. The derived class registers the
// interfaces it answers with addInterface, in its constructor.
template <class... Interfaces>
class HostObject : public HostObjectCore, public Interfaces... {
public:
    using HostObjectCore::HostObjectCore;

    void addReference() override { coreAddReference(); }
    void releaseReference(void** status) override { coreReleaseReference(status); }
    int32_t getInterface(const ZEL::ZELUUID& id, void** out) override { return coreGetInterface(id, out); }
    std::string getImplementationName() override { return "zelhost:" + journalName(); }
    int64_t getInstanceID() override { return coreInstanceId(); }

    // Every interface keeps the root interface at its offset 0.
    ZEL::ZELIServiceInterface* root() override {
        return reinterpret_cast<ZEL::ZELIServiceInterface*>(static_cast<First*>(this));
    }

private:
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
};

// A smart pointer on one interface of a host object, taking one reference.
template <class I, class Object>
ZEL::ZELSmartPointer<I> pointerTo(Object* object) {
    return ZEL::ZELSmartPointer<I>(static_cast<I*>(object));
}

}  // namespace zelhost
