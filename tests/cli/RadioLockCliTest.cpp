// Two orvane-flash-cli programs aimed at one network radio: whatever the
// mix of single runs and fleets, the second is refused before it sends the
// radio anything, names the program that holds the radio, and the radio
// ends up holding the first program's file whole. The radios are radio-sim
// programs in network namespaces of the test's own.

#include "NetNamespace.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using orvane::test::NamespaceProcess;
using orvane::test::NetNamespace;
using orvane::test::readFile;
using orvane::test::TempDir;

constexpr int RunLimitMs = 60000;  // a run here takes seconds; this only stops a hang
constexpr const char* Passcode = "4660";

// A program started with its output into files, killed if the test ends first.
class Program {
public:
    Program(std::vector<std::string> args, const std::string& out, const std::string& err)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        args.insert(args.begin(), ORVANE_FLASH_CLI_EXE);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, ORVANE_FLASH_CLI_EXE, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }
    // Ends it the hard way: nothing of it runs to let go of what it holds.
    void kill()
    {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        status_ = -1;
    }
    [[nodiscard]] bool running()
    {
        if (pid_ <= 0 || status_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return false;
    }
    // The exit status, or -1 when it did not exit normally within limitMs.
    int wait(int limitMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (running() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return status_.value_or(-1);
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

std::string imageOf(std::size_t size, unsigned seed)
{
    std::string image(size, '\0');
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<char>((i * seed + i / 251 + seed) & 0xFF);
    return image;
}

// An update file of S3 records for the image, 16 bytes a record from address
// 0, after the erase of its one block.
std::string s3FileFor(const std::string& image)
{
    std::string file = "#M740\r\n#E000100\r\n";
    char hex[4];
    for (std::size_t at = 0; at < image.size(); at += 16) {
        const std::size_t n = std::min<std::size_t>(16, image.size() - at);
        std::vector<unsigned> bytes = {static_cast<unsigned>(n + 5), static_cast<unsigned>(at >> 24 & 0xFF),
                                       static_cast<unsigned>(at >> 16 & 0xFF),
                                       static_cast<unsigned>(at >> 8 & 0xFF),
                                       static_cast<unsigned>(at & 0xFF)};
        for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<unsigned char>(image[at + i]));
        unsigned sum = 0;
        file += "S3";
        for (unsigned b : bytes) {
            sum += b;
            std::snprintf(hex, sizeof hex, "%02X", b);
            file += hex;
        }
        std::snprintf(hex, sizeof hex, "%02X", ~sum & 0xFF);
        file += hex;
        file += "\r\n";
    }
    return file + "S70500000000FA\r\n";
}

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A radio-sim serving UDP in a namespace of its own, logging every frame and
// saving its flash when stopped.
class NetworkRadio {
public:
    NetworkRadio(const TempDir& dir, const std::string& name, const std::string& port,
                 const std::vector<std::string>& extra, std::string& whyNot)
        : flash_(dir.file(name + ".bin")), log_(dir.file(name + ".err"))
    {
        ns_ = NetNamespace::create(whyNot);
        if (!ns_) return;
        std::string command = std::string("exec '") + RADIO_SIM_EXE + "' --model 740 --log --udp " + port +
                              " --passcode " + Passcode + " --flash-out '" + flash_ + "'";
        for (const std::string& e : extra) command += " " + e;
        const std::string out = dir.file(name + ".out");
        process_ = ns_->spawn({"sh", "-c", command + " > '" + out + "' 2> '" + log_ + "'"});
        for (int i = 0; i < 1000 && readFile(out).rfind("UDP ", 0) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (readFile(out).rfind("UDP ", 0) != 0) {
            whyNot = "radio-sim did not start: " + readFile(log_);
            ns_.reset();
        }
    }
    [[nodiscard]] bool ok() const { return ns_ != nullptr; }
    [[nodiscard]] const std::string& address() const { return ns_->insideAddress(); }
    [[nodiscard]] std::string log() const { return readFile(log_); }
    // Stops the radio; what its flash holds.
    std::string stop()
    {
        process_.terminate();
        return readFile(flash_);
    }

private:
    std::string flash_;
    std::string log_;
    std::unique_ptr<NetNamespace> ns_;
    NamespaceProcess process_;
};

enum class Kind { Single, Fleet };

struct TwoProgramsCase {
    const char* what;
    Kind first;
    Kind second;
};

class TwoProgramsOnOneRadio : public ::testing::TestWithParam<TwoProgramsCase> {};

TEST_P(TwoProgramsOnOneRadio, TheSecondIsRefusedBeforeItSendsAndTheRadioHoldsTheFirstsFile)
{
    const TwoProgramsCase& c = GetParam();
    TempDir dir;
    const std::string port = std::to_string(
        40000 + (::getpid() * 7 + static_cast<int>(c.first) * 3 + static_cast<int>(c.second)) % 20000);
    std::string whyNot;
    // The shared radio answers slowly, so the first program is still at it
    // when the second starts; each fleet has a radio of its own besides.
    NetworkRadio shared(dir, "shared", port, {"--latency", "15"}, whyNot);
    if (!shared.ok()) GTEST_SKIP() << whyNot;
    NetworkRadio firstOwn(dir, "first-own", port, {}, whyNot);
    if (!firstOwn.ok()) GTEST_SKIP() << whyNot;
    NetworkRadio secondOwn(dir, "second-own", port, {}, whyNot);
    if (!secondOwn.ok()) GTEST_SKIP() << whyNot;

    const std::string imageA = imageOf(2048, 7);
    const std::string imageB = imageOf(1024, 13);
    const std::string fileA = dir.write("740-a.ruf", s3FileFor(imageA));
    const std::string fileB = dir.write("740-b.ruf", s3FileFor(imageB));
    const auto argsFor = [&](Kind kind, const std::string& file, const std::string& name, NetworkRadio& own) {
        std::vector<std::string> args = {"update", file,         "--udp",  shared.address(), "--udp-port",
                                         port,     "--passcode", Passcode, "--quiet"};
        if (kind == Kind::Single) {
            args.insert(args.end(), {"--trace", dir.file(name + "-comms.txt")});
        } else {
            args.insert(args.end(), {"--udp", own.address(), "--results", dir.file(name + ".jsonl")});
        }
        return args;
    };

    Program first(argsFor(c.first, fileA, "first", firstOwn), dir.file("first.out"), dir.file("first.err"));
    const pid_t firstPid = first.pid();
    ASSERT_GT(firstPid, 0);
    // The first program holds the radio once the radio has heard from it.
    for (int i = 0; i < 2000 && count(shared.log(), "rx ") < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(count(shared.log(), "rx "), 3u) << readFile(dir.file("first.err"));

    Program second(argsFor(c.second, fileB, "second", secondOwn), dir.file("second.out"),
                   dir.file("second.err"));
    const int secondStatus = second.wait(RunLimitMs);
    ASSERT_TRUE(first.running()) << "the first program ended before the second was refused; the test proves "
                                    "nothing";
    const int firstStatus = first.wait(RunLimitMs);
    const std::string secondSaid = readFile(dir.file("second.out")) + readFile(dir.file("second.err"));

    EXPECT_EQ(firstStatus, 0) << readFile(dir.file("first.out")) << readFile(dir.file("first.err"));
    EXPECT_EQ(secondStatus, 4) << secondSaid;
    const std::string holder = "radio address " + shared.address() + " port " + port +
                               ": in use by orvane-flash-cli (pid " + std::to_string(firstPid) +
                               "): one program at a time may update or verify a radio";
    EXPECT_NE(secondSaid.find(holder), std::string::npos) << secondSaid;

    // The shared radio heard one program: one version query, one start.
    const std::string heard = shared.log();
    EXPECT_EQ(count(heard, "rx text 3F 56 0D"), 1u) << heard;
    const std::string flash = shared.stop();
    ASSERT_GE(flash.size(), imageA.size());
    EXPECT_EQ(flash.substr(0, imageA.size()), imageA) << "the shared radio does not hold the first file";

    // Each fleet's own radio got its fleet's file all the same.
    if (c.first == Kind::Fleet) {
        EXPECT_EQ(firstOwn.stop().substr(0, imageA.size()), imageA);
    }
    if (c.second == Kind::Fleet) {
        const std::string results = readFile(dir.file("second.jsonl"));
        EXPECT_NE(results.find("\"port\":\"" + shared.address() + "\""), std::string::npos) << results;
        if (c.first == Kind::Fleet) {
            EXPECT_EQ(secondOwn.stop().substr(0, imageB.size()), imageB);
            EXPECT_EQ(count(results, "\"outcome\":\"could-not-start\""), 1u) << results;
            EXPECT_EQ(count(results, "\"outcome\":\"succeeded\""), 1u) << results;
        } else {
            // A single run keeps the port number to itself, so the fleet's
            // other radio cannot be reached from it either; that radio is
            // refused on the port, naming the same program.
            EXPECT_EQ(count(results, "\"outcome\":\"could-not-start\""), 2u) << results;
            EXPECT_NE(results.find("UDP port " + port +
                                   ": no socket could be made: Address already in use; in use "
                                   "by orvane-flash-cli (pid " +
                                   std::to_string(firstPid) + ")"),
                      std::string::npos)
                << results;
            EXPECT_EQ(count(secondOwn.log(), "rx "), 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Mixes, TwoProgramsOnOneRadio,
                         ::testing::Values(TwoProgramsCase{"SingleThenSingle", Kind::Single, Kind::Single},
                                           TwoProgramsCase{"SingleThenFleet", Kind::Single, Kind::Fleet},
                                           TwoProgramsCase{"FleetThenSingle", Kind::Fleet, Kind::Single},
                                           TwoProgramsCase{"FleetThenFleet", Kind::Fleet, Kind::Fleet}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(RadioHolderKilled, ItsRadioIsFreeForTheNextProgramAtOnce)
{
    TempDir dir;
    const std::string port = std::to_string(40000 + (::getpid() * 7 + 11) % 20000);
    std::string whyNot;
    NetworkRadio radio(dir, "radio", port, {"--latency", "15"}, whyNot);
    if (!radio.ok()) GTEST_SKIP() << whyNot;
    const std::string imageA = imageOf(2048, 7);
    const std::string imageB = imageOf(1024, 13);
    const auto args = [&](const std::string& file, const std::string& name) {
        return std::vector<std::string>{"update",
                                        file,
                                        "--udp",
                                        radio.address(),
                                        "--udp-port",
                                        port,
                                        "--passcode",
                                        Passcode,
                                        "--quiet",
                                        "--trace",
                                        dir.file(name + "-comms.txt")};
    };
    Program first(args(dir.write("740-a.ruf", s3FileFor(imageA)), "first"), dir.file("first.out"),
                  dir.file("first.err"));
    for (int i = 0; i < 2000 && count(radio.log(), "rx ") < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(count(radio.log(), "rx "), 3u) << readFile(dir.file("first.err"));
    first.kill();

    Program second(args(dir.write("740-b.ruf", s3FileFor(imageB)), "second"), dir.file("second.out"),
                   dir.file("second.err"));
    EXPECT_EQ(second.wait(RunLimitMs), 0)
        << readFile(dir.file("second.out")) << readFile(dir.file("second.err"));
    const std::string flash = radio.stop();
    ASSERT_GE(flash.size(), imageB.size());
    EXPECT_EQ(flash.substr(0, imageB.size()), imageB);
}

}  // namespace
