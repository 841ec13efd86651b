// Faults end to end: orvane-flash-cli against radio-sim told to misbehave, on
// a pseudo-terminal (directly, or through a relay that tampers with the
// answers on the wire) and over UDP to a radio in its own network namespace;
// malformed update files and a damaged update.ini. Every case asserts the exit status, a line of comms.txt
// that tells what happened, and the radio's flash afterwards. Across all of them: a run reported as
// successful leaves exactly the file's data in the flash, and no run writes a byte the file does not hold.
//
// A silent radio costs the run its whole retry time (eight sends, 5 s apart);
// the case that waits it out mid-run is instantiated as Slow/ so that CTest
// can run it apart (a radio that hangs up ends the run at once). The others recover or fail within 10 s. A table
// of every case with its time from fault to end is printed at the end.

#include "support/FlashCheck.h"
#include "support/PtyRelay.h"
#include "support/Samples.h"
#include "support/SimulatedRadio.h"
#include "support/TempDir.h"
#include "support/UdpRadio.h"
#include "support/UdpRelay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::e2e {
namespace {

constexpr int RunLimitMs = 70000;            // above the longest failure: 8 sends, 5 s apart
constexpr double IdleCpuLimitSeconds = 2.0;  // a run waiting on its timers must not spin

const char* const Sample = "740-sample.ruf";

// --- The summary table -------------------------------------------------------

struct Row {
    std::string name;
    std::string expected;
    int status;
    double faultToEnd;
    double cpu;
    bool passed;
};

std::vector<Row>& rows()
{
    static std::vector<Row> all;
    return all;
}

class SummaryTable : public testing::Environment {
public:
    void TearDown() override
    {
        if (rows().empty()) return;
        int passed = 0;
        double worst = 0;
        // Time from fault to end: from radio-sim's exit for a hang-up, from
        // the radio's start when it starts late, else the whole run (which
        // takes milliseconds without the fault).
        std::printf("\n%-44s %-10s %6s %14s %8s %s\n", "fault case", "expected", "status", "fault to end s",
                    "cpu s", "result");
        for (const Row& row : rows()) {
            std::printf("%-44s %-10s %6d %14.3f %8.3f %s\n", row.name.c_str(), row.expected.c_str(),
                        row.status, row.faultToEnd, row.cpu, row.passed ? "pass" : "FAIL");
            passed += row.passed ? 1 : 0;
            worst = std::max(worst, row.faultToEnd);
        }
        std::printf("%d of %zu fault cases passed; worst time from fault to end %.3f s\n\n", passed,
                    rows().size(), worst);
    }
};

[[maybe_unused]] testing::Environment* const summary = testing::AddGlobalTestEnvironment(new SummaryTable);

// --- The fixture -------------------------------------------------------------

class FaultTest : public testing::Test {
protected:
    void SetUp() override
    {
        file_ = copySample(Sample, temp_.path());
        expected_ = expectedFlash(file_);
        ASSERT_GT(expected_.dataRecords, 0);
    }

    void TearDown() override
    {
        if (!row_) return;
        row_->passed = !HasFailure();
        rows().push_back(*row_);
    }

    // Enters the case in the summary table.
    void record(const std::string& expected, const RunResult& run)
    {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info->name();
        if (const char* param = info->value_param(); param != nullptr && name.find('/') != std::string::npos)
            name = name.substr(name.find('/') + 1);
        if (std::string(info->test_suite_name()).rfind("Slow/", 0) == 0) name += " (slow)";
        row_ = Row{name, expected, run.status, run.faultToEndSeconds, run.cpuSeconds, false};
    }

    [[nodiscard]] std::string trace() const { return test::readFile(temp_.file("comms.txt")); }

    // Stops the radio (its flash is saved) and checks what the flash holds
    // against how the run ended.
    void expectNothingLost(const RunResult& run, SimulatedRadio& radio, const ExpectedFlash& expected)
    {
        ASSERT_TRUE(radio.stop().has_value());
        if (run.status == 0) {
            EXPECT_EQ(flashDifference(expected, radio.flashImage(), radio.flashBase()), "")
                << "a run reported as successful must leave the whole file in the flash";
        } else {
            EXPECT_EQ(flashWrongByte(expected, radio.flashImage(), radio.flashBase()), "");
        }
    }

    // ORVANE_E2E_RADIO_LATENCY_MS, when set, delays every answer of the
    // radio by that much, to repeat the cases with other timing.
    std::unique_ptr<SimulatedRadio> ptyRadio(std::vector<std::string> args)
    {
        if (const char* latency = std::getenv("ORVANE_E2E_RADIO_LATENCY_MS");
            latency != nullptr && *latency != '\0')
            args.insert(args.end(), {"--latency", latency});
        std::string whyNot;
        auto radio = SimulatedRadio::onPty(args, temp_.path(), whyNot);
        if (!radio) ADD_FAILURE() << whyNot;
        return radio;
    }

    test::TempDir temp_;
    std::string file_;
    ExpectedFlash expected_;
    std::optional<Row> row_;
};

// The packet sent last and how many times it went out in a row.
std::pair<std::string, int> lastPacketSends(const std::string& trace)
{
    std::istringstream lines(trace);
    std::string line;
    std::string last;
    int count = 0;
    while (std::getline(lines, line)) {
        const std::size_t at = line.find(" R< ");
        if (at == std::string::npos) continue;
        std::string packet = line.substr(at + 4);
        while (!packet.empty() && (packet.back() == '\r' || packet.back() == ' ')) packet.pop_back();
        count = packet == last ? count + 1 : 1;
        last = packet;
    }
    return {last, count};
}

// --- Faults of the radio -----------------------------------------------------

enum class Command { Update, Verify };

struct RadioFault {
    const char* name;
    Command command;
    std::vector<std::string> simArgs;
    int expectedStatus;
    const char* traceLine;  // comms.txt holds it
    bool deadRadio;         // the run ends at the retry limit: the last packet went out eight times
    bool hangup;            // the fault is radio-sim closing the link, which ends the run at once
};

void PrintTo(const RadioFault& fault, std::ostream* out) { *out << fault.name; }

class RadioFaultTest : public FaultTest, public testing::WithParamInterface<RadioFault> {};

TEST_P(RadioFaultTest, EndsAsExpected)
{
    const RadioFault& fault = GetParam();
    std::vector<std::string> args = {"--model", "740"};
    args.insert(args.end(), fault.simArgs.begin(), fault.simArgs.end());
    if (fault.command == Command::Verify) {
        // The radio holds the file already; the verify must leave it so.
        const std::string preload = temp_.file("preload.bin");
        ASSERT_TRUE(writeImage(expected_, preload, 0));
        args.insert(args.end(), {"--flash-in", preload});
    }
    auto radio = ptyRadio(args);
    ASSERT_TRUE(radio);

    SimulatedRadio* watched = radio.get();
    const RunResult run = runCliWatching(
        {fault.command == Command::Update ? "update" : "verify", file_, "--port", radio->device()},
        temp_.path(), RunLimitMs, [&] { return !fault.hangup || !watched->running(); });
    record("exit " + std::to_string(fault.expectedStatus), run);

    EXPECT_EQ(run.status, fault.expectedStatus) << run.out << run.err << radio->diagnostics();
    const std::string comms = trace();
    EXPECT_NE(comms.find(fault.traceLine), std::string::npos) << comms;
    if (fault.expectedStatus == 2) {
        // The failure's notice, or the one for a radio nothing was written to.
        EXPECT_NE(run.out.find("Error Encountered: Communication with the radio has failed"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(comms.find("END OF ACTION"), std::string::npos) << comms;
        EXPECT_LT(run.cpuSeconds, IdleCpuLimitSeconds) << "the run spun while it waited";
    }
    if (fault.deadRadio) {
        const auto [packet, sends] = lastPacketSends(comms);
        EXPECT_EQ(sends, 8) << packet << "\n" << comms;
    }
    if (fault.hangup) {
        // The far end's hang-up ends the run at once, with its reason told
        // once: the last packet went out once, no time-out came.
        const std::string reason = "the serial line hung up: the radio's cable or adapter was disconnected";
        EXPECT_NE(comms.find(reason), std::string::npos) << comms;
        EXPECT_EQ(comms.find(reason), comms.rfind(reason)) << comms;
        EXPECT_EQ(comms.find("[[NO ANSWER"), std::string::npos) << comms;
        EXPECT_EQ(lastPacketSends(comms).second, 1) << comms;
    }
    expectNothingLost(run, *radio, expected_);
}

// Frames of an update of the sample: 1 "?V", 2 "ZZ", 3 'E', 4 'A', then the
// records; checksum echoes count from the first record.
const std::vector<RadioFault> QuickFaults = {
    {"HangupAtVersionQuery", Command::Update, {"--hangup-after", "1"}, 2, " R< 3f 56 0d", false, true},
    {"SilentRadio",
     Command::Update,
     {"--drop-reply", "1,2,3,4,5,6,7,8,9,10"},
     2,
     " R< 3f 56 0d",
     false,
     false},
    {"WrongModelAnswers", Command::Update, {"--model", "810"}, 3, " R< 3f 56 0d", false, false},
    {"GarbageForVersionQuery",
     Command::Update,
     {"--garbage", "1"},
     0,
     "I didn't understand the response",
     false,
     false},
    {"GarbageForRecord",
     Command::Update,
     {"--garbage", "6"},
     0,
     "I didn't understand the response",
     false,
     false},
    {"DroppedEcho",
     Command::Update,
     {"--drop-reply", "6"},
     0,
     "[[END OF ACTION FailureFlag=0 Total Errors=0]]",
     false,
     false},
    {"WrongEchoOnce",
     Command::Update,
     {"--corrupt-echo", "2"},
     0,
     "[[END OF ACTION FailureFlag=0 Total Errors=0]]",
     false,
     false},
    {"WrongEchoThreeTimes",
     Command::Update,
     {"--corrupt-echo", "2,3,4"},
     0,
     "[[END OF ACTION FailureFlag=0 Total Errors=0]]",
     false,
     false},
    {"WrongEchoFourTimes",
     Command::Update,
     {"--corrupt-echo", "2,3,4,5"},
     1,
     "[[End of Processing 1 Checksum Errors Encountered.",
     false,
     false},
    // At 2400 baud the answers arrive a byte every 4 ms, each byte on its own.
    {"RepliesByteByByte",
     Command::Update,
     {"--baud", "2400", "--latency", "3"},
     0,
     "[[END OF ACTION FailureFlag=0 Total Errors=0]]",
     false,
     false},
    // The pty takes a few KB of the 100 KB and the utility holds back once
    // its queue is full; radio-sim drops the rest, its CR with it: a reply
    // that never ends.
    {"VersionReplyOf100KBWithoutCarriageReturn",
     Command::Update,
     {"--version-text", std::string(100000, 'X')},
     2,
     " R< 3f 56 0d",
     false,
     false},
    {"SlowEraseWithinReplyTime",
     Command::Update,
     {"--erase-ms", "3000"},
     0,
     "[[END OF ACTION FailureFlag=0 Total Errors=0]]",
     false,
     false},
    {"VerifyDroppedEcho",
     Command::Verify,
     {"--drop-reply", "7"},
     0,
     "[[END OF ACTION FailureFlag=0 Total Errors=0]]",
     false,
     false},
    {"VerifyWrongEchoFourTimes",
     Command::Verify,
     {"--corrupt-echo", "3,4,5,6"},
     1,
     "[[END OF ACTION FailureFlag=1",
     false,
     false},
    {"HangupMidUpdate", Command::Update, {"--hangup-after", "7"}, 2, " R< 42 10 80 20", false, true},
};

const std::vector<RadioFault> SlowFaults = {
    {"SilentMidUpdate", Command::Update, {"--silent-after", "6"}, 2, " R< 42 10 80 20", true, false},
};

auto faultName = [](const testing::TestParamInfo<RadioFault>& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(Quick, RadioFaultTest, testing::ValuesIn(QuickFaults), faultName);
INSTANTIATE_TEST_SUITE_P(Slow, RadioFaultTest, testing::ValuesIn(SlowFaults), faultName);

// --- Faults on the wire ------------------------------------------------------------
// A relay between the utility and radio-sim alters the radio's answers on
// their way: bytes before an answer, answers in pieces, answers twice.

struct WireFault {
    const char* name;
    PtyRelay::Tamper tamper;
    int expectedStatus;
    const char* traceLine;
};

void PrintTo(const WireFault& fault, std::ostream* out) { *out << fault.name; }

class WireFaultTest : public FaultTest, public testing::WithParamInterface<WireFault> {};

TEST_P(WireFaultTest, EndsAsExpected)
{
    const WireFault& fault = GetParam();
    auto radio = ptyRadio({"--model", "740"});
    ASSERT_TRUE(radio);
    std::string whyNot;
    auto relay = PtyRelay::start(radio->device(), fault.tamper, whyNot);
    ASSERT_TRUE(relay) << whyNot;

    const RunResult run = runCli({"update", file_, "--port", relay->device()}, temp_.path(), RunLimitMs);
    record("exit " + std::to_string(fault.expectedStatus), run);
    relay.reset();
    EXPECT_EQ(run.status, fault.expectedStatus) << run.out << run.err << trace();
    EXPECT_NE(trace().find(fault.traceLine), std::string::npos) << trace();
    expectNothingLost(run, *radio, expected_);
}

// Answers of an update of the sample: 1 the version reply, 2 READY, 3 the
// erase, 4 the extended address, then one checksum echo per record.
PtyRelay::Delivery only(const std::string& answer) { return {{answer}, 0}; }

const std::vector<WireFault> WireFaults = {
    {"StaleBytesBeforeAnEcho",
     [](const std::string& a, int n) {
         return n == 6 ? PtyRelay::Delivery{{std::string("\x7f\x00\x55", 3) + a}, 0} : only(a);
     },
     0, "[[END OF ACTION FailureFlag=0 Total Errors=0]]"},
    {"StaleLineBeforeAnEcho",
     [](const std::string& a, int n) {
         return n == 6 ? PtyRelay::Delivery{{"Z\r", a}, 30} : only(a);
     },
     0, "[[END OF ACTION FailureFlag=0 Total Errors=0]]"},
    {"EveryAnswerByteByByte",
     [](const std::string& a, int) {
         PtyRelay::Delivery d{{}, 2};
         for (char c : a) d.pieces.emplace_back(1, c);
         return d;
     },
     0, "[[END OF ACTION FailureFlag=0 Total Errors=0]]"},
    {"EchoTwice",
     [](const std::string& a, int n) {
         return n == 6 ? PtyRelay::Delivery{{a, a}, 30} : only(a);
     },
     0, "[[END OF ACTION FailureFlag=0 Total Errors=0]]"},
    {"ReadyTwice",
     [](const std::string& a, int n) {
         return n == 2 ? PtyRelay::Delivery{{a, a}, 30} : only(a);
     },
     0, "[[END OF ACTION FailureFlag=0 Total Errors=0]]"},
};

INSTANTIATE_TEST_SUITE_P(Quick, WireFaultTest, testing::ValuesIn(WireFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The port ------------------------------------------------------------------

TEST_F(FaultTest, PortAbsent)
{
    const RunResult run = runCli({"update", file_, "--port", "/dev/orvane-no-such-port"}, temp_.path());
    record("exit 4", run);
    EXPECT_EQ(run.status, 4) << run.out << run.err;
    EXPECT_NE(run.err.find("I CAN'T: That PORT is not available"), std::string::npos) << run.err;
}

TEST_F(FaultTest, PortVanishedBeforeTheRun)
{
    // The port that was set up is gone when the run starts: the radio was unplugged.
    auto radio = ptyRadio({"--model", "740"});
    ASSERT_TRUE(radio);
    const std::string device = radio->device();
    // Held open across the radio's end: the node goes with the radio, but the
    // pseudo-terminal's number stays taken, so a test running beside this one
    // cannot be given the same path for its own radio while this run opens it.
    struct Keeper {
        int fd;
        ~Keeper()
        {
            if (fd >= 0) ::close(fd);
        }
    } const keeper{::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)};
    ASSERT_GE(keeper.fd, 0) << device << ": " << std::strerror(errno);
    ASSERT_TRUE(radio->stop().has_value());
    for (int i = 0; i < 100 && ::access(device.c_str(), F_OK) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(::access(device.c_str(), F_OK), 0) << device << " still there after the radio's end";
    const RunResult run = runCli({"update", file_, "--port", device}, temp_.path());
    record("exit 4", run);
    EXPECT_EQ(run.status, 4) << run.out << run.err;
    EXPECT_NE(run.err.find("I CAN'T: That PORT is not available"), std::string::npos) << run.err;
}

TEST_F(FaultTest, PortNotPermitted)
{
    auto radio = ptyRadio({"--model", "740"});
    ASSERT_TRUE(radio);
    ASSERT_EQ(::chmod(radio->device().c_str(), 0), 0);
    std::vector<std::string> argv = {cliExe(), "update", file_, "--port", radio->device()};
    // Root opens a device whatever its permissions; without the capabilities
    // that let it, root is refused like anybody else.
    if (::geteuid() == 0)
        argv.insert(argv.begin(), {"setpriv", "--bounding-set", "-dac_override,-dac_read_search"});
    const RunResult run = runProgram(argv, temp_.path(), 90000);
    record("exit 4", run);
    EXPECT_EQ(run.status, 4) << run.out << run.err;
    EXPECT_NE(run.err.find("I CAN'T: That PORT is not available"), std::string::npos) << run.err;
    EXPECT_NE((run.out + run.err).find(": permission denied"), std::string::npos) << run.out << run.err;
    expectNothingLost(run, *radio, expected_);
    EXPECT_TRUE(flashBlank(radio->flashImage()));
}

TEST_F(FaultTest, PortHeldByAnotherRun)
{
    // A first run holds the port, waiting on a radio that went silent after
    // its start command; a second run on the same port cannot start.
    auto radio = ptyRadio({"--model", "740", "--silent-after", "2"});
    ASSERT_TRUE(radio);
    const std::string firstTrace = temp_.file("first-comms.txt");
    const std::string firstOut = temp_.file("first.out");
    ChildProcess first({cliExe(), "update", file_, "--port", radio->device(), "--trace", firstTrace},
                       firstOut, temp_.file("first.err"));
    ASSERT_TRUE(first.started());
    // The log names the radio once the version reply is in; the start command follows at once.
    ASSERT_TRUE(waitForLine(firstOut, "Radio: Model 740", 5000)) << test::readFile(firstOut);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const RunResult second = runCli({"update", file_, "--port", radio->device()}, temp_.path());
    record("exit 4", second);
    EXPECT_EQ(second.status, 4) << second.out << second.err;
    EXPECT_NE(second.err.find("I CAN'T: That PORT is not available"), std::string::npos) << second.err;
    EXPECT_TRUE(first.running()) << "the second run disturbed the first";
    EXPECT_EQ(first.terminate(), 128 + SIGTERM);
    // Its trace is complete on disk once it has ended.
    EXPECT_NE(test::readFile(firstTrace).find("READY RESPONSE DETECTED"), std::string::npos);
    expectNothingLost(second, *radio, expected_);
}

TEST_F(FaultTest, PortReadByAnotherProgram)
{
    // `cat` reads the radio's pseudo-terminal without locking it: a run would
    // lose the radio's answers to it, so it does not start, and says who holds the port.
    auto radio = ptyRadio({"--model", "740"});
    ASSERT_TRUE(radio);
    ChildProcess cat({"cat", radio->device()}, "", "");
    ASSERT_TRUE(cat.started());
    const std::string fdFolder = "/proc/" + std::to_string(cat.pid()) + "/fd";
    const auto catHoldsThePort = [&] {
        std::error_code ec;
        for (const auto& fd : std::filesystem::directory_iterator(fdFolder, ec)) {
            std::error_code linkError;
            if (std::filesystem::read_symlink(fd.path(), linkError) == radio->device()) return true;
        }
        return false;
    };
    for (int i = 0; i < 500 && !catHoldsThePort(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(catHoldsThePort());

    const RunResult run = runCli({"update", file_, "--port", radio->device()}, temp_.path());
    record("exit 4", run);
    EXPECT_EQ(run.status, 4) << run.out << run.err;
    EXPECT_NE(run.err.find("I CAN'T: That PORT is not available"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(radio->device() + ": in use by cat (pid " + std::to_string(cat.pid()) + ")"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(cat.running());
    cat.terminate();
    expectNothingLost(run, *radio, expected_);
    EXPECT_TRUE(flashBlank(radio->flashImage()));
}

// --- UDP -------------------------------------------------------------------------

TEST_F(FaultTest, UdpNobodyListening)
{
    std::string whyNot;
    const test::NetNamespace* ns = sharedNamespace(whyNot);
    if (ns == nullptr) GTEST_SKIP() << whyNot;
    const int port = freeUdpPort();
    const RunResult run = runCli({"update", file_, "--udp", ns->insideAddress(), "--udp-port",
                                  std::to_string(port), "--passcode", "7"},
                                 temp_.path(), RunLimitMs);
    record("exit 2", run);
    // The radio's host answers with port unreachable; the run gives up at the version time-out.
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_NE(trace().find("ethernet link receive failed, error 111"), std::string::npos) << trace();
    EXPECT_LT(run.cpuSeconds, IdleCpuLimitSeconds);
}

TEST_F(FaultTest, UdpWrongPasscode)
{
    std::string whyNot;
    const test::NetNamespace* ns = sharedNamespace(whyNot);
    if (ns == nullptr) GTEST_SKIP() << whyNot;
    const int port = freeUdpPort();
    auto radio = SimulatedRadio::onUdp(ns->name(), ns->insideAddress(), port, 1234, {"--model", "740"},
                                       temp_.path(), whyNot);
    ASSERT_TRUE(radio) << whyNot;
    const RunResult run = runCli({"update", file_, "--udp", ns->insideAddress(), "--udp-port",
                                  std::to_string(port), "--passcode", "1235"},
                                 temp_.path(), RunLimitMs);
    record("exit 2", run);
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_NE(trace().find(" R< 3f 56 0d"), std::string::npos) << trace();
    expectNothingLost(run, *radio, expected_);
    EXPECT_TRUE(flashBlank(radio->flashImage())) << "datagrams with a wrong passcode must not program";
}

TEST_F(FaultTest, UdpRadioStartsLate)
{
    std::string whyNot;
    const test::NetNamespace* ns = sharedNamespace(whyNot);
    if (ns == nullptr) GTEST_SKIP() << whyNot;
    const int port = freeUdpPort();
    ChildProcess cli({cliExe(), "update", file_, "--udp", ns->insideAddress(), "--udp-port",
                      std::to_string(port), "--passcode", "77"},
                     temp_.file("late.out"), temp_.file("late.err"));
    ASSERT_TRUE(cli.started());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const auto radioStart = std::chrono::steady_clock::now();
    auto radio = SimulatedRadio::onUdp(ns->name(), ns->insideAddress(), port, 77, {"--model", "740"},
                                       temp_.path(), whyNot);
    ASSERT_TRUE(radio) << whyNot;
    RunResult run;
    run.status = cli.wait(RunLimitMs).value_or(-1);
    run.faultToEndSeconds = secondsSince(radioStart);
    run.cpuSeconds = cli.cpuSeconds();
    record("exit 0", run);
    // The version query is sent again after 5 s; the radio answers that one.
    EXPECT_EQ(run.status, 0) << test::readFile(temp_.file("late.out"))
                             << test::readFile(temp_.file("late.err"));
    EXPECT_NE(trace().find("[[END OF ACTION FailureFlag=0 Total Errors=0]]"), std::string::npos) << trace();
    expectNothingLost(run, *radio, expected_);
}

// Datagrams altered between radio-sim and the utility by a relay that owns the
// radio's address: answers from another port, twice, cut short, empty or
// larger than the receive buffer.

struct DatagramFault {
    const char* name;
    UdpRelay::Tamper tamper;
    int expectedStatus;
    const char* traceLine;
};

void PrintTo(const DatagramFault& fault, std::ostream* out) { *out << fault.name; }

class DatagramFaultTest : public FaultTest, public testing::WithParamInterface<DatagramFault> {};

TEST_P(DatagramFaultTest, EndsAsExpected)
{
    const DatagramFault& fault = GetParam();
    std::string whyNot;
    const test::NetNamespace* ns = sharedNamespace(whyNot);
    if (ns == nullptr) GTEST_SKIP() << whyNot;
    constexpr int Passcode = 0x0BAD;
    auto radio =
        SimulatedRadio::onUdp(ns->name(), "127.0.0.1", 0, Passcode, {"--model", "740"}, temp_.path(), whyNot);
    ASSERT_TRUE(radio) << whyNot;
    const int port = freeUdpPort();
    auto relay = UdpRelay::start(*ns, port, radio->udpPort(), fault.tamper, whyNot);
    ASSERT_TRUE(relay) << whyNot;

    const RunResult run = runCli({"update", file_, "--udp", ns->insideAddress(), "--udp-port",
                                  std::to_string(port), "--passcode", std::to_string(Passcode)},
                                 temp_.path(), RunLimitMs);
    record("exit " + std::to_string(fault.expectedStatus), run);
    relay.reset();
    EXPECT_EQ(run.status, fault.expectedStatus) << run.out << run.err << trace();
    EXPECT_NE(trace().find(fault.traceLine), std::string::npos) << trace();
    expectNothingLost(run, *radio, expected_);
}

std::vector<UdpRelay::Datagram> unchanged(const std::string& answer) { return {{answer, false}}; }

// Answer 6 is the checksum echo of the second record.
const std::vector<DatagramFault> DatagramFaults = {
    {"UdpAnswerFromAnotherPort",
     [](const std::string& a, int n) {
         return n == 6 ? std::vector<UdpRelay::Datagram>{{a, true}} : unchanged(a);
     },
     0, "[[END OF ACTION FailureFlag=0 Total Errors=0]]"},
    {"UdpAnswerTwice",
     [](const std::string& a, int n) {
         return n == 6 ? std::vector<UdpRelay::Datagram>{{a, false}, {a, false}} : unchanged(a);
     },
     0, "[[END OF ACTION FailureFlag=0 Total Errors=0]]"},
    {"UdpAnswerCutShort",
     [](const std::string& a, int n) {
         return n == 6 ? std::vector<UdpRelay::Datagram>{{a.substr(0, 2), false}} : unchanged(a);
     },
     0, "[[END OF ACTION FailureFlag=0 Total Errors=0]]"},
    {"UdpEmptyDatagramBeforeAnAnswer",
     [](const std::string& a, int n) {
         return n == 6 ? std::vector<UdpRelay::Datagram>{{"", false}, {a, false}} : unchanged(a);
     },
     0, "[[END OF ACTION FailureFlag=0 Total Errors=0]]"},
    {"UdpAnswerOf5000Bytes",
     [](const std::string& a, int n) {
         return n == 6 ? std::vector<UdpRelay::Datagram>{{a + std::string(5000, 'X'), false}} : unchanged(a);
     },
     0, "[[END OF ACTION FailureFlag=0 Total Errors=0]]"},
};

INSTANTIATE_TEST_SUITE_P(Quick, DatagramFaultTest, testing::ValuesIn(DatagramFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Malformed update files ------------------------------------------------------

struct MalformedFile {
    const char* name;
    // Makes the file's bytes from the sample's lines (without their CR LF).
    std::function<std::string(std::vector<std::string>)> make;
};

void PrintTo(const MalformedFile& file, std::ostream* out) { *out << file.name; }

std::string joined(const std::vector<std::string>& lines, const std::string& end)
{
    std::string text;
    for (const std::string& line : lines) text += line + end;
    return text;
}

// The index of the third data record of the sample.
std::size_t thirdRecord(const std::vector<std::string>& lines)
{
    int seen = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind(":10", 0) == 0 && ++seen == 3) return i;
    return 0;
}

// A well-formed record of 128 data bytes (byte count 80, 267 characters): one
// byte more than the utility takes in a record.
std::string longRecord()
{
    std::string line = ":80900000";
    unsigned sum = 0x80 + 0x90;
    char hex[3];
    for (int i = 0; i < 0x80; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", i);
        line += hex;
        sum += static_cast<unsigned>(i);
    }
    std::snprintf(hex, sizeof hex, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + hex;
}

const std::vector<MalformedFile> MalformedFiles = {
    {"CountBeyondTheLine",
     [](auto l) {
         l[thirdRecord(l)].replace(1, 2, "20");
         return joined(l, "\r\n");
     }},
    {"NonHexDigit",
     [](auto l) {
         l[thirdRecord(l)][12] = 'G';
         return joined(l, "\r\n");
     }},
    {"BadChecksum",
     [](auto l) {
         std::string& r = l[thirdRecord(l)];
         r.replace(r.size() - 2, 2, r.substr(r.size() - 2) == "00" ? "01" : "00");
         return joined(l, "\r\n");
     }},
    {"TruncatedRecord",
     [](auto l) {
         l[thirdRecord(l)].resize(20);
         return joined(l, "\r\n");
     }},
    {"NulByteInARecord",
     [](auto l) {
         l[thirdRecord(l)][12] = '\0';
         return joined(l, "\r\n");
     }},
    {"EmptyFile", [](auto) { return std::string(); }},
    {"CrOnlyLineEnds", [](auto l) { return joined(l, "\r"); }},
    {"LfOnlyLineEnds", [](auto l) { return joined(l, "\n"); }},
    {"AddressesGoingBackwards",
     [](auto l) {
         const std::size_t first = thirdRecord(l) - 2;
         std::reverse(l.begin() + static_cast<long>(first), l.end() - 1);  // the data, not the end record
         return joined(l, "\r\n");
     }},
    {"MissingEndRecord",
     [](auto l) {
         l.pop_back();
         return joined(l, "\r\n");
     }},
    // Cut at a line boundary, as head -n cuts a file: no end record, and the
    // last records missing.
    {"CutAtALineBoundary",
     [](auto l) {
         l.resize(thirdRecord(l) + 1);
         return joined(l, "\r\n");
     }},
    // Two lines run into one: the second record would never reach the radio.
    {"TwoRecordsOnOneLine",
     [](auto l) {
         const std::size_t third = thirdRecord(l);
         l[third] += l[third + 1];
         l.erase(l.begin() + static_cast<long>(third) + 1);
         return joined(l, "\r\n");
     }},
    {"TextAfterAChecksum",
     [](auto l) {
         l[thirdRecord(l)] += " ; checked";
         return joined(l, "\r\n");
     }},
    {"DoubledEndRecord",
     [](auto l) {
         l.push_back(l.back());
         return joined(l, "\r\n");
     }},
    {"ByteCountAbove7F",
     [](auto l) {
         l.insert(l.end() - 1, longRecord());
         return joined(l, "\r\n");
     }},
};

class MalformedFileTest : public FaultTest, public testing::WithParamInterface<MalformedFile> {};

TEST_P(MalformedFileTest, NeverReportsSuccessWithoutTheWholeFile)
{
    std::vector<std::string> lines;
    {
        std::istringstream sample(test::readFile(file_));
        std::string line;
        while (std::getline(sample, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
    }
    ASSERT_EQ(lines.back(), ":00000001FF");
    const std::string bad = temp_.write("740-bad.ruf", GetParam().make(lines));
    const ExpectedFlash expected = expectedFlash(bad);

    auto radio = ptyRadio({"--model", "740"});
    ASSERT_TRUE(radio);
    const RunResult checked = runCli({"check", bad}, temp_.path(), RunLimitMs);
    const RunResult run = runCli({"update", bad, "--port", radio->device()}, temp_.path(), RunLimitMs);
    // A bad record, or no end record (the file may be cut short): refused.
    const bool refused = expected.malformedRecords > 0 || !expected.endRecord;
    record(refused ? "4" : "0, 4 or fail", run);
    ASSERT_NE(run.status, -1) << "the run hung";
    // The run and the check read the file alike.
    EXPECT_EQ(run.status == 4, checked.status == 1) << checked.out << run.err;
    if (refused) {
        EXPECT_EQ(run.status, 4) << run.out << run.err;
    }

    RunResult forced = run;
    if (run.status == 4) {
        // Refused before the radio was touched: no trace, nothing sent.
        EXPECT_NE(run.err.find("Not started: nothing of the file was sent to the radio."), std::string::npos)
            << run.err;
        EXPECT_EQ(trace().find("Log File Begin"), std::string::npos);
        // Started anyway, the run goes, sends none of those lines, and never ends in success.
        forced = runCli({"update", bad, "--port", radio->device(), "--force"}, temp_.path(), RunLimitMs);
        ASSERT_NE(forced.status, -1) << "the forced run hung";
        EXPECT_NE(forced.status, 0) << "a run with lines not sent succeeded\n" << forced.out << trace();
    }
    EXPECT_LE(forced.status, 2) << forced.out << forced.err;
    EXPECT_NE(trace().find("Log File Begin"), std::string::npos);
    ASSERT_TRUE(radio->stop().has_value());
    if (forced.status == 0) {
        EXPECT_EQ(flashDifference(expected, radio->flashImage(), radio->flashBase()), "")
            << "a run reported as successful must leave the whole file in the flash\n"
            << forced.out << radio->diagnostics();
    }
}

INSTANTIATE_TEST_SUITE_P(Quick, MalformedFileTest, testing::ValuesIn(MalformedFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Error checking off -------------------------------------------------------------

TEST_F(FaultTest, IgnoringErrorsNeverClaimsSuccess)
{
    // With the radio's answers unchecked a run cannot know how it went, even
    // when every echo is wrong: it must end with the unchecked notice.
    auto radio = ptyRadio({"--model", "740", "--corrupt-echo", "1,2,3,4,5,6,7,8,9,10"});
    ASSERT_TRUE(radio);
    const RunResult run =
        runCli({"update", file_, "--port", radio->device(), "--ignore-errors"}, temp_.path(), RunLimitMs);
    record("exit 5", run);
    EXPECT_EQ(run.status, 5) << run.out << run.err;
    EXPECT_NE(
        run.out.find("There is no way to determine if Flash Updating was successful because error checking "
                     "was turned off."),
        std::string::npos)
        << run.out;
    EXPECT_NE(trace().find("[[END OF ACTION"), std::string::npos) << trace();
    expectNothingLost(run, *radio, expected_);
}

// --- A damaged update.ini --------------------------------------------------------

const std::string IniDamage = std::string("\xff\xfe\x00garbage\x01\r\n", 14) +
                              "[SERIAL INTERFACE\r\nCOMPORT\r\n====\r\n" + std::string(300, 'x') +
                              "\r\n[]\r\n=1\r\n[ETHERNET INTERFACE]\r\nUDP PORT=99999999999\r\n";

TEST_F(FaultTest, DamagedIniRunsWithItsDefaults)
{
    auto radio = ptyRadio({"--model", "740"});
    ASSERT_TRUE(radio);
    const std::string ini = temp_.write("update.ini", IniDamage);
    const RunResult run =
        runCli({"update", file_, "--settings", ini, "--port", radio->device()}, temp_.path());
    record("exit 0", run);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(trace().find("[[END OF ACTION FailureFlag=0 Total Errors=0]]"), std::string::npos) << trace();
    expectNothingLost(run, *radio, expected_);
}

TEST_F(FaultTest, DamagedIniStillGivesItsReadableKeys)
{
    auto radio = ptyRadio({"--model", "740"});
    ASSERT_TRUE(radio);
    const std::string ini =
        temp_.write("update.ini", IniDamage + "[SERIAL INTERFACE]\r\nCOMPORT=" + radio->device() + "\r\n" +
                                      IniDamage + "[ACTIVE INTERFACE]\r\nSERIAL=1\r\nETHERNET=0\r\n");
    // No link option: the port comes from the file.
    const RunResult run = runCli({"update", file_, "--settings", ini}, temp_.path());
    record("exit 0", run);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    expectNothingLost(run, *radio, expected_);
}

}  // namespace
}  // namespace orvane::e2e
