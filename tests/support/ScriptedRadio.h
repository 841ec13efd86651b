#pragma once
// A radio that answers the way the reply parser expects a healthy one to:
// the version reply, READY to the start command, the checksum echo for
// records, the letter back for 'A', 'E' and 'G', ACK for text lines. A
// script can spoil the answer to any packet (silence or a wrong echo), and
// the radio notes what it did with each packet, so that a test can tell
// which repeats the run owed it.

#include "support/EngineHarness.h"
#include "support/ModelFacts.h"

#include <cstdio>
#include <string>
#include <vector>

namespace orvane::test {

// "VER" with the slot mark at offset 3, the DSP version at 4, the model at 9.
inline std::string versionReply(int model, bool slots = false, int dsp = 1234)
{
    char text[32];
    if (model == 0)
        std::snprintf(text, sizeof text, "VER %d\r", dsp);  // the Astor: no model number
    else
        std::snprintf(text, sizeof text, "VER%c%04d %03d\r", slots ? '-' : ' ', dsp, model);
    return text;
}

// What a packet is when its structure is taken at its word: the binary
// packets by their lead letter, their length (from the count byte where they
// have one), their checksum and closing CR; everything else is text.
enum class Frame { Text, Record, ExtAddress, SRecord, Erase, Go };

inline Frame frameOf(const Bytes& p)
{
    auto at = [&p](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(p[i])); };
    if (p.size() < 4 || p.back() != '\r') return Frame::Text;
    const char lead = p[0];
    unsigned sum = 0;
    if (lead == 'B' || lead == 'V' || lead == 'A') {
        // lead, count n, address (2), type, n data bytes, checksum, CR
        if (p.size() != at(1) + 7) return Frame::Text;
        for (std::size_t i = 1; i + 1 < p.size(); ++i) sum += at(i);
        if ((sum & 0xFF) != 0) return Frame::Text;
        if (lead == 'A') return at(1) == 2 && at(4) == 2 ? Frame::ExtAddress : Frame::Text;
        return at(4) == 0 ? Frame::Record : Frame::Text;
    }
    if (lead == 'S') {
        // 'S', count n, n - 1 address and data bytes, checksum, CR
        if (p.size() != at(1) + 3) return Frame::Text;
        for (std::size_t i = 1; i + 2 < p.size(); ++i) sum += at(i);
        return (~sum & 0xFF) == at(p.size() - 2) ? Frame::SRecord : Frame::Text;
    }
    if (lead == 'E' && p.size() == 6) {
        for (std::size_t i = 1; i < 5; ++i) sum += at(i);
        return (sum & 0xFF) == 0 ? Frame::Erase : Frame::Text;
    }
    if (lead == 'G' && p.size() == 7) {
        sum = 2 * at(2) + at(3) + at(4) + at(5);
        return (sum & 0xFF) == 0 ? Frame::Go : Frame::Text;
    }
    return Frame::Text;
}

struct ScriptedRadio {
    // What the script does to the answer to one packet.
    enum class Fault { None, Silence, WrongEcho };
    // What the radio did with one packet.
    enum class Outcome {
        NoAnswer,   // a packet a healthy radio does not answer either
        Answered,   // answered as a healthy radio does
        Silent,     // left unanswered by silentAfter or the script
        WrongEcho,  // answered with a wrong echo
    };

    int model = 720;
    bool slots = false;
    int wrongEchoes = 0;   // the next n record echoes are wrong
    int silentAfter = -1;  // answer nothing once this many packets have come
    // Takes a packet for a record or command only when frameOf says so, and a
    // ':' line only on a text-line model: '#>' display text that merely starts
    // with a packet letter gets no answer, as from a real radio.
    bool framed = false;
    // faults[i] spoils the answer to packet i (the first packet is 0); packets
    // past its end are answered as usual. A wrong echo is given only where the
    // answer is an echo or a packet letter: a record's (or 'A' packet's)
    // checksum plus one, ':' without digits for 'E' and 'G'; elsewhere the
    // packet is answered as usual.
    std::vector<Fault> faults;
    int packets = 0;
    std::vector<Outcome> outcomes;  // one for each packet, in order

    // The healthy answer to a packet, nothing spoilt.
    [[nodiscard]] std::vector<Bytes> reply(const Bytes& p) const
    {
        if (p == "?V\r") return {versionReply(model, slots)};
        if (p == "ZZ\r" || p == "XX\r") return {"READY\r"};
        if (p == "P0\r") return {};
        if (p.empty()) return {};
        const unsigned char kind = static_cast<unsigned char>(p[0]);
        if (framed) {
            switch (frameOf(p)) {
            case Frame::Record:
            case Frame::SRecord: return {echo(p, 0)};
            case Frame::ExtAddress:
            case Frame::Erase:
            case Frame::Go: return {std::string(1, static_cast<char>(kind)) + "\r"};
            case Frame::Text: break;
            }
            if (kind == ':' && isTextLineModel(model)) return {std::string("\x06\r")};
            return {};
        }
        if (isEchoed(p)) return {echo(p, 0)};
        if (kind == 'A' || kind == 'E' || kind == 'G')
            return {std::string(1, static_cast<char>(kind)) + "\r"};
        if (kind == ':') return {std::string("\x06\r")};
        return {};
    }

    std::vector<Bytes> answer(const Bytes& p)
    {
        const std::size_t index = static_cast<std::size_t>(packets++);
        std::vector<Bytes> healthy = reply(p);
        if (healthy.empty()) return note(Outcome::NoAnswer, {});
        if (silentAfter >= 0 && packets > silentAfter) return note(Outcome::Silent, {});
        const Fault fault = index < faults.size() ? faults[index] : Fault::None;
        if (fault == Fault::Silence) return note(Outcome::Silent, {});
        const unsigned char kind = static_cast<unsigned char>(p[0]);
        const bool echoed = healthy.front()[0] == ':';
        bool wrong = fault == Fault::WrongEcho && (echoed || kind == 'A' || kind == 'E' || kind == 'G');
        if (echoed && (kind == 'B' || kind == 'V' || kind == 'S') && wrongEchoes > 0) {
            --wrongEchoes;
            wrong = true;
        }
        if (!wrong) return note(Outcome::Answered, healthy);
        if (kind == 'E' || kind == 'G') return note(Outcome::WrongEcho, {":\r"});
        return note(Outcome::WrongEcho, {echo(p, 1)});
    }

private:
    [[nodiscard]] static bool isEchoed(const Bytes& p)
    {
        const unsigned char kind = static_cast<unsigned char>(p[0]);
        return (kind == 'B' || kind == 'V' || kind == 'S') && p.size() >= 3 && p.back() == '\r';
    }

    // ':' and the packet's checksum byte (the one before its CR), plus `off`.
    [[nodiscard]] static Bytes echo(const Bytes& p, int off)
    {
        const unsigned char checksum = static_cast<unsigned char>(p.size() >= 2 ? p[p.size() - 2] : 0);
        char text[8];
        std::snprintf(text, sizeof text, ":%02X\r", static_cast<unsigned char>(checksum + off));
        return text;
    }

    std::vector<Bytes> note(Outcome outcome, std::vector<Bytes> replies)
    {
        outcomes.push_back(outcome);
        return replies;
    }
};

inline void attach(EngineHarness& h, ScriptedRadio& radio)
{
    h.setRadio([&radio](const Bytes& p) { return radio.answer(p); });
}

}  // namespace orvane::test
