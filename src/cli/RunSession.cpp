/*
 * Binds a flash engine to the shared poll loop. LoopWindowServices carries timer starts, stops and
 * expiries between them under offset identities, and StallWatch reads those same timers to end a
 * run that nothing can move. The free functions shape the settings, the signal line and what the
 * operator is told about the trace.
 */
#include "cli/RunSession.h"

#include "cli/CliTexts.h"

namespace orvane::cli {

void LoopWindowServices::startTimer(int timerId, int periodMs)
{
    // The loop sees the offset identity while the engine gets back its own, and an expiry before
    // bind() reaches no engine.
    loop_.startTimer(loopTimerId(timerId), periodMs, [this, timerId] {
        if (engine_ != nullptr) engine_->onTimer(timerId);
    });
}

void LoopWindowServices::stopTimer(int timerId) { loop_.stopTimer(loopTimerId(timerId)); }

void LoopWindowServices::sendNextLine()
{
    // What the line came to is the pump's own business: it has already
    // armed the timer or ended the run accordingly.
    if (engine_ != nullptr) (void)engine_->pumpNextLine();
}

bool LoopWindowServices::runTimerRunning() const
{
    return loop_.timerRunning(loopTimerId(ReplyTimerId)) || loop_.timerRunning(loopTimerId(VersionTimerId));
}

bool StallWatch::stalledAt(std::int64_t nowMs)
{
    // A running run timer counts as activity and restarts the quiet spell, so with the last one
    // seen at 1000 and none running at 31001, 30001 > 30000 and the run is stalled.
    if (timers_.runTimerRunning()) {
        lastTimerSeenMs_ = nowMs;
        return false;
    }
    return nowMs - lastTimerSeenMs_ > LimitMs;
}

Settings withLinkTarget(Settings settings, const RadioTarget& target)
{
    const bool serial = target.kind == RadioTarget::Kind::Serial;
    settings.serialActive = serial;
    settings.ethernetActive = !serial;
    if (serial)
        settings.comPort = target.name;
    else
        settings.ipAddress = target.name;
    return settings;
}

std::string signalEndLine(const std::string& how, const InterruptibleLink& gate)
{
    return gate.unsentPacketTraced() ? how + UnsentPacketNote : how;
}

std::optional<TraceFate> traceFateOf(const CommsLog& log)
{
    if (log.openedPath().empty()) {
        if (log.failure().empty()) return std::nullopt;  // the run never came to its trace
        return TraceFate{TraceFate::Kind::Missing, std::string(TraceMissing) + log.failure()};
    }
    // Incomplete is checked before Beside, so a trace that was both cut short and written under
    // another name is reported as incomplete.
    if (log.incomplete())
        return TraceFate{TraceFate::Kind::Incomplete, std::string(TraceIncomplete) + log.failure()};
    if (!log.besideReason().empty())
        return TraceFate{TraceFate::Kind::Beside, std::string(TraceWrittenBeside) + log.openedPath()};
    return std::nullopt;
}

}  // namespace orvane::cli
