#pragma once
// The run's progress as the status pane states it ("%d of %d Lines
// Processed"), and the time left, estimated from the pace of the lines sent
// so far. The GUI's progress bar and the CLI's bar both read it, so they
// always agree with pane 0 and with each other.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

struct ProgressCount {
    int done = 0;
    int total = 0;
};

// The two counts of a progress text; none for any other text or a total of 0.
[[nodiscard]] std::optional<ProgressCount> parseProgressText(std::string_view statusText);

class RunProgress {
public:
    // No estimate before this many lines have gone since the run's first
    // progress text: the first lines include the erase, which is slow.
    static constexpr int LinesBeforeEstimate = 5;

    // A progress text arrived at nowMs. A count lower than the last, or
    // another total, starts a new run.
    void update(ProgressCount count, std::int64_t nowMs);
    void reset() { started_ = false; }

    [[nodiscard]] bool active() const { return started_; }
    [[nodiscard]] ProgressCount count() const { return last_; }
    // Milliseconds left at the pace so far; none until enough lines have gone.
    [[nodiscard]] std::optional<std::int64_t> remainingMs() const;

private:
    bool started_ = false;
    ProgressCount first_;
    ProgressCount last_;
    std::int64_t firstMs_ = 0;
    std::int64_t lastMs_ = 0;
};

// "42 s left", "3 min 05 s left", "1 h 02 min left".
[[nodiscard]] std::string timeLeftText(std::int64_t remainingMs);

}  // namespace orvane
