/*
 * Works out, from an Intel HEX (':') or Motorola S-record ('S') text file, the address-to-byte map
 * a flash must hold, then compares it with a raw flash image file. expectedFlash splits the text
 * into lines and passes each record to colonRecord or sRecord, which decode the hex with hexBytes
 * and check length and checksum before storing data bytes; IntelBase carries the segment base from
 * one ':' record to the next. flashDifference checks each expected byte against the image and then
 * hands over to flashWrongByte for the reverse check of programmed bytes. writeImage turns the map
 * back into an image, and flashBlank checks for an erased one.
 */
#include "FlashCheck.h"

#include "support/TempDir.h"

#include <cstdio>
#include <optional>
#include <vector>

namespace orvane::e2e {

namespace {

// Decodes pairs of hex digits in either case, so "1Aff" gives 0x1A 0xFF; an odd length or any
// other character gives nothing.
std::optional<std::vector<std::uint8_t>> hexBytes(const std::string& text)
{
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int value = 0;
        for (std::size_t k = i; k < i + 2; ++k) {
            const char c = text[k];
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else
                return std::nullopt;
            // For "1A": 1 first, then 1 * 16 + 10 = 26.
            value = value * 16 + digit;
        }
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

// Where ':' data records land: after a type 02 record at value * 16 plus
// their 16-bit address, which wraps within the segment; before any, at their
// address.
struct IntelBase {
    std::uint32_t base = 0;
    bool segmented = false;
};

// Takes in one ':' record; true for the end-of-file record, after which
// nothing of the file counts.
bool colonRecord(const std::string& line, bool skipSegments, IntelBase& at, ExpectedFlash& out)
{
    // Skips the ':'; the record is count, address high, address low, type, data, checksum.
    const auto bytes = hexBytes(line.substr(1));
    unsigned sum = 0;
    if (bytes)
        for (std::uint8_t b : *bytes) sum += b;
    // A record must be 5 bytes plus its count, and all its bytes must sum to 0 mod 256:
    // ":00000001FF" sums to 0x100. A bad record is only counted; parsing goes on.
    if (!bytes || bytes->size() < 5 || bytes->size() != 5u + (*bytes)[0] || (sum & 0xFF) != 0) {
        ++out.malformedRecords;
        return false;
    }
    const std::vector<std::uint8_t>& b = *bytes;
    const std::uint32_t address = (b[1] << 8) | b[2];
    switch (b[3]) {
    case 0x00:
        ++out.dataRecords;
        for (std::size_t i = 0; i < b[0]; ++i) {
            const std::uint32_t offset = address + static_cast<std::uint32_t>(i);
            // In a segment the offset wraps: address 0xFFFF plus 1 lands at base + 0, not base +
            // 0x10000.
            out.bytes[at.base + (at.segmented ? offset & 0xFFFF : offset)] = b[4 + i];
        }
        break;
    // The end-of-file record ends parsing in expectedFlash.
    case 0x01: return true;
    case 0x02:
        // Only a type 02 record with exactly two data bytes sets the base: value 0x1000 gives
        // 0x10000; once set, the wrap stays on for the rest of the file.
        if (!skipSegments && b[0] == 2) at = {static_cast<std::uint32_t>((b[4] << 8) | b[5]) << 4, true};
        break;
    // Other record types are ignored.
    default: break;
    }
    return false;
}

void sRecord(const std::string& line, ExpectedFlash& out)
{
    if (line.size() < 2) return;
    const char type = line[1];
    // S1, S2 and S3 carry 2, 3 and 4 address bytes; other types carry no data.
    const int addressBytes = type == '1' ? 2 : type == '2' ? 3 : type == '3' ? 4 : 0;
    // An S end record is noted, but unlike ':' type 01 it does not stop later lines from being
    // read.
    if (type == '7' || type == '8' || type == '9') out.endRecord = true;
    if (addressBytes == 0) return;  // header, count and start records hold no data
    const auto bytes = hexBytes(line.substr(2));
    unsigned sum = 0;
    if (bytes)
        for (std::uint8_t b : *bytes) sum += b;
    // The count covers address, data and checksum, so the record is 1 + count bytes; the checksum
    // is the one's complement, making all bytes sum to 0xFF mod 256.
    if (!bytes || bytes->size() < static_cast<std::size_t>(addressBytes + 2) ||
        bytes->size() != 1u + (*bytes)[0] || (sum & 0xFF) != 0xFF) {
        ++out.malformedRecords;
        return;
    }
    const std::vector<std::uint8_t>& b = *bytes;
    std::uint32_t address = 0;
    for (int i = 0; i < addressBytes; ++i) address = (address << 8) | b[1 + i];
    ++out.dataRecords;
    // The last byte is the checksum, not data.
    const std::size_t dataEnd = b.size() - 1;
    // With an S1 address of 0x0100, b[3] lands at 0x0100 and b[4] at 0x0101.
    for (std::size_t i = 1 + addressBytes; i < dataEnd; ++i)
        out.bytes[address + static_cast<std::uint32_t>(i - 1 - addressBytes)] = b[i];
}

}  // namespace

ExpectedFlash expectedFlash(const std::string& rufPath, bool extendedAddressesSkipped)
{
    ExpectedFlash out;
    const std::string text = test::readFile(rufPath);
    IntelBase at;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        // A CR LF pair ends one line and yields an empty one, skipped below.
        start = end + 1;
        if (line.empty()) continue;
        if (line[0] == ':') {
            if (colonRecord(line, extendedAddressesSkipped, at, out)) {
                out.endRecord = true;
                break;
            }
        } else if (line[0] == 'S') {
            sRecord(line, out);
        }
    }
    return out;
}

std::string flashDifference(const ExpectedFlash& expected, const std::string& imagePath, std::uint32_t base)
{
    const std::string image = test::readFile(imagePath);
    char text[160];
    for (const auto& [address, value] : expected.bytes) {
        // The address >= base test comes first, so the unsigned subtraction cannot wrap.
        if (address < base || address - base >= image.size()) {
            std::snprintf(text, sizeof text, "address 0x%X: expected %02X, the flash image ends at 0x%zX",
                          static_cast<unsigned>(address), value, base + image.size());
            return text;
        }
        const auto held = static_cast<std::uint8_t>(image[address - base]);
        if (held != value) {
            std::snprintf(text, sizeof text, "address 0x%X: expected %02X, flash holds %02X",
                          static_cast<unsigned>(address), value, held);
            return text;
        }
    }
    // Every expected byte is present; the reverse check finds programmed bytes the file does not
    // have.
    return flashWrongByte(expected, imagePath, base);
}

std::string flashWrongByte(const ExpectedFlash& expected, const std::string& imagePath, std::uint32_t base)
{
    const std::string image = test::readFile(imagePath);
    char text[160];
    for (std::size_t i = 0; i < image.size(); ++i) {
        const auto held = static_cast<std::uint8_t>(image[i]);
        // 0xFF is taken as erased and never checked.
        if (held == 0xFF) continue;
        const std::uint32_t address = base + static_cast<std::uint32_t>(i);
        const auto wanted = expected.bytes.find(address);
        if (wanted == expected.bytes.end()) {
            std::snprintf(text, sizeof text, "address 0x%X: flash holds %02X where the file has no data",
                          static_cast<unsigned>(address), held);
            return text;
        }
        if (wanted->second != held) {
            std::snprintf(text, sizeof text, "address 0x%X: flash holds %02X, the file has %02X",
                          static_cast<unsigned>(address), held, wanted->second);
            return text;
        }
    }
    return "";
}

// The map is ordered by address, so the image only grows; gaps become 0xFF, and data only at base
// + 2 gives FF FF and that byte. Any address below base fails before the file is opened.
bool writeImage(const ExpectedFlash& expected, const std::string& imagePath, std::uint32_t base)
{
    std::string image;
    for (const auto& [address, value] : expected.bytes) {
        if (address < base) return false;
        const std::size_t at = address - base;
        if (image.size() <= at) image.resize(at + 1, static_cast<char>(0xFF));
        image[at] = static_cast<char>(value);
    }
    std::FILE* out = std::fopen(imagePath.c_str(), "wb");
    if (out == nullptr) return false;
    const bool written = std::fwrite(image.data(), 1, image.size(), out) == image.size();
    // fclose can fail when buffered data is flushed, so both results must hold.
    return std::fclose(out) == 0 && written;
}

// An empty or unreadable image has no bytes, so it counts as blank.
bool flashBlank(const std::string& imagePath)
{
    for (char c : test::readFile(imagePath))
        if (static_cast<std::uint8_t>(c) != 0xFF) return false;
    return true;
}

}  // namespace orvane::e2e
