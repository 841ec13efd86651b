// Late, doubled and lost datagrams end to end: orvane-flash-cli against
// radio-sim over UDP, the radio in a network namespace of the test's own,
// behind a relay that owns the radio's address and doubles or drops chosen
// datagrams either way. Each case checks the exit status, the lines of
// comms.txt that tell what happened, and radio-sim's flash: a run that
// succeeds leaves the whole file there, any other wrote nothing wrong.
//
// The kernel's netem queueing discipline would double and drop datagrams by
// chance instead; where the sch_netem module is there, one more case runs a
// few updates over a veth pair with netem on both ends. Without it (a
// kernel without modules, say) that case is skipped and says so.

#include "support/ChildProcess.h"
#include "support/FlashCheck.h"
#include "support/SimulatedRadio.h"
#include "support/TempDir.h"
#include "support/UdpRadio.h"
#include "support/UdpRelay.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <sstream>

namespace orvane::e2e {
namespace {

constexpr int RunLimitMs = 70000;
constexpr int Passcode = 0x0BAD;

std::string hexByte(unsigned value)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// A ':' data record of 16 bytes at address, its last byte chosen so that its
// checksum is `checksum`.
std::string recordWithChecksum(unsigned address, unsigned seed, unsigned checksum)
{
    unsigned data[16];
    unsigned sum = 16 + (address >> 8) + (address & 0xFF);
    for (unsigned i = 0; i < 15; ++i) {
        data[i] = (seed * 37 + i * 101 + 7) & 0xFF;
        sum += data[i];
    }
    data[15] = (0x200 - checksum - sum) & 0xFF;
    std::string line = ":10" + hexByte(address >> 8) + hexByte(address) + "00";
    for (unsigned b : data) line += hexByte(b);
    return line + hexByte(checksum) + "\r\n";
}

// A 740 file: the erase, the extended address, 40 records of 16 bytes from
// 0x8000 whose checksums differ from their neighbours' except records 20 and
// 21, which share one. Datagram n of the run: 1 the version query, 2 the
// start command, 3 the erase, 4 the extended address, 4 + k record k; the
// radio's answers are numbered alike.
std::string fileWithAlikePair()
{
    std::string file = "; 740 update with two neighbouring records of one checksum\r\n#M740\r\n#E000100\r\n"
                       ":020000020000FC\r\n";
    for (unsigned k = 1; k <= 40; ++k) {
        const unsigned checksum = k == 21 ? 20 * 5 + 1 : k * 5 + 1;
        file += recordWithChecksum(0x8000 + (k - 1) * 16, k, checksum);
    }
    return file + ":00000001FF\r\n";
}

constexpr int RecordDatagram(int k) { return 4 + k; }

int countOf(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct LinkFault {
    const char* name;
    UdpRelay::Tamper answers;          // the radio's answers on their way back
    UdpRelay::TamperToRadio requests;  // the utility's datagrams on their way to the radio
    std::vector<std::string> simArgs;
    int expectedStatus;
    std::vector<std::string> traceLines;  // comms.txt holds each
    int packetsSent;                      // " R< " lines, or -1: not checked
};

void PrintTo(const LinkFault& f, std::ostream* os) { *os << f.name; }

std::vector<UdpRelay::Datagram> same(const std::string& a) { return {{a, false}}; }
std::vector<UdpRelay::Datagram> twice(const std::string& a) { return {{a, false}, {a, false}}; }

class UdpLateAnswers : public ::testing::TestWithParam<LinkFault> {
protected:
    test::TempDir temp_;
};

TEST_P(UdpLateAnswers, NoSuccessWithoutTheWholeFile)
{
    const LinkFault& fault = GetParam();
    std::string whyNot;
    const test::NetNamespace* ns = sharedNamespace(whyNot);
    if (ns == nullptr) GTEST_SKIP() << whyNot;
    const std::string file = temp_.write("740-alike.ruf", fileWithAlikePair());
    const ExpectedFlash expected = expectedFlash(file);
    ASSERT_EQ(expected.dataRecords, 40);

    std::vector<std::string> args = {"--model", "740"};
    args.insert(args.end(), fault.simArgs.begin(), fault.simArgs.end());
    auto radio = SimulatedRadio::onUdp(ns->name(), "127.0.0.1", 0, Passcode, args, temp_.path(), whyNot);
    ASSERT_TRUE(radio) << whyNot;
    const int port = freeUdpPort();
    auto relay = UdpRelay::start(*ns, port, radio->udpPort(), fault.answers, whyNot, fault.requests);
    ASSERT_TRUE(relay) << whyNot;

    const RunResult run = runCli({"update", file, "--udp", ns->insideAddress(), "--udp-port",
                                  std::to_string(port), "--passcode", std::to_string(Passcode)},
                                 temp_.path(), RunLimitMs);
    relay.reset();
    const std::string comms = test::readFile(temp_.file("comms.txt"));
    EXPECT_EQ(run.status, fault.expectedStatus) << run.out << run.err << comms;
    for (const std::string& line : fault.traceLines)
        EXPECT_NE(comms.find(line), std::string::npos) << line << "\n" << comms;
    if (fault.packetsSent >= 0) {
        EXPECT_EQ(countOf(comms, " R< "), fault.packetsSent) << comms;
    }
    ASSERT_TRUE(radio->stop().has_value());
    if (run.status == 0) {
        EXPECT_EQ(flashDifference(expected, radio->flashImage(), radio->flashBase()), "")
            << "a run reported as successful must leave the whole file in the flash";
    } else {
        EXPECT_EQ(flashWrongByte(expected, radio->flashImage(), radio->flashBase()), "");
    }
}

const std::string Done = "[[END OF ACTION FailureFlag=0 Total Errors=0]]";
const std::string LateInQuiet = "came while no answer was awaited: ignored]]";
// ?V, ZZ, the erase, the extended address, 40 records: each once.
constexpr int EachOnce = 4 + 40;

const LinkFault Faults[] = {
    // The case that ended in success with record 21 missing: its neighbour's
    // echo doubled, its own datagram lost.
    {"AlikeNeighboursEchoDoubledNextLost",
     [](const std::string& a, int n) { return n == RecordDatagram(20) ? twice(a) : same(a); },
     [](const std::string& d, int n) {
         return n == RecordDatagram(21) ? std::vector<std::string>{} : std::vector<std::string>{d};
     },
     {},
     0,
     {"[[QUIET WAIT the next packet is answered as the last one was", LateInQuiet,
      "[[NO ANSWER in 5000 ms: the packet is sent again (send 2 of 8)]]", Done},
     EachOnce + 1},
    // A doubled echo of a record whose neighbour differs: the second is late,
    // not a wrong echo for every record after it.
    {"OneEchoDoubled",
     [](const std::string& a, int n) { return n == RecordDatagram(10) ? twice(a) : same(a); },
     {},
     {},
     0,
     {"[[LATE ANSWER the echo 33 belongs to an earlier packet: still waiting for this packet's own answer]]",
      Done},
     EachOnce},
    // Every answer twice: the version line, READY, the erase's, each echo.
    {"EveryAnswerDoubled",
     [](const std::string& a, int) { return twice(a); },
     {},
     {},
     0,
     {"[[LATE ANSWER the version line belongs", "[[LATE ANSWER READY belongs", LateInQuiet, Done},
     EachOnce},
    // A record's datagram doubled (the radio writes it twice, answers twice)
    // and another lost.
    {"RecordDoubledAnotherLost",
     {},
     [](const std::string& d, int n) {
         if (n == RecordDatagram(7)) return std::vector<std::string>{d, d};
         if (n == RecordDatagram(30)) return std::vector<std::string>{};
         return std::vector<std::string>{d};
     },
     {},
     0,
     {"[[LATE ANSWER the echo", "[[NO ANSWER in 5000 ms", Done},
     EachOnce + 1},
    // The erase doubled, the radio taking 300 ms for each: it erases twice
    // before anything is written, and its second answer comes during the
    // quiet wait after the erase.
    {"EraseDoubled",
     {},
     [](const std::string& d, int n) {
         return n == 3 ? std::vector<std::string>{d, d} : std::vector<std::string>{d};
     },
     {"--erase-ms", "300"},
     0,
     {"[[QUIET WAIT after the erase", "[[LATE ANSWER 'E' " + LateInQuiet, Done},
     EachOnce},
};

INSTANTIATE_TEST_SUITE_P(Relay, UdpLateAnswers, ::testing::ValuesIn(Faults),
                         [](const auto& info) { return std::string(info.param.name); });

// --- netem --------------------------------------------------------------------------

TEST(UdpNetem, DoublingAndLossByTheKernel)
{
    std::string whyNot;
    const test::NetNamespace* ns = sharedNamespace(whyNot);
    if (ns == nullptr) GTEST_SKIP() << whyNot;
    std::string output;
    const int added = test::runProgram(
        {"tc", "qdisc", "add", "dev", ns->hostInterface(), "root", "netem", "duplicate", "20%", "loss", "3%"},
        &output);
    if (added != 0)
        GTEST_SKIP() << "netem is not available here (tc: " << output
                     << "); the relay cases double and drop datagrams instead";
    struct Remove {
        const test::NetNamespace* ns;
        ~Remove() { (void)test::runProgram({"tc", "qdisc", "del", "dev", ns->hostInterface(), "root"}); }
    } remove{ns};
    ASSERT_EQ(ns->runCommand({"tc", "qdisc", "add", "dev", ns->insideInterface(), "root", "netem",
                              "duplicate", "20%", "loss", "3%"}),
              0);
    test::TempDir temp;
    const std::string file = temp.write("740-alike.ruf", fileWithAlikePair());
    const ExpectedFlash expected = expectedFlash(file);
    int succeeded = 0;
    for (int round = 0; round < 3; ++round) {
        const int port = freeUdpPort();
        auto radio = SimulatedRadio::onUdp(ns->name(), ns->insideAddress(), port, Passcode,
                                           {"--model", "740"}, temp.path(), whyNot);
        ASSERT_TRUE(radio) << whyNot;
        const RunResult run = runCli({"update", file, "--udp", ns->insideAddress(), "--udp-port",
                                      std::to_string(port), "--passcode", std::to_string(Passcode)},
                                     temp.path(), RunLimitMs);
        ASSERT_TRUE(radio->stop().has_value());
        if (run.status == 0) {
            ++succeeded;
            EXPECT_EQ(flashDifference(expected, radio->flashImage(), radio->flashBase()), "");
        } else {
            EXPECT_EQ(flashWrongByte(expected, radio->flashImage(), radio->flashBase()), "");
        }
    }
    std::printf("netem: %d of 3 updates succeeded, each with the whole file\n", succeeded);
}

}  // namespace
}  // namespace orvane::e2e
