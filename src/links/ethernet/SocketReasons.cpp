/*
 * Turns a failed socket, connect, name lookup or send and receive into one line of text. The
 * reason is filled in from the system's words for the error, and withAdvice appends the advice
 * that the error code selects. Only two cases do more than pick a text: a port in use asks
 * findUdpPortHolders to scan the process tables and portInUseAdvice to name what it found, and a
 * refused bind reads the unprivileged port start under roots.proc to tell a privileged port from a
 * forbidden one.
 */
#include "links/ethernet/SocketReasons.h"

#include "links/LinkTexts.h"
#include "links/ethernet/EthernetDatagram.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netdb.h>
#include <unistd.h>

namespace orvane {

namespace {

// Linux lets anyone bind from this port on; the value is the network
// namespace's own, so it is read for the calling thread.
constexpr int DefaultUnprivilegedStart = 1024;

// A missing or unreadable file, or text that does not start with a number, gives the default
// start.
int unprivilegedPortStart(const SystemRoots& roots)
{
    std::ifstream file(std::filesystem::path(roots.proc) / "sys/net/ipv4/ip_unprivileged_port_start");
    int start = DefaultUnprivilegedStart;
    if (!(file >> start)) return DefaultUnprivilegedStart;
    return start;
}

std::string withAdvice(std::string reason, const std::string& advice)
{
    // Empty advice adds no separator, so the line never ends in "; ".
    if (advice.empty()) return reason;
    return reason + "; " + advice;
}

}  // namespace

// Three cases, in order. Processes that were found are named as "command (pid N)", joined by ", ",
// with "process" standing in for an empty command and ThisProgram marking the one whose pid is
// self. Only when no process was found are the unseen owners named by user, joined by " or ". With
// neither, the plain PortHeldUnseen text is used.
std::string portInUseAdvice(const UdpPortHolders& found, int self)
{
    if (!found.holders.empty()) {
        std::string names;
        for (const PortHolder& h : found.holders) {
            if (!names.empty()) names += ", ";
            names +=
                (h.command.empty() ? std::string("process") : h.command) + " (pid " + std::to_string(h.pid);
            if (h.pid == self) names += std::string(", ") + texts::ThisProgram;
            names += ")";
        }
        return texts::filledIn(texts::PortInUseBy, names.c_str());
    }
    if (!found.unseenOwners.empty()) {
        std::string users;
        for (const unsigned uid : found.unseenOwners) {
            if (!users.empty()) users += " or ";
            users += userName(uid);
        }
        return texts::filledIn(texts::PortHeldUnseenUser, users.c_str());
    }
    return texts::PortHeldUnseen;
}

std::string socketNotMadeText(int localPort, int error, const SystemRoots& roots)
{
    const std::string reason = texts::filledIn(texts::SocketNotMade, localPort, std::strerror(error));
    switch (error) {
    case EADDRINUSE:
        // Only this case scans /proc, and it passes getpid as self so that another link of this
        // same program holding the port is marked as this program.
        return withAdvice(
            reason, portInUseAdvice(findUdpPortHolders(localPort, roots), static_cast<int>(::getpid())));
    case EACCES:
    case EPERM: {
        // Example: port 80 refused with EACCES while the start reads 1024 gives PortPrivileged
        // filled with 1024. Port 5000 with the same start gets PortForbidden instead, since lack
        // of privilege is not the cause there.
        const int start = unprivilegedPortStart(roots);
        if (localPort < start)
            return withAdvice(reason, texts::filledIn(texts::PortPrivileged, start, start));
        return withAdvice(reason, texts::PortForbidden);
    }
    case EMFILE:
    case ENFILE: return withAdvice(reason, texts::TooManyFiles);
    case ENOBUFS:
    case ENOMEM: return withAdvice(reason, texts::ShortOfMemory);
    case EAFNOSUPPORT:
    case EPROTONOSUPPORT: return withAdvice(reason, texts::NoIpv4);
    default: return withAdvice(reason, texts::TryAgain);
    }
}

std::string addressNotReachedText(const std::string& address, int port, int error)
{
    const std::string reason =
        texts::filledIn(texts::AddressNotReached, address.c_str(), port, std::strerror(error));
    switch (error) {
    case ENETUNREACH: return withAdvice(reason, texts::NoRouteToNetwork);
    case EHOSTUNREACH: return withAdvice(reason, texts::RouteUnreachable);
    case EACCES:
    case EPERM: return withAdvice(reason, texts::RouteForbidden);
    case EADDRNOTAVAIL: return withAdvice(reason, texts::NoSourceAddress);
    case ENOBUFS:
    case ENOMEM: return withAdvice(reason, texts::ShortOfMemory);
    case ENOTSOCK: return reason;  // no socket to address: nothing the operator can do about the address
    default: return withAdvice(reason, texts::CheckAddress);
    }
}

std::string unresolvedText(const std::string& address, int gaiError, int systemError)
{
    // A gaiError of 0 is not a getaddrinfo code here but a lookup that found no IPv4 address; it
    // falls to the default case and gets CheckName.
    const char* words = gaiError == 0            ? "no IPv4 address"
                        : gaiError == EAI_SYSTEM ? std::strerror(systemError)
                                                 : ::gai_strerror(gaiError);
    const std::string reason = texts::filledIn(texts::AddressUnresolved, address.c_str(), words);
    switch (gaiError) {
    case EAI_AGAIN:
    case EAI_FAIL: return withAdvice(reason, texts::NameServerSilent);
    case EAI_MEMORY: return withAdvice(reason, texts::ShortOfMemory);
    case EAI_SYSTEM: return withAdvice(reason, texts::TryAgain);
    default: return withAdvice(reason, texts::CheckName);
    }
}

std::string linkFailedText(const std::string& address, int port, int error)
{
    const std::string reason =
        texts::filledIn(texts::LinkFailed, address.c_str(), port, std::strerror(error));
    switch (error) {
    case ECONNREFUSED: return withAdvice(reason, texts::filledIn(texts::NothingListens, port));
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN: return withAdvice(reason, texts::RadioUnreachable);
    case EMSGSIZE: return withAdvice(reason, texts::filledIn(texts::ReplyTooLong, MaxReplyBytes));
    case EACCES:
    case EPERM: return withAdvice(reason, texts::RouteForbidden);
    case ENOBUFS:
    case ENOMEM: return withAdvice(reason, texts::ShortOfMemory);
    // Errors with no advice of their own end the line at the system's words.
    default: return reason;
    }
}

}  // namespace orvane
