// Fuzz target for the remote node request readers: the input as an any-value's wire form, read as it stands
// and retyped as a request record and as a user-query reference; and the input as a marshalled stream read
// field by field. Malformed data may only raise the kernel's exception.
#include <cstddef>
#include <cstdint>

#include "remote_node/RmtNodeTaskInput.h"
#include "support/KernelFailures.h"
#include "zel/ZELAny.h"
#include "zel/ZELException.h"
#include "zel/ZELMarshaller.h"
#include "zel/ZELRecordIO.h"

namespace {

using namespace ZEL;
using namespace ZEL::JXR;

using zel_fuzz::expectOnlyKernelFailures;

void extractRequest(const ZELAny_20_2& any) {
    expectOnlyKernelFailures([&] {
        RmtNodeTaskInput record;
        extractRmtNodeTaskInput(any, record);
    });
    expectOnlyKernelFailures([&] {
        ZELSmartPointer<ZELIJXRUserQueryInterface> userQuery;
        extractUserQuery(any, userQuery);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    expectOnlyKernelFailures([&] {
        const ZELAny_20_2 any = ZELAny_20_2::fromWire(data, size);
        extractRequest(any);
        if (any.stream == nullptr) return;
        // The same bytes under the request's and the user query's type codes, past each type test.
        for (ZELTypeCode_20_2 (*getter)() : {&getTC_RmtNodeTaskInput, &getTC_JXRUserQueryPointer}) {
            ZELAny_20_2 retyped;
            retyped.setData(getter(), *any.stream);
            extractRequest(retyped);
        }
    });
    expectOnlyKernelFailures([&] {
        const ZELMarshaller_20_2 stream = ZELMarshaller_20_2::fromWire(data, size);
        RmtNodeTaskInput record;
        ZELReadPosition position = stream.beginRead();
        readRmtNodeTaskInput(record, stream, position);
    });
    return 0;
}
