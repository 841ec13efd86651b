#pragma once
// Flash images worked out two ways, both independently of the utility's own
// code: what an update file puts where (the file's meaning), and what a
// radio holds after the packets it was sent (a radio's reading of them). A
// run that ends in success must leave the two the same.
//
// Both read addresses the same way: a type 02 record's value times 16 plus
// the record's 16-bit address, counted on without wrapping; an S3 record's
// 4-byte address. A verify run's records are compared rather than
// programmed; their image is what the radio was given to compare.

#include "ReferenceDecoder.h"
#include "support/ScriptedRadio.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::fuzz {

using Image = std::map<std::uint64_t, std::uint8_t>;

struct IntelRecord {
    int type = 0;
    unsigned address = 0;
    Bytes data;
};

// A ':' line read as Intel HEX: count, address, type, data and a checksum
// that sums to zero; characters after the checksum are not looked at.
inline std::optional<IntelRecord> readIntelLine(std::string_view line)
{
    if (line.empty() || line[0] != ':') return std::nullopt;
    const auto count = hexBytes(line, 1, 1);
    if (!count) return std::nullopt;
    const std::size_t n = static_cast<std::uint8_t>((*count)[0]);
    const auto fields = hexBytes(line, 1, n + 5);
    if (!fields) return std::nullopt;
    unsigned sum = 0;
    for (unsigned char b : *fields) sum += b;
    if ((sum & 0xFF) != 0) return std::nullopt;
    const auto byte = [&](std::size_t i) {
        return static_cast<unsigned>(static_cast<unsigned char>((*fields)[i]));
    };
    return IntelRecord{static_cast<int>(byte(3)), byte(1) * 256 + byte(2), fields->substr(4, n)};
}

inline void writeAt(Image& image, std::uint64_t address, std::string_view data)
{
    for (std::size_t i = 0; i < data.size(); ++i) image[address + i] = static_cast<std::uint8_t>(data[i]);
}

// What the file's lines put where. With a personality slot the radio gets
// no extended addresses: every record lands at its own address in the
// slot. Lines after an S5, S8 or S9 record are not read: the run ends there.
inline Image imageOfFile(const std::vector<std::string>& lines, int personalitySlot)
{
    Image image;
    std::uint64_t base = 0;
    for (const std::string& line : lines) {
        if (line.empty()) continue;
        if (line[0] == ':') {
            const auto record = readIntelLine(line);
            if (!record) continue;
            if (record->type == 0) writeAt(image, base + record->address, record->data);
            if (record->type == 2 && record->data.size() == 2 && personalitySlot <= 0)
                base = (static_cast<unsigned char>(record->data[0]) * 256u +
                        static_cast<unsigned char>(record->data[1])) *
                       16u;
            continue;
        }
        if (line[0] != 'S' || line.size() < 2) continue;
        const int type = hexValue(line[1]);
        const auto count = hexBytes(line, 2, 1);
        if (type < 0 || !count || (*count)[0] == 0) continue;
        const std::size_t n = static_cast<std::uint8_t>((*count)[0]);
        if (type == 5 || type == 8 || type == 9) break;
        if (type != 3 || n < 5) continue;
        const auto fields = hexBytes(line, 2, n + 1);  // count, address, data, checksum
        if (!fields) continue;
        std::uint64_t address = 0;
        for (std::size_t i = 1; i <= 4; ++i)
            address = address * 256 + static_cast<unsigned char>((*fields)[i]);
        writeAt(image, address, fields->substr(5, n - 5));
    }
    return image;
}

// What a radio holds after these packets, each taken by its structure alone
// (test::frameOf): 'A' sets the segment, 'B' and 'V' records land at segment
// * 16 plus their address, 'S' packets with room for a 4-byte address land
// there. A radio of a text-line model reads its ':' text lines itself.
inline Image imageOfPackets(const std::vector<Bytes>& packets, bool textLineModel)
{
    Image image;
    std::uint64_t base = 0;
    for (const Bytes& p : packets) {
        const auto at = [&p](std::size_t i) {
            return static_cast<unsigned>(static_cast<unsigned char>(p[i]));
        };
        switch (test::frameOf(p)) {
        case test::Frame::ExtAddress: base = (at(5) * 256u + at(6)) * 16u; break;
        case test::Frame::Record:
            writeAt(image, base + at(2) * 256u + at(3), std::string_view(p).substr(5, at(1)));
            break;
        case test::Frame::SRecord:
            if (at(1) >= 5) {
                const std::uint64_t address =
                    (std::uint64_t{at(2)} << 24) | (at(3) << 16) | (at(4) << 8) | at(5);
                writeAt(image, address, std::string_view(p).substr(6, at(1) - 5));
            }
            break;
        case test::Frame::Text:
            if (textLineModel && !p.empty() && p[0] == ':') {
                if (const auto record = readIntelLine(p)) {
                    if (record->type == 0) writeAt(image, base + record->address, record->data);
                    if (record->type == 2 && record->data.size() == 2)
                        base = (static_cast<unsigned char>(record->data[0]) * 256u +
                                static_cast<unsigned char>(record->data[1])) *
                               16u;
                }
            }
            break;
        case test::Frame::Erase:
        case test::Frame::Go: break;
        }
    }
    return image;
}

// The first address where two images differ, described; empty when they agree.
inline std::string imageDifference(const Image& want, const Image& got)
{
    auto describe = [](std::uint64_t address, const char* what) {
        char text[96];
        std::snprintf(text, sizeof text, "at %08llX %s", static_cast<unsigned long long>(address), what);
        return std::string(text);
    };
    auto w = want.begin();
    auto g = got.begin();
    while (w != want.end() || g != got.end()) {
        if (g == got.end() || (w != want.end() && w->first < g->first))
            return describe(w->first, "the file has a byte the radio never got");
        if (w == want.end() || g->first < w->first)
            return describe(g->first, "the radio got a byte the file does not put there");
        if (w->second != g->second) {
            char what[64];
            std::snprintf(what, sizeof what, "the file has %02X, the radio got %02X", w->second, g->second);
            return describe(w->first, what);
        }
        ++w;
        ++g;
    }
    return {};
}

}  // namespace orvane::fuzz
