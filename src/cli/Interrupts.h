#pragma once
// The signals the program caught (SIGINT, SIGTERM, SIGHUP), as its handler
// hands them over: one byte, the signal's number, on a pipe. Once a signal
// arrived the run ends where it stands: no port is opened any more and
// nothing more is sent. InterruptibleLink holds the link to that: its open
// looks at the pipe itself (the file's analysis may have taken a while, with
// no turn of the event loop to read it), its send refuses once a signal was
// taken, and it looks at the pipe too: a signal that came during a long
// stretch of work on one turn of the event loop (a forced run passing over
// many lines) keeps that stretch's packet from the radio.

#include "core/LinkOperations.h"

#include <functional>
#include <string>

namespace orvane::cli {

// Makes SIGINT, SIGTERM and SIGHUP end the run: the handler notes that a
// signal came and writes its number into a pipe. Returns the pipe's read end
// (-1 when no pipe could be made), for Interrupts::watch.
[[nodiscard]] int catchInterrupts();

class Interrupts {
public:
    // fd is the read end of the handler's pipe; -1 for none.
    explicit Interrupts(int fd = -1) : fd_(fd) {}

    void watch(int fd) { fd_ = fd; }
    [[nodiscard]] int fd() const { return fd_; }

    // Reads a byte waiting on the pipe, without waiting for one; the first
    // signal read is kept. Returns the signal taken so far, 0 for none.
    // On catchInterrupts' own pipe the pipe is read only once its handler
    // has run: this is asked before every packet sent.
    int poll();
    // The signal taken so far, 0 for none; the pipe is not read.
    [[nodiscard]] int signal() const { return signal_; }

private:
    int fd_ = -1;
    int signal_ = 0;
};

// "stopped by signal 2 (Interrupt)": the trace's last line and a result's reason.
[[nodiscard]] std::string signalStopText(int signalNumber);

// Said after it on the trace's last line when the run had traced a packet
// that a signal then kept from the radio.
inline constexpr const char* UnsentPacketNote = "; the packet traced last was not sent";

class InterruptibleLink final : public LinkOperations {
public:
    // interrupts must outlive the link. The link it guards is given here or
    // later, by setInner, before the run starts, and must outlive it too.
    explicit InterruptibleLink(Interrupts& interrupts, LinkOperations* inner = nullptr)
        : inner_(inner), interrupts_(interrupts)
    {
    }
    void setInner(LinkOperations& inner) { inner_ = &inner; }
    // Called when a send is the first to find the signal: the run's trace
    // is to end at once.
    void onSignalAtSend(std::function<void()> handler) { onSignalAtSend_ = std::move(handler); }

    // Not opened when a signal arrived: the run then finds neither a port
    // nor a socket and does not start.
    void open() override;
    [[nodiscard]] bool hasSocket() const override { return !openRefused_ && inner_->hasSocket(); }
    [[nodiscard]] bool serialPortOpen() const override { return !openRefused_ && inner_->serialPortOpen(); }
    [[nodiscard]] bool openPending() const override { return !openRefused_ && inner_->openPending(); }
    void send(const std::uint8_t* bytes, int count) override;
    void purge() override { inner_->purge(); }
    void switchToSoftwareHandshake() override { inner_->switchToSoftwareHandshake(); }
    void close() override { inner_->close(); }

    // The open a signal kept from happening.
    [[nodiscard]] bool openRefused() const { return openRefused_; }
    // Sends refused after a signal.
    [[nodiscard]] int sendsRefused() const { return sendsRefused_; }
    // The send that found the signal had been traced as it was asked for.
    [[nodiscard]] bool unsentPacketTraced() const { return unsentPacketTraced_; }

private:
    LinkOperations* inner_;
    Interrupts& interrupts_;
    std::function<void()> onSignalAtSend_;
    bool openRefused_ = false;
    bool unsentPacketTraced_ = false;
    int sendsRefused_ = 0;
};

}  // namespace orvane::cli
