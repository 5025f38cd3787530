// The scenario runner's mechanism check: the walk of the solver's chain, the mechanism entries and their
// part names, the validation objects in the host's object model, the listing and the mechanism result;
// and the case index of a solver case id.
#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <iostream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Kestrun/Kestrun.h"
#include "support/ConsoleCapture.h"
#include "zel/ZELInterfaceCatalogue.h"
#include "zel/ZELRecordIO.h"
#include "zel/host/ObjectModel.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/ObjectModel.h"
#include "zelhost/World.h"

namespace {

using ZEL::ZELResult_20_2;
using ZEL::ZELSmartPointer;
using ZEL::EOM::IEOMScenarioInterface;
using zelhost::ScenarioObject;

// The runner tells the two mechanism ids apart by how it reads their parameters. An entry with
// this id carries an unread first text, then DOF, factor, node, part name and case id.
constexpr int32_t kEntry = 10032000;
// The alternative form has four parameters in another order: node, DOF, factor, case id. It
// carries no part name, so its part stays empty unless a part-name message or a single-instance
// part representation supplies one.
constexpr int32_t kEntryAlt = 10032001;
// Its one parameter must be a UnicodeString to name parts. The same id with a std::string, or with
// no parameter, names nothing but still ends the run of entries that a later message can name.
constexpr int32_t kPartName = 504;
// The default code of the messages built here. It has to differ from 0, because the walk stops at
// an ordinary entry with code 0 and what follows it would not be read.
constexpr int32_t kMechanismCode = 7;

// The type names asked of the object factory. They serve two purposes here: to select the create
// rule for one type and to recognise the object in the core's list of created objects.
const char* const kRatiosType = "Validation::MechanismDiagonalRatios";
const char* const kRigidType = "Validation::MechanismRigidBodyModes";

// A runner in a fresh host world, held by one reference; the world outlives it.
class Host {
public:
    // The world's services and object model are brought up before the runner is constructed. The
    // first test relies on that order: straight after construction it expects the runner to have
    // its message table ids and an object factory.
    Host() {
        world.services();
        objectModel = &world.objectModel();
        kestrun = new ZEL::JXR::Kestrun(nullptr);
        held = ZELSmartPointer<ZEL::JXR::ZELIJXRKestrunInterface>(
            static_cast<ZEL::JXR::ZELIJXRKestrunInterface*>(kestrun));
    }
    // A copy would keep pointers to the object model and runner of the host it was copied from,
    // next to a world of its own.
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    zelhost::ObjectModel& model() { return *objectModel; }
    // Read from the runner and not fixed as a constant, since the host hands the id out. Messages
    // meant as solver messages are built with this value; a category header built with another
    // table id is treated as an ordinary entry.
    int32_t solverTable() const { return kestrun->solverMsgTableId; }

    // Members are destroyed in reverse order of declaration, so the reference in held is given
    // back before the world goes. Moving held above world would turn that round.
    zelhost::World world;
    zelhost::ObjectModel* objectModel = nullptr;
    // Not an owner: it gives access to the concrete class, its debug switches, table ids and
    // object factory. The reference that keeps the object alive is the one in held.
    ZEL::JXR::Kestrun* kestrun = nullptr;
    ZELSmartPointer<ZEL::JXR::ZELIJXRKestrunInterface> held;
};

// ---- Results --------------------------------------------------------------------------------------------

struct Param {
    // The kind matters to the runner, not only the value: entry fields are read from std::string
    // parameters and part names from UnicodeString ones. For example s("R3") as a DOF gives 6,
    // while u("R3") and i32(6) both give 1.
    enum class Kind { Text, UText, Int32 } kind;
    std::string text;
    int32_t number = 0;
};
Param s(std::string text) { return {Param::Kind::Text, std::move(text)}; }
Param u(std::string text) { return {Param::Kind::UText, std::move(text)}; }
Param i32(int32_t number) { return {Param::Kind::Int32, {}, number}; }

// Note the order of arguments: the helper takes table and id first and the code last, while the
// result's constructor takes the code first. A test that needs a code-0 entry must therefore pass
// the parameter list too.
ZELResult_20_2 message(int32_t table, int32_t id, std::vector<Param> params = {},
                       int32_t code = kMechanismCode) {
    ZELResult_20_2 result(code, table, id);
    for (const Param& p : params) {
        switch (p.kind) {
        case Param::Kind::Text:
            result.addParam(p.text);
            break;
        case Param::Kind::UText:
            result.addParam(icu::UnicodeString::fromUTF8(p.text));
            break;
        case Param::Kind::Int32:
            result.addParam(p.number);
            break;
        }
    }
    return result;
}

// Each entry becomes the direct inner result of the one before it, also an entry with code 0.
ZELResult_20_2 chainOf(std::vector<ZELResult_20_2> entries) {
    // Linking runs from the back, so an entry already carries its own tail when it is set into the
    // one before it. With three entries i is 2, then 1: the third goes into the second, then the
    // second into the first. A single entry is left unlinked.
    for (std::size_t i = entries.size(); i-- > 1;) entries[i - 1].setInnerZELResult(entries[i], 0, -1);
    // The list must not be empty, as front() of an empty vector is undefined. The first entry, now
    // the head of the chain, is what a test passes as the run result.
    return entries.front();
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// ---- The study ----------------------------------------------------------------------------------------

struct PartRep {
    std::string instance;
    // When set on the scenario's first part representation, its instance name replaces the part
    // name of each entry, including names given by the entry itself or by a part-name message.
    bool single = false;
};

struct StudyOptions {
    bool container = true;
    // The default is one representation that is not single, so the entries keep their own part
    // names while the mechanism result still has an instance, "Fuselage", to name.
    std::vector<PartRep> partReps{{"Fuselage", false}};
};

// Borrowed pointers into the host's object model, so a study must not be used after its host. The
// container stays null when the options leave it out, and the helpers that read validation objects
// dereference it without a check.
struct Study {
    ScenarioObject* scenario = nullptr;
    zelhost::ValidationContainerObject* container = nullptr;
};

// Names derive from the scenario's: "S" gives the part representations "S-rep0", "S-rep1" and the
// container "S-validation". One test finds its part representation again by that name, so a change
// of the pattern must be made there too.
Study makeStudy(Host& host, const std::string& name, const StudyOptions& options = {}) {
    Study study;
    study.scenario = &host.model().addScenario(name, zelhost::ScenarioKind::LinearStatics, nullptr);
    // The order is significant: the runner takes the first representation for the instance name
    // and the single-instance rule, and a later one marked single has no effect.
    for (std::size_t i = 0; i < options.partReps.size(); ++i)
        host.model().addPartRep(*study.scenario, name + "-rep" + std::to_string(i),
                                options.partReps[i].instance, options.partReps[i].single);
    if (options.container)
        study.container = &host.model().addValidationContainer(*study.scenario, name + "-validation");
    return study;
}

ScenarioObject& addSubCase(Host& host, ScenarioObject& scenario, const std::string& name,
                           std::vector<uint64_t> caseIds) {
    ScenarioObject& subCase = host.model().addSubCase(scenario, name);
    // The 3 here is a place in caseIds and not a case id, although many tests also use 3 as the
    // id. A sub-case made with {7, 3} holds both ids at this place and is the owner of either.
    subCase.change([&](zelhost::ScenarioState& state) { state.caseIds[3] = std::move(caseIds); });
    return subCase;
}

// Scenarios that only fill places in a data set's list: sub-cases of a scenario of their own, so that the
// study's sub-cases stay as each test makes them.
std::vector<std::string> fillers(Host& host, const std::string& prefix, int count) {
    // A prefix of "S" and a count of 2 give "S-filler0" and "S-filler1" under a holder named
    // "S-fillers". A second call with the same prefix would produce the same names, so tests with
    // several data sets call this once and share the list.
    ScenarioObject& holder =
        host.model().addScenario(prefix + "-fillers", zelhost::ScenarioKind::Other, nullptr);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back(prefix + "-filler" + std::to_string(i));
        host.model().addSubCase(holder, names.back());
    }
    return names;
}

// The position of a name in the scenarios list, counted from 0, is what case indexes are derived
// from. The runner looks for data sets of kind 1; other kinds are added to show that they are
// passed over. Empty counts have two forms: a block without elements, or no block at all when
// countsWithoutBlock is set.
zelhost::RawResultDataSetObject& addDataSet(Host& host, ScenarioObject& scenario, const std::string& name,
                                            int32_t kind, std::vector<std::string> scenarios,
                                            std::vector<int64_t> counts = {},
                                            bool countsWithoutBlock = false) {
    zelhost::RawResultDef spec;
    spec.name = name;
    spec.resultKind = kind;
    spec.scenarios = std::move(scenarios);
    spec.scenarioCounts = std::move(counts);
    spec.scenarioCountsWithoutBlock = countsWithoutBlock;
    return host.model().addRawResultDataSet(scenario, spec);
}

ZELSmartPointer<IEOMScenarioInterface> pointerOf(ScenarioObject& scenario) {
    return ZELSmartPointer<IEOMScenarioInterface>(scenario.scenarioInterface());
}

// ---- Running the check ------------------------------------------------------------------------------------

struct Outcome {
    // The return value of checkMechanisms, the result it wrote through its reference parameter,
    // and the console text of that call alone.
    bool found = false;
    ZELResult_20_2 result;
    std::string output;
};

Outcome check(Host& host, ScenarioObject& scenario, const ZELResult_20_2& runResult,
              ZELResult_20_2 startResult = ZELResult_20_2(99, 1, 99)) {
    // The starting result is a marker, code 99, which none of the expected results has. If
    // checkMechanisms returned without writing its result, the marker would still be there and the
    // comparison in the test would fail.
    ZELSmartPointer<IEOMScenarioInterface> pointer = pointerOf(scenario);
    Outcome outcome;
    outcome.result = startResult;
    ZELTest::captureConsole();
    try {
        outcome.found = host.kestrun->checkMechanisms(runResult, pointer, outcome.result);
    } catch (...) {
        // The captured text is fetched on this path as well, so that a captureConsole call has its
        // matching capturedConsole whether the check returns or throws. The outcome itself is lost
        // with the exception; a test that needs the text after a throw has to capture for itself.
        outcome.output = ZELTest::capturedConsole();
        throw;
    }
    outcome.output = ZELTest::capturedConsole();
    return outcome;
}

// ---- Reading the validation objects ---------------------------------------------------------------------

struct Row {
    // The fields follow the table's columns 1 to 5. The DOF is stored as an enum value, 1000 plus
    // the code from 1 to 6, so "R2" with code 5 is 1005 here but DOF=5 in the listing. The last
    // field is an index into the data set, not the solver's case id.
    std::string part;
    int64_t node = 0;
    int64_t dofEnum = 0;
    double factor = 0.0;
    int64_t caseIndex = 0;
    // Member by member, so the factor is compared exactly. That holds because the factors in the
    // expected rows, such as 0.5, 0.25 and 2.5, are exact in binary; a value like 0.1 would depend
    // on how the text was converted.
    friend bool operator==(const Row&, const Row&) = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show rows, also inside
// vectors, when a comparison fails. It has to stay in the namespace of Row to be found.
void PrintTo(const Row& row, std::ostream* out) {
    *out << "{part=\"" << row.part << "\" node=" << row.node << " dof=" << row.dofEnum
         << " factor=" << row.factor << " case=" << row.caseIndex << "}";
}

// Resolves the ids in the container's list, keeping their order. The study must have a container.
std::vector<zelhost::EOMObject*> validationsOf(Host& host, const Study& study) {
    std::vector<zelhost::EOMObject*> objects;
    for (const ZEL::ObjectId& id : study.container->state().validations)
        objects.push_back(host.model().find(id));
    return objects;
}

// Answers null when the container lists no object of the type, which tests use to show an object's
// absence. With more than one it records a failure and goes on with the last.
template <class T>
T* validationOf(Host& host, const Study& study) {
    T* found = nullptr;
    for (zelhost::EOMObject* object : validationsOf(host, study)) {
        if (auto* typed = dynamic_cast<T*>(object)) {
            EXPECT_EQ(found, nullptr) << "more than one validation object of a kind";
            found = typed;
        }
    }
    return found;
}

// The rows of the study's diagonal-ratios table, after checking the cell kinds, the quantity's unit and kind
// and that the table was committed once.
std::vector<Row> ratioRows(Host& host, const Study& study) {
    auto* ratios = validationOf<zelhost::DiagonalRatiosObject>(host, study);
    // The failure is recorded here because the empty list returned could otherwise match a test
    // that expects no rows.
    if (ratios == nullptr) {
        ADD_FAILURE() << "no diagonal-ratios object in the container";
        return {};
    }
    const zelhost::ColumnTable table = ratios->state().table;
    EXPECT_EQ(table.commits, 1);
    // A column without a unit is expected to have cells with unit 0. Comparing the cells with
    // their own column only shows that the two agree; the test that sets the core's factor unit to
    // 42 checks that the value itself arrives.
    const auto unit = table.columnUnits.find(4);
    const int16_t expectedUnit = unit != table.columnUnits.end() ? unit->second : 0;
    std::vector<Row> rows;
    // The table counts its rows from 1, and so its columns, hence the inclusive upper bound.
    for (int64_t r = 1; r <= table.rows; ++r) {
        using Kind = zelhost::CellDef::Kind;
        auto cellOf = [&](int32_t column, Kind kind) -> zelhost::Cell {
            const zelhost::Cell* cell = table.cell(r, column);
            // A missing cell is reported and replaced by an empty one, so that reading goes on and
            // further gaps in the table show up in the same run.
            if (cell == nullptr) {
                ADD_FAILURE() << "row " << r << " column " << column << " was not written";
                return {};
            }
            EXPECT_EQ(cell->kind, kind) << "row " << r << " column " << column;
            return *cell;
        };
        Row row;
        row.part = cellOf(1, Kind::String).text;
        row.node = cellOf(2, Kind::Int64).integer;
        row.dofEnum = cellOf(3, Kind::Enum).integer;
        const zelhost::Cell quantity = cellOf(4, Kind::Quantity);
        EXPECT_EQ(quantity.quantity.unit, expectedUnit) << "row " << r;
        EXPECT_EQ(quantity.quantity.kind, 259) << "row " << r;
        row.factor = quantity.quantity.value;
        row.caseIndex = cellOf(5, Kind::Int64).integer;
        rows.push_back(row);
    }
    return rows;
}

// For tests about naming, where the other columns are fixed by the input and would only clutter
// the expected values.
std::vector<std::string> partsOf(const std::vector<Row>& rows) {
    std::vector<std::string> parts;
    for (const Row& row : rows) parts.push_back(row.part);
    return parts;
}

// Counts what the factory made, whether or not it was listed in a container. An object created and
// then dropped would be missed by validationOf but is seen here.
std::size_t createdOfType(Host& host, const std::string& typeName) {
    std::size_t count = 0;
    for (const zelhost::CreatedObject& created : host.model().core().state().created)
        if (created.typeName == typeName) ++count;
    return count;
}

// The mechanism result: code and message id equal, the runner's table, one UnicodeString parameter, no chain.
void expectMechanismResult(const Host& host, const ZELResult_20_2& result, int32_t code,
                           const std::string& instance) {
    // The expected code is 3103 when the scenario has a data set of kind 1 and 3104 when it has
    // none. The parameter is the instance name of the first part representation, not the part of
    // an entry.
    EXPECT_EQ(result.getCode(), code);
    EXPECT_EQ(result.getMessageID(), code);
    EXPECT_EQ(result.getTableID(), host.kestrun->msgTableId);
    EXPECT_FALSE(result.hasInnerZELResult());
    const ZEL::ZELSequence<ZEL::ZELAny_20_2> params = result.getParams();
    // This guards the access to params[0] below. A failed ASSERT leaves only this helper, so the
    // calling test carries on with its own checks.
    ASSERT_EQ(params.size(), 1u);
    icu::UnicodeString name;
    ASSERT_TRUE(ZEL::JXR::extractUString(params[0], name));
    EXPECT_EQ(utf8(name), instance);
}

// ---- Tests
// --------------------------------------------------------------------------------------------------

TEST(MechanismCheck, HostGivesTheRunnerItsTablesAndObjectFactory) {
    // The other tests depend on this setup. Were the two table ids equal, or the object factory
    // empty, they would fail for a reason that lies in the host and not in the check.
    Host host;
    EXPECT_NE(host.kestrun->msgTableId, 0);
    EXPECT_NE(host.kestrun->solverMsgTableId, 0);
    EXPECT_NE(host.kestrun->msgTableId, host.kestrun->solverMsgTableId);
    EXPECT_FALSE(host.kestrun->objectFactory.isEmpty());
}

TEST(MechanismCheck, SuccessfulRunResultAnswersFalseAndOnlyTheTraceLineCanBeWritten) {
    struct Case {
        bool trace;
        bool print;
        const char* output;
    };
    // The listing switch alone writes nothing, since there are no mechanisms to list. Trace off
    // with print off and on, then both on, separates the effects of the two switches.
    for (const Case& c : {Case{false, false, ""}, Case{false, true, ""},
                          Case{true, true, "Kestrun::checkMechanisms: start\n"}}) {
        SCOPED_TRACE(testing::Message() << "trace " << c.trace << " print " << c.print);
        Host host;
        const Study study = makeStudy(host, "S");
        host.kestrun->debug.traceCheckMechanisms = c.trace;
        host.kestrun->debug.printMechanisms = c.print;

        // The marker result with code 99 must have been replaced by a plain success, so the result
        // is written even when the answer is false.
        const Outcome outcome = check(host, *study.scenario, ZELResult_20_2());
        EXPECT_FALSE(outcome.found);
        EXPECT_TRUE(outcome.result.isOk());
        EXPECT_TRUE(outcome.result.equals(ZELResult_20_2()));
        EXPECT_EQ(outcome.output, c.output);
        EXPECT_TRUE(study.container->state().validations.empty());
        // The journal shows that the part representations were never asked for: a successful run
        // is settled before the scenario is looked at.
        EXPECT_EQ(host.world.journal().count("scenario:S", "getSimulationPartReps"), 0u);
    }
}

TEST(MechanismCheck, ChainWithoutMechanismMessagesKeepsTheRunResultAndCreatesNothing) {
    Host host;
    const Study study = makeStudy(host, "S");
    host.kestrun->debug.traceCheckMechanisms = true;
    host.kestrun->debug.printMechanisms = true;
    const int32_t t = host.solverTable();
    // Near misses: a category header, an unrelated id, part names with no entry to name, and an id
    // close to the mechanism ids in another table. The walk must pass over them to the end without
    // taking one for a mechanism.
    const ZELResult_20_2 runResult = chainOf({
        message(t, 3000),
        message(t, 42),
        message(t, kPartName, {u("Wing")}),
        message(5, 10030000, {s("list")}),
        message(t, kPartName, {u("Tail")}),
    });

    const Outcome outcome = check(host, *study.scenario, runResult);
    EXPECT_FALSE(outcome.found);
    EXPECT_TRUE(outcome.result.equals(runResult));
    // Stronger than equality: the result handed back shares the data of the run result, so its
    // chain is still attached.
    EXPECT_EQ(outcome.result.dataHandle(), runResult.dataHandle());
    EXPECT_EQ(outcome.output, "Kestrun::checkMechanisms: start\n");
    EXPECT_TRUE(study.container->state().validations.empty());
    EXPECT_TRUE(host.model().core().state().created.empty());
    EXPECT_EQ(host.world.journal().count("scenario:S", "getSimulationPartReps"), 0u);
}

TEST(MechanismCheck, MechanismEntryReadsNodeDofFactorPartAndCaseFromItsParameters) {
    Host host;
    const Study study = makeStudy(host, "S");
    addSubCase(host, *study.scenario, "SC3", {3});
    // The two fillers take places 0 and 1 and "SC3" place 2. Case id 3 belongs to "SC3", and
    // without scenario counts the case index is the owner's place, hence 2 in the row and in the
    // listing's CaseID.
    std::vector<std::string> listed = fillers(host, "S", 2);
    listed.push_back("SC3");
    const zelhost::RawResultDataSetObject& dataSet = addDataSet(host, *study.scenario, "modes", 1, listed);
    host.kestrun->debug.printMechanisms = true;
    // A value other than 0 is needed to show that the unit comes from the core, as 0 is also what
    // a column without a unit is taken to have.
    host.model().core().change([](zelhost::CoreState& state) { state.factorUnit = 42; });

    const ZELResult_20_2 runResult = chainOf({message(
        host.solverTable(), kEntry, {s("anything"), s("R2"), s("0.5"), s("17"), s("Wing"), s("3")})});
    const Outcome outcome = check(host, *study.scenario, runResult);

    ASSERT_TRUE(outcome.found);
    expectMechanismResult(host, outcome.result, 3103, "Fuselage");
    EXPECT_EQ(ratioRows(host, study), (std::vector<Row>{{"Wing", 17, 1005, 0.5, 2}}));
    auto* rigid = validationOf<zelhost::RigidBodyModesObject>(host, study);
    ASSERT_NE(rigid, nullptr);
    EXPECT_EQ(rigid->state().rawResultDataSet, std::optional<ZEL::ObjectId>(dataSet.id()));
    EXPECT_EQ(outcome.output,
              "Kestrun::run - Mechanisms were found in the model at the following nodes\n"
              "  Part Wing  Node=17  DOF=5  Factor=0.5  CaseID=2\n");
    // Diagonal ratios first, each created under the container and listed in it.
    const std::vector<zelhost::CreatedObject> created = host.model().core().state().created;
    // The size is asserted before the elements are used. The order is part of what is checked: the
    // container's list below must hold the same two ids in the same order.
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(created[0].typeName, kRatiosType);
    EXPECT_EQ(created[0].name, "MechanismDiagonalRatios");
    EXPECT_EQ(created[1].typeName, kRigidType);
    EXPECT_EQ(created[1].name, "MechanismRigidBodyModes");
    EXPECT_EQ(created[0].parent, std::optional<ZEL::ObjectId>(study.container->id()));
    EXPECT_EQ(created[1].parent, std::optional<ZEL::ObjectId>(study.container->id()));
    EXPECT_EQ(study.container->state().validations,
              (std::vector<ZEL::ObjectId>{created[0].id, created[1].id}));
    const zelhost::ColumnTable table =
        validationOf<zelhost::DiagonalRatiosObject>(host, study)->state().table;
    ASSERT_NE(table.cell(1, 4), nullptr);
    EXPECT_EQ(table.cell(1, 4)->quantity.unit, 42);
}

TEST(MechanismCheck, AlternativeEntryHasNoPartNameUntilAPartNameMessageNamesIt) {
    struct Case {
        bool named;
        const char* part;
    };
    for (const Case& c : {Case{false, ""}, Case{true, "Tail"}}) {
        SCOPED_TRACE(c.part);
        Host host;
        const Study study = makeStudy(host, "S");
        // The case id has an owner, but no data set of kind 1 gives case index 0 and result 3104.
        ScenarioObject& owner = addSubCase(host, *study.scenario, "SC3", {3});
        addDataSet(host, *study.scenario, "statics", 2, {owner.name()});
        const int32_t t = host.solverTable();
        // Read as node 17, DOF T1, factor 2.5 and case id 3. T1 has code 1 and so gives 1001 in
        // the row.
        std::vector<ZELResult_20_2> entries{message(t, kEntryAlt, {s("17"), s("T1"), s("2.5"), s("3")})};
        if (c.named) entries.push_back(message(t, kPartName, {u("Tail")}));

        const Outcome outcome = check(host, *study.scenario, chainOf(entries));
        ASSERT_TRUE(outcome.found);
        expectMechanismResult(host, outcome.result, 3104, "Fuselage");
        EXPECT_EQ(ratioRows(host, study), (std::vector<Row>{{c.part, 17, 1001, 2.5, 0}}));
        EXPECT_EQ(validationOf<zelhost::RigidBodyModesObject>(host, study), nullptr);
        // Not only is no rigid-body object listed, none was made: without a data set of kind 1
        // there is nothing for it to refer to.
        EXPECT_EQ(createdOfType(host, kRigidType), 0u);
    }
}

TEST(MechanismCheck, DofTextsMapExactlyAndEverythingElseIsOne) {
    struct Case {
        std::optional<Param> dof;  // none: the parameter is missing
        int64_t code;
    };
    // Only the six exact texts count. Lower case, a blank before or after, an unknown axis, an
    // empty text, another parameter type and a missing parameter fall back to 1, the same code as
    // T1, so a fallback cannot be told from a real T1 in the table.
    const std::vector<Case> cases{
        {s("T1"), 1}, {s("T2"), 2}, {s("T3"), 3}, {s("R1"), 4},      {s("R2"), 5},  {s("R3"), 6},
        {s("t1"), 1}, {s("r3"), 1}, {s("T4"), 1}, {s(""), 1},        {s("R2 "), 1}, {s(" R2"), 1},
        {s("R"), 1},  {u("R3"), 1}, {i32(6), 1},  {std::nullopt, 1},
    };
    Host host;
    const Study study = makeStudy(host, "S");
    host.kestrun->debug.printMechanisms = true;
    std::vector<ZELResult_20_2> entries;
    std::string expectedListing =
        "Kestrun::run - Mechanisms were found in the model at the following nodes\n";
    std::vector<Row> expectedRows;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The case's index serves as the node number, which ties a row to its case when a
        // comparison fails. Case 4, "R2", is expected as node 4 with 1005 in the table and as
        // "Node=4  DOF=5" in the listing.
        std::vector<Param> params{s(std::to_string(i))};
        if (cases[i].dof) params.push_back(*cases[i].dof);
        entries.push_back(message(host.solverTable(), kEntryAlt, params));
        expectedRows.push_back({"", static_cast<int64_t>(i), 1000 + cases[i].code, 0.0, 0});
        expectedListing += "  Part   Node=" + std::to_string(i) + "  DOF=" + std::to_string(cases[i].code) +
                           "  Factor=0  CaseID=0\n";
    }

    const Outcome outcome = check(host, *study.scenario, chainOf(entries));
    ASSERT_TRUE(outcome.found);
    EXPECT_EQ(ratioRows(host, study), expectedRows);
    EXPECT_EQ(outcome.output, expectedListing);
}

TEST(MechanismCheck, MissingOrMistypedParametersGiveTheFieldDefaults) {
    struct Case {
        const char* name;
        int32_t messageId;
        std::vector<Param> params;
        Row row;
        // Needed beside the expected row because index 0 is ambiguous: it may mean that no lookup
        // was made or that a lookup found no owner.
        bool caseLookedUp;
    };
    // Case id 3 belongs to the sub-case at place 4 of the data set: any lookup that is made shows as 4.
    const std::vector<Case> cases{
        {"all six, as a control",
         kEntry,
         {s("x"), s("R1"), s("1.5"), s("9"), s("Wing"), s("3")},
         {"Wing", 9, 1004, 1.5, 4},
         true},
        {"only two", kEntry, {s("x"), s("R3")}, {"", 0, 1006, 0.0, 0}, false},
        {"none", kEntry, {}, {"", 0, 1001, 0.0, 0}, false},
        {"five, no case id",
         kEntry,
         {s("x"), s("T2"), s("0.25"), s("8"), s("Rib")},
         {"Rib", 8, 1002, 0.25, 0},
         false},
        {"other types",
         kEntry,
         {i32(0), u("R2"), u("0.5"), i32(17), u("Wing"), i32(3)},
         {"", 0, 1001, 0.0, 0},
         false},
        {"alternative, three", kEntryAlt, {s("17"), s("R1"), s("1.5")}, {"", 17, 1004, 1.5, 0}, false},
        {"alternative, case id of another type",
         kEntryAlt,
         {s("17"), s("R1"), s("1.5"), u("3")},
         {"", 17, 1004, 1.5, 0},
         false},
        {"alternative, all four",
         kEntryAlt,
         {s("17"), s("R1"), s("1.5"), s("3")},
         {"", 17, 1004, 1.5, 4},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        const Study study = makeStudy(host, "S");
        addSubCase(host, *study.scenario, "SC3", {3});
        std::vector<std::string> listed = fillers(host, "S", 4);
        listed.push_back("SC3");
        addDataSet(host, *study.scenario, "modes", 1, listed);

        const Outcome outcome =
            check(host, *study.scenario, chainOf({message(host.solverTable(), c.messageId, c.params)}));
        ASSERT_TRUE(outcome.found);
        EXPECT_EQ(ratioRows(host, study), (std::vector<Row>{c.row}));
        // A lookup asks the scenario for its sub-cases once. A missing case id, or one that is not
        // a std::string, must not start a lookup with a default id, and only the journal can show
        // that.
        EXPECT_EQ(host.world.journal().count("scenario:S", "getSubCases"), c.caseLookedUp ? 1u : 0u);
    }
}

TEST(MechanismCheck, PartNameMessagesNameTheEntriesSinceThePreviousOne) {
    // E: an entry without a part name; O: an entry naming its own part "Own"; P<x>: 504 with the
    // UnicodeString x; S<x>: 504 with the std::string x; N: 504 without parameters.
    struct Case {
        std::vector<std::string> sequence;
        std::vector<std::string> parts;
    };
    // A part-name message works backwards, over the entries since the previous such message. In
    // the first case "P" names two entries and "Q" the third. A name that comes before the entries
    // is not carried forward, an entry after the last message stays unnamed, and a message
    // replaces even the name an entry gave itself: O, E, P yields "P" twice.
    const std::vector<Case> cases{
        {{"E", "E", "PP", "E", "PQ"}, {"P", "P", "Q"}},
        {{"PX", "E", "E"}, {"", ""}},
        {{"PX", "E", "PY"}, {"Y"}},
        {{"E", "SX", "E", "PY"}, {"", "Y"}},
        {{"E", "N", "E", "PY"}, {"", "Y"}},
        {{"E", "PP", "PQ", "E"}, {"P", ""}},
        {{"O", "E"}, {"Own", ""}},
        {{"O", "E", "PP"}, {"P", "P"}},
        {{"E", "E"}, {"", ""}},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& token : c.sequence) label += token + " ";
        SCOPED_TRACE(label);
        Host host;
        const Study study = makeStudy(host, "S");
        const int32_t t = host.solverTable();
        std::vector<ZELResult_20_2> entries;
        for (const std::string& token : c.sequence) {
            // For a one-letter token this is an empty string, as substr accepts a position equal
            // to the length. An empty token would throw, so a sequence must not contain one.
            const std::string name = token.substr(1);
            switch (token[0]) {
            case 'E':
                // No data set is added in this test, so the case index is 0 whatever the case id.
                entries.push_back(message(t, kEntryAlt, {s("1"), s("T1"), s("1.0"), s("0")}));
                break;
            case 'O':
                entries.push_back(message(t, kEntry, {s(""), s("T1"), s("1.0"), s("1"), s("Own"), s("0")}));
                break;
            case 'P':
                entries.push_back(message(t, kPartName, {u(name)}));
                break;
            case 'S':
                entries.push_back(message(t, kPartName, {s(name)}));
                break;
            case 'N':
                entries.push_back(message(t, kPartName));
                break;
            }
        }
        const Outcome outcome = check(host, *study.scenario, chainOf(entries));
        ASSERT_TRUE(outcome.found);
        EXPECT_EQ(partsOf(ratioRows(host, study)), c.parts);
    }
}

TEST(MechanismCheck, SingleInstancePartRepNamesEveryEntryAfterItsInstance) {
    struct Case {
        std::vector<PartRep> partReps;
        std::vector<std::string> parts;
        const char* instance;
    };
    // In the first case the single representation overrides "Wing" and "Tail" and also fills the
    // unnamed third entry. In the second the single one comes after another and is ignored, so the
    // names from the chain remain and the last entry has none. The result names the first
    // representation in both.
    const std::vector<Case> cases{
        {{{"Fuselage", true}}, {"Fuselage", "Fuselage", "Fuselage"}, "Fuselage"},
        {{{"Fuselage", false}, {"Other", true}}, {"Wing", "Tail", ""}, "Fuselage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instance);
        Host host;
        StudyOptions options;
        options.partReps = c.partReps;
        const Study study = makeStudy(host, "S", options);
        const int32_t t = host.solverTable();
        const ZELResult_20_2 runResult = chainOf({
            message(t, kEntry, {s(""), s("T1"), s("1"), s("1"), s("Wing"), s("0")}),
            message(t, kPartName, {u("Wing")}),
            message(t, kEntryAlt, {s("2"), s("T2"), s("2")}),
            message(t, kPartName, {u("Tail")}),
            message(t, kEntryAlt, {s("3"), s("T3"), s("3")}),
        });
        const Outcome outcome = check(host, *study.scenario, runResult);
        ASSERT_TRUE(outcome.found);
        expectMechanismResult(host, outcome.result, 3104, c.instance);
        EXPECT_EQ(partsOf(ratioRows(host, study)), c.parts);
    }
}

TEST(MechanismCheck, CategoryHeadersOfTheSolverTableStandForTheirInnerResult) {
    // An inner entry with code 0 would end the walk: only a header of the solver table gets it examined.
    // t: the solver table, o: another table.
    using Chain = ZELResult_20_2 (*)(int32_t t, int32_t o);
    struct Case {
        const char* name;
        Chain chain;
        bool found;
        std::size_t rows;
    };
    // Static, so that the lambdas in the table can use it without a capture; with a capture they
    // would not convert to the plain function pointer type Chain.
    static const auto quiet = [](int32_t table) {
        return message(table, kEntryAlt, {s("5"), s("R1"), s("1")}, 0);
    };
    static const auto loud = [](int32_t table) {
        return message(table, kEntryAlt, {s("6"), s("R2"), s("2")});
    };
    // A header hands over just the entry directly inside it, whatever that entry's code. In the
    // last case 1000 yields the loud entry and 2000 the quiet one despite its code 0, which makes
    // two rows. With 1000, 2000, quiet the second header is used up as the content of the first,
    // so the quiet entry is met as an ordinary one and ends the walk.
    const std::vector<Case> cases{
        {"solver header, mechanism inside",
         [](int32_t t, int32_t) {
             return chainOf({message(t, 3000), loud(t)});
         },
         true, 1},
        {"solver header, code-0 mechanism inside",
         [](int32_t t, int32_t) {
             return chainOf({message(t, 6000), quiet(t)});
         },
         true, 1},
        {"header of another table, code-0 mechanism inside",
         [](int32_t t, int32_t o) {
             return chainOf({message(o, 3000), quiet(t)});
         },
         false, 0},
        {"header inside a header is an ordinary entry",
         [](int32_t t, int32_t) {
             return chainOf({message(t, 1000), message(t, 2000), quiet(t)});
         },
         false, 0},
        {"not a header id",
         [](int32_t t, int32_t) {
             return chainOf({message(t, 3500), quiet(t)});
         },
         false, 0},
        {"mechanism, then a code-0 mechanism outside a header",
         [](int32_t t, int32_t) {
             return chainOf({loud(t), quiet(t)});
         },
         true, 1},
        {"mechanism of another table is found",
         [](int32_t, int32_t o) {
             return chainOf({message(o, 3000), loud(o)});
         },
         true, 1},
        {"two headers, each with a mechanism",
         [](int32_t t, int32_t) {
             return chainOf({message(t, 1000), loud(t), message(t, 2000), quiet(t)});
         },
         true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        const Study study = makeStudy(host, "S");
        // Any id that differs from the solver table's would do for the other table. Header ids
        // count only in the solver table, while mechanism ids are recognised in either.
        const ZELResult_20_2 runResult = c.chain(host.solverTable(), host.solverTable() + 1000);
        const Outcome outcome = check(host, *study.scenario, runResult);
        EXPECT_EQ(outcome.found, c.found);
        if (c.found) {
            EXPECT_EQ(ratioRows(host, study).size(), c.rows);
        } else {
            EXPECT_TRUE(outcome.result.equals(runResult));
            EXPECT_TRUE(study.container->state().validations.empty());
        }
    }
}

TEST(MechanismCheck, RigidBodyModesTakeTheLastDataSetOfKindOneAndCaseIndexesTheFirst) {
    Host host;
    const Study study = makeStudy(host, "S");
    addSubCase(host, *study.scenario, "SC3", {3});
    const std::vector<std::string> fill = fillers(host, "S", 3);
    // The owner sits at a different place in each data set: 2, 1, 3 and 0 in the order they are
    // added. Index 1 in the row can therefore come only from "A", the first of kind 1, while the
    // rigid-body object must refer to "B", the last of that kind.
    addDataSet(host, *study.scenario, "before", 2, {fill[0], fill[1], "SC3"});
    addDataSet(host, *study.scenario, "A", 1, {fill[0], "SC3"});
    const zelhost::RawResultDataSetObject& b =
        addDataSet(host, *study.scenario, "B", 1, {fill[0], fill[1], fill[2], "SC3"});
    addDataSet(host, *study.scenario, "after", 2, {"SC3"});

    const Outcome outcome =
        check(host, *study.scenario,
              chainOf({message(host.solverTable(), kEntryAlt, {s("1"), s("T1"), s("1"), s("3")})}));
    ASSERT_TRUE(outcome.found);
    expectMechanismResult(host, outcome.result, 3103, "Fuselage");
    EXPECT_EQ(ratioRows(host, study), (std::vector<Row>{{"", 1, 1001, 1.0, 1}}));
    auto* rigid = validationOf<zelhost::RigidBodyModesObject>(host, study);
    ASSERT_NE(rigid, nullptr);
    EXPECT_EQ(rigid->state().rawResultDataSet, std::optional<ZEL::ObjectId>(b.id()));
}

TEST(MechanismCheck, CaseIndexFollowsTheOwnersPlaceAndTheScenarioCounts) {
    struct Case {
        const char* name;
        std::vector<int> ownerAt;  // places of the owner in the data set's scenarios
        std::size_t length;        // the length of that list
        std::vector<int64_t> counts;
        bool countsWithoutBlock;
        int64_t caseIndex;
    };
    // With counts, the owner's last place is compared with the running sums and the index of the
    // first sum above it is the answer. Counts (2,3,4) have sums 2, 5, 9, so place 5 gives index
    // 2; with (2,3) no sum exceeds 5 and the answer is 0. Counts (-2,4) have sums -2 and 2, so
    // place 1 gives index 1. Without counts the owner's first place is the answer.
    const std::vector<Case> cases{
        {"counts (2,3), owner at 1 and 4: position 4", {1, 4}, 5, {2, 3}, false, 1},
        {"counts (2,3), owner at 1 only", {1}, 5, {2, 3}, false, 0},
        {"counts (2,3), owner not among the scenarios: position 0", {}, 5, {2, 3}, false, 0},
        {"counts (2,3,4), owner at 5", {5}, 6, {2, 3, 4}, false, 2},
        {"counts (2,3), owner at 5 beyond every sum", {5}, 6, {2, 3}, false, 0},
        {"counts (0,0,3), owner at 0", {0}, 3, {0, 0, 3}, false, 2},
        {"counts (-2,4): signed sums", {1}, 3, {-2, 4}, false, 1},
        {"counts without a block: first place", {2, 4}, 5, {}, true, 2},
        {"counts with a block and no elements: first place", {2, 4}, 5, {}, false, 2},
        {"counts without a block, owner not among the scenarios", {}, 3, {}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        const Study study = makeStudy(host, "S");
        // The id looked up is the second one, so the search must go through the sub-case's ids and
        // not stop at the first.
        addSubCase(host, *study.scenario, "SC3", {7, 3});
        std::vector<std::string> listed = fillers(host, "S", static_cast<int>(c.length));
        // The places index the vector without a bounds check, so each must be below the length
        // given in the same case.
        for (int place : c.ownerAt) listed[static_cast<std::size_t>(place)] = "SC3";
        addDataSet(host, *study.scenario, "modes", 1, listed, c.counts, c.countsWithoutBlock);

        EXPECT_EQ(host.kestrun->findRawResultEntry(3, pointerOf(*study.scenario)), c.caseIndex);
    }
}

TEST(MechanismCheck, CaseIdWithoutOwnerOrWithoutDataSetOfKindOneGivesZero) {
    struct Case {
        const char* name;
        int64_t caseId;
        int32_t kind;
        int64_t caseIndex;
    };
    // The list holds a filler at 0, "SC-max" at 1, "SC3" at 2 and "SC3-again" at 3 and 4. Id 3
    // must give 2; an answer of 3 or 4 would mean that the later sub-case was taken as owner. The
    // id -1 converts to the largest uint64 and matches "SC-max" at place 1.
    const std::vector<Case> cases{
        {"owned case id, as a control", 3, 1, 2},
        {"no sub-case holds the case id", 4, 1, 0},
        {"no data set of kind 1", 3, 2, 0},
        {"case id compared as a 64-bit value", -1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        const Study study = makeStudy(host, "S");
        addSubCase(host, *study.scenario, "SC-max", {std::numeric_limits<uint64_t>::max()});
        addSubCase(host, *study.scenario, "SC3", {3});
        // A later sub-case holding the same id is not the owner.
        addSubCase(host, *study.scenario, "SC3-again", {3});
        const std::vector<std::string> fill = fillers(host, "S", 1);
        addDataSet(host, *study.scenario, "modes", c.kind,
                   {fill[0], "SC-max", "SC3", "SC3-again", "SC3-again"});

        EXPECT_EQ(host.kestrun->findRawResultEntry(c.caseId, pointerOf(*study.scenario)), c.caseIndex);
    }
}

TEST(MechanismCheck, WithoutValidationContainerNothingIsCreatedAndTheResultStands) {
    for (const bool withDataSet : {true, false}) {
        SCOPED_TRACE(withDataSet ? "with a data set of kind 1" : "without");
        Host host;
        StudyOptions options;
        options.container = false;
        const Study study = makeStudy(host, "S", options);
        // The data set lists no scenarios: its presence alone decides between 3103 and 3104. The
        // study has no container here, so the helpers that read validation objects must not be
        // called.
        if (withDataSet) addDataSet(host, *study.scenario, "modes", 1, {});

        const Outcome outcome =
            check(host, *study.scenario,
                  chainOf({message(host.solverTable(), kEntryAlt, {s("1"), s("T1"), s("1")})}));
        ASSERT_TRUE(outcome.found);
        expectMechanismResult(host, outcome.result, withDataSet ? 3103 : 3104, "Fuselage");
        EXPECT_TRUE(host.model().core().state().created.empty());
    }
}

TEST(MechanismCheck, ScenarioWithoutPartRepsRaisesAFrameworkExceptionNamingWhatIsMissing) {
    Host host;
    StudyOptions options;
    options.partReps.clear();
    const Study study = makeStudy(host, "S", options);
    host.kestrun->debug.printMechanisms = true;
    const ZELResult_20_2 runResult =
        chainOf({message(host.solverTable(), kEntryAlt, {s("1"), s("T1"), s("1")})});

    // The capture is done here and not through check(), because the console text is needed after
    // the exception.
    ZELTest::captureConsole();
    ZELSmartPointer<IEOMScenarioInterface> pointer = pointerOf(*study.scenario);
    ZELResult_20_2 mechanismResult;
    try {
        host.kestrun->checkMechanisms(runResult, pointer, mechanismResult);
        ADD_FAILURE() << "no exception";
    } catch (const ZEL::ZELSystemException_20& error) {
        // A framework exception, so that the run's frame turns it into its 3101.
        EXPECT_EQ(error.getCode(), ZEL::JXR::SERVICE_UNAVAILABLE);
        EXPECT_NE(std::string(error.what()).find("a simulation part representation of the scenario"),
                  std::string::npos)
            << error.what();
    }
    // The listing is switched on, yet nothing was written or created: the missing part
    // representation is noticed before the check has any visible effect.
    EXPECT_EQ(ZELTest::capturedConsole(), "");
    EXPECT_TRUE(study.container->state().validations.empty());
    EXPECT_TRUE(host.model().core().state().created.empty());
}

TEST(MechanismCheck, FactoryAnsweringNoObjectSkipsThatValidationObject) {
    for (const char* emptyType : {kRatiosType, kRigidType}) {
        SCOPED_TRACE(emptyType);
        Host host;
        const Study study = makeStudy(host, "S");
        // A data set of kind 1 is needed so that both validation objects would normally be made.
        // Leaving one out must not stop the other or change the mechanism result.
        addDataSet(host, *study.scenario, "modes", 1, {});
        zelhost::CreateRule rule;
        rule.answerEmpty = true;
        host.model().core().setCreateRule(emptyType, rule);

        const Outcome outcome =
            check(host, *study.scenario,
                  chainOf({message(host.solverTable(), kEntryAlt, {s("4"), s("T2"), s("2")})}));
        ASSERT_TRUE(outcome.found);
        expectMechanismResult(host, outcome.result, 3103, "Fuselage");
        // Compared as std::string, since both sides are character pointers and == between them
        // would compare addresses.
        const bool ratiosEmpty = std::string(emptyType) == kRatiosType;
        EXPECT_EQ(validationsOf(host, study).size(), 1u);
        EXPECT_EQ(validationOf<zelhost::DiagonalRatiosObject>(host, study) == nullptr, ratiosEmpty);
        EXPECT_EQ(validationOf<zelhost::RigidBodyModesObject>(host, study) == nullptr, !ratiosEmpty);
        if (!ratiosEmpty) {
            EXPECT_EQ(ratioRows(host, study), (std::vector<Row>{{"", 4, 1002, 2.0, 0}}));
        }
    }
}

TEST(MechanismCheck, CreatedObjectWithoutTheNarrowedInterfaceRaisesTheCastFailure) {
    struct Case {
        const char* type;
        ZEL::ZELUUID hidden;
        const char* interfaceName;
        std::size_t validationsBefore;  // listed in the container before the failure
    };
    // The counts follow from the order of creation. A failure on the diagonal-ratios object leaves
    // the container empty; a failure on the rigid-body object comes after the ratios object has
    // been listed, and that entry is not taken back.
    const std::vector<Case> cases{
        {kRatiosType, ZEL::ZELInterfaceInfo<ZEL::EOM::IEOMMechanismDiagonalRatiosInterface>::id,
         "ZEL.EOM.IEOMMechanismDiagonalRatios", 0},
        {kRatiosType, ZEL::ZELInterfaceInfo<ZEL::EOM::IEOMValidationInterface>::id, "ZEL.EOM.IEOMValidation",
         0},
        {kRigidType, ZEL::ZELInterfaceInfo<ZEL::EOM::IEOMMechanismRigidBodyModesInterface>::id,
         "ZEL.EOM.IEOMMechanismRigidBodyModes", 1},
        {kRigidType, ZEL::ZELInterfaceInfo<ZEL::EOM::IEOMValidationInterface>::id, "ZEL.EOM.IEOMValidation",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " without " + c.interfaceName);
        Host host;
        const Study study = makeStudy(host, "S");
        addDataSet(host, *study.scenario, "modes", 1, {});
        zelhost::CreateRule rule;
        rule.hiddenInterfaces.push_back(c.hidden);
        host.model().core().setCreateRule(c.type, rule);
        const ZELResult_20_2 runResult =
            chainOf({message(host.solverTable(), kEntryAlt, {s("1"), s("T1"), s("1")})});

        try {
            check(host, *study.scenario, runResult);
            ADD_FAILURE() << "no exception";
        } catch (const ZEL::ZELSystemException_20& failure) {
            // The message names the service interface the factory answers with and the interface
            // that was wanted, so the text tells which of the two narrowings failed for the type.
            EXPECT_EQ(failure.getCode(), 2010000001);
            EXPECT_EQ(std::string(failure.what()),
                      std::string("Cast from interface ZEL.ZELIService to ") + c.interfaceName +
                          " failed. Object does not implement the desired interface.");
        }
        EXPECT_EQ(study.container->state().validations.size(), c.validationsBefore);
    }
}

TEST(MechanismCheck, PartRepWithoutInstanceNamesNoPart) {
    Host host;
    StudyOptions options;
    options.partReps = {{"Fuselage", true}};
    const Study study = makeStudy(host, "S", options);
    // The representation stays marked single but loses its instance. The single-instance rule
    // still applies and gives an empty name, which is why the "Wing" message below has no effect,
    // and the result keeps its one parameter as an empty text.
    host.model().findNamed<zelhost::PartRepObject>("S-rep0")->change(
        [](zelhost::PartRepState& state) { state.instance.reset(); });
    const int32_t t = host.solverTable();
    const ZELResult_20_2 runResult =
        chainOf({message(t, kEntryAlt, {s("1"), s("T1"), s("1")}), message(t, kPartName, {u("Wing")})});

    const Outcome outcome = check(host, *study.scenario, runResult);
    ASSERT_TRUE(outcome.found);
    expectMechanismResult(host, outcome.result, 3104, "");
    EXPECT_EQ(partsOf(ratioRows(host, study)), (std::vector<std::string>{""}));
}

TEST(MechanismCheck, MissingScenarioOrObjectFactoryRaisesInsteadOfCrashing) {
    for (const bool emptyScenario : {true, false}) {
        SCOPED_TRACE(emptyScenario ? "no scenario" : "no object factory");
        Host host;
        const Study study = makeStudy(host, "S");
        if (!emptyScenario) host.kestrun->objectFactory.reset();
        // Left empty for the first round, which tests the missing scenario. In the second round
        // the scenario is valid and only the object factory is missing.
        ZELSmartPointer<IEOMScenarioInterface> pointer;
        if (!emptyScenario) pointer = pointerOf(*study.scenario);
        const ZELResult_20_2 runResult =
            chainOf({message(host.solverTable(), kEntryAlt, {s("1"), s("T1"), s("1")})});
        ZELResult_20_2 mechanismResult;
        try {
            host.kestrun->checkMechanisms(runResult, pointer, mechanismResult);
            ADD_FAILURE() << "no exception";
        } catch (const ZEL::ZELSystemException_20& failure) {
            EXPECT_EQ(failure.getCode(), ZEL::JXR::SERVICE_UNAVAILABLE);
        }
        EXPECT_TRUE(study.container->state().validations.empty());
        // The case lookup treats an empty scenario differently from the check: it answers 0 and
        // does not raise.
        EXPECT_EQ(host.kestrun->findRawResultEntry(3, ZELSmartPointer<IEOMScenarioInterface>()), 0);
    }
}

TEST(MechanismCheck, ListingWritesTheFactorInTheStreamsCurrentFormat) {
    struct Case {
        const char* factor;
        bool fixedTwo;
        const char* written;
    };
    // The default stream format has six significant digits, so 123456789 is written as
    // 1.23457e+08. With fixed notation and two decimals the same value becomes 123456789.00. The
    // runner must leave the stream's settings alone for both to come out.
    const std::vector<Case> cases{
        {"0.5", false, "0.5"},
        {"2", false, "2"},
        {"1e-7", false, "1e-07"},
        {"123456789", false, "1.23457e+08"},
        {"-0.125", false, "-0.125"},
        {"0.5", true, "0.50"},
        {"123456789", true, "123456789.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor);
        Host host;
        const Study study = makeStudy(host, "S");
        addSubCase(host, *study.scenario, "SC3", {3});
        const std::vector<std::string> fill = fillers(host, "S", 2);
        addDataSet(host, *study.scenario, "modes", 1, {fill[0], fill[1], "SC3"});
        host.kestrun->debug.printMechanisms = true;
        const ZELResult_20_2 runResult = chainOf({
            message(host.solverTable(), kEntry, {s(""), s("R2"), s(c.factor), s("17"), s("Wing"), s("3")}),
            message(host.solverTable(), kEntryAlt, {s("-4"), s("R3"), s("1"), s("99")}),
        });

        // std::cout is shared by the whole test program, so its settings are saved here and put
        // back after the check on both the normal and the throwing path. Otherwise the fixed
        // format would carry over into the next case and into other tests.
        const std::ios_base::fmtflags flags = std::cout.flags();
        const std::streamsize precision = std::cout.precision();
        if (c.fixedTwo) std::cout << std::fixed << std::setprecision(2);
        Outcome outcome;
        try {
            outcome = check(host, *study.scenario, runResult);
        } catch (...) {
            std::cout.flags(flags);
            std::cout.precision(precision);
            throw;
        }
        std::cout.flags(flags);
        std::cout.precision(precision);

        ASSERT_TRUE(outcome.found);
        EXPECT_EQ(outcome.output,
                  std::string("Kestrun::run - Mechanisms were found in the model at the following nodes\n"
                              "  Part Wing  Node=17  DOF=5  Factor=") +
                      c.written + "  CaseID=2\n  Part   Node=-4  DOF=6  Factor=" +
                      (c.fixedTwo ? "1.00" : "1") + "  CaseID=0\n");
    }
}

}  // namespace
