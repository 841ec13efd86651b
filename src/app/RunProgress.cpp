/*
 * Turns the engine's line counts into a time-left estimate based on pace, and into the note shown
 * beside the fraction done. update keeps the first and latest counts of the current run,
 * remainingMs scales the lines left by the time per line between them, and note puts the
 * radio-wait text ahead of the estimate.
 */
#include "app/RunProgress.h"

#include <fmt/format.h>

#include <cstdio>

namespace orvane {

void RunProgress::update(LineProgress count, std::int64_t nowMs)
{
    // A drop in done or a changed total resets the baseline, so the pace is never measured across
    // two runs.
    if (!started_ || count.done < last_.done || count.total != last_.total) {
        started_ = true;
        first_ = count;
        firstMs_ = nowMs;
    }
    last_ = count;
    lastMs_ = nowMs;
}

std::optional<std::int64_t> RunProgress::remainingMs() const
{
    if (!started_) return std::nullopt;
    const int gone = last_.done - first_.done;
    const std::int64_t elapsed = lastMs_ - firstMs_;
    if (gone < LinesBeforeEstimate || elapsed <= 0) return std::nullopt;
    const int left = last_.total > last_.done ? last_.total - last_.done : 0;
    // For example, 10 lines gone in 5000 ms with 40 left gives 40 * 5000 / 10 = 20000 ms.
    return static_cast<std::int64_t>(left) * elapsed / gone;
}

std::string timeLeftText(std::int64_t remainingMs)
{
    // Rounds up, so 1 ms left shows as "1 s left" and never "0 s left".
    const std::int64_t seconds = (remainingMs + 999) / 1000;
    if (seconds < 60) return fmt::format("{} s left", seconds);
    if (seconds < 3600) return fmt::format("{} min {:02} s left", seconds / 60, seconds % 60);
    return fmt::format("{} h {:02} min left", seconds / 3600, seconds / 60 % 60);
}

std::string RunProgress::note() const
{
    if (wait_.waiting) return radioWaitText(wait_);
    if (const std::optional<std::int64_t> left = remainingMs()) return timeLeftText(*left);
    return {};
}

std::string radioWaitText(const RadioWait& wait)
{
    return fmt::format("waiting for the radio: {} s, send {} of {}",
                       wait.waitedMs < 0 ? 0 : wait.waitedMs / 1000, wait.send, wait.sendLimit);
}

}  // namespace orvane
