/*
 * Gives serial tests a pseudo-terminal pair, the test acting on the master while the port under
 * test uses the slave. Both descriptors are non-blocking, so every read and write returns at once;
 * the methods wait by looping with poll or short sleeps, bounded by time limits that msSince
 * measures on the steady clock. When openpty fails, both descriptors are -1 and failure_ holds the
 * reason.
 */
#include "support/PtyPair.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace orvane::testing {

PtyPair::PtyPair()
{
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        failure_ = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
        master_ = slave_ = -1;
        return;
    }
    // Non-blocking ends let drain and fillSlaveOutput stop when there is nothing to read or no
    // room, instead of hanging.
    slavePath_ = name;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(slave_, F_SETFL, ::fcntl(slave_, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair()
{
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
}

void PtyPair::send(std::string_view bytes) const
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // A partial write carries on from the new offset; EAGAIN or EINTR waits up to 100 ms for
        // room and retries.
        const ssize_t n = ::write(master_, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd room{master_, POLLOUT, 0};
            ::poll(&room, 1, 100);
        } else {
            // A zero write or any other error ends the loop, leaving the rest unsent.
            return;
        }
    }
}

std::string PtyPair::receive(std::size_t count, int limitMs) const
{
    std::string got;
    const auto start = std::chrono::steady_clock::now();
    while (got.size() < count && msSince(start) < limitMs) {
        char buffer[4096];
        // Asks only for what is still missing, e.g. count 10 with 4 received reads at most 6, so
        // the result never exceeds count.
        const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
        if (n > 0) {
            got.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        // The limit is checked only between rounds, so the call can run about 10 ms past it.
        pollfd data{master_, POLLIN, 0};
        ::poll(&data, 1, 10);
    }
    return got;
}

std::size_t PtyPair::drain() const
{
    // Reads until read returns 0 or fails, as it does with EAGAIN once empty; the bytes are
    // discarded and only their number is returned.
    std::size_t total = 0;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(master_, buffer, sizeof buffer)) > 0) total += static_cast<std::size_t>(n);
    return total;
}

int PtyPair::pendingOnSlave() const
{
    int count = 0;
    // FIONREAD on the slave counts bytes the master wrote that the slave has not read; -1 on
    // failure keeps waitPendingOnSlave waiting until its limit.
    if (::ioctl(slave_, FIONREAD, &count) != 0) return -1;
    return count;
}

bool PtyPair::waitPendingOnSlave(int count, int limitMs) const
{
    const auto start = std::chrono::steady_clock::now();
    while (pendingOnSlave() < count) {
        if (msSince(start) >= limitMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void PtyPair::fillSlaveOutput() const
{
    // The kernel moves bytes from the pty's buffer into the master's line
    // discipline in the background, so room can reappear shortly after the
    // first refusal; keep going until a short pause brings no more room.
    const char block[1024] = {};
    // Stops after three rounds in a row write nothing, about 60 ms without new room; any write
    // resets the count.
    for (int quietRounds = 0; quietRounds < 3;) {
        std::size_t written = 0;
        ssize_t n = 0;
        while ((n = ::write(slave_, block, sizeof block)) > 0) written += static_cast<std::size_t>(n);
        quietRounds = written == 0 ? quietRounds + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void PtyPair::closeMaster()
{
    if (master_ >= 0) ::close(master_);
    // Set to -1 so the destructor does not close it a second time.
    master_ = -1;
}

long long msSince(std::chrono::steady_clock::time_point start)
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now() - start).count();
}

}  // namespace orvane::testing
