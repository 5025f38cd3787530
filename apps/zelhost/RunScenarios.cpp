// The run's scenarios and what their objects say.
#include "RunScenarios.h"

#include "zelhost/ObjectModel.h"

namespace zelhost::app {

std::vector<RunScenario> runScenariosOf(World& world, const BuiltStudy& study) {
    ObjectModel& model = world.objectModel();
    std::vector<RunScenario> list;
    for (ScenarioObject* scenario : study.scenarios()) {
        RunScenario& entry = list.emplace_back();
        entry.name = scenario->name();
        entry.scenario = scenario;
        entry.status = model.statusOf(*scenario);
        entry.processData = model.globalProcessDataOf(*scenario);
        if (const SettingsObject* settings = model.settingsOf(*scenario))
            entry.settingsChannel = settings->state().eventChannel;
        if (entry.status != nullptr)
            entry.status->read([&](const StatusState& state) {
                entry.textsBefore = state.progressTexts.size();
                entry.runsBefore = state.runsBegun;
            });
        const std::vector<ZEL::ObjectId> subs =
            scenario->read([](const ScenarioState& state) { return state.subScenarios; });
        for (const ZEL::ObjectId& id : subs)
            if (const ScenarioObject* sub = model.findAs<ScenarioObject>(id))
                entry.subScenarios.push_back(sub->name());
    }
    return list;
}

std::size_t progressTextsOf(const RunScenario& scenario) {
    if (scenario.status == nullptr) return 0;
    return scenario.status->read([](const StatusState& state) { return state.progressTexts.size(); }) -
           scenario.textsBefore;
}

bool runBegun(const RunScenario& scenario) {
    if (scenario.status == nullptr) return false;
    return scenario.status->read([](const StatusState& state) { return state.runsBegun; }) >
           scenario.runsBefore;
}

std::vector<int64_t> cancelChannelsOf(World& world, const RunScenario& scenario) {
    std::vector<int64_t> channels;
    if (scenario.settingsChannel != 0) channels.push_back(scenario.settingsChannel);
    if (scenario.processData != nullptr)
        if (const ProgressBarObject* bar = world.objectModel().progressBarOf(*scenario.processData))
            if (const int64_t channel = bar->state().eventChannel;
                channel != 0 && channel != scenario.settingsChannel)
                channels.push_back(channel);
    return channels;
}

}  // namespace zelhost::app
