// ZEL::JXR::Kestrun::checkMechanisms and findRawResultEntry: the solver's mechanism messages turned into
// validation objects and the mechanism result, and a solver case id turned into a data-set case index.
#include <cstddef>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <unicode/ustream.h>

#include "Kestrun/Kestrun.h"
#include "Kestrun/ResultChaining.h"
#include "component/ConsoleOutput.h"
#include "zel/ZELRecordIO.h"
#include "zel/ZELStringUtility.h"
#include "zel/host/ObjectModel.h"

namespace ZEL::JXR {

namespace {

using EOM::IEOMRawResultDataSetInterface;
using EOM::IEOMScenarioInterface;

constexpr int32_t kMechanismPartName = 504;  // MECHANISM_PART_NAME
constexpr int32_t kResultKindMechanisms = 1;
// Added to a degree-of-freedom code to form the table's enum value: code 1 (T1) is written as 1001
// and code 6 (R3) as 1006.
constexpr int32_t kEnumBase = 1000;
constexpr int16_t kFactorQuantityKind = 259;

const icu::UnicodeString kDiagonalRatiosType("Validation::MechanismDiagonalRatios");
const icu::UnicodeString kDiagonalRatiosName("MechanismDiagonalRatios");
const icu::UnicodeString kRigidBodyModesType("Validation::MechanismRigidBodyModes");
const icu::UnicodeString kRigidBodyModesName("MechanismRigidBodyModes");

// Where a mechanism message keeps its fields among its parameters; -1: the message has no such field.
struct MechanismLayout {
    // The message id selects the row; the five members after it are zero-based positions in that
    // message's parameter list.
    int32_t messageId;
    int node;
    int dof;
    int factor;
    int partName;
    int caseId;
};

// In the first layout the parameters run dof at 1, factor at 2, node at 3, part name at 4 and case
// id at 5. The second layout has no part name, so its entries depend on a later part-name message
// or on a single-instance part rep for one.
constexpr MechanismLayout kMechanismLayouts[] = {
    {10032000, 3, 1, 2, 4, 5},   // MECHANISM_ENTRY
    {10032001, 0, 1, 2, -1, 3},  // MECHANISM_ENTRY_ALT
};

// Doubles as the test for a mechanism message: null means that the id is not in the table. The
// pointer refers to the static table, so it stays valid and must not be freed.
const MechanismLayout* layoutOf(int32_t messageId) {
    for (const MechanismLayout& layout : kMechanismLayouts)
        if (layout.messageId == messageId) return &layout;
    return nullptr;
}

struct MechanismEntry {
    icu::UnicodeString partName;
    int64_t node = 0;
    // The default equals the code for T1, which is also what dofCode answers for a text it does
    // not know. A missing and an unknown degree of freedom therefore look the same in the output.
    int64_t dof = 1;
    double factor = 0.0;
    // Holds the index that findRawResultEntry answers, not the solver's own case id. It stays 0
    // when the message has no readable case id.
    int64_t caseIndex = 0;
};

// A parameter that is missing, of another type or malformed reads as absent: the field keeps its default.
template <class Text, class Extract>
bool readParam(const ZELSequence<ZELAny_20_2>& params, int index, Text& out, Extract extract) {
    // The negative check comes first because the layout's -1 would turn into a huge index once
    // cast to size_t.
    if (index < 0 || static_cast<std::size_t>(index) >= params.size()) return false;
    // Only the extraction is guarded here. Number conversions and case lookups that callers make
    // with the extracted text run outside this catch, so an exception from those reaches the
    // caller.
    try {
        return extract(params[static_cast<std::size_t>(index)], out);
    } catch (const ZELException_20&) {
        return false;
    }
}

bool readText(const ZELSequence<ZELAny_20_2>& params, int index, std::string& out) {
    return readParam(params, index, out,
                     [](const ZELAny_20_2& any, std::string& text) { return extractString(any, text); });
}

bool readUText(const ZELSequence<ZELAny_20_2>& params, int index, icu::UnicodeString& out) {
    return readParam(params, index, out, [](const ZELAny_20_2& any, icu::UnicodeString& text) {
        return extractUString(any, text);
    });
}

// The comparison is exact, so case and blanks count: "T1" gives 1, "R1" gives 4 and "R3" gives 6.
// Any other text gives 1.
int64_t dofCode(const std::string& text) {
    static const char* const kDofTexts[] = {"T1", "T2", "T3", "R1", "R2", "R3"};
    for (int64_t i = 0; i < 6; ++i)
        if (text == kDofTexts[i]) return i + 1;
    return 1;
}

// The chain's entries to examine: a category header of the solver table stands for its inner result.
template <class Visit>
void walkChain(const ZELResult_20_2& runResult, int32_t solverTableId, Visit visit) {
    // Works on a copy of the result, so the caller's chain is not advanced. The walk ends at the
    // first entry whose code is 0, which is what innerOrEmpty yields at the end of the chain.
    for (ZELResult_20_2 entry = runResult; entry.getCode() != 0;) {
        ZELResult_20_2 next = innerOrEmpty(entry);
        // At most one header is stepped over per round. A second header directly below it is
        // visited like an ordinary entry; readMechanisms ignores it, since ids from 1000 to 6000
        // match neither a mechanism layout nor the part-name message.
        if (isSolverCategoryHeader(entry, solverTableId)) {
            entry = next;
            // The successor has to be read again after the step, otherwise the walk would visit
            // the header's inner result twice.
            next = innerOrEmpty(entry);
        }
        visit(entry);
        entry = next;
    }
}

// The object made by the factory under the container; empty when the factory answered no object.
ZELSmartPointer<EOM::IEOMObjectInterface> createValidationObject(
    EOM::IEOMObjectFactoryInterface& factory, EOM::IEOMValidationContainerInterface& container,
    const icu::UnicodeString& typeName, const icu::UnicodeString& name) {
    return factory.createObject(typeName, name, container.getPersistentObject());
}

void writeDiagonalRatios(EOM::IEOMColumnTableInterface& table, const std::vector<MechanismEntry>& entries) {
    // addRows answers the index of the first new row, and the entries are written relative to it.
    // If it answers 10 for three entries, they fill rows 10, 11 and 12, leaving earlier rows
    // alone.
    const int64_t first = table.addRows(static_cast<int64_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const MechanismEntry& entry = entries[i];
        const int64_t row = first + static_cast<int64_t>(i);
        table.setStringCell(row, 1, entry.partName);
        table.setInt64Cell(row, 2, entry.node);
        table.setEnumCell(row, 3, static_cast<int32_t>(kEnumBase + entry.dof));
        // The factor is stored as it was parsed, labelled with the unit that column 4 already has;
        // no conversion takes place here.
        table.setQuantityCell(row, 4,
                              EOM::Quantity{table.getColumnUnit(4), kFactorQuantityKind, entry.factor});
        table.setInt64Cell(row, 5, entry.caseIndex);
    }
    // Committed once, after all the rows are filled.
    table.commit();
}

void listMechanisms(const std::vector<MechanismEntry>& entries) {
    std::ostream& out = consoleOutput();
    out << "Kestrun::run - Mechanisms were found in the model at the following nodes" << std::endl;
    for (const MechanismEntry& entry : entries)
        out << "  Part " << entry.partName << "  Node=" << entry.node << "  DOF=" << entry.dof
            << "  Factor=" << entry.factor << "  CaseID=" << entry.caseIndex << std::endl;
}

// Picks among the scenario's data sets of the mechanism kind: the final one when last is true,
// otherwise the first. checkMechanisms asks for the last and findRawResultEntry for the first, so
// the two can work on different data sets when there are several. The answer is empty when no data
// set has that kind.
ZELSmartPointer<IEOMRawResultDataSetInterface> mechanismDataSet(IEOMScenarioInterface& scenario, bool last) {
    const ZELSequence<ZELSmartPointer<IEOMRawResultDataSetInterface>> dataSets =
        scenario.getRawResultDataSets();
    ZELSmartPointer<IEOMRawResultDataSetInterface> chosen;
    for (const ZELSmartPointer<IEOMRawResultDataSetInterface>& dataSet : dataSets) {
        if (dataSet.isEmpty() || dataSet->getResultKind() != kResultKindMechanisms) continue;
        chosen = dataSet;
        if (!last) break;
    }
    return chosen;
}

// Never returns, which lets callers dereference the checked pointer on the following line without
// an else branch.
[[noreturn]] void raiseMissing(const char* what) {
    throw ZELSystemException_20(SERVICE_UNAVAILABLE, std::string("Kestrun::checkMechanisms needs ") + what,
                                false);
}

// The mechanisms the run result's chain reports, with the part names of their part-name entries; false
// when the chain reports none.
bool readMechanisms(Kestrun& runner, const ZELResult_20_2& runResult,
                    ZELSmartPointer<EOM::IEOMScenarioInterface>& scenario,
                    std::vector<MechanismEntry>& entries) {
    const StringUtility::ZELStringUtility_20_2& strings = StringUtility::baseStringUtilityInstance_20_2();
    // Index of the first entry that no part-name message has covered yet. With entries 0 and 1
    // read, a part-name message names both and moves this to 2; if entry 2 follows, the next
    // part-name message names only that one.
    std::size_t namedUpTo = 0;
    bool found = false;
    walkChain(runResult, runner.solverMsgTableId, [&](const ZELResult_20_2& entry) {
        const int32_t messageId = entry.getMessageID();
        if (const MechanismLayout* layout = layoutOf(messageId)) {
            found = true;
            const ZELSequence<ZELAny_20_2> params = entry.getParams();
            MechanismEntry mechanism;
            // One buffer serves all the reads below. Each value is used only when its own read
            // succeeded, so text left over from an earlier field is not taken for a later one.
            std::string text;
            if (readText(params, layout->dof, text)) mechanism.dof = dofCode(text);
            if (readText(params, layout->factor, text)) mechanism.factor = strings.stringToReal64(text);
            if (readText(params, layout->node, text)) mechanism.node = strings.stringToInt64(text);
            if (readText(params, layout->partName, text))
                mechanism.partName = strings.ustringFromString(text);
            // Each mechanism triggers its own lookup through the scenario's sub-cases. The
            // scenario may still be empty at this point, in which case the lookup answers 0.
            if (readText(params, layout->caseId, text))
                mechanism.caseIndex = runner.findRawResultEntry(strings.stringToInt64(text), scenario);
            entries.push_back(std::move(mechanism));
        } else if (messageId == kMechanismPartName) {
            icu::UnicodeString partName;
            // Part-name messages come after the mechanisms they describe, so the name is applied
            // backwards. It replaces a name that the mechanism message itself supplied.
            if (entries.size() > namedUpTo && readUText(entry.getParams(), 0, partName))
                for (std::size_t i = namedUpTo; i < entries.size(); ++i) entries[i].partName = partName;
            // Moved on even when the name could not be read, so that a later part name is not
            // given to mechanisms of an earlier group.
            namedUpTo = entries.size();
        }
    });
    return found;
}

// The instance name of the scenario's first part rep, which the mechanism result names; a single-instance
// part rep also names every mechanism's part.
icu::UnicodeString nameMechanismsPart(EOM::IEOMScenarioInterface& scenario,
                                      std::vector<MechanismEntry>& entries) {
    // Without a part rep the check cannot answer.
    const ZELSequence<ZELSmartPointer<EOM::IEOMSimulationPartRepInterface>> partReps =
        scenario.getSimulationPartReps();
    // Reached only when mechanisms were found, so a run without them does not need a part rep. The
    // exception leaves checkMechanisms before it has set its result.
    if (partReps.empty())
        raiseMissing("a simulation part representation of the scenario to name the mechanisms' part");
    const ZELSmartPointer<EOM::IEOMSimulationPartRepInterface>& firstPartRep = partReps[0];
    icu::UnicodeString instanceName;
    // An empty first part rep is tolerated, unlike an empty list: the answer is an empty name and
    // the entries keep the names read from the messages.
    if (firstPartRep.isEmpty()) return instanceName;
    // A part rep without an instance names no part.
    const ZELSmartPointer<EOM::IEOMInstanceInterface> instance = firstPartRep->getInstance();
    if (!instance.isEmpty()) instanceName = instance->getName();
    // With a single instance the instance name takes precedence over whatever names the solver's
    // messages gave.
    if (firstPartRep->isSingleInstance())
        for (MechanismEntry& mechanism : entries) mechanism.partName = instanceName;
    return instanceName;
}

void addDiagonalRatios(EOM::IEOMObjectFactoryInterface& factory,
                       EOM::IEOMValidationContainerInterface& container,
                       const std::vector<MechanismEntry>& entries) {
    const ZELSmartPointer<EOM::IEOMObjectInterface> created =
        createValidationObject(factory, container, kDiagonalRatiosType, kDiagonalRatiosName);
    // The factory's object is viewed through two interfaces: this one to fill the table, and the
    // validation interface to register the same object in the container.
    ZELSmartPointer<EOM::IEOMMechanismDiagonalRatiosInterface> ratios(created);
    // No object from the factory: there is nothing to fill, so this validation object is skipped.
    if (ratios.isEmpty()) return;
    // The rows are written and committed before the object is registered, so the container does
    // not receive an unfilled table.
    writeDiagonalRatios(*ratios, entries);
    container.addValidation(ZELSmartPointer<EOM::IEOMValidationInterface>(created));
}

void addRigidBodyModes(EOM::IEOMObjectFactoryInterface& factory,
                       EOM::IEOMValidationContainerInterface& container,
                       const ZELSmartPointer<IEOMRawResultDataSetInterface>& dataSet) {
    const ZELSmartPointer<EOM::IEOMObjectInterface> created =
        createValidationObject(factory, container, kRigidBodyModesType, kRigidBodyModesName);
    ZELSmartPointer<EOM::IEOMMechanismRigidBodyModesInterface> rigidBodyModes(created);
    // No object from the factory: there is nothing to tie the data set to, so it is skipped.
    if (rigidBodyModes.isEmpty()) return;
    // The data set is attached before registration, in the same order as for the diagonal ratios.
    rigidBodyModes->setRawResultDataSet(dataSet);
    container.addValidation(ZELSmartPointer<EOM::IEOMValidationInterface>(created));
}

}  // namespace

// Answers true when the run failed and its chain contains at least one mechanism message;
// mechanismResult then replaces the solver's error. Otherwise it answers false and mechanismResult
// is a copy of runResult. The validation objects are a by-product: the result is built whether or
// not the scenario has a validation container.
bool Kestrun::checkMechanisms(const ZELResult_20_2& runResult,
                              ZELSmartPointer<EOM::IEOMScenarioInterface>& scenario,
                              ZELResult_20_2& mechanismResult) {
    if (debug.traceCheckMechanisms.load(std::memory_order_relaxed))
        consoleOutput() << "Kestrun::checkMechanisms: start" << std::endl;
    std::vector<MechanismEntry> entries;
    // A successful run skips the chain walk entirely. The walk also fills the entries that the
    // later steps name, print and store.
    if (runResult.isOk() || !readMechanisms(*this, runResult, scenario, entries)) {
        mechanismResult = runResult;
        return false;
    }
    // Checked only after mechanisms were found, so an empty scenario does not disturb a run that
    // has none.
    if (scenario.isEmpty()) raiseMissing("a scenario");
    // Has to precede the listing and the table, because it may overwrite the part names that both
    // of them show.
    const icu::UnicodeString instanceName = nameMechanismsPart(*scenario, entries);
    if (debug.printMechanisms.load(std::memory_order_relaxed)) listMechanisms(entries);

    const ZELSmartPointer<EOM::IEOMValidationContainerInterface> container =
        scenario->getValidationContainer();
    if (!container.isEmpty()) {
        // The factory is needed only to create validation objects, so its absence matters only
        // when there is a container to receive them.
        if (objectFactory.isEmpty()) raiseMissing("ZEL.EOM.EOMCore");
        addDiagonalRatios(*objectFactory, *container, entries);
    }
    const ZELSmartPointer<IEOMRawResultDataSetInterface> dataSet = mechanismDataSet(*scenario, true);
    if (!dataSet.isEmpty()) {
        // The factory can be dereferenced here because a non-empty container has already passed
        // the factory check above.
        if (!container.isEmpty()) addRigidBodyModes(*objectFactory, *container, dataSet);
        // The code depends on the data set alone: it is the same even if no rigid body modes
        // object could be created.
        mechanismResult = makeResult(MECHANISMS_WITH_RIGID_BODY_MODES);
    } else {
        mechanismResult = makeResult(MECHANISMS_FOUND);
    }
    mechanismResult.addParam(instanceName);
    return true;
}

// Works in three steps: find the sub-case whose case ids contain caseId, find that sub-case among
// the scenarios of the first mechanism data set, then convert its position to an index. Every
// failed step answers 0, which is also a valid index, so callers cannot tell "not found" from the
// first case.
int64_t Kestrun::findRawResultEntry(int64_t caseId, ZELSmartPointer<EOM::IEOMScenarioInterface> scenario) {
    if (scenario.isEmpty()) return 0;
    const uint64_t wantedCase = static_cast<uint64_t>(caseId);
    ZELSmartPointer<IEOMScenarioInterface> owner;
    for (const ZELSmartPointer<IEOMScenarioInterface>& subCase : scenario->getSubCases()) {
        if (subCase.isEmpty()) continue;
        // The call fills four arrays, but only the last one is searched.
        ZELDynamicArray<uint64_t> idsA, idsB, idsC, caseIds;
        subCase->getCaseIds(idsA, idsB, idsC, caseIds);
        bool holds = false;
        for (uint64_t i = 0; i < caseIds.count() && !holds; ++i) holds = caseIds[i] == wantedCase;
        if (holds) {
            owner = subCase;
            break;
        }
    }
    if (owner.isEmpty()) return 0;

    const ZELSmartPointer<IEOMRawResultDataSetInterface> dataSet = mechanismDataSet(*scenario, false);
    if (dataSet.isEmpty()) return 0;
    const ZELDynamicArray<int64_t> counts = dataSet->getScenarioCounts();
    const ZELSequence<ZELSmartPointer<IEOMScenarioInterface>> scenarios = dataSet->getScenarios();

    // Candidates are matched by object identity through the object model rather than by comparing
    // pointers.
    auto isOwner = [&](std::size_t i) {
        const ZELSmartPointer<IEOMScenarioInterface>& candidate = scenarios[i];
        return !candidate.isEmpty() &&
               owner->isSameObject(ZELSmartPointer<EOM::IEOMObjectInterface>(candidate.get()));
    };

    // With counts, scenarios are grouped and the answer is the index of the group; without them,
    // the answer is the position in the scenario list itself.
    if (counts.hasBlock() && counts.count() >= 1) {
        int64_t position = 0;
        // Searches from the end, so a scenario listed more than once counts at its last position.
        // Testing before decrementing keeps the unsigned index from wrapping past 0 and copes with
        // an empty list. If nothing matches, position stays 0.
        for (std::size_t i = scenarios.size(); i-- > 0;) {
            if (isOwner(i)) {
                position = static_cast<int64_t>(i);
                break;
            }
        }
        int64_t sum = 0;
        for (uint64_t k = 0; k < counts.count(); ++k) {
            // Counts that overflow the sum saturate it instead of wrapping.
            if (__builtin_add_overflow(sum, counts[k], &sum))
                sum =
                    counts[k] > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
            // The first running total above the position marks the group. With counts 2, 3, 1 and
            // position 4 the totals are 2 and 5, and since 4 < 5 the answer is 1.
            if (position < sum) return static_cast<int64_t>(k);
        }
        // The position lies beyond the total of all the counts.
        return 0;
    }
    // Searches from the front here, so a repeated scenario answers its first position, unlike the
    // grouped case above.
    for (std::size_t i = 0; i < scenarios.size(); ++i)
        if (isOwner(i)) return static_cast<int64_t>(i);
    return 0;
}

}  // namespace ZEL::JXR
