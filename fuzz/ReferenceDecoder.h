#pragma once
// What the interpreter must send for one update-file line, worked out here
// from the line's characters alone, independently of the interpreter's own
// decoding, so that the fuzz targets can check every packet against it.

#include "flashrun/FlashRun.h"
#include "support/ModelFacts.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::fuzz {

using Bytes = std::string;

// The radio models a run record may hold: 0 (no model number) and every row's.
inline const std::vector<int>& models()
{
    static const std::vector<int> all = [] {
        std::vector<int> numbers{0};
        numbers.insert(numbers.end(), test::listedModels().begin(), test::listedModels().end());
        return numbers;
    }();
    return all;
}

inline int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The n bytes written as hex digits from pos on; nothing when the line is
// too short or a digit is not hex.
inline std::optional<Bytes> hexBytes(std::string_view line, std::size_t pos, std::size_t n)
{
    Bytes out;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = pos + 2 * i;
        if (at + 1 >= line.size()) return std::nullopt;
        const int hi = hexValue(line[at]);
        const int lo = hexValue(line[at + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

// Only blanks and the line end may follow a record's checksum.
inline bool onlyLineEndFrom(std::string_view line, std::size_t pos)
{
    for (; pos < line.size(); ++pos)
        if (line[pos] != ' ' && line[pos] != '\t' && line[pos] != '\r' && line[pos] != '\n') return false;
    return true;
}

inline bool isTextModel(int model) { return test::isTextLineModel(model); }

inline Bytes withoutLineFeeds(std::string_view text, int model)
{
    Bytes out(text);
    if (test::dropsLineFeed(model)) std::erase(out, '\n');
    return out;
}

// What one interpretNextLine must have sent for a line. An extended-address
// record's 'A' packet is listed with its value; whether it goes out is the
// duplicate rule's to say (SegmentRule below).
struct Expected {
    std::vector<Bytes> packets;
    int extAddress = -1;  // a type 02 record's value, -1 for any other line
    bool malformed = false;
    bool badChecksum = false;
};

// The duplicate rule of extended-address records: a type 02 value the radio
// already has is not sent again. At run start no value has been sent, and
// 0x5AA5 stands for "none", so a first record of that value is not sent
// either. Only a repeat of the 'A' line itself goes out again; a repeated
// data line leaves the value in effect as it is.
class SegmentRule {
public:
    // Drops the 'A' packet of a line whose value is the one in effect.
    void apply(Expected& e)
    {
        if (e.extAddress < 0) return;
        if (e.extAddress == inEffect_)
            e.packets.clear();
        else
            inEffect_ = e.extAddress;
    }
    [[nodiscard]] int inEffect() const { return inEffect_; }

private:
    int inEffect_ = 0x5AA5;
};

inline Expected expectedFor(std::string_view line, const FlashRun& r)
{
    Expected e;
    if (line.empty()) return e;
    const bool verify = r.mode == RunMode::Verify;
    switch (line[0]) {
    case ':': {
        const auto count = hexBytes(line, 1, 1);
        const int n = count ? static_cast<std::uint8_t>((*count)[0]) : -1;
        // count, address (2), type, data, checksum: n + 5 bytes, and nothing after them
        const auto fields = n >= 0 ? hexBytes(line, 1, static_cast<std::size_t>(n) + 5) : std::nullopt;
        const bool whole = fields && onlyLineEndFrom(line, 1 + 2 * (static_cast<std::size_t>(n) + 5));
        unsigned sum = 0;
        if (fields)
            for (unsigned char b : *fields) sum += b;
        if (isTextModel(r.radioModel)) {
            // A text line always ends in CR LF, whatever the file's line end.
            // The radio reads the record itself: a broken one must be found.
            e.malformed = !whole;
            e.badChecksum = whole && (sum & 0xFF) != 0;
            std::string_view body = line;
            while (!body.empty() && (body.back() == '\r' || body.back() == '\n')) body.remove_suffix(1);
            e.packets.push_back(withoutLineFeeds(std::string(body) + "\r\n", r.radioModel));
            return e;
        }
        if (!count || n > 0x7F || !whole) {
            e.malformed = true;
            return e;
        }
        if (n == 0) return e;
        e.badChecksum = (sum & 0xFF) != 0;
        const int type = static_cast<std::uint8_t>((*fields)[3]);
        if (type == 0) e.packets.push_back(static_cast<char>(r.mode) + *fields + "\r");
        if (type == 2 && r.personalitySlot <= 0) {
            e.packets.push_back("A" + *fields + "\r");
            e.extAddress =
                static_cast<std::uint8_t>((*fields)[4]) * 256 + static_cast<std::uint8_t>((*fields)[5]);
        }
        return e;
    }
    case 'S': {
        if (line.size() >= 2 && (line[1] == '0' || line[1] == '7')) return e;
        if (line.size() < 2 || hexValue(line[1]) < 0) {
            e.malformed = true;
            return e;
        }
        const auto count = hexBytes(line, 2, 1);
        if (!count) {
            e.malformed = true;
            return e;
        }
        const int n = static_cast<std::uint8_t>((*count)[0]);
        if (n > 0x7F) {
            e.malformed = true;
            return e;
        }
        if (n == 0) {
            e.malformed = !onlyLineEndFrom(line, 4);
            return e;
        }
        const auto fields = hexBytes(line, 2, static_cast<std::size_t>(n) + 1);
        if (!fields || !onlyLineEndFrom(line, 2 + 2 * (static_cast<std::size_t>(n) + 1))) {
            e.malformed = true;
            return e;
        }
        unsigned sum = 0;
        for (std::size_t i = 0; i + 1 < fields->size(); ++i) sum += static_cast<unsigned char>((*fields)[i]);
        e.badChecksum = static_cast<std::uint8_t>(~sum & 0xFF) != static_cast<std::uint8_t>(fields->back());
        if (hexValue(line[1]) != 1) e.packets.push_back("S" + *fields + "\r");
        return e;
    }
    case '#': {
        const char letter = line.size() > 1 ? line[1] : '\0';
        if (letter == '>') {
            // An empty text is traced but nothing reaches the link.
            const Bytes text = withoutLineFeeds(line.substr(2), r.radioModel);
            if (!text.empty()) e.packets.push_back(text);
            e.packets.push_back("\r");
        } else if (letter == 'E' && !verify) {
            if (r.personalitySlot >= 1 && r.personalitySlot <= 6) {
                e.packets.push_back(Bytes{'E', static_cast<char>(r.personalitySlot), 0, 0,
                                          static_cast<char>(256 - r.personalitySlot), '\r'});
            } else if (const auto b = hexBytes(line, 2, 3)) {
                const unsigned sum = static_cast<unsigned char>((*b)[0]) +
                                     static_cast<unsigned char>((*b)[1]) +
                                     static_cast<unsigned char>((*b)[2]);
                e.packets.push_back("E" + *b + static_cast<char>(-sum & 0xFF) + "\r");
            } else {
                e.malformed = true;
            }
        } else if (letter == 'G' && !verify) {
            if (const auto b = hexBytes(line, 2, 4)) {
                const unsigned sum = 2u * static_cast<unsigned char>((*b)[1]) +
                                     static_cast<unsigned char>((*b)[2]) +
                                     static_cast<unsigned char>((*b)[3]);
                e.packets.push_back("G" + *b + static_cast<char>(-sum & 0xFF) + "\r");
            } else {
                e.malformed = true;
            }
        } else if (letter == 'U' && !verify && line.substr(1, 9) == "UNLOCKBOO") {
            e.packets.push_back("UNLOCKBOOT\r");
        }
        return e;
    }
    default: return e;
    }
}

inline bool isBinary(std::string_view line, int model)
{
    if (line.empty()) return false;
    if (line[0] == ':') return !isTextModel(model);
    return line[0] == 'S' || (line[0] == '#' && line.size() > 1 && line[1] != '>');
}

}  // namespace orvane::fuzz
