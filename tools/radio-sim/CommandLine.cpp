/*
 * Turns radio-sim's argument list into an Options record, and unwraps the passcode-prefixed UDP
 * datagrams. parseCommandLine walks the arguments once. Its local helpers take the following
 * argument as a value, check its range through parseNumber, or split a comma list into a set
 * through parseList. Scalar options overwrite earlier settings, while repeated fault lists add to
 * the same set. The check of --udp against --passcode runs only after the walk, so their order on
 * the line does not matter.
 */
#include "CommandLine.h"

#include <cerrno>
#include <cstdlib>

namespace orvane::radiosim {

namespace {

// Accepts the whole string as one number within min..max and leaves value untouched on failure.
// Base 0 lets strtol read decimal, 0x hex or leading-zero octal, so "0x10" gives 16 and "010"
// gives 8. Trailing text such as "12ms" stops end short of the terminator and is rejected, and an
// overflowing number sets errno.
bool parseNumber(const std::string& text, long min, long max, long& value)
{
    // strtol converts nothing in an empty string, returns 0 and leaves end on the terminator,
    // which would pass the check below, so empty text is refused here first.
    if (text.empty()) return false;
    // strtol only sets errno on failure, so a stale value left by an earlier call would reject a
    // good number.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    value = v;
    return true;
}

// Adds each comma-separated item to values, each item from 1 to 2^40, and duplicates merge in the
// set. An empty item fails the whole list, as in "3,,7", a trailing comma or an empty text. Items
// parsed before the failure stay inserted.
bool parseList(const std::string& text, std::set<long>& values)
{
    std::size_t start = 0;
    // The <= lets the item after a final comma be examined as an empty string and rejected,
    // instead of being skipped.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        long v = 0;
        if (!parseNumber(item, 1, 1L << 40, v)) return false;
        values.insert(v);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

}  // namespace

const char* usageText()
{
    return "usage: radio-sim [options]\n"
           "Serves a simulated radio on a new pseudo-terminal (first line on stdout:\n"
           "\"PTY <slave path>\") or on UDP (first line: \"UDP <address>:<port>\").\n"
           "\n"
           "identity:\n"
           "  --model N            model number (default 720); 710 is the Astor, which reports none\n"
           "  --dsp N              DSP version 0..9999 (default 1234)\n"
           "  --slots              720 with personality slots: '-' at offset 3 of the version reply\n"
           "  --version-text TEXT  answer \"?V\\r\" with TEXT and a CR instead\n"
           "transport:\n"
           "  --udp PORT           serve UDP on PORT (0: any free port) instead of a pty\n"
           "  --bind ADDR          local IPv4 address for UDP (default 0.0.0.0)\n"
           "  --passcode N         passcode 0..65535 the datagrams must start with (required with --udp)\n"
           "wire and timing:\n"
           "  --baud N             pace both directions at N baud, 10 bits a byte (default: no pacing)\n"
           "  --latency MS         delay before every answer\n"
           "  --erase-ms MS        delay before answering an erase\n"
           "  --start-ms MS        delay before answering the start command\n"
           "  --xoff-ms MS         text-line records: XOFF, MS of writing, XON, then the ACK\n"
           "faults (N counts from 1; lists like 3,7,9 allowed):\n"
           "  --drop-reply N       never send the Nth answer\n"
           "  --corrupt-echo N     send the Nth checksum echo with a wrong value\n"
           "  --garbage N          replace the Nth answer by line noise\n"
           "  --silent-after N     ignore every frame after the Nth\n"
           "  --hangup-after N     close the link (and exit) on the Nth frame\n"
           "flash:\n"
           "  --flash-in FILE      load a raw image at the flash base before serving\n"
           "  --flash-out FILE     save the image at exit (also on SIGINT/SIGTERM)\n"
           "  --flash-base ADDR    address of the image files' first byte (default 0)\n"
           "reporting:\n"
           "  --log                one line per frame received and per answer sent, on stderr\n"
           "  --stats              summary with turnaround times at exit, on stderr\n"
           "  --help\n";
}

bool parseCommandLine(const std::vector<std::string>& args, Options& options, std::string& error)
{
    // The value helper advances i when an option takes an argument, so the loop resumes after that
    // argument.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                // The message names the option itself, since there is no next argument to show.
                error = arg + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        auto number = [&](long min, long max, long& out) {
            std::string text;
            if (!value(text)) return false;
            if (!parseNumber(text, min, max, out)) {
                error =
                    arg + ": expected a number from " + std::to_string(min) + " to " + std::to_string(max);
                return false;
            }
            return true;
        };
        // Writes into the existing set, so giving --drop-reply 3 and then --drop-reply 7 keeps
        // both.
        auto list = [&](std::set<long>& out) {
            std::string text;
            if (!value(text)) return false;
            if (!parseList(text, out)) {
                error = arg + ": expected positive numbers separated by commas";
                return false;
            }
            return true;
        };
        long n = 0;
        SimConfig& sim = options.sim;
        // 24 hours in milliseconds, 86,400,000, is the ceiling for every delay option and fits in
        // an int.
        constexpr long MaxMs = 24L * 3600 * 1000;

        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--model") {
            if (!number(0, 999, n)) return false;
            sim.model = static_cast<int>(n);
        } else if (arg == "--dsp") {
            if (!number(0, 9999, n)) return false;
            sim.dspVersion = static_cast<int>(n);
        } else if (arg == "--slots") {
            sim.slots = true;
        } else if (arg == "--version-text") {
            std::string text;
            if (!value(text)) return false;
            sim.versionText = text;
        } else if (arg == "--udp") {
            if (!number(0, 65535, n)) return false;
            options.udpPort = static_cast<int>(n);
        } else if (arg == "--bind") {
            if (!value(options.bindAddress)) return false;
        } else if (arg == "--passcode") {
            if (!number(0, 65535, n)) return false;
            options.passcode = n;
        } else if (arg == "--baud") {
            if (!number(0, 100'000'000, n)) return false;
            sim.baud = static_cast<int>(n);
        } else if (arg == "--latency") {
            if (!number(0, MaxMs, n)) return false;
            sim.latencyMs = static_cast<int>(n);
        } else if (arg == "--erase-ms") {
            if (!number(0, MaxMs, n)) return false;
            sim.eraseMs = static_cast<int>(n);
        } else if (arg == "--start-ms") {
            if (!number(0, MaxMs, n)) return false;
            sim.startMs = static_cast<int>(n);
        } else if (arg == "--xoff-ms") {
            if (!number(0, MaxMs, n)) return false;
            sim.xoffMs = static_cast<int>(n);
        } else if (arg == "--drop-reply") {
            if (!list(sim.dropReplies)) return false;
        } else if (arg == "--corrupt-echo") {
            if (!list(sim.corruptEchoes)) return false;
        } else if (arg == "--garbage") {
            if (!list(sim.garbageReplies)) return false;
        } else if (arg == "--silent-after") {
            if (!number(1, 1L << 40, n)) return false;
            sim.silentAfter = n;
        } else if (arg == "--hangup-after") {
            if (!number(1, 1L << 40, n)) return false;
            sim.hangupAfter = n;
        } else if (arg == "--flash-in") {
            if (!value(options.flashIn)) return false;
        } else if (arg == "--flash-out") {
            if (!value(options.flashOut)) return false;
        } else if (arg == "--flash-base") {
            if (!number(0, 0xFFFFFFFFL, n)) return false;
            options.flashBase = static_cast<std::uint32_t>(n);
        } else if (arg == "--log") {
            options.log = true;
        } else if (arg == "--stats") {
            options.stats = true;
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    // Tests whether the optional holds a value, not its number, so --udp 0 (any free port) and
    // --passcode 0 both count as given.
    if (options.udpPort && !options.passcode) {
        error = "--udp needs --passcode";
        return false;
    }
    if (!options.udpPort && options.passcode) {
        error = "--passcode only applies with --udp";
        return false;
    }
    return true;
}

// For passcode 0x1234 the datagram must begin with 0x12 0x34, and the rest is copied out. A
// datagram of exactly two matching bytes yields an empty but present payload.
std::optional<std::vector<std::uint8_t>> payloadAfterPasscode(const std::uint8_t* data, std::size_t count,
                                                              std::uint16_t passcode)
{
    if (count < 2) return std::nullopt;
    if (data[0] != (passcode >> 8) || data[1] != (passcode & 0xFF)) return std::nullopt;
    return std::vector<std::uint8_t>(data + 2, data + count);
}

}  // namespace orvane::radiosim
