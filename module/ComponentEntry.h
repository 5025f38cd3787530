// The component's three exported entry points, with unmangled names, as the framework resolves them.
#pragma once

#include <cstdint>
#include <string>

#include "zel/ZELFrameworkInterfaces.h"
#include "zel/ZELSequence.h"
#include "zel/ZELSmartPointer.h"

#define ZEL_COMPONENT_EXPORT __attribute__((visibility("default")))

// The framework resolves these by unmangled name and calls them from C++ with C++ types; clang warns
// about such a return type under C linkage, which is the contract here.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

extern "C" {

// Creates and publishes the factory of Kestrun, then that of RmtNodeExecutorSvc; keeps neither; 0.
ZEL_COMPONENT_EXPORT int32_t
ZEL_Comp_Init(const ZEL::ZELSmartPointer<ZEL::Framework::ZELIServicePublisherInterface>& publisher);
// The component information of the key; "" for a key not known.
ZEL_COMPONENT_EXPORT std::string ZEL_Comp_Info(std::string key);
// Empties the table: the component has no service version table.
ZEL_COMPONENT_EXPORT void ZEL_Get_ServiceVersionTable(ZEL::ZELSequence<std::string>& table);

}  // extern "C"

#if defined(__clang__)
#pragma clang diagnostic pop
#endif
