// Counters and switches of the stand-in kernel that tests read and set; the component never uses them.
#pragma once

#include <cstdint>
#include <string>

#include "zel/ZELKernelExport.h"
#include "zel/ZELUUID.h"

namespace ZEL::Kernel {

/// Calls of registerCreator / unregisterCreator per dotted type name since the process started.
ZEL_KERNEL_API int64_t creatorRegistrations_20_2(const std::string& dottedTypeName);
ZEL_KERNEL_API int64_t creatorUnregistrations_20_2(const std::string& dottedTypeName);
/// Creators of the name registered and not yet withdrawn.
ZEL_KERNEL_API int64_t liveCreators_20_2(const std::string& dottedTypeName);

/// Calls of getCachedTypeCodeInit_20_2 that found their cache empty, per type id.
ZEL_KERNEL_API int64_t typeCodeFills_20_2(const ZELUUID& id);
/// Calls of getCachedTypeCode_20_2 per dotted name.
ZEL_KERNEL_API int64_t typeCodeNameLookUps_20_2(const std::string& dottedName);
/// Makes the kernel unable to supply the type code of id (the fill leaves the cache empty).
ZEL_KERNEL_API void setTypeCodeUnavailable_20_2(const ZELUUID& id, bool unavailable);
/// Gives a type id a readable name for getTypeDesc.
ZEL_KERNEL_API void registerTypeName_20_2(const ZELUUID& id, const std::string& name);

/// Number of applyErrorPolicy calls and the context of the last one.
ZEL_KERNEL_API int64_t errorPolicyApplications_20_2();
ZEL_KERNEL_API std::string lastErrorPolicyContext_20_2();

}  // namespace ZEL::Kernel
