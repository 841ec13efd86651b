#pragma once
// SHA-256 of the update file as the run took it, so the trace and the log say
// exactly which file went to the radio.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The digest as 64 lower-case hex digits, as sha256sum prints it.
[[nodiscard]] std::string sha256Hex(std::string_view data);
// The same, asking stopRequested after every mebibyte: nothing when it said stop.
[[nodiscard]] std::optional<std::string> sha256Hex(std::string_view data,
                                                   const std::function<bool()>& stopRequested);

}  // namespace orvane
