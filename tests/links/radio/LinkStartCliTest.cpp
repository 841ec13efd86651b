// A link that cannot be opened stops the headless run at its start with
// status 4 and the reason on standard error, never with the communication
// failure that the silence of a half-opened link would bring 10 s later.

#include "cli/ExitStatus.h"
#include "cli/HeadlessRun.h"
#include "support/PtyPair.h"
#include "support/ScriptedRadio.h"
#include "support/TempDir.h"
#include "NetNamespace.h"
#include "UdpPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <streambuf>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace orvane;
using namespace orvane::cli;
using namespace orvane::test;

namespace {

const std::string File720 = "#E010203\r\n:0400100001020304E2\r\n:0400200005060708C2\r\n:00000001FF\r\n";

struct IniCase {
    const char* what;
    std::string ethernet;  // the lines of [ETHERNET INTERFACE]
    std::string reason;    // the last line on standard error, whole or (ending in "(") its start
};

TEST(LinkStartFromUpdateIni, RefusedEthernetSettingsCannotStartAndSayWhy)
{
    const std::vector<IniCase> cases = {
        {"passcode above 16 bits", "IP ADDRESS=127.0.0.1\r\nUDP PORT=49152\r\nPASSCODE=70000\r\n",
         "orvane-flash-cli: passcode 70000: outside 0 to 65535"},
        {"UDP port above 16 bits", "IP ADDRESS=127.0.0.1\r\nUDP PORT=70000\r\nPASSCODE=0\r\n",
         "orvane-flash-cli: UDP port 70000: outside 0 to 65535"},
        {"negative passcode", "IP ADDRESS=127.0.0.1\r\nUDP PORT=49152\r\nPASSCODE=-1\r\n",
         "orvane-flash-cli: passcode -1: outside 0 to 65535"},
        {"name that never resolves", "IP ADDRESS=radio..invalid\r\nUDP PORT=49152\r\nPASSCODE=0\r\n",
         "orvane-flash-cli: radio address radio..invalid: the name does not resolve ("},
        {"limited broadcast", "IP ADDRESS=255.255.255.255\r\nUDP PORT=49152\r\nPASSCODE=0\r\n",
         "orvane-flash-cli: radio address 255.255.255.255: a broadcast address, which any host can answer "
         "from; "
         "give the radio's own address"},
    };
    for (const IniCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        CliOptions options;
        options.file = dir.write("720-fw.ruf", File720);
        options.tracePath = dir.file("comms.txt");
        options.settingsPath =
            dir.write("update.ini", "[ETHERNET INTERFACE]\r\n" + c.ethernet +
                                        "[ACTIVE INTERFACE]\r\nETHERNET=1\r\nSERIAL=0\r\n");
        std::ostringstream out, err;
        EXPECT_EQ(runHeadless(options, Console{&out, &err, false, false, -1}), ExitCouldNotStart);
        const std::string text = err.str();
        ASSERT_FALSE(text.empty());
        const std::size_t lineStart = text.rfind('\n', text.size() - 2) == std::string::npos
                                          ? 0
                                          : text.rfind('\n', text.size() - 2) + 1;
        const std::string last = text.substr(lineStart, text.size() - lineStart - 1);
        if (c.reason.back() == '(')
            EXPECT_EQ(last.substr(0, c.reason.size()), c.reason) << text;
        else
            EXPECT_EQ(last, c.reason) << text;
        // The run never got as far as the version query.
        EXPECT_EQ(out.str().find("?V"), std::string::npos);
        EXPECT_NE(out.str().find("Using Ethernet Interface"), std::string::npos) << out.str();
    }
}

// This program's name as it was started, whole.
std::string ownCommand() { return program_invocation_short_name; }

TEST(LinkStartWithPortInUse, StandardErrorHasTheBoxAndThenTheReason)
{
    // The test's own socket holds the port on every address.
    UdpPeer holder("0.0.0.0");
    ASSERT_TRUE(holder.ok()) << "errno " << holder.error();
    TempDir dir;
    CliOptions options;
    options.file = dir.write("720-fw.ruf", File720);
    options.tracePath = dir.file("comms.txt");
    options.udpAddress = "203.0.113.77";  // a host that may be a radio; no socket is made, nothing is sent
    options.udpPort = holder.port();
    std::ostringstream out, err;
    EXPECT_EQ(runHeadless(options, Console{&out, &err, false, false, -1}), ExitCouldNotStart);
    const std::string reason = "UDP port " + std::to_string(holder.port()) +
                               ": no socket could be made: Address already in use; in use by " +
                               ownCommand() + " (pid " + std::to_string(::getpid()) +
                               ", this program): end it, or choose another UDP port for the radio and in the "
                               "settings";
    EXPECT_EQ(err.str(),
              "orvane-flash-cli: Socket Create returned error code 98\norvane-flash-cli: " + reason + "\n");
    // The log, on standard output, says it before the box.
    EXPECT_NE(out.str().find("Using Ethernet Interface \n " + reason + "\n"), std::string::npos) << out.str();
}

// Standard error that sends a byte down a pipe once a text has been written
// to it: the interrupt that ends a run where it stands, the moment a box
// has been shown.
class InterruptingStream : public std::streambuf {
public:
    InterruptingStream(std::string trigger, int fd) : trigger_(std::move(trigger)), fd_(fd) {}
    [[nodiscard]] const std::string& text() const { return text_; }

protected:
    int overflow(int c) override
    {
        if (c == traits_type::eof()) return 0;
        text_.push_back(static_cast<char>(c));
        if (!sent_ && text_.find(trigger_) != std::string::npos) {
            const char signalNumber = SIGINT;
            sent_ = ::write(fd_, &signalNumber, 1) == 1;
        }
        return c;
    }

private:
    std::string trigger_;
    int fd_;
    std::string text_;
    bool sent_ = false;
};

TEST(LinkFailureDuringARun, StandardErrorHasTheBoxAndThenTheReason)
{
    // Nothing listens on the radio's port: the radio's host refuses the
    // first datagram. The radio is in a namespace of its own, since the
    // link sends to its own port number.
    std::string whyNot;
    const auto ns = NetNamespace::create(whyNot);
    if (!ns) GTEST_SKIP() << whyNot;
    int port = 0;
    {
        UdpPeer probe("0.0.0.0");
        ASSERT_TRUE(probe.ok());
        port = probe.port();
    }
    int interrupt[2];
    ASSERT_EQ(::pipe2(interrupt, O_CLOEXEC | O_NONBLOCK), 0);
    TempDir dir;
    CliOptions options;
    options.file = dir.write("720-fw.ruf", File720);
    options.tracePath = dir.file("comms.txt");
    options.udpAddress = ns->insideAddress();
    options.udpPort = port;
    std::ostringstream out;
    InterruptingStream errBuffer("Windows Socket Error occurred\n", interrupt[1]);
    std::ostream err(&errBuffer);
    const int status = runHeadless(options, Console{&out, &err, false, false, -1}, interrupt[0]);
    ::close(interrupt[0]);
    ::close(interrupt[1]);
    EXPECT_EQ(status, ExitSignalBase + SIGINT) << errBuffer.text();
    const std::string reason =
        "radio address " + ns->insideAddress() + " port " + std::to_string(port) +
        ": Connection refused; nothing listens on the radio's port: check that the radio "
        "is on, that it is the radio at that address, and that its UDP port is " +
        std::to_string(port);
    const std::string& text = errBuffer.text();
    const std::size_t box = text.find("orvane-flash-cli: Windows Socket Error occurred\n");
    ASSERT_NE(box, std::string::npos) << text;
    EXPECT_NE(text.find("orvane-flash-cli: " + reason + "\n", box), std::string::npos) << text;
    EXPECT_NE(out.str().find(" " + reason + "\n"), std::string::npos) << out.str();
}

// The far end of the pseudo-terminal plays a healthy model 720, starting
// afresh at every version query, for as many runs as come.
class RadioOnPty {
public:
    explicit RadioOnPty(const orvane::testing::PtyPair& pty) : pty_(pty), thread_([this] { serve(); }) {}
    ~RadioOnPty()
    {
        stop_ = true;
        thread_.join();
    }

private:
    void serve()
    {
        ScriptedRadio script;
        std::string pending;
        while (!stop_) {
            pending += pty_.receive(1, 20);
            std::size_t cr;
            while ((cr = pending.find('\r')) != std::string::npos) {
                const std::string packet = pending.substr(0, cr + 1);
                pending.erase(0, cr + 1);
                if (packet == "?V\r") script = ScriptedRadio{};
                for (const std::string& answer : script.answer(packet)) pty_.send(answer);
            }
        }
    }

    const orvane::testing::PtyPair& pty_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct ChildOutcome {
    int status = -1;  // exit status; -1 when it had to be killed or was killed
    std::string err;
};

// Runs the program with at most `descriptors` open files, in `dir`, and
// waits for it; a program still running after `boundMs` is killed, since a
// run that cannot start must end at once and a good one ends in well under
// that.
ChildOutcome runCliWithDescriptors(const std::vector<std::string>& args, const std::string& dir,
                                   rlim_t descriptors, int boundMs)
{
    const std::string errPath = dir + "/stderr.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_RDWR);
        const int errFile = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (devNull < 0 || errFile < 0 || ::chdir(dir.c_str()) != 0) ::_exit(120);
        ::dup2(devNull, 0);
        ::dup2(devNull, 1);
        ::dup2(errFile, 2);
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        const rlimit limit{descriptors, descriptors};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(121);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ChildOutcome outcome;
    if (pid < 0) return outcome;
    int status = 0;
    bool ended = false;
    for (int waited = 0; waited <= boundMs && !ended; waited += 5) {
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
        outcome.status = WEXITSTATUS(status);
    }
    outcome.err = readFile(errPath);
    return outcome;
}

TEST(LinkStartWithFewDescriptors, EveryLimitEitherCannotStartWithAReasonOrRuns)
{
    orvane::testing::PtyPair pty;
    if (!pty.failure().empty()) GTEST_SKIP() << pty.failure();
    TempDir dir;
    const std::string file = dir.write("720-fw.ruf", File720);
    const std::vector<std::string> args = {ORVANE_FLASH_CLI_EXE, "update",  file,      "--port",
                                           pty.slavePath(),      "--quiet", "--trace", dir.file("comms.txt")};
    RadioOnPty radio(pty);

    // From too few descriptors to start the program at all up to enough for
    // a whole run: below that, the run cannot start, and says why.
    bool linkRefused = false;
    bool ran = false;
    for (rlim_t limit = 3; limit <= 64 && !ran; ++limit) {
        SCOPED_TRACE("descriptors " + std::to_string(limit));
        const ChildOutcome o = runCliWithDescriptors(args, dir.path(), limit, 20000);
        ASSERT_NE(o.status, -1) << "killed or hung; stderr: " << o.err;
        if (o.status == ExitSucceeded) {
            ran = true;
            break;
        }
        // The loader itself may fail with the fewest descriptors; from where
        // the program runs, it may only say it could not start.
        if (o.status == 127 || o.err.find("error while loading shared libraries") != std::string::npos)
            continue;
        // So may a sanitizer's runtime, which reads the process's memory map
        // to check a dynamic type: without a descriptor to spare it reports
        // an invalid vptr the program does not have.
        if (o.err.find("object has invalid vptr") != std::string::npos) continue;
        ASSERT_EQ(o.status, ExitCouldNotStart) << o.err;
        EXPECT_NE(o.err.find("orvane-flash-cli: "), std::string::npos) << o.err;
        if (o.err.find(pty.slavePath() + ": could not be opened: Too many open files") != std::string::npos ||
            o.err.find(pty.slavePath() + ": Too many open files") != std::string::npos)
            linkRefused = true;
    }
    EXPECT_TRUE(ran) << "no limit up to 64 descriptors let the run through";
    EXPECT_TRUE(linkRefused) << "no limit stopped the run at the serial port's open";
}

}  // namespace
