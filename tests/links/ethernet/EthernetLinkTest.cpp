#include "links/ethernet/EthernetLink.h"
#include "links/ethernet/RadioAddress.h"

#include "NetNamespace.h"
#include "UdpPeer.h"
#include "eventloop/PollEventLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using orvane::DatagramBuffer;
using orvane::EthernetLink;
using orvane::EventLoop;
using orvane::MaxPacketBytes;
using orvane::MaxReplyBytes;
using orvane::PacketSend;
using orvane::PollEventLoop;
using orvane::test::NetNamespace;
using orvane::test::UdpPeer;

namespace {

constexpr int WaitMs = 2000;  // bound on every real-time wait; loopback answers in microseconds

struct Delivery {
    std::string bytes;
    bool zeroBehind = false;
};

std::string packetOf(const std::vector<int>& bytes) { return std::string(bytes.begin(), bytes.end()); }

const std::uint8_t* data(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// Records what the link hands to its two handlers.
struct Receiver {
    std::vector<Delivery> deliveries;
    std::vector<int> errors;

    EthernetLink::DatagramHandler datagramHandler()
    {
        return [this](const std::uint8_t* bytes, int count) {
            deliveries.push_back(
                {std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count)),
                 bytes[count] == 0});
        };
    }
    EthernetLink::ErrorHandler errorHandler()
    {
        return [this](int error) { errors.push_back(error); };
    }
};

// An event loop whose readable notices the test raises itself.
class ManualLoop final : public EventLoop {
public:
    void startTimer(int, int, Callback) override {}
    void stopTimer(int) override {}
    [[nodiscard]] bool timerRunning(int) const override { return false; }
    void post(Callback task) override { task(); }
    void watchReadable(int fd, Callback onReadable) override { watches[fd] = std::move(onReadable); }
    void unwatch(int fd) override { watches.erase(fd); }

    void notice(int fd)
    {
        Callback callback = watches.at(fd);
        callback();
    }

    std::map<int, Callback> watches;
};

int nextFreeDescriptor()
{
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(fd);
    return fd;
}

// The link on loopback: bound to a port of its own choice and addressed to a
// far side on 127.0.0.1 at another port, so both can live in one namespace.
class EthernetLinkLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(far.ok()) << "cannot bind the far side on 127.0.0.1: errno " << far.error();
        ASSERT_TRUE(link.create(0)) << "errno " << link.lastError();
        ASSERT_TRUE(link.connect("127.0.0.1", far.port())) << "errno " << link.lastError();
    }

    bool pumpUntil(const std::function<bool()>& done) { return loop.runUntil(done, WaitMs); }

    // Sends `marker` from the far side and runs the loop until it arrives, so
    // that whatever the far side sent before it has been handled too.
    void pumpThroughMarker(const std::string& marker = "MARK")
    {
        ASSERT_TRUE(far.sendTo("127.0.0.1", link.localPort(), marker));
        ASSERT_TRUE(pumpUntil([&] {
            return !got.deliveries.empty() && got.deliveries.back().bytes == marker;
        })) << "the marker datagram never arrived";
    }

    PollEventLoop loop{PollEventLoop::TimeBase::Real};
    Receiver got;
    EthernetLink link{loop, got.datagramHandler(), got.errorHandler()};
    UdpPeer far{"127.0.0.1"};
};

struct FramingCase {
    const char* what;
    int passcode;
    std::string packet;
    std::string datagram;
};

TEST_F(EthernetLinkLoopback, SendsThePasscodeHighByteFirstThenThePacket)
{
    const std::string longest(MaxPacketBytes, 'P');
    const std::vector<FramingCase> cases = {
        {"version query", 0x1234, "?V\r", packetOf({0x12, 0x34, '?', 'V', '\r'})},
        {"passcode below 256", 200, "ZZ\r", packetOf({0x00, 200, 'Z', 'Z', '\r'})},
        {"largest passcode, empty packet", 65535, "", packetOf({0xFF, 0xFF})},
        {"only the low 16 bits of the passcode", 0x1ABCD, "X", packetOf({0xAB, 0xCD, 'X'})},
        {"packet with zero bytes inside", 0x0100, packetOf({0, 1, 0}), packetOf({0x01, 0x00, 0, 1, 0})},
        {"largest packet", 0x0203, longest, packetOf({0x02, 0x03}) + longest},
    };
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(link.sendPacket(c.passcode, data(c.packet), static_cast<int>(c.packet.size())),
                  PacketSend::Sent)
            << "errno " << link.lastError();
        const auto received = far.receive(WaitMs);
        ASSERT_TRUE(received.has_value());
        EXPECT_EQ(received->bytes, c.datagram);
        EXPECT_EQ(received->port, link.localPort());
    }
}

TEST_F(EthernetLinkLoopback, RefusesAPacketLongerThanTheDatagramBuffer)
{
    const std::string tooLong(MaxPacketBytes + 1, 'L');
    EXPECT_EQ(link.sendPacket(7, data(tooLong), static_cast<int>(tooLong.size())), PacketSend::TooLong);
    EXPECT_EQ(link.lastError(), EMSGSIZE);

    // Nothing went out: the next datagram the far side sees is the next packet.
    ASSERT_EQ(link.sendPacket(7, data(std::string("?V\r")), 3), PacketSend::Sent);
    const auto received = far.receive(WaitMs);
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->bytes, packetOf({0, 7, '?', 'V', '\r'}));
}

TEST(EthernetDatagram, RefusedPacketLeavesTheBufferUntouched)
{
    DatagramBuffer buffer;
    buffer.fill(0xEE);
    const std::string tooLong(MaxPacketBytes + 1, 'L');
    EXPECT_EQ(orvane::frameDatagram(0x1234, data(tooLong), static_cast<int>(tooLong.size()), buffer), -1);
    EXPECT_EQ(orvane::frameDatagram(0x1234, data(tooLong), -1, buffer), -1);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0xEE; }));
}

struct ReplyCase {
    const char* what;
    std::size_t size;
    bool delivered;  // else: nothing, and `error` is reported (0: nothing at all)
    int error;
};

TEST_F(EthernetLinkLoopback, EachReplyDatagramIsOneDeliveryFollowedByAZeroByte)
{
    const std::vector<ReplyCase> cases = {
        {"one byte", 1, true, 0},
        {"largest reply", MaxReplyBytes, true, 0},
        {"empty datagram", 0, false, 0},
        {"longer than the largest reply", MaxReplyBytes + 1, false, EMSGSIZE},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.what);
        got = Receiver{};
        // A longer datagram first leaves non-zero bytes where a missing
        // terminator would show.
        ASSERT_TRUE(far.sendTo("127.0.0.1", link.localPort(), std::string(MaxReplyBytes, 'W')));
        std::string reply(c.size, 'r');
        if (!reply.empty()) reply[0] = 'A';
        ASSERT_TRUE(far.sendTo("127.0.0.1", link.localPort(), reply));
        pumpThroughMarker();

        ASSERT_FALSE(got.deliveries.empty());
        EXPECT_EQ(got.deliveries.front().bytes, std::string(MaxReplyBytes, 'W'));
        const std::size_t expected = c.delivered ? 3 : 2;
        ASSERT_EQ(got.deliveries.size(), expected);
        if (c.delivered) {
            EXPECT_EQ(got.deliveries[1].bytes.size(), c.size);
            EXPECT_EQ(got.deliveries[1].bytes, reply);
        }
        for (const Delivery& d : got.deliveries) EXPECT_TRUE(d.zeroBehind) << d.bytes.size() << " bytes";
        EXPECT_EQ(got.errors, c.error ? std::vector<int>{c.error} : std::vector<int>{});
    }
}

struct IntruderCase {
    const char* what;
    const char* address;
    bool farSidePort;  // the far side's port number, else one of its own
};

TEST_F(EthernetLinkLoopback, DatagramsFromAnyoneButTheRadioAreNeverDelivered)
{
    const std::vector<IntruderCase> cases = {
        {"same address, other port", "127.0.0.1", false},
        {"other address, same port", "127.0.0.2", true},
    };
    for (const IntruderCase& c : cases) {
        SCOPED_TRACE(c.what);
        got = Receiver{};
        UdpPeer intruder(c.address, c.farSidePort ? far.port() : 0);
        ASSERT_TRUE(intruder.ok()) << "errno " << intruder.error();
        ASSERT_TRUE(intruder.sendTo("127.0.0.1", link.localPort(), "intruder"));
        pumpThroughMarker();
        ASSERT_EQ(got.deliveries.size(), 1u);
        EXPECT_TRUE(got.errors.empty());
    }
}

TEST_F(EthernetLinkLoopback, AHostNameIsLookedUp)
{
    // Only where the hosts file answers, so that the lookup never leaves the machine.
    std::ifstream hosts("/etc/hosts");
    std::string line;
    bool listed = false;
    while (std::getline(hosts, line))
        if (line.rfind("127.0.0.1", 0) == 0 && line.find("localhost") != std::string::npos) listed = true;
    if (!listed) GTEST_SKIP() << "/etc/hosts does not map localhost to 127.0.0.1";

    ASSERT_TRUE(link.connect("localhost", far.port())) << "errno " << link.lastError();
    ASSERT_EQ(link.sendPacket(1, data(std::string("?V\r")), 3), PacketSend::Sent);
    ASSERT_TRUE(far.receive(WaitMs).has_value());
}

std::uint32_t ipv4(const char* dotted)
{
    in_addr a{};
    EXPECT_NE(::inet_aton(dotted, &a), 0) << dotted;
    return ntohl(a.s_addr);
}

struct SharedAddressCase {
    const char* address;
    const char* sharedBy;  // the interface whose subnet broadcast it is, "*" for any host, "" for one host
};

TEST(RadioAddress, AnAddressManyHostsAnswerFromIsRefused)
{
    // The machine's subnets: a /24 whose broadcast the interface names, a
    // /24 whose interface names none, a point-to-point /31, a single /32,
    // and a /30 whose interface names an odd broadcast address.
    const std::vector<orvane::LocalSubnet> subnets = {
        {"eth0", ipv4("10.99.0.7"), ipv4("255.255.255.0"), ipv4("10.99.0.255")},
        {"eth1", ipv4("192.168.5.1"), ipv4("255.255.255.0"), 0},
        {"ptp0", ipv4("172.16.0.0"), ipv4("255.255.255.254"), 0},
        {"tun0", ipv4("172.17.0.9"), ipv4("255.255.255.255"), 0},
        {"odd0", ipv4("10.7.7.1"), ipv4("255.255.255.252"), ipv4("10.7.7.200")},
    };
    const std::vector<SharedAddressCase> cases =
        {
            {"255.255.255.255", "*"},  {"224.0.0.0", "*"},
            {"224.0.0.1", "*"},        {"239.255.255.255", "*"},
            {"223.255.255.255", ""},  // the last unicast address below the multicast range
            {"240.0.0.1", ""},         {"10.99.0.255", "eth0"},
            {"10.99.0.254", ""},       {"10.99.0.0", ""},
            {"10.99.1.255", ""},  // another subnet's broadcast is just a far host to this machine
            {"192.168.5.255", "eth1"}, {"192.168.5.123", ""},
            {"172.16.0.1", ""},  // both addresses of a /31 are hosts
            {"172.17.0.9", ""},        {"10.7.7.3", "odd0"},
            {"10.7.7.200", "odd0"},    {"10.7.7.2", ""},
            {"0.0.0.0", ""},
        };
    for (const SharedAddressCase& c : cases) {
        SCOPED_TRACE(c.address);
        const std::string problem = orvane::sharedAddressProblem(c.address, ipv4(c.address), subnets);
        const std::string sharedBy = c.sharedBy;
        if (sharedBy.empty()) {
            EXPECT_EQ(problem, "");
        } else if (sharedBy == "*") {
            EXPECT_EQ(problem.rfind(std::string("radio address ") + c.address + ": a ", 0), 0u) << problem;
        } else {
            EXPECT_EQ(problem, std::string("radio address ") + c.address +
                                   ": the broadcast address of the subnet of " + sharedBy +
                                   ", which any host on it can answer from; give the radio's own address");
        }
    }
}

TEST(RadioAddress, TheMachinesOwnSubnetsIncludeLoopback)
{
    const std::vector<orvane::LocalSubnet> subnets = orvane::localSubnets();
    const bool loopback = std::any_of(subnets.begin(), subnets.end(), [](const orvane::LocalSubnet& s) {
        return s.address == ipv4("127.0.0.1") && s.netmask == ipv4("255.0.0.0");
    });
    EXPECT_TRUE(loopback);
    EXPECT_NE(orvane::resolveSingleHost("127.255.255.255", subnets).problem, "");
    // One host as the socket sees it, but no radio.
    const orvane::RadioAddress local = orvane::resolveSingleHost("127.1", subnets);
    EXPECT_EQ(local.problem, "");
    EXPECT_EQ(local.address, ipv4("127.0.0.1"));
    EXPECT_NE(orvane::resolveRadioAddress("127.1", subnets).problem, "");
}

struct ThisMachineCase {
    const char* address;
    // "loopback", "wildcard", an interface name for one of its own addresses,
    // "bcast:<interface>" for a subnet's broadcast, "*" for the limited
    // broadcast, "" for a host that may be a radio.
    std::string radioVerdict;
};

TEST(RadioAddress, ThisMachineIsNoRadioAndEachRefusalNamesItsOwnReason)
{
    // lo as the system lists it (no broadcast address), eth0 with one, br0
    // configured without one (listed without one, see the next test), a
    // single /32 on a tunnel.
    const std::vector<orvane::LocalSubnet> subnets = {
        {"lo", ipv4("127.0.0.1"), ipv4("255.0.0.0"), 0},
        {"eth0", ipv4("10.99.0.7"), ipv4("255.255.255.0"), ipv4("10.99.0.255")},
        {"br0", ipv4("10.5.0.1"), ipv4("255.255.255.0"), 0},
        {"tun0", ipv4("172.17.0.9"), ipv4("255.255.255.255"), 0},
    };
    const std::vector<ThisMachineCase> cases = {
        {"0.0.0.0", "wildcard"},
        {"126.255.255.255", ""},  // the last address below loopback
        {"127.0.0.0", "loopback"},
        {"127.0.0.1", "loopback"},
        {"127.0.0.2", "loopback"},  // no interface carries it, and it is still this machine
        {"127.1.2.3", "loopback"},
        {"127.255.255.254", "loopback"},
        {"127.255.255.255", "loopback"},  // loopback before it is lo's broadcast
        {"128.0.0.0", ""},                // the first address above loopback
        {"10.99.0.6", ""},
        {"10.99.0.7", "eth0"},
        {"10.99.0.8", ""},
        {"10.99.0.255", "bcast:eth0"},
        {"10.5.0.0", ""},
        {"10.5.0.1", "br0"},  // its own address, not "the broadcast address of the subnet of br0"
        {"10.5.0.2", ""},
        {"10.5.0.255", "bcast:br0"},  // the subnet's broadcast all the same
        {"172.17.0.8", ""},
        {"172.17.0.9", "tun0"},
        {"172.17.0.10", ""},
        {"255.255.255.255", "*"},
    };
    const std::string ownAdvice = "give the radio's own address";
    for (const ThisMachineCase& c : cases) {
        SCOPED_TRACE(c.address);
        const std::string a = c.address;
        const orvane::RadioAddress radio = orvane::resolveRadioAddress(a, subnets);
        const std::string& v = c.radioVerdict;
        std::string expected;
        if (v == "wildcard")
            expected = "radio address " + a + ": stands for this machine, not for a radio; " + ownAdvice;
        else if (v == "loopback")
            expected = "radio address " + a +
                       ": a loopback address, which stands for this machine, not for a radio (the run would "
                       "take its own packets for the radio's answers); " +
                       ownAdvice;
        else if (v == "*")
            expected =
                "radio address " + a + ": a broadcast address, which any host can answer from; " + ownAdvice;
        else if (v.rfind("bcast:", 0) == 0)
            expected = "radio address " + a + ": the broadcast address of the subnet of " + v.substr(6) +
                       ", which any host on it can answer from; " + ownAdvice;
        else if (!v.empty())
            expected = "radio address " + a + ": an address of this machine (interface " + v +
                       "), not of a radio (the run would take its own packets for the radio's answers); " +
                       ownAdvice;
        EXPECT_EQ(radio.problem, expected);
        if (expected.empty()) {
            EXPECT_EQ(radio.address, ipv4(c.address));
        }
        // The socket's own rule takes this machine's addresses as hosts; the
        // wildcard and the broadcasts stay refused.
        const std::string host = orvane::resolveSingleHost(a, subnets).problem;
        if (v == "wildcard" || v == "*" || v.rfind("bcast:", 0) == 0)
            EXPECT_EQ(host, expected);
        else if (v == "loopback" && a == "127.255.255.255")
            EXPECT_NE(host.find("the broadcast address of the subnet of lo"), std::string::npos) << host;
        else
            EXPECT_EQ(host, "");
    }
}

// What a process inside a network namespace counts as this machine: its
// own interfaces there, one of them configured without a broadcast address;
// the same address seen from outside the namespace is a host like any other.
TEST(RadioAddress, ThisMachineIsTheNamespaceTheProgramRunsIn)
{
    std::string whyNot;
    const auto ns = NetNamespace::create(whyNot);
    if (!ns) GTEST_SKIP() << whyNot;
    ASSERT_EQ(ns->runCommand({"ip", "link", "add", "ovbr0", "type", "bridge"}), 0);
    ASSERT_EQ(ns->runCommand({"ip", "addr", "add", "10.231.250.1/24", "dev", "ovbr0"}), 0);

    std::vector<orvane::LocalSubnet> inside;
    orvane::RadioAddress bridgeInside, insideAddressInside, hostAddressInside;
    ASSERT_TRUE(ns->runInside([&] {
        inside = orvane::localSubnets();
        bridgeInside = orvane::resolveRadioAddress("10.231.250.1", inside);
        insideAddressInside = orvane::resolveRadioAddress(ns->insideAddress(), inside);
        hostAddressInside = orvane::resolveRadioAddress(ns->hostAddress(), inside);
    }));
    const auto bridge = std::find_if(inside.begin(), inside.end(),
                                     [](const orvane::LocalSubnet& s) { return s.interface == "ovbr0"; });
    ASSERT_NE(bridge, inside.end());
    EXPECT_EQ(bridge->broadcast, 0u) << "an address without a broadcast address is listed with one";
    EXPECT_EQ(bridgeInside.problem,
              "radio address 10.231.250.1: an address of this machine (interface ovbr0), not of a radio (the "
              "run would take its own packets for the radio's answers); give the radio's own address");
    EXPECT_NE(insideAddressInside.problem.find("(interface " + ns->insideInterface() + ")"),
              std::string::npos)
        << insideAddressInside.problem;
    EXPECT_EQ(hostAddressInside.problem, "");

    // From the namespace that made it, the inside end is a host that may be a radio, and the test's own
    // end is not.
    const std::vector<orvane::LocalSubnet> here = orvane::localSubnets();
    EXPECT_EQ(orvane::resolveRadioAddress(ns->insideAddress(), here).problem, "");
    EXPECT_NE(orvane::resolveRadioAddress(ns->hostAddress(), here).problem.find("an address of this machine"),
              std::string::npos);
}

struct RefusedDestinationCase {
    std::string address;
    int port;
    std::string problem;  // the reason, whole or (ending in "(") its start
};

TEST_F(EthernetLinkLoopback, AnUnusableDestinationClosesTheSocketWithTheReason)
{
    // A label longer than 63 characters, or an empty one, is refused by the
    // resolver itself: no query leaves the machine (a well-formed .invalid
    // name would still be asked of the name server).
    const std::string tooLong = "radio-" + std::string(70, 'x') + ".invalid";
    const std::string anyHost = ", which any host can answer from; give the radio's own address";
    const std::vector<RefusedDestinationCase> cases = {
        {tooLong, far.port(), "radio address " + tooLong + ": the name does not resolve ("},
        {"radio..invalid", far.port(), "radio address radio..invalid: the name does not resolve ("},
        {"127.0.0.1", 65536, "UDP port 65536: outside 0 to 65535"},
        {"127.0.0.1", -1, "UDP port -1: outside 0 to 65535"},
        {"255.255.255.255", far.port(), "radio address 255.255.255.255: a broadcast address" + anyHost},
        {"224.0.0.1", far.port(), "radio address 224.0.0.1: a multicast address" + anyHost},
        {"239.255.255.250", far.port(), "radio address 239.255.255.250: a multicast address" + anyHost},
        // The loopback interface's 127.0.0.0/8 has a broadcast address like any subnet.
        {"127.255.255.255", far.port(),
         "radio address 127.255.255.255: the broadcast address of the subnet of lo, which any host on it can "
         "answer from; give the radio's own address"},
        {"", far.port(), "radio address is empty; give the radio's own address"},
    };
    for (const RefusedDestinationCase& c : cases) {
        SCOPED_TRACE(c.address + ":" + std::to_string(c.port));
        ASSERT_TRUE(link.create(0));
        ASSERT_TRUE(link.connect("127.0.0.1", far.port()));
        EXPECT_FALSE(link.connect(c.address, c.port));
        EXPECT_EQ(link.lastError(), EINVAL);
        if (c.problem.back() == '(')
            EXPECT_EQ(link.problem().substr(0, c.problem.size()), c.problem);
        else
            EXPECT_EQ(link.problem(), c.problem);
        // No socket is left to take anyone's datagrams or to reach the earlier radio.
        EXPECT_FALSE(link.hasSocket());
        EXPECT_EQ(link.send(data(std::string("x")), 1), -1);
        EXPECT_FALSE(far.receive(0).has_value());
    }
    // A good destination afterwards clears the reason.
    ASSERT_TRUE(link.create(0));
    ASSERT_TRUE(link.connect("127.0.0.1", far.port()));
    EXPECT_EQ(link.problem(), "");
}

TEST_F(EthernetLinkLoopback, DatagramsThatCameBeforeTheDestinationAreNeverDelivered)
{
    // A host that sends to the port between bind and connect finds a socket
    // that still takes anyone's datagrams; the link must not pass them on.
    ASSERT_TRUE(link.create(0));
    UdpPeer stranger("127.0.0.2");
    ASSERT_TRUE(stranger.ok()) << "errno " << stranger.error();
    ASSERT_TRUE(stranger.sendTo("127.0.0.1", link.localPort(), "VER 1234 740\r"));
    // The radio's own early datagram is the radio's all the same.
    ASSERT_TRUE(far.sendTo("127.0.0.1", link.localPort(), "READY\r"));
    ASSERT_TRUE(link.connect("127.0.0.1", far.port()));
    pumpThroughMarker();
    ASSERT_EQ(got.deliveries.size(), 2u) << got.deliveries.front().bytes;
    EXPECT_EQ(got.deliveries.front().bytes, "READY\r");
    EXPECT_TRUE(got.errors.empty());
}

TEST(EthernetLink, CreateWithAPortOutsideTheRangeSaysSo)
{
    ManualLoop loop;
    Receiver got;
    EthernetLink link(loop, got.datagramHandler(), got.errorHandler());
    for (const int port : {-1, 65536, 70000}) {
        SCOPED_TRACE(port);
        EXPECT_FALSE(link.create(port));
        EXPECT_EQ(link.lastError(), EINVAL);
        EXPECT_EQ(link.problem(), "UDP port " + std::to_string(port) + ": outside 0 to 65535");
        EXPECT_FALSE(link.hasSocket());
    }
}

TEST_F(EthernetLinkLoopback, ReportsConnectionRefusedWhenNothingListensAtTheDestination)
{
    int deadPort = 0;
    {
        UdpPeer gone("127.0.0.1");
        ASSERT_TRUE(gone.ok());
        deadPort = gone.port();
    }
    ASSERT_TRUE(link.connect("127.0.0.1", deadPort));
    ASSERT_EQ(link.sendPacket(1, data(std::string("?V\r")), 3), PacketSend::Sent);
    ASSERT_TRUE(pumpUntil([&] { return !got.errors.empty(); }));
    EXPECT_EQ(got.errors, std::vector<int>{ECONNREFUSED});
    EXPECT_TRUE(got.deliveries.empty());

    // The socket stays usable: the radio comes back and its reply is delivered.
    ASSERT_TRUE(link.connect("127.0.0.1", far.port()));
    pumpThroughMarker();
    EXPECT_EQ(got.errors.size(), 1u);
}

TEST(EthernetLink, OperationsWithoutASocketFailQuietly)
{
    ManualLoop loop;
    Receiver got;
    EthernetLink link(loop, got.datagramHandler(), got.errorHandler());
    EXPECT_FALSE(link.hasSocket());
    EXPECT_FALSE(link.connect("127.0.0.1", 5000));
    EXPECT_EQ(link.lastError(), ENOTSOCK);
    EXPECT_EQ(link.sendPacket(1, data(std::string("?V\r")), 3), PacketSend::Failed);
    std::uint8_t buffer[8];
    EXPECT_EQ(link.receive(buffer, sizeof buffer), -1);
    EXPECT_EQ(link.localPort(), -1);
    link.close();
    EXPECT_TRUE(loop.watches.empty());
}

// This program's name as it was started, whole.
std::string ownCommand() { return program_invocation_short_name; }

struct BlockerCase {
    const char* what;
    const char* address;
};

TEST(EthernetLink, CreateFailsWithAddressInUseAndKeepsNoSocket)
{
    const std::vector<BlockerCase> cases = {{"bound on loopback", "127.0.0.1"},
                                            {"bound everywhere", "0.0.0.0"}};
    for (const BlockerCase& c : cases) {
        SCOPED_TRACE(c.what);
        UdpPeer blocker(c.address);
        ASSERT_TRUE(blocker.ok());
        ManualLoop loop;
        Receiver got;
        EthernetLink link(loop, got.datagramHandler(), got.errorHandler());
        const int freeBefore = nextFreeDescriptor();
        EXPECT_FALSE(link.create(blocker.port()));
        EXPECT_EQ(link.lastError(), EADDRINUSE);
        // The blocker is this test's own socket, so the holder named is this program.
        EXPECT_EQ(link.problem(), "UDP port " + std::to_string(blocker.port()) +
                                      ": no socket could be made: Address already in use; in use by " +
                                      ownCommand() + " (pid " + std::to_string(::getpid()) +
                                      ", this program): end it, or choose another UDP port for the radio and "
                                      "in the settings");
        EXPECT_FALSE(link.hasSocket());
        EXPECT_TRUE(loop.watches.empty());
        EXPECT_EQ(nextFreeDescriptor(), freeBefore) << "the socket whose bind failed was not closed";
    }
}

TEST(EthernetLink, WatchesItsSocketFromCreateToClose)
{
    ManualLoop loop;
    Receiver got;
    EthernetLink link(loop, got.datagramHandler(), got.errorHandler());
    ASSERT_TRUE(link.create(0));
    EXPECT_EQ(loop.watches.size(), 1u);
    EXPECT_GT(link.localPort(), 0);

    // Creating again replaces the socket instead of leaking it.
    const int freeBefore = nextFreeDescriptor();
    ASSERT_TRUE(link.create(0));
    EXPECT_EQ(loop.watches.size(), 1u);
    EXPECT_EQ(nextFreeDescriptor(), freeBefore);

    link.close();
    EXPECT_FALSE(link.hasSocket());
    EXPECT_TRUE(loop.watches.empty());
    EXPECT_EQ(link.localPort(), -1);
}

// Readable notices raised by hand, with the datagrams already queued.
class EthernetLinkNotice : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(far.ok());
        ASSERT_TRUE(link.create(0));
        ASSERT_TRUE(link.connect("127.0.0.1", far.port()));
        ASSERT_EQ(loop.watches.size(), 1u);
        fd = loop.watches.begin()->first;
    }

    void queue(const std::vector<std::string>& datagrams)
    {
        for (const std::string& d : datagrams) ASSERT_TRUE(far.sendTo("127.0.0.1", link.localPort(), d));
        ASSERT_TRUE(orvane::test::waitForQueuedDatagrams(fd, static_cast<int>(datagrams.size()), WaitMs));
    }

    ManualLoop loop;
    Receiver got;
    std::function<void(const std::uint8_t*, int)> onDatagram;
    EthernetLink link{loop,
                      [this](const std::uint8_t* bytes, int count) {
                          got.datagramHandler()(bytes, count);
                          if (onDatagram) onDatagram(bytes, count);
                      },
                      got.errorHandler()};
    UdpPeer far{"127.0.0.1"};
    int fd = -1;
};

TEST_F(EthernetLinkNotice, OneNoticeDeliversEveryQueuedDatagramInOrder)
{
    queue({"first", "second", "third"});
    loop.notice(fd);
    ASSERT_EQ(got.deliveries.size(), 3u);
    EXPECT_EQ(got.deliveries[0].bytes, "first");
    EXPECT_EQ(got.deliveries[1].bytes, "second");
    EXPECT_EQ(got.deliveries[2].bytes, "third");
    EXPECT_TRUE(got.errors.empty());

    // An empty queue raises nothing: would-block is not an error.
    loop.notice(fd);
    EXPECT_EQ(got.deliveries.size(), 3u);
    EXPECT_TRUE(got.errors.empty());
}

TEST_F(EthernetLinkNotice, AHandlerThatClosesTheLinkEndsTheNotice)
{
    queue({"end of run", "late reply"});
    onDatagram = [&](const std::uint8_t*, int) { link.close(); };
    loop.notice(fd);
    ASSERT_EQ(got.deliveries.size(), 1u);
    EXPECT_EQ(got.deliveries[0].bytes, "end of run");
    EXPECT_TRUE(got.errors.empty()) << "the notice went on reading a closed socket";
}

TEST_F(EthernetLinkNotice, AHandlerThatReplacesTheSocketLeavesTheNewOneAlone)
{
    queue({"end of run", "late reply"});
    int newPort = -1;
    onDatagram = [&](const std::uint8_t*, int) {
        onDatagram = nullptr;
        ASSERT_TRUE(link.create(0));
        newPort = link.localPort();
        ASSERT_TRUE(link.connect("127.0.0.1", far.port()));
        ASSERT_TRUE(far.sendTo("127.0.0.1", newPort, "for the new socket"));
    };
    loop.notice(fd);
    ASSERT_EQ(got.deliveries.size(), 1u);
    ASSERT_EQ(loop.watches.size(), 1u);

    // The new socket's datagram waits for the new socket's own notice.
    const int newFd = loop.watches.begin()->first;
    ASSERT_TRUE(orvane::test::waitForQueuedDatagrams(newFd, 1, WaitMs));
    loop.notice(newFd);
    ASSERT_EQ(got.deliveries.size(), 2u);
    EXPECT_EQ(got.deliveries[1].bytes, "for the new socket");
    EXPECT_TRUE(got.errors.empty());
}

TEST_F(EthernetLinkNotice, AReceiveFailureEndsTheNoticeAndTheNextNoticeGoesOn)
{
    queue({std::string(MaxReplyBytes + 1, 'x'), "after"});
    loop.notice(fd);
    EXPECT_EQ(got.errors, std::vector<int>{EMSGSIZE});
    EXPECT_TRUE(got.deliveries.empty());
    loop.notice(fd);
    ASSERT_EQ(got.deliveries.size(), 1u);
    EXPECT_EQ(got.deliveries[0].bytes, "after");
    EXPECT_EQ(got.errors.size(), 1u);
}

// The configuration in the field: the link and the radio use the same port
// number, so the radio lives in a namespace of its own.
TEST(EthernetLinkNamespace, TalksToARadioOnTheSamePortNumber)
{
    std::string whyNot;
    const auto ns = NetNamespace::create(whyNot);
    if (!ns) GTEST_SKIP() << whyNot;

    PollEventLoop loop(PollEventLoop::TimeBase::Real);
    Receiver got;
    EthernetLink link(loop, got.datagramHandler(), got.errorHandler());
    ASSERT_TRUE(link.create(0)) << "errno " << link.lastError();
    const int port = link.localPort();

    std::promise<bool> bound;
    std::optional<UdpPeer::Datagram> query;
    auto radio = ns->startInside([&] {
        UdpPeer radioSocket(ns->insideAddress(), port);
        UdpPeer stranger(ns->insideAddress());
        bound.set_value(radioSocket.ok() && stranger.ok());
        if (!radioSocket.ok() || !stranger.ok()) return;
        query = radioSocket.receive(WaitMs);
        if (!query) return;
        // A stranger inside writes first; only the radio's own reply may arrive.
        stranger.sendTo(ns->hostAddress(), port, "stranger");
        radioSocket.sendTo(query->address, query->port, "VER 740");
    });
    auto boundResult = bound.get_future();
    ASSERT_EQ(boundResult.wait_for(std::chrono::milliseconds(WaitMs)), std::future_status::ready);
    ASSERT_TRUE(boundResult.get()) << "the radio could not bind inside the namespace";

    ASSERT_TRUE(link.connect(ns->insideAddress(), port)) << "errno " << link.lastError();
    ASSERT_EQ(link.sendPacket(0x1234, data(std::string("?V\r")), 3), PacketSend::Sent);
    ASSERT_TRUE(loop.runUntil([&] { return !got.deliveries.empty() || !got.errors.empty(); }, WaitMs));
    ASSERT_TRUE(radio.get()) << "the far side could not join the namespace";

    ASSERT_TRUE(query.has_value()) << "the radio received nothing";
    EXPECT_EQ(query->bytes, packetOf({0x12, 0x34, '?', 'V', '\r'}));
    EXPECT_EQ(query->address, ns->hostAddress());
    EXPECT_EQ(query->port, port);
    loop.runPending();
    ASSERT_EQ(got.deliveries.size(), 1u);
    EXPECT_EQ(got.deliveries[0].bytes, "VER 740");
    EXPECT_TRUE(got.errors.empty());

    // The radio is gone now: its host answers "port unreachable".
    ASSERT_EQ(link.sendPacket(0x1234, data(std::string("?V\r")), 3), PacketSend::Sent);
    ASSERT_TRUE(loop.runUntil([&] { return !got.errors.empty(); }, WaitMs));
    EXPECT_EQ(got.errors, std::vector<int>{ECONNREFUSED});
}

TEST(NetNamespaceHelper, RunsCommandsInsideAndLeavesNothingBehind)
{
    std::string name;
    std::string hostInterface;
    {
        std::string whyNot;
        const auto ns = NetNamespace::create(whyNot);
        if (!ns) GTEST_SKIP() << whyNot;
        name = ns->name();
        hostInterface = ns->hostInterface();
        std::string output;
        EXPECT_EQ(ns->runCommand({"ip", "-4", "-o", "addr", "show", "dev", ns->insideInterface()}, &output),
                  0);
        EXPECT_NE(output.find(ns->insideAddress() + "/30"), std::string::npos) << output;
        EXPECT_NE(ns->runCommand({"ip", "link", "show", "dev", ns->hostInterface()}, &output), 0)
            << "the host end is visible inside";
        auto sleeper = ns->spawn({"sleep", "30"});
        ASSERT_TRUE(sleeper.started());
        EXPECT_FALSE(sleeper.wait(0).has_value());
        EXPECT_EQ(sleeper.terminate(), 128 + SIGTERM);
    }
    std::string list;
    ASSERT_EQ(orvane::test::runProgram({"ip", "netns", "list"}, &list), 0);
    EXPECT_EQ(list.find(name), std::string::npos) << list;
    EXPECT_NE(orvane::test::runProgram({"ip", "link", "show", "dev", hostInterface}, &list), 0)
        << "the host end of the veth pair survived";
}

}  // namespace
