#pragma once
// The radio's address as the UDP link may use it: one host, named by a dotted
// IPv4 address or by a host name that resolves to one, and not this machine.
//
// Two layers of rules:
//  - One host (resolveSingleHost, what the socket component itself takes as
//    a destination): an address that many hosts answer from (the limited
//    broadcast, a multicast group, the directed broadcast of a subnet this
//    machine is on) is refused, since the socket would then take replies
//    from whichever host sends first and could not tell the radio from a
//    stranger; so is 0.0.0.0, which the system takes for this machine.
//  - The radio (resolveRadioAddress, what a run takes from the settings): on
//    top of those, no address of this machine, a loopback address
//    (127.0.0.0/8) or an address of one of its interfaces. The link binds
//    the radio's port number on every local address and sends to the same
//    port number, so a packet sent to this machine comes back to the link
//    itself, and the run would take its own packets for the radio's answers.
//    "This machine" is the network namespace the program runs in: an
//    address of another namespace (a container, a test's radio) is a host
//    like any other.
//
// The link is IPv4 only: an IPv6 address (::1 among them) does not resolve.
//
// Every refusal comes with its own reason in words, one line without a line
// end, naming the address as typed.

#include <cstdint>
#include <optional>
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

// The IPv4 addresses of this machine's interfaces (getifaddrs, in the
// calling thread's network namespace); empty when they cannot be listed. An
// address configured without a broadcast address is listed without one (the
// system reports the address itself in its place).
[[nodiscard]] std::vector<LocalSubnet> localSubnets();

// Why `address` (host byte order) is not one radio's address, given the local
// subnets; empty when it is. `text` is the address as typed, for the reason.
[[nodiscard]] std::string sharedAddressProblem(const std::string& text, std::uint32_t address,
                                               const std::vector<LocalSubnet>& subnets);

// Why `address` (host byte order) is this machine rather than a radio: the
// wildcard 0.0.0.0, a loopback address, or an address of one of `subnets`'
// interfaces (named in the reason); empty when it is none of them.
[[nodiscard]] std::string thisMachineProblem(const std::string& text, std::uint32_t address,
                                             const std::vector<LocalSubnet>& subnets);

struct RadioAddress {
    std::uint32_t address = 0;  // host byte order; valid when problem is empty
    std::string problem;        // why the text cannot be used
};

// A dotted address (also the short forms such as "127.1"), else a host name
// whose first IPv4 address is taken; then refused when many hosts share it
// or it is the wildcard.
[[nodiscard]] RadioAddress resolveSingleHost(const std::string& text,
                                             const std::vector<LocalSubnet>& subnets);

// Nothing but blanks: no address at all.
[[nodiscard]] bool isBlankAddress(const std::string& text);

// A dotted address (also the short forms such as "127.1"), host byte order;
// none when the text must be looked up as a name.
[[nodiscard]] std::optional<std::uint32_t> dottedAddress(const std::string& text);

// The name's first IPv4 address from the system's resolver, or why there is
// none. Blocks for as long as the resolver takes: a name server that does
// not answer holds it for the resolver's whole time-out (NameLookup.h runs
// it away from the main thread).
[[nodiscard]] RadioAddress lookUpName(const std::string& text);

// A looked-up address judged as resolveRadioAddress does; a lookup that
// failed is returned as it is.
[[nodiscard]] RadioAddress judgeRadioAddress(const std::string& text, RadioAddress resolved,
                                             const std::vector<LocalSubnet>& subnets);

// resolveSingleHost, and refused too when it is this machine: the address a
// run may send the radio's packets to. This machine's reason comes first, as
// the real one (127.255.255.255 is loopback before it is a broadcast).
[[nodiscard]] RadioAddress resolveRadioAddress(const std::string& text,
                                               const std::vector<LocalSubnet>& subnets);

}  // namespace orvane
