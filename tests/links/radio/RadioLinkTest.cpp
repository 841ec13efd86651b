// The radio link with its real transports: a pseudo-terminal for the serial
// port and a UDP far side in a network namespace of the test's own.

#include "links/RadioLink.h"
#include "links/RunAssembly.h"
#include "links/ethernet/RadioAddress.h"
#include "NetNamespace.h"
#include "UdpPeer.h"
#include "eventloop/PollEventLoop.h"
#include "replies/ReplyParser.h"
#include "support/FakeOperatorView.h"
#include "support/PtyPair.h"
#include "support/ScriptedRadio.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <termios.h>
#include <thread>

using namespace orvane;
using namespace orvane::test;

namespace {

// The run's parts wired to the real radio link on a real-time loop.
struct LinkedRun : WindowServices {
    LinkedRun() { engine.setCommsLogPath(dir.file("comms.txt")); }
    void startTimer(int timerId, int periodMs) override
    {
        loop.startTimer(timerId, periodMs, [this, timerId] { engine.onTimer(timerId); });
    }
    void stopTimer(int timerId) override { loop.stopTimer(timerId); }
    void sendNextLine() override { engine.pumpNextLine(); }

    PollEventLoop loop{PollEventLoop::TimeBase::Real};
    FakeOperatorView view;
    Settings settings;
    RunAssembly assembly{loop, view, *this, settings, loop};
    RadioLink& link = *assembly.radioLink();
    FlashEngine& engine = assembly.engine();
    ReplyParser& parser = assembly.parser();
    TempDir dir;
};

// Records what the parser is given.
struct RecordingSink : DeliverySink {
    void handleReply(const std::uint8_t* bytes, int count) override
    {
        deliveries.emplace_back(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
        zeroBehind = bytes[count] == 0;
    }
    std::vector<std::string> deliveries;
    bool zeroBehind = false;
};

const std::string File720 = "#E010203\r\n:0400100001020304E2\r\n:0400200005060708C2\r\n:00000001FF\r\n";

TEST(RadioLinkSerial, WholeUpdateRunOverAPseudoTerminal)
{
    orvane::testing::PtyPair pty;
    if (!pty.failure().empty()) GTEST_SKIP() << pty.failure();
    LinkedRun r;
    r.settings.comPort = pty.slavePath();
    r.view.nextFile = ChosenFile{r.dir.write("720-fw.ruf", File720), "720-fw.ruf"};

    // The far side: frames requests at CR and answers as a healthy radio.
    std::atomic<bool> stop{false};
    std::vector<std::string> received;
    std::thread radio([&] {
        ScriptedRadio script;
        std::string pending;
        while (!stop) {
            pending += pty.receive(1, 20);
            std::size_t cr;
            while ((cr = pending.find('\r')) != std::string::npos) {
                const std::string packet = pending.substr(0, cr + 1);
                pending.erase(0, cr + 1);
                received.push_back(packet);
                for (const std::string& answer : script.answer(packet)) pty.send(answer);
            }
        }
    });
    r.engine.runUpdate();
    r.loop.runUntil([&] { return !r.view.notices.empty(); }, 10000);
    stop = true;
    radio.join();
    ASSERT_EQ(r.view.notices, std::vector<Notice>{Notice::UpdateDone}) << r.view.logText;
    ASSERT_GE(received.size(), 5u);
    EXPECT_EQ(received[0], "?V\r");
    EXPECT_EQ(received[1], "ZZ\r");
    EXPECT_EQ(hexOf(received[2]), "45 01 02 03 fa 0d ");
    EXPECT_NE(r.view.logText.find("Using Serial Interface: Using Serial Interface \r\n\r\n"),
              std::string::npos);
    EXPECT_FALSE(r.link.serialPort().isOpen());  // closed at the end of the run
}

// The link alone on a pseudo-terminal, opened as a run opens it; the test
// plays the radio on the master side.
struct SerialLinkOnPty {
    SerialLinkOnPty()
    {
        if (!pty.failure().empty()) return;
        settings.comPort = pty.slavePath();
        link.attach(sink, log);
    }
    // The line settings the port left on the terminal it shares with the pair.
    termios line() const
    {
        termios t{};
        EXPECT_EQ(::tcgetattr(pty.slaveFd(), &t), 0);
        return t;
    }
    // Waits for the next delivery after the `already` ones and returns it.
    std::string nextDelivery(std::size_t already)
    {
        if (!loop.runUntil([&] { return sink.deliveries.size() > already; }, 3000)) return "<none>";
        return sink.deliveries[already];
    }
    // How long one byte takes to be refused by a line whose far end reads nothing.
    long long stalledSendMs()
    {
        pty.fillSlaveOutput();
        const std::uint8_t one[] = {'x'};
        const auto start = std::chrono::steady_clock::now();
        link.send(one, 1);
        return orvane::testing::msSince(start);
    }

    orvane::testing::PtyPair pty;
    PollEventLoop loop{PollEventLoop::TimeBase::Real};
    FakeOperatorView view;
    Settings settings;
    RadioLink link{loop, settings, view};
    RecordingSink sink;
    CommsLog log{loop};
};

TEST(RadioLinkSerial, ReplyBeyond128BytesIsCutAndTheRestPurged)
{
    SerialLinkOnPty s;
    if (!s.pty.failure().empty()) GTEST_SKIP() << s.pty.failure();
    s.link.open();
    ASSERT_TRUE(s.link.serialPort().isOpen());

    const std::uint8_t query[] = {'?', 'V', '\r'};
    s.link.send(query, 3);
    EXPECT_EQ(s.pty.receive(3, 2000), "?V\r");

    s.pty.send(std::string(199, 'x') + "\r");
    EXPECT_EQ(s.nextDelivery(0), std::string(128, 'x'));
    EXPECT_TRUE(s.sink.zeroBehind);
    s.loop.runUntil([] { return false; }, 200);  // a late second notification may still come
    EXPECT_EQ(s.sink.deliveries.size(), 1u);     // the 72 bytes beyond the read were purged

    // The next reply comes alone: nothing of the long one is left in front of it.
    s.pty.send("READY\r");
    EXPECT_EQ(s.nextDelivery(1), "READY\r");
    EXPECT_EQ(s.sink.deliveries.size(), 2u);
    s.link.close();
}

// The packets a run sends last, which nothing answers: the cancel of the
// slot question, the unlock line, a final text line.
const std::vector<std::string> LastPackets = {"P0\r", "UNLOCKBOOT\r", "#> Update finished\r\n"};

// Bytes the far end has not read yet, written on the pair's own side of the
// line: the earlier traffic of a run whose radio reads slowly. The far end's
// line discipline holds 4096 bytes; what comes after waits in the pty's own
// buffer, where a flush of the port's output would throw it away.
const std::string Backlog(4096, 'b');

void writeBacklog(const orvane::testing::PtyPair& pty)
{
    std::size_t written = 0;
    for (int tries = 0; written < Backlog.size() && tries < 1000; ++tries) {
        const ssize_t n = ::write(pty.slaveFd(), Backlog.data() + written, Backlog.size() - written);
        if (n > 0)
            written += static_cast<std::size_t>(n);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(written, Backlog.size());
}

TEST(RadioLinkSerial, TheLastUnansweredPacketsReachAFarEndThatReadsSlowly)
{
    std::string expected = Backlog;
    for (const std::string& p : LastPackets) expected += p;
    constexpr int Runs = 100;
    int arrived = 0;
    for (int run = 0; run < Runs; ++run) {
        SerialLinkOnPty s;
        if (!s.pty.failure().empty()) GTEST_SKIP() << s.pty.failure();
        s.link.open();
        ASSERT_TRUE(s.link.serialPort().isOpen());
        writeBacklog(s.pty);

        // The far end reads a little at a time, from now until it has
        // everything or two seconds after the close: the backlog is still
        // there when the port closes.
        std::atomic<bool> closed{false};
        std::string got;
        std::thread farEnd([&] {
            auto closedAt = std::chrono::steady_clock::time_point::max();
            while (got.size() < expected.size()) {
                got += s.pty.receive(256, 1);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                if (closed && closedAt == std::chrono::steady_clock::time_point::max())
                    closedAt = std::chrono::steady_clock::now();
                if (std::chrono::steady_clock::now() - closedAt > std::chrono::seconds(2)) break;
            }
        });
        for (const std::string& p : LastPackets)
            s.link.send(reinterpret_cast<const std::uint8_t*>(p.data()), static_cast<int>(p.size()));
        s.link.close();
        closed = true;
        farEnd.join();
        if (got == expected)
            ++arrived;
        else if (arrived == run)
            ADD_FAILURE() << "run " << run << ": the far end got " << got.size() << " of " << expected.size()
                          << " bytes, ending \"" << got.substr(got.size() > 40 ? got.size() - 40 : 0) << "\"";
    }
    EXPECT_EQ(arrived, Runs);
}

TEST(RadioLinkSerial, AReplyWhileAPacketIsUnreadDropsOnlyTheInput)
{
    SerialLinkOnPty s;
    if (!s.pty.failure().empty()) GTEST_SKIP() << s.pty.failure();
    s.link.open();
    writeBacklog(s.pty);
    const std::string text = "#> Update finished\r\n";
    s.link.send(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<int>(text.size()));
    // A late answer to an earlier packet, with line noise behind it beyond the read.
    s.pty.send("E\r" + std::string(200, 'n') + "\r");
    EXPECT_EQ(s.nextDelivery(0).substr(0, 2), "E\r");
    const std::string got = s.pty.receive(Backlog.size() + text.size(), 2000);
    ASSERT_GE(got.size(), Backlog.size());
    EXPECT_EQ(got.substr(Backlog.size()), text) << "the reply's purge threw away what the port had written";
    s.link.close();
}

struct StalledCloseCase {
    const char* what;
    bool sendXoff;
};

TEST(RadioLinkSerial, CloseEndsWithinItsBoundWhenTheFarEndNeverReads)
{
    const std::vector<StalledCloseCase> cases = {{"never reads", false}, {"never reads, holds XOFF", true}};
    for (const StalledCloseCase& c : cases) {
        SCOPED_TRACE(c.what);
        SerialLinkOnPty s;
        if (!s.pty.failure().empty()) GTEST_SKIP() << s.pty.failure();
        s.link.open();
        if (c.sendXoff) s.pty.send("\x13");
        s.pty.fillSlaveOutput();
        for (const std::string& p : LastPackets)
            s.link.send(reinterpret_cast<const std::uint8_t*>(p.data()), static_cast<int>(p.size()));
        const auto start = std::chrono::steady_clock::now();
        s.link.close();
        EXPECT_LT(orvane::testing::msSince(start), SerialDevice::CloseDrainLimitMs + 500);
        EXPECT_FALSE(s.link.serialPort().isOpen());
    }
}

TEST(RadioLinkSerial, CloseAllowsTheWrittenBytesTheirTimeOnTheWire)
{
    SerialLinkOnPty s;
    if (!s.pty.failure().empty()) GTEST_SKIP() << s.pty.failure();
    s.link.open();
    // 1152 bytes at 57600 baud, ten bits each: 200 ms on the wire. The
    // pseudo-terminal takes them at once and reports none left to send.
    const std::string burst(1152, 'w');
    std::thread farEnd([&] { (void)s.pty.receive(burst.size(), 3000); });
    const auto start = std::chrono::steady_clock::now();
    s.link.send(reinterpret_cast<const std::uint8_t*>(burst.data()), static_cast<int>(burst.size()));
    s.link.close();
    const long long ms = orvane::testing::msSince(start);
    farEnd.join();
    EXPECT_GE(ms, 200);
    EXPECT_LT(ms, SerialDevice::CloseDrainLimitMs + 500);
}

TEST(RadioLinkSerial, OpenSetsTheRunsLineSettings)
{
    SerialLinkOnPty s;
    if (!s.pty.failure().empty()) GTEST_SKIP() << s.pty.failure();
    // The terminal starts with settings unlike the run's, so each one the
    // open leaves out shows. A pseudo-terminal always keeps 8 data bits and
    // no parity bit; INPCK, set only with parity, stands for the parity.
    termios before = s.line();
    ::cfsetspeed(&before, B9600);
    before.c_cflag |= CSTOPB;
    before.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    before.c_iflag |= INPCK | IXON | IXOFF;
    before.c_cc[VMIN] = 0;
    before.c_cc[VTIME] = 5;
    ASSERT_EQ(::tcsetattr(s.pty.slaveFd(), TCSANOW, &before), 0);

    s.link.open();
    ASSERT_TRUE(s.link.serialPort().isOpen());
    const termios t = s.line();
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B57600));
    EXPECT_EQ(::cfgetispeed(&t), static_cast<speed_t>(B57600));
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);   // one stop bit
    EXPECT_EQ(t.c_iflag & INPCK, 0u);    // no parity
    EXPECT_NE(t.c_cflag & CRTSCTS, 0u);  // hardware handshaking
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), 0u);
    EXPECT_EQ(t.c_cc[VSTART], 0x11);
    EXPECT_EQ(t.c_cc[VSTOP], 0x13);
    // Raw, and a read of an empty line is "nothing yet", not an end.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    s.link.close();
}

TEST(RadioLinkSerial, Model780SwitchGivesSoftwareHandshakingLongerTimeOutsAndAPurge)
{
    SerialLinkOnPty s;
    if (!s.pty.failure().empty()) GTEST_SKIP() << s.pty.failure();
    s.link.open();
    ASSERT_TRUE(s.link.serialPort().isOpen());

    // Bytes of the old profile wait on the line, without the event character.
    s.pty.send("leftover");
    s.link.switchToSoftwareHandshake();

    const termios t = s.line();
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    // Only our input is flow-controlled: XON and XOFF from the radio are data.
    EXPECT_NE(t.c_iflag & IXOFF, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXANY), 0u);
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B57600));
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(t.c_iflag & INPCK, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);

    // The waiting bytes were purged: the next reply comes alone.
    s.pty.send(":E2\r");
    EXPECT_EQ(s.nextDelivery(0), ":E2\r");

    // A write to a line that takes nothing ends after 100 ms a byte plus
    // 100 ms, where the open's time-outs end it after 20 ms.
    const long long elapsed = s.stalledSendMs();
    EXPECT_GE(elapsed, 200);
    EXPECT_LT(elapsed, 2000);
    s.link.close();
}

// The radio's cable or adapter is pulled in the middle of a run: the far
// end of the pseudo-terminal closes as the erase arrives. The run ends at
// once with the reason, told once, instead of after eight time-outs.
TEST(RadioLinkSerial, AHangUpMidRunEndsTheRunAtOnceWithTheReasonOnce)
{
    orvane::testing::PtyPair pty;
    if (!pty.failure().empty()) GTEST_SKIP() << pty.failure();
    LinkedRun r;
    r.settings.comPort = pty.slavePath();
    r.view.nextFile = ChosenFile{r.dir.write("720-fw.ruf", File720), "720-fw.ruf"};

    using Steady = std::chrono::steady_clock;
    std::atomic<bool> stop{false};
    std::atomic<bool> hungUp{false};
    std::atomic<Steady::rep> hungUpAt{0};
    std::vector<std::string> received;
    std::thread radio([&] {
        ScriptedRadio script;
        std::string pending;
        while (!stop && !hungUp) {
            pending += pty.receive(1, 20);
            std::size_t cr;
            while (!hungUp && (cr = pending.find('\r')) != std::string::npos) {
                const std::string packet = pending.substr(0, cr + 1);
                pending.erase(0, cr + 1);
                received.push_back(packet);
                if (received.size() == 3) {
                    hungUpAt = Steady::now().time_since_epoch().count();
                    pty.closeMaster();
                    hungUp = true;
                    break;
                }
                for (const std::string& answer : script.answer(packet)) pty.send(answer);
            }
        }
    });
    r.engine.runUpdate();
    const bool ended = r.loop.runUntil([&] { return !r.view.notices.empty(); }, 20000);
    const auto endedAt = Steady::now();
    stop = true;
    radio.join();
    ASSERT_TRUE(ended) << r.view.logText;
    ASSERT_TRUE(hungUp);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(hexOf(received[2]), "45 01 02 03 fa 0d ");

    // Well inside the first reply time-out (5 s): no repeat went out.
    const auto took = endedAt - Steady::time_point(Steady::duration(hungUpAt.load()));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 3000);
    EXPECT_EQ(r.view.logText.find(" NO ANSWER "), std::string::npos) << r.view.logText;
    // The erase went out: the notice is the one for a radio that may be half-programmed.
    EXPECT_EQ(r.view.notices, std::vector<Notice>{Notice::CommFailure});
    EXPECT_EQ(r.engine.outcome(), RunOutcome::CommFailure);
    const std::string reason = " COMMUNICATION FAILURE " + pty.slavePath() +
                               ": the serial line hung up: the radio's cable or adapter was disconnected "
                               "(Input/output error); the run ends\r\n";
    const std::string& log = r.view.logText;
    ASSERT_NE(log.find(reason), std::string::npos) << log;
    EXPECT_EQ(log.find(reason), log.rfind(reason)) << "the hang-up was told more than once";
    EXPECT_FALSE(r.link.serialPort().isOpen());

    // Nothing more comes of it.
    r.loop.runUntil([] { return false; }, 300);
    EXPECT_EQ(r.view.notices.size(), 1u);
    r.engine.closeCommsLog();
    const std::string comms = readFile(r.dir.file("comms.txt"));
    int sends = 0;
    for (std::size_t at = comms.find(" R< "); at != std::string::npos; at = comms.find(" R< ", at + 1))
        ++sends;
    EXPECT_EQ(sends, 3) << comms;
}

TEST(RadioLinkSerial, AFailedPortIsNamedWithWhatEndedIt)
{
    struct Case {
        std::uint32_t code;
        const char* reason;
    };
    const Case cases[] = {
        {EIO,
         "COM3: the serial line hung up: the radio's cable or adapter was disconnected (Input/output error); "
         "the run ends"},
        {ENODEV,
         "COM3: the serial line hung up: the radio's cable or adapter was disconnected (No such device); the "
         "run ends"},
        {ENOMEM, "COM3: the serial port failed: Cannot allocate memory; the run ends"},
        {serial::ErrorInvalidHandle, "COM3: the serial port failed: the device is not open; the run ends"},
    };
    for (const Case& c : cases) EXPECT_EQ(serialFailureReason("COM3", c.code), c.reason) << c.code;
}

struct RecordingLoss : LinkLossSink {
    void linkLost(std::string_view reason) override { reasons.emplace_back(reason); }
    std::vector<std::string> reasons;
};

// Only the failure of the port open now is told; one from a port since
// closed (its notification still on its way) never reaches a later run.
TEST(RadioLinkSerial, OnlyTheOpenPortsFailureIsToldAndOnce)
{
    SerialLinkOnPty s;
    if (!s.pty.failure().empty()) GTEST_SKIP() << s.pty.failure();
    RecordingLoss loss;
    s.link.attach(s.sink, s.log, &loss);
    s.link.open();
    ASSERT_TRUE(s.link.serialPort().isOpen());
    s.link.onSerialNotification(0, serial::EventDeviceFailed, 0);
    s.link.onSerialNotification(0, serial::EventDeviceFailed, 99);
    EXPECT_TRUE(loss.reasons.empty());

    s.pty.closeMaster();
    ASSERT_TRUE(s.loop.runUntil([&] { return !loss.reasons.empty(); }, 3000));
    s.loop.runUntil([] { return false; }, 300);
    ASSERT_EQ(loss.reasons.size(), 1u);
    EXPECT_EQ(loss.reasons[0], serialFailureReason(s.pty.slavePath(), EIO));
    EXPECT_TRUE(s.sink.deliveries.empty());

    s.link.close();
    for (std::uint32_t number = 0; number < 4; ++number)
        s.link.onSerialNotification(0, serial::EventDeviceFailed, number);
    EXPECT_EQ(loss.reasons.size(), 1u);
}

TEST(RadioLinkSerial, MissingPortShowsTheBoxAndSendsGoNowhere)
{
    PollEventLoop loop{PollEventLoop::TimeBase::Real};
    FakeOperatorView view;
    Settings settings;
    settings.comPort = "/dev/orvane-no-such-port";
    RadioLink link(loop, settings, view);
    link.open();
    EXPECT_EQ(view.messages, std::vector<std::string>{"I CAN'T|That PORT is not available "});
    // The box stays as it is; the log tells why, before the box appears.
    const std::string reason = " /dev/orvane-no-such-port: no such device; ";
    ASSERT_NE(view.logText.find(reason), std::string::npos) << view.logText;
    EXPECT_EQ(view.logText.substr(view.logText.size() - 2), "\r\n");
    EXPECT_EQ(link.portProblem().substr(0, reason.size() - 1), reason.substr(1));
    EXPECT_EQ(view.boxReasons, std::vector<std::string>{link.portProblem()});  // the box's second text
    EXPECT_FALSE(link.serialPort().isOpen());
    // Without a port the link's operations touch nothing and tell nothing.
    const std::string logBefore = view.logText;
    const std::uint8_t query[] = {'?', 'V', '\r'};
    link.send(query, 3);
    link.purge();
    link.switchToSoftwareHandshake();
    EXPECT_FALSE(link.serialPort().isOpen());
    EXPECT_EQ(link.serialPort().lastError(), serial::ErrorInvalidHandle);
    EXPECT_FALSE(std::filesystem::exists(settings.comPort));  // no file made in the port's place
    EXPECT_EQ(view.logText, logBefore);
    EXPECT_EQ(view.messages.size(), 1u);
    EXPECT_TRUE(view.alerts.empty());
}

// UDP: the link binds its port on every local address and sends to the
// same port number, so its radio lives in a namespace of the test's own.
TEST(RadioLinkEthernet, WholeRunAgainstARadioInItsOwnNamespace)
{
    std::string whyNot;
    auto ns = NetNamespace::create(whyNot);
    if (!ns) GTEST_SKIP() << whyNot;
    LinkedRun r;
    r.settings.serialActive = false;
    r.settings.ethernetActive = true;
    r.settings.ipAddress = ns->insideAddress();
    r.settings.udpPort = 40000 + (::getpid() % 20000);
    r.settings.passcode = 0x1234;
    r.view.nextFile = ChosenFile{r.dir.write("720-fw.ruf", File720), "720-fw.ruf"};

    std::atomic<bool> stop{false};
    std::vector<std::string> received;
    const int port = r.settings.udpPort;
    std::atomic<bool> ready{false};
    auto radio = ns->startInside([&] {
        UdpPeer peer("0.0.0.0", port);
        ready = true;
        if (!peer.ok()) return;
        ScriptedRadio script;
        while (!stop) {
            auto d = peer.receive(50);
            if (!d) continue;
            received.push_back(d->bytes);
            if (d->bytes.size() < 2) continue;
            for (const std::string& answer : script.answer(d->bytes.substr(2)))
                peer.sendTo(d->address, d->port, answer);
        }
    });
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    r.engine.runUpdate();
    r.loop.runUntil([&] { return !r.view.notices.empty(); }, 10000);
    stop = true;
    ASSERT_TRUE(radio.get());
    ASSERT_EQ(r.view.notices, std::vector<Notice>{Notice::UpdateDone}) << r.view.logText;
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(received[0], std::string("\x12\x34?V\r"));
    EXPECT_EQ(received[1], std::string("\x12\x34ZZ\r"));
    EXPECT_FALSE(r.link.hasSocket());  // closed at the end of the run
}

// Two links of one program on one radio, as two fleets' links would be:
// they share the port, and the radio's lock keeps the second off it.
struct LinkToARadio {
    explicit LinkToARadio(const std::string& lockRoot)
    {
        settings.serialActive = false;
        settings.ethernetActive = true;
        link.shareUdpPort(true);
        link.setLockRoot(lockRoot);
    }
    PollEventLoop loop{PollEventLoop::TimeBase::Real};
    FakeOperatorView view;
    Settings settings;
    RadioLink link{loop, settings, view};
};

TEST(RadioLinkEthernet, OneRadioTakesOneLinkAtATimeAndTheLockMovesWithTheAddress)
{
    std::string whyNot;
    auto first = NetNamespace::create(whyNot);
    if (!first) GTEST_SKIP() << whyNot;
    auto second = NetNamespace::create(whyNot);
    if (!second) GTEST_SKIP() << whyNot;
    TempDir locks;
    const int port = 40000 + ((::getpid() + 5) % 20000);

    // The first radio counts what reaches it.
    std::atomic<bool> stop{false};
    std::atomic<bool> ready{false};
    std::vector<std::string> received;
    auto radio = first->startInside([&] {
        UdpPeer peer("0.0.0.0", port);
        ready = true;
        while (peer.ok() && !stop)
            if (auto d = peer.receive(20)) received.push_back(d->bytes.substr(2));
    });
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    LinkToARadio a(locks.path());
    LinkToARadio b(locks.path());
    for (LinkToARadio* l : {&a, &b}) {
        l->settings.ipAddress = first->insideAddress();
        l->settings.udpPort = port;
    }
    a.link.open();
    ASSERT_TRUE(a.link.hasSocket()) << a.view.logText;
    const std::uint8_t query[] = {'?', 'V', '\r'};
    a.link.send(query, 3);

    const std::string heldByUs = "radio address " + first->insideAddress() + " port " + std::to_string(port) +
                                 ": in use by " + std::string(program_invocation_short_name) + " (pid " +
                                 std::to_string(::getpid()) +
                                 ", this program): one program at a time may update or verify a radio; wait "
                                 "until it ends, or end it";
    b.link.open();
    EXPECT_FALSE(b.link.hasSocket());
    EXPECT_FALSE(b.link.ethernetLink().hasSocket()) << "a socket was made for a radio another link holds";
    EXPECT_EQ(b.link.portProblem(), heldByUs);
    EXPECT_EQ(b.view.logText, "Using Ethernet Interface \r\n " + heldByUs + "\r\n");
    EXPECT_TRUE(b.view.alerts.empty());
    EXPECT_TRUE(b.view.messages.empty());
    const std::uint8_t start[] = {'Z', 'Z', '\r'};
    b.link.send(start, 3);

    // Once the first link is closed, the second takes the radio.
    a.link.close();
    EXPECT_FALSE(a.link.radioLock().held());
    b.view.logText.clear();
    b.link.open();
    ASSERT_TRUE(b.link.hasSocket()) << b.view.logText;
    EXPECT_TRUE(b.link.radioLock().held());

    // A socket kept from a run that did not end through close, aimed at
    // another radio: the lock goes with it, and the first radio is free.
    b.settings.ipAddress = second->insideAddress();
    b.link.open();
    ASSERT_TRUE(b.link.hasSocket()) << b.view.logText;
    a.link.open();
    EXPECT_TRUE(a.link.hasSocket()) << a.view.logText;
    a.settings.ipAddress = second->insideAddress();
    a.link.open();
    EXPECT_FALSE(a.link.hasSocket());
    EXPECT_NE(a.link.portProblem().find("this program): one program at a time"), std::string::npos)
        << a.link.portProblem();
    b.link.close();
    a.link.close();

    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    ASSERT_TRUE(radio.get());
    EXPECT_EQ(received, std::vector<std::string>{"?V\r"}) << "the refused link reached the radio";
}

TEST(RadioLinkEthernet, ALockFolderOthersCouldChangeRefusesTheOpen)
{
    std::string whyNot;
    auto ns = NetNamespace::create(whyNot);
    if (!ns) GTEST_SKIP() << whyNot;
    TempDir locks;
    const std::string folder = RadioLock::folderPath(locks.path());
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    LinkToARadio l(locks.path());
    l.settings.ipAddress = ns->insideAddress();
    l.settings.udpPort = 40000 + ((::getpid() + 6) % 20000);
    l.link.open();
    EXPECT_FALSE(l.link.hasSocket());
    EXPECT_EQ(l.link.portProblem(),
              "radio address " + ns->insideAddress() + " port " + std::to_string(l.settings.udpPort) +
                  ": the lock that keeps other programs from this radio could not be "
                  "taken: " +
                  folder +
                  ": others may change it (mode 777), so a lock there keeps nobody out: "
                  "make it private (chmod 700) or remove it");
}

TEST(RadioLinkEthernet, EverythingIgnoredRunIsNotCalledACommFailure)
{
    // Errors ignored: the version reply is never identified, yet it is a reply.
    std::string whyNot;
    auto ns = NetNamespace::create(whyNot);
    if (!ns) GTEST_SKIP() << whyNot;
    LinkedRun r;
    r.engine.setIgnoreErrors(1);
    r.settings.serialActive = false;
    r.settings.ethernetActive = true;
    r.settings.ipAddress = ns->insideAddress();
    r.settings.udpPort = 40000 + ((::getpid() + 1) % 20000);
    r.view.nextFile = ChosenFile{r.dir.write("720-fw.ruf", File720), "720-fw.ruf"};
    std::atomic<bool> stop{false};
    const int port = r.settings.udpPort;
    std::atomic<bool> ready{false};
    auto radio = ns->startInside([&] {
        UdpPeer peer("0.0.0.0", port);
        ready = true;
        while (peer.ok() && !stop) {
            auto d = peer.receive(50);
            if (d)
                peer.sendTo(d->address, d->port, d->bytes.substr(2) == "?V\r" ? "VER 1234 720\r" : "READY\r");
        }
    });
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    r.engine.runUpdate();
    ASSERT_TRUE(r.loop.runUntil([&] { return !r.view.notices.empty(); }, 5000));
    EXPECT_EQ(r.view.notices, std::vector<Notice>{Notice::UncheckedDone});
    EXPECT_FALSE(r.loop.timerRunning(VersionTimerId));
    stop = true;
    ASSERT_TRUE(radio.get());
}

TEST(RadioLinkEthernet, FirstOpenWithTheStartValuesSaysWhyItHasNoSocket)
{
    // The settings equal what the link remembers at program start; that is
    // no reason to stay silent without a socket.
    PollEventLoop loop{PollEventLoop::TimeBase::Real};
    FakeOperatorView view;
    Settings settings;
    settings.serialActive = false;
    settings.ethernetActive = true;
    settings.ipAddress = "0.0.0.0";
    settings.udpPort = 1;
    RadioLink link(loop, settings, view);
    link.open();
    EXPECT_FALSE(link.hasSocket());
    EXPECT_FALSE(link.ethernetLink().hasSocket());
    // Port 1 is refused to a user without the right to bind it; where it
    // is not, the address is refused as no radio's.
    const bool portOneBindable = [] {
        UdpPeer probe("0.0.0.0", 1);
        return probe.ok();
    }();
    if (portOneBindable)
        EXPECT_EQ(
            link.portProblem(),
            "radio address 0.0.0.0: stands for this machine, not for a radio; give the radio's own address");
    else
        EXPECT_EQ(link.portProblem().rfind(
                      "UDP port 1: no socket could be made: Permission denied; ports below ", 0),
                  0u)
            << link.portProblem();
    EXPECT_EQ(view.logText.rfind("Using Ethernet Interface \r\n " + link.portProblem() + "\r\n", 0), 0u)
        << view.logText;
}

TEST(RadioLinkEthernet, SocketErrorBoxesNeverStack)
{
    // Nobody listens at the radio's address: every datagram bounces, and
    // Linux reports each bounce as a failed receive.
    std::string whyNot;
    auto ns = NetNamespace::create(whyNot);
    if (!ns) GTEST_SKIP() << whyNot;
    PollEventLoop loop{PollEventLoop::TimeBase::Real};
    FakeOperatorView view;
    Settings settings;
    settings.serialActive = false;
    settings.ethernetActive = true;
    settings.ipAddress = ns->insideAddress();
    settings.udpPort = 40000 + ((::getpid() + 2) % 20000);
    RadioLink link(loop, settings, view);
    RecordingSink sink;
    TempDir dir;
    CommsLog log(loop);
    log.open(dir.file("comms.txt"));
    link.attach(sink, log);
    link.open();
    ASSERT_TRUE(link.hasSocket());
    std::size_t alertsWhileOpen = 0;
    view.whileModal = [&] {
        const std::uint8_t b[] = {'x'};
        for (int i = 0; i < 3; ++i) {
            link.send(b, 1);
            loop.runUntil([] { return false; }, 100);
        }
        alertsWhileOpen = view.alerts.size();
    };
    const std::uint8_t b[] = {'x'};
    link.send(b, 1);
    ASSERT_TRUE(loop.runUntil([&] { return !view.alerts.empty(); }, 3000));
    EXPECT_EQ(alertsWhileOpen, 1u);
    EXPECT_EQ(view.alerts.front(), "Windows Socket Error occurred");
    link.close();
    log.close();
    // Every failed receive is in the trace, the ones without a box too.
    const std::string comms = readFile(dir.file("comms.txt"));
    std::size_t traced = 0;
    for (std::size_t at = comms.find("[[ethernet link receive failed, error 111]]"); at != std::string::npos;
         at = comms.find("[[ethernet link receive failed, error 111]]", at + 1))
        ++traced;
    EXPECT_GE(traced, 2u);
    EXPECT_TRUE(sink.deliveries.empty());
}

// A settings value or address the link must not use: the open logs why,
// leaves no socket, and tries again (saying so again) at the next run.
struct RefusedEthernetCase {
    const char* what;
    std::string address;
    int udpPort;
    int passcode;
    std::string reason;  // whole, or (ending in "(") its start
};

bool reasonMatches(const std::string& got, const std::string& want)
{
    return want.back() == '(' ? got.rfind(want, 0) == 0 : got == want;
}

TEST(RadioLinkEthernet, RefusedSettingsEndTheOpenWithTheReasonAndNoSocket)
{
    // A radio the link may use, for the socket of an earlier run: the far
    // end of a namespace's pair. Without one, the refusals are checked from
    // a link that has no socket yet.
    std::string whyNot;
    const auto ns = NetNamespace::create(whyNot);
    int port = 0;  // free for the link once the spare socket is gone
    {
        UdpPeer spare("0.0.0.0");
        ASSERT_TRUE(spare.ok());
        port = spare.port();
    }
    const std::string anyHost = ", which any host can answer from; give the radio's own address";
    const std::string ownPackets =
        "a radio (the run would take its own packets for the radio's answers); give the radio's own address";
    std::vector<RefusedEthernetCase> cases = {
        {"unresolvable name", "radio..invalid", port, 0,
         "radio address radio..invalid: the name does not resolve ("},
        {"limited broadcast", "255.255.255.255", port, 0,
         "radio address 255.255.255.255: a broadcast address" + anyHost},
        {"multicast", "224.0.0.9", port, 0, "radio address 224.0.0.9: a multicast address" + anyHost},
        {"loopback", "127.0.0.1", port, 0,
         "radio address 127.0.0.1: a loopback address, which stands for this machine, not for " + ownPackets},
        {"loopback, the last address", "127.255.255.255", port, 0,
         "radio address 127.255.255.255: a loopback address, which stands for this machine, not for " +
             ownPackets},
        {"the wildcard", "0.0.0.0", port, 0,
         "radio address 0.0.0.0: stands for this machine, not for a radio; give the radio's own address"},
        {"UDP port above 16 bits", "203.0.113.77", 70000, 0, "UDP port 70000: outside 0 to 65535"},
        {"negative UDP port", "203.0.113.77", -5, 0, "UDP port -5: outside 0 to 65535"},
        {"passcode above 16 bits", "203.0.113.77", port, 70000, "passcode 70000: outside 0 to 65535"},
        {"passcode 65536", "203.0.113.77", port, 65536, "passcode 65536: outside 0 to 65535"},
        {"negative passcode", "203.0.113.77", port, -1, "passcode -1: outside 0 to 65535"},
    };
    // This machine's own interface addresses, loopback's aside, and the
    // host ends of other tests' namespaces, which come and go meanwhile
    // (this test's own stays till its end).
    for (const LocalSubnet& own : localSubnets()) {
        if ((own.address >> 24) == 127) continue;
        if (own.interface.rfind("ovh", 0) == 0 && !(ns && own.interface == ns->hostInterface())) continue;
        in_addr a{};
        a.s_addr = htonl(own.address);
        const std::string text = ::inet_ntoa(a);
        cases.push_back({"an address of this machine", text, port, 0,
                         "radio address " + text + ": an address of this machine (interface " +
                             own.interface + "), not of " + ownPackets});
    }
    for (const RefusedEthernetCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + c.address);
        PollEventLoop loop{PollEventLoop::TimeBase::Real};
        FakeOperatorView view;
        Settings settings;
        settings.serialActive = false;
        settings.ethernetActive = true;
        RadioLink link(loop, settings, view);
        if (ns) {
            // A socket left from a run that did not end through close goes too.
            settings.ipAddress = ns->insideAddress();
            settings.udpPort = port;
            settings.passcode = 65535;
            link.open();
            ASSERT_TRUE(link.hasSocket()) << view.logText;
            EXPECT_EQ(link.portProblem(), "");
        }

        settings.ipAddress = c.address;
        settings.udpPort = c.udpPort;
        settings.passcode = c.passcode;
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            view.logText.clear();
            link.open();
            EXPECT_FALSE(link.hasSocket());
            EXPECT_FALSE(link.ethernetLink().hasSocket());
            EXPECT_TRUE(reasonMatches(link.portProblem(), c.reason)) << link.portProblem();
            EXPECT_EQ(view.logText, "Using Ethernet Interface \r\n " + link.portProblem() + "\r\n");
            // An address that cannot be used shows the socket error box
            // with the reason in it; a number out of range only says why.
            if (c.reason.rfind("radio address ", 0) == 0) {
                EXPECT_EQ(view.alerts.size(), static_cast<std::size_t>(run));
                EXPECT_EQ(view.boxReasons.back(), link.portProblem());
            } else {
                EXPECT_TRUE(view.alerts.empty());
            }
        }
        for (const std::string& alert : view.alerts) EXPECT_EQ(alert, "Windows Socket Error occurred");
        EXPECT_TRUE(view.messages.empty());
    }
}

// The directed broadcast address of the /30 that holds `address`.
std::string broadcastOfSlash30(const std::string& address)
{
    in_addr a{};
    EXPECT_NE(::inet_aton(address.c_str(), &a), 0);
    a.s_addr = htonl(ntohl(a.s_addr) | 3u);
    return ::inet_ntoa(a);
}

TEST(RadioLinkEthernet, AThirdHostNeverAnswersForARadioAtASharedOrUnknownAddress)
{
    // A host on the radio's network answers every datagram, from any port,
    // as a radio would. Where the radio's address is not one host's, the run
    // must not start, and what that host sends must never reach the run.
    std::string whyNot;
    auto ns = NetNamespace::create(whyNot);
    if (!ns) GTEST_SKIP() << whyNot;
    const std::string subnetBroadcast = broadcastOfSlash30(ns->hostAddress());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {subnetBroadcast, "radio address " + subnetBroadcast + ": the broadcast address of the subnet of " +
                              ns->hostInterface() +
                              ", which any host on it can answer from; give the radio's own address"},
        {"255.255.255.255",
         "radio address 255.255.255.255: a broadcast address, which any host can answer from; "
         "give the radio's own address"},
        {"radio-bench-7.invalid", "radio address radio-bench-7.invalid: the name does not resolve ("},
    };
    int offset = 3;
    for (const auto& [address, reason] : cases) {
        SCOPED_TRACE(address);
        LinkedRun r;
        r.settings.serialActive = false;
        r.settings.ethernetActive = true;
        r.settings.ipAddress = address;
        r.settings.udpPort = 40000 + ((::getpid() + offset++) % 20000);
        r.view.nextFile = ChosenFile{r.dir.write("740-fw.ruf", File720), "740-fw.ruf"};

        std::atomic<bool> stop{false};
        std::atomic<int> heard{0};
        std::atomic<bool> ready{false};
        const int port = r.settings.udpPort;
        const std::string target = ns->hostAddress();
        auto stranger = ns->startInside([&] {
            UdpPeer listener("0.0.0.0", port);  // what reaches the radio's port from the run
            UdpPeer sender("0.0.0.0", 0);
            ready = true;
            if (!listener.ok() || !sender.ok()) return;
            while (!stop) {
                (void)sender.sendTo(target, port, "VER 1234 740\r");
                (void)sender.sendTo(target, port, "READY\r");
                if (listener.receive(5)) ++heard;
            }
        });
        while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        r.engine.runUpdate();
        r.loop.runUntil([] { return false; }, 200);
        stop = true;
        ASSERT_TRUE(stranger.get());

        EXPECT_TRUE(reasonMatches(r.link.portProblem(), reason)) << r.link.portProblem();
        EXPECT_NE(r.view.logText.find("Using Ethernet Interface \r\n " + r.link.portProblem() + "\r\n"),
                  std::string::npos)
            << r.view.logText;
        EXPECT_FALSE(r.link.hasSocket());
        EXPECT_EQ(r.engine.run().busy, 0);
        EXPECT_FALSE(r.loop.timerRunning(VersionTimerId));  // no query, so no wait for its answer
        EXPECT_TRUE(r.view.notices.empty());
        EXPECT_EQ(r.view.logText.find("VER"), std::string::npos);
        EXPECT_EQ(heard.load(), 0);
    }
}

// Makers that fail as the system does when a process is out of descriptors
// or threads; the guard puts the system's back.
std::atomic<int> eventFdsBeforeFailure{0};

int eventFdUntilExhausted()
{
    if (eventFdsBeforeFailure.fetch_sub(1) > 0) return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    errno = EMFILE;
    return -1;
}

int noThreads(std::thread&, std::function<void()>) { return EAGAIN; }

struct ResourceFaults {
    ResourceFaults(int eventFds, bool threads) : threadsToo(!threads)
    {
        eventFdsBeforeFailure = eventFds;
        oldEventFd = serial::posix::exchangeEventFdMaker(eventFdUntilExhausted);
        if (threadsToo) oldThread = serial::posix::exchangeThreadStarter(noThreads);
    }
    ~ResourceFaults()
    {
        (void)serial::posix::exchangeEventFdMaker(oldEventFd);
        if (threadsToo) (void)serial::posix::exchangeThreadStarter(oldThread);
    }
    bool threadsToo;
    serial::posix::EventFdMaker oldEventFd = nullptr;
    serial::posix::ThreadStarter oldThread = nullptr;
};

int nextFreeDescriptor()
{
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(fd);
    return fd;
}

struct ResourceCase {
    const char* what;
    int eventFds;  // wake-up descriptors made before they run out
    bool threads;  // a listener thread can be started
    std::string words;
};

TEST(RadioLinkSerial, APortWhoseResourcesCannotBeMadeIsRefusedAtOnceWithTheReason)
{
    const std::vector<ResourceCase> cases = {
        {"no wake-up descriptor at all", 0, true, "Too many open files"},
        {"the device's second wake-up", 1, true, "Too many open files"},
        {"the listener's stop signal", 2, true, "Too many open files"},
        {"no listener thread", 100, false, "Resource temporarily unavailable"},
    };
    for (const ResourceCase& c : cases) {
        SCOPED_TRACE(c.what);
        SerialLinkOnPty s;
        if (!s.pty.failure().empty()) GTEST_SKIP() << s.pty.failure();
        const int freeBefore = nextFreeDescriptor();
        {
            ResourceFaults faults(c.eventFds, c.threads);
            s.link.open();
        }
        const std::string reason = s.pty.slavePath() + ": could not be opened: " + c.words;
        EXPECT_EQ(s.link.portProblem(), reason);
        EXPECT_EQ(s.view.messages, std::vector<std::string>{"I CAN'T|That PORT is not available "});
        EXPECT_NE(s.view.logText.find(" " + reason + "\r\n"), std::string::npos) << s.view.logText;
        EXPECT_FALSE(s.link.serialPort().isOpen());
        EXPECT_FALSE(s.link.serialPort().listenerRunning());
        EXPECT_EQ(nextFreeDescriptor(), freeBefore) << "the failed open left a descriptor behind";

        // With its resources back, the next run opens the same port.
        s.view.messages.clear();
        s.link.open();
        EXPECT_TRUE(s.link.serialPort().isOpen());
        EXPECT_EQ(s.link.portProblem(), "");
        EXPECT_TRUE(s.view.messages.empty());
        s.link.close();
    }
}

}  // namespace
