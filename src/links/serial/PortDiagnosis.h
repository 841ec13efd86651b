#pragma once
// Why a serial port cannot be opened, in one line that also says what to do:
// permission (naming the group that owns the device), in use (naming the
// holder where /proc shows it), absent (listing the ports that do exist),
// or the system's own text for anything else. The port is tried the way the
// serial component opens it, so the answer matches what the run met.
//
// Best effort and read-only: holders come from PortHolders.h, the group from
// the group database; nothing is changed. Roots are parameters for the tests.

#include "links/serial/PortHolders.h"
#include "links/serial/SerialPortCatalog.h"

#include <string>
#include <vector>

namespace orvane {

enum class PortProblem { None, NotAPortName, Absent, PermissionDenied, Busy, NotASerialPort, Other };

struct PortDiagnosis {
    PortProblem problem = PortProblem::None;
    std::string portName;                 // as configured (COM3, /dev/ttyUSB0)
    std::string devicePath;               // what it names (/dev/ttyS2), empty for no port name
    int error = 0;                        // errno of the open
    std::string group;                    // PermissionDenied: the device's group
    bool inGroup = false;                 // PermissionDenied: this process already has that group
    bool groupAfterLogin = false;         // PermissionDenied: in the group database, not yet in this session
    std::vector<PortHolder> holders;      // Busy: the rivals, else whoever else has the port open
    std::vector<SerialPortInfo> present;  // Absent: the ports that exist
};

[[nodiscard]] PortDiagnosis diagnosePort(const std::string& portName, const SystemRoots& roots = {});

// The one line for the operator, without a line end; empty for PortProblem::None.
[[nodiscard]] std::string portProblemText(const PortDiagnosis& diagnosis);

}  // namespace orvane
