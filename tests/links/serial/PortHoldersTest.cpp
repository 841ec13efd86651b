// Who else holds a serial port: a fake /proc and lock folders for the rules
// (rival, this process, the far end of a pseudo-terminal, lock files live
// and stale), and real pseudo-terminals held by child processes for the
// refused open and the reason line.

#include "links/serial/PortHolders.h"
#include "links/serial/PortDiagnosis.h"
#include "links/serial/SerialDevice.h"

#include "support/PtyPair.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

extern char** environ;

namespace orvane {
namespace {

namespace fs = std::filesystem;

// A pid that no process has: a child that has ended and been reaped.
int deadPid()
{
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

std::vector<int> pidsOf(const std::vector<PortHolder>& holders)
{
    std::vector<int> pids;
    for (const PortHolder& h : holders) pids.push_back(h.pid);
    return pids;
}

class FakeProc : public ::testing::Test {
protected:
    static constexpr int Self = 100;

    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "orvane-holders-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = fs::canonical(pattern);
        roots_ = SystemRoots{(root_ / "sys").string(),
                             (root_ / "dev").string(),
                             (root_ / "proc").string(),
                             {(root_ / "var/lock").string(), (root_ / "run/lock").string()}};
        for (const char* node : {"pts/7", "pts/8", "ttyUSB0"}) touch(root_ / "dev" / node);
        fs::create_directories(root_ / "dev/serial/by-id");
        fs::create_symlink("../../ttyUSB0", root_ / "dev/serial/by-id/usb-FTDI_FT232R-if00-port0");
        fs::create_directories(root_ / "var/lock");
        fs::create_directories(root_ / "run");
        // As on most systems: the two lock folders are one.
        fs::create_symlink("../var/lock", root_ / "run/lock");
    }
    void TearDown() override { fs::remove_all(root_); }

    static void touch(const fs::path& path)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path).flush();
    }
    std::string dev(const std::string& name) const { return (root_ / "dev" / name).string(); }

    // A process with descriptors linked to targets; a master descriptor gets
    // an fdinfo naming its pseudo-terminal.
    struct Descriptor {
        int fd;
        std::string target;
        int ttyIndex = -1;
    };
    void process(int pid, const std::string& command, const std::vector<Descriptor>& fds)
    {
        const fs::path dir = root_ / "proc" / std::to_string(pid);
        fs::create_directories(dir / "fd");
        fs::create_directories(dir / "fdinfo");
        std::ofstream(dir / "comm") << command << "\n";
        for (const Descriptor& d : fds) {
            fs::create_symlink(d.target, dir / "fd" / std::to_string(d.fd));
            std::ofstream info(dir / "fdinfo" / std::to_string(d.fd));
            info << "pos:\t0\nflags:\t02\nmnt_id:\t23\nino:\t89\n";
            if (d.ttyIndex >= 0) info << "tty-index:\t" << d.ttyIndex << "\n";
        }
    }
    void lock(const std::string& name, const std::string& content)
    {
        std::ofstream(root_ / "var/lock" / name, std::ios::binary) << content;
    }

    fs::path root_;
    SystemRoots roots_;
};

TEST_F(FakeProc, RivalsAreTheProcessesOtherThanThisOneAndTheFarEnd)
{
    const std::string slave = dev("pts/7");
    struct Case {
        const char* what;
        int pid;
        std::vector<Descriptor> fds;
        bool rival;  // else partner
    };
    const std::vector<Case> cases = {
        {"reads the slave", 201, {{0, slave}}, true},
        {"this process", Self, {{3, slave}}, false},
        {"the far end, holding master and slave", 202, {{3, "/dev/ptmx", 7}, {4, slave}}, false},
        {"the far end through the devpts node", 203, {{5, "/dev/pts/ptmx", 7}, {6, slave}}, false},
        {"the master of another pty", 204, {{3, "/dev/ptmx", 8}, {4, slave}}, true},
        {"a master whose fdinfo says no number", 205, {{3, "/dev/ptmx"}, {4, slave}}, true},
    };
    for (const Case& c : cases) process(c.pid, "prog" + std::to_string(c.pid), c.fds);
    // Holds only the master: the far end, not an opener of the slave at all.
    process(206, "radio-sim", {{3, "/dev/ptmx", 7}});
    // Other files, another port, and a process whose descriptors this user may not see.
    process(207, "bash", {{0, "/dev/null"}, {1, "pipe:[1234]"}, {2, dev("pts/8")}});
    fs::create_directories(root_ / "proc/208");
    fs::create_directories(root_ / "proc/self/fd");  // not a process number

    const PortHolders found = findPortHolders(slave, roots_, Self);
    for (const Case& c : cases) {
        const auto has = [&](const std::vector<PortHolder>& list) {
            return std::any_of(list.begin(), list.end(), [&](const PortHolder& h) { return h.pid == c.pid; });
        };
        EXPECT_EQ(has(found.rivals), c.rival) << c.what;
        EXPECT_EQ(has(found.partners), !c.rival) << c.what;
    }
    EXPECT_EQ(pidsOf(found.rivals), (std::vector<int>{201, 204, 205}));
    EXPECT_EQ(pidsOf(found.partners), (std::vector<int>{Self, 202, 203}));
    EXPECT_EQ(found.rivals[0].command, "prog201");
    EXPECT_EQ(holderText(found.rivals[0]), "prog201 (pid 201)");

    // The far end of pts/7 is a rival on pts/8, which it also reads.
    process(209, "bridge", {{3, "/dev/ptmx", 7}, {4, dev("pts/8")}});
    EXPECT_EQ(pidsOf(findPortHolders(dev("pts/8"), roots_, Self).rivals), (std::vector<int>{207, 209}));
}

TEST_F(FakeProc, APortNamedThroughALinkIsFoundByItsDevice)
{
    process(301, "minicom", {{3, dev("ttyUSB0")}});
    const PortHolders found = findPortHolders(dev("serial/by-id/usb-FTDI_FT232R-if00-port0"), roots_, Self);
    EXPECT_EQ(pidsOf(found.rivals), std::vector<int>{301});
    EXPECT_TRUE(findPortHolders(dev("no-such-port"), roots_, Self).rivals.empty());
}

TEST_F(FakeProc, LockFilesOfLiveProcessesCount)
{
    process(401, "minicom", {});  // alive, no descriptor on the port
    process(402, "cu", {{3, dev("pts/8")}});
    process(403, "radio-sim", {{3, "/dev/ptmx", 7}});
    const int dead = deadPid();
    int binaryPid = 401;
    const std::string binary(reinterpret_cast<const char*>(&binaryPid), sizeof binaryPid);

    struct Case {
        const char* what;
        std::string port, name, content;
        std::vector<int> rivals, partners;
        std::string text;  // of the first rival
    };
    const std::vector<Case> cases = {
        {"ASCII, as HDB UUCP writes it",
         dev("ttyUSB0"),
         "LCK..ttyUSB0",
         "       401\n",
         {401},
         {},
         "lock file " + roots_.locks[0] + "/LCK..ttyUSB0 (pid 401)"},
        {"pid, program and user", dev("ttyUSB0"), "LCK..ttyUSB0", "       401 minicom root\n", {401}, {}, ""},
        {"an old binary lock", dev("ttyUSB0"), "LCK..ttyUSB0", binary, {401}, {}, ""},
        {"a stale lock", dev("ttyUSB0"), "LCK..ttyUSB0", std::to_string(dead) + "\n", {}, {}, ""},
        {"a garbled lock", dev("ttyUSB0"), "LCK..ttyUSB0", "not a pid\n", {}, {}, ""},
        {"an empty lock", dev("ttyUSB0"), "LCK..ttyUSB0", "", {}, {}, ""},
        {"a lock of a holder already found", dev("pts/8"), "LCK..pts_8", "402\n", {402}, {}, "cu (pid 402)"},
        {"this process's own lock",
         dev("ttyUSB0"),
         "LCK..ttyUSB0",
         std::to_string(Self) + "\n",
         {},
         {Self},
         ""},
        {"a pseudo-terminal by its folder", dev("pts/7"), "LCK..pts_7", "401\n", {401}, {}, ""},
        {"a pseudo-terminal by its base name", dev("pts/7"), "LCK..7", "401\n", {401}, {}, ""},
        {"the far end's lock", dev("pts/7"), "LCK..pts_7", "403\n", {}, {403}, ""},
        {"another device's lock", dev("pts/7"), "LCK..ttyUSB0", "401\n", {}, {}, ""},
    };
    for (const Case& c : cases) {
        lock(c.name, c.content);
        const PortHolders found = findPortHolders(c.port, roots_, Self);
        // The lock folders are one folder by two names: each lock counts once.
        EXPECT_EQ(pidsOf(found.rivals), c.rivals) << c.what;
        EXPECT_EQ(pidsOf(found.partners), c.partners) << c.what;
        if (!c.text.empty()) {
            EXPECT_EQ(found.rivals.empty() ? std::string() : holderText(found.rivals[0]), c.text) << c.what;
        }
        fs::remove(root_ / "var/lock" / c.name);
    }
}

TEST_F(FakeProc, ALockFolderTheLockCannotBeReadFromIsPassedOver)
{
    process(501, "minicom", {});
    // A FIFO by the lock's name is not opened: the look must never block.
    ASSERT_EQ(::mkfifo((root_ / "var/lock/LCK..ttyUSB0").c_str(), 0644), 0);
    EXPECT_TRUE(findPortHolders(dev("ttyUSB0"), roots_, Self).rivals.empty());
    SystemRoots missing = roots_;
    missing.locks = {(root_ / "no-lock-folder").string()};
    missing.proc = (root_ / "no-proc").string();
    EXPECT_TRUE(findPortHolders(dev("ttyUSB0"), missing, Self).rivals.empty());
}

// A process that reaches the device by another node of the same number
// (a container's /dev) is found by the number.
TEST_F(FakeProc, AnotherNodeOfTheSameDeviceCounts)
{
    struct stat null {};
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    const fs::path node = root_ / "dev/radio";
    if (::mknod(node.c_str(), S_IFCHR | 0600, null.st_rdev) != 0)
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    process(601, "other", {{3, "/dev/null"}});
    process(602, "zeroes", {{3, "/dev/zero"}});
    EXPECT_EQ(pidsOf(findPortHolders(node.string(), roots_, Self).rivals), std::vector<int>{601});
}

// Only a terminal's holders keep it from this process: everyone holds /dev/null.
TEST(TerminalDevice, ToldByTheKernelsTtyDriversWithoutOpening)
{
    testing::PtyPair pty;
    if (!pty.failure().empty()) GTEST_SKIP() << pty.failure();
    std::string pattern = (fs::temp_directory_path() / "orvane-ttys-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string plain = pattern + "/plain";
    std::ofstream(plain).flush();
    SystemRoots noTable;
    noTable.proc = pattern;  // no tty/drivers there

    struct Case {
        std::string path;
        const SystemRoots* roots;
        bool terminal;
    };
    const SystemRoots system;
    const Case cases[] = {
        {pty.slavePath(), &system, true}, {"/dev/ptmx", &system, true}, {"/dev/null", &system, false},
        {"/dev/zero", &system, false},    {plain, &system, false},      {pattern + "/none", &system, false},
        {"/dev/null", &noTable, true},    {plain, &noTable, false},
    };
    for (const Case& c : cases) EXPECT_EQ(isTerminalDevice(c.path, *c.roots), c.terminal) << c.path;
    fs::remove_all(pattern);
}

// A child process that holds the slave of the pair, through posix_spawn:
// stdin is the slave; every other descriptor of the test (the pair's master
// among them) is closed unless keepOthers, so the child is a rival unless it
// also inherits the master.
class HeldPort {
public:
    HeldPort(const std::string& slave, std::vector<std::string> command, bool keepOthers)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, slave.c_str(), O_RDWR | O_NOCTTY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (!keepOthers) posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        std::vector<char*> argv;
        for (std::string& word : command) argv.push_back(word.data());
        argv.push_back(nullptr);
        error_ = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~HeldPort() { release(); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    [[nodiscard]] int error() const { return error_; }
    [[nodiscard]] pid_t pid() const { return pid_; }
    void release()
    {
        if (error_ != 0 || pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
    int error_ = 0;
};

TEST(PortHeldByAnotherProgram, OpenIsRefusedAsInUseNamingTheProgram)
{
    testing::PtyPair pty;
    if (!pty.failure().empty()) GTEST_SKIP() << pty.failure();
    HeldPort cat(pty.slavePath(), {"cat"}, false);
    ASSERT_EQ(cat.error(), 0) << std::strerror(cat.error());

    SerialDevice device;
    EXPECT_EQ(device.open(pty.slavePath()), static_cast<std::uint32_t>(EBUSY));
    EXPECT_FALSE(device.isOpen());
    EXPECT_EQ(SerialDevice::probe(pty.slavePath()), 2);
    const PortDiagnosis d = diagnosePort(pty.slavePath());
    EXPECT_EQ(d.problem, PortProblem::Busy);
    EXPECT_EQ(portProblemText(d), pty.slavePath() + ": in use by cat (pid " + std::to_string(cat.pid()) +
                                      "); close it and try again");

    cat.release();
    EXPECT_EQ(device.open(pty.slavePath()), 0u);
}

TEST(PortHeldByAnotherProgram, TheFarEndHoldingMasterAndSlaveIsNoRival)
{
    testing::PtyPair pty;
    if (!pty.failure().empty()) GTEST_SKIP() << pty.failure();
    // The child inherits the pair's master and slave, as a simulator holds them.
    HeldPort farEnd(pty.slavePath(), {"sleep", "3600"}, true);
    ASSERT_EQ(farEnd.error(), 0) << std::strerror(farEnd.error());

    const PortHolders found = findPortHolders(pty.slavePath());
    EXPECT_TRUE(found.rivals.empty());
    EXPECT_EQ(pidsOf(found.partners), (std::vector<int>{std::min<int>(::getpid(), farEnd.pid()),
                                                        std::max<int>(::getpid(), farEnd.pid())}));
    SerialDevice device;
    EXPECT_EQ(device.open(pty.slavePath()), 0u);
}

TEST(PortHeldByAnotherProgram, ALiveLockRefusesAndAStaleOneIsIgnored)
{
    testing::PtyPair pty;
    if (!pty.failure().empty()) GTEST_SKIP() << pty.failure();
    std::string pattern = (fs::temp_directory_path() / "orvane-locks-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    SystemRoots roots;
    roots.locks = {pattern};
    const fs::path lock = fs::path(pattern) / ("LCK..pts_" + fs::path(pty.slavePath()).filename().string());

    std::ofstream(lock) << std::to_string(deadPid()) << "\n";
    EXPECT_EQ(diagnosePort(pty.slavePath(), roots).problem, PortProblem::None);

    const int live = static_cast<int>(::getppid());  // alive, and not this process
    std::ofstream(lock) << "      " << live << "\n";
    const PortDiagnosis d = diagnosePort(pty.slavePath(), roots);
    EXPECT_EQ(d.problem, PortProblem::Busy);
    EXPECT_EQ(portProblemText(d), pty.slavePath() + ": in use by lock file " + lock.string() + " (pid " +
                                      std::to_string(live) + "); close it and try again");
    fs::remove_all(pattern);
}

}  // namespace
}  // namespace orvane
