// The type lists of the two services: the type codes of their interfaces and of their operations'
// argument types, handed to the framework through the type-provider interface.
#pragma once

#include <cstddef>

#include "zel/ZELSequence.h"
#include "zel/ZELTypeCode.h"

namespace ZEL::JXR::Generated {

inline constexpr std::size_t kKestrunTypeListLength = 26;
inline constexpr std::size_t kRmtNodeExecutorSvcTypeListLength = 5;

// Afterwards out holds exactly the service's list, each element with one reference on its type code; a
// block that out shared is left to its other holders.
void getKestrunTypeCodes(ZELSequence<ZELTypeCode_20_2>& out);
void getRmtNodeExecutorSvcTypeCodes(ZELSequence<ZELTypeCode_20_2>& out);

}  // namespace ZEL::JXR::Generated
