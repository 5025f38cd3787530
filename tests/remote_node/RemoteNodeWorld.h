// A host world for the remote node tests: a project with one model, a scenario with a global process data
// object, one dependency-graph node, the event manager's reply and domain channels, and readers of what the
// remote node task posted.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "RmtNodeTaskInputWriter.h"
#include "remote_node/RmtNodeTaskInput.h"
#include "zel/ZELEventAndDebugCodes.h"
#include "zel/ZELSmartPointer.h"
#include "zelhost/EventManager.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/HostObject.h"
#include "zelhost/HostRecords.h"
#include "zelhost/ObjectModel.h"
#include "zelhost/PersistenceFW.h"
#include "zelhost/World.h"

namespace ZEL::RemoteNodeTesting {

// Builds a running host in its constructor and keeps the objects and channel numbers in public
// members, so a test can start the task on the node with request() and then look at what was
// posted. The raw pointers come out of world and are not deleted here, so they must not be used
// after this struct is gone. Results come back through the event manager: the readers filter its
// published events by id and decode the single event they expect.
struct RemoteNodeWorld {
    static constexpr const char* kProject = "Bracket";
    static constexpr const char* kModel = "BracketModel";
    static constexpr const char* kScenario = "Static1";
    static constexpr const char* kNode = "Bracket";

    // Each step needs an earlier result: the project yields the persistence model, the object
    // model's model is built on that, and the scenario takes the model. The process data and the
    // node are then added to the scenario.
    RemoteNodeWorld() {
        zelhost::PersistenceProject& project = persistence().addProject(kProject, "host-1", "/data/bracket");
        persistenceModel = &project.addModel(kModel);
        model = &objectModel().addModel(kModel, *persistenceModel);
        scenario = &objectModel().addScenario(kScenario, zelhost::ScenarioKind::LinearStatics, model);
        globalProcessData = &objectModel().addGlobalProcessData(*scenario, "GlobalProcessData");
        node = &objectModel().addNode(*scenario, kNode, "Process::LinearStaticsProcess", true);
        // An EXPECT because gtest's ASSERT macros do not compile in a constructor. A failed open
        // marks the test as failed, but construction goes on.
        EXPECT_TRUE(events().openDistributedChannel(replyChannel).isOk());
        domainChannel = *events().domainChannel(zelhost::EventManager::kDependencyManagerDomain);
    }

    zelhost::FrameworkServices& services() { return world.services(); }
    zelhost::EventManager& events() { return world.services().events(); }
    zelhost::Persistence& persistence() { return world.services().persistence(); }
    zelhost::ObjectModel& objectModel() { return world.objectModel(); }
    zelhost::Journal& journal() { return world.journal(); }

    // The request the dependency manager writes for the node.
    JXR::RmtNodeTaskInput request() const {
        // Starting from the full example keeps the fields not set below at non-default values. Of
        // the project and the model only the names are replaced, so host, path and mode stay those
        // of the example.
        JXR::RmtNodeTaskInput r = exampleRequest();
        r.objectName = icu::UnicodeString::fromUTF8(kNode);
        r.objectId = node->id();
        r.scenarioId = scenario->id();
        r.project.name = icu::UnicodeString::fromUTF8(kProject);
        r.model.name = icu::UnicodeString::fromUTF8(kModel);
        r.channel = replyChannel;
        // Drops the example's int32 value 17, so the request carries no extra inputs until a test
        // appends its own.
        r.extraInputs = ZELSequence<ZELAny_20_2>();
        return r;
    }

    ZELSmartPointer<EOM::IEOMObjectOperationInterface> nodeOperation() {
        return zelhost::pointerTo<EOM::IEOMObjectOperationInterface>(node);
    }
    ZELSmartPointer<PersistenceFW::CAEData::IPFWInterface> pfw() {
        return zelhost::pointerTo<PersistenceFW::CAEData::IPFWInterface>(&persistence().pfw());
    }

    std::vector<zelhost::PublishedEvent> statusEvents() {
        return events().published(ZEL::JXR::kRemoteNodeStatusEventId);
    }
    std::vector<zelhost::PublishedEvent> completionEvents() { return events().published(1); }

    // Empty when nothing was posted, when more than one status was posted, or when the data cannot
    // be read. Two posted statuses therefore give nullopt, and a test that finds a value has also
    // checked that it was posted once.
    std::optional<JXR::RemoteNodeStatus> postedStatus() {
        const auto posted = statusEvents();
        if (posted.size() != 1) return std::nullopt;
        JXR::RemoteNodeStatus status;
        if (!zelhost::records::readRemoteNodeStatus(posted[0].data, status)) return std::nullopt;
        return status;
    }
    std::optional<zelhost::records::NodeCompletion> postedCompletion() {
        const auto posted = completionEvents();
        if (posted.size() != 1) return std::nullopt;
        zelhost::records::NodeCompletion completion;
        if (!zelhost::records::readNodeCompletion(posted[0].data, completion)) return std::nullopt;
        return completion;
    }

    zelhost::World world;
    zelhost::PersistenceModel* persistenceModel = nullptr;
    zelhost::ModelObject* model = nullptr;
    zelhost::ScenarioObject* scenario = nullptr;
    zelhost::GlobalProcessDataObject* globalProcessData = nullptr;
    zelhost::NodeObject* node = nullptr;
    int64_t replyChannel = 0;
    int64_t domainChannel = 0;
};

}  // namespace ZEL::RemoteNodeTesting
