#pragma once
// The serial devices present on this machine, for the Setup dialog's port
// list, `orvane-flash-cli ports` and the reason a port cannot be opened.
//
// A device counts when the kernel lists it under <sys>/class/tty with a
// device behind it (a built-in UART, a USB adapter) and its node exists
// under <dev>; ttyS ports the kernel found no UART for (type 0) are left
// out, as are nodes without a device (virtual consoles, pseudo-terminals).
// /dev/ttyUSB* and /dev/ttyACM* nodes count even where sysfs is not
// mounted. Each device is named by its stable /dev/serial/by-id link where
// one points at it, since ttyUSB numbers change with the order of plugging.
//
// The roots are parameters so the tests can build a fake tree.

#include "links/serial/SystemRoots.h"

#include <string>
#include <vector>

namespace orvane {

struct SerialPortInfo {
    std::string path;         // the by-id link where there is one, else the node
    std::string devicePath;   // the node itself (<dev>/ttyUSB0)
    std::string description;  // "maker product" or "vvvv:pppp" for a USB device; empty when unknown
};

// Sorted by node name (ttyACM0, ttyS0, ttyUSB0, ...).
[[nodiscard]] std::vector<SerialPortInfo> listSerialPorts(const SystemRoots& roots = {});

// "path (description)", or the path alone when there is no description.
[[nodiscard]] std::string portDisplayText(const SerialPortInfo& port);

}  // namespace orvane
