// The host's persistence framework: opening by specification, failures, transaction counts, sessions per
// kernel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zel/ZELKernel.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/World.h"

namespace zelhost {
namespace {

namespace CAE = ZEL::PersistenceFW::CAEData;
using SessionPointer = ZEL::ZELSmartPointer<CAE::IPersistenceSessionInterface>;

// Exercises the persistence objects from two sides: calls go in through the component's session,
// project and model interfaces, and the host's own objects are then asked what they recorded. The
// fixture gives each test a fresh World holding an openable project with two models and one that
// refuses to open. The two specification helpers supply the modes and block values that the tests
// later look for in the records. A session has to be created before a project can be opened, and a
// project before a model.
CAE::ProjectSpecification projectSpec(const char* name, int32_t mode) {
    CAE::ProjectSpecification spec;
    spec.name = name;
    spec.host = "host1";
    spec.path = "/studies";
    spec.mode = mode;
    return spec;
}

// The block values 77 and -5 are markers: the first test reads them back from a recorded opening
// to see that the block travels with the mode. Change them here and there together.
CAE::ModelSpecification modelSpec(const char* name, int32_t mode) {
    CAE::ModelSpecification spec;
    spec.name = name;
    spec.mode = mode;
    spec.block.field2 = 77;
    spec.block.field13 = -5;
    return spec;
}

class PersistenceTest : public ::testing::Test {
protected:
    // Bracket carries the same host and path that projectSpec fills in. Locked is given neither,
    // yet the failure test expects a request with that host and path to reach it and be put on its
    // record.
    PersistenceTest() {
        PersistenceProject& bracket = persistence.addProject("Bracket", "host1", "/studies");
        bracket.addModel("Mesh");
        bracket.addModel("Assembly");
        persistence.addProject("Locked").setNotOpenable(true);
    }

    // The PFW as the component finds it: looked up by name in the world's kernel and narrowed.
    ZEL::ZELSmartPointer<CAE::IPFWInterface> lookUpPFW(ZEL::Framework::ZELKernel_20_2& kernel) {
        // The function returns a value, so it can only use EXPECT here; a failed lookup is
        // reported but the calling test runs on with whatever pointer comes back.
        ZEL::ZELResult_20_2 result;
        const ZEL::ZELIService service = kernel.lookUp("ZEL.PersistenceFW.CAEData.PFW", std::nullopt, result);
        EXPECT_TRUE(result.isOk());
        return ZEL::ZELSmartPointer<CAE::IPFWInterface>(service);
    }

    World world;
    // Bound from world, so it must stay declared after it; members are initialised in declaration
    // order, before the constructor body adds the projects.
    Persistence& persistence = world.services().persistence();
};

TEST_F(PersistenceTest, ProjectsAndModelsOpenBySpecificationAndRecordTheModeTheyWereGiven) {
    auto pfw = lookUpPFW(world.kernel());
    SessionPointer session;
    ASSERT_TRUE(pfw->createSession(session).isOk());
    ZEL::ZELSmartPointer<CAE::IProjectInterface> project;
    ASSERT_TRUE(session->openProject(projectSpec("Bracket", 5), project).isOk());
    ZEL::ZELSmartPointer<CAE::IModelInterface> mesh, meshAgain;
    ASSERT_TRUE(project->openModel(modelSpec("Mesh", 5), mesh).isOk());
    ASSERT_TRUE(project->openModel(modelSpec("Mesh", 6), meshAgain).isOk());
    // Identity is written as a negated != throughout these tests: EXPECT_FALSE(a != b) says that
    // both pointers name the same object.
    EXPECT_FALSE(mesh != meshAgain) << "one model object per name";

    // The host's view of the model just opened. Equal instance ids tie the interface pointer to
    // this object, so the openings read below belong to the calls made above.
    PersistenceModel* model = persistence.model("Mesh");
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(mesh->getInstanceID(), model->getInstanceID());
    const auto openings = model->openings();
    // Two openings of one object give two records in call order, mode 5 and then mode 6; the
    // second does not replace the first.
    ASSERT_EQ(openings.size(), 2u);
    EXPECT_EQ(openings[0].mode, 5);
    EXPECT_EQ(openings[1].mode, 6);
    EXPECT_EQ(openings[1].block.field2, 77u);
    EXPECT_EQ(openings[1].block.field13, -5);
    const auto projectOpenings = persistence.project("Bracket")->openings();
    ASSERT_EQ(projectOpenings.size(), 1u);
    EXPECT_EQ(projectOpenings[0].mode, 5);
    EXPECT_EQ(projectOpenings[0].host, icu::UnicodeString("host1"));

    // A model's owner is its project; a project has none.
    ZEL::ZELSmartPointer<CAE::IPersistentObjectInterface> owner;
    // getOwner is reached through the persistent object interface, so the model pointer is
    // converted to it first.
    ZEL::ZELSmartPointer<CAE::IPersistentObjectInterface> asObject(mesh);
    ASSERT_TRUE(asObject->getOwner(owner).isOk());
    EXPECT_EQ(owner->getInstanceID(), project->getInstanceID());
    ZEL::ZELSmartPointer<CAE::IPersistentObjectInterface> none;
    // Having no owner is a success with an empty pointer, not a failure code.
    ASSERT_TRUE(owner->getOwner(none).isOk());
    EXPECT_TRUE(none.isEmpty());
}

TEST_F(PersistenceTest, FailedOpeningsAnswerTheirCodeAndLeaveTheOutValueAlone) {
    // A case with a null model ends at the project opening; one with a model name must get past it
    // and fail one step later.
    struct Case {
        const char* project;
        const char* model;  // null: the project opening is what fails
        int32_t code;
    };
    const std::vector<Case> cases = {
        {"Nowhere", nullptr, HostCode::kUnknownProject},
        {"Locked", nullptr, 2147483647},
        {"Bracket", "Nothing", HostCode::kUnknownModel},
    };
    SessionPointer session;
    ASSERT_TRUE(persistence.pfw().createSession(session).isOk());
    // Out-values that already hold something must keep it.
    ZEL::ZELSmartPointer<CAE::IProjectInterface> held = persistence.project("Bracket")->pointer();
    // Assembly is a model that no case asks for, so an opening that wrote to the out-value would
    // be noticed.
    ZEL::ZELSmartPointer<CAE::IModelInterface> heldModel = persistence.model("Assembly")->pointer();
    for (const Case& c : cases) {
        // Each pass starts from a copy of the held pointer, so a failed opening that cleared or
        // replaced it would show up as a difference.
        ZEL::ZELSmartPointer<CAE::IProjectInterface> project = held;
        ZEL::ZELResult_20_2 result = session->openProject(projectSpec(c.project, 5), project);
        if (c.model == nullptr) {
            EXPECT_EQ(result.getCode(), c.code) << c.project;
            EXPECT_FALSE(project != held) << c.project;
            continue;
        }
        // Only the Bracket case comes this far: its project opens and the unknown model name is
        // what fails.
        ASSERT_TRUE(result.isOk());
        ZEL::ZELSmartPointer<CAE::IModelInterface> model = heldModel;
        EXPECT_EQ(project->openModel(modelSpec(c.model, 5), model).getCode(), c.code) << c.model;
        EXPECT_FALSE(model != heldModel) << c.model;
    }
    // The failed opening of a project that cannot be opened is still on record, with its mode.
    ASSERT_EQ(persistence.project("Locked")->openings().size(), 1u);
}

TEST_F(PersistenceTest, TransactionsAreCountedBegunEndedAndOpen) {
    struct Case {
        const char* steps;  // b: begin, e: end, c: close(true)
        // In the order begun, ended, open, unmatched ends: "bbe" begins twice and ends once, which
        // gives 2, 1, 1, 0.
        TransactionCounts expected;
        int failures;  // operations that answer a failure
    };
    // In "beee" the first end matches the begin and the other two are both unmatched and failures.
    // In "bcbe" the begin and end after the close fail without being counted, so begun and open
    // stay at 1 and unmatched ends at 0.
    const std::vector<Case> cases = {
        {"", {0, 0, 0, 0}, 0},
        {"be", {1, 1, 0, 0}, 0},
        {"bbe", {2, 1, 1, 0}, 0},
        {"e", {0, 0, 0, 1}, 1},
        {"beee", {1, 1, 0, 2}, 2},
        // Closing leaves an open transaction open; the closed session takes nothing more.
        {"bbec", {2, 1, 1, 0}, 0},
        {"bcbe", {1, 0, 1, 0}, 2},
    };
    TransactionCounts total;
    for (const Case& c : cases) {
        SessionPointer session;
        ASSERT_TRUE(persistence.pfw().createSession(session).isOk());
        int failures = 0;
        for (const char* step = c.steps; *step != '\0'; ++step) {
            ZEL::ZELResult_20_2 result;
            if (*step == 'b') result = session->beginTransaction();
            if (*step == 'e') result = session->endTransaction();
            if (*step == 'c') result = session->close(true);
            if (!result.isOk()) ++failures;
        }
        // Each case creates its own session, so the last one is the session the steps just ran on
        // and its counts start afresh.
        const TransactionCounts counts = persistence.lastSession()->transactions();
        EXPECT_EQ(counts.begun, c.expected.begun) << c.steps;
        EXPECT_EQ(counts.ended, c.expected.ended) << c.steps;
        EXPECT_EQ(counts.open, c.expected.open) << c.steps;
        EXPECT_EQ(counts.unmatchedEnds, c.expected.unmatchedEnds) << c.steps;
        EXPECT_EQ(failures, c.failures) << c.steps;
        total.begun += c.expected.begun;
        total.open += c.expected.open;
    }
    // The framework's own counts are sums over its sessions, closed ones included: 7 begun and 3
    // still open for the cases above.
    EXPECT_EQ(persistence.transactions().begun, total.begun);
    EXPECT_EQ(persistence.transactions().open, total.open);
    // Sessions stay on the list after the loop has dropped its pointer to them.
    EXPECT_EQ(persistence.sessions().size(), cases.size());
}

TEST_F(PersistenceTest, CloseIsRecordedAndAClosedSessionRefusesWork) {
    SessionPointer session;
    ASSERT_TRUE(persistence.pfw().createSession(session).isOk());
    ASSERT_TRUE(session->close(true).isOk());
    // The second close is refused, yet its argument is recorded: closeCalls below holds true and
    // then false, in call order.
    EXPECT_EQ(session->close(false).getCode(), HostCode::kSessionClosed);
    PersistenceSession* recorded = persistence.lastSession();
    EXPECT_TRUE(recorded->isClosed());
    EXPECT_EQ(recorded->closeCalls(), (std::vector<bool>{true, false}));
    ZEL::ZELSmartPointer<CAE::IProjectInterface> project;
    EXPECT_EQ(session->openProject(projectSpec("Bracket", 5), project).getCode(), HostCode::kSessionClosed);
    EXPECT_TRUE(project.isEmpty());
}

TEST_F(PersistenceTest, CheckOpenAnswersWhatTheModelWasGiven) {
    PersistenceModel& model = *persistence.model("Mesh");
    // The closing 0 shows that a model set to fail can be set back to succeed.
    for (int32_t code : {0, 15003, 15001, 0}) {
        model.setCheckOpenCode(code);
        EXPECT_EQ(model.pointer()->checkOpen().getCode(), code);
    }
}

TEST_F(PersistenceTest, GetSessionAnswersTheOpenSessionOfItsOwnKernelOnly) {
    auto clientPFW = lookUpPFW(world.kernel());
    std::shared_ptr<ZEL::Framework::ZELKernel_20_2> worker = ZEL::Framework::ZELKernel_20_2::create();
    // A new kernel has to be given the services before the PFW can be looked up in it.
    world.services().registerInto(worker);
    auto workerPFW = lookUpPFW(*worker);
    EXPECT_TRUE(workerPFW != clientPFW) << "each kernel has a PFW object of its own";

    SessionPointer none;
    // With no session created in this kernel yet, the call succeeds and hands back an empty
    // pointer.
    ASSERT_TRUE(workerPFW->getSession(none).isOk());
    EXPECT_TRUE(none.isEmpty());

    SessionPointer clientSession, workerSession, found;
    ASSERT_TRUE(clientPFW->createSession(clientSession).isOk());
    ASSERT_TRUE(workerPFW->createSession(workerSession).isOk());
    ASSERT_TRUE(workerPFW->getSession(found).isOk());
    EXPECT_FALSE(found != workerSession);
    // found still holds the worker's session, so this call has to overwrite it with the client's.
    ASSERT_TRUE(clientPFW->getSession(found).isOk());
    EXPECT_FALSE(found != clientSession);

    // A closed session is no longer the open one; an earlier open session of the kernel is.
    SessionPointer second;
    ASSERT_TRUE(workerPFW->createSession(second).isOk());
    ASSERT_TRUE(second->close(true).isOk());
    ASSERT_TRUE(workerPFW->getSession(found).isOk());
    EXPECT_FALSE(found != workerSession);
    ASSERT_TRUE(workerSession->close(true).isOk());
    // With both worker sessions closed the out-value is emptied, although it held workerSession
    // before the call and the client's session is still open.
    ASSERT_TRUE(workerPFW->getSession(found).isOk());
    EXPECT_TRUE(found.isEmpty());

    // Closed sessions count here too: one from the client and two from the worker, of which pfwFor
    // sees just the worker's two.
    EXPECT_EQ(persistence.sessions().size(), 3u);
    EXPECT_EQ(persistence.pfwFor(worker->getKernelId()).sessions().size(), 2u);
}

}  // namespace
}  // namespace zelhost
