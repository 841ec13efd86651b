#pragma once
// How one simulated radio behaves: who it says it is, how fast its wire is,
// and which faults it injects. Plain data; the command line fills it in.

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace orvane::radiosim {

struct SimConfig {
    // Identity. The Astor leaves the model number out of its version reply;
    // a model that may ask for a personality slot puts '-' at offset 3 when
    // it has slots. What a model takes comes from the model table.
    int model = 720;
    int dspVersion = 1234;  // 0..9999: it must end before offset 9
    bool slots = false;
    // When set, the whole version reply (a CR is added) instead of the one
    // built from model and DSP version; for trying odd replies on the utility.
    std::optional<std::string> versionText;

    // Wire emulation. baud 0 means no pacing: bytes move instantly.
    int baud = 0;
    int latencyMs = 0;  // added before every reply

    // Slow answers.
    int eraseMs = 0;  // before the answer to an 'E' packet
    int startMs = 0;  // before the answer to the start command ("ZZ\r"/"XX\r")
    // Text-line records: XOFF, a write this long, XON, then the ACK. Negative: off.
    int xoffMs = -1;

    // Fault injection, counting from 1.
    std::set<long> dropReplies;     // replies that are never sent
    std::set<long> corruptEchoes;   // checksum echoes sent with a wrong value
    std::set<long> garbageReplies;  // replies replaced by line noise
    long silentAfter = 0;           // >0: frames after this many get no reaction at all
    long hangupAfter = 0;           // >0: this frame closes the link, unanswered
};

}  // namespace orvane::radiosim
