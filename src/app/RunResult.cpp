/*
 * Builds the one-line result notice for a finished verify or update, with counts grouped in
 * thousands. runResultLine picks its wording from the outcome and mode, and returns an empty
 * string for outcomes that get no notice.
 */
#include "app/RunResult.h"

namespace orvane {

std::string withThousands(long long number)
{
    const bool negative = number < 0;
    // The magnitude as unsigned, so the most negative value has one too.
    unsigned long long magnitude =
        negative ? 0ULL - static_cast<unsigned long long>(number) : static_cast<unsigned long long>(number);
    std::string digits = std::to_string(magnitude);
    // Commas go every three digits from the right: 1234567 has 7 digits, so inserting at 4 and
    // then at 1 gives 1,234,567. The loop stops before position 0, so there is never a leading
    // comma.
    for (auto at = static_cast<long long>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), 1, ',');
    return negative ? "-" + digits : digits;
}

std::string runResultLine(const RunResultFacts& f)
{
    const std::string what = f.mode == RunMode::Verify ? "verify" : "update";
    const std::string lines = withThousands(f.totalLines) + (f.totalLines == 1 ? " line, " : " lines, ");
    const std::string time = withThousands(f.seconds) + " s";
    std::string result;
    switch (f.outcome) {
    case RunOutcome::Succeeded: result = what + " succeeded, " + lines + time; break;
    case RunOutcome::CountedErrors:
        if (f.mode == RunMode::Verify)
            result = "verify failed: the radio's flash does not match the file, ";
        else
            result = "update failed: ";
        // With no errors counted, the failure is still explained, in words about lines that did
        // not reach the radio as meant.
        if (f.totalErrors > 0)
            result += withThousands(f.totalErrors) +
                      (f.totalErrors == 1 ? " error counted, " : " errors counted, ");
        else
            result += "lines of the file did not reach the radio as the file means them, ";
        result += lines + time;
        break;
    case RunOutcome::CommFailure:
        result = what + " failed: the radio stopped answering after " + withThousands(f.linesProcessed) +
                 " of " + lines + time;
        break;
    case RunOutcome::Unchecked:
        result = what +
                 " ended with the radio's answers not checked: whether the radio took the file is "
                 "not known, " +
                 lines + time;
        break;
    // These end with a box of their own and no notice.
    case RunOutcome::Refused:
    case RunOutcome::Cancelled:
    case RunOutcome::Running:
    case RunOutcome::CouldNotStart: return {};
    }
    // Each notice that is returned starts with a blank and ends with CRLF.
    return " Result: " + result + "\r\n";
}

}  // namespace orvane
