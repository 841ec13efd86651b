// The radio-sim program itself on a real pseudo-terminal and on loopback UDP.
// Waits are bounded and short: the simulator answers within milliseconds.

#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace orvane::radiosim::test {
namespace {

constexpr int StartWaitMs = 5000;
// ReplyWaitMs applies to each poll, not to a whole reply: readReply gives every new piece of a
// split reply a fresh 2000 ms wait, and the hang-up check waits at most this long.
constexpr int ReplyWaitMs = 2000;

// SimProcess starts the simulator with its stdout on a pipe the test reads. The destructor kills
// and reaps only a child that terminate or waitExit has not already reaped, then closes the pipe.
class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> args)
    {
        int out[2];
        // If the pipe cannot be made, pid_ and stdout_ stay -1: started() is false and the
        // destructor touches nothing.
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The child closes its copy of the read end so that it holds only the write end it prints
        // to.
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // The executable's path becomes argv[0], ahead of the caller's arguments.
        args.insert(args.begin(), RADIO_SIM_EXE);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // On a failed spawn pid_ is set to -1, so nothing is later signalled or waited for.
        if (::posix_spawn(&pid_, RADIO_SIM_EXE, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        stdout_ = out[0];
    }
    ~SimProcess()
    {
        // waitExit sets pid_ to -1 after reaping, so a reaped process id is never signalled here.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (stdout_ >= 0) ::close(stdout_);
    }

    // The first line the simulator prints, or "" if none comes in time.
    std::string firstLine()
    {
        std::string line;
        char c;
        while (line.find('\n') == std::string::npos) {
            pollfd p{stdout_, POLLIN, 0};
            // One byte per read keeps anything after the first newline unread; each byte gets its
            // own StartWaitMs wait, and a timeout, error or end of file gives "".
            if (::poll(&p, 1, StartWaitMs) <= 0 || ::read(stdout_, &c, 1) != 1) return "";
            line += c;
        }
        line.pop_back();
        return line;
    }

    // Sends SIGTERM and returns the exit status (-1 if it did not exit normally in time).
    int terminate()
    {
        ::kill(pid_, SIGTERM);
        return waitExit();
    }

    int waitExit()
    {
        // Checks without blocking every 10 ms, 5000 / 10 = 500 times, about five seconds in all.
        for (int i = 0; i < StartWaitMs / 10; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // A child ended by a signal counts as -1, like one that never exits.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            ::usleep(10'000);
        }
        return -1;
    }

    [[nodiscard]] bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int stdout_ = -1;
};

// Reads from fd until the text ends in CR or the wait runs out.
std::string readReply(int fd)
{
    std::string reply;
    char buffer[256];
    // Only the last byte decides, so a read holding two replies ends the loop too; a timeout, end
    // of file or error returns whatever was collected.
    while (reply.empty() || reply.back() != '\r') {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ReplyWaitMs) <= 0) break;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    return reply;
}

int openPty(const std::string& path)
{
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd >= 0) {
        termios tio{};
        ::tcgetattr(fd, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
}

TEST(RadioSimProcess, ServesAPseudoTerminalAndSavesFlashOnSigterm)
{
    const std::string flashOut = ::testing::TempDir() + "radiosim-process-flash.bin";
    // A file left by an earlier run is removed, so the final check sees only what this run saved.
    std::remove(flashOut.c_str());
    SimProcess sim({"--model", "740", "--flash-out", flashOut});
    ASSERT_TRUE(sim.started());
    const std::string line = sim.firstLine();
    if (line.empty()) GTEST_SKIP() << "radio-sim printed no pty (pseudo-terminals unavailable here?)";
    ASSERT_EQ(line.rfind("PTY /dev/", 0), 0u) << line;
    // substr(4) drops the "PTY " prefix, leaving the device path.
    const int fd = openPty(line.substr(4));
    ASSERT_GE(fd, 0) << line;

    const std::string query = "?V\r";
    ASSERT_EQ(::write(fd, query.data(), query.size()), 3);
    EXPECT_EQ(readReply(fd), "VER 1234 740\r");
    ASSERT_EQ(::write(fd, "ZZ\r", 3), 3);
    EXPECT_EQ(readReply(fd), "READY\r");
    const Bytes record = recordPacket('B', 0x0002, {0xC3});
    ASSERT_EQ(::write(fd, record.data(), record.size()), static_cast<ssize_t>(record.size()));
    EXPECT_EQ(readReply(fd), expectedEcho(record));

    EXPECT_EQ(sim.terminate(), 0);
    ::close(fd);
    // The expected file runs from address 0 to the one byte programmed: 0xFF at 0 and 1, then 0xC3
    // at 0x0002.
    EXPECT_EQ(readTextFile(flashOut), std::string("\xFF\xFF\xC3", 3));
    std::remove(flashOut.c_str());
}

TEST(RadioSimProcess, HangsUpThePtyAfterTheGivenFrame)
{
    // No model is given, so the version reply shows 720.
    SimProcess sim({"--hangup-after", "2"});
    ASSERT_TRUE(sim.started());
    const std::string line = sim.firstLine();
    if (line.empty()) GTEST_SKIP() << "radio-sim printed no pty (pseudo-terminals unavailable here?)";
    const int fd = openPty(line.substr(4));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "?V\r", 3), 3);
    EXPECT_EQ(readReply(fd), "VER 1234 720\r");
    // This second frame is the one after which the simulator is expected to hang up and exit with
    // status 0.
    ASSERT_EQ(::write(fd, "?V\r", 3), 3);
    EXPECT_EQ(sim.waitExit(), 0);
    // The far end is gone: the terminal reports it at once instead of waiting,
    // and a read finds no data (0 or EIO) rather than an answer.
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, ReplyWaitMs), 1);
    char byte;
    EXPECT_LE(::read(fd, &byte, 1), 0);
    ::close(fd);
}

TEST(RadioSimProcess, AnswersDatagramsWithTheRightPasscodeOnLoopback)
{
    // Port 0 lets the system pick a free port, which the simulator prints in its first line.
    SimProcess sim({"--udp", "0", "--bind", "127.0.0.1", "--passcode", "4660", "--model", "810"});
    ASSERT_TRUE(sim.started());
    const std::string line = sim.firstLine();
    if (line.empty()) GTEST_SKIP() << "radio-sim could not bind a loopback UDP port here";
    ASSERT_EQ(line.rfind("UDP 127.0.0.1:", 0), 0u) << line;
    const int port = std::stoi(line.substr(line.find(':') + 1));

    const int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto sendDatagram = [&](const Bytes& d) {
        return ::sendto(sock, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    };
    auto receive = [&](int waitMs) {
        pollfd p{sock, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0) return std::string();
        char buffer[512];
        const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    };

    ASSERT_EQ(sendDatagram({0x34, 0x12, '?', 'V', 0x0D}), 5);  // passcode bytes swapped: dropped
    EXPECT_EQ(receive(300), "");
    // 4660 is 0x1234, so the passcode goes high byte first, 0x12 then 0x34, ahead of the query.
    ASSERT_EQ(sendDatagram({0x12, 0x34, '?', 'V', 0x0D}), 5);
    EXPECT_EQ(receive(ReplyWaitMs), "VER 1234 810\r");
    ::close(sock);
    EXPECT_EQ(sim.terminate(), 0);
}

}  // namespace
}  // namespace orvane::radiosim::test
