#pragma once
// A radio that answers the way the reply parser expects a healthy one to:
// the version reply, READY to the start command, the checksum echo for
// records, the letter back for 'A', 'E' and 'G', ACK for text lines.

#include "support/EngineHarness.h"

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

struct ScriptedRadio {
    int model = 720;
    bool slots = false;
    int wrongEchoes = 0;      // the next n record echoes are wrong
    int silentAfter = -1;     // answer nothing once this many packets have come
    int packets = 0;

    std::vector<Bytes> answer(const Bytes& p)
    {
        ++packets;
        if (silentAfter >= 0 && packets > silentAfter) return {};
        if (p == "?V\r") return {versionReply(model, slots)};
        if (p == "ZZ\r" || p == "XX\r") return {"READY\r"};
        if (p == "P0\r") return {};
        if (p.empty()) return {};
        const unsigned char kind = static_cast<unsigned char>(p[0]);
        if ((kind == 'B' || kind == 'V' || kind == 'S') && p.size() >= 3 && p.back() == '\r' && p[0] != ':') {
            unsigned char checksum = static_cast<unsigned char>(p[p.size() - 2]);
            if (wrongEchoes > 0) {
                --wrongEchoes;
                checksum = static_cast<unsigned char>(checksum + 1);
            }
            char echo[8];
            std::snprintf(echo, sizeof echo, ":%02X\r", checksum);
            return {echo};
        }
        if (kind == 'A' || kind == 'E' || kind == 'G') return {std::string(1, static_cast<char>(kind)) + "\r"};
        if (kind == ':') return {std::string("\x06\r")};
        return {};
    }
};

inline void attach(EngineHarness& h, ScriptedRadio& radio)
{
    h.setRadio([&radio](const Bytes& p) { return radio.answer(p); });
}

}  // namespace orvane::test
