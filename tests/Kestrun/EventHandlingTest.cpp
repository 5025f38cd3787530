// The scenario runner as event listener: progress arithmetic and forwarding, status commands, the status
// table, cancel requests, remote node statuses, refused payloads, the progress messages it sends itself,
// and progress and cancel events from several delivery threads while registrations change.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Kestrun/Kestrun.h"
#include "Kestrun/KestrunTestFixture.h"
#include "support/ConsoleCapture.h"
#include "zel/ZELEventAndDebugCodes.h"
#include "zel/ZELRecordIO.h"
#include "zel/host/ObjectModel.h"
#include "zelhost/ClientObjects.h"
#include "zelhost/FrameworkServices.h"
#include "zelhost/HostRecords.h"
#include "zelhost/HostResults.h"
#include "zelhost/ObjectModel.h"
#include "zelhost/World.h"

namespace {

using ZEL::ZELAny_20_2;
using ZEL::ZELResult_20_2;
using ZEL::ZELSmartPointer;
using ZEL::Framework::EventRecord;
using ZEL::JXR::kCancelRequestEventId;
using ZEL::JXR::Kestrun;
using ZEL::JXR::kProgressMessageEventId;
using ZEL::JXR::kProgressStatusEventId;
using ZEL::JXR::kRemoteNodeStatusEventId;
using ZEL::JXR::ProgressStatus;
using zelhost::CellDef;
using zelhost::Fault;
using zelhost::ScenarioKind;

// Differs from kSettingsChannel, so a record forwarded to the channel the message came in on, and
// not to the settings channel, would fail the check in forwarded().
constexpr int64_t kRunChannel = 31;
constexpr int64_t kSettingsChannel = 41;
constexpr int64_t kScenarioIndex = 3;
// The code carried by the system exception when a node's change entry lacks the interface the
// handler asks for.
constexpr int32_t kCastFailure = 2010000001;

// The payload stays default-constructed; callers that need one fill event.data afterwards. Cancel
// requests are sent just as this returns them.
EventRecord eventOf(int32_t eventId, int64_t channel = kRunChannel) {
    EventRecord event;
    event.channel = channel;
    event.eventId = eventId;
    return event;
}

// The runner's verbose lines name the event by its number.
std::string sendingLine(int64_t channel) {
    // Has no trailing newline, because it serves both as a whole line, with the newline added by
    // the caller, and as a prefix when the captured output is split into lines.
    return "Kestrun - Sending event " + std::to_string(kProgressStatusEventId) + " to channel " +
           std::to_string(channel);
}

// Without a newline as well: the threaded test uses it as a key for lines already cut at their
// line ends.
std::string cancelLine() {
    return "Kestrun - Received event " + std::to_string(kCancelRequestEventId) +
           " indicating request to cancel simulation";
}

// As the host's processes write it.
EventRecord progressEvent(float increment, const std::string& text, int64_t channel = kRunChannel) {
    // The increment is in the units of progressTotal and is not a fraction: with a total of 100,
    // an increment of 25 moves the progress by a quarter.
    EventRecord event = eventOf(kProgressMessageEventId, channel);
    zelhost::records::writeProgressMessage(event.data, {increment, zelhost::ustring(text)});
    return event;
}

// The record's mark and its first fields, without the rest.
template <class WriteFields>
ZELAny_20_2 truncated(ZEL::ZELTypeCode_20_2 (*typeCode)(), WriteFields writeFields) {
    // The type code goes both into the stream and into setData. The value therefore passes as the
    // right type, and reading fails only once the fields run out, which leads to the "Unreadable"
    // line and not to the "Unknown" one.
    ZELAny_20_2 any;
    ZEL::ZELMarshaller_20_2& stream = any.initializeStream();
    stream.writeTypeCode(typeCode());
    writeFields(stream);
    any.setData(typeCode(), stream);
    return any;
}

// Gives each test a scenario "S", its status object and a runner whose run-time fields are set by
// hand, so handleEvent can be called without starting a run. Calls on the status object show up in
// the journal under "status:S".
class EventHandling : public kestrun_test::KestrunTest {
protected:
    EventHandling() {
        scenario = &objectModel().addScenario("S", ScenarioKind::LinearStatics, nullptr);
        status = objectModel().statusOf(*scenario);
        kestrun = &makeKestrun();
        // Progress messages are dropped as long as currentStatus is empty, so it has to be set
        // before a test sends one.
        kestrun->currentStatus = statusPointer();
        // With a total of 100 the increments read as percentages.
        kestrun->progressTotal = 100;
        kestrun->settingsChannel = kSettingsChannel;
        kestrun->scenarioIndex = kScenarioIndex;
    }

    zelhost::EventManager& events() { return services().events(); }
    // The cast selects the interface that currentStatus is declared with; the smart pointer is
    // built from that interface pointer.
    ZELSmartPointer<ZEL::EOM::IEOMSimulationStatusInterface> statusPointer() const {
        return ZELSmartPointer<ZEL::EOM::IEOMSimulationStatusInterface>(
            static_cast<ZEL::EOM::IEOMSimulationStatusInterface*>(status));
    }
    // Hands the runner itself to the event manager, for tests that deliver through a channel and
    // do not call the handler directly.
    ZELSmartPointer<ZEL::Framework::ZELIEventListenerInterface> listener() const {
        return ZELSmartPointer<ZEL::Framework::ZELIEventListenerInterface>(
            static_cast<ZEL::Framework::ZELIEventListenerInterface*>(kestrun));
    }

    // Calls the handler on the test's own thread and bypasses the event manager, so its effects
    // can be checked on return. Dropped and ignored messages also return true, so the result alone
    // does not show that a message was applied.
    bool progress(float increment, const std::string& text) {
        return kestrun->handleEvent(progressEvent(increment, text));
    }

    // Decodes the status records published so far in this test, not just those since the last
    // call. A record that cannot be read fails its check but is still added, so positions keep
    // matching the messages.
    std::vector<ProgressStatus> forwarded() {
        std::vector<ProgressStatus> out;
        for (const zelhost::PublishedEvent& event : events().published(kProgressStatusEventId)) {
            EXPECT_EQ(event.channel, kSettingsChannel);
            EXPECT_EQ(event.options, 0);
            ProgressStatus record;
            EXPECT_TRUE(zelhost::records::readProgressStatus(event.data, record));
            out.push_back(record);
        }
        return out;
    }

    std::vector<std::string> forwardedTexts() {
        std::vector<std::string> texts;
        for (const ProgressStatus& record : forwarded()) texts.push_back(zelhost::utf8(record.text));
        return texts;
    }

    // Takes the runner's own lock, since delivery threads may be adding progress at the same time.
    double accumulated() {
        std::lock_guard lock(kestrun->progressLock);
        return kestrun->accumulatedProgress;
    }

    // The map keys are column numbers. The progress handler reads columns 2, 3 and 4, so rows need
    // no others.
    void addStatusRow(std::map<int32_t, CellDef> cells) {
        status->change([&](zelhost::StatusState& s) { s.table.appendRow(cells); });
    }

    // Plain pointers that the fixture does not delete.
    zelhost::ScenarioObject* scenario = nullptr;
    zelhost::StatusObject* status = nullptr;
    Kestrun* kestrun = nullptr;
};

// The two helpers fill different members of CellDef: a string cell uses the second, an integer
// cell leaves that empty and uses the third.
CellDef text(std::string value) { return CellDef{CellDef::Kind::String, std::move(value)}; }
CellDef integer(int64_t value) { return CellDef{CellDef::Kind::Int64, {}, value}; }

// ---- Progress arithmetic ---------------------------------------------------------------------------

struct ArithmeticCase {
    const char* name;
    int64_t total;
    std::vector<float> increments;
    std::vector<double> accumulated;      // after each message
    // Taken before clamping: 60 + 42 is listed as 102.000000 although 100 is what gets stored.
    std::vector<std::string> exceededAt;  // the percentages of the "exceeded" lines, in order
};

class ProgressArithmetic : public EventHandling, public testing::WithParamInterface<ArithmeticCase> {};

// Traced for increments 60 and 42 with a total of 100: the sum 102 is reported, then pulled back
// to 100, and the forwarded fraction is 1.0. With 60 and 50 the sum 110 is reported but kept, and
// the fraction is 1.1.
TEST_P(ProgressArithmetic, ClampsSmallOvershootsAndForwardsTheFraction) {
    const ArithmeticCase& c = GetParam();
    kestrun->progressTotal = c.total;
    kestrun->debug.verbose = true;
    ZELTest::captureConsole();
    for (std::size_t i = 0; i < c.increments.size(); ++i) {
        EXPECT_TRUE(progress(c.increments[i], "step" + std::to_string(i)));
        // Checked after each message and not just at the end, because a clamped value is the
        // starting point of the next addition. Exact comparison works since the sums used have
        // exact binary forms.
        EXPECT_EQ(accumulated(), c.accumulated[i]) << "after message " << i;
    }
    // Read before the capture is ended, so it shows the stream as the last handler call left it.
    // The mask keeps only the bits for fixed and scientific notation.
    const std::ios::fmtflags floatField = ZEL::JXR::consoleOutput().flags() & std::ios::floatfield;
    const std::string out = ZELTest::capturedConsole();

    const std::vector<ProgressStatus> records = forwarded();
    ASSERT_EQ(records.size(), c.increments.size());
    // The expected fraction is divided in single precision, as the comparison is exact and a
    // division in double could differ in the last bit. It uses the clamped value, not the raw sum.
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].fraction, static_cast<float>(c.accumulated[i]) / static_cast<float>(c.total))
            << "message " << i;

    std::string expectedLines;
    std::size_t exceeded = 0;
    // The count catches a surplus line, which the search for each expected percentage further down
    // would not notice. Verbose output is mixed in, so the lines are found by their wording.
    for (std::size_t pos = out.find("has exceeded"); pos != std::string::npos;
         pos = out.find("has exceeded", pos + 1))
        ++exceeded;
    EXPECT_EQ(exceeded, c.exceededAt.size()) << out;
    for (const std::string& percent : c.exceededAt)
        EXPECT_NE(out.find("Kestrun::handleEvent(): Total process progress is at " + percent +
                           "% and has exceeded 100%\n"),
                  std::string::npos)
            << percent << " in\n"
            << out;
    // The stream's floating-point format is the default again.
    EXPECT_EQ(floatField, std::ios::fmtflags{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressArithmetic,
    testing::Values(
        ArithmeticCase{"WithinTotal", 100, {60, 30}, {60, 90}, {}},
        ArithmeticCase{"ExactlyAtTotal", 100, {60, 40}, {60, 100}, {}},
        ArithmeticCase{"SmallOvershootIsClamped", 100, {60, 42}, {60, 100}, {"102.000000"}},
        ArithmeticCase{"FivePercentIsClamped", 100, {60, 45}, {60, 100}, {"105.000000"}},
        ArithmeticCase{"BeyondFivePercentStays", 100, {60, 50}, {60, 110}, {"110.000000"}},
        ArithmeticCase{"JustBeyondFivePercentStays", 100, {60, 45.5f}, {60, 105.5}, {"105.500000"}},
        ArithmeticCase{
            "GrowsOnAfterTheOvershoot", 100, {60, 50, 10}, {60, 110, 120}, {"110.000000", "120.000000"}},
        ArithmeticCase{"ClampedAgainAfterAClamp", 100, {102, 3}, {100, 100}, {"102.000000", "103.000000"}},
        // Less than 1e-6 of the total above it: no line and no clamp.
        ArithmeticCase{"WithinTolerance", 1'000'000, {1'000'000.5f}, {1'000'000.5}, {}},
        ArithmeticCase{"JustPastTolerance", 1'000'000, {1'000'001.5f}, {1'000'000}, {"100.000150"}}),
    [](const testing::TestParamInfo<ArithmeticCase>& info) { return std::string(info.param.name); });

TEST_F(EventHandling, ProgressWritesItsVerboseLinesOnlyWithTheVerboseFlag) {
    ZELTest::captureConsole();
    EXPECT_TRUE(progress(60, "Assembling"));
    EXPECT_EQ(ZELTest::capturedConsole(), "");

    kestrun->debug.verbose = true;
    ZELTest::captureConsole();
    // The silent first message counts too: (60 + 15) / 100 gives the 0.750000 in the line.
    EXPECT_TRUE(progress(15, "Solving"));
    EXPECT_EQ(ZELTest::capturedConsole(),
              "Kestrun - Progress event received: total progress fraction = 0.750000 - Solving\n" +
                  sendingLine(41) + "\n");
}

TEST_F(EventHandling, ProgressIsShownOnTheStatusForwardedAndCommitted) {
    // Two rows with different texts in each cell, so that a read from the wrong row or column
    // gives a visibly wrong result.
    addStatusRow({{2, text("row1-col2")}, {3, text("row1-col3")}, {4, integer(41)}});
    addStatusRow({{2, text("row2-col2")}, {3, text("row2-col3")}, {4, integer(42)}});
    EXPECT_TRUE(progress(25, "Assembling"));
    EXPECT_TRUE(progress(25, "Solving"));

    const zelhost::StatusState state = status->state();
    // groupOpen records the state at the moment a text was set. The first text arrives with no
    // group open and then begins one, so only the second is set inside a group, and two messages
    // begin just one group.
    ASSERT_EQ(state.progressTexts.size(), 2u);
    EXPECT_EQ(state.progressTexts[0].text, "Assembling");
    EXPECT_FALSE(state.progressTexts[0].groupOpen);
    EXPECT_EQ(state.progressTexts[1].text, "Solving");
    EXPECT_TRUE(state.progressTexts[1].groupOpen);
    EXPECT_EQ(state.groupsBegun, 1);
    EXPECT_EQ(state.table.commits, 2);
    EXPECT_TRUE(kestrun->progressGroupOpen);

    const std::vector<ProgressStatus> records = forwarded();
    ASSERT_EQ(records.size(), 2u);
    // 25 + 25 out of 100.
    EXPECT_EQ(records[1].fraction, 0.5f);
    EXPECT_EQ(zelhost::utf8(records[1].text), "Solving");
    // The last row's column 2, the row before's column 3, the last row's column 4 as text.
    EXPECT_EQ(zelhost::utf8(records[1].statusText2), "row2-col2");
    EXPECT_EQ(zelhost::utf8(records[1].statusText3), "row1-col3");
    EXPECT_EQ(zelhost::utf8(records[1].statusText4), "42");
    EXPECT_EQ(records[1].scenarioIndex, kScenarioIndex);
    // The order within a message matters: the text is shown and the group begun, then the table is
    // read, then the record built from it is published, and the commit comes last.
    EXPECT_TRUE(world.journal().containsInOrder(
        {"status:S.setProgressText(Assembling,false)", "status:S.beginProgressGroup", "status:S.getRowCount",
         "status:S.getStringCell(2,2)", "status:S.getStringCell(1,3)", "status:S.getCellText(2,4)",
         "eventManager.publishEvent(41," + std::to_string(kProgressStatusEventId) + ",0)",
         "status:S.commit"}));
}

// The runner takes the row count as the number of the last row, so rows count from 1 and the row
// before the last may not exist.
struct TableCase {
    const char* name;
    int rows;
    std::vector<std::string> calls;   // the status-table reads, in order
    std::vector<std::string> absent;  // reads that must not happen
    // Stays empty when there is no row before the last one.
    std::string statusText3;
};

class StatusTable : public EventHandling, public testing::WithParamInterface<TableCase> {};

// Each cell text carries its row number, so the forwarded text tells which row was read.
TEST_P(StatusTable, ReadsTheLastRowsOfTheStatusTable) {
    const TableCase& c = GetParam();
    for (int row = 1; row <= c.rows; ++row)
        addStatusRow({{2, text("c2-" + std::to_string(row))}, {3, text("c3-" + std::to_string(row))}});
    EXPECT_TRUE(progress(10, "T"));
    EXPECT_TRUE(world.journal().containsInOrder(c.calls));
    // A read of column 3 at row 0 or -1 has to be skipped by the runner itself, not merely
    // answered with nothing, so the journal is searched for the call.
    for (const std::string& call : c.absent)
        EXPECT_EQ(world.journal().find(call), zelhost::Journal::npos) << call;
    const std::vector<ProgressStatus> records = forwarded();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(zelhost::utf8(records[0].statusText3), c.statusText3);
}

// With three rows, columns 2 and 4 come from row 3 and column 3 from row 2, giving "c3-2". With
// one row the row before would be 0 and is not read. An empty table still has columns 2 and 4 read
// at row 0; only the read at row -1 is left out.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusTable,
    testing::Values(
        TableCase{"NoRows",
                  0,
                  {"status:S.getRowCount", "status:S.getStringCell(0,2)", "status:S.getCellText(0,4)"},
                  {"status:S.getStringCell(-1,3)"},
                  ""},
        TableCase{"OneRow",
                  1,
                  {"status:S.getRowCount", "status:S.getStringCell(1,2)", "status:S.getCellText(1,4)"},
                  {"status:S.getStringCell(0,3)"},
                  ""},
        TableCase{"ThreeRows",
                  3,
                  {"status:S.getRowCount", "status:S.getStringCell(3,2)", "status:S.getStringCell(2,3)",
                   "status:S.getCellText(3,4)"},
                  {},
                  "c3-2"}),
    [](const testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

// ---- Status commands -------------------------------------------------------------------------------

TEST_F(EventHandling, StatusCommandsOpenAndCloseGroupsInsteadOfBeingShown) {
    // A lone "@" begins a group on the status but leaves progressGroupOpen false. The text "T"
    // after it is thus set with false and begins a group of its own, and "@end" ends one: two
    // begun, one ended.
    EXPECT_TRUE(progress(1, "@"));
    EXPECT_FALSE(kestrun->progressGroupOpen);
    EXPECT_TRUE(progress(1, "T"));
    EXPECT_TRUE(kestrun->progressGroupOpen);
    EXPECT_TRUE(progress(1, "@end"));
    EXPECT_FALSE(kestrun->progressGroupOpen);

    const zelhost::StatusState state = status->state();
    ASSERT_EQ(state.progressTexts.size(), 1u);
    EXPECT_EQ(state.progressTexts[0].text, "T");
    EXPECT_FALSE(state.progressTexts[0].groupOpen);
    EXPECT_EQ(state.groupsBegun, 2);
    EXPECT_EQ(state.groupsEnded, 1);
    EXPECT_TRUE(
        world.journal().containsInOrder({"status:S.beginProgressGroup", "status:S.setProgressText(T,false)",
                                         "status:S.beginProgressGroup", "status:S.endProgressGroup"}));
    // Only the shown text is forwarded; every message is committed.
    EXPECT_EQ(forwardedTexts(), std::vector<std::string>{"T"});
    EXPECT_EQ(state.table.commits, 3);
}

TEST_F(EventHandling, WithProgressCommandsTheCommandsAreShownWithoutTheirMark) {
    // This switch turns off the meaning of "@": the mark is cut off and the rest is shown as
    // ordinary text, so "@" becomes an empty text and "@end" becomes "end".
    kestrun->debug.progressCommands = true;
    kestrun->debug.verbose = true;
    ZELTest::captureConsole();
    EXPECT_TRUE(progress(1, "@"));
    EXPECT_TRUE(progress(1, "T"));
    EXPECT_TRUE(progress(1, "@end"));
    const std::string out = ZELTest::capturedConsole();
    // The verbose line shows the text as it came.
    EXPECT_NE(out.find("total progress fraction = 0.030000 - @end\n"), std::string::npos) << out;

    const zelhost::StatusState state = status->state();
    // Three texts instead of one, as the commands are now shown as well. The empty first text
    // already begins the group, which is why the other two are set inside it and "@end" does not
    // close it.
    ASSERT_EQ(state.progressTexts.size(), 3u);
    EXPECT_EQ(state.progressTexts[0].text, "");
    EXPECT_FALSE(state.progressTexts[0].groupOpen);
    EXPECT_EQ(state.progressTexts[1].text, "T");
    EXPECT_TRUE(state.progressTexts[1].groupOpen);
    EXPECT_EQ(state.progressTexts[2].text, "end");
    EXPECT_TRUE(state.progressTexts[2].groupOpen);
    EXPECT_EQ(state.groupsBegun, 1);
    EXPECT_EQ(state.groupsEnded, 0);
    EXPECT_TRUE(kestrun->progressGroupOpen);
    EXPECT_EQ(forwardedTexts(), (std::vector<std::string>{"", "T", "end"}));
}

TEST_F(EventHandling, AnOpenGroupOfAnEarlierRunIsKept) {
    // The flag is the runner's only record of an open group here, so presetting it makes the first
    // text go out with true and no second group begin.
    kestrun->progressGroupOpen = true;
    EXPECT_TRUE(progress(1, "T"));
    EXPECT_TRUE(world.journal().containsInOrder({"status:S.setProgressText(T,true)"}));
    EXPECT_EQ(status->state().groupsBegun, 0);
}

// ---- Commits, look-up and publication failures -----------------------------------------------------

TEST_F(EventHandling, ProgressCommitsAsTheSwitchAndTheModeSay) {
    // The runner gets a session so that the transaction it ends can be counted along with the
    // commit of the status table.
    ASSERT_TRUE(services().persistence().pfw().createSession(kestrun->session).isOk());
    kestrun->solutionMode = 3;
    EXPECT_TRUE(progress(1, "T"));
    EXPECT_EQ(status->state().table.commits, 1);
    EXPECT_EQ(world.journal().count("", "endTransaction"), 1u);

    // The switch stops both kinds of commit: the message is still handled, but neither count moves
    // on from 1.
    kestrun->statusCommitEnabled = false;
    EXPECT_TRUE(progress(1, "U"));
    EXPECT_EQ(status->state().table.commits, 1);
    EXPECT_EQ(world.journal().count("", "endTransaction"), 1u);
}

TEST_F(EventHandling, AFailedEventManagerLookUpSendsNothingButStillCommits) {
    // The runner looks up the event manager only when it first has something to send, so a look-up
    // failing now hits the first progress message.
    services().failLookUp(zelhost::ServiceNames::kEventManager, zelhost::hostResult(9050));
    EXPECT_TRUE(progress(10, "T"));
    EXPECT_TRUE(events().published(kProgressStatusEventId).empty());
    EXPECT_EQ(status->state().table.commits, 1);
    // A failed look-up leaves the member empty and is not remembered, which is what lets a later
    // message try again.
    EXPECT_TRUE(kestrun->lazyEventManager.isEmpty());

    // The next message looks up again.
    services().restore(zelhost::ServiceNames::kEventManager);
    EXPECT_TRUE(progress(10, "U"));
    // The text "T" is lost and not sent later; only the message after the recovery is forwarded.
    EXPECT_EQ(forwardedTexts(), std::vector<std::string>{"U"});
    EXPECT_FALSE(kestrun->lazyEventManager.isEmpty());
}

TEST_F(EventHandling, AFailedPublicationIsNotReported) {
    // Here the look-up succeeds and the publication itself fails. The handler still returns true
    // and still commits the status.
    world.faults().inject("eventManager", "publishEvent", Fault::answer(zelhost::hostResult(9051)));
    EXPECT_TRUE(progress(10, "T"));
    EXPECT_EQ(status->state().table.commits, 1);
}

TEST_F(EventHandling, ProgressWithoutACurrentStatusIsDropped) {
    // The journal is cleared after the reset, so the count at the end covers just what the handler
    // does.
    kestrun->currentStatus.reset();
    world.journal().clear();
    EXPECT_TRUE(progress(10, "T"));
    // The message is dropped before the arithmetic, so its increment does not count towards later
    // progress either.
    EXPECT_EQ(accumulated(), 0.0);
    EXPECT_TRUE(events().published(kProgressStatusEventId).empty());
    EXPECT_EQ(world.journal().count("status:S", ""), 0u);
}

// ---- Refused payloads ------------------------------------------------------------------------------

struct PayloadCase {
    const char* name;
    // A factory and not a value, so that the payload is built in the test body, after the fixture
    // exists, and not while the cases are being registered.
    std::function<ZELAny_20_2()> payload;
    bool malformed;  // of the right type, but its data cannot be read
};

class RefusedProgressPayload : public EventHandling, public testing::WithParamInterface<PayloadCase> {};

// The verbose flag is left off here, unlike in the tests of the verbose lines, so the refusal line
// has to appear without it.
TEST_P(RefusedProgressPayload, WritesItsLineAlwaysAndChangesNothing) {
    const PayloadCase& c = GetParam();
    EventRecord event = eventOf(kProgressMessageEventId);
    event.data = c.payload();
    world.journal().clear();
    ZELTest::captureConsole();
    EXPECT_TRUE(kestrun->handleEvent(event));
    const std::string out = ZELTest::capturedConsole();
    // Broken data is matched only up to the colon, as the reason follows it; the line for a
    // foreign type is matched in full.
    if (c.malformed)
        EXPECT_EQ(out.rfind("Kestrun - Unreadable event data of " + event.data.getTypeDesc() +
                                " for event number of " + std::to_string(kProgressMessageEventId) + ": ",
                            0),
                  0u)
            << out;
    else
        EXPECT_EQ(out, "Kestrun - Unknown event data type of " + event.data.getTypeDesc() +
                           " for event number of " + std::to_string(kProgressMessageEventId) + "\n");
    EXPECT_EQ(accumulated(), 0.0);
    EXPECT_TRUE(events().published(kProgressStatusEventId).empty());
    EXPECT_EQ(world.journal().count("status:S", ""), 0u);
}

// The first three payloads have another type or none. The last has the right type but stops short,
// which takes the other branch of the test.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedProgressPayload,
                         testing::Values(PayloadCase{"Empty", [] { return ZELAny_20_2(); }, false},
                                         PayloadCase{"Int32", [] { return ZELAny_20_2(7); }, false},
                                         PayloadCase{"ObjectId",
                                                     [] {
                                                         ZELAny_20_2 any;
                                                         zelhost::records::writeObjectId(any, {1, 2});
                                                         return any;
                                                     },
                                                     false},
                                         PayloadCase{"TruncatedProgressMessage",
                                                     [] {
                                                         return truncated(&ZEL::JXR::getTC_ProgressMessage,
                                                                          [](ZEL::ZELMarshaller_20_2& s) {
                                                                              // The increment is present and only the text is
                                                                              // missing. As the progress must stay at 0, the
                                                                              // runner may not add the 5 before the whole record
                                                                              // has been read.
                                                                              s.writeFloat(5.0f);
                                                                          });
                                                     },
                                                     true}),
                         [](const testing::TestParamInfo<PayloadCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- Cancel requests -------------------------------------------------------------------------------

TEST_F(EventHandling, CancelSetsTheFlagAndTellsTheRegisteredClient) {
    // The four combinations show that the flag is set with or without a client, and that the
    // verbose switch affects only the output.
    for (bool verbose : {false, true}) {
        for (bool registered : {false, true}) {
            // A fresh runner for each combination, because a set cancel flag or a registered
            // client would carry over into the next.
            Kestrun* k = &makeKestrun();
            k->debug.verbose = verbose;
            zelhost::SimulationControl& control = services().simulationControl();
            // The client is shared by the loop passes and its counter keeps growing, so only the
            // difference is compared.
            const int64_t cancelsBefore = control.cancelCount();
            bool pending = false;
            if (registered) {
                ASSERT_TRUE(k->registerSimulationControl(control.pointer(), pending).isOk());
            }
            ZELTest::captureConsole();
            EXPECT_TRUE(k->handleEvent(eventOf(kCancelRequestEventId)));
            EXPECT_EQ(ZELTest::capturedConsole(), verbose ? cancelLine() + "\n" : "");
            EXPECT_TRUE(k->cancelRequested.load());
            EXPECT_EQ(control.cancelCount() - cancelsBefore, registered ? 1 : 0)
                << "verbose " << verbose << ", registered " << registered;
        }
    }
}

TEST_F(EventHandling, ACancelledClientIsStillHeldAfterTheRequest) {
    bool pending = false;
    ASSERT_TRUE(kestrun->registerSimulationControl(services().simulationControl().pointer(), pending).isOk());
    // The client answers its cancel call with an error. The handler still returns true, and the
    // client stays registered until it is unregistered explicitly.
    world.faults().inject("client.simulationControl", "cancel", Fault::answer(zelhost::hostResult(9052)));
    EXPECT_TRUE(kestrun->handleEvent(eventOf(kCancelRequestEventId)));
    EXPECT_FALSE(kestrun->simulationControl.isEmpty());
    // A later registration reports the pending request.
    EXPECT_TRUE(kestrun->unregisterSimulationControl(services().simulationControl().pointer()).isOk());
    // With a request pending, registration succeeds and sets pending, but the client is not kept.
    // A caller has to look at pending as well as at the result.
    EXPECT_TRUE(kestrun->registerSimulationControl(services().simulationControl().pointer(), pending).isOk());
    EXPECT_TRUE(pending);
    EXPECT_TRUE(kestrun->simulationControl.isEmpty());
}

// ---- Remote node statuses --------------------------------------------------------------------------

enum class NodeKind {
    Process,
    ProcessWithoutTransientData,
    ProcessWithoutErrorHandling,
    NodeWithExtensions,
    PlainNode
};

// The three flags are independent: the two extensions decide on the text, the flags and the error,
// while the change entry depends only on the node being a process.
struct NodeCase {
    const char* name;
    NodeKind kind;
    bool transient;  // has the transient-data extension
    bool errorHandling;
    bool process;  // is a JXR process
};

class RemoteNodeStatusEvent : public EventHandling, public testing::WithParamInterface<NodeCase> {
protected:
    // Nodes lacking one extension are made by hiding that interface on a full process, so the rest
    // of the process stays the same and any difference comes from the missing extension.
    zelhost::NodeObject& makeNode(NodeKind kind) {
        zelhost::GlobalProcessDataObject& data = objectModel().addGlobalProcessData(*scenario, "GPD");
        switch (kind) {
        case NodeKind::Process:
            return objectModel().addProcess(data, *scenario, "node", "Process::LinearStaticsProcess");
        case NodeKind::ProcessWithoutTransientData: {
            zelhost::NodeObject& node =
                objectModel().addProcess(data, *scenario, "node", "Process::LinearStaticsProcess");
            node.hideInterface<ZEL::JXR::Process::IProcessExtensionsTransientDataInterface>();
            return node;
        }
        case NodeKind::ProcessWithoutErrorHandling: {
            zelhost::NodeObject& node =
                objectModel().addProcess(data, *scenario, "node", "Process::LinearStaticsProcess");
            node.hideInterface<ZEL::JXR::Process::IProcessExtensionsErrorHandlingInterface>();
            return node;
        }
        // The last argument decides whether the plain node gets the extensions; in neither case is
        // it a process.
        case NodeKind::NodeWithExtensions:
            return objectModel().addNode(*scenario, "node", "Mesh::Node", true);
        case NodeKind::PlainNode:
            return objectModel().addNode(*scenario, "node", "Mesh::Node", false);
        }
        // Reached only for a value outside the enumeration; it also gives the function an end
        // without a missing return value.
        throw std::logic_error("unknown kind");
    }
};

// The channel is -1 and not the run channel, so these tests also show that the runner applies a
// node status whatever channel it names. The expectations do not look at kid and processId.
EventRecord remoteNodeStatus(const ZEL::ObjectId& id, const ZELResult_20_2& result, bool flag1, bool flag2,
                             const std::string& statusText = "remote: done") {
    EventRecord event = eventOf(kRemoteNodeStatusEventId, -1);
    ZEL::JXR::RemoteNodeStatus record;
    record.kid = 4;
    record.processId = 4242;
    record.objectId = id;
    record.result = result;
    record.transientText = zelhost::ustring(statusText);
    record.transientFlag1 = flag1;
    record.transientFlag2 = flag2;
    zelhost::records::writeRemoteNodeStatus(event.data, record);
    return event;
}

// One node goes through four flag combinations. Errors and change entries pile up on it, so these
// are compared with the state before each event.
TEST_P(RemoteNodeStatusEvent, AppliesTheStatusToTheExtensionsTheNodeHas) {
    const NodeCase& c = GetParam();
    zelhost::NodeObject& node = makeNode(c.kind);
    struct Flags {
        bool flag1;
        bool flag2;
        ZELResult_20_2 result;
    };
    const std::vector<Flags> combinations = {{true, true, zelhost::hostResult(9060)},
                                             {true, false, ZELResult_20_2()},
                                             {false, true, zelhost::hostResult(9061)},
                                             {false, false, ZELResult_20_2()}};
    for (const Flags& f : combinations) {
        // The handler raises the flags but does not lower them. Without this reset the combination
        // {true, false} would still find flagB set by {true, true} before it.
        node.change([](zelhost::NodeState& s) {
            s.transient.flagA = false;
            s.transient.flagB = false;
            s.transient.statusText.clear();
        });
        const zelhost::NodeState before = node.state();
        EXPECT_TRUE(kestrun->handleEvent(remoteNodeStatus(node.id(), f.result, f.flag1, f.flag2)));
        const zelhost::NodeState after = node.state();
        const std::string combination = std::to_string(f.flag1) + "," + std::to_string(f.flag2);
        EXPECT_EQ(after.transient.statusText, c.transient ? "remote: done" : "") << combination;
        EXPECT_EQ(after.transient.flagA, c.transient && f.flag1) << combination;
        EXPECT_EQ(after.transient.flagB, c.transient && f.flag2) << combination;
        // The result is stored also when it is success.
        ASSERT_EQ(after.errorHandling.errorsSet.size(),
                  before.errorHandling.errorsSet.size() + (c.errorHandling ? 1 : 0));
        if (c.errorHandling) {
            // The newest entry is compared, as the list still holds the results of the earlier
            // combinations.
            EXPECT_TRUE(after.errorHandling.errorsSet.back().equals(f.result)) << combination;
        }
        EXPECT_EQ(after.changeEntriesHandedOut.size(),
                  before.changeEntriesHandedOut.size() + (c.process ? 1 : 0));
        EXPECT_EQ(after.changeEntriesTakenBack.size(),
                  before.changeEntriesTakenBack.size() + (c.process ? 1 : 0));
        if (c.process) {
            // The very entry that the node handed out has to come back to it, not a new one.
            EXPECT_EQ(after.changeEntriesTakenBack.back(), after.changeEntriesHandedOut.back());
        }
    }
    // Each flag is true in two of the four combinations, so two calls prove that a false flag
    // makes no call at all.
    EXPECT_EQ(world.journal().count("", "setFlagA"), c.transient ? 2u : 0u);
    EXPECT_EQ(world.journal().count("", "setFlagB"), c.transient ? 2u : 0u);
    // The full order exists only for a process with both extensions. 9060 belongs to the first
    // combination, the one with both flags set.
    if (c.transient && c.errorHandling && c.process) {
        EXPECT_TRUE(world.journal().containsInOrder(
            {"eomcore.openObjectByGUID", "*.setStatusText(remote: done)", "*.setFlagA", "*.setFlagB",
             "*.setError(9060)", "*.getProcessChangeEntry(true)", "*.addChangeEntry(entry)"}));
    }
}

// The flags follow the kind in the order transient, errorHandling, process. For the plain node
// they are all false: the event is accepted and changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteNodeStatusEvent,
    testing::Values(
        NodeCase{"Process", NodeKind::Process, true, true, true},
        NodeCase{"ProcessWithoutTransientData", NodeKind::ProcessWithoutTransientData, false, true, true},
        NodeCase{"ProcessWithoutErrorHandling", NodeKind::ProcessWithoutErrorHandling, true, false, true},
        NodeCase{"NodeWithExtensions", NodeKind::NodeWithExtensions, true, true, false},
        NodeCase{"PlainNode", NodeKind::PlainNode, false, false, false}),
    [](const testing::TestParamInfo<NodeCase>& info) { return std::string(info.param.name); });

TEST_F(EventHandling, AnEmptyChangeEntryIsHandedBackEmpty) {
    zelhost::GlobalProcessDataObject& data = objectModel().addGlobalProcessData(*scenario, "GPD");
    zelhost::NodeObject& node =
        objectModel().addProcess(data, *scenario, "p", "Process::LinearStaticsProcess");
    // The node hands out an entry that holds nothing. The handler passes it back all the same and
    // does not skip the call.
    node.change([](zelhost::NodeState& s) { s.changeEntryMode = zelhost::ChangeEntryMode::Empty; });
    EXPECT_TRUE(kestrun->handleEvent(remoteNodeStatus(node.id(), ZELResult_20_2(), false, false)));
    EXPECT_TRUE(
        world.journal().containsInOrder({"*.getProcessChangeEntry(true)", "*.addChangeEntry(empty)"}));
}

TEST_F(EventHandling, RemoteNodeStatusFailuresOfTheHostLeaveTheHandler) {
    zelhost::GlobalProcessDataObject& data = objectModel().addGlobalProcessData(*scenario, "GPD");
    zelhost::NodeObject& node =
        objectModel().addProcess(data, *scenario, "p", "Process::LinearStaticsProcess");
    // The entry exists but lacks the expected interface, so the conversion in the handler fails.
    // Unlike a refused payload, this is thrown on to the caller.
    node.change([](zelhost::NodeState& s) {
        s.changeEntryMode = zelhost::ChangeEntryMode::WithoutChangeEntryInterface;
    });
    // Written out as try and catch because the code of the exception is checked too, not just its
    // type.
    try {
        kestrun->handleEvent(remoteNodeStatus(node.id(), ZELResult_20_2(), true, false));
        ADD_FAILURE() << "no cast failure";
    } catch (const ZEL::ZELSystemException_20& failure) {
        EXPECT_EQ(failure.getCode(), kCastFailure);
    }
    // What came before the change entry was applied.
    EXPECT_EQ(node.state().transient.statusText, "remote: done");
    // There is no rollback: the text and the flag are set before the change entry is fetched and
    // stay after the exception.
    EXPECT_TRUE(node.state().transient.flagA);

    // An id that belongs to no node made here. Opening it fails with the user exception, a
    // different type from the failed conversion above.
    EXPECT_THROW(kestrun->handleEvent(remoteNodeStatus({77, 77}, ZELResult_20_2(), false, false)),
                 ZEL::ZELUserException_20);
}

TEST_F(EventHandling, AnUnreadableRemoteNodeStatusOpensNothing) {
    // The truncated payload has to stay last, because the loop tells the expected output by
    // position.
    std::vector<ZELAny_20_2> payloads;
    payloads.emplace_back();
    payloads.emplace_back(12);
    payloads.push_back(progressEvent(1, "not a node status").data);
    payloads.push_back(truncated(&ZEL::JXR::getTC_RemoteNodeStatus, [](ZEL::ZELMarshaller_20_2& s) {
        // Two integers and then nothing: the type matches, but the record ends before the
        // remaining fields.
        s.writeInt32(4);
        s.writeInt32(4242);
    }));
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        EventRecord event = eventOf(kRemoteNodeStatusEventId, -1);
        event.data = payloads[i];
        ZELTest::captureConsole();
        EXPECT_TRUE(kestrun->handleEvent(event)) << event.data.getTypeDesc();
        const std::string out = ZELTest::capturedConsole();
        // Another type is dropped silently; broken data of the right type is named.
        if (i + 1 < payloads.size())
            EXPECT_EQ(out, "") << event.data.getTypeDesc();
        else
            EXPECT_EQ(out.rfind("Kestrun - Unreadable event data of " + event.data.getTypeDesc() +
                                    " for event number of " + std::to_string(kRemoteNodeStatusEventId) + ": ",
                                0),
                      0u)
                << out;
    }
    // The record is read completely before the node is opened, so a broken one touches no object.
    EXPECT_EQ(world.journal().count("eomcore", "openObjectByGUID"), 0u);
}

TEST_F(EventHandling, RemoteNodeStatusWithoutTheObjectFactoryIsDropped) {
    // The core is taken away only while the runner is made, since that is when it gets its object
    // factory. Restoring it before the event shows that the runner does not fetch the factory
    // later.
    objectModel().withdrawCore();
    Kestrun* withoutCore = &makeKestrun();
    ASSERT_TRUE(withoutCore->objectFactory.isEmpty());
    objectModel().restoreCore();
    EXPECT_TRUE(withoutCore->handleEvent(remoteNodeStatus({1, 1}, ZELResult_20_2(), true, true)));
    EXPECT_EQ(world.journal().count("eomcore", "openObjectByGUID"), 0u);
}

// ---- Other events ----------------------------------------------------------------------------------

TEST_F(EventHandling, OtherEventsAreIgnoredWithAVerboseLine) {
    // The payload is readable, so the event is ignored because of its id and not because of its
    // data.
    EventRecord event = eventOf(1004);
    zelhost::records::writeObjectId(event.data, {5, 6});
    world.journal().clear();
    ZELTest::captureConsole();
    EXPECT_TRUE(kestrun->handleEvent(event));
    EXPECT_EQ(ZELTest::capturedConsole(), "");

    kestrun->debug.verbose = true;
    // kProgressStatusEventId is the event the runner itself sends, so it must not react to its own
    // forwards. The 0 and the -5 show that unusual ids take the same path.
    for (int32_t id : {1004, kProgressStatusEventId, 0, -5}) {
        ZELTest::captureConsole();
        EXPECT_TRUE(kestrun->handleEvent(eventOf(id)));
        EXPECT_EQ(ZELTest::capturedConsole(),
                  "Kestrun - Ignoring event received with event ID " + std::to_string(id) + "\n");
    }
    // The journal was cleared before the first event, so this covers the silent call as well as
    // the four in the loop.
    EXPECT_TRUE(world.journal().entries().empty());
    EXPECT_FALSE(kestrun->cancelRequested.load());
}

// ---- sendProgressMessage ---------------------------------------------------------------------------

std::string progressText(int32_t message) {
    // Takes the text from the message table through the result class, so the test that uses it
    // follows the table and needs no literal.
    return zelhost::utf8(
        ZELResult_20_2(message, zelhost::MessageTables::kJXRProgressMsg, message).toUString(0, 1));
}

struct SendCase {
    const char* name;
    // A message number as well; zero or a negative number means no prefix.
    int32_t prefix;
    int32_t message;
    std::string text;
};

class SendProgressMessage : public EventHandling, public testing::WithParamInterface<SendCase> {};

// The runner posts the same kind of event that it handles, not the status record it forwards.
TEST_P(SendProgressMessage, PostsTheTextOfTheProgressTable) {
    const SendCase& c = GetParam();
    kestrun->sendProgressMessage(57, c.prefix, c.message);
    const std::vector<zelhost::PublishedEvent> sent = events().published(kProgressMessageEventId);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].channel, 57);
    EXPECT_EQ(sent[0].options, 0);
    // Starts at 9 so that the 0 checked below must come from the event and cannot be a leftover.
    ZEL::JXR::ProgressMessage record{9.0f, {}};
    ASSERT_TRUE(zelhost::records::readProgressMessage(sent[0].data, record));
    // The runner's own messages carry only text. A nonzero increment would distort the progress
    // when the message comes back to it.
    EXPECT_EQ(record.increment, 0.0f);
    EXPECT_EQ(zelhost::utf8(record.text), c.text);
}

// With prefix 110 and message 223 the two texts are joined by " - ". The prefix -1 gives the bare
// text, just as 0 does.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendProgressMessage,
    testing::Values(SendCase{"WithoutPrefix", 0, 222, "Solving"},
                    SendCase{"WithPrefix", 110, 223, "Debug - Solving with progress commands"},
                    SendCase{"NegativePrefixIsNone", -1, 224, "Event test start"}),
    [](const testing::TestParamInfo<SendCase>& info) { return std::string(info.param.name); });

TEST_F(EventHandling, NoProgressMessageOnChannelZero) {
    // Clearing the list first shows that channel 0 ends the call before the event manager is even
    // looked up.
    world.kernel().clearLookUps();
    kestrun->sendProgressMessage(0, 110, 223);
    EXPECT_TRUE(events().published().empty());
    EXPECT_TRUE(kestrun->lazyEventManager.isEmpty());
    EXPECT_TRUE(world.kernel().lookUps().empty());
}

TEST_F(EventHandling, NoProgressMessageWithoutTheEventManager) {
    // The message is simply lost: the caller gets neither an exception nor a result.
    services().failLookUp(zelhost::ServiceNames::kEventManager, zelhost::hostResult(9050));
    EXPECT_NO_THROW(kestrun->sendProgressMessage(57, 0, 222));
    EXPECT_TRUE(events().published().empty());
}

TEST_F(EventHandling, AProgressMessageComesBackThroughTheHandler) {
    // Listening on the channel it sends to closes the loop: the message leaves through the event
    // manager and returns to handleEvent. The test does not wait, as no delivery threads are set
    // and delivery is over when the send returns.
    ASSERT_TRUE(events().addListener(kRunChannel, listener(), 1).isOk());
    kestrun->sendProgressMessage(kRunChannel, 0, 222);
    const zelhost::StatusState state = status->state();
    ASSERT_EQ(state.progressTexts.size(), 1u);
    EXPECT_EQ(state.progressTexts[0].text, progressText(222));
    EXPECT_EQ(forwardedTexts(), std::vector<std::string>{progressText(222)});
    // The increment is 0, so the message is shown and forwarded without moving the progress.
    EXPECT_EQ(accumulated(), 0.0);
}

// ---- Several delivery threads ----------------------------------------------------------------------

TEST_F(EventHandling, ProgressAndCancelFromSeveralThreadsWhileRegistrationsChange) {
    constexpr int kChannels = 6;
    constexpr int kMessages = 300;
    // 300 / 40 in integers gives 7 cancel requests per channel, 42 in all.
    constexpr int kCancelEvery = 40;
    // So large that 1800 messages of 1.0 stay near 1.6e-9 of it. Each verbose line then prints
    // 0.000000, which makes them identical and countable, and no line about exceeding 100% can
    // appear.
    kestrun->progressTotal = int64_t{1} << 40;
    kestrun->debug.verbose = true;
    // Fewer threads than channels, but more than one, so handler calls for different channels can
    // overlap.
    services().setDeliveryThreads(4);
    for (int channel = 1; channel <= kChannels; ++channel)
        ASSERT_TRUE(events().addListener(100 + channel, listener(), 1).isOk());
    // Starting without the event manager puts its first look-up inside the concurrent part of the
    // test.
    ASSERT_TRUE(kestrun->lazyEventManager.isEmpty());

    ZELTest::captureConsole();
    std::atomic<int> publishersDone{0};
    std::vector<std::thread> publishers;
    for (int channel = 1; channel <= kChannels; ++channel) {
        // The channel is captured by value because the loop variable moves on while the thread
        // runs. The rest is captured by reference, which holds since the threads are joined before
        // the function goes on to its checks.
        publishers.emplace_back([&, channel] {
            for (int i = 1; i <= kMessages; ++i) {
                events().publishEvent(progressEvent(1.0f, "p", 100 + channel), 0);
                if (i % kCancelEvery == 0)
                    events().publishEvent(eventOf(kCancelRequestEventId, 100 + channel), 0);
            }
            ++publishersDone;
        });
    }
    // Clients come and go while the cancel requests arrive; each lives only as long as someone holds it.
    int registrations = 0;
    // Runs until the publishers have finished and at least 20 registrations have succeeded, so
    // that clients change throughout the publishing even if one side is much faster.
    while (publishersDone.load() < kChannels || registrations < 20) {
        auto* client = new zelhost::SimulationControl(world);
        ZELSmartPointer<ZEL::JXR::ZELISimulationControlInterface> pointer = client->pointer();
        bool pending = false;
        // Needed for progress: once a cancel has arrived, registrations would report it as pending
        // and would not be counted, and the loop might never reach 20.
        kestrun->cancelRequested = false;
        // A request arriving between the reset and this call makes pending true. The client is
        // then not held, so there is nothing to unregister.
        if (kestrun->registerSimulationControl(pointer, pending).isOk() && !pending) {
            ++registrations;
            std::this_thread::yield();
            EXPECT_TRUE(kestrun->unregisterSimulationControl(pointer).isOk());
        }
    }
    for (std::thread& publisher : publishers) publisher.join();
    // Drained only after the joins, when nothing more is being published. The result is checked
    // after the capture has ended, so that a failed assertion does not leave the capture running.
    const bool drained = events().drain(std::chrono::seconds(30));
    const std::string out = ZELTest::capturedConsole();
    ASSERT_TRUE(drained);

    constexpr int kTotal = kChannels * kMessages;
    // Whole lines only, each in its own format: the fractions are tiny, so a line that lost its fixed
    // notation to another thread would show an exponent.
    std::map<std::string, int> lines;
    std::size_t start = 0;
    for (std::size_t end = out.find('\n'); end != std::string::npos;
         start = end + 1, end = out.find('\n', start)) {
        std::string line = out.substr(start, end - start);
        // The sending lines are gathered under one short key for the count below.
        if (line.rfind(sendingLine(41), 0) == 0) line = "sent";
        ++lines[line];
    }
    // start stands just behind the last newline, so it equals the size only if the output ends
    // with a complete line.
    EXPECT_EQ(start, out.size()) << "an unfinished last line";
    EXPECT_EQ(lines["Kestrun - Progress event received: total progress fraction = 0.000000 - p"], kTotal);
    EXPECT_EQ(lines["sent"], kTotal);
    // 6 * 7 = 42: the division comes first and is truncated, as in the publishers.
    EXPECT_EQ(lines[cancelLine()], kChannels * (kMessages / kCancelEvery));
    // Exactly three different lines. Two lines mixed by different threads would add a fourth key.
    EXPECT_EQ(lines.size(), 3u) << out.substr(0, 2000);
    // Switched off so that the last request further down writes nothing to the console.
    kestrun->debug.verbose = false;
    EXPECT_TRUE(events().deliveryFailures().empty());
    // Adding 1.0 is exact in this range, so an update lost between threads would show up as a
    // total below 1800.
    EXPECT_EQ(accumulated(), static_cast<double>(kTotal));
    const zelhost::StatusState state = status->state();
    EXPECT_EQ(state.progressTexts.size(), static_cast<std::size_t>(kTotal));
    EXPECT_EQ(state.table.commits, kTotal);
    EXPECT_EQ(events().published(kProgressStatusEventId).size(), static_cast<std::size_t>(kTotal));
    EXPECT_FALSE(kestrun->lazyEventManager.isEmpty());
    // Clients were either unregistered or refused because of a pending request, so the runner must
    // hold none now.
    EXPECT_TRUE(kestrun->simulationControl.isEmpty());
    // A last request once the registrations have settled.
    events().publishEvent(eventOf(kCancelRequestEventId, 101), 0);
    ASSERT_TRUE(events().drain(std::chrono::seconds(10)));
    EXPECT_TRUE(kestrun->cancelRequested.load());
    // Set back only after the queue has been drained, before the fixture goes away.
    services().setDeliveryThreads(0);
}

}  // namespace
