/*
 * Relays bytes, on one background thread, between a new pseudo-terminal that the utility opens and
 * radio-sim's pty. start opens both ends in raw mode and launches run; run polls both with a 20 ms
 * timeout, passes the utility's bytes on unchanged and collects the radio's bytes into CR-ended
 * answers that go through the tamper function. Bytes with no CR are flushed after 100 ms of quiet.
 * The destructor sets stop_ and joins the thread before closing descriptors.
 */
#include "PtyRelay.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace orvane::e2e {

namespace {

// Raw mode turns off echo, line editing and CR/NL translation, so every byte, CR included, passes
// unchanged.
bool makeRaw(int fd)
{
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) return false;
    ::cfmakeraw(&settings);
    return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

// Loops over partial writes and retries after EINTR.
void writeAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;  // the other side is gone: the test sees it in the run's end
        }
    }
}

}  // namespace

std::unique_ptr<PtyRelay> PtyRelay::start(const std::string& radioDevice, Tamper tamper, std::string& whyNot)
{
    // new, because the constructor is private and make_unique cannot reach it.
    std::unique_ptr<PtyRelay> relay(new PtyRelay);
    char name[256] = {};
    if (::openpty(&relay->master_, &relay->keepSlave_, name, nullptr, nullptr) != 0) {
        whyNot = std::string("openpty failed: ") + std::strerror(errno);
        // Returning drops relay; its destructor closes whatever was opened, and no thread was
        // started yet.
        return nullptr;
    }
    (void)makeRaw(relay->keepSlave_);
    relay->device_ = name;
    relay->radio_ = ::open(radioDevice.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (relay->radio_ < 0 || !makeRaw(relay->radio_)) {
        whyNot = "cannot open radio-sim's pty " + radioDevice + ": " + std::strerror(errno);
        return nullptr;
    }
    relay->tamper_ = std::move(tamper);
    // The raw pointer stays valid because the destructor joins this thread before any member is
    // destroyed.
    relay->thread_ = std::thread([r = relay.get()] { r->run(); });
    return relay;
}

PtyRelay::~PtyRelay()
{
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : {master_, keepSlave_, radio_})
        if (fd >= 0) ::close(fd);
}

void PtyRelay::run()
{
    std::string pending;  // the radio's bytes up to the next CR
    int answers = 0;
    auto lastRadioByte = std::chrono::steady_clock::now();
    char buffer[4096];
    while (!stop_) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {radio_, POLLIN, 0}};
        // The 20 ms timeout lets the loop see stop_ within about 20 ms when no bytes arrive.
        if (::poll(fds, 2, 20) < 0 && errno != EINTR) return;
        if ((fds[0].revents & POLLIN) != 0) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) writeAll(radio_, std::string(buffer, static_cast<std::size_t>(n)));
        }
        if ((fds[1].revents & POLLIN) != 0) {
            const ssize_t n = ::read(radio_, buffer, sizeof buffer);
            if (n > 0) {
                pending.append(buffer, static_cast<std::size_t>(n));
                lastRadioByte = std::chrono::steady_clock::now();
            }
        }
        // Each CR ends one answer: "OK\rER" delivers "OK\r" and keeps "ER" for later.
        for (std::size_t cr; (cr = pending.find('\r')) != std::string::npos;) {
            const std::string answer = pending.substr(0, cr + 1);
            pending.erase(0, cr + 1);
            // Without a tamper function each answer goes on whole, with no pause.
            const Delivery delivery = tamper_ ? tamper_(answer, ++answers) : Delivery{{answer}, 0};
            for (std::size_t i = 0; i < delivery.pieces.size(); ++i) {
                // The pause comes only between pieces, and nothing is read from either side while
                // it lasts.
                if (i > 0 && delivery.pauseMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(delivery.pauseMs));
                writeAll(master_, delivery.pieces[i]);
            }
        }
        // Bytes without a CR go on as they are once the radio has paused.
        if (!pending.empty() &&
            std::chrono::steady_clock::now() - lastRadioByte > std::chrono::milliseconds(100)) {
            writeAll(master_, pending);
            pending.clear();
        }
        // Nothing on either side hung up matters here: the run's end tells.
        if ((fds[1].revents & (POLLHUP | POLLERR)) != 0 && (fds[1].revents & POLLIN) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace orvane::e2e
