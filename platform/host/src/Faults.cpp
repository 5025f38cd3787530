// Injected faults of host operations.
#include "zelhost/Faults.h"

#include <stdexcept>

#include "zel/ZELException.h"

namespace zelhost {

void Faults::inject(const std::string& object, const std::string& operation, Fault fault) {
    std::lock_guard lock(mutex_);
    faults_[{object, operation}] = std::move(fault);
    armed_.store(faults_.size(), std::memory_order_relaxed);
}

void Faults::clear() {
    std::lock_guard lock(mutex_);
    faults_.clear();
    armed_.store(0, std::memory_order_relaxed);
}

std::optional<ZEL::ZELResult_20_2> Faults::apply(const std::string& object, const std::string& operation) {
    if (!armed()) return std::nullopt;
    Fault fault;
    {
        std::lock_guard lock(mutex_);
        auto it = faults_.find({object, operation});
        if (it == faults_.end()) it = faults_.find({std::string(), operation});
        if (it == faults_.end()) return std::nullopt;
        if (it->second.after > 0) {
            --it->second.after;
            return std::nullopt;
        }
        fault = it->second;
        if (it->second.times > 0 && --it->second.times == 0) {
            faults_.erase(it);
            armed_.store(faults_.size(), std::memory_order_relaxed);
        }
    }
    switch (fault.kind) {
    case Fault::Kind::Result:
        return fault.result;
    case Fault::Kind::UserException: {
        ZEL::ZELUserException_20 raised(false);
        raised.setText(fault.text);
        throw raised;
    }
    case Fault::Kind::SystemException:
        throw ZEL::ZELSystemException_20(fault.result.getCode(), fault.text, false);
    case Fault::Kind::StdException:
        throw std::runtime_error(fault.text);
    case Fault::Kind::OtherException:
        throw 42;
    }
    return std::nullopt;
}

}  // namespace zelhost
