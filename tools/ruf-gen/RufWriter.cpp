/*
 * Turns a byte image and its options into the full text of an update file. Every option is checked
 * before any text is built, so a refusal returns an empty text with the reason and never part of a
 * file. writeRuf writes the header and erase lines, then walks the image in records that never
 * cross a 64 KiB bank. In ':' mode each new bank gets a type 02 record first; S3 records carry
 * their full 32-bit address instead. Each record writer computes its own checksum, and randomImage
 * supplies reproducible test firmware.
 */
#include "RufWriter.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <random>

namespace orvane::rufgen {

namespace {

constexpr std::uint32_t BankSize = 0x10000;
// Type 02 records hold a segment (address / 16), so ':' records reach below 1 MiB only.
constexpr std::uint64_t SegmentReach = 0x100000;

void appendHex(std::string& out, std::uint8_t byte)
{
    fmt::format_to(std::back_inserter(out), "{:02X}", byte);
}

// ':' record: the checksum is the two's complement of the sum of every byte before it.
std::string intelRecord(std::uint8_t type, std::uint16_t address, const std::uint8_t* data, std::size_t count)
{
    std::string line = ":";
    const std::uint8_t head[] = {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(address >> 8),
                                 static_cast<std::uint8_t>(address), type};
    unsigned sum = 0;
    for (std::uint8_t b : head) {
        appendHex(line, b);
        sum += b;
    }
    for (std::size_t i = 0; i < count; ++i) {
        appendHex(line, data[i]);
        sum += data[i];
    }
    // Worked example: the segment record for 0x1000 has the bytes 02 00 00 02 10 00, which sum to
    // 0x14, so the checksum is 0xEC and the line reads ":020000021000EC".
    appendHex(line, static_cast<std::uint8_t>(-sum));
    return line + "\r\n";
}

// 'S' record: the count covers address, data and checksum; the checksum is
// the one's complement of the sum of count, address and data.
std::string sRecord(char type, const std::vector<std::uint8_t>& addressAndData)
{
    std::string line = "S";
    line += type;
    // The count is one more than address and data, for the checksum byte: an S3 record with 16
    // data bytes has count 4 + 16 + 1 = 21 (0x15). At 119 data bytes the line is 2 + 2 + 248 + 2 =
    // 254 characters.
    const auto count = static_cast<std::uint8_t>(addressAndData.size() + 1);
    appendHex(line, count);
    unsigned sum = count;
    for (std::uint8_t b : addressAndData) {
        appendHex(line, b);
        sum += b;
    }
    appendHex(line, static_cast<std::uint8_t>(~sum));
    return line + "\r\n";
}

std::vector<std::uint8_t> bigEndian32(std::uint32_t value)
{
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

}  // namespace

std::string writeRuf(const std::vector<std::uint8_t>& image, const RufOptions& options, std::string& error)
{
    if (options.recordBytes < 1 || options.recordBytes > MaxRecordBytes) {
        error = "record size must be 1.." + std::to_string(MaxRecordBytes) + " bytes";
        return {};
    }
    if (options.model < 0 || options.model > 999) {
        error = "model number must have at most three digits";
        return {};
    }
    // Summed in 64 bits, so a base near the top of the address space cannot wrap around and pass
    // the check.
    if (static_cast<std::uint64_t>(options.base) + image.size() > MaxImageBytes) {
        error = "image does not fit below 4 GiB from its base address";
        return {};
    }
    // An empty image writes no data records, so any base is accepted for it.
    if (!options.srec && !image.empty() &&
        static_cast<std::uint64_t>(options.base) + image.size() > SegmentReach) {
        error = "':' records reach only below 1 MiB (0x100000) with extended segment addresses; "
                "use --srec for data at or above it";
        return {};
    }
    for (const std::string& text : options.comments) {
        if (text.find_first_of("\r\n") != std::string::npos) {
            error = "a comment cannot hold a line end";
            return {};
        }
    }
    for (const std::string& text : options.texts) {
        if (text.find_first_of("\r\n") != std::string::npos) {
            error = "a '#>' text cannot hold a line end";
            return {};
        }
    }

    std::string out;
    fmt::format_to(std::back_inserter(out), "; Firmware update for model {:03}, {} bytes at 0x{:08X}\r\n",
                   options.model, image.size(), static_cast<unsigned>(options.base));
    for (const std::string& text : options.comments) out += ";" + text + "\r\n";
    fmt::format_to(std::back_inserter(out), "#M{:03}\r\n", options.model);
    out += "#VER " + options.formatVersion + "\r\n";
    if (options.unlock) out += "#UNLOCKBOOT\r\n";
    for (const std::string& text : options.texts) out += "#>" + text + "\r\n";

    // Erase: first bank, number of banks, and a spare zero byte.
    const std::uint32_t firstBank = options.base >> 16;
    const std::uint64_t end = static_cast<std::uint64_t>(options.base) + image.size();
    // Counts the banks from the first byte's bank to the last byte's bank. Example: base 0x1FFF0
    // with 0x20 bytes ends at 0x20010, which covers banks 1 and 2 and gives "#E010200". An empty
    // image counts no banks, which also keeps end - 1 from wrapping when base is 0.
    const std::uint64_t banks = image.empty() ? 0 : ((end - 1) >> 16) - firstBank + 1;
    fmt::format_to(std::back_inserter(out), "#E{:02X}{:02X}00\r\n", static_cast<unsigned>(firstBank & 0xFF),
                   static_cast<unsigned>(std::min<std::uint64_t>(banks, 0xFF)));

    // S0 header record: address 0000 followed by the tool's name as text.
    if (options.srec) out += sRecord('0', {0x00, 0x00, 'r', 'u', 'f', '-', 'g', 'e', 'n'});

    std::size_t offset = 0;
    // Starts empty, so the first ':' data record is always preceded by a type 02 record, even in
    // bank 0.
    std::optional<std::uint32_t> bank;
    while (offset < image.size()) {
        const std::uint32_t address = options.base + static_cast<std::uint32_t>(offset);
        // A record never runs across a bank boundary: its 16-bit address would wrap within the segment.
        const std::size_t room = BankSize - (address & (BankSize - 1));
        // Example: at address 0xFFF8 with 16-byte records only 8 bytes fit, and the next record
        // starts the new bank at 0x10000.
        const std::size_t count = std::min<std::size_t>({options.recordBytes, image.size() - offset, room});
        if (options.srec) {
            std::vector<std::uint8_t> body = bigEndian32(address);
            body.insert(body.end(), image.begin() + static_cast<std::ptrdiff_t>(offset),
                        image.begin() + static_cast<std::ptrdiff_t>(offset + count));
            out += sRecord('3', body);
        } else {
            if (bank != (address >> 16)) {
                // Type 02: extended segment address, the bank's base / 16 (0x1000 for 0x10000).
                bank = address >> 16;
                // Banks 0 to 0x0F give segments 0x0000 to 0xF000, the range that the 1 MiB check
                // above allows.
                const std::uint32_t segment = *bank << 12;
                const std::uint8_t value[] = {static_cast<std::uint8_t>(segment >> 8),
                                              static_cast<std::uint8_t>(segment)};
                out += intelRecord(0x02, 0, value, 2);
            }
            // Only the address's low 16 bits go into the record; the preceding type 02 record
            // supplies the rest.
            out += intelRecord(0x00, static_cast<std::uint16_t>(address), image.data() + offset, count);
        }
        offset += count;
    }

    if (options.go) {
        fmt::format_to(std::back_inserter(out), "#G{:08X}\r\n", static_cast<unsigned>(*options.go));
    }
    // S7 carries the base as the start address; ':' files end with the type 01 record
    // ":00000001FF".
    if (options.srec)
        out += sRecord('7', bigEndian32(options.base));
    else
        out += intelRecord(0x01, 0, nullptr, 0);
    return out;
}

std::vector<std::uint8_t> randomImage(std::size_t size, std::uint32_t seed)
{
    std::mt19937 generator(seed);  // its output sequence is fixed by the standard
    std::vector<std::uint8_t> image(size);
    // Each byte is the top eight bits of one 32-bit draw, so the same seed and size always give
    // the same image.
    for (auto& b : image) b = static_cast<std::uint8_t>(generator() >> 24);
    return image;
}

}  // namespace orvane::rufgen
