/*
 * Models the radio's boot loader on top of Framer and FlashImage. Bytes handed to feed,
 * feedDatagram or advance go into the framer, and drainFrames pulls each whole frame into
 * handleFrame, which counts it, applies the configured faults and asks react for an Answer. react
 * dispatches on frame kind to handlers that change flash and the boot state (bootActive_,
 * session_, addressBase_, segmented_). That state persists across frames, so a start command must
 * come before any records, and an address record before the data it places. schedule turns each
 * Answer into timed Pending units on output_; takeStreamBytes or takeDatagrams release them in
 * order, and finishUnit marks a reply as sent.
 */
#include "RadioSim.h"

#include "core/ModelTable.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace orvane::radiosim {

namespace {

const std::string Ready = "READY\r";
const std::string Refusal = "Z\r";
const std::string Ack = "\x06\r";
const std::string Xoff = "\x13\r";
const std::string Xon = "\x11\r";
// Line noise: begins with no code the utility knows and names nothing it looks for.
const std::string Garbage = "\xFE\x7F\r";
// Pause between XON and the ACK, so the two end up in separate reads.
constexpr int FlowGapMs = 20;

// Upper-case two-digit hex separated by blanks, for the log: bytes 0x0A 0xFF give "0A FF".
std::string hexDump(const std::uint8_t* data, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ' ';
        fmt::format_to(std::back_inserter(out), "{:02X}", data[i]);
    }
    return out;
}

// Only the low byte is sent: 0x1A3 gives ":A3" and CR.
std::string echoText(unsigned checksum) { return fmt::format(":{:02X}\r", checksum & 0xFFu); }

// Gives -1 for a character that is not a hex digit; callers stop or reject on it.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The table's row for the simulated model, the Astor's for its own number;
// nullptr for a number the table does not list.
const ModelRow* rowOf(int model) { return model == astorRow().model ? &astorRow() : findListedModel(model); }

}  // namespace

// A model the table does not list counts as taking binary records.
bool takesTextLines(int model)
{
    const ModelRow* row = rowOf(model);
    return row != nullptr && row->recordLines != RecordLines::Binary;
}

std::string versionReply(const SimConfig& config)
{
    // A configured text replaces the whole reply verbatim, with only a CR appended.
    if (config.versionText) return *config.versionText + "\r";
    // Clamped to 0..9999 so it fits the four columns before the model number.
    const int dsp = std::clamp(config.dspVersion, 0, 9999);
    const ModelRow* row = rowOf(config.model);
    // The Astor has no model number to give: the text ends before offset 9.
    if (row == &astorRow()) return fmt::format("VER {}\r", dsp);
    // Gives '-' only when slots are configured and the listed model may ask for one. The DSP
    // version is left-aligned, so dsp 12 and model 720 give "VER 12   720" and CR, with the model
    // at offset 9.
    const char marker = config.slots && row != nullptr && row->mayAskSlot ? '-' : ' ';
    return fmt::format("VER{}{:<4} {}\r", marker, dsp, config.model);
}

// Takes the samples by value, so sorting leaves SimStats untouched; an empty list gives all zeros.
TurnaroundSummary summarize(std::vector<std::int64_t> samples)
{
    TurnaroundSummary s;
    s.count = samples.size();
    if (samples.empty()) return s;
    std::sort(samples.begin(), samples.end());
    auto rank = [&](double p) {
        const auto n = static_cast<double>(samples.size());
        // Uses rank ceil(p * n), clamped to 1..n: with 10 samples the median is the 5th smallest,
        // and p99 and p99.9 are both the 10th.
        auto index = static_cast<std::size_t>(std::ceil(p * n));
        index = std::clamp<std::size_t>(index, 1, samples.size());
        return samples[index - 1];
    };
    s.medianUs = rank(0.5);
    s.p99Us = rank(0.99);
    s.p999Us = rank(0.999);
    s.maxUs = samples.back();
    return s;
}

std::string formatStats(const SimStats& stats)
{
    const TurnaroundSummary t = summarize(stats.turnaroundUs);
    return fmt::format("radio-sim stats:\n"
                       "  frames received   {} (binary {}, text {})\n"
                       "  answers           {} (sent {}, dropped {}, corrupted {}, garbage {}, refusals {})\n"
                       "  records written   {}\n"
                       "  records verified  {} (mismatched {})\n"
                       "  bad text records  {}\n"
                       "  erases            {}\n"
                       "  turnaround us     n={} median={} p99={} p99.9={} max={}\n",
                       stats.frames, stats.binaryFrames, stats.textFrames, stats.answers, stats.repliesSent,
                       stats.dropped, stats.corrupted, stats.garbage, stats.refused, stats.recordsWritten,
                       stats.recordsVerified, stats.verifyMismatches, stats.badTextRecords, stats.erases,
                       t.count, t.medianUs, t.p99Us, t.p999Us, t.maxUs);
}

// byteUs_ uses the same 10-bit byte time as the Framer, so sent and received bytes are paced
// alike; textLines_ and startCommand_ stay fixed for the simulator's whole life.
RadioSim::RadioSim(SimConfig config)
    : config_(std::move(config)), byteUs_(config_.baud > 0 ? 10.0 * 1e6 / config_.baud : 0.0),
      framer_(config_.baud), textLines_(takesTextLines(config_.model))
{
    // A number the table does not list is started as the numbered models are.
    const ModelRow* row = rowOf(config_.model);
    startCommand_ = row != nullptr ? row->startCommand : "ZZ\r";
}

void RadioSim::logLine(const std::string& text, std::int64_t nowUs)
{
    if (!log_) return;
    // Time stamps are milliseconds with three decimals, padded to 12 columns.
    log_(fmt::format("{:12.3f} ", static_cast<double>(nowUs) / 1000.0) + text);
}

void RadioSim::feed(const std::uint8_t* data, std::size_t count, std::int64_t nowUs)
{
    // After a hangup, every input is ignored.
    if (hangup_) return;
    framer_.push(data, count, nowUs);
    // Not final: a frame split across reads waits for its remaining bytes.
    drainFrames(false);
}

void RadioSim::feedDatagram(const std::uint8_t* data, std::size_t count, std::int64_t nowUs)
{
    if (hangup_) return;
    framer_.push(data, count, nowUs);
    // Final: a datagram is never continued, so whatever is left at its end is read as text.
    drainFrames(true);
}

void RadioSim::advance(std::int64_t nowUs)
{
    if (hangup_ || framer_.empty()) return;
    // A stalled partial frame is decided only after FrameIdleUs pass without new bytes.
    if (nowUs - framer_.lastPushUs() >= Framer::FrameIdleUs) drainFrames(true);
}

void RadioSim::drainFrames(bool final)
{
    // Stops as soon as a frame triggers a hangup, leaving later buffered bytes unhandled.
    while (!hangup_) {
        std::optional<Frame> frame = framer_.next(final);
        if (!frame) break;
        handleFrame(*frame);
    }
}

void RadioSim::handleFrame(const Frame& frame)
{
    // The 1-based index of this frame, counted before faults, so hangupAfter and silentAfter refer
    // to received frames.
    const long index = ++stats_.frames;
    if (frame.kind == FrameKind::Text)
        ++stats_.textFrames;
    else
        ++stats_.binaryFrames;

    // Only the first frame after a completed reply yields a sample. A frame whose first byte came
    // before the reply finished is skipped, and any frame ends the wait.
    if (awaitingRequest_ && frame.firstByteUs >= lastReplyUs_)
        stats_.turnaroundUs.push_back(frame.firstByteUs - lastReplyUs_);
    awaitingRequest_ = false;

    logLine(std::string("rx ") + frameKindName(frame.kind) + " " +
                hexDump(frame.bytes.data(), frame.bytes.size()),
            frame.completeUs);

    // With hangupAfter 3, frames 1 and 2 are answered; frame 3 is logged but gets no answer, and
    // hangup_ then shuts off input.
    if (config_.hangupAfter > 0 && index >= config_.hangupAfter) {
        hangup_ = true;
        logLine("fault: hanging up", frame.completeUs);
        return;
    }
    // With silentAfter 3, frames 1 to 3 are answered and later ones are only logged.
    if (config_.silentAfter > 0 && index > config_.silentAfter) {
        logLine("fault: silent", frame.completeUs);
        return;
    }

    Answer answer = react(frame);
    // Empty answers, such as those to UNLOCKBOOT or display text, use up no answer number.
    if (answer.units.empty()) return;

    // Answers and echoes are numbered from 1 separately: dropReplies and garbageReplies use the
    // answer number, corruptEchoes the echo number. A dropped answer never reaches finishUnit, so
    // the next frame yields no turnaround sample.
    const long answerIndex = ++stats_.answers;
    const long echoIndex = answer.echo ? ++echoes_ : 0;
    if (config_.dropReplies.count(answerIndex)) {
        ++stats_.dropped;
        logLine("fault: answer dropped", frame.completeUs);
        return;
    }
    if (config_.garbageReplies.count(answerIndex)) {
        ++stats_.garbage;
        // Garbage replaces all units but keeps the answer's delay, and it wins over echo
        // corruption for the same answer.
        answer = Answer{{{Garbage, 0}}, false, answer.delayMs};
    } else if (echoIndex > 0 && config_.corruptEchoes.count(echoIndex)) {
        ++stats_.corrupted;
        const std::string& good = answer.units.front().bytes;
        // Reads the echo's two hex digits and sends one more: ":A3" becomes ":A4", and ":FF" wraps
        // to ":00".
        const unsigned value = static_cast<unsigned>(hexValue(good[1]) * 16 + hexValue(good[2]));
        answer.units.front().bytes = echoText(value + 1);
        logLine("fault: echo corrupted", frame.completeUs);
    }
    schedule(std::move(answer), frame.completeUs);
}

void RadioSim::schedule(Answer answer, std::int64_t completeUs)
{
    // Units start after the frame's last byte has arrived, plus latency and the answer's delay:
    // completeUs 5000 with latencyMs 2 puts the first unit at 7000.
    double dueUs = static_cast<double>(completeUs) + 1000.0 * (config_.latencyMs + answer.delayMs);
    for (std::size_t i = 0; i < answer.units.size(); ++i) {
        const Unit& unit = answer.units[i];
        dueUs += 1000.0 * unit.delayMs;
        Pending p;
        p.bytes.assign(unit.bytes.begin(), unit.bytes.end());
        // No unit starts before earlier output is done, so answers never overlap on the wire; each
        // unit's own delay counts from the end of the one before it.
        p.startUs = std::max(dueUs, outputFreeUs_);
        p.endsAnswer = i + 1 == answer.units.size();
        outputFreeUs_ = p.startUs + byteUs_ * static_cast<double>(p.bytes.size());
        dueUs = outputFreeUs_;
        output_.push_back(std::move(p));
    }
}

double RadioSim::unitEndUs(const Pending& unit) const
{
    return unit.startUs + byteUs_ * static_cast<double>(unit.bytes.size());
}

void RadioSim::finishUnit(const Pending& unit, std::int64_t nowUs)
{
    logLine("tx " + hexDump(unit.bytes.data(), unit.bytes.size()), nowUs);
    if (!unit.endsAnswer) return;
    ++stats_.repliesSent;
    awaitingRequest_ = true;
    // The turnaround clock starts when the last unit is taken out, not at its computed end.
    lastReplyUs_ = nowUs;
}

std::vector<std::uint8_t> RadioSim::takeStreamBytes(std::int64_t nowUs)
{
    std::vector<std::uint8_t> out;
    const auto now = static_cast<double>(nowUs);
    while (!output_.empty()) {
        Pending& unit = output_.front();
        std::size_t due = unit.bytes.size();
        if (byteUs_ > 0) {
            // A byte is handed over once its last bit would have left the radio.
            const double sent = std::floor((now - unit.startUs) / byteUs_ + 1e-9);
            // With byteUs 1000 and a start at 7000, now 8000 releases one byte and now 9000 two.
            // The epsilon keeps a byte that ends exactly at now from being lost to rounding.
            due = sent <= 0 ? 0 : std::min(unit.bytes.size(), static_cast<std::size_t>(sent));
        } else if (unit.startUs > now) {
            due = 0;
        }
        if (due > unit.taken) {
            out.insert(out.end(), unit.bytes.begin() + static_cast<std::ptrdiff_t>(unit.taken),
                       unit.bytes.begin() + static_cast<std::ptrdiff_t>(due));
            unit.taken = due;
        }
        // A partly sent unit holds back the units behind it, so output keeps its order.
        if (unit.taken < unit.bytes.size()) break;
        // Moved out before pop_front, which would invalidate the reference.
        const Pending done = std::move(unit);
        output_.pop_front();
        finishUnit(done, nowUs);
    }
    return out;
}

std::vector<std::vector<std::uint8_t>> RadioSim::takeDatagrams(std::int64_t nowUs)
{
    std::vector<std::vector<std::uint8_t>> out;
    // Each unit is released as a whole datagram once all its bytes would have been sent, so XOFF,
    // XON and ACK go out as three datagrams.
    while (!output_.empty() && unitEndUs(output_.front()) <= static_cast<double>(nowUs) + 1e-6) {
        Pending done = std::move(output_.front());
        output_.pop_front();
        out.push_back(done.bytes);
        finishUnit(done, nowUs);
    }
    return out;
}

std::optional<std::int64_t> RadioSim::nextDeadlineUs() const
{
    std::optional<std::int64_t> next;
    if (!output_.empty()) {
        const Pending& unit = output_.front();
        const double at =
            byteUs_ > 0 ? unit.startUs + byteUs_ * static_cast<double>(unit.taken + 1) : unit.startUs;
        // The epsilon keeps an exact whole microsecond from being rounded up to the next one.
        next = static_cast<std::int64_t>(std::ceil(at - 1e-6));
    }
    if (!framer_.empty() && !hangup_) {
        // The idle check counts only while partial bytes wait and the line is not hung up.
        const std::int64_t idle = framer_.lastPushUs() + Framer::FrameIdleUs;
        next = next ? std::min(*next, idle) : idle;
    }
    return next;
}

RadioSim::Answer RadioSim::refuse()
{
    // Every refusal is counted here, including wrong line formats.
    ++stats_.refused;
    return Answer{{{Refusal, 0}}, false, 0};
}

RadioSim::Answer RadioSim::wrongLineFormat(const Frame& frame)
{
    // A text-line model cannot read a binary record, nor a binary model a
    // text line: refused, so that a run sending the wrong form fails.
    ++stats_.wrongLineFormat;
    logLine(textLines_ ? "refused: a binary record for a text-line model"
                       : "refused: a text line for a binary-record model",
            frame.completeUs);
    return refuse();
}

RadioSim::Answer RadioSim::react(const Frame& frame)
{
    const auto& p = frame.bytes;
    if (frame.kind == FrameKind::Text) {
        // Text is handled before the boot check, so "?V" and start commands work at any time; a
        // ':' line before boot is refused in onText instead.
        if (bootActive_ && !textLines_ && !p.empty() && p[0] == ':') return wrongLineFormat(frame);
        return onText(p);
    }
    if (!bootActive_) return refuse();  // the boot loader has not been started
    // Text-line models refuse B, V and A packets, but S, E and G packets still reach their
    // handlers.
    if (textLines_ && (frame.kind == FrameKind::Record || frame.kind == FrameKind::ExtAddress))
        return wrongLineFormat(frame);
    switch (frame.kind) {
    case FrameKind::Record: return onRecord(p);
    case FrameKind::ExtAddress: return onExtAddress(p);
    case FrameKind::SRecord: return onSRecord(p);
    case FrameKind::Erase: return onErase(p);
    case FrameKind::Go: return onGo(p);
    case FrameKind::Text: break;
    }
    return {};
}

RadioSim::Placement RadioSim::intelPlacement(std::uint8_t addressHigh, std::uint8_t addressLow) const
{
    // Segmented addresses wrap within 64 KiB: with base 0x10000 and offset 0xFFFF, byte 1 lands at
    // 0x10000. Linear addresses do not wrap.
    return Placement{addressBase_, (std::uint32_t{addressHigh} << 8) | addressLow,
                     segmented_ ? 0xFFFFu : 0xFFFFFFFFu};
}

bool RadioSim::storeOrCompare(bool program, const Placement& where, const std::uint8_t* data,
                              std::size_t count)
{
    if (program) {
        // Written byte by byte, since a record may cross the wrap point.
        for (std::size_t i = 0; i < count; ++i) flash_.write(where.at(i), data + i, 1);
        ++stats_.recordsWritten;
        return true;
    }
    ++stats_.recordsVerified;
    // Stops at the first differing byte, so a record counts at most one mismatch.
    for (std::size_t i = 0; i < count; ++i) {
        if (flash_.read(where.at(i)) != data[i]) {
            ++stats_.verifyMismatches;
            return false;
        }
    }
    return true;
}

RadioSim::Answer RadioSim::onRecord(const std::vector<std::uint8_t>& p)
{
    // mode, count, address high, address low, type 0, data..., checksum, CR
    const bool program = p[0] == 'B';
    // Each record sets the session, which later S records follow.
    session_ = program ? Session::Program : Session::Verify;
    const std::size_t count = p[1];
    const Placement where = intelPlacement(p[2], p[3]);
    // The mode byte is left out of the sum.
    unsigned sum = p[1] + p[2] + p[3] + p[4];
    if (program) {
        for (std::size_t i = 0; i < count; ++i) sum += p[5 + i];
        storeOrCompare(true, where, p.data() + 5, count);
    } else {
        // The radio answers with the checksum of what it holds, so the echo
        // tells the utility whether the flash matches its line.
        for (std::size_t i = 0; i < count; ++i) sum += flash_.read(where.at(i));
        storeOrCompare(false, where, p.data() + 5, count);
    }
    // Taking -sum gives the two's complement: count 1, address 0x0010, type 0 and data 0x20 sum to
    // 0x31 and echo ":CF". In verify, the sum uses flash contents, so a mismatch changes the echo.
    return Answer{{{echoText(-sum), 0}}, true, 0};
}

RadioSim::Answer RadioSim::onExtAddress(const std::vector<std::uint8_t>& p)
{
    // The utility forwards ':' type 02 records, an extended segment address.
    addressBase_ = std::uint32_t((p[5] << 8) | p[6]) << 4;
    segmented_ = true;
    return Answer{{{"A\r", 0}}, false, 0};
}

RadioSim::Answer RadioSim::onSRecord(const std::vector<std::uint8_t>& p)
{
    // 'S', count n, n-1 address and data bytes, checksum, CR. The record type
    // does not travel; the utility only sends S3 data records and the
    // terminators, which are too short to hold a 32-bit address and data.
    const std::size_t count = p[1];
    // The Framer rejects a zero count, so this cannot wrap.
    const std::size_t body = count - 1;  // address and data
    unsigned sum = p[1];
    // More than four bytes means at least one data byte follows the 32-bit address; shorter
    // records are only summed and echoed.
    if (body > 4) {
        const std::uint32_t address =
            (std::uint32_t{p[2]} << 24) | (std::uint32_t{p[3]} << 16) | (std::uint32_t{p[4]} << 8) | p[5];
        // Any session other than Program, including Unknown right after a start command, verifies
        // instead of programming.
        const bool program = session_ == Session::Program;
        for (std::size_t i = 0; i < 4; ++i) sum += p[2 + i];
        const std::size_t dataCount = body - 4;
        // S-record addresses are absolute and never wrap.
        const Placement where{0, address};
        for (std::size_t i = 0; i < dataCount; ++i) sum += program ? p[6 + i] : flash_.read(where.at(i));
        storeOrCompare(program, where, p.data() + 6, dataCount);
    } else {
        for (std::size_t i = 0; i < body; ++i) sum += p[2 + i];
    }
    // The low byte of ~sum is the one's complement the utility compares against.
    return Answer{{{echoText(~sum), 0}}, true, 0};
}

RadioSim::Answer RadioSim::onErase(const std::vector<std::uint8_t>& p)
{
    // A bad checksum is refused, leaving flash and slot untouched.
    if (((p[1] + p[2] + p[3] + p[4]) & 0xFFu) != 0) return refuse();
    // A personality-slot erase carries the slot and two zero bytes.
    slot_ = (p[1] >= 1 && p[1] <= 6 && p[2] == 0 && p[3] == 0) ? p[1] : 0;
    flash_.eraseAll();
    session_ = Session::Program;
    ++stats_.erases;
    // The "E" reply is held back by eraseMs.
    return Answer{{{"E\r", 0}}, false, config_.eraseMs};
}

RadioSim::Answer RadioSim::onGo(const std::vector<std::uint8_t>& p)
{
    // This is the same rule as the Framer's: byte 1 is not summed, and byte 2 counts twice.
    if (((2u * p[2] + p[3] + p[4] + p[5]) & 0xFFu) != 0) return refuse();
    session_ = Session::Program;
    return Answer{{{"G\r", 0}}, false, 0};
}

RadioSim::Answer RadioSim::onText(const std::vector<std::uint8_t>& p)
{
    std::string text(p.begin(), p.end());
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();

    // Trailing CR and LF were stripped above, so commands are compared without them.
    if (text == "?V") return Answer{{{versionReply(config_), 0}}, false, 0};
    if (text == "ZZ" || text == "XX") {
        // Only the model's own start command is accepted; the other one is refused.
        const bool mine = text + "\r" == startCommand_;
        if (!mine) return refuse();
        bootActive_ = true;
        // A new start forgets the session and the address base set by earlier records.
        session_ = Session::Unknown;
        addressBase_ = 0;
        segmented_ = false;
        // READY is held back by startMs.
        return Answer{{{Ready, 0}}, false, config_.startMs};
    }
    if (text == "P0") {
        // Leaves boot mode, so later binary packets and ':' lines are refused.
        bootActive_ = false;
        return refuse();
    }
    if (text == "UNLOCKBOOT") {
        unlocked_ = true;
        session_ = Session::Program;
        return {};
    }
    if (!text.empty() && text[0] == ':') {
        if (!bootActive_) return refuse();
        return onTextRecord(text);
    }
    return {};  // display text
}

RadioSim::Answer RadioSim::onTextRecord(const std::string& line)
{
    std::vector<std::uint8_t> b;
    // Decodes hex pairs after ':' up to the first non-hex character; an odd last digit is dropped.
    for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
        const int hi = hexValue(line[i]);
        const int lo = hexValue(line[i + 1]);
        if (hi < 0 || lo < 0) break;
        b.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    unsigned sum = 0;
    for (std::uint8_t v : b) sum += v;
    // Needs count, two address bytes, type, count data bytes and checksum, with every byte summing
    // to 0 mod 256. ":0100000041BE" gives 01 00 00 00 41 BE, which is valid and stores 0x41 at
    // base + 0.
    const bool valid = b.size() >= 5 && b.size() >= b[0] + 5u && (sum & 0xFFu) == 0;
    if (!valid) {
        // Text lines carry no echo: the radio can only keep the line out of flash.
        ++stats_.badTextRecords;
    } else if (b[3] == 0x00) {
        // Data records program in a Program session and verify otherwise; other valid types change
        // nothing.
        storeOrCompare(session_ == Session::Program, intelPlacement(b[1], b[2]), b.data() + 4, b[0]);
    } else if ((b[3] == 0x02 || b[3] == 0x04) && b[0] == 2) {
        // Type 02: extended segment address (value * 16); type 04: upper 16 bits of a linear address.
        const std::uint32_t value = (std::uint32_t{b[4]} << 8) | b[5];
        // Type 04 with value 0x0001 gives linear base 0x10000; type 02 with value 0x1000 gives
        // segment base 0x10000.
        segmented_ = b[3] == 0x02;
        addressBase_ = segmented_ ? value << 4 : value << 16;
    }

    Answer answer;
    // A negative xoffMs turns flow control off. Every ':' line is acknowledged, valid or not.
    if (config_.xoffMs >= 0) {
        // A slow flash write: hold the sender off, then let it go again.
        answer.units.push_back({Xoff, 0});
        // XON waits xoffMs after XOFF has gone out, and the ACK waits FlowGapMs after XON.
        answer.units.push_back({Xon, config_.xoffMs});
        answer.units.push_back({Ack, FlowGapMs});
    } else {
        answer.units.push_back({Ack, 0});
    }
    return answer;
}

}  // namespace orvane::radiosim
