#include "cli/Interrupts.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane::cli {

int Interrupts::poll()
{
    if (fd_ < 0) return signal_;
    for (;;) {
        pollfd ready{fd_, POLLIN, 0};
        const int n = ::poll(&ready, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || (ready.revents & POLLIN) == 0) return signal_;
        unsigned char signalNumber = 0;
        const ssize_t got = ::read(fd_, &signalNumber, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got != 1) return signal_;
        if (signal_ == 0) signal_ = signalNumber;
        return signal_;
    }
}

std::string signalStopText(int signalNumber)
{
    return "stopped by signal " + std::to_string(signalNumber) + " (" + ::strsignal(signalNumber) + ")";
}

void InterruptibleLink::open()
{
    if (interrupts_.poll() != 0) {
        openRefused_ = true;
        return;
    }
    inner_->open();
}

void InterruptibleLink::send(const std::uint8_t* bytes, int count)
{
    if (interrupts_.signal() != 0) {
        ++sendsRefused_;
        return;
    }
    if (interrupts_.poll() != 0) {
        // The engine traces a packet before it hands it over.
        ++sendsRefused_;
        unsentPacketTraced_ = true;
        if (onSignalAtSend_) onSignalAtSend_();
        return;
    }
    inner_->send(bytes, count);
}

}  // namespace orvane::cli
