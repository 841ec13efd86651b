// Every byte for the radio goes through sendPacket: adapted to the model,
// traced, the reply timer armed, then handed to the link. A packet whose
// answer would read exactly like the packet before's first waits until the
// answers to that one have stopped coming (the quiet wait, AnswerWatch.h).

#include "flashrun/FlashEngine.h"
#include "flashrun/LineFormat.h"
#include "flashrun/RunTexts.h"
#include "flashrun/TextFormat.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

void FlashEngine::sendPacket(const std::uint8_t* bytes, int count, PacketKind kind)
{
    // The run has ended for this radio, or was stopped from outside: nothing
    // more goes to it.
    if (run_.radioReleased) return;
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

    Answer awaited;
    if (watchPacket(out, outCount, kind, awaited)) {
        startQuietWait(out, outCount);
        return;
    }
    transmit(out, outCount, awaited);
}

void FlashEngine::transmit(const std::uint8_t* bytes, int count, const Answer& awaited)
{
    if (awaited.isErase())
        answers_.packetsSinceErase = 0;
    else if (awaited.isFilePacket() && answers_.packetsSinceErase >= 0)
        ++answers_.packetsSinceErase;
    // Anything but the version query and the start command is the file
    // going to the radio.
    if (count > 0 && awaited.kind != Answer::Kind::Version && awaited.kind != Answer::Kind::Ready)
        run_.radioTouched = true;
    commsLog_.tracePacketSent(bytes, count);
    startReplyTimer();
    if (count > 0) link_.send(bytes, count);
}

bool FlashEngine::watchPacket(const std::uint8_t* bytes, int count, PacketKind kind, Answer& awaited)
{
    if (kind == PacketKind::Binary)
        awaited = answerAwaitedBy(bytes, count);
    else if (!run_.lineBuffer.empty() && run_.lineBuffer[0] == ':')
        awaited = Answer::ack();  // a record line sent as text; '#>' text awaits nothing

    // Unchecked, answers are not read; before the start command (a new run's
    // version query) nothing of an earlier run is still awaited.
    if (run_.ignoreErrors == 1 || (!run_.startCommandSent && awaited.kind == Answer::Kind::Version)) {
        answers_ = AnswerWatch{};
        stopPacing();
    }
    if (run_.ignoreErrors == 1 || awaited.kind == Answer::Kind::None) return false;
    // The file's packets are answered only once the radio took the start
    // command; none goes out before that in a checked run.
    if (awaited.isFilePacket() && !run_.startCommandSent) return false;

    const std::int64_t now = clock_.utcMillis();
    SentPacket& current = answers_.current;
    const std::string_view packet(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
    if (current.answer == awaited && current.bytes == packet && current.sends > 0) {
        // A repeat (after silence or a wrong echo): the same packet, whose
        // every send may still be answered.
        ++current.sends;
        current.answered = false;
        return false;
    }
    // The packet before steps back; the buffer of the one before it takes
    // this packet's bytes, so a run copies no packet onto the heap.
    std::swap(answers_.previous, current);
    std::string bytesKept = std::move(current.bytes);
    bytesKept.assign(packet);
    current = SentPacket{awaited, std::move(bytesKept), 1, now, 0, false};

    // Only the file's packets wait: a start command or version query that
    // reads like the one before is its repeat.
    if (!awaited.isFilePacket()) return false;
    const SentPacket& before = answers_.previous;
    // A text record is answered by ACK like every other one; only after a
    // repeat of the one before (whose second ACK is then likely still to
    // come) does it wait as for an answer alike.
    const bool alike = before.answer == awaited && (awaited.kind != Answer::Kind::Ack || before.sends > 1);
    // After an erase, whatever comes next: a second answer to the erase (its
    // answer doubled, or the erase done twice) must come before anything is
    // written, not after. After a repeat, the repeat reaches the radio before
    // the next packet, whichever way the network orders what is sent close
    // together.
    return alike || before.answer.isErase() || before.sends > 1;
}

void FlashEngine::startQuietWait(const std::uint8_t* bytes, int count)
{
    const SentPacket& before = answers_.previous;
    const Answer& next = answers_.current.answer;
    const bool alike = before.answer == next;
    const std::int64_t took = before.answeredAfterMs;
    std::int64_t quiet = 0;
    const char* why = texts::QuietWaitAlikeText;
    if (before.sends > 1 && (alike || before.answer.isErase())) {
        // Sent more than once, the answer to a repeat comes about as long
        // after the first answer as that one took.
        quiet = took;
        if (!alike) why = texts::QuietWaitEraseText;
    } else if (alike) {
        // Sent once, a second answer comes from the network doubling it, or
        // the radio taking the packet twice: within about the time its
        // answer took.
        quiet = 2 * took;
    } else if (before.answer.isErase()) {
        // An erase done twice is answered a second time only after erasing
        // again: the wait takes in doubled answers and is kept short, and a
        // second erase answered later fails the run (lateAnswer) rather than
        // holding every run up that long.
        quiet = std::min<std::int64_t>(2 * took, QuietAfterEraseMaxMs);
        why = texts::QuietWaitEraseText;
    } else {
        // After a repeat answered differently from the next packet: the
        // repeat needs only to be on its way before the next packet, so that
        // the radio takes the two in order: twice the quickest answer of the
        // run, about a round trip.
        quiet = 2 * answers_.quickestAnswerMs;
        why = texts::QuietWaitRepeatText;
    }
    const int quietMs =
        static_cast<int>(std::clamp<std::int64_t>(quiet, QuietWaitMinMs, EraseReplyTimeoutMs));
    quietWait_.active = true;
    quietWait_.packet.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
    quietWait_.quietMs = quietMs;
    // Every send of the packet before may be answered once more, and copies
    // may straggle for a reply time-out; a radio that goes on answering
    // beyond that is not waited for for ever.
    quietWait_.limitMs = quietMs * (before.sends + 1) + CheckedReplyTimeoutMs;
    quietWait_.startedMs = clock_.utcMillis();

    commsLog_.traceEvent(texts::QuietWaitSource, formatText(why, quietMs));
    // The reply timer bounds the wait as it bounds every other.
    window_.stopTimer(ReplyTimerId);
    window_.startTimer(ReplyTimerId, quietWait_.limitMs);
    replyTimerArmed_ = true;
    replyTimerPeriodMs_ = quietWait_.limitMs;
    window_.startTimer(QuietTimerId, quietMs);
}

void FlashEngine::answerWhilePaused(const Answer& seen)
{
    lateAnswer(seen);
    if (!quietWait_.active || run_.radioReleased) return;
    // Still answering the packet before: quiet is counted afresh.
    window_.startTimer(QuietTimerId, quietWait_.quietMs);
}

void FlashEngine::endQuietWait()
{
    window_.stopTimer(QuietTimerId);
    if (!quietWait_.active) return;
    quietWait_.active = false;
    const std::string packet = std::move(quietWait_.packet);
    quietWait_.packet.clear();
    if (run_.radioReleased) return;
    answers_.current.firstSentMs = clock_.utcMillis();
    transmit(reinterpret_cast<const std::uint8_t*>(packet.data()), static_cast<int>(packet.size()),
             answers_.current.answer);
}

void FlashEngine::stopPacing()
{
    quietWait_ = QuietWait{};
    nextBatchDue_ = false;
    window_.stopTimer(QuietTimerId);
    window_.stopTimer(NextBatchTimerId);
}

void FlashEngine::ownAnswerArrived()
{
    SentPacket& current = answers_.current;
    if (current.answered) return;
    current.answered = true;
    // READY: the radio is in its loader, waiting for the file.
    if (current.answer.kind == Answer::Kind::Ready) run_.radioTouched = true;
    current.answeredAfterMs = clock_.utcMillis() - current.firstSentMs;
    if (current.sends == 1 &&
        (answers_.quickestAnswerMs < 0 || current.answeredAfterMs < answers_.quickestAnswerMs))
        answers_.quickestAnswerMs = current.answeredAfterMs;
}

void FlashEngine::lateAnswer(const Answer& seen)
{
    if (!seen.isErase() || answers_.packetsSinceErase <= 0 || run_.radioReleased) return;
    // The erase was done again, or its answer doubled: which, nobody can
    // tell. Records written after the first may be gone.
    if (!run_.failureFlag) commsLog_.traceEvent(texts::LateAnswerSource, texts::LateEraseText);
    run_.failureFlag = true;
}

void FlashEngine::startReplyTimer()
{
    if (run_.ignoreErrors == 0) {
        const SentPacket& current = answers_.current;
        run_.replyTimeoutMs = current.answer.isErase() && !current.answered && run_.startCommandSent
                                  ? EraseReplyTimeoutMs
                                  : CheckedReplyTimeoutMs;
    }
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
