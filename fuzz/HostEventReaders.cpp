// Fuzz target for the host's readers of what the component sends it: the completion record of a run, the
// progress status, a node's completion, a task's progress, and the other host readers, each on the
// input as an any-value's wire form as it stands and with its stream under every record type. A reader
// answers false or raises the kernel's exception for malformed data, nothing else.
#include <cstddef>
#include <cstdint>

#include "support/KernelFailures.h"
#include "zel/ZELAny.h"
#include "zel/ZELTypeCode.h"
#include "zelhost/HostRecords.h"

namespace {

namespace records = zelhost::records;
using zel_fuzz::expectOnlyKernelFailures;

void readEverything(const ZEL::ZELAny_20_2& any) {
    expectOnlyKernelFailures([&] {
        ZEL::JXR::SimulationResult out;
        records::readSimulationResult(any, out);
    });
    expectOnlyKernelFailures([&] {
        ZEL::JXR::ProgressStatus out;
        records::readProgressStatus(any, out);
    });
    expectOnlyKernelFailures([&] {
        records::NodeCompletion out;
        records::readNodeCompletion(any, out);
    });
    expectOnlyKernelFailures([&] {
        records::TaskProgress out;
        records::readTaskProgress(any, out);
    });
    expectOnlyKernelFailures([&] {
        ZEL::JXR::ProgressMessage out;
        records::readProgressMessage(any, out);
    });
    expectOnlyKernelFailures([&] {
        ZEL::JXR::RemoteNodeStatus out;
        records::readRemoteNodeStatus(any, out);
    });
    expectOnlyKernelFailures([&] {
        ZEL::ObjectId out;
        records::readObjectId(any, out);
    });
}

using TypeGetter = ZEL::ZELTypeCode_20_2 (*)();
constexpr TypeGetter kRecordTypes[] = {&records::simulationResultType, &records::progressStatusType,
                                       &records::nodeCompletionType,   &records::taskProgressType,
                                       &records::progressMessageType,  &records::remoteNodeStatusType,
                                       &records::objectIdType};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    expectOnlyKernelFailures([&] {
        const ZEL::ZELAny_20_2 any = ZEL::ZELAny_20_2::fromWire(data, size);
        readEverything(any);
        if (any.stream == nullptr) return;
        // The same bytes under every type the readers accept, so that each gets past its type test.
        for (TypeGetter type : kRecordTypes) {
            ZEL::ZELAny_20_2 retyped;
            retyped.setData(type(), *any.stream);
            readEverything(retyped);
        }
    });
    return 0;
}
