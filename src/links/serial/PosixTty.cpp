#include "links/serial/PosixTty.h"

#include "links/serial/PortHolders.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <climits>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace orvane::serial::posix {

Fd& Fd::operator=(Fd&& other) noexcept
{
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int Fd::release() noexcept
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void Fd::reset() noexcept
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

namespace {

int systemEventFd() { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

int systemThread(std::thread& thread, std::function<void()> body)
{
    try {
        thread = std::thread(std::move(body));
    } catch (const std::system_error& e) {
        return e.code().value() != 0 ? e.code().value() : EAGAIN;
    }
    return 0;
}

std::atomic<EventFdMaker> eventFdMaker{systemEventFd};
std::atomic<ThreadStarter> threadStarter{systemThread};

}  // namespace

EventFdMaker exchangeEventFdMaker(EventFdMaker maker) noexcept
{
    return eventFdMaker.exchange(maker != nullptr ? maker : systemEventFd);
}

ThreadStarter exchangeThreadStarter(ThreadStarter starter) noexcept
{
    return threadStarter.exchange(starter != nullptr ? starter : systemThread);
}

int startThread(std::thread& thread, std::function<void()> body)
{
    return threadStarter.load()(thread, std::move(body));
}

int WakeSignal::create()
{
    const int fd = eventFdMaker.load()();
    if (fd < 0) return errno;
    fd_ = Fd(fd);
    return 0;
}

void WakeSignal::signal() const noexcept
{
    if (!fd_.valid()) return;
    const std::uint64_t one = 1;
    // A counter at its limit is still readable, so a failed add loses nothing.
    [[maybe_unused]] const ssize_t n = retryOnEintr([&] { return ::write(fd_.get(), &one, sizeof one); });
}

void WakeSignal::drain() const noexcept
{
    if (!fd_.valid()) return;
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = retryOnEintr([&] { return ::read(fd_.get(), &count, sizeof count); });
}

OpenedTty openTty(const std::string& path, const SystemRoots& roots)
{
    OpenedTty opened;
    // Neither TIOCEXCL nor the lock keeps out a program that opened the port
    // first without them; it would read the radio's answers away from us.
    // Looked for before the open, which could already disturb it.
    if (isTerminalDevice(path, roots) && !findPortHolders(path, roots).rivals.empty()) {
        opened.error = EBUSY;
        return opened;
    }
    const int fd =
        retryOnEintr([&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) {
        opened.error = errno;
        return opened;
    }
    Fd owner(fd);
    // The lock is what refuses a second opener that runs as root, for whom
    // TIOCEXCL does not count.
    if (retryOnEintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
        opened.error = errno == EWOULDBLOCK ? EBUSY : errno;
        return opened;
    }
    termios probe{};
    if (::tcgetattr(fd, &probe) != 0) {
        opened.error = errno;
        return opened;
    }
    opened.fd = std::move(owner);
    return opened;
}

int setExclusive(int fd, bool exclusive)
{
    return ::ioctl(fd, exclusive ? TIOCEXCL : TIOCNXCL) == 0 ? 0 : errno;
}

int getAttributes(int fd, termios& t)
{
    return retryOnEintr([&] { return ::tcgetattr(fd, &t); }) == 0 ? 0 : errno;
}

termios rawSettings(const termios& from)
{
    termios raw = from;
    ::cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    // VMIN 1: on the non-blocking descriptor an empty line then reads as
    // EAGAIN, which leaves a read of 0 bytes to mean a hang-up (with VMIN 0
    // the two look the same).
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

int setAttributes(int fd, const termios& t)
{
    return retryOnEintr([&] { return ::tcsetattr(fd, TCSANOW, &t); }) == 0 ? 0 : errno;
}

int flushQueues(int fd, int queueSelector)
{
    return retryOnEintr([&] { return ::tcflush(fd, queueSelector); }) == 0 ? 0 : errno;
}

int setModemLines(int fd, const ModemLines& lines)
{
    const int raise = (lines.dtr ? TIOCM_DTR : 0) | (lines.rts ? TIOCM_RTS : 0);
    const int drop = (lines.dtr ? 0 : TIOCM_DTR) | (lines.rts ? 0 : TIOCM_RTS);
    for (const auto& step : {std::pair{TIOCMBIS, raise}, std::pair{TIOCMBIC, drop}}) {
        // Plain copies: clang 14 cannot capture structured bindings in a lambda.
        const auto request = step.first;
        int bits = step.second;
        if (bits == 0) continue;
        if (retryOnEintr([&] { return ::ioctl(fd, request, &bits); }) != 0) {
            if (errno == ENOTTY || errno == EINVAL) return 0;
            return errno;
        }
    }
    return 0;
}

void requestLowLatency(int fd)
{
    serial_struct info{};
    if (::ioctl(fd, TIOCGSERIAL, &info) != 0) return;
    if ((info.flags & ASYNC_LOW_LATENCY) != 0) return;
    info.flags |= ASYNC_LOW_LATENCY;
    [[maybe_unused]] const int ignored = ::ioctl(fd, TIOCSSERIAL, &info);
}

bool readLineCounters(int fd, LineCounters& counters)
{
    serial_icounter_struct icount{};
    if (::ioctl(fd, TIOCGICOUNT, &icount) != 0) return false;
    counters.frame = icount.frame;
    counters.overrun = icount.overrun;
    counters.parity = icount.parity;
    counters.brk = icount.brk;
    counters.bufferOverrun = icount.buf_overrun;
    return true;
}

ReadOutcome readNow(int fd, std::uint8_t* buffer, std::size_t capacity)
{
    ReadOutcome outcome;
    const ssize_t n = retryOnEintr([&] { return ::read(fd, buffer, capacity); });
    if (n > 0) {
        outcome.bytes = static_cast<std::size_t>(n);
    } else if (n == 0) {
        outcome.error = capacity == 0 ? 0 : EIO;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        outcome.error = errno;
    }
    return outcome;
}

WriteOutcome writeUntil(int fd, const std::uint8_t* data, std::size_t length, Deadline deadline)
{
    WriteOutcome outcome;
    bool lineFailed = false;  // poll() reported an error or hang-up on the descriptor
    while (outcome.sent < length) {
        const ssize_t n =
            retryOnEintr([&] { return ::write(fd, data + outcome.sent, length - outcome.sent); });
        if (n > 0) {
            outcome.sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            outcome.error = errno;
            return outcome;
        }
        // Still no room after poll() reported a failed line: without this the
        // loop would spin on a device that will never take a byte again.
        if (lineFailed) {
            outcome.error = EIO;
            return outcome;
        }
        pollfd room{fd, POLLOUT, 0};
        const int ready = pollUntil(&room, 1, deadline);
        if (ready == 0) {
            outcome.timedOut = true;
            return outcome;
        }
        if (ready < 0) {
            outcome.error = -ready;
            return outcome;
        }
        lineFailed = (room.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    }
    return outcome;
}

SendProgress waitUntilSent(int fd, Deadline deadline)
{
    using namespace std::chrono;
    // There is no readiness event for "output queue empty", so the queue is
    // looked at every millisecond: at 57600 baud that is about six bytes.
    constexpr auto LookInterval = milliseconds(1);
    SendProgress progress;
    for (;;) {
        int queued = 0;
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) {
            progress.unsent = 0;
            return progress;
        }
        progress.unsent = static_cast<std::size_t>(queued);
        const auto now = steady_clock::now();
        if (deadline && now >= *deadline) {
            progress.timedOut = true;
            return progress;
        }
        auto pause = LookInterval;
        if (deadline) pause = std::min(pause, duration_cast<milliseconds>(*deadline - now) + milliseconds(1));
        std::this_thread::sleep_for(pause);
    }
}

InputReadiness waitForInput(int deviceFd, bool wantInput, int wakeFd, int cancelFd, Deadline deadline)
{
    InputReadiness readiness;
    // Without POLLIN the device still reports errors and hang-ups.
    pollfd fds[3] = {
        {deviceFd, static_cast<short>(wantInput ? POLLIN : 0), 0},
        {wakeFd, POLLIN, 0},
        {cancelFd, POLLIN, 0},
    };
    const int ready = pollUntil(fds, cancelFd >= 0 ? 3 : 2, deadline);
    if (ready == 0) {
        readiness.timedOut = true;
    } else if (ready < 0) {
        readiness.error = -ready;
    } else {
        readiness.deviceReadable = (fds[0].revents & POLLIN) != 0;
        readiness.deviceFailed = (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        readiness.woken = (fds[1].revents & POLLIN) != 0;
        readiness.cancelled = cancelFd >= 0 && (fds[2].revents & POLLIN) != 0;
    }
    return readiness;
}

int pollUntil(pollfd* fds, nfds_t count, Deadline deadline)
{
    using namespace std::chrono;
    for (;;) {
        int timeoutMs = -1;
        if (deadline) {
            const auto left = duration_cast<milliseconds>(*deadline - steady_clock::now()).count();
            // Round up so that a wait never ends a fraction of a millisecond early.
            timeoutMs = static_cast<int>(std::clamp<long long>(left + 1, 0, INT_MAX));
            if (*deadline <= steady_clock::now()) timeoutMs = 0;
        }
        const int ready = ::poll(fds, count, timeoutMs);
        if (ready >= 0) {
            if (ready == 0 && deadline && steady_clock::now() < *deadline) continue;
            return ready;
        }
        if (errno != EINTR) return -errno;
    }
}

Deadline deadlineForTimeout(std::uint32_t timeoutMs)
{
    if (timeoutMs == 0xFFFFFFFFu) return std::nullopt;
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

}  // namespace orvane::serial::posix
