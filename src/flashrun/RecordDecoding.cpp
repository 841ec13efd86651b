#include "flashrun/RecordDecoding.h"

#include <climits>

namespace orvane {

namespace {

// Every character of every record goes through here: a table, not a chain of comparisons.
constexpr std::array<signed char, 256> HexDigitValues = [] {
    std::array<signed char, 256> values{};
    for (int c = 0; c < 256; ++c) {
        if (c >= '0' && c <= '9')
            values[static_cast<std::size_t>(c)] = static_cast<signed char>(c - '0');
        else if (c >= 'a' && c <= 'f')
            values[static_cast<std::size_t>(c)] = static_cast<signed char>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            values[static_cast<std::size_t>(c)] = static_cast<signed char>(c - 'A' + 10);
        else
            values[static_cast<std::size_t>(c)] = -1;
    }
    return values;
}();

}  // namespace

int hexDigitValue(char c) { return HexDigitValues[static_cast<unsigned char>(c)]; }

namespace {

// Why the two characters at pos cannot be read as a hex byte, or nullptr.
const char* hexByteProblem(std::string_view line, std::size_t pos)
{
    if (pos + 2 > line.size()) return MalformedShort;
    if (hexDigitValue(line[pos]) < 0 || hexDigitValue(line[pos + 1]) < 0) return MalformedNotHex;
    return nullptr;
}

// The byte at pos of a field already found to be two hex digits (by
// hexByteProblem or readFields): no second check on the per-record path.
std::uint8_t checkedHexByte(std::string_view line, std::size_t pos)
{
    return static_cast<std::uint8_t>(hexDigitValue(line[pos]) * 16 + hexDigitValue(line[pos + 1]));
}

// Only blanks and the line end may follow a record's checksum: anything
// else is another record run into this one, or a damaged line, and would
// never reach the radio.
const char* trailingProblem(std::string_view line, std::size_t from)
{
    for (std::size_t pos = from; pos < line.size(); ++pos) {
        const char c = line[pos];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return MalformedTrailingText;
    }
    return nullptr;
}

// Reads the hex bytes from firstPos up to the checksum at checksumPos in one
// pass: adds those before the checksum to sum and puts the checksum in
// checksum; or says why a field is missing or not hex.
const char* readFields(std::string_view line, std::size_t firstPos, std::size_t checksumPos, unsigned& sum,
                       std::uint8_t& checksum)
{
    for (std::size_t pos = firstPos; pos <= checksumPos; pos += 2) {
        if (pos + 2 > line.size()) return MalformedShort;
        const int high = hexDigitValue(line[pos]);
        const int low = hexDigitValue(line[pos + 1]);
        if (high < 0 || low < 0) return MalformedNotHex;
        const auto value = static_cast<std::uint8_t>(high * 16 + low);
        if (pos < checksumPos)
            sum += value;
        else
            checksum = value;
    }
    return nullptr;
}

// Builds lead, the count bytes read from firstPos, the line's checksum byte
// and CR into the record's packet. The fields were checked before.
void buildPacket(DecodedRecord& r, std::uint8_t lead, std::string_view line, std::size_t firstPos,
                 std::size_t count, std::size_t checksumPos)
{
    r.packet[0] = lead;
    int length = 1;
    for (std::size_t i = 0; i < count; ++i) r.packet[length++] = checkedHexByte(line, firstPos + 2 * i);
    r.lineChecksum = checkedHexByte(line, checksumPos);
    r.packet[length++] = r.lineChecksum;
    r.packet[length++] = 0x0D;
    r.packetLength = length;
}

}  // namespace

bool readHexByte(std::string_view line, std::size_t pos, std::uint8_t& value)
{
    if (hexByteProblem(line, pos) != nullptr) return false;
    value = static_cast<std::uint8_t>(hexDigitValue(line[pos]) * 16 + hexDigitValue(line[pos + 1]));
    return true;
}

IntelRecordFields readIntelRecordFields(std::string_view line)
{
    IntelRecordFields f;
    if ((f.malformed = hexByteProblem(line, 1)) != nullptr) return f;
    const std::uint8_t count = checkedHexByte(line, 1);
    f.byteCount = count;
    // Every field up to and including the checksum must be there and be hex.
    const std::size_t checksumPos = 9 + 2 * static_cast<std::size_t>(count);
    unsigned sum = count;
    if ((f.malformed = readFields(line, 3, checksumPos, sum, f.lineChecksum)) != nullptr) return f;
    if ((f.malformed = trailingProblem(line, checksumPos + 2)) != nullptr) return f;
    f.address = checkedHexByte(line, 3) * 256 + checkedHexByte(line, 5);
    f.recordType = checkedHexByte(line, 7);
    f.calcChecksum = static_cast<std::uint8_t>(-sum & 0xFF);
    return f;
}

SRecordFields readSRecordFields(std::string_view line)
{
    SRecordFields f;
    if (line.size() < 2) {
        f.malformed = MalformedShort;
        return f;
    }
    if ((f.recordType = hexDigitValue(line[1])) < 0) {
        f.malformed = MalformedNotHex;
        return f;
    }
    if ((f.malformed = hexByteProblem(line, 2)) != nullptr) return f;
    const std::uint8_t count = checkedHexByte(line, 2);
    f.byteCount = count;
    if (count == 0) {
        // No room even for the checksum: nothing to send, but nothing may follow either.
        f.malformed = trailingProblem(line, 4);
        return f;
    }
    const std::size_t checksumPos = 2 + 2 * static_cast<std::size_t>(count);
    unsigned sum = count;
    if ((f.malformed = readFields(line, 4, checksumPos, sum, f.lineChecksum)) != nullptr) return f;
    if ((f.malformed = trailingProblem(line, checksumPos + 2)) != nullptr) return f;
    f.calcChecksum = static_cast<std::uint8_t>(~sum & 0xFF);
    return f;
}

DecodedRecord decodeIntelRecord(std::string_view line, std::uint8_t modeByte)
{
    DecodedRecord r;
    if ((r.malformed = hexByteProblem(line, 1)) != nullptr) return r;
    const std::uint8_t count = checkedHexByte(line, 1);
    if (count > 0x7F) {
        r.malformed = MalformedCountTooBig;
        return r;
    }
    const IntelRecordFields fields = readIntelRecordFields(line);
    if ((r.malformed = fields.malformed) != nullptr) return r;
    r.byteCount = count;
    r.recordType = fields.recordType;
    r.calcChecksum = fields.calcChecksum;
    r.lineChecksum = fields.lineChecksum;
    if (count == 0) {
        // The usual end-of-file record: nothing to send.
        r.emptyRecord = true;
        return r;
    }
    const std::size_t checksumPos = 9 + 2 * static_cast<std::size_t>(count);
    // count, address high and low, type, then the data bytes
    buildPacket(r, modeByte, line, 1, static_cast<std::size_t>(count) + 4, checksumPos);

    if (r.recordType == 0x02 || r.recordType == 0x04) {
        // Positions 9-12 lie within the fields checked above whenever count >= 1.
        r.extAddress = checkedHexByte(line, 9) * 256 + checkedHexByte(line, 11);
    }
    return r;
}

DecodedRecord decodeSRecord(std::string_view line)
{
    DecodedRecord r;
    if (line.size() < 2) {
        r.malformed = MalformedShort;
        return r;
    }
    const int type = hexDigitValue(line[1]);
    if (type < 0) {
        r.malformed = MalformedNotHex;
        return r;
    }
    r.recordType = type;
    if ((r.malformed = hexByteProblem(line, 2)) != nullptr) return r;
    const std::uint8_t count = checkedHexByte(line, 2);
    if (count > 0x7F) {
        r.malformed = MalformedCountTooBig;
        return r;
    }
    const SRecordFields fields = readSRecordFields(line);
    if ((r.malformed = fields.malformed) != nullptr) return r;
    r.byteCount = count;
    if (count == 0) {
        r.emptyRecord = true;
        return r;
    }
    const std::size_t checksumPos = 2 + 2 * static_cast<std::size_t>(count);
    // the count byte, then the address and data bytes
    buildPacket(r, 'S', line, 2, count, checksumPos);
    r.calcChecksum = fields.calcChecksum;
    return r;
}

DirectivePacket buildErasePacket(std::string_view line, int personalitySlot)
{
    DirectivePacket p;
    p.bytes[0] = 'E';
    if (personalitySlot >= 1 && personalitySlot <= 6) {
        p.bytes[1] = static_cast<std::uint8_t>(personalitySlot);
        p.bytes[2] = 0;
        p.bytes[3] = 0;
        p.bytes[4] = static_cast<std::uint8_t>(256 - personalitySlot);
    } else {
        unsigned sum = 0;
        for (int i = 0; i < 3; ++i) {
            if ((p.malformed = hexByteProblem(line, 2 + 2 * i)) != nullptr) return p;
            p.bytes[1 + i] = checkedHexByte(line, 2 + 2 * i);
            sum += p.bytes[1 + i];
        }
        p.bytes[4] = static_cast<std::uint8_t>(-sum & 0xFF);
    }
    p.bytes[5] = 0x0D;
    p.length = 6;
    return p;
}

DirectivePacket buildGPacket(std::string_view line)
{
    DirectivePacket p;
    p.bytes[0] = 'G';
    for (int i = 0; i < 4; ++i) {
        if ((p.malformed = hexByteProblem(line, 2 + 2 * i)) != nullptr) return p;
        p.bytes[1 + i] = checkedHexByte(line, 2 + 2 * i);
    }
    const unsigned sum = 2u * p.bytes[2] + p.bytes[3] + p.bytes[4];
    p.bytes[5] = static_cast<std::uint8_t>(-sum & 0xFF);
    p.bytes[6] = 0x0D;
    p.length = 7;
    return p;
}

int readDecimalAt(std::string_view text, std::size_t offset)
{
    if (offset >= text.size()) return 0;
    std::size_t pos = offset;
    auto isBlank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (pos < text.size() && isBlank(text[pos])) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    long long value = 0;
    bool digits = false;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        digits = true;
        if (value < INT_MAX) value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    if (!digits) return 0;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(negative ? -value : value);
}

}  // namespace orvane
