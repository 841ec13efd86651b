// The window's result line: one line per ended run, in words, numbers with
// thousands separators.

#include "app/RunResult.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace orvane {
namespace {

// The cases straddle each group boundary (999 and 1000, 999999 and 1000000), put the sign in front
// of the first group, and reach both ends of long long. LLONG_MIN's magnitude is one more than any
// positive long long.
TEST(WithThousands, GroupsOfThreeFromTheRight)
{
    struct Case {
        long long number;
        const char* text;
    } const cases[] = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1,000"},
        {4098, "4,098"},
        {99999, "99,999"},
        {100000, "100,000"},
        {999999, "999,999"},
        {1000000, "1,000,000"},
        {-1, "-1"},
        {-1000, "-1,000"},
        {LLONG_MAX, "9,223,372,036,854,775,807"},
        {LLONG_MIN, "-9,223,372,036,854,775,808"},
    };
    for (const Case& c : cases) EXPECT_EQ(withThousands(c.number), c.text) << c.number;
}

// facts is braced in the order the expected lines show: outcome, mode, the file's lines, the lines
// reached, errors counted, seconds. The CommFailure cases read "after 1,234 of 4,098 lines" from
// the third and fourth fields.
struct ResultCase {
    const char* name;
    RunResultFacts facts;
    const char* line;
};

// Lets gtest name a failing case by its name instead of dumping its bytes.
void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

class RunResult : public testing::TestWithParam<ResultCase> {};

TEST_P(RunResult, StatesTheOutcomeInWords) { EXPECT_EQ(runResultLine(GetParam().facts), GetParam().line); }

// Each expected line starts with a space and ends in CR LF, and one line or one error takes the
// singular. An outcome with no notice expects the empty string. The last argument makes each
// case's name its test's name, so the names must be distinct identifiers.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, RunResult,
    testing::Values(
        ResultCase{"UpdateSucceeded",
                   {RunOutcome::Succeeded, RunMode::Program, 4098, 4098, 0, 23},
                   " Result: update succeeded, 4,098 lines, 23 s\r\n"},
        ResultCase{"VerifySucceeded",
                   {RunOutcome::Succeeded, RunMode::Verify, 4098, 4098, 0, 1234},
                   " Result: verify succeeded, 4,098 lines, 1,234 s\r\n"},
        ResultCase{"OneLine",
                   {RunOutcome::Succeeded, RunMode::Program, 1, 1, 0, 0},
                   " Result: update succeeded, 1 line, 0 s\r\n"},
        ResultCase{"UpdateFailedWithErrors",
                   {RunOutcome::CountedErrors, RunMode::Program, 4098, 4098, 3, 40},
                   " Result: update failed: 3 errors counted, 4,098 lines, 40 s\r\n"},
        ResultCase{"UpdateFailedWithOneError",
                   {RunOutcome::CountedErrors, RunMode::Program, 1000, 1000, 1, 9},
                   " Result: update failed: 1 error counted, 1,000 lines, 9 s\r\n"},
        ResultCase{
            "UpdateFailedWithoutCountedErrors",
            {RunOutcome::CountedErrors, RunMode::Program, 12, 12, 0, 2},
            " Result: update failed: lines of the file did not reach the radio as the file means them, "
            "12 lines, 2 s\r\n"},
        ResultCase{"VerifyMismatch",
                   {RunOutcome::CountedErrors, RunMode::Verify, 4098, 4098, 2, 30},
                   " Result: verify failed: the radio's flash does not match the file, 2 errors counted, "
                   "4,098 lines, 30 s\r\n"},
        ResultCase{
            "UpdateStoppedAnswering",
            {RunOutcome::CommFailure, RunMode::Program, 4098, 1234, 0, 61},
            " Result: update failed: the radio stopped answering after 1,234 of 4,098 lines, 61 s\r\n"},
        ResultCase{"VerifyStoppedAnsweringAtOnce",
                   {RunOutcome::CommFailure, RunMode::Verify, 4098, 0, 0, 10},
                   " Result: verify failed: the radio stopped answering after 0 of 4,098 lines, 10 s\r\n"},
        ResultCase{"Unchecked",
                   {RunOutcome::Unchecked, RunMode::Program, 4098, 4098, 0, 23},
                   " Result: update ended with the radio's answers not checked: whether the radio took the "
                   "file is not known, 4,098 lines, 23 s\r\n"},
        // No notice, no line: the run never started, is still going, or ended in a box of its own.
        ResultCase{"Running", {RunOutcome::Running, RunMode::Program, 10, 5, 0, 1}, ""},
        ResultCase{"CouldNotStart", {RunOutcome::CouldNotStart, RunMode::Program, 0, 0, 0, 0}, ""},
        ResultCase{"Refused", {RunOutcome::Refused, RunMode::Program, 10, 0, 0, 1}, ""},
        ResultCase{"Cancelled", {RunOutcome::Cancelled, RunMode::Program, 10, 0, 0, 1}, ""}),
    [](const testing::TestParamInfo<ResultCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane
