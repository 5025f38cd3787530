// Fuzz target for the scenario runner's event handler: the progress message, cancel and remote node
// status events and others, with fuzzed payloads, on a service whose run holds a current status, as
// the host's delivery threads hand them over. The handler may answer a bool or raise the framework's
// exception, nothing else.
//
// Input: one byte choosing the event id, one byte of flags (verbose lines, progress commands, the channel
// the progress goes to), then the payload as an any-value's wire form.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <streambuf>

#include "Kestrun/Kestrun.h"
#include "support/KernelFailures.h"
#include "zel/ZELAny.h"
#include "zel/ZELEventAndDebugCodes.h"
#include "zel/ZELException.h"
#include "zel/ZELSmartPointer.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/ObjectModel.h"
#include "zelhost/StudyBuilder.h"
#include "zelhost/World.h"

namespace {

using namespace ZEL::JXR;
constexpr int32_t kEventIds[] = {kProgressMessageEventId,
                                 kCancelRequestEventId,
                                 kRemoteNodeStatusEventId,
                                 kProgressStatusEventId,
                                 kRemoteRunCompletedEventId,
                                 7,
                                 8,
                                 0,
                                 -1,
                                 kProgressMessageEventId,
                                 kRemoteNodeStatusEventId,
                                 kProgressMessageEventId};

// The handler's console lines would drown the fuzzer's own.
class NullBuffer final : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// A world with a scenario whose status a run holds, and the runner made in it (so it finds the object
// factory that remote node statuses open their objects with). Renewed now and then: the status and the
// event record grow with every forwarded progress message.
struct Fixture {
    Fixture() {
        world.services();
        world.objectModel();
        zelhost::StudyBuilder study;
        study.project("Fuzz").model("M");
        study.scenario("S", zelhost::ScenarioKind::LinearStatics)
            .eventChannel(31)
            .globalProcessData()
            .process("solve", "Process::LinearStaticsProcess");
        built = study.build(world);
        kestrun = new ZEL::JXR::Kestrun(nullptr);
        held = ZEL::ZELSmartPointer<ZEL::JXR::ZELIJXRKestrunInterface>(
            static_cast<ZEL::JXR::ZELIJXRKestrunInterface*>(kestrun));
        zelhost::StatusObject* status = world.objectModel().statusOf(*built.scenarios().at(0));
        kestrun->currentStatus = ZEL::ZELSmartPointer<ZEL::EOM::IEOMSimulationStatusInterface>(
            static_cast<ZEL::EOM::IEOMSimulationStatusInterface*>(status));
        kestrun->progressTotal = 100;
        kestrun->settingsChannel = 41;
    }
    ~Fixture() {
        kestrun->currentStatus.reset();
        held.reset();
        world.services().events().shutdown();
    }

    zelhost::World world;
    zelhost::BuiltStudy built;
    ZEL::JXR::Kestrun* kestrun = nullptr;
    ZEL::ZELSmartPointer<ZEL::JXR::ZELIJXRKestrunInterface> held;
    int inputs = 0;
};

std::unique_ptr<Fixture>& fixture() {
    static std::unique_ptr<Fixture> current;
    return current;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    std::unique_ptr<Fixture>& current = fixture();
    if (!current || ++current->inputs > 500) {
        current.reset();
        current = std::make_unique<Fixture>();
    }
    ZEL::JXR::Kestrun& kestrun = *current->kestrun;
    const uint8_t flags = data[1];
    kestrun.debug.verbose = (flags & 1) != 0;
    kestrun.debug.progressCommands = (flags & 2) != 0;
    kestrun.settingsChannel = (flags & 4) != 0 ? 0 : 41;

    ZEL::Framework::EventRecord event;
    event.channel = 31;
    event.eventId = kEventIds[data[0] % (sizeof(kEventIds) / sizeof(kEventIds[0]))];
    bool decoded = false;
    zel_fuzz::expectOnlyKernelFailures([&] {
        event.data = ZEL::ZELAny_20_2::fromWire(data + 2, size - 2);
        decoded = true;
    });
    if (!decoded) return 0;
    static NullBuffer sink;
    std::streambuf* const console = std::cout.rdbuf(&sink);
    zel_fuzz::expectOnlyKernelFailures([&] { (void)kestrun.handleEvent(event); });
    std::cout.rdbuf(console);
    return 0;
}
