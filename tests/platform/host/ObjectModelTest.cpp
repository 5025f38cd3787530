// The object model as the component reaches it: the core service and its interfaces, objects opened by
// identifier, the scenario's relations, deletion, tables, created validation objects, the interfaces each
// process type answers and the dependency manager's records.
#include <gtest/gtest.h>

#include <stdexcept>

#include "SolveTestSupport.h"
#include "zel/ZELException.h"
#include "zelhost/HostResults.h"
#include "zelhost/ObjectModel.h"
#include "zelhost/PersistenceFW.h"
#include "zelhost/StudyBuilder.h"

namespace zelhost {
namespace {

namespace EOM = ZEL::EOM;
namespace CAEData = ZEL::PersistenceFW::CAEData;

// Builds small studies with StudyBuilder, puts them into a World and checks what the object model
// answers through its interfaces. Most tests open or create an object through the core's factory,
// narrow the pointer to the interface under test, and compare the answers with the state kept by
// the host object behind it. Two helpers cover the ways a narrowing can end: answers reports a
// missing interface as false, and castFailureCode turns the exception of a failed narrowing into
// its code. A study has to be built before its objects can be found by name or its scenarios taken
// from built.
ZEL::ZELIService lookUpCore(World& world, ZEL::ZELResult_20_2& result) {
    return world.kernel().lookUp(ObjectModel::kCoreServiceName, std::nullopt, result);
}

// Narrows with attach and false, which leaves the pointer empty when the interface is missing. The
// smart pointer's constructor raises in that case, so it could not be used for a plain yes or no.
template <class I>
bool answers(const ZEL::ZELIService& service) {
    ZEL::ZELSmartPointer<I> narrowed;
    narrowed.attach(service.service, false);
    return !narrowed.isEmpty();
}

// Returns 0 when nothing was raised, so a comparison with 2010000001 fails both for a narrowing
// that succeeds and for one that fails with another code. Exceptions of other types are not caught
// and end the test.
int32_t castFailureCode(const std::function<void()>& narrowing) {
    try {
        narrowing();
    } catch (const ZEL::ZELSystemException_20& e) {
        return e.getCode();
    }
    return 0;
}

class ObjectModelTest : public ::testing::Test {
protected:
    // Keeps the BuiltStudy in the fixture, because the tests later need it to reach scenarios and
    // specifications by name.
    void build(StudyBuilder& study) { built = study.build(world); }
    ObjectModel& model() { return world.objectModel(); }
    ZEL::ZELSmartPointer<EOM::IEOMObjectFactoryInterface> factory() { return model().core().pointer(); }

    World world;
    BuiltStudy built;
};

TEST_F(ObjectModelTest, TheCoreAnswersItsFiveInterfacesUntilOneIsHiddenOrTheServiceLeftOut) {
    // Called for its effect only, as the result is dropped: this test builds no study, so the
    // object model is reached here before the kernel is asked for its core service.
    model();
    ZEL::ZELResult_20_2 result;
    ZEL::ZELIService core = lookUpCore(world, result);
    ASSERT_TRUE(result.isOk());
    EXPECT_TRUE(answers<EOM::IEOMObjectFactoryInterface>(core));
    EXPECT_TRUE(answers<EOM::IEOMDependencyManagerInterface>(core));
    EXPECT_TRUE(answers<EOM::IEOMICEnvironmentInterface>(core));
    EXPECT_TRUE(answers<EOM::IEOMProjectInterface>(core));
    EXPECT_TRUE(answers<EOM::IEOMUtilityInterface>(core));

    // The core pointer was taken before the interface is hidden, so this also shows that hiding
    // acts on pointers already handed out, not just on later look-ups.
    model().core().hideInterface<EOM::IEOMDependencyManagerInterface>();
    EXPECT_EQ(castFailureCode([&] { ZEL::ZELSmartPointer<EOM::IEOMDependencyManagerInterface> dm(core); }),
              2010000001);
    EXPECT_TRUE(answers<EOM::IEOMUtilityInterface>(core));

    // Withdrawing concerns the look-up, unlike hiding, which concerns one interface of a service
    // that can still be found.
    model().withdrawCore();
    EXPECT_TRUE(lookUpCore(world, result).isEmpty());
    model().restoreCore();
    EXPECT_FALSE(lookUpCore(world, result).isEmpty());
}

TEST_F(ObjectModelTest, OpeningAnUnknownOrDeletedIdentifierRaisesAUserExceptionNamingIt) {
    StudyBuilder study;
    study.scenario("Static1", ScenarioKind::LinearStatics).process("p1", "Process::ModesProcess");
    build(study);
    // The reference is still used for its id after the object has been deleted below, so the test
    // relies on the host object outliving its deletion.
    NodeObject& process = *model().findNamed<NodeObject>("p1");
    EXPECT_EQ(factory()->openObjectByGUID(process.id())->getObjectId(), process.id());

    // An identifier the study never gave out. The message must contain it in the form idText
    // writes, so that a failing test shows which object was asked for.
    const ZEL::ObjectId unknown{0xdead, 0xbeef};
    try {
        factory()->openObjectByGUID(unknown);
        FAIL() << "opened an unknown identifier";
    } catch (const ZEL::ZELUserException_20& e) {
        EXPECT_NE(std::string(e.what()).find(idText(unknown)), std::string::npos) << e.what();
    }

    // From here on the same identifier leads to a different message: it has to say "deleted",
    // which tells a former object from one that never existed.
    built.scenario("Static1").deleteObject(factory()->openObjectByGUID(process.id()), false);
    try {
        factory()->openObjectByGUID(process.id());
        FAIL() << "opened a deleted object";
    } catch (const ZEL::ZELUserException_20& e) {
        EXPECT_NE(std::string(e.what()).find("deleted"), std::string::npos) << e.what();
    }
}

TEST_F(ObjectModelTest, AScenariosOwnerIsItsModelWhoseCheckOpenAnswersWhatTheStudySays) {
    StudyBuilder study;
    // The list holds what checkOpen answers. The code 15003 must arrive unchanged, since the
    // caller decides what to make of it.
    study.model("Tolerated", {result(15003, "", 15003)}).scenario("Static1", ScenarioKind::LinearStatics);
    build(study);
    ZEL::ZELSmartPointer<EOM::IEOMScenarioInterface> scenario = model().scenarioPointer("Static1");

    // The scenario runner's model check: persistent object, owner, narrowed to the model, checkOpen.
    ZEL::ZELSmartPointer<CAEData::IPersistentObjectInterface> owner;
    ASSERT_TRUE(scenario->getPersistentObject()->getOwner(owner).isOk());
    ZEL::ZELSmartPointer<CAEData::IModelInterface> fromOwner(owner);
    EXPECT_EQ(fromOwner->checkOpen().getCode(), 15003);
    // The batch run's path to the same model: the object-model model's persistent object.
    ZEL::ZELSmartPointer<CAEData::IModelInterface> fromModel(scenario->getModel()->getPersistentObject());
    // The two pointers were reached along different paths, so the model behind them is compared by
    // instance identifier and not by pointer.
    EXPECT_EQ(fromModel->getInstanceID(), fromOwner->getInstanceID());
    // And the persistence framework opens the very same model by specification.
    ZEL::ZELSmartPointer<CAEData::IModelInterface> opened;
    ASSERT_TRUE(world.services()
                    .persistence()
                    .project("Project")
                    ->openModel(built.modelSpecification("Tolerated"), opened)
                    .isOk());
    EXPECT_EQ(opened->getInstanceID(), fromOwner->getInstanceID());
}

TEST_F(ObjectModelTest, SubScenariosKnowTheirParentAndAreFoundAmongItsSubScenarios) {
    StudyBuilder study;
    ScenarioBuilder parent = study.scenario("Clearance1", ScenarioKind::Clearance);
    parent.subScenario("Sub1", ScenarioKind::LinearStatics);
    parent.subScenario("Sub2", ScenarioKind::LinearStatics);
    build(study);
    // Sub2 rather than Sub1 is examined, so that a search which simply took the first entry of the
    // parent's list would be noticed.
    ZEL::ZELSmartPointer<EOM::IEOMScenarioInterface> sub2 =
        ZEL::ZELSmartPointer<EOM::IEOMScenarioInterface>(built.scenario("Sub2").scenarioInterface());

    // The kind is 2 for a scenario below another one and 0 for the one at the top, whose parent
    // pointer is empty.
    EXPECT_EQ(sub2->getParentKind(), 2);
    ZEL::ZELSmartPointer<EOM::IEOMScenarioInterface> parentPointer = sub2->getParentScenario();
    // The pointer is dereferenced next, so an empty one has to end the test here.
    ASSERT_FALSE(parentPointer.isEmpty());
    EXPECT_EQ(utf8(parentPointer->getTypeName()), "StudyManager::ClearanceScenario");
    auto siblings = parentPointer->getSubScenarios();
    ASSERT_EQ(siblings.size(), 2u);
    // Identity across interfaces of one object, as the runner tests it with the entries cast to objects.
    EXPECT_FALSE(sub2->isSameObject(ZEL::ZELSmartPointer<EOM::IEOMObjectInterface>(siblings[0])));
    // The list keeps the order in which the sub-scenarios were added: Sub1 at index 0, Sub2 at
    // index 1.
    EXPECT_TRUE(sub2->isSameObject(ZEL::ZELSmartPointer<EOM::IEOMObjectInterface>(siblings[1])));
    EXPECT_EQ(
        ZEL::ZELSmartPointer<EOM::IEOMScenarioInterface>(built.scenario("Clearance1").scenarioInterface())
            ->getParentKind(),
        0);
    EXPECT_TRUE(built.scenario("Clearance1").scenarioInterface()->getParentScenario().isEmpty());
}

TEST_F(ObjectModelTest, DeletingAnObjectTakesItOutOfEveryListThatNamesIt) {
    StudyBuilder study;
    // The last argument of the second process names its upstream process, so assemble1 is listed
    // in three places: the children of the global process data, the process identifiers in the
    // settings and the upstream list of statics1.
    study.scenario("Static1", ScenarioKind::LinearStatics)
        .process("assemble1", "Process::AssembleProcess")
        .process("statics1", "Process::LinearStaticsProcess", {}, {"assemble1"})
        .rawResultDataSet({"R1", {1}, false, 0, {}, {}, false});
    build(study);
    ScenarioObject& scenario = built.scenario("Static1");
    NodeObject& assemble = *model().findNamed<NodeObject>("assemble1");
    GlobalProcessDataObject& data = *model().globalProcessDataOf(scenario);
    SettingsObject& settings = *model().settingsOf(scenario);
    ASSERT_EQ(settings.state().processIds.size(), 2u);
    ZEL::ZELSmartPointer<EOM::IEOMAssembleProcessInterface> asAssemble(
        factory()->openObjectByGUID(assemble.id()));

    // Comes before deleteObject; the journal check at the end of the test holds the two to this
    // order.
    asAssemble->prepareDelete();
    scenario.deleteObject(factory()->openObjectByGUID(assemble.id()), false);
    scenario.deleteObject(ZEL::ZELSmartPointer<EOM::IEOMObjectInterface>(scenario.getRawResultDataSets()[0]),
                          true);

    // Of the two processes only statics1 is left in both lists, and its upstream list, which held
    // just assemble1, is empty. A leftover entry would name an object that can no longer be
    // opened.
    EXPECT_EQ(data.common().children.size(), 1u);
    EXPECT_EQ(settings.state().processIds.size(), 1u);
    EXPECT_TRUE(model().findNamed<NodeObject>("statics1")->common().upstream.empty());
    EXPECT_FALSE(scenario.hasRawResultDataSets());
    ASSERT_EQ(scenario.state().deletedObjects.size(), 2u);
    // Deletions are recorded in the order they were made, each with its flag: index 0 is the
    // process deleted with false, index 1 the result data set deleted with true.
    EXPECT_TRUE(scenario.state().deletedObjects[1].flag);
    EXPECT_EQ(assemble.state().prepareDeletes, 1);
    // The component's pointer outlives the deletion; the object model just no longer knows the object.
    EXPECT_EQ(asAssemble->getObjectId(), assemble.id());
    // A pointer that is still usable does not make the object deletable again: the second deletion
    // raises.
    EXPECT_THROW(scenario.deleteObject(ZEL::ZELSmartPointer<EOM::IEOMObjectInterface>(asAssemble), false),
                 ZEL::ZELUserException_20);
    EXPECT_TRUE(world.journal().containsInOrder(
        {"process:assemble1.prepareDelete", "scenario:Static1.deleteObject"}));
}

// Deletion finds who names an object through an index that follows the objects' changes: references made
// after an earlier deletion, in each list and from another scenario, go as well as those of the built world,
// and an object already deleted keeps its lists.
TEST_F(ObjectModelTest, DeletionFindsReferencesMadeAfterEarlierDeletionsInEveryList) {
    StudyBuilder study;
    study.scenario("A", ScenarioKind::LinearStatics)
        .process("a1", "Process::AssembleProcess")
        .process("a2", "Process::LinearStaticsProcess");
    study.scenario("B", ScenarioKind::LinearStatics).process("b1", "Process::AssembleProcess");
    build(study);
    ScenarioObject& a = built.scenario("A");
    ScenarioObject& b = built.scenario("B");
    NodeObject& a1 = *model().findNamed<NodeObject>("a1");
    NodeObject& a2 = *model().findNamed<NodeObject>("a2");
    const ZEL::ObjectId b1 = model().findNamed<NodeObject>("b1")->id();
    a.deleteObject(factory()->openObjectByGUID(a2.id()), false);

    a1.updateCommon([&](ObjectState& s) {
        s.children.push_back(b1);
        s.upstream.push_back(b1);
    });
    model().settingsOf(a)->change([&](SettingsState& s) { s.processIds.push_back(b1); });
    a.change([&](ScenarioState& s) { s.rawResultDataSets.push_back(b1); });
    a2.updateCommon([&](ObjectState& s) { s.children.push_back(b1); });
    b.deleteObject(factory()->openObjectByGUID(b1), false);

    const std::vector<ZEL::ObjectId> none;
    EXPECT_EQ(a1.common().children, none);
    EXPECT_EQ(a1.common().upstream, none);
    EXPECT_EQ(model().settingsOf(a)->state().processIds, std::vector<ZEL::ObjectId>{a1.id()});
    EXPECT_EQ(a.state().rawResultDataSets, none);
    EXPECT_EQ(model().settingsOf(b)->state().processIds, none);
    EXPECT_EQ(model().globalProcessDataOf(b)->common().children, none);
    EXPECT_EQ(model().globalProcessDataOf(a)->common().children, std::vector<ZEL::ObjectId>{a1.id()});
    EXPECT_EQ(a2.common().children, std::vector<ZEL::ObjectId>{b1});
}

// Outside the scope, a look-up by name answers the first live object of that name in the order made, through
// an index that follows deletions and renames.
TEST_F(ObjectModelTest, FindingByNameTakesTheScopeFirstThenTheFirstLiveObjectMadeOfThatName) {
    StudyBuilder study;
    study.scenario("A", ScenarioKind::LinearStatics).node("mesh", "Mesh::FEModel");
    study.scenario("B", ScenarioKind::LinearStatics).node("mesh", "Mesh::FEModel");
    build(study);
    ScenarioObject& a = built.scenario("A");
    ScenarioObject& b = built.scenario("B");
    const ModelRegistry& registry = *a.registry();
    EOMObject* meshA = registry.findByName("mesh", a.id());
    EOMObject* meshB = registry.findByName("mesh", b.id());
    ASSERT_NE(meshA, nullptr);
    ASSERT_NE(meshB, nullptr);
    ASSERT_NE(meshA, meshB);
    EXPECT_EQ(registry.findByName("mesh"), meshA);

    a.deleteObject(factory()->openObjectByGUID(meshA->id()), false);
    EXPECT_EQ(registry.findByName("mesh", a.id()), meshB);
    EXPECT_EQ(registry.findByName("mesh"), meshB);

    meshB->updateCommon([](ObjectState& s) { s.name = "grid"; });
    EXPECT_EQ(registry.findByName("mesh"), nullptr);
    EXPECT_EQ(registry.findByName("grid"), meshB);
    EXPECT_EQ(registry.findByName("nothing"), nullptr);
}

TEST_F(ObjectModelTest, TablesNumberRowsFromOneAndRefuseWritesOutsideTheirRows) {
    StudyBuilder study;
    study.scenario("Static1", ScenarioKind::LinearStatics);
    build(study);
    ZEL::ZELSmartPointer<EOM::IEOMColumnTableInterface> table(
        model().scenarioPointer("Static1")->getSimulationStatus());

    EXPECT_EQ(table->getRowCount(), 0);
    EXPECT_EQ(utf8(table->getStringCell(0, 2)), "");  // what the runner asks of an empty status table
    // addRows returns the number of the first row it added. Two rows in an empty table are 1 and
    // 2, so the answer is 1; the next row is 3.
    EXPECT_EQ(table->addRows(2), 1);
    EXPECT_EQ(table->addRows(1), 3);
    table->setStringCell(3, 2, ustring("Solving"));
    table->setInt64Cell(3, 4, 42);
    table->setQuantityCell(1, 4, {7, 259, 0.5});
    EXPECT_EQ(utf8(table->getStringCell(3, 2)), "Solving");
    EXPECT_EQ(utf8(table->getStringCell(3, 4)), "");  // not a string cell
    // getCellText renders a cell of another kind as text, where getStringCell just answered empty.
    // Of the quantity {7, 259, 0.5} only the last part, the value, appears.
    EXPECT_EQ(utf8(table->getCellText(3, 4)), "42");
    EXPECT_EQ(utf8(table->getCellText(1, 4)), "0.5");
    // With three rows these are the number just below the first, the one just past the last, and a
    // negative one. Reading from row 0 gave an empty text above, whereas writing there raises.
    for (int64_t row : {int64_t{0}, int64_t{4}, int64_t{-1}}) {
        EXPECT_THROW(table->setStringCell(row, 2, ustring("x")), ZEL::ZELSystemException_20) << row;
    }
    // The refused writes must not have added rows either.
    EXPECT_EQ(table->getRowCount(), 3);
}

TEST_F(ObjectModelTest, CreatedValidationObjectsAnswerTheirInterfacesUnderTheContainer) {
    StudyBuilder study;
    study.scenario("Wing", ScenarioKind::LinearStatics).validationContainer();
    build(study);
    ZEL::ZELSmartPointer<EOM::IEOMValidationContainerInterface> container =
        model().scenarioPointer("Wing")->getValidationContainer();
    ASSERT_FALSE(container.isEmpty());

    ZEL::ZELSmartPointer<EOM::IEOMObjectInterface> created =
        factory()->createObject(ustring("Validation::MechanismDiagonalRatios"),
                                ustring("MechanismDiagonalRatios"), container->getPersistentObject());
    // Two interfaces of the one created object: what is written through table belongs to the same
    // validation that is added to the container below.
    ZEL::ZELSmartPointer<EOM::IEOMMechanismDiagonalRatiosInterface> ratios(created);
    ZEL::ZELSmartPointer<EOM::IEOMColumnTableInterface> table(created);
    EXPECT_EQ(table->getColumnUnit(4), model().core().state().factorUnit);
    // The row number comes from addRows rather than being assumed, and the cell is read back under
    // the same number further down.
    const int64_t first = table->addRows(1);
    table->setEnumCell(first, 3, 1005);
    table->commit();
    container->addValidation(ZEL::ZELSmartPointer<EOM::IEOMValidationInterface>(created));

    ValidationContainerObject& containerObject = *model().validationContainerOf(built.scenario("Wing"));
    // Both lists are compared whole, so a duplicate would fail as well. The check has to come
    // before the second object is created under the same container.
    EXPECT_EQ(containerObject.common().children, std::vector<ZEL::ObjectId>{created->getObjectId()});
    EXPECT_EQ(containerObject.state().validations, std::vector<ZEL::ObjectId>{created->getObjectId()});
    // findAs answers with a typed host object, which gives access to the table's commit count and
    // cells; the ASSERT guards the dereferences that follow.
    auto* made = model().findAs<DiagonalRatiosObject>(created->getObjectId());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->state().table.commits, 1);
    EXPECT_EQ(made->state().table.cell(first, 3)->integer, 1005);

    ZEL::ZELSmartPointer<EOM::IEOMMechanismRigidBodyModesInterface> modes(
        factory()->createObject(ustring("Validation::MechanismRigidBodyModes"),
                                ustring("MechanismRigidBodyModes"), container->getPersistentObject()));
    EXPECT_FALSE(modes.isEmpty());
}

TEST_F(ObjectModelTest, CreateRulesAnswerAnEmptyObjectOrOneWithoutAnInterface) {
    StudyBuilder study;
    study.scenario("Wing", ScenarioKind::LinearStatics).validationContainer();
    build(study);
    auto parent = model().scenarioPointer("Wing")->getValidationContainer()->getPersistentObject();
    // The first member of a rule makes createObject answer an empty pointer, and the second lists
    // the interfaces the created object withholds. Rules are set for a type name and have to be in
    // place before createObject is called.
    model().core().setCreateRule("Validation::MechanismDiagonalRatios", {true, {}});
    model().core().setCreateRule("Validation::MechanismRigidBodyModes",
                                 {false, {ZEL::ZELInterfaceInfo<EOM::IEOMValidationInterface>::id}});

    EXPECT_TRUE(factory()
                    ->createObject(ustring("Validation::MechanismDiagonalRatios"), ustring("d"), parent)
                    .isEmpty());
    ZEL::ZELSmartPointer<EOM::IEOMObjectInterface> modes =
        factory()->createObject(ustring("Validation::MechanismRigidBodyModes"), ustring("m"), parent);
    // The object exists and answers its own specific interface; just the general validation
    // interface is withheld, so a caller fails only when it narrows to that one.
    EXPECT_TRUE(answers<EOM::IEOMMechanismRigidBodyModesInterface>(modes));
    EXPECT_FALSE(answers<EOM::IEOMValidationInterface>(modes));
}

// One row of the table below: a type name and the interfaces expected of it. The rows are filled
// by position, so a new flag in the middle would shift the meaning of the values after it without
// a compile error.
struct NodeCase {
    const char* type;
    bool process;
    bool solveModes;
    bool solveFrequency;
    bool recover;
    bool buckling;
    bool assemble;
};

// Not based on ObjectModelTest, so it has no shared helpers; the test body builds its own world
// and study for each type.
class NodeInterfacesTest : public ::testing::TestWithParam<NodeCase> {};

TEST_P(NodeInterfacesTest, EachTypeAnswersTheInterfacesOfItsKindOnly) {
    World world;
    StudyBuilder study;
    // The type under test is added through process() even when it is "Mesh::FEModel", which is no
    // process. What the object answers must therefore follow from its type and not from the way it
    // was added.
    study.scenario("S", ScenarioKind::LinearStatics)
        .process("p", GetParam().type, {}, {})
        .node("n", "Mesh::FEModel");
    study.build(world);
    EOMObject* object = world.objectModel().findNamed<EOMObject>("p");
    ASSERT_NE(object, nullptr);
    ZEL::ZELIService service;
    service.attach(object->objectInterface(), false);

    EXPECT_TRUE(answers<EOM::IEOMObjectOperationInterface>(service));
    // process stands for three interfaces that the listed types answer together or not at all:
    // this one, the transient data and the error handling.
    EXPECT_EQ(answers<EOM::IEOMJXRProcessInterface>(service), GetParam().process);
    EXPECT_EQ(answers<ZEL::JXR::Process::IProcessExtensionsTransientDataInterface>(service),
              GetParam().process);
    EXPECT_EQ(answers<ZEL::JXR::Process::IProcessExtensionsErrorHandlingInterface>(service),
              GetParam().process);
    EXPECT_EQ(answers<EOM::IEOMPAASolveModesProcessInterface>(service), GetParam().solveModes);
    EXPECT_EQ(answers<EOM::IEOMPAASolveFrequencyResponseProcessInterface>(service),
              GetParam().solveFrequency);
    EXPECT_EQ(answers<EOM::IEOMPAARecoverProcessInterface>(service), GetParam().recover);
    EXPECT_EQ(answers<EOM::IEOMPAASolveBucklingProcessInterface>(service), GetParam().buckling);
    EXPECT_EQ(answers<EOM::IEOMAssembleProcessInterface>(service), GetParam().assemble);
    // None of the types in the table is expected to answer this interface, so there is no flag for
    // it.
    EXPECT_FALSE(answers<EOM::IEOMGenerateProcessInterface>(service));
}

// In the first row process and solveModes are true and the rest false. LinearStaticsProcess has
// only the first flag set, which covers a process without a special interface, and Mesh::FEModel
// has none.
INSTANTIATE_TEST_SUITE_P(
    Types, NodeInterfacesTest,
    ::testing::Values(NodeCase{"Process::PAASolveModesProcess", true, true, false, false, false, false},
                      NodeCase{"Process::PAASolveFrequencyResponseProcess", true, false, true, false, false,
                               false},
                      NodeCase{"Process::PAARecoverProcess", true, false, false, true, false, false},
                      NodeCase{"Process::PAASolveBucklingProcess", true, false, false, false, true, false},
                      NodeCase{"Process::AssembleProcess", true, false, false, false, false, true},
                      NodeCase{"Process::LinearStaticsProcess", true, false, false, false, false, false},
                      NodeCase{"Mesh::FEModel", false, false, false, false, false, false}));

TEST_F(ObjectModelTest, UpdateAnswersTheConfiguredStatusTakesItAsNodeStatusOrRaises) {
    StudyBuilder study;
    NodeDef waiting;
    waiting.name = "waiting";
    waiting.type = "Process::ModesProcess";
    // The one configured number must turn up twice: as the return value of update and as the
    // node's status afterwards.
    waiting.updateStatus = 7;
    NodeDef failing;
    failing.name = "failing";
    failing.type = "Mesh::FEModel";
    failing.updateRaises = "mesher failed";
    study.scenario("S", ScenarioKind::Modes).process(waiting).node(failing);
    build(study);
    ZEL::PersistenceFW::CAEData::GUIDSequence ids;
    ids.append(ZEL::ObjectId{1, 2});

    ZEL::ZELSmartPointer<EOM::IEOMObjectOperationInterface> update(
        factory()->openObjectByGUID(model().findNamed<NodeObject>("waiting")->id()));
    EXPECT_EQ(update->update(11, 12, ids), 7);
    // Taken as a copy, so it has to be fetched after update has run; a copy made earlier would not
    // show the recorded call.
    NodeState state = model().findNamed<NodeObject>("waiting")->state();
    EXPECT_EQ(state.nodeStatus, 7);
    ASSERT_EQ(state.updates.size(), 1u);
    EXPECT_EQ(state.updates[0].arg1, 11u);
    EXPECT_EQ(state.updates[0].ids, (std::vector<ZEL::ObjectId>{ZEL::ObjectId{1, 2}}));

    ZEL::ZELSmartPointer<EOM::IEOMObjectOperationInterface> raising(
        factory()->openObjectByGUID(model().findNamed<NodeObject>("failing")->id()));
    // The configured text makes update raise a standard exception instead of one of the ZEL types,
    // so callers that catch only those would let it through.
    EXPECT_THROW(raising->update(0, 0, ids), std::runtime_error);
    // An update that raises returns no status to take over, and the node is expected to stand at 1
    // afterwards.
    EXPECT_EQ(model().findNamed<NodeObject>("failing")->common().nodeStatus, 1);
}

TEST_F(ObjectModelTest, ChangeEntriesComeInTheModeTheProcessIsGiven) {
    StudyBuilder study;
    study.scenario("S", ScenarioKind::Modes).process("p", "Process::ModesProcess");
    build(study);
    NodeObject& process = *model().findNamed<NodeObject>("p");
    ZEL::ZELSmartPointer<EOM::IEOMJXRProcessInterface> jxr(factory()->openObjectByGUID(process.id()));

    ZEL::ZELSmartPointer<EOM::IEOMChangeEntryInterface> entry(jxr->getProcessChangeEntry(true));
    jxr->addChangeEntry(entry);
    // The entry was fetched and given back once, so the records of both directions have to agree.
    EXPECT_EQ(process.state().changeEntriesTakenBack, process.state().changeEntriesHandedOut);

    // The mode is changed on the live object, so the jxr pointer opened earlier already follows it
    // at the next call.
    process.change([](NodeState& s) { s.changeEntryMode = ChangeEntryMode::Empty; });
    EXPECT_TRUE(jxr->getProcessChangeEntry(true).isEmpty());

    // The third way out: an entry is returned and is not empty, but narrowing it to the change
    // entry interface raises. A check for empty alone does not catch this.
    process.change([](NodeState& s) { s.changeEntryMode = ChangeEntryMode::WithoutChangeEntryInterface; });
    ZEL::ZELSmartPointer<EOM::IEOMProcessChangeEntryInterface> bare = jxr->getProcessChangeEntry(true);
    ASSERT_FALSE(bare.isEmpty());
    EXPECT_EQ(castFailureCode([&] { ZEL::ZELSmartPointer<EOM::IEOMChangeEntryInterface> narrowed(bare); }),
              2010000001);
}

TEST_F(ObjectModelTest, ClearForgetsTheLastRunButKeepsTheUserQuery) {
    StudyBuilder study;
    study.scenario("S", ScenarioKind::Modes)
        .globalProcessData({1045, 20005})
        .script()
        .transient({.hasResults = true, .noFlexibleModesFound = true, .statusText = "done"});
    build(study);
    GlobalProcessDataObject& data = *model().globalProcessDataOf(built.scenario("S"));
    ZEL::ZELSmartPointer<ZEL::JXR::Process::IProcessExtensionsTransientDataInterface> transient(
        factory()->openObjectByGUID(data.id()));
    transient->setUserQuery(world.services().userQuery().pointer());
    model().settingsOf(built.scenario("S"))->generateAsImmediate(false);
    // Secures the starting point: without it, the false expected after clear could simply mean
    // that the flag was never set.
    ASSERT_TRUE(transient->noFlexibleModesFound());

    transient->clear();

    // The flag and the status text "done" from the study are reset, while the user query set
    // through the same interface survives, so it need not be set again.
    EXPECT_FALSE(transient->noFlexibleModesFound());
    EXPECT_EQ(utf8(transient->getStatusText()), "");
    EXPECT_FALSE(data.state().transient.userQuery.isEmpty());
    // hasResults belongs to the runner's own setter, not to clear.
    EXPECT_TRUE(transient->hasResults());

    // Narrowed from the transient data pointer, as both interfaces belong to the one global
    // process data object.
    ZEL::ZELSmartPointer<EOM::IEOMGlobalProcessDataInterface> gpd(transient);
    ZEL::ZELDynamicArray<int64_t> codes = gpd->getDebugCodes();
    ASSERT_EQ(codes.count(), 2u);
    EXPECT_EQ(codes[1], 20005);
    // An array without a block is a state of its own, apart from an array with zero elements, so
    // callers have to cope with it before they read any codes.
    data.change([](GlobalProcessDataState& s) { s.debugCodesWithoutBlock = true; });
    EXPECT_FALSE(gpd->getDebugCodes().hasBlock());
}

TEST_F(ObjectModelTest, TheDependencyManagerRecordsTheRemoteExecutorWithEverythingItWasGiven) {
    StudyBuilder study;
    study.scenario("S", ScenarioKind::Modes);
    build(study);
    // The factory and the dependency manager are interfaces of the same core, so no second look-up
    // is needed.
    ZEL::ZELSmartPointer<EOM::IEOMDependencyManagerInterface> dependencies(factory());
    ZEL::ZELSequence<ZEL::ZELAny_20_2> inputs;
    inputs.append(ZEL::ZELAny_20_2(3));
    // A copy of the study's specification, changed in mode and field9, so that the values found in
    // the record later can only come from this call.
    CAEData::ModelSpecification modelDef = built.modelSpecification("Model");
    modelDef.mode = 5;
    modelDef.block.field9 = 99;
    CAEData::ProjectSpecification project = built.projectSpecification();
    project.mode = 5;
    // Makes the call answer code 8. The request is still expected in the record below, so a test
    // can refuse a remote executor and yet inspect what it was given.
    world.faults().inject("eomcore", "setRemoteExecutor", Fault::answer(ZEL::ZELResult_20_2(8, 0, 8)));

    ZEL::ZELResult_20_2 answer =
        dependencies->setRemoteExecutor(ustring("ZEL.JXR.RmtNodeExecutorSvc"), ustring(""), project, modelDef,
                                        built.scenario("S").id(), -3, inputs);
    dependencies->setBatchMode(true);
    // The model is prepared between switching batch mode on and off. The calls are recorded as
    // true, then false, so a missing switch back would be noticed.
    ZEL::ZELSmartPointer<CAEData::IModelInterface> persistenceModel(
        model().scenarioPointer("S")->getModel()->getPersistentObject());
    dependencies->prepareModel(persistenceModel);
    dependencies->setBatchMode(false);

    EXPECT_EQ(answer.getCode(), 8);
    CoreState state = model().core().state();
    ASSERT_EQ(state.remoteExecutors.size(), 1u);
    const RemoteExecutorRequest& request = state.remoteExecutors[0];
    EXPECT_EQ(request.executorService, "ZEL.JXR.RmtNodeExecutorSvc");
    EXPECT_EQ(request.channel, -3);
    EXPECT_EQ(request.scenario, built.scenario("S").id());
    EXPECT_EQ(request.project.mode, 5);
    EXPECT_EQ(request.model.block.field9, 99);
    int32_t parameter = 0;
    ASSERT_EQ(request.additionalInputs.size(), 1u);
    // The extraction answers whether the value held has the requested type, so this checks that
    // the 3 arrived as an int32 before it is compared.
    EXPECT_TRUE(request.additionalInputs[0] >>= parameter);
    EXPECT_EQ(parameter, 3);
    EXPECT_EQ(state.batchModeCalls, (std::vector<bool>{true, false}));
    ASSERT_EQ(state.preparedModels.size(), 1u);
    EXPECT_EQ(state.preparedModels[0].model, "Model");
}

TEST_F(ObjectModelTest, FaultsOnObjectOperationsRaiseAndAreJournaled) {
    StudyBuilder study;
    study.scenario("S", ScenarioKind::Modes);
    build(study);
    ZEL::ZELSmartPointer<EOM::IEOMScenarioInterface> scenario = model().scenarioPointer("S");
    // Limited to one call: the first request raises, the second returns the table. Both are
    // journaled, hence the count of 2.
    world.faults().inject("scenario:S", "getSimulationStatus", Fault::raiseUser("status gone", 1));

    EXPECT_THROW(scenario->getSimulationStatus(), ZEL::ZELUserException_20);
    EXPECT_FALSE(scenario->getSimulationStatus().isEmpty());
    EXPECT_EQ(world.journal().count("scenario:S", "getSimulationStatus"), 2u);
}

}  // namespace
}  // namespace zelhost
