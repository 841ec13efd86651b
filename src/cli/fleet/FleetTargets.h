#pragma once
// The radios of a fleet run, from the command line: every --port and --udp,
// the lines of every --port-list file, and the listed serial ports whose
// name matches a --ports-matching text. Two names for one radio (a by-id
// link and its node, COM1 and /dev/ttyS0, one address twice) are refused:
// two runs on one radio would each send it half the file.

#include "cli/CliOptions.h"
#include "links/serial/SerialPortCatalog.h"

#include <string>
#include <vector>

namespace orvane::cli {

struct FleetRadio {
    RadioTarget target;
    std::string label;      // short and unique: "ttyUSB0", "pts-3", "udp-10.0.0.5"
    std::string tracePath;  // comms-<label>.txt in the trace folder
};

struct FleetTargets {
    std::vector<FleetRadio> radios;
    std::string error;  // why the list cannot be run; empty when it can
};

// A port list is a small text file; a larger one is not a list.
inline constexpr std::size_t MaxPortListBytes = 1 << 20;

// ports is the serial ports present, for --ports-matching; traceFolder is
// where the traces go (--trace-dir, else the update file's folder).
[[nodiscard]] FleetTargets resolveFleetTargets(const CliOptions& options,
                                               const std::vector<SerialPortInfo>& ports,
                                               const std::string& traceFolder);

// The label of one radio as its trace name carries it: the path below /dev
// with '/' as '-' ("serial-by-id-usb-..."), "udp-" and the address, every
// character outside [A-Za-z0-9._-] as '_'.
[[nodiscard]] std::string radioLabel(const RadioTarget& target);

// The targets of one port list's text, in order: a line is a port (COMn or
// a path from /) or an IPv4 address; blanks around it, empty lines and
// lines starting with '#' do not count, nor does a UTF-8 byte-order mark at
// the start of the text. An error names the line.
[[nodiscard]] bool parsePortList(const std::string& text, const std::string& listName,
                                 std::vector<RadioTarget>& targets, std::string& error);

}  // namespace orvane::cli
