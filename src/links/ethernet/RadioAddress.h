#pragma once
// The radio's address as the UDP link may use it: one host, named by a dotted
// IPv4 address or by a host name that resolves to one. An address that many
// hosts answer from (the limited broadcast, a multicast group, the directed
// broadcast of a subnet this machine is on) is refused: the socket would then
// take replies from whichever host sends first, and the link could not tell
// the radio from a stranger. So is 0.0.0.0, which the system takes for this
// machine itself.
//
// Every refusal comes with a reason in words, one line without a line end,
// naming the address as typed.

#include <cstdint>
#include <string>
#include <vector>

namespace orvane {

// One IPv4 address of a local interface, in host byte order.
struct LocalSubnet {
    std::string interface;
    std::uint32_t address = 0;
    std::uint32_t netmask = 0;
    std::uint32_t broadcast = 0;  // the interface's broadcast address; 0 when it has none
};

// The IPv4 addresses of this machine's interfaces (getifaddrs); empty when
// they cannot be listed.
[[nodiscard]] std::vector<LocalSubnet> localSubnets();

// Why `address` (host byte order) is not one radio's address, given the local
// subnets; empty when it is. `text` is the address as typed, for the reason.
[[nodiscard]] std::string sharedAddressProblem(const std::string& text, std::uint32_t address,
                                               const std::vector<LocalSubnet>& subnets);

struct RadioAddress {
    std::uint32_t address = 0;  // host byte order; valid when problem is empty
    std::string problem;        // why the text cannot be used
};

// A dotted address (also the short forms such as "127.1"), else a host name
// whose first IPv4 address is taken; then refused when it is shared.
[[nodiscard]] RadioAddress resolveRadioAddress(const std::string& text,
                                               const std::vector<LocalSubnet>& subnets);

}  // namespace orvane
