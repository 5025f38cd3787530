// The batch's chaining data: what a scenario of a batch hands on to the scenarios after it (the modes
// and linear statics result files and values) and how the later scenarios' solve processes receive it.
#include "Kestrun/Kestrun.h"
#include "Kestrun/ObjectModelNames.h"
#include "Kestrun/RunState.h"
#include "zel/host/FrameworkServices.h"
#include "zel/host/JXRServices.h"
#include "zel/host/ObjectModel.h"
#include "zel/host/Persistence.h"
#include "zel/host/SystemUtils.h"

namespace ZEL::JXR {

namespace {

using namespace ObjectModelNames;

using EOM::IEOMScenarioInterface;

const icu::UnicodeString kFrequencyResponseSolve("Process::PAASolveFrequencyResponseProcess");
const icu::UnicodeString kRecoverProcess("Process::PAARecoverProcess");
const icu::UnicodeString kModesSolve("Process::PAASolveModesProcess");
const icu::UnicodeString kBucklingSolve("Process::PAASolveBucklingProcess");

}  // namespace

void Kestrun::feedChainingInputs(RunState& run) {
    const bool modesFilePresent = !modesFilePath.isEmpty();
    const bool modeCountPresent = modeCount > 0;
    const bool linearStaticsPathsPresent = !linearStaticsResultPaths.empty();
    const bool linearStaticsValuePresent = linearStaticsValue != 0;
    const bool modesPathsPresent = !modesResultPaths.empty();
    const PersistenceFW::CAEData::GUIDSequence processes = run.globalProcessData->getChildIds();

    if (run.interfaceTypeName == kFrequencyResponseScenario) {
        if (!(modesFilePresent || modeCountPresent || linearStaticsPathsPresent ||
              linearStaticsValuePresent || modesPathsPresent))
            return;
        for (const ObjectId& id : processes) {
            ZELSmartPointer<EOM::IEOMObjectInterface> child = openObject(id);
            if (child->getTypeName() != kFrequencyResponseSolve) continue;
            ZELSmartPointer<EOM::IEOMPAASolveFrequencyResponseProcessInterface> solve(child);
            if (modesFilePresent) solve->setModesFilePath(modesFilePath);
            if (modeCountPresent) solve->setModeCount(modeCount);
            if (linearStaticsPathsPresent) solve->setLinearStaticsResultFiles(linearStaticsResultPaths);
            if (linearStaticsValuePresent) solve->setLinearStaticsParameter(linearStaticsValue);
            if (modesPathsPresent) {
                for (const ObjectId& recoverId : child->getChildIds()) {
                    ZELSmartPointer<EOM::IEOMObjectInterface> recover = openObject(recoverId);
                    if (recover->getTypeName() != kRecoverProcess) continue;
                    ZELSmartPointer<EOM::IEOMPAARecoverProcessInterface> recovery(recover);
                    recovery->setModesResultFiles(modesResultPaths);
                }
            }
            return;
        }
    } else if (run.interfaceTypeName == kModesScenario) {
        if (!(linearStaticsPathsPresent || linearStaticsValuePresent)) return;
        for (const ObjectId& id : processes) {
            ZELSmartPointer<EOM::IEOMObjectInterface> child = openObject(id);
            if (child->getTypeName() != kModesSolve) continue;
            ZELSmartPointer<EOM::IEOMPAASolveModesProcessInterface> solve(child);
            if (linearStaticsPathsPresent) solve->setLinearStaticsResultFiles(linearStaticsResultPaths);
            if (linearStaticsValuePresent) solve->setLinearStaticsParameter(linearStaticsValue);
            return;
        }
    } else if (run.interfaceTypeName == kBucklingScenario) {
        if (!(linearStaticsPathsPresent || linearStaticsValuePresent)) return;
        for (const ObjectId& id : processes) {
            ZELSmartPointer<EOM::IEOMObjectInterface> child = openObject(id);
            if (child->getTypeName() != kBucklingSolve) continue;
            ZELSmartPointer<EOM::IEOMPAASolveBucklingProcessInterface> solve(child);
            if (linearStaticsPathsPresent) solve->setLinearStaticsResultFile(linearStaticsResultPaths[0]);
            if (linearStaticsValuePresent) solve->setLinearStaticsParameter(linearStaticsValue);
        }
    }
}

void Kestrun::recordChainingOutputs(RunState& run) {
    ZELSmartPointer<IEOMScenarioInterface>& scenario = run.scenario;
    if (run.interfaceTypeName == kModesScenario) {
        const icu::UnicodeString directory = scenario->getWorkingDirectory();
        modesFilePath = resolvePath(directory, run.boundarySolution->getSolverDatabasePath());
        ZELSmartPointer<EOM::IEOMModesScenarioInterface> modes(scenario);
        modeCount = modes->getModeCount();
        for (const icu::UnicodeString& path : run.boundarySolution->getResultFilePaths())
            modesResultPaths.append(resolvePath(directory, path));
    } else if (run.interfaceTypeName == kLinearStaticsScenario) {
        const icu::UnicodeString directory = scenario->getWorkingDirectory();
        for (const icu::UnicodeString& path : run.boundarySolution->getResultFilePaths())
            linearStaticsResultPaths.append(resolvePath(directory, path));
        const ZELSequence<ZELSmartPointer<IEOMScenarioInterface>> subCases = scenario->getSubCases();
        if (subCases.size() == 1) linearStaticsValue = subCases[0]->getIntegerParameter(0, 4, 123456);
    }
}

}  // namespace ZEL::JXR
