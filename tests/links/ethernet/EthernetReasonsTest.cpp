// Why the UDP link fails, as the operator reads it: one reason line in the
// log right before the box (whose text stays as it is), or the reason alone
// where there is no box; and a run after a failed socket start that either
// runs or says again why not. Traffic goes only to loopback or to a network
// namespace of the test's own; this machine is never taken for a radio.

#include "links/LinkTexts.h"
#include "links/RadioLink.h"
#include "links/RunAssembly.h"
#include "links/ethernet/SocketReasons.h"
#include "links/ethernet/UdpPortHolders.h"

#include "NetNamespace.h"
#include "UdpPeer.h"
#include "eventloop/PollEventLoop.h"
#include "support/FakeOperatorView.h"
#include "support/ScriptedRadio.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <linux/capability.h>
#include <memory>
#include <netdb.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace orvane;
using namespace orvane::test;

namespace {

constexpr int WaitMs = 2000;  // bound on every real-time wait; loopback and veth answer in microseconds
const std::string SocketCreate98 = "Socket Create returned error code 98";
const std::string SocketErrorBox = "Windows Socket Error occurred";
const std::string OtherPortAdvice = "end it, or choose another UDP port for the radio and in the settings";
// A documentation address (TEST-NET-3): for opens that end before a socket is made.
const std::string RadioNeverReached = "203.0.113.77";
const std::string File720 = "#E010203\r\n:0400100001020304E2\r\n:0400200005060708C2\r\n:00000001FF\r\n";

// The log lines among the other calls, so that the order of reason and box shows.
struct OrderedView : FakeOperatorView {
    void appendLog(std::string_view text) override
    {
        FakeOperatorView::appendLog(text);
        calls.push_back("log:" + std::string(text));
    }
};

// The reason stands in the log as a line of its own; with a box, it is the
// call right before each showing of the box, the box's text is the one
// given, and the box carries the same reason as its second text.
void expectReasonThenBox(const OrderedView& view, const std::string& reason, const std::string& box)
{
    const std::string line = "log: " + reason + "\r\n";
    if (box.empty()) {
        EXPECT_NE(std::find(view.calls.begin(), view.calls.end(), line), view.calls.end()) << view.logText;
        EXPECT_TRUE(view.alerts.empty()) << view.alerts.front();
        EXPECT_TRUE(view.messages.empty());
        return;
    }
    ASSERT_FALSE(view.alerts.empty()) << view.logText;
    for (const std::string& shown : view.alerts) EXPECT_EQ(shown, box);
    ASSERT_EQ(view.boxReasons.size(), view.alerts.size() + view.messages.size());
    for (const std::string& shown : view.boxReasons) EXPECT_EQ(shown, reason);
    for (std::size_t i = 0; i < view.calls.size(); ++i) {
        if (view.calls[i] != "alert:" + box) continue;
        ASSERT_GT(i, 0u);
        EXPECT_EQ(view.calls[i - 1], line) << "the call before box " << i;
    }
}

// This program's name as it was started, whole.
std::string ownCommand() { return program_invocation_short_name; }

// A free UDP port on every local address of the calling thread's namespace.
int freePort()
{
    UdpPeer probe("0.0.0.0");
    EXPECT_TRUE(probe.ok()) << "errno " << probe.error();
    return probe.port();
}

// A UDP port held on every address by another program: a child process
// named "udp-holder" keeps the only descriptor of the socket until the
// object goes.
class PortHeldElsewhere {
public:
    PortHeldElsewhere()
    {
        UdpPeer socket("0.0.0.0");
        int stop[2];
        if (!socket.ok() || ::pipe2(stop, O_CLOEXEC) != 0) return;
        port_ = socket.port();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(stop[1]);
            ::prctl(PR_SET_NAME, "udp-holder");
            char byte;
            while (::read(stop[0], &byte, 1) < 0 && errno == EINTR) {}
            ::_exit(0);
        }
        ::close(stop[0]);
        stop_ = stop[1];
        // The child must have its new name before anyone looks.
        for (int i = 0; i < WaitMs && pid_ > 0; ++i) {
            std::ifstream comm("/proc/" + std::to_string(pid_) + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name == "udp-holder") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }  // the test's own descriptor closes here: the child alone holds the port
    ~PortHeldElsewhere()
    {
        if (stop_ >= 0) ::close(stop_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    PortHeldElsewhere(const PortHeldElsewhere&) = delete;
    PortHeldElsewhere& operator=(const PortHeldElsewhere&) = delete;

    [[nodiscard]] bool ok() const { return pid_ > 0; }
    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] pid_t pid() const { return pid_; }

private:
    int port_ = 0;
    pid_t pid_ = -1;
    int stop_ = -1;
};

// The radio link alone, Ethernet chosen, with a view that keeps the order of calls.
struct EthernetLinkUnderTest {
    EthernetLinkUnderTest(const std::string& address, int port)
    {
        settings.serialActive = false;
        settings.ethernetActive = true;
        settings.ipAddress = address;
        settings.udpPort = port;
        link.attach(sink, log);
    }
    struct Sink : DeliverySink {
        void handleReply(const std::uint8_t*, int) override { ++replies; }
        int replies = 0;
    };

    PollEventLoop loop{PollEventLoop::TimeBase::Real};
    OrderedView view;
    Settings settings;
    RadioLink link{loop, settings, view};
    Sink sink;
    CommsLog log{loop};
};

struct LoopbackCause {
    const char* what;
    // Sets up the cause and the link's settings; returns what must live
    // through the open and the reason expected, computed from what it made.
    std::function<std::pair<std::shared_ptr<void>, std::string>(Settings&)> arrange;
    std::string box;  // empty: no box, the reason alone
};

TEST(EthernetReasons, EachFailureToStartTheLinkSaysWhyEveryTime)
{
    const std::vector<LoopbackCause> causes = {
        {"port held by another program",
         [](Settings& s) -> std::pair<std::shared_ptr<void>, std::string> {
             auto held = std::make_shared<PortHeldElsewhere>();
             EXPECT_TRUE(held->ok());
             s.udpPort = held->port();
             return {held,
                     "UDP port " + std::to_string(held->port()) +
                         ": no socket could be made: Address already in use; in use by udp-holder (pid " +
                         std::to_string(held->pid()) + "): " + OtherPortAdvice};
         },
         SocketCreate98},
        {"port held by this program's own socket",
         [](Settings& s) -> std::pair<std::shared_ptr<void>, std::string> {
             auto own = std::make_shared<UdpPeer>("127.0.0.1");
             EXPECT_TRUE(own->ok());
             s.udpPort = own->port();
             return {own, "UDP port " + std::to_string(own->port()) +
                              ": no socket could be made: Address already in use; in use by " + ownCommand() +
                              " (pid " + std::to_string(::getpid()) + ", this program): " + OtherPortAdvice};
         },
         SocketCreate98},
        // update.ini can hold any number; the kernel never sees one outside 16 bits.
        {"UDP port above 16 bits in the settings",
         [](Settings& s) -> std::pair<std::shared_ptr<void>, std::string> {
             s.udpPort = 70000;
             return {nullptr, "UDP port 70000: outside 0 to 65535"};
         },
         ""},
        {"negative UDP port in the settings",
         [](Settings& s) -> std::pair<std::shared_ptr<void>, std::string> {
             s.udpPort = -1;
             return {nullptr, "UDP port -1: outside 0 to 65535"};
         },
         ""},
        // An empty label: the resolver refuses the name without asking anyone.
        {"name not found",
         [](Settings& s) -> std::pair<std::shared_ptr<void>, std::string> {
             s.ipAddress = "radio..invalid";
             s.udpPort = freePort();
             return {nullptr, "radio address radio..invalid: the name does not resolve (" +
                                  std::string(::gai_strerror(EAI_NONAME)) +
                                  "); check the radio's name in the settings, or give its dotted address"};
         },
         SocketErrorBox},
        {"the wildcard address",
         [](Settings& s) -> std::pair<std::shared_ptr<void>, std::string> {
             s.ipAddress = "0.0.0.0";
             s.udpPort = freePort();
             return {nullptr, "radio address 0.0.0.0: stands for this machine, not for a radio; give the "
                              "radio's own address"};
         },
         SocketErrorBox},
    };
    for (const LoopbackCause& c : causes) {
        SCOPED_TRACE(c.what);
        // A host that may be a radio: the socket is never made, so nothing is sent to it.
        EthernetLinkUnderTest t(RadioNeverReached, 0);
        auto [keep, reason] = c.arrange(t.settings);
        // The second open is the next run with the same settings: the same
        // reason, and the same box, again.
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            t.link.open();
            EXPECT_FALSE(t.link.hasSocket());
            EXPECT_FALSE(t.link.ethernetLink().hasSocket());
            EXPECT_EQ(t.link.portProblem(), reason);
            expectReasonThenBox(t.view, reason, c.box);
            EXPECT_EQ(t.view.alerts.size(), c.box.empty() ? 0u : static_cast<std::size_t>(run));
        }
    }
}

// Takes CAP_NET_BIND_SERVICE out of the calling thread's effective set (the
// raw call changes this thread alone). False when the thread cannot.
bool dropBindServiceCapability()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    data[CAP_TO_INDEX(CAP_NET_BIND_SERVICE)].effective &= ~CAP_TO_MASK(CAP_NET_BIND_SERVICE);
    return ::syscall(SYS_capset, &header, data) == 0;
}

TEST(EthernetReasons, APortKeptForTheAdministratorSaysFromWhichPortOnAnyoneMayBind)
{
    int start = 0;
    std::ifstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") >> start;
    if (start < 2)
        GTEST_SKIP() << "every port can be bound by anyone here (ip_unprivileged_port_start " << start << ")";
    const int port = start - 1;
    EthernetLinkUnderTest t(RadioNeverReached, port);
    bool dropped = false;
    std::thread unprivileged([&] {
        dropped = dropBindServiceCapability();
        if (dropped) t.link.open();
    });
    unprivileged.join();
    ASSERT_TRUE(dropped) << "the thread could not give up the right to bind low ports";
    const std::string reason =
        "UDP port " + std::to_string(port) + ": no socket could be made: Permission denied; ports below " +
        std::to_string(start) + " are kept for the administrator: choose a UDP port from " +
        std::to_string(start) + " to 65535 for the radio and in the settings";
    EXPECT_EQ(t.link.portProblem(), reason);
    expectReasonThenBox(t.view, reason, "Socket Create returned error code 13");
    EXPECT_FALSE(t.link.hasSocket());
}

// The advice for a refused port, around the first port anyone may bind (read
// from a proc tree of the test's own): below it the port is the
// administrator's and the advice names the first free one; from it on the
// refusal is the security policy's, and the advice must not send the
// operator to the very port that was refused.
TEST(EthernetReasons, ARefusedPortIsAdvisedByWhereItStandsFromTheFirstUnprivilegedPort)
{
    orvane::test::TempDir proc;
    std::filesystem::create_directories(proc.path() + "/sys/net/ipv4");
    orvane::test::writeFile(proc.path() + "/sys/net/ipv4/ip_unprivileged_port_start", "2000\n");
    SystemRoots roots;
    roots.proc = proc.path();
    const std::string privileged =
        "ports below 2000 are kept for the administrator: choose a UDP port from 2000 "
        "to 65535 for the radio and in the settings";
    struct PortCase {
        int port;
        int error;
        std::string advice;
    };
    for (const PortCase& c :
         {PortCase{1, EACCES, privileged}, PortCase{1999, EACCES, privileged},
          PortCase{1999, EPERM, privileged}, PortCase{2000, EACCES, texts::PortForbidden},
          PortCase{2001, EPERM, texts::PortForbidden}, PortCase{65535, EACCES, texts::PortForbidden}}) {
        SCOPED_TRACE(c.port);
        EXPECT_EQ(socketNotMadeText(c.port, c.error, roots),
                  "UDP port " + std::to_string(c.port) +
                      ": no socket could be made: " + std::strerror(c.error) + "; " + c.advice);
    }
}

// Causes that need a network of the test's own: the link lives inside the
// namespace, where the routes are the test's to set and the test's side of
// the veth pair plays the far host.
struct NamespaceCause {
    const char* what;
    std::vector<std::string> route;  // "ip route add ..." inside, or nothing
    std::string address;             // the radio's address; empty: the test's side of the pair
    // At the address: nothing; a host answering with a datagram too long;
    // a host whose network goes away once the socket is addressed to it.
    enum class Far { Nothing, LongReply, NetworkGone } far;
    std::string words;  // after "radio address A port P: "; "$port" stands for P
    std::string box;
    bool refusedAtOpen;  // no socket is aimed at the radio; else a send finds the failure
};

TEST(EthernetReasons, EachFailureOnTheNetworkSaysWhy)
{
    std::string whyNot;
    const auto ns = NetNamespace::create(whyNot);
    if (!ns) GTEST_SKIP() << whyNot;
    const std::string radioAdvice = "check that the radio is on, that it is the radio at that address, and "
                                    "that its UDP port is ";
    // Documentation ranges (TEST-NET-1 to 3): no host anywhere has them.
    const std::vector<NamespaceCause> causes = {
        {"no route to the network",
         {},
         "192.0.2.1",
         NamespaceCause::Far::Nothing,
         "Network is unreachable; this machine has no route to that network: check the network cable and "
         "settings, and the radio's address in the settings",
         SocketErrorBox,
         true},
        {"a route marks the radio unreachable",
         {"unreachable", "198.51.100.0/24"},
         "198.51.100.7",
         NamespaceCause::Far::Nothing,
         "No route to host; this machine's routes mark it unreachable: check the radio's address in the "
         "settings, or ask the administrator",
         SocketErrorBox,
         true},
        {"a route forbids the radio",
         {"prohibit", "203.0.113.0/24"},
         "203.0.113.9",
         NamespaceCause::Far::Nothing,
         "Permission denied; a firewall rule or a route of this machine forbids it: ask the administrator, "
         "or "
         "check the radio's address in the settings",
         SocketErrorBox,
         true},
        {"nothing listens on the radio's port",
         {},
         "",
         NamespaceCause::Far::Nothing,
         "Connection refused; nothing listens on the radio's port: " + radioAdvice + "$port",
         SocketErrorBox,
         false},
        {"a reply longer than any radio's",
         {},
         "",
         NamespaceCause::Far::LongReply,
         "Message too long; a reply of more than 4096 bytes came and was dropped; a radio's replies are far "
         "shorter: check that the address is the radio's",
         SocketErrorBox,
         false},
        // Last: it takes the namespace's side of the pair down.
        {"the network goes away during the run",
         {},
         "",
         NamespaceCause::Far::NetworkGone,
         "Network is unreachable; the radio cannot be reached on the network: check that it is on and "
         "connected, and its address in the settings",
         SocketErrorBox,
         false},
    };
    for (const NamespaceCause& c : causes) {
        SCOPED_TRACE(c.what);
        if (!c.route.empty()) {
            std::vector<std::string> command = {"ip", "route", "add"};
            for (const std::string& word : c.route)
                command.push_back(word == "$inside" ? ns->insideInterface() : word);
            std::string output;
            ASSERT_EQ(ns->runCommand(command, &output), 0) << output;
        }
        // The far host: the test's side, on a port free there (and so free
        // inside the new namespace too).
        const std::string address = c.address.empty() ? ns->hostAddress() : c.address;
        std::unique_ptr<UdpPeer> far;
        int port = 0;
        if (c.far == NamespaceCause::Far::LongReply) {
            far = std::make_unique<UdpPeer>(ns->hostAddress());
            ASSERT_TRUE(far->ok()) << "errno " << far->error();
            port = far->port();
        } else {
            UdpPeer probe(ns->hostAddress());
            ASSERT_TRUE(probe.ok());
            port = probe.port();
        }
        std::string words = c.words;
        if (const std::size_t at = words.find("$port"); at != std::string::npos)
            words.replace(at, 5, std::to_string(port));
        const std::string reason =
            "radio address " + address + " port " + std::to_string(port) + ": " + words;

        std::thread farSide;
        if (far) {
            farSide = std::thread([&] {
                if (auto query = far->receive(WaitMs))
                    far->sendTo(query->address, query->port, std::string(MaxReplyBytes + 1, 'L'));
            });
        }
        const bool joined = ns->runInside([&] {
            EthernetLinkUnderTest t(address, port);
            t.link.open();
            if (c.far == NamespaceCause::Far::NetworkGone) {
                // The cable is pulled: the interface and its routes go.
                std::string output;
                EXPECT_EQ(
                    ns->runCommand({"ip", "link", "set", "dev", ns->insideInterface(), "down"}, &output), 0)
                    << output;
            }
            if (c.refusedAtOpen) {
                EXPECT_FALSE(t.link.hasSocket());
                EXPECT_EQ(t.link.portProblem(), reason);
                expectReasonThenBox(t.view, reason, c.box);
                return;
            }
            ASSERT_TRUE(t.link.hasSocket()) << t.view.logText;
            const std::uint8_t query[] = {'?', 'V', '\r'};
            t.link.send(query, 3);
            EXPECT_TRUE(t.loop.runUntil([&] { return !t.view.alerts.empty(); }, WaitMs)) << t.view.logText;
            EXPECT_EQ(t.link.socketProblem(), reason);
            expectReasonThenBox(t.view, reason, c.box);
            EXPECT_EQ(t.sink.replies, 0);
            t.link.close();
        });
        if (farSide.joinable()) farSide.join();
        ASSERT_TRUE(joined) << "the link could not join the namespace";
    }
}

TEST(EthernetReasons, ASendRefusedByThisMachineIsLoggedOncePerSpellWithoutABox)
{
    std::string whyNot;
    const auto ns = NetNamespace::create(whyNot);
    if (!ns) GTEST_SKIP() << whyNot;
    int port = 0;
    {
        UdpPeer probe(ns->hostAddress());
        ASSERT_TRUE(probe.ok());
        port = probe.port();
    }
    UdpPeer far(ns->hostAddress(), port);
    ASSERT_TRUE(far.ok()) << "errno " << far.error();
    const std::string reason =
        "radio address " + ns->hostAddress() + " port " + std::to_string(port) +
        ": Permission denied; a firewall rule or a route of this machine forbids it: ask "
        "the administrator, or check the radio's address in the settings";
    const std::string line = "log: " + reason + "\r\n";
    const std::vector<std::string> forbid = {"ip", "route", "add", "prohibit", ns->hostAddress() + "/32"};
    const std::vector<std::string> allow = {"ip", "route", "del", "prohibit", ns->hostAddress() + "/32"};
    TempDir dir;
    ASSERT_TRUE(ns->runInside([&] {
        EthernetLinkUnderTest t(ns->hostAddress(), port);
        ASSERT_TRUE(t.log.open(dir.file("comms.txt")));
        t.link.open();
        ASSERT_TRUE(t.link.hasSocket()) << t.view.logText;
        const std::uint8_t query[] = {'?', 'V', '\r'};
        // Two spells of refusal with a datagram that went out between them.
        for (int spell = 1; spell <= 2; ++spell) {
            SCOPED_TRACE("spell " + std::to_string(spell));
            ASSERT_EQ(ns->runCommand(forbid), 0);
            for (int i = 0; i < 3; ++i) t.link.send(query, 3);
            EXPECT_EQ(std::count(t.view.calls.begin(), t.view.calls.end(), line), spell) << t.view.logText;
            EXPECT_EQ(t.link.socketProblem(), reason);
            ASSERT_EQ(ns->runCommand(allow), 0);
            t.link.send(query, 3);
            EXPECT_TRUE(far.receive(WaitMs).has_value()) << "the datagram between the spells did not arrive";
        }
        EXPECT_TRUE(t.view.alerts.empty());
        t.link.close();
        t.log.close();
    }));
    // The trace has every failed send.
    const std::string comms = readFile(dir.file("comms.txt"));
    std::size_t traced = 0;
    for (std::size_t at = comms.find("send failed, error 13"); at != std::string::npos;
         at = comms.find("send failed, error 13", at + 1))
        ++traced;
    EXPECT_EQ(traced, 6u) << comms;
}

TEST(EthernetReasons, ANameServerThatDoesNotAnswerIsSaidSo)
{
    // Inside the namespace no name server can be reached, so the query
    // never leaves it. Only where names are looked up in files and DNS: a
    // resolver service outside the namespace would answer, over the host's
    // network.
    std::ifstream nsswitch("/etc/nsswitch.conf");
    std::string line;
    std::string sources;
    while (std::getline(nsswitch, line))
        if (line.rfind("hosts:", 0) == 0) sources = line.substr(6);
    std::istringstream words(sources);
    for (std::string source; words >> source;)
        if (source != "files" && source != "dns")
            GTEST_SKIP() << "names are looked up also through " << source << ", which may leave the machine";
    std::string whyNot;
    const auto ns = NetNamespace::create(whyNot);
    if (!ns) GTEST_SKIP() << whyNot;

    ASSERT_TRUE(ns->runInside([&] {
        EthernetLinkUnderTest t("radio-bench-7.invalid", freePort());
        t.link.open();
        EXPECT_FALSE(t.link.hasSocket());
        const std::string reason = "radio address radio-bench-7.invalid: the name does not resolve (" +
                                   std::string(::gai_strerror(EAI_AGAIN)) +
                                   "); the name server did not answer: check the network, or give the "
                                   "radio's dotted address";
        EXPECT_EQ(t.link.portProblem(), reason);
        expectReasonThenBox(t.view, reason, SocketErrorBox);
    }));
}

// A whole program's run over the real link, on a real-time loop.
struct LinkedRun : WindowServices {
    LinkedRun()
    {
        engine.setCommsLogPath(dir.file("comms.txt"));
        settings.serialActive = false;
        settings.ethernetActive = true;
        view.nextFile = ChosenFile{dir.write("720-fw.ruf", File720), "720-fw.ruf"};
    }
    void startTimer(int timerId, int periodMs) override
    {
        loop.startTimer(timerId, periodMs, [this, timerId] { engine.onTimer(timerId); });
    }
    void stopTimer(int timerId) override { loop.stopTimer(timerId); }
    void sendNextLine() override { engine.pumpNextLine(); }

    TempDir dir;
    PollEventLoop loop{PollEventLoop::TimeBase::Real};
    OrderedView view;
    Settings settings;
    RunAssembly assembly{loop, view, *this, settings, loop};
    RadioLink& link = *assembly.radioLink();
    FlashEngine& engine = assembly.engine();
};

// Runs 1 and 2 meet the port held by the test's own socket: each shows the
// box and its reason. Then the port is freed.
void twoRunsOnAHeldPort(LinkedRun& r, std::unique_ptr<UdpPeer>& holder)
{
    const std::string reason = "UDP port " + std::to_string(r.settings.udpPort) +
                               ": no socket could be made: Address already in use; in use by " +
                               ownCommand() + " (pid " + std::to_string(::getpid()) +
                               ", this program): " + OtherPortAdvice;
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        r.engine.runUpdate();
        EXPECT_EQ(r.view.alerts.size(), static_cast<std::size_t>(run));
        expectReasonThenBox(r.view, reason, SocketCreate98);
        EXPECT_FALSE(r.link.hasSocket());
        EXPECT_EQ(r.engine.run().busy, 0);
        EXPECT_EQ(r.engine.outcome(), RunOutcome::CouldNotStart);
        EXPECT_FALSE(r.loop.timerRunning(VersionTimerId));
    }
    holder.reset();
}

TEST(EthernetRunAfterFailedStart, RunsOnceThePortIsFree)
{
    std::string whyNot;
    const auto ns = NetNamespace::create(whyNot);
    if (!ns) GTEST_SKIP() << whyNot;
    LinkedRun r;
    auto holder = std::make_unique<UdpPeer>("0.0.0.0");
    ASSERT_TRUE(holder->ok());
    r.settings.udpPort = holder->port();
    r.settings.ipAddress = ns->insideAddress();  // a host where nothing answers
    twoRunsOnAHeldPort(r, holder);

    r.view.calls.clear();
    r.engine.runUpdate();
    EXPECT_EQ(r.view.alerts.size(), 2u) << "no new box";
    EXPECT_TRUE(r.link.hasSocket()) << r.view.logText;
    EXPECT_EQ(r.link.ethernetLink().localPort(), r.settings.udpPort);
    EXPECT_EQ(r.link.portProblem(), "");
    EXPECT_EQ(r.engine.run().busy, 1);
    EXPECT_EQ(r.engine.outcome(), RunOutcome::Running);
    EXPECT_TRUE(r.loop.timerRunning(VersionTimerId));  // the version query went out and waits for its answer
    r.link.close();
}

TEST(EthernetRunAfterFailedStart, TalksToTheRadioOnceThePortIsFree)
{
    std::string whyNot;
    const auto ns = NetNamespace::create(whyNot);
    if (!ns) GTEST_SKIP() << whyNot;
    LinkedRun r;
    auto holder = std::make_unique<UdpPeer>("0.0.0.0");
    ASSERT_TRUE(holder->ok());
    r.settings.udpPort = holder->port();
    r.settings.ipAddress = ns->insideAddress();
    r.settings.passcode = 0x1234;

    // The radio, inside, on the same port number: a healthy model 720.
    std::atomic<bool> stop{false};
    std::atomic<bool> ready{false};
    std::vector<std::string> received;
    const int port = r.settings.udpPort;
    auto radio = ns->startInside([&] {
        UdpPeer peer("0.0.0.0", port);
        ready = true;
        if (!peer.ok()) return;
        ScriptedRadio script;
        while (!stop) {
            auto d = peer.receive(50);
            if (!d || d->bytes.size() < 2) continue;
            received.push_back(d->bytes);
            for (const std::string& answer : script.answer(d->bytes.substr(2)))
                peer.sendTo(d->address, d->port, answer);
        }
    });
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    twoRunsOnAHeldPort(r, holder);
    EXPECT_TRUE(received.empty()) << "a run without a socket sent something";

    r.engine.runUpdate();
    EXPECT_TRUE(r.loop.runUntil([&] { return !r.view.notices.empty(); }, 10000)) << r.view.logText;
    stop = true;
    ASSERT_TRUE(radio.get());
    EXPECT_EQ(r.view.notices, std::vector<Notice>{Notice::UpdateDone}) << r.view.logText;
    EXPECT_EQ(r.view.alerts.size(), 2u);
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(received[0], std::string("\x12\x34?V\r"));
    EXPECT_EQ(received[1], std::string("\x12\x34ZZ\r"));
}

// Who holds a port, from a table and /proc the test writes itself.
struct FakeProc {
    explicit FakeProc(const TempDir& dir) : root(dir.path() + "/proc")
    {
        std::filesystem::create_directories(root + "/net");
        roots.proc = root;
    }
    void table(const std::string& name, const std::vector<std::string>& rows)
    {
        std::string text =
            "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
            "timeout inode ref pointer drops\n";
        for (const std::string& row : rows) text += row + "\n";
        writeFile(root + "/net/" + name, text);
    }
    void process(int pid, const std::string& command, const std::vector<std::string>& fdTargets,
                 const std::string& cmdline = "")
    {
        const std::string dir = root + "/" + std::to_string(pid);
        std::filesystem::create_directories(dir + "/fd");
        writeFile(dir + "/comm", command + "\n");
        writeFile(dir + "/cmdline", cmdline);
        for (std::size_t i = 0; i < fdTargets.size(); ++i)
            std::filesystem::create_symlink(fdTargets[i], dir + "/fd/" + std::to_string(i));
    }

    std::string root;
    SystemRoots roots;
};

// One row of /proc/net/udp: local port (hex), uid, inode.
std::string udpRow(const char* localAddress, const char* remoteAddress, unsigned uid, unsigned long inode)
{
    char row[256];
    std::snprintf(
        row, sizeof row,
        "  42: %s %s 07 00000000:00000000 00:00000000 00000000 %5u        0 %lu 2 0000000000000000 0",
        localAddress, remoteAddress, uid, inode);
    return row;
}

struct HolderCase {
    const char* what;
    int port;
    bool listed;
    std::string advice;
};

TEST(UdpPortHolders, NamesTheProgramsOnThePortOrTheUsersWhoseProgramsCannotBeSeen)
{
    TempDir dir;
    FakeProc proc(dir);
    // 0xBF68 = 49000: radio-sim on IPv4 and bench-tool on IPv6 ([::]:49000);
    // 0x0FA1 = 4001: a socket of uid 0 whose process is not visible;
    // 0x0FA2 = 4002: sockets of two users not visible and one of a process
    //                that is; 0x0FA3 = 4003 only as a remote port;
    // 0x0FA5 = 4005: programs whose names the system cut to 15 characters.
    proc.table("udp", {udpRow("00000000:BF68", "00000000:0000", 1000, 501),
                       udpRow("0100007F:0FA1", "00000000:0000", 0, 502),
                       udpRow("00000000:0FA2", "00000000:0000", 0, 503),
                       udpRow("00000000:0FA2", "00000000:0000", 4000000, 504),
                       udpRow("00000000:0FA2", "00000000:0000", 4000000, 505),
                       udpRow("0100007F:9C41", "0100007F:0FA3", 1000, 506),
                       udpRow("00000000:0FA5", "00000000:0000", 1000, 507)});
    proc.table("udp6", {udpRow("00000000000000000000000000000000:BF68",
                               "00000000000000000000000000000000:0000", 1000, 601)});
    proc.process(700, "radio-sim", {"/dev/null", "socket:[501]", "pipe:[9]"});
    proc.process(650, "bench-tool", {"socket:[601]", "socket:[999]"});
    proc.process(800, "dns-helper", {"socket:[505]"});
    proc.process(900, "unrelated", {"socket:[506]", "socket:[5011]"});
    proc.process(1001, "orvane-flash-cl", {"socket:[507]"},
                 std::string("/usr/bin/orvane-flash-cli\0--udp\0", 32));
    proc.process(1002, "flash-bench-too", {"socket:[507]"}, std::string("python3\0bench.py\0", 17));

    const std::vector<HolderCase> cases = {
        {"two programs, both families", 49000, true,
         "in use by bench-tool (pid 650), radio-sim (pid 700, this program): " + OtherPortAdvice},
        {"one socket whose program cannot be seen", 4001, true,
         "held by a program of user " + userName(0) + " that cannot be seen from here: " + OtherPortAdvice},
        {"a program seen besides ones that are not", 4002, true,
         "in use by dns-helper (pid 800): " + OtherPortAdvice},
        {"a remote port only", 4003, false,
         "the program that holds it cannot be seen from here: " + OtherPortAdvice},
        {"names cut short", 4005, true,
         "in use by orvane-flash-cli (pid 1001), flash-bench-too (pid 1002): " + OtherPortAdvice},
        {"a port nobody holds", 4004, false,
         "the program that holds it cannot be seen from here: " + OtherPortAdvice},
    };
    for (const HolderCase& c : cases) {
        SCOPED_TRACE(c.what);
        const UdpPortHolders found = findUdpPortHolders(c.port, proc.roots);
        EXPECT_EQ(found.listed, c.listed);
        EXPECT_EQ(portInUseAdvice(found, 700), c.advice);
    }
    // Where no process is seen, every owner of the port's sockets is named, each once.
    const UdpPortHolders unseen = findUdpPortHolders(4002, proc.roots);
    EXPECT_EQ(unseen.unseenOwners, (std::vector<unsigned>{0, 4000000}));
    UdpPortHolders onlyUnseen = unseen;
    onlyUnseen.holders.clear();
    EXPECT_EQ(portInUseAdvice(onlyUnseen, 700),
              "held by a program of user " + userName(0) +
                  " or uid 4000000 that cannot be seen from here: " + OtherPortAdvice);
}

TEST(UdpPortHolders, FindsARealProgramHoldingAPortOnThisMachine)
{
    PortHeldElsewhere held;
    ASSERT_TRUE(held.ok());
    const UdpPortHolders found = findUdpPortHolders(held.port());
    EXPECT_TRUE(found.listed);
    ASSERT_EQ(found.holders.size(), 1u);
    EXPECT_EQ(found.holders[0].pid, held.pid());
    EXPECT_EQ(found.holders[0].command, "udp-holder");
    EXPECT_TRUE(found.unseenOwners.empty());
}

}  // namespace
