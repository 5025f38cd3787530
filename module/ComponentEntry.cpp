// The exported entry points: factory publication, component information and the service version table.
#include "module/ComponentEntry.h"

#include "component/ComponentInfo.h"
#include "module/Factories.h"

namespace {

// A factory that the kernel did not take belongs to nobody else: give it back at once.
void dropIfUnpublished(ZEL::Framework::ZELFactory_20_2* factory) {
    if (factory->isPublished()) return;
    factory->addReference();
    ZEL::releaseInterface(factory);
}

}  // namespace

// C linkage comes from the declarations in the header.
ZEL_COMPONENT_EXPORT int32_t
ZEL_Comp_Init(const ZEL::ZELSmartPointer<ZEL::Framework::ZELIServicePublisherInterface>& publisher) {
    // Each constructor publishes its factory; from then on the kernel owns and deletes it.
    dropIfUnpublished(new ZEL::JXR::Generated::KestrunFactory(publisher));
    dropIfUnpublished(new ZEL::JXR::Generated::RmtNodeExecutorSvcFactory(publisher));
    return 0;
}

ZEL_COMPONENT_EXPORT std::string ZEL_Comp_Info(std::string key) {
    return ZEL::JXR::Generated::getComponentInfo(key);
}

ZEL_COMPONENT_EXPORT void ZEL_Get_ServiceVersionTable(ZEL::ZELSequence<std::string>& table) {
    // An owned block is emptied in place; a shared one is left to its other holders for a new empty one.
    table.clear();
}
