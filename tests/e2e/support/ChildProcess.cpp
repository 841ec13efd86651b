/*
 * Runs a program in a forked child with stdin from /dev/null and stdout and stderr sent to files,
 * then polls it without blocking until it ends or a time limit passes, recording its exit status
 * and processor time. The destructor terminates and reaps any child still running. runWatching
 * builds on this: it names the output files per run, polls the child and an optional fault
 * predicate every 2 ms, kills the child on timeout, and reads the files only after the
 * ChildProcess is gone. waitForLine polls a file the same way for a finished line.
 */
#include "ChildProcess.h"

#include "support/TempDir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <thread>

namespace orvane::e2e {

namespace {

// Maps a raw wait status to a shell-style code: a normal exit gives its code, and death by SIGKILL
// (9) gives 128 + 9 = 137; any other status gives -1.
int statusOf(int raw)
{
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& outPath,
                           const std::string& errPath)
{
    // Everything the child needs is made before fork: it only calls
    // async-signal-safe functions.
    std::vector<std::string> args = argv;
    // execvp needs a null-terminated char* array; these pointers point into args, which stays
    // alive in the child until the exec.
    std::vector<char*> pointers;
    for (std::string& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    const std::string out = outPath.empty() ? "/dev/null" : outPath;
    const std::string err = errPath.empty() ? "/dev/null" : errPath;
    // Taken before fork so the child can tell whether its parent died before the death signal was
    // set up.
    const pid_t parent = ::getpid();

    // Returns 0 in the child, the child's pid in the parent and -1 on failure; the parent returns
    // in both nonzero cases, so pid_ of -1 makes started() false.
    pid_ = ::fork();
    if (pid_ != 0) return;
    // A test that crashes must not leave a radio-sim behind: the child gets
    // SIGTERM when the test ends, however it ends ("ip netns exec" keeps
    // this across the exec of radio-sim).
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent exited between fork and prctl, no death signal would ever come; the child has
    // been reparented, so it quits with 127.
    if (::getppid() != parent) ::_exit(127);
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // 127 is also the code when execvp fails, so a caller sees one code for any start failure in
    // the child.
    if (in < 0 || o < 0 || e < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execvp(pointers[0], pointers.data());
    ::_exit(127);
}

// terminate returns at once when the child is already reaped or never started; otherwise SIGTERM
// with one second's grace.
ChildProcess::~ChildProcess() { terminate(1000); }

// wait(0) polls once and reaps the child if it has ended, which is why this is not const.
bool ChildProcess::running() { return started() && !wait(0); }

std::optional<int> ChildProcess::wait(int limitMs)
{
    // A known status is cached, so repeat calls do not reap again; an unstarted object returns the
    // empty status_ every time.
    if (status_ || pid_ <= 0) return status_;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        int raw = 0;
        rusage usage{};
        // WNOHANG makes wait4 return 0 while the child still runs; usage then receives the child's
        // resource use once it is reaped.
        const pid_t done = ::wait4(pid_, &raw, WNOHANG, &usage);
        if (done == pid_) {
            status_ = statusOf(raw);
            // For example, 1 s 500000 us user time and 0 s 250000 us system time give 1.75
            // seconds.
            cpuSeconds_ = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
            return status_;
        }
        if (done < 0) {
            status_ = -1;  // already reaped elsewhere: nothing left to wait for
            return status_;
        }
        // With limitMs 0, end equals the start time, so exactly one poll is made before giving up.
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::optional<int> ChildProcess::terminate(int graceMs)
{
    // There is nothing to signal when no child was started or it was already reaped.
    if (pid_ <= 0 || status_) return status_;
    ::kill(pid_, SIGTERM);
    if (std::optional<int> s = wait(graceMs)) return s;
    ::kill(pid_, SIGKILL);
    // SIGKILL cannot be caught, but reaping is still bounded at five seconds and can return
    // nothing.
    return wait(5000);
}

namespace {

RunResult runWatching(const std::vector<std::string>& argv, const std::string& dir, int limitMs,
                      const std::function<bool()>& faultHappened)
{
    // Each run in the process gets the next number (run1, run2, ...), so runs in the same dir
    // never share output files.
    static int serial = 0;
    const std::string stem = dir + "/run" + std::to_string(++serial);
    const auto start = std::chrono::steady_clock::now();
    // Stays at start when the fault never shows, so faultToEndSeconds then equals seconds.
    auto faultAt = start;
    bool faultSeen = false;
    RunResult result;
    {
        // The inner scope makes the child's destructor terminate and reap it before its output
        // files are read.
        ChildProcess child(argv, stem + ".out", stem + ".err");
        if (!child.started()) {
            result.err = "could not start " + argv.at(0);
            return result;
        }
        std::optional<int> status;
        const auto end = start + std::chrono::milliseconds(limitMs);
        // The status is assigned in the condition, so a child that ends stops the loop before the
        // limit is checked.
        while (!(status = child.wait(0)) && std::chrono::steady_clock::now() < end) {
            // An empty function is skipped; only the first true result sets faultAt.
            if (!faultSeen && faultHappened && faultHappened()) {
                faultSeen = true;
                faultAt = std::chrono::steady_clock::now();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        result.seconds = secondsSince(start);
        result.faultToEndSeconds = secondsSince(faultAt);
        if (status) {
            result.status = *status;
            result.cpuSeconds = child.cpuSeconds();
        } else {
            // On timeout status is -1 and cpuSeconds stays 0, since no usage was collected.
            child.terminate(1000);
            result.status = -1;
        }
    }
    // Read after a timeout too, so a hung run still shows its partial output.
    result.out = test::readFile(stem + ".out");
    result.err = test::readFile(stem + ".err");
    return result;
}

}  // namespace

RunResult runProgram(const std::vector<std::string>& argv, const std::string& dir, int limitMs)
{
    return runWatching(argv, dir, limitMs, {});
}

RunResult runCliWatching(const std::vector<std::string>& args, const std::string& dir, int limitMs,
                         const std::function<bool()>& faultHappened)
{
    std::vector<std::string> argv = {cliExe()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runWatching(argv, dir, limitMs, faultHappened);
}

RunResult runCli(const std::vector<std::string>& args, const std::string& dir, int limitMs)
{
    std::vector<std::string> argv = {cliExe()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, dir, limitMs);
}

// Rereads the whole file every 5 ms; a matching line counts only if a newline follows it, so
// "port=5\n" with prefix "port=" gives "5" while a half-written "port=5" keeps waiting.
std::optional<std::string> waitForLine(const std::string& path, const std::string& prefix, int limitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        std::istringstream text(test::readFile(path));
        std::string line;
        while (std::getline(text, line)) {
            // rfind at position 0 is a starts-with test.
            if (line.rfind(prefix, 0) == 0 && !text.eof()) return line.substr(prefix.size());
        }
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// These paths are fixed at compile time by the build's definitions.
std::string radioSimExe() { return RADIO_SIM_EXE; }
std::string cliExe() { return ORVANE_FLASH_CLI_EXE; }
std::string rufGenExe() { return RUF_GEN_EXE; }
std::string samplePath(const std::string& name) { return std::string(ORVANE_SAMPLES_DIR) + "/" + name; }

}  // namespace orvane::e2e
