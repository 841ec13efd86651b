// The orvane-flash-cli program against the radio-sim program on a pseudo-
// terminal: every sample file updates and verifies, a different file does
// not verify, a file for another model is refused, and the exit statuses
// and output say so. Each run takes milliseconds; every wait is bounded.

#include "NetNamespace.h"
#include "support/TempDir.h"
#include "version/ProjectVersion.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

// Declared for posix_spawn below, which hands the test's own environment to each child.
extern char** environ;

namespace {

using orvane::test::readFile;
using orvane::test::TempDir;

// Bounds the wait for each single byte of a child's first line, not for the whole line.
constexpr int StartWaitMs = 5000;
constexpr int RunLimitMs = 30000;  // a run here takes milliseconds; this only stops a hang

// Owns one spawned child, which is killed and reaped when the object goes unless wait() has
// already reaped it. Copying is deleted so two objects never reap the same pid.
class Process {
public:
    // Starts exe with args; stdin from /dev/null, stdout and stderr into the
    // files given (or a pipe for stdout when outFile is empty).
    Process(const std::string& exe, std::vector<std::string> args, const std::string& outFile,
            const std::string& errFile)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard input comes from /dev/null, so a child that reads it sees end of file instead
        // of waiting.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        int out[2] = {-1, -1};
        // With no output file, stdout goes into a pipe the test reads. The child gets the write
        // end as descriptor 1 and closes its copy of the read end.
        if (outFile.empty()) {
            if (::pipe(out) != 0) return;
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
            posix_spawn_file_actions_addclose(&actions, out[0]);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
        }
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // argv[0] is the executable path. The char pointers point into args, which lives until the
        // constructor returns, past the posix_spawn call.
        args.insert(args.begin(), exe);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // On failure pid_ is -1, so started() is false and the destructor neither kills nor waits.
        if (::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its write end, so once the child exits a read on the pipe returns end
        // of file instead of blocking.
        if (out[1] >= 0) ::close(out[1]);
        stdout_ = out[0];
    }
    ~Process()
    {
        // pid_ is -1 once wait() has reaped the child, so an exited child is not signalled again.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (stdout_ >= 0) ::close(stdout_);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    [[nodiscard]] bool started() const { return pid_ > 0; }
    void signal(int signalNumber) const { ::kill(pid_, signalNumber); }

    // The first line on the stdout pipe, or "" when none comes in time.
    std::string firstLine()
    {
        // Reads one byte at a time so nothing after the newline is taken from the pipe. Each byte
        // may wait up to StartWaitMs, and a timeout, a read error or end of file gives an empty
        // string.
        std::string line;
        char c;
        while (line.find('\n') == std::string::npos) {
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, StartWaitMs) <= 0 || ::read(stdout_, &c, 1) != 1) return "";
            line += c;
        }
        // Drops the newline; a carriage return before it would stay in the line.
        line.pop_back();
        return line;
    }

    // The exit status, or -1 when the process did not exit normally within limitMs.
    int wait(int limitMs)
    {
        // Polls with WNOHANG every 5 ms, so a 30000 ms limit means up to about 6000 checks.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                // Clearing pid_ marks the child reaped, so the destructor leaves it alone.
                pid_ = -1;
                // A child ended by a signal gives -1, like a timeout. A test that expects 128 plus
                // a signal number therefore needs the program to catch the signal and exit with
                // that status itself.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // On timeout pid_ is kept, so the destructor kills and reaps the hung child.
        return -1;
    }

private:
    pid_t pid_ = -1;
    int stdout_ = -1;
};

// A simulated radio serving a pty for as long as the object lives.
class SimulatedRadio {
public:
    // Stdout goes to a pipe so the first line can be read, and stderr goes to errName in the
    // scratch folder. Tests with several radios give each radio its own file name.
    SimulatedRadio(std::vector<std::string> args, const TempDir& dir,
                   const std::string& errName = "radio-sim.err")
        : process_(RADIO_SIM_EXE, std::move(args), "", dir.file(errName))
    {
        // The radio announces its pty as "PTY <path>", and substr(4) drops the four-character
        // prefix. Any other first line, or none, leaves path_ empty, which the tests treat as a
        // reason to skip.
        const std::string line = process_.started() ? process_.firstLine() : "";
        if (line.rfind("PTY ", 0) == 0) path_ = line.substr(4);
    }
    [[nodiscard]] const std::string& path() const { return path_; }
    // Ends the radio as a signal would, so it saves its --flash-out; its exit status.
    int stop()
    {
        // SIGTERM rather than the destructor's SIGKILL, which cannot be caught, so the radio can
        // handle the signal and save its flash.
        process_.signal(SIGTERM);
        return process_.wait(RunLimitMs);
    }

private:
    Process process_;
    std::string path_;
};

struct CliResult {
    int status;
    std::string out;
    std::string err;
};

// Runs the program to its end and returns stdout and stderr as text. Both go into cli.out and
// cli.err, which every call in the same folder reuses and truncates. Status -1 means the program
// could not start or did not exit normally in time.
CliResult runCli(const TempDir& dir, std::vector<std::string> args)
{
    const std::string out = dir.file("cli.out");
    const std::string err = dir.file("cli.err");
    Process cli(ORVANE_FLASH_CLI_EXE, std::move(args), out, err);
    if (!cli.started()) return {-1, "", "could not start the program"};
    const int status = cli.wait(RunLimitMs);
    return {status, readFile(out), readFile(err)};
}

// Path of a sample file under the samples folder fixed at build time.
std::string sample(const std::string& name) { return std::string(ORVANE_SAMPLES_DIR) + "/" + name; }

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// These are matched exactly at the end of stdout, so the spelling here must stay exactly as the
// program prints it.
const char* const UpdateDone = "Flash Update: Flash Update Successfuly Completed !\n";
const char* const VerifyDone = "Flash Verification: File and Firmware Sucessfully Verified\n";

// One sample: the file, the arguments that make radio-sim the matching model, and the text
// expected after "Radio: " in the update output.
struct SampleCase {
    const char* file;
    std::vector<std::string> simArgs;
    const char* radioLine;
};

class EverySample : public ::testing::TestWithParam<SampleCase> {};

TEST_P(EverySample, UpdatesThenVerifies)
{
    const SampleCase& c = GetParam();
    TempDir dir;
    SimulatedRadio radio(c.simArgs, dir);
    if (radio.path().empty())
        GTEST_SKIP() << "radio-sim gave no pseudo-terminal: " << readFile(dir.file("radio-sim.err"));
    const std::string trace = dir.file("comms.txt");
    // The trace goes to the scratch folder: the samples folder stays as it is.
    const std::vector<std::string> link = {"--port", radio.path(), "--slot", "3", "--trace", trace};

    // Both runs use the same radio, so verify compares the file with what update has just written.
    std::vector<std::string> update = {"update", sample(c.file)};
    update.insert(update.end(), link.begin(), link.end());
    const CliResult updated = runCli(dir, update);
    EXPECT_EQ(updated.status, 0) << updated.out << updated.err;
    EXPECT_TRUE(endsWith(updated.out, UpdateDone)) << updated.out;
    EXPECT_NE(updated.out.find(std::string("Radio: ") + c.radioLine + "\n"), std::string::npos)
        << updated.out;
    EXPECT_EQ(updated.err, "");  // not a terminal: no progress bar
    // The trace must reach the end of the action, not stop mid-run.
    EXPECT_NE(readFile(trace).find("END OF ACTION"), std::string::npos);

    std::vector<std::string> verify = {"verify", sample(c.file)};
    verify.insert(verify.end(), link.begin(), link.end());
    const CliResult verified = runCli(dir, verify);
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_TRUE(endsWith(verified.out, VerifyDone)) << verified.out;
}

INSTANTIATE_TEST_SUITE_P(
    CliAgainstSim, EverySample,
    ::testing::Values(SampleCase{"710-astor.ruf", {"--model", "710"}, "Astor 710"},
                      SampleCase{"720-slots.ruf", {"--model", "720", "--slots"}, "Brenna 720"},
                      SampleCase{"730-srec.ruf", {"--model", "730"}, "Model QT730"},
                      SampleCase{"740-sample.ruf", {"--model", "740"}, "Model 740"},
                      SampleCase{"780-textlines.ruf", {"--model", "780", "--xoff-ms", "5"}, "Model 780"},
                      SampleCase{"810-sample.ruf", {"--model", "810"}, "Model 810"}),
    [](const ::testing::TestParamInfo<SampleCase>& info) {
        // Names each case after the model digits of its file, so "710-astor.ruf" gives "Model710".
        // Every sample starts with different digits, so the names stay unique.
        return "Model" + std::string(info.param.file).substr(0, 3);
    });

TEST(CliAgainstSim, VerifyOfADifferentFileIsAMismatch)
{
    TempDir dir;
    SimulatedRadio radio({"--model", "740"}, dir);
    if (radio.path().empty())
        GTEST_SKIP() << "radio-sim gave no pseudo-terminal: " << readFile(dir.file("radio-sim.err"));
    const std::string trace = dir.file("comms.txt");
    // Every run shares the radio and the trace file, so each verify checks what the update wrote.
    auto run = [&](const char* command, const char* file) {
        return runCli(dir, {command, sample(file), "--port", radio.path(), "--trace", trace});
    };
    const CliResult updated = run("update", "740-sample.ruf");
    ASSERT_EQ(updated.status, 0) << updated.out << updated.err;
    // The same file verifies first, so the mismatch below comes from the file and not from the
    // radio.
    const CliResult same = run("verify", "740-sample.ruf");
    EXPECT_EQ(same.status, 0) << same.out << same.err;
    const CliResult other = run("verify", "740-other.ruf");
    // A mismatch is exit status 1, with the dialog text as the last output line and the failure
    // flag in the trace.
    EXPECT_EQ(other.status, 1) << other.out << other.err;
    EXPECT_TRUE(endsWith(other.out,
                         "Dialog: The selected file does not match the contents of the radio's Flash Memory "
                         "system. You may be using the wrong RUF file for comparison. Cycle the power on "
                         "the radio and confirm the firmware revision and try again. You may want to "
                         "reprogram and reverify.\n"))
        << other.out;
    EXPECT_NE(readFile(trace).find("FailureFlag=1"), std::string::npos);
}

TEST(CliAgainstSim, FileForAnotherModelIsRefused)
{
    TempDir dir;
    SimulatedRadio radio({"--model", "740"}, dir);
    if (radio.path().empty())
        GTEST_SKIP() << "radio-sim gave no pseudo-terminal: " << readFile(dir.file("radio-sim.err"));
    const CliResult r = runCli(
        dir, {"update", sample("810-sample.ruf"), "--port", radio.path(), "--trace", dir.file("comms.txt")});
    // A file for another model exits with 3 and one line on stderr naming the radio's model.
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_EQ(r.err, "orvane-flash-cli: The selected RUF file is not compatible with the Model 740\n");
}

TEST(CliAgainstSim, TerminatedRunLeavesItsTrace)
{
    // The radio answers the version query and the start command, then falls
    // silent: the run waits on its reply timer when SIGTERM comes.
    TempDir dir;
    // --silent-after 2 is the radio option this test relies on to answer twice and then stop. The
    // test then waits for "fault: silent" in the radio's stderr file.
    SimulatedRadio radio({"--model", "740", "--silent-after", "2", "--log"}, dir);
    if (radio.path().empty())
        GTEST_SKIP() << "radio-sim gave no pseudo-terminal: " << readFile(dir.file("radio-sim.err"));
    const std::string trace = dir.file("comms.txt");
    Process cli(ORVANE_FLASH_CLI_EXE,
                {"update", sample("740-sample.ruf"), "--port", radio.path(), "--trace", trace},
                dir.file("cli.out"), dir.file("cli.err"));
    ASSERT_TRUE(cli.started());
    // Waits until the radio has fallen silent on the first record, so the
    // signal finds the run waiting for its answer.
    for (int i = 0;
         i < 1000 && readFile(dir.file("radio-sim.err")).find("fault: silent") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The wait allows up to 1000 polls of 5 ms, about 5 s. This assert ends the test if the text
    // never appeared.
    ASSERT_NE(readFile(dir.file("radio-sim.err")).find("fault: silent"), std::string::npos);
    cli.signal(SIGTERM);
    // 128 + SIGTERM is 143, an exit status the program must give itself, because wait() reports a
    // death by signal as -1.
    EXPECT_EQ(cli.wait(RunLimitMs), 128 + SIGTERM);
    EXPECT_EQ(readFile(dir.file("cli.err")), "orvane-flash-cli: interrupted before the end of the run\n");
    // The trace written before the signal must be kept.
    EXPECT_NE(readFile(trace).find("READY RESPONSE DETECTED"), std::string::npos) << readFile(trace);
}

// A signal while a large file is analysed: the analysis stops where it
// stands, the program exits 130, and no port is opened, nothing sent.
TEST(CliAgainstSim, ASignalDuringTheAnalysisEndsTheProgramAtOnce)
{
    TempDir dir;
    // 256 MiB of records with a wrong checksum (66 written as 67): several
    // seconds to analyse whole.
    const std::string file = dir.file("740-bad.ruf");
    {
        // Each line is 45 bytes with its CRLF. The block grows to 23302 lines, 1048590 bytes, the
        // first size of at least 1 MiB. The loop then writes 256 such blocks, just over 256 MiB.
        const std::string line = ":10801000639E035C9D71D4196DE0A0DF0CC6FC0567\r\n";
        std::string block;
        while (block.size() < (std::size_t{1} << 20)) block += line;
        std::ofstream out(file, std::ios::binary);
        for (std::size_t written = 0; written < (std::size_t{256} << 20); written += block.size())
            out << block;
        // A failed write, for example on a full disk, ends the test here.
        ASSERT_TRUE(out.good());
    }
    // --stats makes the radio report frame counts on stderr when it stops. They are read after
    // stop() to show that nothing reached it.
    SimulatedRadio radio({"--model", "740", "--stats"}, dir);
    if (radio.path().empty())
        GTEST_SKIP() << "radio-sim gave no pseudo-terminal: " << readFile(dir.file("radio-sim.err"));

    // The whole analysis, timed on this machine as it is loaded now: a
    // program that heeds the signal ends well within half of it.
    const auto checkStarted = std::chrono::steady_clock::now();
    {
        // The check alone is expected to exit 1 for the bad checksums. Its duration, from the
        // start time above, sets the bound a heeded signal must beat.
        Process whole(ORVANE_FLASH_CLI_EXE, {"check", file}, dir.file("whole.out"), dir.file("whole.err"));
        ASSERT_TRUE(whole.started());
        ASSERT_EQ(whole.wait(RunLimitMs), 1) << readFile(dir.file("whole.err"));
    }
    const auto wholeMs = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - checkStarted);
    // Under one second the half-time bound below would fall back to its 1000 ms floor and could
    // not tell a heeded signal from an ignored one.
    ASSERT_GT(wholeMs.count(), 1000) << "the file is too small to tell a heeded signal from an ignored one";

    // Both commands analyse the file first; update would go on to the radio, and check only
    // analyses.
    const std::vector<std::vector<std::string>> commands = {
        {"update", file, "--port", radio.path(), "--trace", dir.file("comms.txt")},
        {"check", file},
    };
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0]);
        Process cli(ORVANE_FLASH_CLI_EXE, args, dir.file("cli.out"), dir.file("cli.err"));
        ASSERT_TRUE(cli.started());
        // 300 ms in, the signal lands inside an analysis that takes over a second in full.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto signalled = std::chrono::steady_clock::now();
        cli.signal(SIGINT);
        // Without the signal the program would go on to refuse the file
        // (update: 4) or to print the findings (check: 1).
        EXPECT_EQ(cli.wait(RunLimitMs), 128 + SIGINT) << readFile(dir.file("cli.err"));
        const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - signalled);
        // The allowed time is half the whole analysis, but at least 1000 ms. A 4000 ms analysis
        // allows under 2000 ms; a 1500 ms one allows under 1000 ms.
        EXPECT_LT(tookMs.count(), std::max<long long>(wholeMs.count() / 2, 1000))
            << "whole analysis: " << wholeMs.count() << " ms";
        EXPECT_NE(readFile(dir.file("cli.err")).find(": interrupted before the end of the "),
                  std::string::npos)
            << readFile(dir.file("cli.err"));
        // No result line was printed, so the check stopped before its summary.
        EXPECT_EQ(readFile(dir.file("cli.out")).find("result:"), std::string::npos);
    }
    // No trace file was created, so update never got past the analysis to its link.
    EXPECT_FALSE(std::filesystem::exists(dir.file("comms.txt")));
    EXPECT_EQ(radio.stop(), 0);
    const std::string stats = readFile(dir.file("radio-sim.err"));
    // The radio counted no frames, so nothing was sent to it in either run.
    EXPECT_NE(stats.find("frames received   0 "), std::string::npos) << stats;
}

// An update file of S3 records for the image, 16 bytes a record from address
// 0, after the erase of its one block.
std::string s3FileFor(const std::string& image)
{
    // Two fixed header lines come first, then one S3 record for each 16 image bytes.
    std::string file = "#M740\r\n#E000100\r\n";
    for (std::size_t at = 0; at < image.size(); at += 16) {
        const std::size_t n = std::min<std::size_t>(16, image.size() - at);
        // The count byte is n + 5: four address bytes, n data bytes and the checksum. The address
        // is written big-endian, so a 16-byte record at 0x10 starts 15 00 00 00 10.
        std::vector<unsigned> bytes = {static_cast<unsigned>(n + 5), static_cast<unsigned>(at >> 24 & 0xFF),
                                       static_cast<unsigned>(at >> 16 & 0xFF),
                                       static_cast<unsigned>(at >> 8 & 0xFF),
                                       static_cast<unsigned>(at & 0xFF)};
        for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<unsigned char>(image[at + i]));
        unsigned sum = 0;
        // Two hex digits and the terminating NUL fit in hex[4].
        char hex[4];
        file += "S3";
        for (unsigned b : bytes) {
            sum += b;
            std::snprintf(hex, sizeof hex, "%02X", b);
            file += hex;
        }
        // The checksum is the ones' complement of the low byte of the sum of the count, address
        // and data bytes.
        std::snprintf(hex, sizeof hex, "%02X", ~sum & 0xFF);
        file += hex;
        file += "\r\n";
    }
    // A fixed end record closes the file.
    return file + "S70500000000FA\r\n";
}

std::string imageOf(std::size_t size)
{
    std::string image(size, '\0');
    // A fixed pattern, so the written flash can be compared byte by byte. Adding i/251 shifts the
    // pattern every 251 bytes, so it does not repeat every 256.
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return image;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Only text up to the last newline is kept; empty lines stay as empty strings.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

TEST(CliFleetAgainstSim, EachRadioTellsItsOwnTruthAndTheFineOneHoldsTheFile)
{
    TempDir dir;
    const std::string image = imageOf(4096);
    const std::string file = dir.write("740-fleet.ruf", s3FileFor(image));
    // Each radio writes stderr to its own file so the three do not overwrite each other. Only the
    // fine radio saves its flash.
    SimulatedRadio fine({"--model", "740", "--flash-out", dir.file("fine.bin")}, dir, "fine.err");
    // --corrupt-echo spoils the listed echoes, so this radio's run ends with counted errors rather
    // than success.
    SimulatedRadio wrong({"--model", "740", "--corrupt-echo", "3,4,5,6,7,8,9,10"}, dir, "wrong.err");
    SimulatedRadio other({"--model", "810"}, dir, "other.err");
    if (fine.path().empty() || wrong.path().empty() || other.path().empty())
        GTEST_SKIP() << "radio-sim gave no pseudo-terminal: " << readFile(dir.file("fine.err"));

    // Three --port options make one run over three radios. results.jsonl gets one line per radio,
    // in the order the ports were given.
    const CliResult r = runCli(dir, {"update", file, "--port", fine.path(), "--port", wrong.path(), "--port",
                                     other.path(), "--results", dir.file("results.jsonl")});
    EXPECT_EQ(r.status, 3) << r.out << r.err;  // refused is worse than counted errors
    const std::vector<std::string> results = linesOf(readFile(dir.file("results.jsonl")));
    ASSERT_EQ(results.size(), 3u) << r.out;
    EXPECT_NE(results[0].find("\"outcome\":\"succeeded\""), std::string::npos) << results[0];
    EXPECT_NE(results[1].find("\"outcome\":\"counted-errors\""), std::string::npos) << results[1];
    EXPECT_NE(results[2].find("\"outcome\":\"refused\""), std::string::npos) << results[2];
    EXPECT_NE(results[2].find("not compatible with the Model 810"), std::string::npos) << results[2];
    EXPECT_NE(r.out.find("1 of 3 radios succeeded; exit status 3"), std::string::npos) << r.out;

    // stop() sends SIGTERM so the fine radio writes fine.bin; its first 4096 bytes must equal the
    // image.
    ASSERT_EQ(fine.stop(), 0);
    const std::string flash = readFile(dir.file("fine.bin"));
    ASSERT_GE(flash.size(), image.size());
    EXPECT_EQ(flash.substr(0, image.size()), image) << "the fine radio holds the file";
}

TEST(CliFleetAgainstSim, AnAbsentPortIsReportedForItsRadioAlone)
{
    TempDir dir;
    const std::string image = imageOf(1024);
    const std::string file = dir.write("740-fleet.ruf", s3FileFor(image));
    SimulatedRadio fine({"--model", "740", "--flash-out", dir.file("fine.bin")}, dir, "fine.err");
    if (fine.path().empty()) GTEST_SKIP() << "radio-sim gave no pseudo-terminal";
    // A path never created in the scratch folder, so opening it fails with no such device.
    const std::string absent = dir.file("ttyUSB-unplugged");
    const CliResult r = runCli(dir, {"update", file, "--port", absent, "--port", fine.path(), "--results",
                                     dir.file("results.jsonl")});
    // One radio that could not start makes the run exit 4, though the other radio succeeded and
    // holds the file.
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    const std::vector<std::string> results = linesOf(readFile(dir.file("results.jsonl")));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_NE(results[0].find("\"outcome\":\"could-not-start\""), std::string::npos) << results[0];
    EXPECT_NE(results[0].find("ttyUSB-unplugged: no such device"), std::string::npos) << results[0];
    EXPECT_NE(results[1].find("\"outcome\":\"succeeded\""), std::string::npos) << results[1];
    ASSERT_EQ(fine.stop(), 0);
    EXPECT_EQ(readFile(dir.file("fine.bin")).substr(0, image.size()), image);
}

TEST(CliFleetAgainstSim, InterruptEndsEveryTraceAndLeavesTheRadiosFree)
{
    TempDir dir;
    // 16 * 512 bytes give 512 records of 16, so progress lines carry "/512 ".
    const std::string file = dir.write("740-fleet.ruf", s3FileFor(imageOf(16 * 512)));
    std::vector<std::unique_ptr<SimulatedRadio>> radios;
    std::vector<std::string> args = {"update",   file,        "--trace-dir",
                                     dir.path(), "--results", dir.file("results.jsonl")};
    for (int i = 0; i < 3; ++i) {
        radios.push_back(
            std::make_unique<SimulatedRadio>(std::vector<std::string>{"--model", "740", "--latency", "5"},
                                             dir, "sim" + std::to_string(i) + ".err"));
        // A skip here leaves any radios already started to their destructors, which kill them.
        if (radios.back()->path().empty()) GTEST_SKIP() << "radio-sim gave no pseudo-terminal";
        args.push_back("--port");
        args.push_back(radios.back()->path());
    }
    Process cli(ORVANE_FLASH_CLI_EXE, args, dir.file("cli.out"), dir.file("cli.err"));
    ASSERT_TRUE(cli.started());
    // Traces are found by their "comms-" prefix in the --trace-dir folder, one per radio.
    auto tracesOf = [&] {
        std::vector<std::string> traces;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().rfind("comms-", 0) == 0)
                traces.push_back(entry.path().string());
        return traces;
    };
    // Waits until every radio is past its first progress line.
    auto progressLines = [&] {
        const std::string out = readFile(dir.file("cli.out"));
        int n = 0;
        // Counts every "/512 " in the output; ++at moves past each match so none is counted twice.
        for (std::size_t at = 0; (at = out.find("/512 ", at)) != std::string::npos; ++at) ++n;
        return n;
    };
    // Waits for six matches, two per radio, or 2000 polls of 5 ms (about 10 s), whichever comes
    // first.
    for (int i = 0; i < 2000 && progressLines() < 6; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cli.signal(SIGINT);
    // 130 is 128 + SIGINT.
    EXPECT_EQ(cli.wait(RunLimitMs), 128 + SIGINT) << readFile(dir.file("cli.out"));
    EXPECT_NE(readFile(dir.file("cli.err")).find("interrupted before the end of the run"), std::string::npos);

    const std::vector<std::string> traces = tracesOf();
    ASSERT_EQ(traces.size(), 3u);
    for (const std::string& trace : traces) {
        const std::string text = readFile(trace);
        // A signal that came as a packet was about to go out keeps it back,
        // and says so.
        EXPECT_TRUE(endsWith(text, "[[RUN STOPPED stopped by signal 2 (Interrupt)]]\r\n") ||
                    endsWith(text,
                             "[[RUN STOPPED stopped by signal 2 (Interrupt); the packet traced last was "
                             "not sent]]\r\n"))
            << trace << " ends:\n"
            << text.substr(text.size() > 600 ? text.size() - 600 : 0);
    }
    // Each radio's result line must record the interruption with exit status 130.
    const std::vector<std::string> results = linesOf(readFile(dir.file("results.jsonl")));
    ASSERT_EQ(results.size(), 3u);
    for (const std::string& line : results)
        EXPECT_NE(line.find("\"outcome\":\"interrupted\",\"exit_status\":130"), std::string::npos) << line;

    // The ports were given back: the same radios take the whole file now.
    args.resize(6);
    // args.resize(6) above kept "update", the file, --trace-dir with its folder, and --results
    // with its file. The ports are added again in the same order, and a full run exiting 0 shows
    // each port could be opened again.
    for (const auto& radio : radios) {
        args.push_back("--port");
        args.push_back(radio->path());
    }
    const CliResult again = runCli(dir, args);
    EXPECT_EQ(again.status, 0) << again.out << again.err;
}

// Collects each line from the blank before "Link Report: " up to its newline. The next search
// starts one past the match so it moves on, and a report at the very end without a newline runs to
// the end of the text.
std::vector<std::string> linkReportLines(const std::string& out)
{
    std::vector<std::string> lines;
    for (std::size_t at = out.find(" Link Report: "); at != std::string::npos;
         at = out.find(" Link Report: ", at + 1))
        lines.push_back(out.substr(at, out.find('\n', at) - at));
    return lines;
}

// The width and height in a PNG's header (its IHDR chunk), or 0 x 0 when
// the bytes are no PNG.
std::pair<unsigned, unsigned> pngSize(const std::string& bytes)
{
    // The eight-byte PNG signature comes first, then the first chunk's four-byte length at 8 and
    // its type at 12. IHDR data starts at 16 with width, then height, so 24 bytes are needed.
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    auto big = [&bytes](std::size_t at) {
        unsigned v = 0;
        // Reads four bytes big-endian, so 00 00 02 80 gives 640.
        for (std::size_t i = at; i < at + 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[i]);
        return v;
    };
    return {big(16), big(20)};
}

// A radio that spoils two echoes: the program's log says how the link
// behaved, `report` reads the same back from the trace and draws its plot.
TEST(CliAgainstSim, ReportOfTheTraceAgreesWithTheRunAndDrawsItsPlot)
{
    TempDir dir;
    // --corrupt-echo 3,6 spoils two echoes, which the first link report counts as "2 wrong
    // echoes".
    SimulatedRadio radio({"--model", "740", "--latency", "2", "--corrupt-echo", "3,6"}, dir);
    if (radio.path().empty())
        GTEST_SKIP() << "radio-sim gave no pseudo-terminal: " << readFile(dir.file("radio-sim.err"));
    const std::string trace = dir.file("comms.txt");
    const CliResult updated =
        runCli(dir, {"update", sample("740-sample.ruf"), "--port", radio.path(), "--trace", trace});
    ASSERT_EQ(updated.status, 0) << updated.out << updated.err;
    const std::vector<std::string> ran = linkReportLines(updated.out);
    // This run must print three link report lines, and the report command must print the same
    // three.
    ASSERT_EQ(ran.size(), 3u) << updated.out;
    EXPECT_NE(ran[0].find(", 0 resends after silence, 2 wrong echoes"), std::string::npos) << ran[0];

    const CliResult png =
        runCli(dir, {"report", trace, "--plot", dir.file("run.png"), "--plot-size", "640x360"});
    EXPECT_EQ(png.status, 0) << png.err;
    EXPECT_EQ(png.err, "");
    EXPECT_EQ(linkReportLines(png.out), ran) << png.out;
    EXPECT_NE(png.out.find(" ended at "), std::string::npos) << png.out;
    // --plot-size 640x360 must set the width and height in the PNG header.
    EXPECT_EQ(pngSize(readFile(dir.file("run.png"))), std::make_pair(640u, 360u));

    const CliResult svg = runCli(dir, {"report", trace, "--plot", dir.file("run.svg")});
    EXPECT_EQ(svg.status, 0) << svg.err;
    const std::string drawing = readFile(dir.file("run.svg"));
    EXPECT_EQ(drawing.rfind("<?xml", 0), 0u);
    // Without --plot-size the SVG is 1200 by 600.
    EXPECT_NE(drawing.find("width=\"1200\" height=\"600\""), std::string::npos);

    const CliResult notATrace = runCli(dir, {"report", sample("740-sample.ruf")});
    // A file that is not a trace exits 4 with nothing on stdout.
    EXPECT_EQ(notATrace.status, 4);
    EXPECT_EQ(notATrace.out, "");
    EXPECT_NE(notATrace.err.find("not a trace written by this program"), std::string::npos) << notATrace.err;
}

// Over UDP the utility binds its port on every local address and sends to
// the same port number, so the simulated radio lives in a namespace of its own.
TEST(CliAgainstSimOverUdp, UpdateVerifyAndADifferentFile)
{
    std::string whyNot;
    auto ns = orvane::test::NetNamespace::create(whyNot);
    if (!ns) GTEST_SKIP() << whyNot;
    TempDir dir;
    // The port number runs from 40000 to 59999 and depends on the pid, so concurrent test
    // processes are less likely to share it. For example, pid 1000 gives 41007.
    const std::string port = std::to_string(40000 + (::getpid() + 7) % 20000);
    const std::string simOut = dir.file("radio-sim.out");
    // exec makes the shell become radio-sim, with its stdout and stderr in files. The paths are in
    // single quotes for the shell.
    auto radio =
        ns->spawn({"sh", "-c",
                   std::string("exec '") + RADIO_SIM_EXE + "' --model 740 --udp " + port +
                       " --passcode 4660 > '" + simOut + "' 2> '" + dir.file("radio-sim.err") + "'"});
    ASSERT_TRUE(radio.started());
    // The radio's output starts with "UDP " once it is up; up to about 5 s are allowed.
    for (int i = 0; i < 1000 && readFile(simOut).rfind("UDP ", 0) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(readFile(simOut).rfind("UDP ", 0), 0u) << readFile(dir.file("radio-sim.err"));

    const std::string trace = dir.file("comms.txt");
    auto run = [&](const char* command, const char* file) {
        // Each run sends to the address inside the namespace on the shared port number, with the
        // passcode the radio was started with.
        return runCli(dir, {command, sample(file), "--udp", ns->insideAddress(), "--udp-port", port,
                            "--passcode", "4660", "--trace", trace});
    };
    const CliResult updated = run("update", "740-sample.ruf");
    EXPECT_EQ(updated.status, 0) << updated.out << updated.err;
    // The update output names the Ethernet interface, showing the UDP link was used.
    EXPECT_NE(updated.out.find("Using Ethernet Interface \n"), std::string::npos) << updated.out;
    EXPECT_EQ(run("verify", "740-sample.ruf").status, 0);
    // A different file gives status 1 over UDP, as it does over the pty.
    EXPECT_EQ(run("verify", "740-other.ruf").status, 1);
}

// Two radios on UDP share the one local port number the link uses; each
// answer must reach the run of the radio that sent it.
TEST(CliFleetAgainstSimOverUdp, TwoRadiosOnOnePortNumberEachHoldTheFile)
{
    std::string whyNot;
    std::vector<std::unique_ptr<orvane::test::NetNamespace>> spaces;
    for (int i = 0; i < 2; ++i) {
        spaces.push_back(orvane::test::NetNamespace::create(whyNot));
        if (!spaces.back()) GTEST_SKIP() << whyNot;
    }
    TempDir dir;
    const std::string image = imageOf(2048);
    const std::string file = dir.write("740-fleet.ruf", s3FileFor(image));
    // Offset 11 instead of 7 keeps this port number apart from the previous test's within the same
    // process.
    const std::string port = std::to_string(40000 + (::getpid() + 11) % 20000);
    std::vector<orvane::test::NamespaceProcess> radios;
    std::vector<std::string> args = {"update",     file,   "--udp-port", port,
                                     "--passcode", "4660", "--results",  dir.file("results.jsonl")};
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i);
        // Each radio runs in its own namespace, listens on the same port number and saves its
        // flash to its own file.
        radios.push_back(spaces[i]->spawn(
            {"sh", "-c",
             std::string("exec '") + RADIO_SIM_EXE + "' --model 740 --udp " + port +
                 " --passcode 4660 --flash-out '" + dir.file("flash" + n + ".bin") + "' > '" +
                 dir.file("sim" + n + ".out") + "' 2> '" + dir.file("sim" + n + ".err") + "'"}));
        ASSERT_TRUE(radios.back().started());
        for (int w = 0; w < 1000 && readFile(dir.file("sim" + n + ".out")).rfind("UDP ", 0) != 0; ++w)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(readFile(dir.file("sim" + n + ".out")).rfind("UDP ", 0), 0u);
        // One --udp per radio, all sharing the single --udp-port.
        args.push_back("--udp");
        args.push_back(spaces[i]->insideAddress());
    }
    const CliResult r = runCli(dir, args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("2 of 2 radios succeeded; exit status 0"), std::string::npos) << r.out;
    for (int i = 0; i < 2; ++i) {
        // The radio process must end with status 0 before its flash file is read.
        ASSERT_EQ(radios[i].terminate(), 0);
        const std::string flash = readFile(dir.file("flash" + std::to_string(i) + ".bin"));
        ASSERT_GE(flash.size(), image.size());
        EXPECT_EQ(flash.substr(0, image.size()), image) << "radio " << i << " holds the file";
    }
}

TEST(CliProgram, HelpAndBadArguments)
{
    TempDir dir;
    const CliResult help = runCli(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    // The help text must name every option and the report command.
    for (const char* option :
         {"--port", "--udp", "--udp-port", "--passcode", "--ignore-errors", "--slot", "--trace", "--settings",
          "--quiet", "--help", "--version", "report TRACE", "--plot", "--plot-size"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    // Each exit status 0 to 5 must appear with two blanks on each side.
    for (const char* status : {"  0  ", "  1  ", "  2  ", "  3  ", "  4  ", "  5  "})
        EXPECT_NE(help.out.find(status), std::string::npos) << status;

    // An out-of-range slot is refused from the arguments alone, with no port given: status 4 and
    // empty stdout.
    const CliResult bad = runCli(dir, {"update", "f.ruf", "--slot", "9"});
    EXPECT_EQ(bad.status, 4);
    EXPECT_EQ(bad.out, "");
    // Only the first line of stderr is compared.
    EXPECT_EQ(bad.err.substr(0, bad.err.find('\n')),
              "orvane-flash-cli: --slot 9: expected a slot from 1 to 6, or 0 to cancel");
}

// --version prints the project's version on one line of standard output; an
// output that cannot take it (a full disk) is said on standard error.
TEST(CliProgram, VersionOnStandardOutput)
{
    TempDir dir;
    const CliResult version = runCli(dir, {"--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.err, "");
    // The version line must start with the project version followed by ", built "; what comes
    // after is not checked.
    EXPECT_EQ(version.out.rfind(
                  "orvane-flash-cli (Halvex Orvane Flash Update Utility) Version " ORVANE_PROJECT_VERSION
                  ", built ",
                  0),
              0u)
        << version.out;
    EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1) << version.out;
    EXPECT_EQ(version.out.back(), '\n');

    // /dev/full accepts the open but fails every write with no space left. The program must notice
    // the failed write and exit 1.
    Process full(ORVANE_FLASH_CLI_EXE, {"--version"}, "/dev/full", dir.file("full.err"));
    ASSERT_TRUE(full.started());
    EXPECT_EQ(full.wait(RunLimitMs), 1);
    EXPECT_EQ(readFile(dir.file("full.err")), "orvane-flash-cli: standard output: No space left on device\n");
}

TEST(CliProgram, CheckAndPortsNeedNoRadio)
{
    TempDir dir;
    const CliResult clean = runCli(dir, {"check", sample("730-srec.ruf")});
    EXPECT_EQ(clean.status, 0) << clean.out;
    EXPECT_TRUE(endsWith(clean.out, "result: clean\n")) << clean.out;

    const CliResult bad = runCli(dir, {"check", dir.write("740-bad.ruf", "#M740\r\n:0180000012FF\r\n")});
    EXPECT_EQ(bad.status, 1) << bad.out;
    EXPECT_NE(bad.out.find("  line 2: checksum FF, calculated 6D: :0180000012FF\n"), std::string::npos)
        << bad.out;

    // The ports output depends on the machine. Either a list ending in a newline or an empty list
    // with the error line is accepted, and both must exit 0.
    const CliResult ports = runCli(dir, {"ports"});
    EXPECT_EQ(ports.status, 0) << ports.err;
    EXPECT_TRUE(ports.out.empty() || ports.out.back() == '\n') << ports.out;
    EXPECT_TRUE(!ports.out.empty() || ports.err == "orvane-flash-cli: no serial ports found\n") << ports.err;
}

TEST(CliProgram, MissingFileAndMissingPortCannotStart)
{
    TempDir dir;
    // A port path that does not exist gives status 4. Stderr shows a dialog line first, then the
    // program's own line naming the device.
    const CliResult noPort = runCli(dir, {"update", sample("740-sample.ruf"), "--port",
                                          "/dev/orvane-no-such-port", "--trace", dir.file("comms.txt")});
    EXPECT_EQ(noPort.status, 4);
    EXPECT_EQ(noPort.err.substr(0, noPort.err.find('\n') + 1), "I CAN'T: That PORT is not available \n");
    EXPECT_NE(noPort.err.find("\norvane-flash-cli: /dev/orvane-no-such-port: no such device; "),
              std::string::npos)
        << noPort.err;

    SimulatedRadio radio({"--model", "740"}, dir);
    if (radio.path().empty()) GTEST_SKIP() << "radio-sim gave no pseudo-terminal";
    // Even with a working radio, a missing file stops the run with status 4 and only the open
    // error.
    const CliResult noFile = runCli(dir, {"verify", dir.file("740-none.ruf"), "--port", radio.path()});
    EXPECT_EQ(noFile.status, 4);
    EXPECT_EQ(noFile.err, "orvane-flash-cli: Unable to open file\n");
}

}  // namespace
