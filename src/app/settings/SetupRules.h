#pragma once
// The rules of the Setup Communications dialog that need no window: the port
// list's entries and preselection, and the check of the number fields.

#include "links/serial/SerialPortCatalog.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// The port list holds COM1 to COM15, in that order.
inline constexpr int PortListFirst = 1;
inline constexpr int PortListLast = 15;

// "COM%d" for an entry's number.
[[nodiscard]] std::string portEntryText(int number);

// Index (0 for COM1) of the entry to preselect for a port name: the first
// entry whose text begins with the name, compared without regard to case;
// the first entry when the name is empty or no entry matches. So "com3"
// picks COM3, "COM1" picks COM1 rather than COM10, and "LPT1" picks COM1.
[[nodiscard]] int preselectedPortIndex(std::string_view comPort);

// One entry of the port list: COM1..COM15 carry their number; the serial
// devices present on the machine come after them and carry their path.
struct PortListEntry {
    std::string text;  // "COM3", "COM1 (/dev/ttyS0)", or "/dev/serial/by-id/... (maker product)"
    int number = 0;    // 1..15 for a COM entry, 0 for a device
    std::string path;  // a device's path, stored as the port name on OK; for a
                       // COM entry the node it opens when that is present
};

// Whether a port path leads to something that exists now (a link is
// followed; a dangling one does not count).
[[nodiscard]] bool portPathExists(const std::string& path);
using PathExists = std::function<bool(const std::string&)>;

// COM1 to COM15, then the devices present, each device once: a node a COM
// entry opens (COM1 opens /dev/ttyS0) is that entry, shown as "COM1
// (/dev/ttyS0)", and a device stored by its node is listed by the node, not
// also by its stable name. A stored name that is a path
// (it begins with '/') and names none of them gets an entry of its own at the
// end, so OK keeps it rather than falling back to COM1: the path alone when
// it exists (a pseudo-terminal, a device server's pty, a link discovery does
// not know), described as the device it leads to when that is present, and
// marked "(not found)" only when nothing is there.
[[nodiscard]] std::vector<PortListEntry> portListEntries(std::string_view comPort,
                                                         const std::vector<SerialPortInfo>& present,
                                                         const PathExists& exists = portPathExists);

// The entry to preselect: for a path, the entry with that path (the COM
// entry for the node it opens); for any other name, the COM entry
// preselectedPortIndex() gives.
[[nodiscard]] int preselectedEntryIndex(std::string_view comPort, const std::vector<PortListEntry>& entries);

// The port name OK stores for an entry: "COM%d" or the path.
[[nodiscard]] std::string portNameOf(const PortListEntry& entry);

// What the text part of the port list names, read on OK.
struct TypedPort {
    bool accepted = false;
    std::string name;  // the port name to store, when accepted
};

// An entry's text or a COM entry's own name (without regard to case), or a
// device path typed in full names a port: the entry gives "COM%d" or its path, a typed path that
// exists is taken as it is. Anything else (a bare device name, a path to
// nothing, an empty text) is refused, since no port could be opened by it.
// Blanks around the text do not count.
[[nodiscard]] TypedPort typedPort(std::string_view text, const std::vector<PortListEntry>& entries,
                                  const PathExists& exists = portPathExists);

enum class FieldCheck {
    Accepted,
    NotANumber,  // empty, a sign other than '+', or any other character
    OutOfRange,  // a number above 65535, including one too large for 32 bits
};

struct NumberFieldResult {
    FieldCheck check = FieldCheck::NotANumber;
    int value = 0;  // valid when accepted
};

// Only the first characters of a field take part in the check.
inline constexpr std::size_t NumberFieldConsidered = 31;
inline constexpr unsigned NumberFieldMax = 65535;

// A number field holds an unsigned decimal number: optional blanks or tabs,
// an optional '+', one or more digits, optional blanks or tabs, nothing else;
// it is accepted when it lies in 0..65535.
[[nodiscard]] NumberFieldResult checkNumberField(std::string_view text);

}  // namespace orvane
