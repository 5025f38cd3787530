// Reference counting, interface tables, journal and faults of host objects.
#include "zelhost/HostObject.h"

#include <algorithm>

#include "zelhost/World.h"

namespace zelhost {

namespace {
// Host objects count their own references, answer interface requests from a table of rows, and
// journal a call in enter before a fault may replace its answer. Instance ids come from this
// process-wide counter: the first object gets 1000000, the next 1000001.
std::atomic<int64_t> nextInstanceId{1'000'000};
}  // namespace

HostObjectCore::HostObjectCore(World& world, std::string journalName)
    : world_(&world),
      journal_(&world.journal()),
      faults_(&world.faults()),
      journalName_(journal_->name(journalName)),
      instanceId_(nextInstanceId.fetch_add(1)) {}

HostObjectCore::~HostObjectCore() = default;

void HostObjectCore::hideInterface(const ZEL::ZELUUID& id) { hidden_.push_back(id); }

std::optional<ZEL::ZELResult_20_2> HostObjectCore::applyFault(const char* operation) const {
    return faults_->apply(journalName_.text(), operation);
}

void HostObjectCore::coreAddReference() { references_.fetch_add(1, std::memory_order_relaxed); }

void HostObjectCore::coreReleaseReference(void** status) {
    if (status != nullptr) *status = nullptr;
    // The decrement alone decides the last release.
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// A hidden interface is refused even if it has a row. No reference is added here.
int32_t HostObjectCore::coreGetInterface(const ZEL::ZELUUID& id, void** out) {
    if (std::find(hidden_.begin(), hidden_.end(), id) == hidden_.end()) {
        for (const Row& row : interfaces_) {
            if (row.id == id) {
                *out = row.subObject;
                return 0;
            }
        }
    }
    *out = nullptr;
    return 1;
}

}  // namespace zelhost
