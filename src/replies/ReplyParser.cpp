#include "replies/ReplyParser.h"

#include "flashrun/RecordDecoding.h"
#include "flashrun/RunTexts.h"
#include "flashrun/TextFormat.h"
#include "replies/ReplyTexts.h"

#include <fmt/format.h>

#include <cstring>
#include <string>

namespace orvane {

namespace {

constexpr std::uint8_t Ack = 0x06;
constexpr std::uint8_t Xoff = 0x13;
constexpr std::uint8_t Xon = 0x11;

bool contains(std::string_view text, std::string_view what)
{
    return text.find(what) != std::string_view::npos;
}

// After the ':' blanks are skipped, then at most two hex digits are taken;
// nothing when there is no digit.
std::optional<std::uint8_t> echoedValue(std::string_view text)
{
    std::size_t pos = 1;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' ||
                                 text[pos] == '\n' || text[pos] == '\v' || text[pos] == '\f'))
        ++pos;
    int value = 0;
    int digits = 0;
    while (digits < 2 && pos < text.size() && hexDigitValue(text[pos]) >= 0) {
        value = value * 16 + hexDigitValue(text[pos++]);
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

// The answer a delivery gives, by the rows of the table that move a run on.
Answer answerIn(const Delivery& delivery)
{
    const std::uint8_t first = delivery.count > 0 ? delivery.bytes[0] : 0;
    if (contains(delivery.text, "READY")) return Answer::ready();
    if (first == Ack) return Answer::ack();
    if (first == ':') {
        const std::optional<std::uint8_t> value = echoedValue(delivery.text);
        return value ? Answer::echo(*value) : Answer{};
    }
    if (first == 'E' || first == 'G' || first == 'A') return Answer::letter(static_cast<char>(first));
    if (contains(delivery.text, "VER")) return Answer::version();
    return {};
}

// The answer in words, for the trace.
std::string describe(const Delivery& delivery)
{
    const Answer answer = answerIn(delivery);
    switch (answer.kind) {
    case Answer::Kind::Echo: return fmt::format("the echo {:02X}", answer.value);
    case Answer::Kind::Letter: return fmt::format("'{}'", static_cast<char>(answer.value));
    case Answer::Kind::Ack: return "ACK";
    case Answer::Kind::Ready: return "READY";
    case Answer::Kind::Version: return "the version line";
    case Answer::Kind::None: break;
    }
    return "the answer";
}

}  // namespace

void ReplyParser::traceLate(const Delivery& delivery, const char* format)
{
    engine_.commsLog().traceEvent(texts::LateAnswerSource, formatText(format, describe(delivery).c_str()));
}

bool ReplyParser::readLinesApart(const Delivery& delivery)
{
    const std::string_view text = delivery.text;
    const std::size_t firstEnd = text.find('\r');
    if (firstEnd == std::string_view::npos || firstEnd + 1 >= text.size()) return false;
    // Copied first: handling a line may run the engine, and the caller's
    // buffer is only lent for this delivery. Each piece holds one line end
    // at most, so it is never split again.
    const std::string lines(text);
    for (std::size_t start = 0; start < lines.size();) {
        std::size_t end = lines.find('\r', start);
        end = end == std::string::npos ? lines.size() : end + 1;
        const std::string piece = lines.substr(start, end - start);
        handleReply(reinterpret_cast<const std::uint8_t*>(piece.c_str()), static_cast<int>(piece.size()));
        start = end;
    }
    return true;
}

void ReplyParser::pumpUnlessLate(const Delivery& delivery)
{
    const Answer seen = answerIn(delivery);
    switch (engine_.fitAnswer(seen)) {
    case AnswerFit::Late:
        if (readLinesApart(delivery)) return;
        traceLate(delivery, texts::LateAnswerText);
        engine_.lateAnswer(seen);
        return;
    case AnswerFit::Own: engine_.ownAnswerArrived(); break;
    case AnswerFit::Wrong:
    case AnswerFit::Untracked: break;
    }
    engine_.pumpNextLine();
}

void ReplyParser::handleReply(const std::uint8_t* bytes, int count)
{
    if (count < 0) count = 0;
    const void* zero = count > 0 ? std::memchr(bytes, 0, static_cast<std::size_t>(count)) : nullptr;
    const std::size_t textLength =
        zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - bytes)
             : static_cast<std::size_t>(count);
    const Delivery delivery{bytes, count, std::string_view(reinterpret_cast<const char*>(bytes), textLength)};

    // Any reply ends the wait for the version reply; otherwise a run with
    // errors ignored (which never identifies the radio) would report a
    // communication failure ten seconds into a good run.
    engine_.replyArrived();

    const FlashRun& run = engine_.run();
    CommsLog& log = engine_.commsLog();

    if (run.radioReleased || slotQuestionOpen_) {
        // The run has ended for this radio (file refused, slot cancelled), or
        // the operator is still choosing its slot: what arrives is recorded
        // and changes nothing.
        log.traceReceived(hexDumpReceived(bytes, count) + "\r");
        log.traceEvent(texts::AfterRunSource,
                       run.radioReleased ? texts::AfterRunText : texts::DuringSlotQuestionText);
        return;
    }
    if (run.ignoreErrors == 1) {
        engine_.pumpNextLine();
        return;
    }

    log.traceReceived(hexDumpReceived(bytes, count) + "\r");

    if (engine_.answersPaused()) {
        // Nothing is awaited: the run waits for quiet before its next
        // packet, or reads on through lines that send nothing.
        traceLate(delivery, texts::PausedAnswerText);
        engine_.answerWhilePaused(answerIn(delivery));
        return;
    }

    if (!run.partialVersionReply.empty()) {
        completeVersionReply(delivery.text);
        return;
    }

    const std::uint8_t first = count > 0 ? bytes[0] : 0;
    if (contains(delivery.text, "READY")) {
        log.traceReceived(texts::ReadyDetected);
        pumpUnlessLate(delivery);
    } else if (first == Ack) {
        log.traceReceived(texts::AckReceived);
        pumpUnlessLate(delivery);
    } else if (first == Xoff) {
        log.traceReceived(texts::XoffReceived);
    } else if (first == Xon) {
        log.traceReceived(texts::XonReceived);
    } else if (first == ':') {
        handleChecksumEcho(delivery);
    } else if (first == 'Z') {
        // refusal: wait for a further delivery or the reply time-out
    } else if (first == 'E' || first == 'G' || first == 'A') {
        pumpUnlessLate(delivery);
    } else if (first == 'S') {
        // ignored
    } else if (contains(delivery.text, "DSP")) {
        engine_.pumpNextLine();
    } else if (contains(delivery.text, "VER")) {
        if (engine_.fitAnswer(Answer::version()) == AnswerFit::Late) {
            // The radio was identified and the start command is out: a
            // version line now answers a version query sent before.
            if (readLinesApart(delivery)) return;
            traceLate(delivery, texts::LateAnswerText);
            return;
        }
        if (delivery.text.find('\r', delivery.text.find("VER")) == std::string_view::npos) {
            // The rest of the line is still on its way.
            engine_.holdVersionReplyPart(delivery.text);
            return;
        }
        identifyRadio(delivery);
    } else {
        log.traceEvent(texts::ParserSource, texts::NotUnderstood);
    }
}

void ReplyParser::completeVersionReply(std::string_view more)
{
    engine_.holdVersionReplyPart(more);
    const std::string& held = engine_.run().partialVersionReply;
    if (held.find('\r', held.find("VER")) == std::string::npos) {
        // No radio sends a version line this long: what came is not one.
        if (held.size() > MaxVersionReplyLength) {
            (void)engine_.takeVersionReplyPart();  // taken only to be forgotten
            engine_.commsLog().traceEvent(texts::ParserSource, texts::NotUnderstood);
        }
        return;
    }
    const std::string line = engine_.takeVersionReplyPart();
    const Delivery whole{reinterpret_cast<const std::uint8_t*>(line.data()), static_cast<int>(line.size()),
                         line};
    identifyRadio(whole);
}

void ReplyParser::handleChecksumEcho(const Delivery& delivery)
{
    if (!engine_.run().startCommandSent) {
        // No record has gone to this radio yet: an echo answers nothing of
        // this run, and resending the version query for it would keep the
        // reply timer from ever running out.
        engine_.commsLog().traceEvent(texts::ParserSource, texts::NotUnderstood);
        return;
    }
    const std::optional<std::uint8_t> value = echoedValue(delivery.text);
    if (!value) {
        // An echo without a digit is a wrong echo; it is never compared with
        // a value left over from an earlier one.
        engine_.countWrongEcho();
        engine_.pumpNextLine();
        return;
    }
    const Answer seen = Answer::echo(*value);
    switch (engine_.fitAnswer(seen)) {
    case AnswerFit::Late:
        // The checksum of the packet before (its second answer, or one that
        // came after its time-out): the run waits on for this one's.
        if (readLinesApart(delivery)) return;
        traceLate(delivery, texts::LateAnswerText);
        return;
    case AnswerFit::Own:
        // Whether it matches was settled by fitAnswer: it is the packet's own.
        (void)engine_.acceptEcho(*value);
        engine_.ownAnswerArrived();
        break;
    case AnswerFit::Wrong:
        // Known not to match: kept only so the trace and report show what came.
        (void)engine_.acceptEcho(*value);
        engine_.countWrongEcho();
        break;
    case AnswerFit::Untracked:
        if (!engine_.acceptEcho(*value)) engine_.countWrongEcho();
        break;
    }
    engine_.pumpNextLine();
}

}  // namespace orvane
