/*
 * Turns the radio's address text into one IPv4 host address in host byte order, and refuses
 * addresses that strangers or this machine would answer from. resolveText tries blank text first,
 * then the dotted forms, then the system resolver. resolveSingleHost adds the wildcard and
 * shared-address checks. judgeRadioAddress puts the this-machine checks ahead of those. The caller
 * passes in the interface list from localSubnets, so the rules themselves make no system calls.
 */
#include "links/ethernet/RadioAddress.h"

#include "links/LinkTexts.h"
#include "links/ethernet/SocketReasons.h"

#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

#include <optional>

namespace orvane {

namespace {

constexpr std::uint32_t LimitedBroadcast = 0xFFFFFFFFu;

bool isMulticast(std::uint32_t address) { return (address & 0xF0000000u) == 0xE0000000u; }

// 127.0.0.0/8: every address in it is this machine, whatever interface
// carries it.
bool isLoopback(std::uint32_t address) { return (address & 0xFF000000u) == 0x7F000000u; }

// The all-ones host address of a subnet; none for /31 and /32, whose two or
// one addresses are all hosts.
std::uint32_t directedBroadcast(const LocalSubnet& s)
{
    if ((~s.netmask) <= 1u) return 0;
    return s.address | ~s.netmask;
}

std::uint32_t hostOrder(const sockaddr* sa)
{
    // Host order lets the masks in this file be compared as they are written.
    return ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
}

}  // namespace

std::vector<LocalSubnet> localSubnets()
{
    std::vector<LocalSubnet> subnets;
    ifaddrs* list = nullptr;
    // With no list, only the fixed rules apply: limited broadcast, multicast, loopback and
    // wildcard.
    if (::getifaddrs(&list) != 0) return subnets;
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        LocalSubnet s;
        s.interface = a->ifa_name != nullptr ? a->ifa_name : "";
        s.address = hostOrder(a->ifa_addr);
        // A missing netmask stays 0, so directedBroadcast ORs in all ones and yields the limited
        // broadcast, which is refused on its own anyway.
        if (a->ifa_netmask != nullptr) s.netmask = hostOrder(a->ifa_netmask);
        if ((a->ifa_flags & IFF_BROADCAST) != 0 && a->ifa_broadaddr != nullptr &&
            a->ifa_broadaddr->sa_family == AF_INET)
            s.broadcast = hostOrder(a->ifa_broadaddr);
        // An address configured without a broadcast address comes back with
        // itself in that place: it is the machine's own, not a broadcast.
        if (s.broadcast == s.address) s.broadcast = 0;
        subnets.push_back(std::move(s));
    }
    ::freeifaddrs(list);
    return subnets;
}

std::string sharedAddressProblem(const std::string& text, std::uint32_t address,
                                 const std::vector<LocalSubnet>& subnets)
{
    if (address == LimitedBroadcast) return texts::filledIn(texts::AddressBroadcast, text.c_str());
    if (isMulticast(address)) return texts::filledIn(texts::AddressMulticast, text.c_str());
    for (const LocalSubnet& s : subnets) {
        // The address != 0 test keeps 0 from matching the 0 that directedBroadcast returns for /31
        // and /32 subnets.
        if ((s.broadcast != 0 && address == s.broadcast) || (address != 0 && address == directedBroadcast(s)))
            return texts::filledIn(texts::AddressSubnetBroadcast, text.c_str(), s.interface.c_str());
    }
    return {};
}

namespace {

// The text as an address, or why it names none.
RadioAddress resolveText(const std::string& text)
{
    RadioAddress result;
    // Blank text is refused here and never reaches the resolver.
    if (isBlankAddress(text)) {
        result.problem = texts::AddressEmpty;
        return result;
    }
    // Dotted text never reaches the resolver, so it answers at once without blocking.
    if (const std::optional<std::uint32_t> dotted = dottedAddress(text)) {
        result.address = *dotted;
        return result;
    }
    return lookUpName(text);
}

}  // namespace

bool isBlankAddress(const std::string& text) { return text.find_first_not_of(" \t") == std::string::npos; }

std::optional<std::uint32_t> dottedAddress(const std::string& text)
{
    in_addr dotted{};
    if (::inet_aton(text.c_str(), &dotted) == 0) return std::nullopt;
    return ntohl(dotted.s_addr);
}

RadioAddress lookUpName(const std::string& text)
{
    RadioAddress result;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* answer = nullptr;
    const int error = ::getaddrinfo(text.c_str(), nullptr, &hints, &answer);
    // errno is read straight after getaddrinfo, before freeaddrinfo or the text building can
    // change it; unresolvedText needs it for a system error.
    const int systemError = errno;
    const addrinfo* first = answer;
    // Even with an AF_INET hint, entries without an IPv4 address are skipped; a list with none
    // counts as unresolved.
    while (first != nullptr && (first->ai_family != AF_INET || first->ai_addr == nullptr))
        first = first->ai_next;
    if (error != 0 || first == nullptr) {
        result.problem = unresolvedText(text, error, systemError);
        if (answer != nullptr) ::freeaddrinfo(answer);
        return result;
    }
    result.address = hostOrder(first->ai_addr);
    ::freeaddrinfo(answer);
    return result;
}

std::string thisMachineProblem(const std::string& text, std::uint32_t address,
                               const std::vector<LocalSubnet>& subnets)
{
    // The wildcard address is taken by the system as this machine itself:
    // the link would send to its own port and hear its own packets. So do
    // loopback and the interfaces' own addresses.
    if (address == 0) return texts::filledIn(texts::AddressThisMachine, text.c_str());
    if (isLoopback(address)) return texts::filledIn(texts::AddressLoopback, text.c_str());
    for (const LocalSubnet& s : subnets)
        if (s.address == address)
            return texts::filledIn(texts::AddressOwn, text.c_str(), s.interface.c_str());
    return {};
}

RadioAddress resolveSingleHost(const std::string& text, const std::vector<LocalSubnet>& subnets)
{
    RadioAddress result = resolveText(text);
    if (!result.problem.empty()) return result;
    if (result.address == 0) {
        result.problem = texts::filledIn(texts::AddressThisMachine, text.c_str());
        return result;
    }
    result.problem = sharedAddressProblem(text, result.address, subnets);
    return result;
}

RadioAddress judgeRadioAddress(const std::string& text, RadioAddress resolved,
                               const std::vector<LocalSubnet>& subnets)
{
    if (!resolved.problem.empty()) return resolved;
    resolved.problem = thisMachineProblem(text, resolved.address, subnets);
    // The this-machine reason is checked first, so an interface's own address is reported as this
    // machine even when it is also a broadcast address.
    if (resolved.problem.empty()) resolved.problem = sharedAddressProblem(text, resolved.address, subnets);
    return resolved;
}

RadioAddress resolveRadioAddress(const std::string& text, const std::vector<LocalSubnet>& subnets)
{
    // This applies the same rules as judging an address that was looked up elsewhere, but the name
    // lookup blocks the calling thread.
    return judgeRadioAddress(text, resolveText(text), subnets);
}

}  // namespace orvane
