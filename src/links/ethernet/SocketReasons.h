#pragma once
// Why the UDP link failed, in one line without a line end: the system's own
// words for the error (strerror, gai_strerror) and then what to do. The
// line goes to the log before any box, and the headless front end repeats
// it on standard error.

#include "links/ethernet/UdpPortHolders.h"
#include "links/serial/SystemRoots.h"

#include <string>

namespace orvane {

// The socket could not be made on localPort: socket() or bind() failed with
// error. A port in use names its holders (UdpPortHolders.h); a port refused
// for lack of rights says from which port on a user may bind.
[[nodiscard]] std::string socketNotMadeText(int localPort, int error, const SystemRoots& roots = {});

// The advice for a port in use, given its holders; the holder with pid self
// is marked as this program.
[[nodiscard]] std::string portInUseAdvice(const UdpPortHolders& holders, int self);

// connect() to the radio's address failed with error.
[[nodiscard]] std::string addressNotReachedText(const std::string& address, int port, int error);

// The name did not resolve: gaiError from getaddrinfo (EAI_SYSTEM takes its
// words from systemError), or 0 when it resolved to no IPv4 address.
[[nodiscard]] std::string unresolvedText(const std::string& address, int gaiError, int systemError);

// A send or a receive failed with error during the run.
[[nodiscard]] std::string linkFailedText(const std::string& address, int port, int error);

}  // namespace orvane
