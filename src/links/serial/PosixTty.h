#pragma once
// Every system call of the serial-port component lives behind this file:
// opening a terminal device exclusively, termios, queue flushes, modem
// lines, the low-latency request, non-blocking reads and deadline-bounded
// writes, poll() with a deadline, and the eventfd wake-up signals the
// classes use between their two threads. Results are 0 or an errno value.
//
// Thread contract: the functions keep no state; Fd and WakeSignal objects
// are owned by one object, and WakeSignal::signal() may be called from any
// thread while the owner keeps the signal alive.

#include "links/serial/LineSettings.h"
#include "links/serial/SystemRoots.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>

namespace orvane::serial::posix {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;  // empty: no limit

// Repeats a system call that a signal interrupted. close() is never passed
// through here: on Linux the descriptor is gone even when close reports EINTR.
template <typename Call>
auto retryOnEintr(Call call)
{
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

// Owns one file descriptor; move-only.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
    int release() noexcept;
    void reset() noexcept;

private:
    int fd_ = -1;
};

// A level-triggered wake-up between threads: signal() makes fd() readable
// until drain(). Backed by a non-blocking eventfd.
class WakeSignal {
public:
    [[nodiscard]] int create();  // 0 or errno; replaces an earlier signal
    void signal() const noexcept;
    void drain() const noexcept;
    void reset() noexcept { fd_.reset(); }
    [[nodiscard]] int fd() const noexcept { return fd_.get(); }
    [[nodiscard]] bool valid() const noexcept { return fd_.valid(); }

private:
    Fd fd_;
};

// Where wake-up descriptors and listener threads come from. Tests put in a
// maker that fails as the system does when the process is out of descriptors
// or memory; each exchange returns the maker it replaced, to be put back.
using EventFdMaker = int (*)();  // a non-blocking close-on-exec eventfd, or -1 with errno set
EventFdMaker exchangeEventFdMaker(EventFdMaker maker) noexcept;
using ThreadStarter = int (*)(std::thread& thread, std::function<void()> body);  // 0 or errno
ThreadStarter exchangeThreadStarter(ThreadStarter starter) noexcept;
// Starts `body` on a new thread held by `thread`; 0, or the errno that kept it from starting.
[[nodiscard]] int startThread(std::thread& thread, std::function<void()> body);

struct OpenedTty {
    Fd fd;
    int error = 0;
};

// Opens a terminal device for reading and writing, without becoming its
// controlling terminal, non-blocking, and takes an advisory exclusive lock.
// A device another program holds open or has locked (PortHolders.h) gives
// EBUSY before it is opened, as does a lock held by another opener; a file
// that is not a terminal gives ENOTTY. On failure nothing stays open.
[[nodiscard]] OpenedTty openTty(const std::string& path, const SystemRoots& roots = {});

// TIOCEXCL / TIOCNXCL: refuse (or again allow) further opens of the device.
int setExclusive(int fd, bool exclusive);

int getAttributes(int fd, termios& t);
// Raw mode: every byte passes unchanged both ways, no echo, no signals;
// CLOCAL so that the modem-status lines do not
// hang the port up, CREAD so that it receives.
[[nodiscard]] termios rawSettings(const termios& from);
int setAttributes(int fd, const termios& t);
int flushQueues(int fd, int queueSelector);  // TCIFLUSH, TCOFLUSH or TCIOFLUSH

// Raises or drops DTR and RTS. Devices without modem lines (pseudo-terminals)
// are not an error: there is nothing to set.
int setModemLines(int fd, const ModemLines& lines);

// Asks the driver to hand over received bytes at once instead of batching
// them; drivers without the setting are left as they are.
void requestLowLatency(int fd);

// The driver's error counters; false where the driver keeps none.
[[nodiscard]] bool readLineCounters(int fd, LineCounters& counters);

struct ReadOutcome {
    std::size_t bytes = 0;  // bytes placed in the buffer
    int error = 0;          // set when the device failed or hung up
};

// One non-blocking read. Nothing to read is not an error (bytes 0, error 0);
// a read of 0 bytes from a terminal means its other side hung up, reported as EIO.
[[nodiscard]] ReadOutcome readNow(int fd, std::uint8_t* buffer, std::size_t capacity);

struct WriteOutcome {
    std::size_t sent = 0;
    int error = 0;
    bool timedOut = false;
};

// Writes on a non-blocking descriptor, waiting for room with poll() until the
// deadline; ends with what was sent by then.
[[nodiscard]] WriteOutcome writeUntil(int fd, const std::uint8_t* data, std::size_t length,
                                      Deadline deadline);

// What a wait for input found.
struct InputReadiness {
    bool timedOut = false;
    int error = 0;  // the wait itself failed
    bool deviceReadable = false;
    bool deviceFailed = false;  // error or hang-up reported on the device
    bool woken = false;         // wakeFd was signalled
    bool cancelled = false;     // cancelFd was signalled
};

// Waits until the device has input (when wantInput) or fails, or one of the
// two signals is given, or the deadline passes. cancelFd may be -1.
[[nodiscard]] InputReadiness waitForInput(int deviceFd, bool wantInput, int wakeFd, int cancelFd,
                                          Deadline deadline);

struct SendProgress {
    std::size_t unsent = 0;  // bytes the driver still held at the end
    bool timedOut = false;
};

// Waits until the driver has put every queued byte on the line, or the
// deadline passes. A UART's driver takes a short write at once and holds it
// while CTS is low, so a write counts as sent only once this says so.
// Devices that cannot tell (pseudo-terminals) count as sent at once.
[[nodiscard]] SendProgress waitUntilSent(int fd, Deadline deadline);

// poll() until the deadline, retried after signals with the remaining time.
// Returns the number of ready descriptors, 0 at the deadline, or -errno.
[[nodiscard]] int pollUntil(pollfd* fds, nfds_t count, Deadline deadline);

// The deadline of a caller's time-out in milliseconds; none for 0xFFFFFFFF (no limit).
[[nodiscard]] Deadline deadlineForTimeout(std::uint32_t timeoutMs);

}  // namespace orvane::serial::posix
