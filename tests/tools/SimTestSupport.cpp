/*
 * Turns update-file lines into the byte packets a radio receives, each with its checksum and
 * closing CR, and drives a RadioSim session with them. packetsForFile reads the file line by line
 * and, for the given model and mode, emits record packets, extended-address packets, erase, go and
 * display-text packets, tracking only the last extended-address value it sent. exchange feeds one
 * packet, moves simulated time forward ten seconds and returns whatever the radio sent in that
 * window. Callers pass the same time variable to every exchange so time only moves forward through
 * a session.
 */
#include "SimTestSupport.h"

#include "support/ModelFacts.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace orvane::radiosim::test {

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Layout: mode, count, address high, address low, type 00, data, checksum, CR; the checksum covers
// every byte after the mode, as in an Intel line. Example: one byte 0x01 at 0x0010 sums to 0x12,
// checksum 0xEE.
Bytes recordPacket(char mode, std::uint16_t address, const Bytes& data)
{
    Bytes p = {static_cast<std::uint8_t>(mode), static_cast<std::uint8_t>(data.size()),
               static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address), 0x00};
    p.insert(p.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (std::size_t i = 1; i < p.size(); ++i) sum += p[i];
    p.push_back(static_cast<std::uint8_t>(-sum));
    p.push_back(0x0D);
    return p;
}

// A type 02 record led by 'A': count 2, offset 0, then the value big-endian.
Bytes extAddressPacket(std::uint16_t value)
{
    Bytes p = {
        'A', 0x02, 0x00, 0x00, 0x02, static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    unsigned sum = 0;
    for (std::size_t i = 1; i < p.size(); ++i) sum += p[i];
    p.push_back(static_cast<std::uint8_t>(-sum));
    p.push_back(0x0D);
    return p;
}

// Same sum as recordPacket, but returned as text: ':' and uppercase hex pairs, ending in CR LF.
std::string intelLine(std::uint8_t type, std::uint16_t address, const Bytes& data)
{
    Bytes b = {static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
               static_cast<std::uint8_t>(address), type};
    b.insert(b.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (std::uint8_t v : b) sum += v;
    b.push_back(static_cast<std::uint8_t>(-sum));
    std::string line = ":";
    char digits[3];
    for (std::uint8_t v : b) {
        std::snprintf(digits, sizeof digits, "%02X", v);
        line += digits;
    }
    return line + "\r\n";
}

// The count byte is data length plus four address bytes plus the checksum; the checksum is the
// complement of the low byte of the sum from count to the last data byte.
Bytes s3Packet(std::uint32_t address, const Bytes& data)
{
    Bytes p = {'S',
               static_cast<std::uint8_t>(data.size() + 5),
               static_cast<std::uint8_t>(address >> 24),
               static_cast<std::uint8_t>(address >> 16),
               static_cast<std::uint8_t>(address >> 8),
               static_cast<std::uint8_t>(address)};
    p.insert(p.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (std::size_t i = 1; i < p.size(); ++i) sum += p[i];
    p.push_back(static_cast<std::uint8_t>(~sum));
    p.push_back(0x0D);
    return p;
}

Bytes erasePacket(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3)
{
    // The check byte makes b1 + b2 + b3 + check sum to 0 mod 256.
    return {'E', b1, b2, b3, static_cast<std::uint8_t>(-(b1 + b2 + b3)), 0x0D};
}

Bytes goPacket(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4)
{
    return {'G', b1, b2, b3, b4, static_cast<std::uint8_t>(-(2 * b2 + b3 + b4)), 0x0D};
}

std::string expectedEcho(const Bytes& packet)
{
    char text[8];
    // Example: a packet ending 0xEE, 0x0D expects ":EE\r"; the buffer of 8 holds the five
    // characters and the terminator.
    std::snprintf(text, sizeof text, ":%02X\r", packet[packet.size() - 2]);
    return text;
}

std::string exchange(RadioSim& sim, const Bytes& packet, std::int64_t& nowUs)
{
    sim.feed(packet.data(), packet.size(), nowUs);
    // Ten seconds of simulated time after each packet lets any delayed answer come out before the
    // stream is read.
    nowUs += 10'000'000;
    sim.advance(nowUs);
    return textOf(sim.takeStreamBytes(nowUs));
}

namespace {

int hex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Lowercase digits are accepted; any other character reads as 0.
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// The byte written as the two hex digits at pos and pos + 1.
std::uint8_t byteAt(const std::string& line, std::size_t pos)
{
    return static_cast<std::uint8_t>(hex(line[pos]) * 16 + hex(line[pos + 1]));
}

using orvane::test::isTextLineModel;

}  // namespace

std::vector<FilePacket> packetsForFile(const std::string& fileText, int radioModel, char mode)
{
    std::vector<FilePacket> out;
    std::istringstream in(fileText);
    std::string line;
    // Value of the last 'A' packet sent; a type 02 line that repeats it is dropped. The starting
    // value only matters if the file's first type 02 line happens to equal it.
    unsigned currentExt = 0x5AA5;
    auto send = [&](Bytes bytes, bool awaits) {
        // For these models every 0x0A byte is taken out of the packet, binary fields included.
        if (orvane::test::dropsLineFeed(radioModel)) {
            Bytes kept;
            for (std::uint8_t b : bytes)
                if (b != 0x0A) kept.push_back(b);
            bytes = kept;
        }
        out.push_back({std::move(bytes), awaits});
    };
    while (std::getline(in, line)) {
        line += '\n';  // getline drops it; the CR before it stays
        if (line[0] == ':') {
            // Text-line models get the ':' line as it stands, CR LF included, and each one awaits
            // an answer.
            if (isTextLineModel(radioModel)) {
                send(bytesOf(line), true);
                continue;
            }
            // The count is at column 1 and the type at column 7, after two count and four address
            // digits.
            const std::uint8_t n = byteAt(line, 1);
            const std::uint8_t type = byteAt(line, 7);
            // Records with no data, such as the end record, and types other than 00 and 02 are not
            // sent.
            if (n == 0 || (type != 0x00 && type != 0x02)) continue;
            Bytes p = {static_cast<std::uint8_t>(mode)};
            // Copies count, address, type and data (n + 4 bytes from column 1), then the checksum
            // at column 9 + 2n; with n = 2 the data is columns 9-12 and the checksum 13-14.
            for (std::size_t i = 0; i < n + 4u; ++i) p.push_back(byteAt(line, 1 + 2 * i));
            p.push_back(byteAt(line, 9 + 2 * n));
            p.push_back(0x0D);
            // A type 02 record keeps the same layout but leads with 'A'; its value is read from
            // columns 9 and 11.
            if (type == 0x02) {
                const unsigned value = (byteAt(line, 9) << 8) | byteAt(line, 11);
                if (value == currentExt) continue;
                currentExt = value;
                p[0] = 'A';
            }
            send(p, true);
        } else if (line[0] == 'S') {
            // S0, S1 and S7 lines are skipped; any other S line is copied from its count through
            // its checksum, n + 1 bytes.
            if (line[1] == '0' || line[1] == '7' || line[1] == '1') continue;
            const std::uint8_t n = byteAt(line, 2);
            Bytes p = {'S'};
            for (std::size_t i = 0; i <= n; ++i) p.push_back(byteAt(line, 2 + 2 * i));  // count .. checksum
            p.push_back(0x0D);
            send(p, true);
        } else if (line.rfind("#>", 0) == 0) {
            // The text after "#>" is sent with its own line end, then a lone CR; neither awaits an
            // answer.
            send(bytesOf(line.substr(2)), false);
            send({0x0D}, false);
        } else if (line.rfind("#E", 0) == 0 && mode == 'B') {
            send(erasePacket(byteAt(line, 2), byteAt(line, 4), byteAt(line, 6)), true);
        } else if (line.rfind("#G", 0) == 0 && mode == 'B') {
            send(goPacket(byteAt(line, 2), byteAt(line, 4), byteAt(line, 6), byteAt(line, 8)), true);
        } else if (line.rfind("#UNLOCKBOO", 0) == 0 && mode == 'B') {
            send(bytesOf("UNLOCKBOOT\r"), false);
        }
    }
    return out;
}

std::string readTextFile(const std::string& path)
{
    // Binary mode keeps CR LF intact; a file that cannot be opened yields an empty string.
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace orvane::radiosim::test
