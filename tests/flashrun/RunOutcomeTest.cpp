// How a run ended, as the engine reports it: one case for each way a run
// ends, with the notice (if any) that goes with it, and the run that is
// still going.

#include "support/EngineHarness.h"
#include "support/ScriptedRadio.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace orvane;
using namespace orvane::test;

namespace {

const std::string File720 = "#E010203\r\n:0400100001020304E2\r\n:0400200005060708C2\r\n:00000001FF\r\n";

// One way a run can end. A notice of nullopt means the view must get no notice at all, not merely
// some unspecified notice.
struct OutcomeCase {
    const char* name;
    // Runs after chooseFile and before attach, so a case can replace or drop the chosen file
    // (NoFileChosen resets nextFile) and set the radio's script before the radio is attached.
    std::function<void(EngineHarness&, ScriptedRadio&)> arrange;
    RunMode mode;
    RunOutcome outcome;
    std::optional<Notice> notice;
};

class RunEnd : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(RunEnd, IsReportedAsItsOutcome)
{
    // Each case gets a fresh harness and radio, so no case sees what an earlier run left behind.
    const OutcomeCase& c = GetParam();
    EngineHarness h;
    ScriptedRadio radio;
    h.chooseFile("720-fw.ruf", File720);
    c.arrange(h, radio);
    attach(h, radio);
    // Any mode other than Verify runs an update, so the Program cases take the else branch.
    if (c.mode == RunMode::Verify)
        h.engine.runVerify();
    else
        h.engine.runUpdate();
    h.runUntilSettled();

    EXPECT_EQ(h.engine.outcome(), c.outcome);
    // The notice is derived from the run's own radioTouched flag, so this checks that noticeFor
    // agrees with the outcome the engine ended in.
    EXPECT_EQ(noticeFor(h.engine.outcome(), c.mode, h.engine.run().radioTouched), c.notice);
    // A notice is shown exactly once: the view's list must hold that one notice and nothing else,
    // and be empty when the case expects none.
    if (c.notice)
        EXPECT_EQ(h.view.notices, std::vector<Notice>{*c.notice});
    else
        EXPECT_TRUE(h.view.notices.empty());

    // Nothing the radio sends after the end of a run that began changes it
    // (a run that could not start has no radio to hear from).
    if (c.outcome == RunOutcome::CouldNotStart) return;
    h.deliver("READY\r");
    // A whole minute of simulated time lets any timer still left from the run fire before the
    // outcome is checked again.
    h.loop.advance(60 * 1000);
    EXPECT_EQ(h.engine.outcome(), c.outcome);
}

// Leaves the radio's script as it is, so the run goes through to success.
const auto Healthy = [](EngineHarness&, ScriptedRadio&) {};

// The last lambda turns each case's name into the test's name. silentAfter counts the packets the
// radio answers before it falls silent: 0 leaves even the version query unanswered, 1 answers only
// the version query, 2 adds the start command. Four wrong echoes end the run with counted errors.
INSTANTIATE_TEST_SUITE_P(
    Ways, RunEnd,
    ::testing::Values(
        OutcomeCase{"UpdateDone", Healthy, RunMode::Program, RunOutcome::Succeeded, Notice::UpdateDone},
        OutcomeCase{"VerifyDone", Healthy, RunMode::Verify, RunOutcome::Succeeded, Notice::VerifyDone},
        OutcomeCase{"UpdateWithCountedError", [](EngineHarness&, ScriptedRadio& r) { r.wrongEchoes = 4; },
                    RunMode::Program, RunOutcome::CountedErrors, Notice::UpdateFailed},
        OutcomeCase{"VerifyWithCountedError", [](EngineHarness&, ScriptedRadio& r) { r.wrongEchoes = 4; },
                    RunMode::Verify, RunOutcome::CountedErrors, Notice::VerifyMismatch},
        OutcomeCase{"RadioFallsSilent", [](EngineHarness&, ScriptedRadio& r) { r.silentAfter = 3; },
                    RunMode::Program, RunOutcome::CommFailure, Notice::CommFailure},
        OutcomeCase{"RadioNeverAnswers", [](EngineHarness&, ScriptedRadio& r) { r.silentAfter = 0; },
                    RunMode::Verify, RunOutcome::CommFailure, Notice::RadioUnchanged},
        // Whether anything was written decides the failure's notice: the
        // version reply alone, then silence to the start command: nothing;
        // READY, then silence to the erase: the radio is in its loader.
        OutcomeCase{"StartCommandUnanswered", [](EngineHarness&, ScriptedRadio& r) { r.silentAfter = 1; },
                    RunMode::Program, RunOutcome::CommFailure, Notice::RadioUnchanged},
        OutcomeCase{"SilentOnceInItsLoader", [](EngineHarness&, ScriptedRadio& r) { r.silentAfter = 2; },
                    RunMode::Program, RunOutcome::CommFailure, Notice::CommFailure},
        OutcomeCase{"VerifyFallsSilent", [](EngineHarness&, ScriptedRadio& r) { r.silentAfter = 3; },
                    RunMode::Verify, RunOutcome::CommFailure, Notice::CommFailure},
        OutcomeCase{"OtherModel", [](EngineHarness&, ScriptedRadio& r) { r.model = 740; }, RunMode::Program,
                    RunOutcome::Refused, std::nullopt},
        OutcomeCase{"SlotQuestionCancelled",
                    [](EngineHarness& h, ScriptedRadio& r) {
                        // The radio asks the slot question, and an answer of -1 is taken as the
                        // operator cancelling, as the expected Cancelled outcome shows.
                        r.slots = true;
                        h.view.slotAnswer = -1;
                    },
                    RunMode::Program, RunOutcome::Cancelled, std::nullopt},
        OutcomeCase{"RepliesNotChecked",
                    [](EngineHarness& h, ScriptedRadio&) { h.engine.setIgnoreErrors(1); }, RunMode::Program,
                    RunOutcome::Unchecked, Notice::UncheckedDone},
        OutcomeCase{"NoFileChosen", [](EngineHarness& h, ScriptedRadio&) { h.view.nextFile.reset(); },
                    RunMode::Program, RunOutcome::CouldNotStart, std::nullopt},
        OutcomeCase{
            "FileCannotBeOpened",
            [](EngineHarness& h, ScriptedRadio&) { h.view.nextFile->path = h.dir.file("missing.ruf"); },
            RunMode::Program, RunOutcome::CouldNotStart, std::nullopt},
        OutcomeCase{"PortNotOpen", [](EngineHarness& h, ScriptedRadio&) { h.link.portOpen = false; },
                    RunMode::Verify, RunOutcome::CouldNotStart, std::nullopt}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

TEST(RunOutcome, OnlyACommunicationFailureAsksWhetherTheRadioWasTouched)
{
    // Only the outcomes listed here are checked; one added to RunOutcome is not covered until it
    // is listed.
    const RunOutcome all[] = {RunOutcome::Running,     RunOutcome::Succeeded,    RunOutcome::CountedErrors,
                              RunOutcome::CommFailure, RunOutcome::Refused,      RunOutcome::Cancelled,
                              RunOutcome::Unchecked,   RunOutcome::CouldNotStart};
    // 8 outcomes times 2 modes gives 16 combinations, each compared with the radio touched and
    // untouched.
    for (const RunOutcome outcome : all)
        for (const RunMode mode : {RunMode::Program, RunMode::Verify}) {
            // Prints the outcome's number, so a failure names the outcome it came from.
            SCOPED_TRACE(static_cast<int>(outcome));
            if (outcome == RunOutcome::CommFailure) {
                EXPECT_EQ(noticeFor(outcome, mode, true), Notice::CommFailure);
                EXPECT_EQ(noticeFor(outcome, mode, false), Notice::RadioUnchanged);
            } else {
                // For every outcome but a communication failure, whether the radio was touched
                // must make no difference to the notice.
                EXPECT_EQ(noticeFor(outcome, mode, false), noticeFor(outcome, mode, true));
            }
        }
}

TEST(RunOutcome, IsRunningFromTheVersionQueryToTheEnd)
{
    EngineHarness h;
    // Before any run has started, outcome() already reports CouldNotStart rather than Running.
    EXPECT_EQ(h.engine.outcome(), RunOutcome::CouldNotStart);  // no run yet
    ScriptedRadio radio;
    attach(h, radio);
    h.chooseFile("720-fw.ruf", File720);
    h.engine.runUpdate();
    // The run is Running as soon as runUpdate returns, with the version query out and no reply
    // handled yet.
    EXPECT_EQ(h.engine.outcome(), RunOutcome::Running);
    // Called with the mode alone: a run still going has no notice in either case.
    EXPECT_EQ(noticeFor(RunOutcome::Running, RunMode::Program), std::nullopt);
    h.runUntilSettled();
    EXPECT_EQ(h.engine.outcome(), RunOutcome::Succeeded);

    // The next run starts afresh: one that cannot start says so, not the last one's end.
    h.view.nextFile.reset();
    // No file is chosen, so this run cannot start, and the outcome must not keep the earlier run's
    // Succeeded.
    h.engine.runUpdate();
    EXPECT_EQ(h.engine.outcome(), RunOutcome::CouldNotStart);
}

}  // namespace
