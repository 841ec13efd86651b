#pragma once
// Writes a firmware image as an update file (.ruf): a comment, the '#M' and
// '#V' header lines, the erase directive, then the image as ':' data records
// with an extended segment address record (type 02) at the start of every
// 64 KiB bank, or as S3 records, and the closing record. Every line ends in
// CR LF. ':' records reach below 1 MiB only; S3 records reach 4 GiB.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::rufgen {

struct RufOptions {
    int model = 720;
    std::uint32_t base = 0;             // address of the image's first byte
    unsigned recordBytes = 16;          // data bytes per record, 1..MaxRecordBytes
    bool srec = false;                  // S3 records instead of ':' records
    std::vector<std::string> comments;  // extra ';' lines after the first
    std::vector<std::string> texts;     // '#>' lines, sent to the radio as display text
    bool unlock = false;                // a '#UNLOCKBOOT' line before the erase
    std::optional<std::uint32_t> go;    // a '#G' line with these four bytes after the data
    std::string formatVersion = "1.00";
};

// The largest image an update file can carry: S3 addresses span the 32-bit
// address space, which is also the largest flash the simulated radio models.
constexpr std::uint64_t MaxImageBytes = 1ull << 32;

// A line holds at most 254 characters with its CR LF, and the S3 line is the longest.
constexpr unsigned MaxRecordBytes = 119;

// Returns the whole file text; an empty text when the options cannot be honoured
// (error says why).
[[nodiscard]] std::string writeRuf(const std::vector<std::uint8_t>& image, const RufOptions& options,
                                   std::string& error);

// Deterministic pseudo-random firmware of the given size.
[[nodiscard]] std::vector<std::uint8_t> randomImage(std::size_t size, std::uint32_t seed);

}  // namespace orvane::rufgen
