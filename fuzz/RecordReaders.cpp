// Fuzz target for the record readers: the input as an any-value's wire form, read by every extractor as it
// stands and with its stream under each record's type code; and the input as a marshalled stream, read by
// every field reader. Malformed data may only raise the kernel's exception.
#include <cstddef>
#include <cstdint>
#include <string>

#include <unicode/unistr.h>

#include "support/KernelFailures.h"
#include "zel/ZELAny.h"
#include "zel/ZELException.h"
#include "zel/ZELMarshaller.h"
#include "zel/ZELRecordIO.h"
#include "zel/ZELRecords.h"
#include "zel/ZELSmartPointer.h"
#include "zel/ZELTypeCode.h"

namespace {

using namespace ZEL;
using namespace ZEL::JXR;

using zel_fuzz::expectOnlyKernelFailures;

void extractEverything(const ZELAny_20_2& any) {
    expectOnlyKernelFailures([&] {
        ProgressMessage out;
        extractProgressMessage(any, out);
    });
    expectOnlyKernelFailures([&] {
        ProgressStatus out;
        extractProgressStatus(any, out);
    });
    expectOnlyKernelFailures([&] {
        RemoteNodeStatus out;
        extractRemoteNodeStatus(any, out);
    });
    expectOnlyKernelFailures([&] {
        ObjectId out;
        extractObjectId(any, out);
    });
    expectOnlyKernelFailures([&] {
        SimulationResult out;
        extractSimulationResult(any, out);
    });
    expectOnlyKernelFailures([&] {
        std::string out;
        extractString(any, out);
    });
    expectOnlyKernelFailures([&] {
        icu::UnicodeString out;
        extractUString(any, out);
    });
    expectOnlyKernelFailures([&] {
        ZELSmartPointer<ZELIJXRUserQueryInterface> out;
        extractUserQueryReference(any, out);
    });
}

template <class Record>
void readFromStart(const ZELMarshaller_20_2& stream,
                   void (*read)(Record&, const ZELMarshaller_20_2&, ZELReadPosition&)) {
    expectOnlyKernelFailures([&] {
        Record record;
        ZELReadPosition position = stream.beginRead();
        read(record, stream, position);
    });
}

void readEverything(const ZELMarshaller_20_2& stream) {
    readFromStart(stream, &readObjectId);
    readFromStart(stream, &readProgressMessage);
    readFromStart(stream, &readProgressStatus);
    readFromStart(stream, &readRemoteNodeStatus);
    readFromStart(stream, &readSimulationResult);
    readFromStart(stream, &readProjectSpecification);
    readFromStart(stream, &readModelSpecification);
    readFromStart(stream, &readModelSpecificationBlock);
    readFromStart(stream, &readGUIDSequence);
    // The readers one after another, as a record with nested records reads them.
    expectOnlyKernelFailures([&] {
        ZELReadPosition position = stream.beginRead();
        PersistenceFW::CAEData::GUIDSequence guids;
        readGUIDSequence(guids, stream, position);
        PersistenceFW::CAEData::ProjectSpecification project;
        readProjectSpecification(project, stream, position);
        PersistenceFW::CAEData::ModelSpecification model;
        readModelSpecification(model, stream, position);
        ObjectId id;
        readObjectId(id, stream, position);
    });
}

using Getter = ZELTypeCode_20_2 (*)();
constexpr Getter kRecordTypes[] = {
    &getTC_ProgressMessage,  &getTC_ProgressStatus,      &getTC_RemoteNodeStatus, &getTC_ObjectId,
    &getTC_SimulationResult, &getTC_JXRUserQueryPointer, &getTC_ZELString,        &getTC_ZELUString};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    expectOnlyKernelFailures([&] {
        const ZELAny_20_2 any = ZELAny_20_2::fromWire(data, size);
        extractEverything(any);
        if (any.stream == nullptr) return;
        readEverything(*any.stream);
        // The same bytes under every type the extractors accept, so that each reader gets past its type test.
        for (Getter getter : kRecordTypes) {
            ZELAny_20_2 retyped;
            retyped.setData(getter(), *any.stream);
            extractEverything(retyped);
        }
    });
    expectOnlyKernelFailures([&] { readEverything(ZELMarshaller_20_2::fromWire(data, size)); });
    return 0;
}
