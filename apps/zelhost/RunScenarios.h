// The scenarios of a run as the progress view, the canceller and the summary see them: in run order, each
// with its settings channel, its status and what its status held before the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zelhost/StudyDef.h"
#include "zelhost/World.h"

namespace zelhost::app {

struct RunScenario {
    std::string name;
    ScenarioObject* scenario = nullptr;
    StatusObject* status = nullptr;
    GlobalProcessDataObject* processData = nullptr;
    int64_t settingsChannel = 0;
    // The status's progress texts and begun runs before this run.
    std::size_t textsBefore = 0;
    int32_t runsBefore = 0;
    // The names of its sub-scenarios, by position.
    std::vector<std::string> subScenarios;
};

std::vector<RunScenario> runScenariosOf(World& world, const BuiltStudy& study);

// The progress texts the scenario's status took during this run: one per progress status the component
// sent for it.
std::size_t progressTextsOf(const RunScenario& scenario);
// Whether the scenario's run has begun (it listens for the cancel from then on).
bool runBegun(const RunScenario& scenario);
// The channels on which the component listens while the scenario runs: the settings' channel, and the
// progress bar's when the run opened one.
std::vector<int64_t> cancelChannelsOf(World& world, const RunScenario& scenario);

}  // namespace zelhost::app
