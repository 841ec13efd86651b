#include "NetNamespace.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sched.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace orvane::test {

namespace {

// Bit positions of these capabilities in the CapEff mask of /proc/self/status, as tested by
// hasCapability().
constexpr int CapNetAdmin = 12;
constexpr int CapSysAdmin = 21;

// Builds the null-terminated char* array execvp wants; the pointers refer into argv's strings, so
// argv must outlive the result.
std::vector<char*> argvPointers(const std::vector<std::string>& argv)
{
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const std::string& a : argv) pointers.push_back(const_cast<char*>(a.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// Forks and executes argv; the child's stdout and stderr go to outputFd
// when it is not -1. Returns the child's pid, or -1.
pid_t startProgram(const std::vector<std::string>& argv, int outputFd)
{
    if (argv.empty()) return -1;
    std::vector<char*> pointers = argvPointers(argv);  // built before fork: no allocation in the child
    const pid_t pid = ::fork();
    // The parent gets the child's pid, or -1 when fork failed; only the child goes on past here.
    if (pid != 0) return pid;
    if (outputFd >= 0) {
        ::dup2(outputFd, STDOUT_FILENO);
        ::dup2(outputFd, STDERR_FILENO);
    }
    ::execvp(pointers[0], pointers.data());
    // Reached only when execvp failed; write() and _exit() avoid the forked copy of stdio and exit
    // handlers, and status 127 reports the failure to whoever waits.
    const char message[] = "cannot execute the program\n";
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, message, sizeof message - 1);
    ::_exit(127);
}

// Folds a waitpid status into one int: the exit code, or 128 plus the signal number, so SIGKILL
// (9) gives 137; -1 for any other status.
int exitStatusOf(int status)
{
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Returns false when the file or its CapEff line is missing.
bool hasCapability(int capability)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) != 0) continue;
        // Skips the 7 characters of "CapEff:"; strtoull passes the blanks after it and parses the
        // hex mask, so a set bit 21 means CapSysAdmin is effective.
        const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
        return (mask >> capability) & 1U;
    }
    return false;
}

// Checks only that some PATH directory has an executable file of that name, falling back to
// /bin:/usr/bin when PATH is unset.
bool programOnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    // The same search execvp() makes.
    std::stringstream stream(path ? path : "/bin:/usr/bin");
    std::string dir;
    while (std::getline(stream, dir, ':')) {
        if (dir.empty()) continue;
        if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Formats a host-order IPv4 address from its four bytes, high byte first: 0x0AE71C0D gives
// 10.231.28.13.
std::string dotted(unsigned address)
{
    return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Runs an `ip` step; on failure explains it in whyNot.
bool ipStep(const std::vector<std::string>& argv, std::string& whyNot)
{
    std::string output;
    const int status = runProgram(argv, &output);
    if (status == 0) return true;
    std::string command;
    // Joins argv with single spaces so the message shows the command as typed; trailing line ends
    // are trimmed so the message ends on the tool's own text.
    for (const std::string& a : argv) command += (command.empty() ? "" : " ") + a;
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    whyNot = "cannot make a network namespace: `" + command + "` failed (status " + std::to_string(status) +
             "): " + output;
    return false;
}

}  // namespace

// Output is read to end of file before waitpid, so a child that writes more than the pipe holds
// cannot block against a parent waiting for it.
int runProgram(const std::vector<std::string>& argv, std::string* output)
{
    int fds[2] = {-1, -1};
    // Without output, fds stays {-1, -1} and the child keeps this process's stdout and stderr;
    // O_CLOEXEC closes both ends at exec, while the dup2 copies in the child lack that flag and
    // survive.
    if (output != nullptr && ::pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = startProgram(argv, fds[1]);
    // The parent's write end must go before reading, or read() would never see end of file after
    // the child exits.
    if (fds[1] >= 0) ::close(fds[1]);
    if (pid < 0) {
        if (fds[0] >= 0) ::close(fds[0]);
        return -1;
    }
    if (fds[0] >= 0) {
        char buffer[512];
        ssize_t n;
        // Loops until end of file or a real error, retrying reads that a signal interrupted.
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) output->append(buffer, static_cast<std::size_t>(n));
        ::close(fds[0]);
    }
    int status = 0;
    // Retries waits that a signal interrupted; unlike exitStatusOf(), a child ended by a signal
    // yields -1 here.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A program still running is stopped and reaped when its owner goes.
NamespaceProcess::~NamespaceProcess() { terminate(); }

NamespaceProcess::NamespaceProcess(NamespaceProcess&& other) noexcept
    : pid_(other.pid_), status_(other.status_)
{
    // The moved-from object gets pid -1, so its destructor's terminate() does nothing.
    other.pid_ = -1;
    other.status_.reset();
}

NamespaceProcess& NamespaceProcess::operator=(NamespaceProcess&& other) noexcept
{
    if (this != &other) {
        // A program this object already owns is stopped before the new one is taken over.
        terminate();
        pid_ = other.pid_;
        status_ = other.status_;
        other.pid_ = -1;
        other.status_.reset();
    }
    return *this;
}

std::optional<int> NamespaceProcess::wait(int timeoutMs)
{
    // A cached status is returned without another waitpid, since a reaped pid may already belong
    // to another process; with no program it returns nothing.
    if (pid_ <= 0 || status_) return status_;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        // WNOHANG polls every 5 ms until the deadline, so a timeoutMs of 0 checks exactly once.
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            status_ = exitStatusOf(status);
            return status_;
        }
        if (r < 0 && errno != EINTR) {
            status_ = -1;  // not our child any more; nothing left to wait for
            return status_;
        }
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::optional<int> NamespaceProcess::terminate()
{
    if (pid_ <= 0 || status_) return status_;
    ::kill(pid_, SIGTERM);
    // After SIGTERM the program has 2000 ms; if even SIGKILL leaves it unreaped after 5000 ms,
    // nothing is returned and the pid stays owned.
    if (auto status = wait(2000)) return status;
    ::kill(pid_, SIGKILL);
    return wait(5000);
}

std::unique_ptr<NetNamespace> NetNamespace::create(std::string& whyNot)
{
    // Both bits must be in the effective set; lacking either fails here before any `ip` command
    // runs.
    if (!hasCapability(CapSysAdmin) || !hasCapability(CapNetAdmin)) {
        whyNot = "network namespaces need CAP_SYS_ADMIN and CAP_NET_ADMIN (run as root); uid is " +
                 std::to_string(::geteuid());
        return nullptr;
    }
    if (!programOnPath("ip")) {
        whyNot = "network namespaces need the `ip` command (Debian package iproute2), which is not installed";
        return nullptr;
    }

    std::random_device seed;
    std::mt19937 random(seed());
    // Owned from here on, so each early return destroys it and the destructor removes what the
    // flags say was made.
    std::unique_ptr<NetNamespace> ns(new NetNamespace);

    // A /30 inside 10.231.0.0/16 that no interface here uses yet.
    unsigned base = 0;
    // base 0 means none found yet; no candidate is 0 since its top byte is 10. Up to 16 random
    // blocks are tried.
    for (int attempt = 0; attempt < 16 && base == 0; ++attempt) {
        const unsigned candidate = (10U << 24) | (231U << 16) | ((random() % 16384U) << 2);
        std::string used;
        const std::vector<std::string> show = {
            "ip", "-4", "-o", "addr", "show", "to", dotted(candidate) + "/30"};
        // When `ip addr show` itself fails, ipStep() runs it again to capture why, and the comma
        // expression yields nullptr.
        if (runProgram(show, &used) != 0) return ipStep(show, whyNot), nullptr;
        // Empty output means no interface address here lies in that /30.
        if (used.empty()) base = candidate;
    }
    if (base == 0) {
        whyNot = "cannot make a network namespace: found no free /30 in 10.231.0.0/16";
        return nullptr;
    }
    ns->hostAddress_ = dotted(base + 1);
    ns->insideAddress_ = dotted(base + 2);

    // Eight hex digits of one 32-bit draw plus the terminating NUL; with the three-letter prefixes
    // the interface names stay at 11 characters.
    char tag[9];
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(random()));
    ns->name_ = std::string("orvane-") + tag;
    ns->hostInterface_ = std::string("ovh") + tag;
    ns->insideInterface_ = std::string("ovi") + tag;

    if (!ipStep({"ip", "netns", "add", ns->name_}, whyNot)) return nullptr;
    // Each flag is set right after its step succeeds, so a later failure still lets the destructor
    // delete what exists.
    ns->namespaceMade_ = true;
    // The peer end is created directly inside the namespace, so no separate move step is needed.
    if (!ipStep({"ip", "link", "add", ns->hostInterface_, "type", "veth", "peer", "name",
                 ns->insideInterface_, "netns", ns->name_},
                whyNot))
        return nullptr;
    ns->pairMade_ = true;
    // "/30" is appended to both addresses so the two ends share one subnet; the chain below stops
    // at the first failing step, whose message stays in whyNot.
    const std::string prefix = "/" + std::to_string(prefixLength());
    if (!ipStep({"ip", "addr", "add", ns->hostAddress_ + prefix, "dev", ns->hostInterface_}, whyNot) ||
        !ipStep({"ip", "link", "set", ns->hostInterface_, "up"}, whyNot) ||
        !ipStep(
            {"ip", "-n", ns->name_, "addr", "add", ns->insideAddress_ + prefix, "dev", ns->insideInterface_},
            whyNot) ||
        !ipStep({"ip", "-n", ns->name_, "link", "set", ns->insideInterface_, "up"}, whyNot) ||
        !ipStep({"ip", "-n", ns->name_, "link", "set", "lo", "up"}, whyNot))
        return nullptr;
    return ns;
}

NetNamespace::~NetNamespace()
{
    // Deleting the host end removes both ends at once; deleting only the
    // namespace would leave the host end to vanish some time later.
    if (pairMade_) runProgram({"ip", "link", "del", hostInterface_}, nullptr);
    // Deleted after the pair; return values are ignored, as a destructor has nowhere to report
    // them.
    if (namespaceMade_) runProgram({"ip", "netns", "del", name_}, nullptr);
}

std::future<bool> NetNamespace::startInside(std::function<void()> fn) const
{
    // `ip netns add` leaves a file of this name under /var/run/netns; opening it fails once the
    // namespace is gone.
    const int fd = ::open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    // A failure gives a future already holding false, the same value a thread that could not join
    // would give.
    if (fd < 0) {
        std::promise<bool> failed;
        failed.set_value(false);
        return failed.get_future();
    }
    // A fresh thread per call: a thread that joined a namespace must not be
    // reused for anything else.
    return std::async(std::launch::async, [fd, fn = std::move(fn)] {
        // setns affects only this thread; the descriptor is not needed once the join has succeeded
        // or failed.
        const int joined = ::setns(fd, CLONE_NEWNET);
        ::close(fd);
        if (joined != 0) return false;
        fn();
        return true;
    });
}

// Blocks until fn has returned; an exception thrown by fn is rethrown here by get().
bool NetNamespace::runInside(std::function<void()> fn) const { return startInside(std::move(fn)).get(); }

int NetNamespace::runCommand(const std::vector<std::string>& argv, std::string* output) const
{
    // Prefixed with `ip netns exec <name>` so the program runs inside the namespace.
    std::vector<std::string> full = {"ip", "netns", "exec", name_};
    full.insert(full.end(), argv.begin(), argv.end());
    return runProgram(full, output);
}

NamespaceProcess NetNamespace::spawn(const std::vector<std::string>& argv) const
{
    std::vector<std::string> full = {"ip", "netns", "exec", name_};
    full.insert(full.end(), argv.begin(), argv.end());
    // With -1 for output the program shares this process's stdout and stderr; a failed fork gives
    // pid -1, which started() reports as false.
    return NamespaceProcess(startProgram(full, -1));
}

}  // namespace orvane::test
