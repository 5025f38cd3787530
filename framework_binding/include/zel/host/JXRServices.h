// The JXR interfaces that the component calls: resources, utility, the client's user query and
// simulation control, and the JXR extensions of process objects.
//
// As for every host interface: a ZELSmartPointer that a call answers holds a reference of the caller's own;
// calls that answer a ZELResult_20_2 report their failures in it, and any call may raise the framework's
// exceptions.
#pragma once

#include <cstdint>

#include <unicode/unistr.h>

#include "zel/ZELIServiceInterface.h"
#include "zel/ZELInterfaceCatalogue.h"
#include "zel/ZELResult.h"
#include "zel/ZELSequence.h"
#include "zel/ZELSmartPointer.h"
#include "zel/host/FrameworkServices.h"

namespace ZEL::JXR {

class ZELIJXRResourcesInterface : public ZELIServiceInterface {
public:
    /// The framework configuration that holds "JXRSolutionMode" and "Remote_SimulationStatus_Commit".
    virtual ZELResult_20_2 getConfiguration(
        ZELSmartPointer<Framework::ZELIConfigurationInterface>& configuration) = 0;

protected:
    ~ZELIJXRResourcesInterface() = default;
};

class ZELIJXRUtilityInterface : public ZELIServiceInterface {
public:
    virtual ZELResult_20_2 setRemoteOptionEnabled(bool enabled) = 0;
    /// The entries of the named solution-container pool.
    /// Entries: untyped service handles, since any object may sit in a pool.
    virtual ZELResult_20_2 getSequence(const icu::UnicodeString& poolName,
                                       ZELSequence<ZELIService>& entries) = 0;

protected:
    ~ZELIJXRUtilityInterface() = default;
};

/// The client's user-query service; the component only hands it on.
class ZELIJXRUserQueryInterface : public ZELIServiceInterface {
protected:
    ~ZELIJXRUserQueryInterface() = default;
};

/// The client's simulation control, told of cancel requests.
class ZELISimulationControlInterface : public ZELIServiceInterface {
public:
    virtual ZELResult_20_2 cancel() = 0;

protected:
    ~ZELISimulationControlInterface() = default;
};

}  // namespace ZEL::JXR

namespace ZEL::JXR::Process {

/// Run data that a process object keeps outside the persistent store.
class IProcessExtensionsTransientDataInterface : public ZELIServiceInterface {
public:
    /// An empty pointer clears the user query.
    virtual void setUserQuery(const ZELSmartPointer<ZELIJXRUserQueryInterface>& userQuery) = 0;
    virtual void setHasRunData(int32_t hasRunData) = 0;
    virtual void setHasResults(int32_t hasResults) = 0;
    virtual void clear() = 0;
    virtual void setErrorCount(int64_t count) = 0;
    /// The run's expected number of progress units.
    virtual void setRunParameter(int64_t value) = 0;
    virtual bool hasResults() = 0;
    virtual bool hasRunData() = 0;
    /// The solver's result with its chain of messages.
    virtual ZELResult_20_2 getRunResult() = 0;
    /// True when a modes run found no flexible modes.
    virtual bool noFlexibleModesFound() = 0;
    virtual int64_t getErrorCount() = 0;
    virtual void setStatusText(const icu::UnicodeString& text) = 0;
    virtual icu::UnicodeString getStatusText() = 0;
    virtual void setFlagA() = 0;
    virtual void setFlagB() = 0;
    virtual bool getFlagA() = 0;
    virtual bool getFlagB() = 0;

protected:
    ~IProcessExtensionsTransientDataInterface() = default;
};

class IProcessExtensionsErrorHandlingInterface : public ZELIServiceInterface {
public:
    /// The process's own outcome; success when it had no error.
    virtual ZELResult_20_2 getError() = 0;
    virtual void setError(const ZELResult_20_2& error) = 0;

protected:
    ~IProcessExtensionsErrorHandlingInterface() = default;
};

}  // namespace ZEL::JXR::Process
