#pragma once
// Which answer each packet waits for, and what the run remembers of the
// packets it sent so that an answer belonging to an earlier packet is never
// taken for the current packet's own.
//
// The radio's answers carry no sequence number: a record is answered by its
// checksum, an 'A', 'E' or 'G' packet by its letter, a record sent as text by
// ACK, the start command by READY, the version query by the version line. An
// answer that comes late (after a time-out and its repeat, or doubled by the
// network) can only be told apart by what it says. So the run keeps the
// answer the current packet waits for and the one the packet before it
// waited for; and before a packet whose answer would read exactly like the
// packet before's, it waits until the answers to that packet have stopped
// coming (the quiet wait), so that none of them can be taken for the new
// packet's.

#include <cstdint>
#include <string>

namespace orvane {

// An answer as the run expects it or as the radio gave it.
struct Answer {
    enum class Kind : std::uint8_t {
        None,     // nothing known: a packet nobody answers, or none sent yet
        Echo,     // ':' and the checksum: 'B', 'V' and 'S' packets; value is the checksum
        Letter,   // the packet's own letter: 'A', 'E' and 'G' packets; value is the letter
        Ack,      // 0x06: a record line sent as text
        Ready,    // "READY": the start command
        Version,  // the version line: the version query
    };
    Kind kind = Kind::None;
    std::uint8_t value = 0;

    friend bool operator==(const Answer&, const Answer&) = default;

    [[nodiscard]] static Answer echo(std::uint8_t checksum) { return {Kind::Echo, checksum}; }
    [[nodiscard]] static Answer letter(char letter)
    {
        return {Kind::Letter, static_cast<std::uint8_t>(letter)};
    }
    [[nodiscard]] static Answer ack() { return {Kind::Ack, 0}; }
    [[nodiscard]] static Answer ready() { return {Kind::Ready, 0}; }
    [[nodiscard]] static Answer version() { return {Kind::Version, 0}; }
    [[nodiscard]] bool isErase() const { return kind == Kind::Letter && value == 'E'; }
    // One of the file's own packets: records, 'A', 'E', 'G', text records.
    [[nodiscard]] bool isFilePacket() const
    {
        return kind == Kind::Echo || kind == Kind::Letter || kind == Kind::Ack;
    }
};

// The answer a binary packet waits for, read from the packet itself: its
// lead letter, and for records the checksum byte before the closing CR.
[[nodiscard]] inline Answer answerAwaitedBy(const std::uint8_t* bytes, int count)
{
    if (count < 3 || bytes[count - 1] != 0x0D) return {};
    if (count == 3 && bytes[0] == '?' && bytes[1] == 'V') return Answer::version();
    if (count == 3 && bytes[1] == bytes[0] && (bytes[0] == 'Z' || bytes[0] == 'X')) return Answer::ready();
    switch (bytes[0]) {
    case 'B':
    case 'V':
    case 'S': return Answer::echo(bytes[count - 2]);
    case 'A':
    case 'E':
    case 'G': return Answer::letter(static_cast<char>(bytes[0]));
    default: return {};
    }
}

// How an answer that came fits the packets sent.
enum class AnswerFit {
    Own,        // the answer the current packet waits for
    Late,       // it belongs to an earlier packet: the run keeps waiting
    Wrong,      // a checksum echo that is neither: a wrong echo
    Untracked,  // nothing is known that decides it: the reply table's row as it stands
};

// One packet the run waits (or waited) for an answer to.
struct SentPacket {
    Answer answer;
    std::string bytes;  // to tell a repeat of the packet from a new one
    int sends = 0;      // how often it went out
    std::int64_t firstSentMs = 0;
    std::int64_t answeredAfterMs = 0;  // from its first send to its own answer
    bool answered = false;
};

struct AnswerWatch {
    SentPacket current;   // the last packet whose answer is awaited
    SentPacket previous;  // the one before it: its answers may still come
    // File packets that went out since the last erase; -1 before any erase.
    int packetsSinceErase = -1;
    // The quickest own answer to a packet sent once, in ms; -1 before any.
    std::int64_t quickestAnswerMs = -1;

    // How the answer seen fits: see AnswerFit.
    [[nodiscard]] AnswerFit fit(const Answer& seen) const
    {
        const Answer& now = current.answer;
        const bool awaited = !current.answered;
        if (seen.kind == Answer::Kind::Echo) {
            if (now.kind == Answer::Kind::Echo && awaited && seen == now) return AnswerFit::Own;
            if ((previous.answer == seen) || (now == seen && !awaited)) return AnswerFit::Late;
            // A checksum echo answers no letter, text line or start packet.
            return now.isFilePacket() ? AnswerFit::Wrong : AnswerFit::Untracked;
        }
        if (now.kind == seen.kind && now.value == seen.value)
            return awaited ? AnswerFit::Own : AnswerFit::Late;
        // Before the file's packets (the version query, the start command)
        // the table decides as it always has; once one of them is out, an
        // answer naming another packet kind belongs to an earlier packet.
        if (now.isFilePacket()) return AnswerFit::Late;
        if (now.kind == Answer::Kind::Ready && seen.kind == Answer::Kind::Version) return AnswerFit::Late;
        return AnswerFit::Untracked;
    }
};

}  // namespace orvane
