#pragma once
// Packets as the utility builds them, and a small session driver that feeds
// them to the simulator and collects its answers, for the radio-sim tests.

#include "RadioSim.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::radiosim::test {

using Bytes = std::vector<std::uint8_t>;

[[nodiscard]] Bytes bytesOf(const std::string& text);
[[nodiscard]] std::string textOf(const Bytes& bytes);

// 'B'/'V' record packet with the correct two's complement checksum.
[[nodiscard]] Bytes recordPacket(char mode, std::uint16_t address, const Bytes& data);
[[nodiscard]] Bytes extAddressPacket(std::uint16_t value);
// A ':' line of the given record type with its checksum and CR LF, as an update file holds it.
[[nodiscard]] std::string intelLine(std::uint8_t type, std::uint16_t address, const Bytes& data);
// 'S' packet of an S3 record with the correct one's complement checksum.
[[nodiscard]] Bytes s3Packet(std::uint32_t address, const Bytes& data);
[[nodiscard]] Bytes erasePacket(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3);
[[nodiscard]] Bytes goPacket(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4);
// The checksum a packet carries (the byte before its closing CR), as the echo text.
[[nodiscard]] std::string expectedEcho(const Bytes& packet);

// Feeds one packet at time nowUs and returns everything the radio sends
// within the next ten seconds of made-up time.
[[nodiscard]] std::string exchange(RadioSim& sim, const Bytes& packet, std::int64_t& nowUs);

// What the utility would send for each line of an update file, for a radio
// of the given model, in program ('B') or verify ('V') mode.
struct FilePacket {
    Bytes bytes;
    bool awaitsReply = true;
};
[[nodiscard]] std::vector<FilePacket> packetsForFile(const std::string& fileText, int radioModel, char mode);

[[nodiscard]] std::string readTextFile(const std::string& path);

}  // namespace orvane::radiosim::test
