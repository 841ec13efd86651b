#pragma once
// Programs the end-to-end tests start: the CLI, radio-sim, ruf-gen. Every
// wait is bounded, and a program still running when its object goes is
// killed and reaped, so a failing test never leaves a radio-sim behind.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvane::e2e {

class ChildProcess {
public:
    // Starts argv[0] (a path, or a name looked up on PATH) with stdin from
    // /dev/null and stdout and stderr written to the files given ("" for
    // /dev/null). The program gets SIGTERM if the test ends first.
    ChildProcess(const std::vector<std::string>& argv, const std::string& outPath,
                 const std::string& errPath);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] bool started() const { return pid_ > 0; }
    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] bool running();
    // The exit status (128 + the signal's number when a signal ended it), or
    // nothing when the program still runs after limitMs.
    std::optional<int> wait(int limitMs);
    // Processor time (user and system) the program used; known once it has ended.
    [[nodiscard]] double cpuSeconds() const { return cpuSeconds_; }
    // SIGTERM, up to graceMs for the program to end, then SIGKILL.
    std::optional<int> terminate(int graceMs = 3000);

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    double cpuSeconds_ = 0;
};

struct RunResult {
    int status = -1;  // exit status; -1 when the program hung past its limit and was killed
    std::string out;
    std::string err;
    double seconds = 0;     // wall time from start to end
    double cpuSeconds = 0;  // processor time the program used
    // Wall time from the moment faultHappened first held (see runCliWatching) to the end.
    double faultToEndSeconds = 0;
};

// Runs a program to its end, at most limitMs; files for its output go into dir.
[[nodiscard]] RunResult runProgram(const std::vector<std::string>& argv, const std::string& dir, int limitMs);

// The CLI with the given arguments (the program's path is added).
[[nodiscard]] RunResult runCli(const std::vector<std::string>& args, const std::string& dir,
                               int limitMs = 90000);

// The CLI while faultHappened is polled every few milliseconds; the first
// time it holds marks the fault (the start of the run when it never does).
[[nodiscard]] RunResult runCliWatching(const std::vector<std::string>& args, const std::string& dir,
                                       int limitMs, const std::function<bool()>& faultHappened);

// Waits at most limitMs until the file holds a line starting with prefix; the
// rest of that line, or nothing.
[[nodiscard]] std::optional<std::string> waitForLine(const std::string& path, const std::string& prefix,
                                                     int limitMs);

[[nodiscard]] double secondsSince(std::chrono::steady_clock::time_point start);

// Paths of the programs and folders under test.
[[nodiscard]] std::string radioSimExe();
[[nodiscard]] std::string cliExe();
[[nodiscard]] std::string rufGenExe();
[[nodiscard]] std::string samplePath(const std::string& name);

}  // namespace orvane::e2e
