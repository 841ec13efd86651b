// Every byte for the radio goes through sendPacket: adapted to the model,
// traced, the reply timer armed, then handed to the link.

#include "flashrun/FlashEngine.h"
#include "flashrun/LineFormat.h"

#include <vector>

namespace orvane {

void FlashEngine::sendPacket(const std::uint8_t* bytes, int count, PacketKind kind)
{
    if (run_.radioReleased) return;  // the run has ended for this radio
    if (count < 0) count = 0;

    const std::uint8_t* out = bytes;
    int outCount = count;
    std::vector<std::uint8_t> withoutLineFeeds;
    if (kind == PacketKind::Text && textLosesLineFeed(lineFormatModel())) {
        withoutLineFeeds.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            if (bytes[i] != 0x0A) withoutLineFeeds.push_back(bytes[i]);
        out = withoutLineFeeds.data();
        outCount = static_cast<int>(withoutLineFeeds.size());
    }

    commsLog_.traceSent(hexDumpSent(out, outCount));
    startReplyTimer();
    if (outCount > 0) link_.send(out, outCount);
}

void FlashEngine::startReplyTimer()
{
    if (run_.ignoreErrors == 0) run_.replyTimeoutMs = CheckedReplyTimeoutMs;
    window_.stopTimer(ReplyTimerId);
    window_.startTimer(ReplyTimerId, run_.replyTimeoutMs);
    replyTimerArmed_ = true;
    replyTimerPeriodMs_ = run_.replyTimeoutMs;
}

void FlashEngine::stopReplyTimer()
{
    window_.stopTimer(ReplyTimerId);
    replyTimerArmed_ = false;
}

}  // namespace orvane
