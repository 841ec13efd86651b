#pragma once
// Decoding one update-file line into the packet the radio expects. Pure
// functions of the line and the few run values they need, so every packet
// can be checked byte for byte without a link. A line is never read beyond
// its end: a field that is missing or holds a non-hex character makes the
// line malformed, and nothing is built from it.

#include "flashrun/FlashRun.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace orvane {

struct DecodedRecord {
    const char* malformed = nullptr;  // why the line cannot be used; nullptr when it can
    bool emptyRecord = false;         // byte count 0: nothing to send
    int byteCount = 0;
    int recordType = 0;
    std::uint8_t calcChecksum = 0;
    std::uint8_t lineChecksum = 0;
    int extAddress = 0;  // ':' types 02 and 04: the four hex digits at positions 9-12
    std::array<std::uint8_t, PacketCapacity> packet{};
    int packetLength = 0;
};

// Reasons given for a malformed line.
inline constexpr const char* MalformedNotHex = "a field holds a character that is not a hex digit";
inline constexpr const char* MalformedShort = "the byte count claims more characters than the line holds";
inline constexpr const char* MalformedCountTooBig = "byte count above 7F";
inline constexpr const char* MalformedTooLong = "the line is too long";
inline constexpr const char* MalformedTrailingText =
    "text after the record's checksum (two records joined on one line, or a damaged line)";

// The fields of a ':' record as its line holds them, for any byte count
// (00 to FF): count, address, type, data and checksum are all there and hex,
// and nothing but blanks and the line end follows the checksum.
struct IntelRecordFields {
    const char* malformed = nullptr;
    int byteCount = 0;
    int address = 0;  // the 16-bit address at positions 3-6
    int recordType = 0;
    std::uint8_t calcChecksum = 0;
    std::uint8_t lineChecksum = 0;
};
[[nodiscard]] IntelRecordFields readIntelRecordFields(std::string_view line);

// The same for an 'S' record of any type and count: the type digit, count,
// address, data and checksum, and nothing but blanks and the line end after.
struct SRecordFields {
    const char* malformed = nullptr;
    int recordType = 0;
    int byteCount = 0;
    std::uint8_t calcChecksum = 0;
    std::uint8_t lineChecksum = 0;
};
[[nodiscard]] SRecordFields readSRecordFields(std::string_view line);

// The value of a hex digit of either case, or -1.
[[nodiscard]] int hexDigitValue(char c);

// Reads two hex digits at pos; false when the line ends first or a character is not a hex digit.
[[nodiscard]] bool readHexByte(std::string_view line, std::size_t pos, std::uint8_t& value);

// A ':' record: mode byte (or 'A' is put in later for type 02), count, address,
// type, data, the line's own checksum byte and CR. A record of byte count 0
// (the end record) builds no packet, but its line must be whole all the same.
[[nodiscard]] DecodedRecord decodeIntelRecord(std::string_view line, std::uint8_t modeByte);

// An 'S' record (not S0/S7, which the caller skips): 'S', count, address and
// data, the line's own checksum byte and CR.
[[nodiscard]] DecodedRecord decodeSRecord(std::string_view line);

struct DirectivePacket {
    const char* malformed = nullptr;
    std::array<std::uint8_t, 7> bytes{};
    int length = 0;
};

// '#E': the erase packet, with the file's three bytes (slot 0) or the slot 1..6.
[[nodiscard]] DirectivePacket buildErasePacket(std::string_view line, int personalitySlot);
// '#G': checksum over 2*b2 + b3 + b4; b1 does not take part.
[[nodiscard]] DirectivePacket buildGPacket(std::string_view line);

// "%d" read at an offset of a text: blanks skipped, optional sign, digits.
// Absent (text ends before offset, or no digits) gives 0.
[[nodiscard]] int readDecimalAt(std::string_view text, std::size_t offset);

}  // namespace orvane
