#include "cli/Interrupts.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace orvane::cli {

namespace {

// Written by the handler, which may run on any of the program's threads.
int handlerPipeWrite = -1;
int handlerPipeRead = -1;
std::atomic<bool> signalCaught{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler stores into it");

void onSignal(int signalNumber)
{
    // Before the byte: a poll that finds the flag set reads the pipe, and a
    // byte written after the flag is read then or by the loop's watch.
    signalCaught.store(true);
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Nothing can be done in a handler; a full pipe already holds a byte the
    // loop will read.
    (void)!::write(handlerPipeWrite, &byte, 1);
}

}  // namespace

int catchInterrupts()
{
    if (handlerPipeRead >= 0) return handlerPipeRead;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    handlerPipeWrite = fds[1];
    handlerPipeRead = fds[0];
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signalNumber, &action, nullptr);
    return handlerPipeRead;
}

int Interrupts::poll()
{
    if (fd_ < 0) return signal_;
    // Saves a system call per packet; a pipe the handler does not write
    // (tests write their own) is always looked at.
    if (fd_ == handlerPipeRead && !signalCaught.load()) return signal_;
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
