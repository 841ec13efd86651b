#pragma once
// The simulated radio: takes the bytes the utility sends, acts on each frame
// as the radio's boot loader would (identify, program, verify, erase) and
// queues its answers with the times they are due on the wire.
//
// Nothing here does I/O or reads a clock: the transport hands in bytes with
// the time they came and takes out the bytes that are due at a given time,
// so tests can drive a whole session on made-up time.
//
// Answers (every one ends in CR, since the utility's serial side only
// notices a reply at its CR):
//   "?V\r"                 version reply, see versionReply()
//   "ZZ\r" / "XX\r"        "READY\r" when it is this radio's start command
//                          ("XX" for the Astor, "ZZ" for the others), else "Z\r"
//   "P0\r"                 "Z\r": no slot was chosen, the radio stays put
//   'B'/'V' record         ':' and the two's complement checksum in upper-case hex
//   'A' extended address   "A\r"; the value is a segment: later records go to
//                          value * 16 + their 16-bit address
//   'S' record             ':' and the one's complement checksum in upper-case hex
//   'E' erase              "E\r" after the erase delay; "Z\r" if its checksum is bad
//   'G'                    "G\r"; "Z\r" if its checksum is bad
//   "UNLOCKBOOT\r"         nothing
//   ':' text record        ACK "\x06\r" (optionally XOFF "\x13\r", XON "\x11\r" first)
//   other text             nothing (display text from '#>' lines)
// Until a start command has been accepted, packets are answered "Z\r". After
// it, a model that takes text lines answers 'B'/'V'/'A' packets "Z\r", and a
// model that takes binary records answers ':' text lines "Z\r" (the model
// table says which is which; SimStats::wrongLineFormat counts them).

#include "FlashImage.h"
#include "Framer.h"
#include "SimConfig.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::radiosim {

// The reply to "?V\r", CR included. Offset 3 holds '-' for a 720 with slots
// (else a blank), the DSP version starts at offset 4 and the model number at
// offset 9, e.g. "VER-1234 720\r"; the Astor's ends before offset 9.
[[nodiscard]] std::string versionReply(const SimConfig& config);

// Whether the model takes ':' records as text lines, as the model table says;
// such a radio refuses binary record packets, and any other refuses ':' text lines.
[[nodiscard]] bool takesTextLines(int model);

struct SimStats {
    long frames = 0;
    long binaryFrames = 0;
    long textFrames = 0;
    long answers = 0;      // answers the radio decided to give (before faults)
    long repliesSent = 0;  // answers that went out completely
    long dropped = 0;
    long corrupted = 0;
    long garbage = 0;
    long refused = 0;  // "Z\r" answers
    long recordsWritten = 0;
    long recordsVerified = 0;
    long verifyMismatches = 0;
    long badTextRecords = 0;
    long wrongLineFormat = 0;  // records in the form the model does not take (refused)
    long erases = 0;
    std::vector<std::int64_t> turnaroundUs;  // reply sent -> next request's first byte
};

struct TurnaroundSummary {
    std::size_t count = 0;
    std::int64_t medianUs = 0;
    std::int64_t p99Us = 0;
    std::int64_t p999Us = 0;
    std::int64_t maxUs = 0;
};

// Nearest-rank percentiles (the smallest sample with at least p of them at or below it).
[[nodiscard]] TurnaroundSummary summarize(std::vector<std::int64_t> samples);
[[nodiscard]] std::string formatStats(const SimStats& stats);

class RadioSim {
public:
    using LogSink = std::function<void(const std::string&)>;

    explicit RadioSim(SimConfig config);

    void setLog(LogSink sink) { log_ = std::move(sink); }

    // Bytes from a serial line (pty): frames may be split or run together.
    void feed(const std::uint8_t* data, std::size_t count, std::int64_t nowUs);
    // One datagram's payload (passcode removed): nothing continues it.
    void feedDatagram(const std::uint8_t* data, std::size_t count, std::int64_t nowUs);
    // Lets a stalled partial frame give up and be read as text.
    void advance(std::int64_t nowUs);

    // Serial: the answer bytes whose transmission has finished by nowUs.
    [[nodiscard]] std::vector<std::uint8_t> takeStreamBytes(std::int64_t nowUs);
    // UDP: the answers (one datagram each) finished by nowUs.
    [[nodiscard]] std::vector<std::vector<std::uint8_t>> takeDatagrams(std::int64_t nowUs);

    // When something will next be due (output or the idle framing check).
    [[nodiscard]] std::optional<std::int64_t> nextDeadlineUs() const;

    [[nodiscard]] bool hangupRequested() const { return hangup_; }
    [[nodiscard]] const SimStats& stats() const { return stats_; }
    [[nodiscard]] FlashImage& flash() { return flash_; }
    [[nodiscard]] const FlashImage& flash() const { return flash_; }
    [[nodiscard]] const SimConfig& config() const { return config_; }
    // Where ':' data records land: base plus their 16-bit address.
    [[nodiscard]] std::uint32_t addressBase() const { return addressBase_; }
    [[nodiscard]] int personalitySlot() const { return slot_; }
    [[nodiscard]] bool bootUnlocked() const { return unlocked_; }

private:
    enum class Session { Unknown, Program, Verify };

    struct Unit {
        std::string bytes;
        int delayMs = 0;  // after the previous unit of the same answer
    };
    struct Answer {
        std::vector<Unit> units;
        bool echo = false;  // a checksum echo ':' hh CR
        int delayMs = 0;    // before the first unit
    };
    struct Pending {
        std::vector<std::uint8_t> bytes;
        double startUs = 0;
        std::size_t taken = 0;
        bool endsAnswer = false;
    };

    void drainFrames(bool final);
    void handleFrame(const Frame& frame);
    [[nodiscard]] Answer react(const Frame& frame);
    [[nodiscard]] Answer onRecord(const std::vector<std::uint8_t>& p);
    [[nodiscard]] Answer onExtAddress(const std::vector<std::uint8_t>& p);
    [[nodiscard]] Answer onSRecord(const std::vector<std::uint8_t>& p);
    [[nodiscard]] Answer onErase(const std::vector<std::uint8_t>& p);
    [[nodiscard]] Answer onGo(const std::vector<std::uint8_t>& p);
    [[nodiscard]] Answer onText(const std::vector<std::uint8_t>& p);
    [[nodiscard]] Answer onTextRecord(const std::string& line);
    [[nodiscard]] Answer refuse();
    [[nodiscard]] Answer wrongLineFormat(const Frame& frame);
    // Where the bytes of one record go: byte i lands at base + ((offset + i) & wrapMask).
    struct Placement {
        std::uint32_t base = 0;
        std::uint32_t offset = 0;
        std::uint32_t wrapMask = 0xFFFFFFFFu;
        [[nodiscard]] std::uint32_t at(std::size_t i) const
        {
            return base + ((offset + static_cast<std::uint32_t>(i)) & wrapMask);
        }
    };
    [[nodiscard]] Placement intelPlacement(std::uint8_t addressHigh, std::uint8_t addressLow) const;
    // Programs or compares count bytes; true when they match afterwards.
    bool storeOrCompare(bool program, const Placement& where, const std::uint8_t* data, std::size_t count);
    void schedule(Answer answer, std::int64_t completeUs);
    void finishUnit(const Pending& unit, std::int64_t nowUs);
    [[nodiscard]] double unitEndUs(const Pending& unit) const;
    void logLine(const std::string& text, std::int64_t nowUs);

    SimConfig config_;
    double byteUs_ = 0;
    Framer framer_;
    bool textLines_ = false;
    std::string startCommand_;  // the one that starts this model's boot loader
    FlashImage flash_;
    SimStats stats_;
    LogSink log_;

    bool bootActive_ = false;  // a start command was accepted
    Session session_ = Session::Unknown;
    // The latest type 02 (segment) or type 04 (linear) record sets the base.
    // A segment's 16-bit offset wraps within the segment; a linear one does not.
    std::uint32_t addressBase_ = 0;
    bool segmented_ = false;
    int slot_ = 0;
    bool unlocked_ = false;
    bool hangup_ = false;
    long echoes_ = 0;

    std::deque<Pending> output_;
    double outputFreeUs_ = 0;
    bool awaitingRequest_ = false;
    std::int64_t lastReplyUs_ = 0;
};

}  // namespace orvane::radiosim
