#pragma once
// Cuts the byte stream from the utility into the units the radio acts on.
//
// A serial line has no packet boundaries, so the first byte decides: 'B',
// 'V' and 'A' start record packets whose length follows from their count
// byte; 'S', 'E' and 'G' start packets of known length; anything else is a
// text line ended by CR ("?V", "ZZ", ':' text records, '#>' display text).
// Display text may itself begin with one of those letters, so a binary
// reading is kept only when its structure holds (type byte, closing CR and,
// where the bytes up to the first CR look like text, a valid checksum);
// otherwise the bytes are read as text. A packet that stays incomplete for
// FrameIdleUs is read as text as well, since the utility sends nothing more
// before it has an answer.
//
// Every byte carries two times: when it was really handed over (for the
// turnaround statistics) and when it would have finished arriving over a
// paced wire (for scheduling the answer).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace orvane::radiosim {

enum class FrameKind {
    Record,      // 'B' program / 'V' verify: mode, count, address, type 0, data, checksum, CR
    ExtAddress,  // 'A': count 2, address, type 2, two bytes, checksum, CR
    SRecord,     // 'S': count, address and data, checksum, CR
    Erase,       // 'E': three bytes, checksum, CR
    Go,          // 'G': four bytes, checksum, CR
    Text,        // anything else, up to and including its CR
};

[[nodiscard]] const char* frameKindName(FrameKind kind);

struct Frame {
    FrameKind kind = FrameKind::Text;
    std::vector<std::uint8_t> bytes;
    std::int64_t firstByteUs = 0;  // real time the first byte was handed over
    std::int64_t completeUs = 0;   // when its last byte finished arriving over the wire
};

class Framer {
public:
    static constexpr std::int64_t FrameIdleUs = 200'000;
    static constexpr std::size_t MaxTextBytes = 512;  // longer text without CR is noise

    explicit Framer(int baud = 0);

    void push(const std::uint8_t* data, std::size_t count, std::int64_t nowUs);

    // The next whole frame, if there is one. final: no more bytes will
    // complete what is buffered (the datagram ended, or the line went idle).
    [[nodiscard]] std::optional<Frame> next(bool final);

    [[nodiscard]] bool empty() const { return bytes_.empty(); }
    [[nodiscard]] std::int64_t lastPushUs() const { return lastPushUs_; }

private:
    struct Decision {
        bool needMore = false;
        FrameKind kind = FrameKind::Text;
        std::size_t length = 0;
    };
    [[nodiscard]] Decision classify(bool final) const;
    [[nodiscard]] Decision asText(bool final) const;
    [[nodiscard]] bool looksLikeTextBefore(std::size_t length) const;

    double byteUs_ = 0;  // duration of one byte on the wire, 10 bits
    double wireFreeUs_ = 0;
    std::int64_t lastPushUs_ = 0;
    std::deque<std::uint8_t> bytes_;
    std::deque<std::int64_t> realUs_;
    std::deque<std::int64_t> arrivedUs_;
};

}  // namespace orvane::radiosim
