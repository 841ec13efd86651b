// bench-measure: runs one program and reports what it cost, from wait4() of
// the child: wall time, user and system CPU time, peak resident memory.
//
//   bench-measure [--term-after-ms N] [--term-when-larger FILE BYTES]
//                 [--stdout FILE] -- PROGRAM ARGS...
//
// Prints one line on stdout:
//   wall_s=1.234567 user_s=0.120000 sys_s=0.340000 maxrss_kb=4321 status=0
// status is the exit status, or 128 + n when signal n ended the program.
// With --term-after-ms the program gets SIGTERM after N ms, with
// --term-when-larger once FILE (say the trace it writes) holds more than
// BYTES. The figures are still those of the whole life of the process.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

double seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: bench-measure [--term-after-ms N] [--term-when-larger FILE BYTES] [--stdout FILE]"
                 " -- PROGRAM ARGS...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    long termAfterMs = -1;
    std::string watchedPath;
    long long watchedLimit = -1;
    std::string stdoutPath;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--term-after-ms" && i + 1 < argc)
            termAfterMs = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--term-when-larger" && i + 2 < argc) {
            watchedPath = argv[++i];
            watchedLimit = std::strtoll(argv[++i], nullptr, 10);
        } else if (arg == "--stdout" && i + 1 < argc)
            stdoutPath = argv[++i];
        else
            return usage();
    }
    if (i >= argc) return usage();

    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("bench-measure: fork");
        return 2;
    }
    if (child == 0) {
        if (!stdoutPath.empty()) {
            const int fd = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) _exit(127);
        }
        ::execvp(argv[i], argv + i);
        std::fprintf(stderr, "bench-measure: %s: %s\n", argv[i], std::strerror(errno));
        _exit(127);
    }

    int status = 0;
    rusage usage{};
    bool termSent = false;
    const bool watching = termAfterMs >= 0 || watchedLimit >= 0;
    const auto watchedTooLarge = [&] {
        struct stat info {};
        return watchedLimit >= 0 && ::stat(watchedPath.c_str(), &info) == 0 && info.st_size > watchedLimit;
    };
    for (;;) {
        const pid_t done = ::wait4(child, &status, watching && !termSent ? WNOHANG : 0, &usage);
        if (done == child) break;
        if (done < 0 && errno != EINTR) {
            std::perror("bench-measure: wait4");
            return 2;
        }
        if (done == 0) {
            const auto ranMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count();
            if ((termAfterMs >= 0 && ranMs >= termAfterMs) || watchedTooLarge()) {
                ::kill(child, SIGTERM);
                termSent = true;
            } else {
                ::usleep(5000);
            }
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("wall_s=%.6f user_s=%.6f sys_s=%.6f maxrss_kb=%ld status=%d\n", wall, seconds(usage.ru_utime),
                seconds(usage.ru_stime), usage.ru_maxrss, code);
    return 0;
}
