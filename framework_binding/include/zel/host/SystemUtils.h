// The system utilities of service "ZEL.Util.SystemUtils": file, path and operating-system utilities.
//
// As for every host interface: a ZELSmartPointer that a call answers holds a reference of the caller's own;
// calls that answer a ZELResult_20_2 report their failures in it, and any call may raise the framework's
// exceptions.
#pragma once

#include <unicode/unistr.h>

#include "zel/ZELIServiceInterface.h"
#include "zel/ZELInterfaceCatalogue.h"
#include "zel/ZELResult.h"
#include "zel/ZELSequence.h"

namespace ZEL::Util::SystemUtils {

class ZELIFileUtilsInterface : public ZELIServiceInterface {
public:
    /// Writes whether a file or folder of that path exists.
    virtual ZELResult_20_2 exists(const icu::UnicodeString& path, bool& exists) = 0;

protected:
    ~ZELIFileUtilsInterface() = default;
};

class ZELIPathUtilsInterface : public ZELIServiceInterface {
public:
    virtual bool isAbsolute(const icu::UnicodeString& path) = 0;
    /// The parts joined by the platform's separator, in order.
    virtual icu::UnicodeString join(const ZELSequence<icu::UnicodeString>& parts) = 0;
    virtual icu::UnicodeString normalize(const icu::UnicodeString& path) = 0;

protected:
    ~ZELIPathUtilsInterface() = default;
};

/// Held by the scenario runner beside the other two; it calls nothing of it.
class ZELIOSUtilsInterface : public ZELIServiceInterface {
protected:
    ~ZELIOSUtilsInterface() = default;
};

}  // namespace ZEL::Util::SystemUtils
