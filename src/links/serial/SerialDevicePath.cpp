/*
 * Turns a configured port name into a device path: a name that starts with '/' is passed through
 * unchanged, a "COMn" name (optionally behind the "\\.\" prefix) becomes /dev/ttyS(n-1), and any
 * other name gives an empty string.
 */
#include "links/serial/SerialDevicePath.h"

#include <cctype>

namespace orvane {

namespace {

constexpr std::string_view DevicePrefix = "\\\\.\\";  // the "\\.\" some callers put before COMn
constexpr std::size_t MaxPortDigits = 4;

bool startsWithComInAnyCase(std::string_view name)
{
    if (name.size() < 3) return false;
    return std::toupper(static_cast<unsigned char>(name[0])) == 'C' &&
           std::toupper(static_cast<unsigned char>(name[1])) == 'O' &&
           std::toupper(static_cast<unsigned char>(name[2])) == 'M';
}

}  // namespace

std::string serialDevicePath(std::string_view portName)
{
    if (!portName.empty() && portName.front() == '/') return std::string(portName);
    if (portName.substr(0, DevicePrefix.size()) == DevicePrefix) portName.remove_prefix(DevicePrefix.size());
    if (!startsWithComInAnyCase(portName)) return {};

    const std::string_view digits = portName.substr(3);
    // "COM03" names no port, so a leading zero is refused like any other non-number.
    if (digits.empty() || digits.size() > MaxPortDigits || digits.front() == '0') return {};
    unsigned number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return {};
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    // COM3 gives the digits "3", so number is 3 and the path is /dev/ttyS2; the leading-zero
    // refusal keeps number at 1 or more, so number - 1 never wraps.
    return "/dev/ttyS" + std::to_string(number - 1);
}

}  // namespace orvane
