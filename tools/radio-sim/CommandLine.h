#pragma once
// radio-sim's command line.

#include "SimConfig.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::radiosim {

struct Options {
    SimConfig sim;
    std::optional<int> udpPort;  // none: serve a pseudo-terminal
    std::string bindAddress = "0.0.0.0";
    std::optional<long> passcode;
    std::string flashIn;
    std::string flashOut;
    std::uint32_t flashBase = 0;
    bool log = false;
    bool stats = false;
    bool help = false;
};

[[nodiscard]] const char* usageText();

// Fills options from argv; on a bad command line returns false with a message.
[[nodiscard]] bool parseCommandLine(const std::vector<std::string>& args, Options& options,
                                    std::string& error);

// The packet inside a datagram from the utility: after the two passcode bytes,
// high byte first. None when the datagram is too short or the passcode differs.
[[nodiscard]] std::optional<std::vector<std::uint8_t>>
payloadAfterPasscode(const std::uint8_t* data, std::size_t count, std::uint16_t passcode);

}  // namespace orvane::radiosim
