/*
 * Splits the buffered byte stream into frames. push appends each byte with two times, its real
 * hand-over time and its paced arrival time, and the three parallel deques must always stay the
 * same length. next() strips leftover LFs and asks classify() for the kind and length of the frame
 * at the front. It then removes exactly that many entries from all three deques. classify() either
 * fixes a packet length, falls back to asText(), or asks for more bytes; passing final turns every
 * wait into a decision, so callers pass it once no more bytes can come.
 */
#include "Framer.h"

#include <algorithm>
#include <cmath>

namespace orvane::radiosim {

namespace {

constexpr std::uint8_t Cr = 0x0D;
constexpr std::uint8_t Lf = 0x0A;

}  // namespace

const char* frameKindName(FrameKind kind)
{
    switch (kind) {
    case FrameKind::Record: return "record";
    case FrameKind::ExtAddress: return "ext-address";
    case FrameKind::SRecord: return "s-record";
    case FrameKind::Erase: return "erase";
    case FrameKind::Go: return "go";
    case FrameKind::Text: return "text";
    }
    return "?";
}

// Microseconds per byte at 10 bits per byte: 9600 baud gives about 1041.67 us. A baud of zero or
// less turns pacing off, so each byte arrives at the time it is pushed.
Framer::Framer(int baud) : byteUs_(baud > 0 ? 10.0 * 1e6 / baud : 0.0) {}

void Framer::push(const std::uint8_t* data, std::size_t count, std::int64_t nowUs)
{
    for (std::size_t i = 0; i < count; ++i) {
        // A byte cannot finish arriving before the one ahead of it has.
        wireFreeUs_ = std::max(wireFreeUs_, static_cast<double>(nowUs)) + byteUs_;
        bytes_.push_back(data[i]);
        realUs_.push_back(nowUs);
        // Rounded up to whole microseconds: two bytes pushed together at time 0 at 9600 baud
        // arrive at 1042 and 2084.
        arrivedUs_.push_back(static_cast<std::int64_t>(std::ceil(wireFreeUs_)));
    }
    // Only a non-empty push restarts the idle timer that RadioSim::advance checks against
    // FrameIdleUs.
    if (count > 0) lastPushUs_ = nowUs;
}

// True when the bytes before the frame's last one hold a CR with only printable ASCII ahead of it;
// a control or non-ASCII byte first, or no such CR, means binary.
bool Framer::looksLikeTextBefore(std::size_t length) const
{
    for (std::size_t i = 0; i + 1 < length; ++i) {
        const std::uint8_t b = bytes_[i];
        if (b == Cr) return true;
        if (b < 0x20 || b > 0x7E) return false;
    }
    return false;
}

Framer::Decision Framer::asText(bool final) const
{
    // Text ends at the first CR, which belongs to it. Without one, the whole buffer is taken once
    // final or once MaxTextBytes have piled up; otherwise more bytes are awaited.
    const auto cr = std::find(bytes_.begin(), bytes_.end(), Cr);
    if (cr != bytes_.end())
        return {false, FrameKind::Text, static_cast<std::size_t>(cr - bytes_.begin()) + 1};
    if (final || bytes_.size() >= MaxTextBytes) return {false, FrameKind::Text, bytes_.size()};
    return {true, FrameKind::Text, 0};
}

Framer::Decision Framer::classify(bool final) const
{
    // Callers must have checked that the buffer is not empty, since byte 0 is read
    // unconditionally.
    const std::size_t have = bytes_.size();
    auto need = [&](std::size_t length) { return have < length; };
    const std::uint8_t lead = bytes_[0];

    switch (lead) {
    case 'B':
    case 'V':
    case 'A': {
        // Five bytes cover lead, count, two address bytes and type; while they are incomplete, a
        // final call gives up and reads the bytes as text.
        if (need(5)) return final ? asText(true) : Decision{true, FrameKind::Text, 0};
        const std::uint8_t count = bytes_[1];
        const std::uint8_t wantedType = lead == 'A' ? 0x02 : 0x00;
        if (count == 0 || bytes_[4] != wantedType) return asText(final);
        // Lead, count, two address bytes, type, count data bytes, checksum and CR: a count of 16
        // gives 23 bytes. The checksum of these packets is not checked here.
        const std::size_t length = count + 7u;
        if (need(length)) return final ? asText(true) : Decision{true, FrameKind::Text, 0};
        if (bytes_[length - 1] != Cr) return asText(final);
        return {false, lead == 'A' ? FrameKind::ExtAddress : FrameKind::Record, length};
    }
    case 'S':
    case 'E':
    case 'G': {
        std::size_t length = 0;
        if (lead == 'E') length = 6;
        if (lead == 'G') length = 7;
        if (lead == 'S') {
            if (need(2)) return final ? asText(true) : Decision{true, FrameKind::Text, 0};
            if (bytes_[1] == 0) return asText(final);
            // The count covers address, data and checksum; lead, count byte and CR add three, so a
            // count of 9 gives 12 bytes. A zero count is read as text, which keeps
            // RadioSim::onSRecord's count - 1 from wrapping.
            length = bytes_[1] + 3u;
        }
        if (need(length)) return final ? asText(true) : Decision{true, FrameKind::Text, 0};
        if (bytes_[length - 1] != Cr) return asText(final);
        unsigned sum = 0;
        if (lead == 'S') {
            // Sums the count byte through the last data byte; the packet is good when its checksum
            // byte is the one's complement of that sum's low byte.
            for (std::size_t i = 1; i + 2 < length; ++i) sum += bytes_[i];
            sum = (~sum & 0xFFu) == bytes_[length - 2] ? 0u : 1u;
        } else if (lead == 'E') {
            sum = bytes_[1] + bytes_[2] + bytes_[3] + bytes_[4];
        } else {
            // This rule leaves byte 1 out and counts byte 2 twice.
            sum = 2u * bytes_[2] + bytes_[3] + bytes_[4] + bytes_[5];
        }
        const bool checksumOk = (sum & 0xFFu) == 0;
        // A bad checksum still yields the binary packet unless its bytes read as text, so the
        // radio's handlers can refuse it.
        if (!checksumOk && looksLikeTextBefore(length)) return asText(final);
        const FrameKind kind = lead == 'S'   ? FrameKind::SRecord
                               : lead == 'E' ? FrameKind::Erase
                                             : FrameKind::Go;
        return {false, kind, length};
    }
    default: return asText(final);
    }
}

std::optional<Frame> Framer::next(bool final)
{
    // The LF of a CR LF line end is left over once its CR has closed the text.
    while (!bytes_.empty() && bytes_.front() == Lf) {
        bytes_.pop_front();
        realUs_.pop_front();
        arrivedUs_.pop_front();
    }
    if (bytes_.empty()) return std::nullopt;

    const Decision d = classify(final);
    if (d.needMore) return std::nullopt;

    Frame frame;
    frame.kind = d.kind;
    frame.bytes.assign(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(d.length));
    frame.firstByteUs = realUs_.front();
    // The paced arrival of the frame's last byte, used to schedule the answer.
    frame.completeUs = arrivedUs_[d.length - 1];
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(d.length));
    realUs_.erase(realUs_.begin(), realUs_.begin() + static_cast<std::ptrdiff_t>(d.length));
    arrivedUs_.erase(arrivedUs_.begin(), arrivedUs_.begin() + static_cast<std::ptrdiff_t>(d.length));
    return frame;
}

}  // namespace orvane::radiosim
