// The JXR transient-data and error-handling extensions of the global process data and the processes. The
// member bodies follow the declarations, below.
#pragma once

#include "zelhost/EOMObject.h"

namespace zelhost {

// The run data of the JXR transient-data extension (global process data and processes).
struct TransientDataState {
    ZEL::ZELSmartPointer<ZEL::JXR::ZELIJXRUserQueryInterface> userQuery;
    // One entry per setUserQuery: whether it set a user query (true) or cleared it.
    std::vector<bool> userQueryCalls;
    int32_t hasRunData = 0;
    int32_t hasResults = 0;
    int64_t errorCount = 0;
    int64_t runParameter = 0;
    ZEL::ZELResult_20_2 runResult;
    bool noFlexibleModesFound = false;
    std::string statusText;
    bool flagA = false;
    bool flagB = false;
    int32_t clears = 0;
};

// The JXR error-handling extension: the process's own outcome.
struct ErrorHandlingState {
    ZEL::ZELResult_20_2 error;
    std::vector<ZEL::ZELResult_20_2> errorsSet;
};

// The JXR transient-data and error-handling extensions over a State with `transient` and
// `errorHandling` members.
template <class State, class... Interfaces>
class ExtendedObjectImpl
    : public EOMObjectImpl<State, Interfaces..., ZEL::JXR::Process::IProcessExtensionsTransientDataInterface,
                           ZEL::JXR::Process::IProcessExtensionsErrorHandlingInterface> {
    using Base =
        EOMObjectImpl<State, Interfaces..., ZEL::JXR::Process::IProcessExtensionsTransientDataInterface,
                      ZEL::JXR::Process::IProcessExtensionsErrorHandlingInterface>;

public:
    // Without extensions the two interfaces are implemented but not answered.
    ExtendedObjectImpl(World& world, std::string journalName, std::shared_ptr<ModelRegistry> registry,
                       State initial, bool withExtensions = true)
        : Base(world, std::move(journalName), std::move(registry), std::move(initial)) {
        if (!withExtensions) return;
        this->template addInterface<ZEL::JXR::Process::IProcessExtensionsTransientDataInterface>(this);
        this->template addInterface<ZEL::JXR::Process::IProcessExtensionsErrorHandlingInterface>(this);
    }

    void setUserQuery(const ZEL::ZELSmartPointer<ZEL::JXR::ZELIJXRUserQueryInterface>& userQuery) override;
    void setHasRunData(int32_t hasRunData) override;
    void setHasResults(int32_t hasResults) override;
    // Forgets what the last run left; the user query and the counters of calls stay.
    void clear() override;
    void setErrorCount(int64_t count) override;
    void setRunParameter(int64_t value) override;
    bool hasResults() override;
    bool hasRunData() override;
    ZEL::ZELResult_20_2 getRunResult() override;
    bool noFlexibleModesFound() override;
    int64_t getErrorCount() override;
    void setStatusText(const icu::UnicodeString& text) override;
    icu::UnicodeString getStatusText() override;
    void setFlagA() override;
    void setFlagB() override;
    bool getFlagA() override;
    bool getFlagB() override;

    ZEL::ZELResult_20_2 getError() override;
    void setError(const ZEL::ZELResult_20_2& error) override;
};

// ---- Member bodies ----

template <class State, class... Interfaces>
void ExtendedObjectImpl<State, Interfaces...>::setUserQuery(
    const ZEL::ZELSmartPointer<ZEL::JXR::ZELIJXRUserQueryInterface>& userQuery) {
    this->enter("setUserQuery", [&] { return std::string(userQuery.isEmpty() ? "empty" : "set"); });
    std::lock_guard lock(this->mutex_);
    this->state_.transient.userQuery = userQuery;
    this->state_.transient.userQueryCalls.push_back(!userQuery.isEmpty());
}

template <class State, class... Interfaces>
void ExtendedObjectImpl<State, Interfaces...>::setHasRunData(int32_t hasRunData) {
    this->enter("setHasRunData", [&] { return std::string(std::to_string(hasRunData)); });
    std::lock_guard lock(this->mutex_);
    this->state_.transient.hasRunData = hasRunData;
}

template <class State, class... Interfaces>
void ExtendedObjectImpl<State, Interfaces...>::setHasResults(int32_t hasResults) {
    this->enter("setHasResults", [&] { return std::string(std::to_string(hasResults)); });
    std::lock_guard lock(this->mutex_);
    this->state_.transient.hasResults = hasResults;
}

template <class State, class... Interfaces>
void ExtendedObjectImpl<State, Interfaces...>::clear() {
    this->enter("clear");
    std::lock_guard lock(this->mutex_);
    TransientDataState& data = this->state_.transient;
    data.runResult = ZEL::ZELResult_20_2();
    data.noFlexibleModesFound = false;
    data.statusText.clear();
    data.flagA = false;
    data.flagB = false;
    ++data.clears;
}

template <class State, class... Interfaces>
void ExtendedObjectImpl<State, Interfaces...>::setErrorCount(int64_t count) {
    this->enter("setErrorCount", [&] { return std::string(std::to_string(count)); });
    std::lock_guard lock(this->mutex_);
    this->state_.transient.errorCount = count;
}

template <class State, class... Interfaces>
void ExtendedObjectImpl<State, Interfaces...>::setRunParameter(int64_t value) {
    this->enter("setRunParameter", [&] { return std::string(std::to_string(value)); });
    std::lock_guard lock(this->mutex_);
    this->state_.transient.runParameter = value;
}

template <class State, class... Interfaces>
bool ExtendedObjectImpl<State, Interfaces...>::hasResults() {
    this->enter("hasResults");
    std::lock_guard lock(this->mutex_);
    return this->state_.transient.hasResults != 0;
}

template <class State, class... Interfaces>
bool ExtendedObjectImpl<State, Interfaces...>::hasRunData() {
    this->enter("hasRunData");
    std::lock_guard lock(this->mutex_);
    return this->state_.transient.hasRunData != 0;
}

template <class State, class... Interfaces>
ZEL::ZELResult_20_2 ExtendedObjectImpl<State, Interfaces...>::getRunResult() {
    if (auto fault = this->enter("getRunResult")) return *fault;
    std::lock_guard lock(this->mutex_);
    return this->state_.transient.runResult;
}

template <class State, class... Interfaces>
bool ExtendedObjectImpl<State, Interfaces...>::noFlexibleModesFound() {
    this->enter("noFlexibleModesFound");
    std::lock_guard lock(this->mutex_);
    return this->state_.transient.noFlexibleModesFound;
}

template <class State, class... Interfaces>
int64_t ExtendedObjectImpl<State, Interfaces...>::getErrorCount() {
    this->enter("getErrorCount");
    std::lock_guard lock(this->mutex_);
    return this->state_.transient.errorCount;
}

template <class State, class... Interfaces>
void ExtendedObjectImpl<State, Interfaces...>::setStatusText(const icu::UnicodeString& text) {
    std::string narrow;
    text.toUTF8String(narrow);
    this->enter("setStatusText", [&] { return std::string(narrow); });
    std::lock_guard lock(this->mutex_);
    this->state_.transient.statusText = std::move(narrow);
}

template <class State, class... Interfaces>
icu::UnicodeString ExtendedObjectImpl<State, Interfaces...>::getStatusText() {
    this->enter("getStatusText");
    std::lock_guard lock(this->mutex_);
    return icu::UnicodeString::fromUTF8(this->state_.transient.statusText);
}

template <class State, class... Interfaces>
void ExtendedObjectImpl<State, Interfaces...>::setFlagA() {
    this->enter("setFlagA");
    std::lock_guard lock(this->mutex_);
    this->state_.transient.flagA = true;
}

template <class State, class... Interfaces>
void ExtendedObjectImpl<State, Interfaces...>::setFlagB() {
    this->enter("setFlagB");
    std::lock_guard lock(this->mutex_);
    this->state_.transient.flagB = true;
}

template <class State, class... Interfaces>
bool ExtendedObjectImpl<State, Interfaces...>::getFlagA() {
    this->enter("getFlagA");
    std::lock_guard lock(this->mutex_);
    return this->state_.transient.flagA;
}

template <class State, class... Interfaces>
bool ExtendedObjectImpl<State, Interfaces...>::getFlagB() {
    this->enter("getFlagB");
    std::lock_guard lock(this->mutex_);
    return this->state_.transient.flagB;
}

template <class State, class... Interfaces>
ZEL::ZELResult_20_2 ExtendedObjectImpl<State, Interfaces...>::getError() {
    if (auto fault = this->enter("getError")) return *fault;
    std::lock_guard lock(this->mutex_);
    return this->state_.errorHandling.error;
}

template <class State, class... Interfaces>
void ExtendedObjectImpl<State, Interfaces...>::setError(const ZEL::ZELResult_20_2& error) {
    this->enter("setError", [&] { return std::string(std::to_string(error.getCode())); });
    std::lock_guard lock(this->mutex_);
    this->state_.errorHandling.error = error;
    this->state_.errorHandling.errorsSet.push_back(error);
}

}  // namespace zelhost
