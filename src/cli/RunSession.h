#pragma once
// What every command-line run does around its engine, whether it is the one
// radio of a plain run or one radio of a fleet: the engine's timers on the
// shared poll loop, the rule that ends a run no timer can move on, the link
// chosen on the command line put over update.ini, the trace's last line
// after a signal, and the words for what became of the trace.

#include "cli/CliOptions.h"
#include "cli/Interrupts.h"
#include "core/OperatorView.h"
#include "core/Settings.h"
#include "eventloop/PollEventLoop.h"
#include "flashrun/CommsLog.h"
#include "flashrun/FlashEngine.h"

#include <cstdint>
#include <optional>
#include <string>

namespace orvane::cli {

// The engine's two timers and its next-line message on a poll loop. Timer
// identities are offset by timerBase, so the runs of a fleet, which share
// one loop, never meet; the engine sees its own identities.
class LoopWindowServices final : public WindowServices {
public:
    explicit LoopWindowServices(PollEventLoop& loop, int timerBase = 0) : loop_(loop), timerBase_(timerBase)
    {
    }

    // The engine the expiries and the next-line message go to; set before
    // the run starts.
    void bind(FlashEngine& engine) { engine_ = &engine; }

    void startTimer(int timerId, int periodMs) override;
    void stopTimer(int timerId) override;
    void sendNextLine() override;

    // One of the run's timers (ReplyTimerId, VersionTimerId) is running.
    [[nodiscard]] bool runTimerRunning() const;

private:
    [[nodiscard]] int loopTimerId(int timerId) const { return timerBase_ + timerId; }

    PollEventLoop& loop_;
    int timerBase_;
    FlashEngine* engine_ = nullptr;
};

// Every wait of a run is bounded by one of its two timers, whose limits end
// it with the communication-failure notice; a run with neither running for
// LimitMs has nothing left that could end it, and is ended as stalled.
class StallWatch {
public:
    static constexpr std::int64_t LimitMs = 30000;

    explicit StallWatch(const LoopWindowServices& timers) : timers_(timers) {}

    // The run starts (or a timer was seen) at nowMs.
    void restart(std::int64_t nowMs) { lastTimerSeenMs_ = nowMs; }
    // Looks at the timers at nowMs: true once neither has run for LimitMs.
    [[nodiscard]] bool stalledAt(std::int64_t nowMs);

private:
    const LoopWindowServices& timers_;
    std::int64_t lastTimerSeenMs_ = 0;
};

// The settings with the radio's link as the command line names it: a serial
// port, or a network radio's address.
[[nodiscard]] Settings withLinkTarget(Settings settings, const RadioTarget& target);

// The line a signal leaves at the end of the trace: how the run was
// stopped, and whether the packet traced last never went out.
[[nodiscard]] std::string signalEndLine(const std::string& how, const InterruptibleLink& gate);

// What became of a run's trace, when the operator must be told.
struct TraceFate {
    enum class Kind {
        Missing,     // never written: "trace not written: ..."
        Incomplete,  // cut short: "trace incomplete: ..."
        Beside,      // written under another name: "trace written to ..."
    };
    Kind kind;
    std::string text;  // the whole sentence
};
// None when the trace was written whole where asked, or the run never came to it.
[[nodiscard]] std::optional<TraceFate> traceFateOf(const CommsLog& log);

}  // namespace orvane::cli
