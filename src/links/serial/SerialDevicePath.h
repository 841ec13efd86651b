#pragma once
// How a configured port name becomes a device path: the settings keep the
// "COM%d" form, which names /dev/ttyS(n-1); a name that begins with '/' is
// already a device path (USB adapters, /dev/serial/by-id links, pseudo-terminals).

#include <string>
#include <string_view>

namespace orvane {

// "COM3" (any case, optionally behind a "\\.\" prefix) gives "/dev/ttyS2";
// "/dev/ttyUSB0" is returned unchanged. A name that is neither (COM0, COMx,
// an empty name) gives an empty path, which no device has.
[[nodiscard]] std::string serialDevicePath(std::string_view portName);

}  // namespace orvane
