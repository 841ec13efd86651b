#pragma once
// What a radio's flash must hold after a successful update with a file,
// worked out independently of the utility's interpreter, and the comparison
// with radio-sim's saved flash image.

#include <cstdint>
#include <map>
#include <string>

namespace orvane::e2e {

struct ExpectedFlash {
    std::map<std::uint32_t, std::uint8_t> bytes;  // every data byte of the file at its address
    int dataRecords = 0;                          // well-formed data records
    int malformedRecords = 0;                     // ':' or 'S' lines that are not valid records
    bool endRecord = false;                       // the file ends its data with ':' type 01, S7, S8 or S9
};

// Reads a ':' / 'S' record file. Lines may end in CR LF, LF or CR alone.
// ':' type 02 records set an extended segment address (value * 16, the
// 16-bit offset wrapping within the segment) unless extendedAddressesSkipped
// (the 720 with a personality slot chosen, where they are not sent). Type 04
// is not sent to a radio that takes binary records; the files here have none.
[[nodiscard]] ExpectedFlash expectedFlash(const std::string& rufPath, bool extendedAddressesSkipped = false);

// "" when the image (byte 0 at base) holds exactly the expected bytes and
// nothing but erased bytes (0xFF) elsewhere; otherwise the first difference.
[[nodiscard]] std::string flashDifference(const ExpectedFlash& expected, const std::string& imagePath,
                                          std::uint32_t base);

// "" when every programmed byte of the image (anything but 0xFF) is the
// file's byte at that address: a run may have stopped part way, but it wrote
// nothing wrong. Otherwise the first wrong byte.
[[nodiscard]] std::string flashWrongByte(const ExpectedFlash& expected, const std::string& imagePath,
                                         std::uint32_t base);

// Writes the file's data as a raw image from base (0xFF between records),
// for radio-sim's --flash-in. False when it cannot be written.
[[nodiscard]] bool writeImage(const ExpectedFlash& expected, const std::string& imagePath,
                              std::uint32_t base);

// True when the image holds no programmed byte at all.
[[nodiscard]] bool flashBlank(const std::string& imagePath);

}  // namespace orvane::e2e
