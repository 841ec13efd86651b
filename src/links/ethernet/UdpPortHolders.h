#pragma once
// Who holds a UDP port: the sockets bound to it, as the kernel's tables
// (<proc>/thread-self/net/udp and udp6, the network namespace of the calling
// thread) list them, and the processes that have those sockets open, found
// by their inode among the <proc>/*/fd links ("socket:[inode]"). A port that
// the link cannot bind is named with its holders, so the operator knows what
// to end.
//
// Never blocks and changes nothing: reads of the tables and readlink of the
// descriptors. A socket held by a process this user may not look into (or
// one in another PID namespace) is not found among the processes; its owner's
// user id from the table is kept instead.

#include "links/serial/PortHolders.h"
#include "links/serial/SystemRoots.h"

#include <string>
#include <vector>

namespace orvane {

struct UdpPortHolders {
    bool listed = false;              // the tables list a socket on the port
    std::vector<PortHolder> holders;  // processes that hold one, sorted by pid; lockFile unused
    // Owners of listed sockets no process was found for, from the table's
    // uid column, in the order met, each once.
    std::vector<unsigned> unseenOwners;
};

[[nodiscard]] UdpPortHolders findUdpPortHolders(int port, const SystemRoots& roots = {});

// The user name for a user id, or "uid N" when there is none.
[[nodiscard]] std::string userName(unsigned uid);

}  // namespace orvane
