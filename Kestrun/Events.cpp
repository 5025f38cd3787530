// ZEL::JXR::Kestrun as an event listener: progress messages, cancel requests and remote node statuses;
// and the progress messages the run sends itself.
#include <optional>
#include <ostream>
#include <sstream>

#include <unicode/ustream.h>

#include "Kestrun/Kestrun.h"
#include "component/ConsoleOutput.h"
#include "zel/ZELEventAndDebugCodes.h"
#include "zel/ZELException.h"
#include "zel/ZELMarshaller.h"
#include "zel/ZELRecordIO.h"
#include "zel/host/FrameworkServices.h"
#include "zel/host/JXRServices.h"
#include "zel/host/ObjectModel.h"

namespace ZEL::JXR {

namespace {

// Overshoots up to this much are shown as exactly 100 %.
constexpr double kProgressClampLimit = 1.05;
constexpr double kProgressTolerance = 1e-6;

// The non-raising narrowing: empty when the object does not implement T.
template <class T>
ZELSmartPointer<T> narrowOrEmpty(const ZELIService& object) {
    ZELSmartPointer<T> narrowed;
    narrowed.attach(object.service, false);
    return narrowed;
}

// One console line, built apart and written in one piece with its line end: handlers on several delivery
// threads must neither interleave their lines nor switch the format flags of the shared stream under each
// other. Numbers take the stream's precision.
class LogLine {
public:
    LogLine() { text_.precision(consoleOutput().precision()); }
    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;
    ~LogLine() {
        text_ << '\n';
        consoleOutput() << text_.str() << std::flush;
    }

    template <class T>
    LogLine& operator<<(const T& value) {
        text_ << value;
        return *this;
    }
    LogLine& operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
        text_ << manipulator;
        return *this;
    }

private:
    std::ostringstream text_;
};

enum class Payload { Read, OtherType, Malformed };

// A payload of the right type whose data is truncated or malformed is refused like one of another type,
// with a line of its own; other failures still leave the handler.
template <class Record>
Payload readPayload(bool (*extract)(const ZELAny_20_2&, Record&), const Framework::EventRecord& event,
                    Record& out) {
    try {
        return extract(event.data, out) ? Payload::Read : Payload::OtherType;
    } catch (const ZELSystemException_20& failure) {
        if (failure.getCode() != kMarshalReadError) throw;
        LogLine() << "Kestrun - Unreadable event data of " << event.data.getTypeDesc()
                  << " for event number of " << event.eventId << ": " << failure.what();
        return Payload::Malformed;
    }
}

}  // namespace

bool Kestrun::handleEvent(const Framework::EventRecord& event) {
    switch (event.eventId) {
    case kProgressMessageEventId:
        handleProgressMessage(event);
        return true;
    case kCancelRequestEventId:
        handleCancelRequest();
        return true;
    case kRemoteNodeStatusEventId:
        handleRemoteNodeStatus(event);
        return true;
    default:
        if (isVerbose()) LogLine() << "Kestrun - Ignoring event received with event ID " << event.eventId;
        return true;
    }
}

void Kestrun::handleProgressMessage(const Framework::EventRecord& event) {
    ProgressMessage message;
    const Payload payload = readPayload(&extractProgressMessage, event, message);
    if (payload == Payload::Malformed) return;
    if (payload == Payload::OtherType) {
        LogLine() << "Kestrun - Unknown event data type of " << event.data.getTypeDesc()
                  << " for event number of " << event.eventId;
        return;
    }
    ZELSmartPointer<EOM::IEOMSimulationStatusInterface> status;
    std::optional<ProgressStatus> forwarded;
    {
        std::lock_guard lock(progressLock);
        // A message that arrives while no run holds a status has nothing to show it on.
        if (currentStatus.isEmpty()) return;
        status = currentStatus;
        forwarded = applyProgress(message, *status);
    }
    // Nothing is published under the progress lock: delivery may come straight back here.
    if (forwarded) forwardProgressStatus(*forwarded);
    commitSimulationStatus(status, false);
}

std::optional<ProgressStatus> Kestrun::applyProgress(const ProgressMessage& message,
                                                     EOM::IEOMSimulationStatusInterface& status) {
    const bool verbose = isVerbose();
    const double total = static_cast<double>(progressTotal.load());
    accumulatedProgress += static_cast<double>(message.increment);
    const double ratio = accumulatedProgress / total;
    if (ratio - 1.0 > kProgressTolerance) {
        if (verbose)
            LogLine() << "Kestrun::handleEvent(): Total process progress is at " << std::fixed
                      << ratio * 100.0 << "% and has exceeded 100%";
        if (accumulatedProgress / total <= kProgressClampLimit) accumulatedProgress = total;
    }
    const float fraction = static_cast<float>(accumulatedProgress) / static_cast<float>(progressTotal.load());
    if (verbose)
        LogLine() << "Kestrun - Progress event received: total progress fraction = " << std::fixed << fraction
                  << " - " << message.text;
    icu::UnicodeString text = message.text;
    const bool command = text.startsWith(icu::UnicodeString("@"));
    if (command) text.remove(0, 1);
    if (command && !debug.progressCommands.load(std::memory_order_relaxed)) {
        // "@" opens a progress group, or closes the one that is open.
        if (progressGroupOpen) {
            status.endProgressGroup();
            progressGroupOpen = false;
        } else {
            status.beginProgressGroup();
        }
        return std::nullopt;
    }
    if (progressGroupOpen) {
        status.setProgressText(text, true);
    } else {
        status.setProgressText(text, false);
        status.beginProgressGroup();
    }
    progressGroupOpen = true;
    const int64_t rows = status.getRowCount();
    ProgressStatus forwarded;
    forwarded.fraction = fraction;
    forwarded.text = text;
    forwarded.statusText2 = status.getStringCell(rows, 2);
    forwarded.statusText3 = rows > 1 ? status.getStringCell(rows - 1, 3) : icu::UnicodeString();
    forwarded.statusText4 = status.getCellText(rows, 4);
    forwarded.scenarioIndex = scenarioIndex.load();
    return forwarded;
}

void Kestrun::forwardProgressStatus(const ProgressStatus& forwarded) {
    ZELResult_20_2 lookUp;
    ZELSmartPointer<Framework::ZELIEventManagerInterface> manager = lazyEventManagerFor(lookUp);
    if (!lookUp.isOk() || manager.isEmpty()) return;
    Framework::EventRecord progress;
    progress.channel = settingsChannel.load();
    progress.eventId = kProgressStatusEventId;
    insertProgressStatus(progress.data, forwarded);
    if (isVerbose())
        LogLine() << "Kestrun - Sending event " << kProgressStatusEventId << " to channel "
                  << progress.channel;
    manager->publishEvent(progress, 0);
}

void Kestrun::handleCancelRequest() {
    if (isVerbose())
        LogLine() << "Kestrun - Received event " << kCancelRequestEventId
                  << " indicating request to cancel simulation";
    cancelRequested = true;
    ZELSmartPointer<ZELISimulationControlInterface> client;
    {
        std::lock_guard guard(simulationControlGuard);
        client = simulationControl;
    }
    if (!client.isEmpty()) client->cancel();
}

void Kestrun::handleRemoteNodeStatus(const Framework::EventRecord& event) {
    RemoteNodeStatus nodeStatus;
    if (readPayload(&extractRemoteNodeStatus, event, nodeStatus) != Payload::Read) return;
    if (objectFactory.isEmpty()) return;
    ZELSmartPointer<EOM::IEOMObjectInterface> object = objectFactory->openObjectByGUID(nodeStatus.objectId);
    auto transient = narrowOrEmpty<Process::IProcessExtensionsTransientDataInterface>(object);
    if (!transient.isEmpty()) {
        transient->setStatusText(nodeStatus.transientText);
        if (nodeStatus.transientFlag1) transient->setFlagA();
        if (nodeStatus.transientFlag2) transient->setFlagB();
    }
    auto errorHandling = narrowOrEmpty<Process::IProcessExtensionsErrorHandlingInterface>(object);
    if (!errorHandling.isEmpty()) errorHandling->setError(nodeStatus.result);
    auto process = narrowOrEmpty<EOM::IEOMJXRProcessInterface>(object);
    if (!process.isEmpty()) {
        ZELSmartPointer<EOM::IEOMProcessChangeEntryInterface> entry = process->getProcessChangeEntry(true);
        ZELSmartPointer<EOM::IEOMChangeEntryInterface> changeEntry(entry);
        process->addChangeEntry(changeEntry);
    }
}

void Kestrun::sendProgressMessage(int64_t channel, int32_t prefixMessage, int32_t message) {
    if (channel == 0) return;
    icu::UnicodeString text = ZELResult_20_2(message, progressMsgTableId, message).toUString(0, 1);
    if (prefixMessage >= 1)
        text =
            ZELResult_20_2(prefixMessage, progressMsgTableId, prefixMessage).toUString(0, 1) + " - " + text;
    Framework::EventRecord event;
    event.channel = channel;
    event.eventId = kProgressMessageEventId;
    insertProgressMessage(event.data, ProgressMessage{0.0f, text});
    ZELResult_20_2 lookUp;
    ZELSmartPointer<Framework::ZELIEventManagerInterface> manager = lazyEventManagerFor(lookUp);
    if (!manager.isEmpty()) manager->publishEvent(event, 0);
}

}  // namespace ZEL::JXR
