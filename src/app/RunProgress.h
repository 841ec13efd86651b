#pragma once
// The run's progress as the engine counts it (the counts pane 0 states in
// words), and the time left, estimated from the pace of the lines sent so
// far; while the radio is silent, how long the run has waited for it
// instead. The GUI's progress bar and the CLI's bar both read it, so they
// always agree with pane 0 and with each other.

#include "core/OperatorView.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

class RunProgress {
public:
    // No estimate before this many lines have gone since the run's first
    // progress text: the first lines include the erase, which is slow.
    static constexpr int LinesBeforeEstimate = 5;

    // Counts that can be drawn: a total above 0 and a count not below 0.
    [[nodiscard]] static bool drawable(LineProgress count) { return count.total > 0 && count.done >= 0; }
    // The engine's counts at nowMs. A count lower than the last, or another
    // total, starts a new run.
    void update(LineProgress count, std::int64_t nowMs);
    void reset() { started_ = false; }
    // The run's word on a silent radio (OperatorView::showRadioWait).
    void setRadioWait(const RadioWait& wait) { wait_ = wait; }
    [[nodiscard]] bool waitingForRadio() const { return wait_.waiting; }

    [[nodiscard]] bool active() const { return started_; }
    [[nodiscard]] LineProgress count() const { return last_; }
    // Milliseconds left at the pace so far; none until enough lines have gone.
    [[nodiscard]] std::optional<std::int64_t> remainingMs() const;
    // What goes beside the fraction done: the wait for a silent radio while
    // there is one, else the time left once there is an estimate, else nothing.
    [[nodiscard]] std::string note() const;

private:
    bool started_ = false;
    LineProgress first_;
    LineProgress last_;
    std::int64_t firstMs_ = 0;
    std::int64_t lastMs_ = 0;
    RadioWait wait_;
};

// "42 s left", "3 min 05 s left", "1 h 02 min left".
[[nodiscard]] std::string timeLeftText(std::int64_t remainingMs);

// "waiting for the radio: 12 s, send 3 of 8" (whole seconds waited, the
// send of the unanswered packet that is out now).
[[nodiscard]] std::string radioWaitText(const RadioWait& wait);

}  // namespace orvane
