// radio-sim and ruf-gen as programs, given files that are not what they seem
// (devices, FIFOs, links, directories, a huge sparse file, a full disk) and
// stopped by signals. Every child gets a bounded wait and is killed if it
// outlives it: a tool that blocks or reads without end fails the test instead
// of hanging it.

#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>

namespace orvane::radiosim::test {
namespace {

namespace fs = std::filesystem;

// Far above what any case needs; only a child that blocks or reads without end comes near it.
constexpr int ChildLimitMs = 20'000;
// The largest image either tool accepts: the 32-bit address space.
constexpr std::uint64_t LimitBytes = 1ull << 32;

// How a child ended, with everything it wrote to stdout and stderr kept whole.
struct Outcome {
    bool ended = false;           // false: still running at the limit, then killed
    std::optional<int> exitCode;  // set when it exited rather than died of a signal
    int signal = 0;               // the signal it died of
    std::string out;
    std::string err;
};

// One tool run as a child with its stdout and stderr captured.
class Child {
public:
    // If either pipe cannot be made, pid_ stays -1 and started() is false. O_CLOEXEC keeps the
    // child from holding extra pipe ends across exec; the dup2 copies onto 1 and 2 do not carry
    // the flag.
    Child(const std::string& exe, std::vector<std::string> args, std::optional<rlim_t> fileSizeLimit = {})
    {
        int out[2];
        int err[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        if (::pipe2(err, O_CLOEXEC) != 0) return;
        args.insert(args.begin(), exe);
        std::vector<char*> argv;
        // argv points into the strings of args, which stay alive until execv has copied them.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            if (fileSizeLimit) {
                // A write past the limit then fails with EFBIG instead of killing the child.
                const rlimit limit{*fileSizeLimit, *fileSizeLimit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
                ::signal(SIGXFSZ, SIG_IGN);
            }
            ::execv(exe.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        // With the write ends closed here, each read end reaches end of file once the child and
        // its descendants have closed theirs.
        out_ = out[0];
        err_ = err[0];
    }
    // A child that finish has not reaped is killed and reaped here, so no test leaves a process
    // behind.
    ~Child()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    [[nodiscard]] bool started() const { return pid_ > 0; }

    // The first line on stdout, or "" when the child ends or the limit passes first.
    std::string firstLine()
    {
        // Stops as soon as a newline arrives, both outputs close, or the limit passes.
        const auto deadline = Clock::now() + std::chrono::milliseconds(ChildLimitMs);
        while (outcome_.out.find('\n') == std::string::npos && Clock::now() < deadline) {
            if (!pump(100) && outcome_.out.find('\n') == std::string::npos) break;
        }
        const auto end = outcome_.out.find('\n');
        return end == std::string::npos ? "" : outcome_.out.substr(0, end);
    }

    // Waits until the child has its own handler for signal (it has got past
    // setting it up), within the limit.
    bool catches(int signal)
    {
        // SigCgt is a hex mask with bit signal - 1 set for each caught signal; SIGTERM, 15, is bit
        // 14, 0x4000. The file is read again every millisecond.
        const auto deadline = Clock::now() + std::chrono::milliseconds(ChildLimitMs);
        while (Clock::now() < deadline) {
            std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("SigCgt:", 0) != 0) continue;
                const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
                if (mask & (1ull << (signal - 1))) return true;
            }
            ::usleep(1000);
        }
        return false;
    }

    void signal(int number) { ::kill(pid_, number); }

    // Waits for the child to end and its output to close, at most the limit.
    Outcome finish()
    {
        // The loop ends only when the child is reaped and both pipes are closed, so output written
        // just before exit is not lost.
        const auto deadline = Clock::now() + std::chrono::milliseconds(ChildLimitMs);
        int status = 0;
        bool reaped = false;
        while (Clock::now() < deadline) {
            const bool open = pump(10);
            if (!reaped && ::waitpid(pid_, &status, WNOHANG) == pid_) reaped = true;
            if (reaped && !open) break;
        }
        // Still running at the limit: killed, with ended left false for the caller to report.
        if (!reaped) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return outcome_;
        }
        pid_ = -1;
        outcome_.ended = true;
        if (WIFEXITED(status)) outcome_.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) outcome_.signal = WTERMSIG(status);
        return outcome_;
    }

private:
    using Clock = std::chrono::steady_clock;

    // Reads whatever the child has written; false once both its outputs are closed.
    bool pump(int waitMs)
    {
        // A closed descriptor is stored as -1, and poll ignores negative descriptors, so one pipe
        // can close before the other.
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        std::string* into[2] = {&outcome_.out, &outcome_.err};
        // With both pipes closed there is nothing to poll; sleeping keeps finish's loop from
        // spinning.
        if (out_ < 0 && err_ < 0) {
            ::usleep(static_cast<useconds_t>(waitMs) * 1000);
            return false;
        }
        // A timeout or poll error counts as still open; finish relies on its deadline.
        if (::poll(fds, 2, waitMs) <= 0) return true;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            // A read of zero or an error closes that pipe and marks it -1.
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                (i == 0 ? out_ : err_) = -1;
            }
        }
        return out_ >= 0 || err_ >= 0;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    Outcome outcome_;
};

// One-line account of an Outcome for failure messages, with both outputs quoted.
std::string describe(const Outcome& o)
{
    std::ostringstream text;
    if (!o.ended)
        text << "still running at the limit";
    else if (o.exitCode)
        text << "exit " << *o.exitCode;
    else
        text << "killed by signal " << o.signal;
    text << "; stderr: \"" << o.err << "\"; stdout: \"" << o.out << "\"";
    return text.str();
}

std::string fileContent(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// Keeps the top eight bits of each 32-bit draw; the same count and seed always give the same
// bytes.
std::string randomBytes(std::size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes) c = static_cast<char>(generator() >> 24);
    return bytes;
}

// A fresh folder for one test, removed with everything in it.
class Workspace {
public:
    // mkdtemp fills in the Xs; if it fails, dir_ stays empty, which every test asserts against.
    Workspace()
    {
        std::string pattern = ::testing::TempDir() + "toolfiles-XXXXXX";
        if (::mkdtemp(pattern.data())) dir_ = pattern;
    }
    ~Workspace()
    {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing.
        fs::remove_all(dir_, ignored);
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    [[nodiscard]] const fs::path& dir() const { return dir_; }
    [[nodiscard]] std::string path(const std::string& name) const { return (dir_ / name).string(); }

private:
    fs::path dir_;
};

// A small tmpfs mounted for the test and unmounted afterwards, for a real full disk.
class SmallDisk {
public:
    // Mounting needs the privilege to mount; without it why_ holds the system's reason and the
    // test skips this case.
    explicit SmallDisk(const fs::path& where) : where_(where)
    {
        fs::create_directory(where_);
        if (::mount("tmpfs", where_.c_str(), "tmpfs", 0, "size=64k") == 0)
            mounted_ = true;
        else
            why_ = std::string("cannot mount a 64 KiB tmpfs here: ") + std::strerror(errno);
    }
    ~SmallDisk()
    {
        // A detached unmount goes through even if something still holds a file open inside.
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    [[nodiscard]] bool mounted() const { return mounted_; }
    [[nodiscard]] const std::string& why() const { return why_; }

private:
    fs::path where_;
    bool mounted_ = false;
    std::string why_;
};

enum class Tool { RadioSim, RufGen };

const char* nameOf(Tool tool) { return tool == Tool::RadioSim ? "radio-sim" : "ruf-gen"; }

// radio-sim on loopback UDP, so no pseudo-terminal is needed.
std::vector<std::string> radioSimArgs(std::vector<std::string> more)
{
    // Port 0 lets the system pick a free port on loopback.
    std::vector<std::string> args = {"--udp", "0", "--bind", "127.0.0.1", "--passcode", "1"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// What each hostile input is made of, in a fresh workspace; returns the path to give.
struct HostileInput {
    const char* what;
    std::string (*make)(const Workspace&);
    const char* reason;  // the words after "cannot read PATH: "
};

// Each entry builds its input in the workspace and gives the exact text radio-sim and ruf-gen must
// print after "cannot read PATH: ".
const HostileInput HostileInputs[] = {
    {"an endless device", [](const Workspace&) { return std::string("/dev/zero"); }, "not a regular file"},
    {"a FIFO nobody writes",
     [](const Workspace& w) {
         const std::string path = w.path("fifo");
         ::mkfifo(path.c_str(), 0600);
         return path;
     },
     "not a regular file"},
    {"a directory", [](const Workspace& w) { return w.dir().string(); }, "not a regular file"},
    {"a loop of symbolic links",
     [](const Workspace& w) {
         fs::create_symlink("loop-b", w.path("loop-a"));
         fs::create_symlink("loop-a", w.path("loop-b"));
         return w.path("loop-a");
     },
     "is a symbolic link, or a loop of them"},
    {"a sparse file one byte over the limit",
     [](const Workspace& w) {
         const std::string path = w.path("huge.bin");
         writeFile(path, "");
         // resize_file makes a sparse file of 2^32 + 1 bytes without writing its data.
         fs::resize_file(path, LimitBytes + 1);
         return path;
     },
     "larger than 4294967296 bytes"},
    {"a missing file", [](const Workspace& w) { return w.path("missing.bin"); }, "No such file or directory"},
};

// Every tool meets every input in a fresh workspace, must exit 1 with the exact one-line reason on
// stderr, and must leave no output file behind.
TEST(ToolFiles, BothToolsRefuseHostileInputsAtOnceWithTheReason)
{
    for (const Tool tool : {Tool::RadioSim, Tool::RufGen}) {
        for (const HostileInput& input : HostileInputs) {
            SCOPED_TRACE(std::string(nameOf(tool)) + " given " + input.what);
            Workspace w;
            ASSERT_FALSE(w.dir().empty());
            const std::string path = input.make(w);
            const std::string output = w.path("740-out.bin");
            Child child(tool == Tool::RadioSim ? RADIO_SIM_EXE : RUF_GEN_EXE,
                        tool == Tool::RadioSim
                            ? radioSimArgs({"--flash-in", path, "--flash-out", output})
                            : std::vector<std::string>{"--model", "740", "--image", path, "-o", output});
            ASSERT_TRUE(child.started());
            const Outcome o = child.finish();
            ASSERT_TRUE(o.ended) << describe(o);
            EXPECT_EQ(o.exitCode, 1) << describe(o);
            EXPECT_EQ(o.err,
                      std::string(nameOf(tool)) + ": cannot read " + path + ": " + input.reason + "\n");
            EXPECT_EQ(o.out, "");  // radio-sim never started serving
            EXPECT_FALSE(fs::exists(output)) << "an output was made from a refused input";
        }
    }
}

// What each hostile output is made of; returns the path to give. The victim
// is a file the tool must leave alone.
struct HostileOutput {
    const char* what;
    std::string (*make)(const Workspace&, const std::string& victim);
    const char* reason;  // nullptr: the system's own words, whatever they are
};

// Each entry builds a path the tool must refuse to write; reason is the exact text after "cannot
// write PATH: ", or nullptr when only the shape of the message is checked.
const HostileOutput HostileOutputs[] = {
    {"a symbolic link to another file",
     [](const Workspace& w, const std::string& victim) {
         fs::create_symlink(victim, w.path("740-link.bin"));
         return w.path("740-link.bin");
     },
     "is a symbolic link, or a loop of them"},
    {"a dangling symbolic link",
     [](const Workspace& w, const std::string&) {
         // The link points at planted.bin, which the test then requires not to exist.
         fs::create_symlink(w.path("planted.bin"), w.path("740-dangling.bin"));
         return w.path("740-dangling.bin");
     },
     "is a symbolic link, or a loop of them"},
    {"a FIFO nobody reads",
     [](const Workspace& w, const std::string&) {
         ::mkfifo(w.path("740-fifo").c_str(), 0600);
         return w.path("740-fifo");
     },
     nullptr},
    {"a directory",
     [](const Workspace& w, const std::string&) {
         fs::create_directory(w.path("740-dir"));
         return w.path("740-dir");
     },
     "Is a directory"},
};

// Refusing must also leave the victim, the link target and the input image unchanged.
TEST(ToolFiles, BothToolsRefuseHostileOutputsAndLeaveTheVictimAlone)
{
    const std::string victimContent = "somebody else's file\n";
    const std::string image = randomBytes(3000, 7);
    for (const Tool tool : {Tool::RadioSim, Tool::RufGen}) {
        for (const HostileOutput& hostile : HostileOutputs) {
            SCOPED_TRACE(std::string(nameOf(tool)) + " writing to " + hostile.what);
            Workspace w;
            ASSERT_FALSE(w.dir().empty());
            const std::string victim = w.path("victim.txt");
            writeFile(victim, victimContent);
            const std::string input = w.path("image.bin");
            writeFile(input, image);
            const std::string path = hostile.make(w, victim);
            Child child(tool == Tool::RadioSim ? RADIO_SIM_EXE : RUF_GEN_EXE,
                        tool == Tool::RadioSim
                            ? radioSimArgs({"--flash-in", input, "--flash-out", path})
                            : std::vector<std::string>{"--model", "740", "--image", input, "-o", path});
            ASSERT_TRUE(child.started());
            const Outcome o = child.finish();
            ASSERT_TRUE(o.ended) << describe(o);
            EXPECT_EQ(o.exitCode, 1) << describe(o);
            const std::string prefix = std::string(nameOf(tool)) + ": cannot write " + path + ": ";
            // Without a fixed reason, the message must still start with the prefix, give some
            // reason, and be one line.
            if (hostile.reason) {
                EXPECT_EQ(o.err, prefix + hostile.reason + "\n");
            } else {
                EXPECT_EQ(o.err.rfind(prefix, 0), 0u) << o.err;
                EXPECT_GT(o.err.size(), prefix.size() + 1) << "no reason given";
                EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "not one line: " << o.err;
            }
            EXPECT_EQ(o.out, "");
            EXPECT_EQ(fileContent(victim), victimContent);
            EXPECT_FALSE(fs::exists(w.path("planted.bin"))) << "a file was made through a dangling link";
            EXPECT_EQ(fileContent(input), image);
        }
    }
}

// With a reader waiting, writing to the FIFO would not block, so the refusal has to come from the
// path's kind.
TEST(ToolFiles, AFifoWithAReaderGetsNothing)
{
    for (const Tool tool : {Tool::RadioSim, Tool::RufGen}) {
        SCOPED_TRACE(nameOf(tool));
        Workspace w;
        ASSERT_FALSE(w.dir().empty());
        const std::string input = w.path("image.bin");
        writeFile(input, randomBytes(500, 3));
        const std::string fifo = w.path("740-fifo");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // A non-blocking open for reading succeeds at once with no writer present.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        Child child(tool == Tool::RadioSim ? RADIO_SIM_EXE : RUF_GEN_EXE,
                    tool == Tool::RadioSim
                        ? radioSimArgs({"--flash-in", input, "--flash-out", fifo})
                        : std::vector<std::string>{"--model", "740", "--image", input, "-o", fifo});
        ASSERT_TRUE(child.started());
        const Outcome o = child.finish();
        ASSERT_TRUE(o.ended) << describe(o);
        EXPECT_EQ(o.exitCode, 1) << describe(o);
        EXPECT_EQ(o.err, std::string(nameOf(tool)) + ": cannot write " + fifo + ": not a regular file\n");
        char byte;
        // A zero (no writer left) or -1 (nothing to read) both mean no byte arrived.
        EXPECT_LE(::read(reader, &byte, 1), 0) << "the FIFO was written to";
        ::close(reader);
    }
}

// The dotted path and the hard link both name the image file itself, so the output check must
// compare files rather than spellings.
TEST(ToolFiles, RufGenWillNotWriteOverItsOwnImage)
{
    Workspace w;
    ASSERT_FALSE(w.dir().empty());
    const std::string image = randomBytes(700, 11);
    const std::string input = w.path("740-image.bin");
    writeFile(input, image);
    // The same file by another spelling, and through a hard link.
    const std::string dotted = (w.dir() / "." / "740-image.bin").string();
    const std::string hardLink = w.path("740-hard.bin");
    fs::create_hard_link(input, hardLink);
    for (const std::string& out : {dotted, hardLink}) {
        SCOPED_TRACE(out);
        Child child(RUF_GEN_EXE, {"--model", "740", "--image", input, "-o", out});
        ASSERT_TRUE(child.started());
        const Outcome o = child.finish();
        ASSERT_TRUE(o.ended) << describe(o);
        EXPECT_EQ(o.exitCode, 1) << describe(o);
        EXPECT_EQ(o.err, "ruf-gen: " + out + " is the image itself; the output needs another name\n");
        EXPECT_EQ(fileContent(input), image);
    }
}

// Where a write fails part way: a real full disk, and a file size limit,
// which fails the same way without needing to mount anything.
enum class WriteFailure { FullDisk, FileSizeLimit };

TEST(ToolFiles, AFailedWriteIsReportedAndNoShortFileIsPassedOff)
{
    for (const WriteFailure failure : {WriteFailure::FullDisk, WriteFailure::FileSizeLimit}) {
        const bool fullDisk = failure == WriteFailure::FullDisk;
        SCOPED_TRACE(fullDisk ? "full disk" : "file size limit");
        Workspace w;
        ASSERT_FALSE(w.dir().empty());
        // disk is declared after w, so it is unmounted before the workspace is removed.
        std::optional<SmallDisk> disk;
        std::optional<rlim_t> sizeLimit;
        fs::path outDir = w.dir();
        const char* reason = "File too large";
        if (fullDisk) {
            outDir = w.dir() / "small";
            disk.emplace(outDir);
            if (!disk->mounted()) {
                // Only the full-disk case is skipped; the file-size-limit case still runs.
                std::cout << "[  SKIPPED ] the full-disk case: " << disk->why() << "\n";
                continue;
            }
            reason = "No space left on device";
        } else {
            // The same 64 KiB the tmpfs holds, so both failures come at about the same point.
            sizeLimit = 64 * 1024;
        }
        // Four times what the disk or the limit can take.
        const std::string image = randomBytes(256 * 1024, 5);
        const std::string input = w.path("image.bin");
        writeFile(input, image);

        {
            const std::string out = (outDir / "740-flash.bin").string();
            Child sim(RADIO_SIM_EXE, radioSimArgs({"--flash-in", input, "--flash-out", out}), sizeLimit);
            ASSERT_TRUE(sim.started());
            // The UDP line shows radio-sim is serving; SIGTERM then starts the save, which has to
            // fail and be reported.
            ASSERT_EQ(sim.firstLine().rfind("UDP 127.0.0.1:", 0), 0u);
            sim.signal(SIGTERM);
            const Outcome o = sim.finish();
            ASSERT_TRUE(o.ended) << describe(o);
            EXPECT_EQ(o.exitCode, 1) << describe(o);
            EXPECT_EQ(o.err, "radio-sim: cannot write " + out + ": " + reason + "\n");
        }
        {
            const std::string out = (outDir / "740-update.ruf").string();
            Child gen(RUF_GEN_EXE, {"--model", "740", "--image", input, "--srec", "-o", out}, sizeLimit);
            ASSERT_TRUE(gen.started());
            const Outcome o = gen.finish();
            ASSERT_TRUE(o.ended) << describe(o);
            EXPECT_EQ(o.exitCode, 1) << describe(o);
            // ruf-gen must remove its partial file and say so.
            EXPECT_EQ(o.err, "ruf-gen: cannot write " + out + ": " + reason +
                                 " (the incomplete file was removed)\n");
            EXPECT_FALSE(fs::exists(out)) << "a short update file was left behind";
        }
    }
}

TEST(ToolFiles, RadioSimSavesItsImageWhenStoppedBySignal)
{
    struct Case {
        int signal;
        bool inPlace;  // --flash-out names the --flash-in file
    };
    // SIGTERM and SIGINT each to a separate output file, and SIGTERM once more with the image
    // saved over its input.
    for (const Case c : {Case{SIGTERM, false}, Case{SIGINT, false}, Case{SIGTERM, true}}) {
        SCOPED_TRACE(std::string(::strsignal(c.signal)) + (c.inPlace ? ", image saved in place" : ""));
        Workspace w;
        ASSERT_FALSE(w.dir().empty());
        std::string image = randomBytes(10'000, static_cast<unsigned>(c.signal));
        image.back() = '\0';  // the saved image ends at the last byte that is not erased
        const std::string input = w.path("in.bin");
        writeFile(input, image);
        const std::string out = c.inPlace ? input : w.path("out.bin");
        if (!c.inPlace) writeFile(out, std::string(20'000, 'x'));  // an older, longer image: replaced whole
        Child sim(RADIO_SIM_EXE,
                  radioSimArgs({"--flash-in", input, "--flash-out", out, "--flash-base", "0x800"}));
        ASSERT_TRUE(sim.started());
        ASSERT_EQ(sim.firstLine().rfind("UDP 127.0.0.1:", 0), 0u);
        sim.signal(c.signal);
        const Outcome o = sim.finish();
        ASSERT_TRUE(o.ended) << describe(o);
        // A save that succeeds after a signal ends with exit 0, and the output must equal the
        // input exactly.
        EXPECT_EQ(o.exitCode, 0) << describe(o);
        EXPECT_EQ(fileContent(out), image);
    }
}

TEST(ToolFiles, RufGenEndsOnSignalWithoutLeavingAFile)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(::strsignal(signal));
        Workspace w;
        ASSERT_FALSE(w.dir().empty());
        const std::string out = w.path("740-big.ruf");
        // Large enough that the signal arrives while the data is still being made.
        Child gen(RUF_GEN_EXE, {"--model", "740", "--size", "536870912", "--srec", "-o", out});
        ASSERT_TRUE(gen.started());
        // Waiting until the handler is in place makes sure the signal is caught rather than
        // killing the process by default.
        ASSERT_TRUE(gen.catches(signal));
        gen.signal(signal);
        const Outcome o = gen.finish();
        ASSERT_TRUE(o.ended) << describe(o);
        // The exit code is 128 plus the signal: 143 for SIGTERM, 130 for SIGINT.
        EXPECT_EQ(o.exitCode, 128 + signal) << describe(o);
        EXPECT_EQ(o.err, "");
        EXPECT_FALSE(fs::exists(out));
    }
}

}  // namespace
}  // namespace orvane::radiosim::test
