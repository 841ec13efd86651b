#pragma once
// Who else has a serial device: the processes that hold it open, as
// <proc>/*/fd shows them, and the live owners of its UUCP lock files
// (LCK..ttyUSB0 in the lock folders). A program that reads the port without
// locking it (a terminal program, a modem manager probing a new adapter, a
// stray `cat`) would take the radio's answers away from the run, so opening
// a port asks this first; the diagnosis of a busy port names the same holders.
//
// The holder of a pseudo-terminal's master side is its far end (a simulator,
// a serial-to-network bridge), not a rival, even where it keeps the slave
// open too; so is this process itself.
//
// Never blocks and changes nothing: one pass over <proc> with readlink, stat
// of nodes under /dev, and reads of small regular files; the device itself
// is not opened. Processes whose entries this user may not read are passed over.

#include "links/serial/SystemRoots.h"

#include <string>
#include <vector>

namespace orvane {

struct PortHolder {
    int pid = 0;
    std::string command;   // <proc>/pid/comm, empty when unreadable
    std::string lockFile;  // the lock file that named it; empty when found through <proc>
};

struct PortHolders {
    std::vector<PortHolder> rivals;  // they keep this process from the port
    // Open it as well but leave it to this process: this process itself, and
    // the far end of a pseudo-terminal. They can still refuse a second opener
    // (with an exclusive mark or lock) and are named when they do.
    std::vector<PortHolder> partners;
};

// Both lists sorted by pid. self is the process whose own use does not
// count; 0 stands for this process.
[[nodiscard]] PortHolders findPortHolders(const std::string& devicePath, const SystemRoots& roots = {},
                                          int self = 0);

// Whether path names a terminal device, told by its device number from the
// kernel's table of tty drivers (<proc>/tty/drivers) without opening it.
// Everyone holds /dev/null; only a terminal's holders keep it from us. A
// character device counts as a terminal where the table cannot be read.
[[nodiscard]] bool isTerminalDevice(const std::string& path, const SystemRoots& roots = {});

// "minicom (pid 4711)", or "lock file /var/lock/LCK..ttyUSB0 (pid 812)" for
// a holder known only by its lock.
[[nodiscard]] std::string holderText(const PortHolder& holder);

}  // namespace orvane
