// The solve of a scenario run and what follows it at once: the processes' errors collected into the
// run's result, the results hand-over and the end of the progress group.
#include <ctime>
#include <ostream>

#include <unicode/ustream.h>

#include "Kestrun/Kestrun.h"
#include "Kestrun/ResultChaining.h"
#include "Kestrun/RunState.h"
#include "component/ConsoleOutput.h"
#include "zel/host/FrameworkServices.h"
#include "zel/host/JXRServices.h"
#include "zel/host/ObjectModel.h"
#include "zel/host/Persistence.h"
#include "zel/host/SystemUtils.h"

namespace ZEL::JXR {

namespace {

using EOM::IEOMScenarioInterface;

// Runs the solve and condenses what the processes report into run.result. solve announces the
// start on the run's channel and ends a progress group left open, after which collectProcessErrors
// asks the process objects for their errors. handOverResults can stop the remaining steps;
// otherwise endProgressGroupAndCommit closes the progress display. The shared currentStatus and
// progressGroupOpen are used under progressLock here, and the lock is released before each commit.
constexpr int32_t kNodeBroken = 2;

// PROGRESS_* message ids of "JXRProgressMsg".
constexpr int32_t kProgressSolveStart = 222;
constexpr int32_t kProgressSolveStartDebug = 223;
constexpr int32_t kProgressDebugPrefix = 110;
constexpr int32_t kProgressTestFirst = 224;
constexpr int32_t kProgressTestMiddle = 217;
constexpr int32_t kProgressTestLast = 228;

// Maps a full type name to the short form used in error texts. Both pointers refer to string
// literals, so nothing has to be freed.
struct ShortName {
    const char* typeName;
    const char* shortName;
};
// processTypeShortNames, compared in this order.
constexpr ShortName kProcessTypeShortNames[] = {
    {"Process::AssembleProcess", "Assemble"},
    {"Process::ExternalSolverProcess", "ExternalSolver"},
    {"Process::FrequencyResponseProcess", "FrequencyResponse"},
    {"Process::GenerateProcess", "Generate"},
    {"Process::LinearStaticsProcess", "LinearStatics"},
    {"Process::ModesProcess", "Modes"},
    {"Process::PAARecoverProcess", "PAARecover"},
    {"Process::PAASolveBucklingProcess", "PAASolveBuckling"},
    {"Process::PAASolveFrequencyResponseProcess", "PAASolveFrequencyResponse"},
    {"Process::PAASolveLinearStaticsProcess", "PAASolveLinearStatics"},
    {"Process::PAASolveModesProcess", "PAASolveModes"},
    {"Process::PAASolveTransientResponseProcess", "PAASolveTransientResponse"},
    {"Process::TransientResponseProcess", "TransientResponse"},
    {"Process::TopologyOptimizationProcess", "TopologyOptimization"},
};

// Compares whole names, so "Process::PAASolveModesProcess" gives "PAASolveModes" and is not
// mistaken for "Modes". Null tells the caller that the type is not in the table.
const char* shortNameOf(const icu::UnicodeString& typeName) {
    for (const ShortName& row : kProcessTypeShortNames)
        if (typeName == icu::UnicodeString(row.typeName)) return row.shortName;
    return nullptr;
}

// Process clock in milliseconds.
double processMilliseconds() { return static_cast<double>(std::clock()) * 1000.0 / CLOCKS_PER_SEC; }

}  // namespace

void Kestrun::solve(RunState& run) {
    // The debug switch changes both numbers of the start message: 110 and 223 instead of 0 and
    // 222.
    if (debug.progressCommands.load(std::memory_order_relaxed))
        sendProgressMessage(run.runChannel, kProgressDebugPrefix, kProgressSolveStartDebug);
    else
        sendProgressMessage(run.runChannel, 0, kProgressSolveStart);
    runSolveStep(run);

    // A group the solve's messages left open is ended; the commit goes outside the progress lock.
    bool groupEnded = false;
    {
        std::lock_guard lock(progressLock);
        // With no current status the flag is left set; endProgressGroupAndCommit clears it later
        // in either case.
        if (progressGroupOpen && !currentStatus.isEmpty()) {
            currentStatus->endProgressGroup();
            progressGroupOpen = false;
            groupEnded = true;
        }
    }
    if (groupEnded) commitSimulationStatus(run.status, true);
}

// Either debug switch replaces the real solve, and skipping wins when both are set. The steps
// after the solve still run in both cases.
void Kestrun::runSolveStep(RunState& run) {
    if (debug.skipSolve.load(std::memory_order_relaxed)) return;
    if (debug.eventTimingTest.load(std::memory_order_relaxed)) {
        const int64_t count = eventTestCount.load();
        const double start = processMilliseconds();
        for (int64_t i = 0; i < count; ++i) {
            // The first and last messages have ids of their own: a count of 4 sends 224, 217, 217,
            // 228. A count of 1 sends only 224, because the first place is tested before the last,
            // and a count of 0 sends nothing.
            const int32_t message =
                i == 0 ? kProgressTestFirst : (i == count - 1 ? kProgressTestLast : kProgressTestMiddle);
            sendProgressMessage(run.runChannel, 0, message);
        }
        const double end = processMilliseconds();
        // The clock values are in milliseconds, so the division gives seconds.
        consoleOutput() << ">>>> Time to send " << count << " events is " << (end - start) / 1000.0
                        << std::endl;
        return;
    }
    run.settings->generateAsImmediate(false);
}

// Adds to run.result process by process, so the final chain can hold the errors of several
// processes. An id that cannot be opened raises in openObject and ends the collection.
void Kestrun::collectProcessErrors(RunState& run) {
    const bool isVerbose = debug.verbose.load(std::memory_order_relaxed);
    icu::UnicodeString shortName;
    const PersistenceFW::CAEData::GUIDSequence processIds = run.settings->getProcessIds();
    for (std::size_t index = 0; index < processIds.size(); ++index) {
        ZELSmartPointer<EOM::IEOMObjectInterface> process = openObject(processIds[index]);
        const icu::UnicodeString typeName = process->getTypeName();
        const char* knownShortName = shortNameOf(typeName);
        // Types outside the table are passed over completely: neither their upstream objects nor
        // their own errors are looked at.
        if (knownShortName == nullptr) continue;
        shortName = icu::UnicodeString(knownShortName);

        // Only the process at index 0 can turn a broken upstream into the run's result. For later
        // ones the look-up serves the log alone, so it is skipped unless output is verbose.
        if (index == 0 || isVerbose) {
            for (const ObjectId& upstreamId : process->getUpstreamObjects()) {
                ZELSmartPointer<EOM::IEOMObjectInterface> upstream = openObject(upstreamId);
                if (upstream->getNodeStatus() != kNodeBroken) continue;
                if (index == 0) {
                    // Assigned rather than chained, so the broken upstream starts the chain to
                    // which the process errors below are added. The process name is the first
                    // parameter, the upstream name the second.
                    run.result = makeResult(UPSTREAM_BROKEN);
                    run.result.addParam(process->getName());
                    run.result.addParam(upstream->getName());
                }
                // Without verbose output one broken upstream is enough; with it the loop goes on,
                // so that each broken one is logged.
                if (!isVerbose) break;
                consoleOutput() << "Kestrun::run - " << typeName << " object " << process->getName()
                                << " is broken because upstream " << upstream->getTypeName() << " object "
                                << upstream->getName() << " is broken." << std::endl;
            }
        }

        ZELSmartPointer<Process::IProcessExtensionsErrorHandlingInterface> errorHandling(process);
        const ZELResult_20_2 error = errorHandling->getError();
        if (!error.isOk()) {
            // Each failing process adds two entries: one that names it, for instance "Modes Job1"
            // for a modes process called Job1, and then the error it reported itself.
            ZELResult_20_2 processError = makeResult(PROCESS_ERROR);
            processError.addParam(shortName + " " + process->getName());
            run.result = chainZELResults(run.result, processError);
            run.result = chainZELResults(run.result, error);
        }
    }
}

// False means that the import failed and the caller must return at once. True also covers the
// cases where nothing was imported.
bool Kestrun::handOverResults(RunState& run) {
    // In mode 4, or after a failure that is not tolerated, the result stays as it is and the run
    // goes on. In mode 5 with a tolerated error the import takes place, and its result replaces
    // that error.
    if (!(run.result.isOk() || run.result.getCode() == TOLERATED_ERROR) || run.mode < 5) return true;
    run.result = importScenarioResults(run.scenario);
    return run.result.getCode() == 0;
}

// Unlike solve, this ends the group whether or not the flag says that one is open, and it commits
// every time.
void Kestrun::endProgressGroupAndCommit(RunState& run) {
    {
        std::lock_guard lock(progressLock);
        if (!currentStatus.isEmpty()) currentStatus->endProgressGroup();
        progressGroupOpen = false;
    }
    commitSimulationStatus(run.status, true);
}

}  // namespace ZEL::JXR
