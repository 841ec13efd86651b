#pragma once
// An event loop of our own on poll(): timers by identity, a thread-safe post
// queue woken through an eventfd, and file-descriptor readability watches.
//
// It runs on one of two time bases:
//  - Real: timers follow the steady clock and waits block in poll(); used by
//    the CLI and radio-sim.
//  - Virtual: time stands still until the loop has nothing to do, then jumps
//    to the next timer's deadline at once; used by tests, where a whole run
//    with eight 5000 ms time-outs takes milliseconds. File descriptors are
//    polled without waiting, so real I/O still flows in order.
//
// The loop is also a Clock: in virtual mode comms.txt time stamps follow
// virtual time from a fixed start (2026-01-01T00:00:00Z).

#include "eventloop/Clock.h"
#include "eventloop/EventLoop.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

struct pollfd;

namespace orvane {

class PollEventLoop final : public EventLoop, public Clock {
public:
    enum class TimeBase { Real, Virtual };

    explicit PollEventLoop(TimeBase base = TimeBase::Real);
    ~PollEventLoop() override;
    PollEventLoop(const PollEventLoop&) = delete;
    PollEventLoop& operator=(const PollEventLoop&) = delete;

    // EventLoop
    void startTimer(int timerId, int periodMs, Callback onExpiry) override;
    void stopTimer(int timerId) override;
    [[nodiscard]] bool timerRunning(int timerId) const override;
    void post(Callback task) override;
    void watchReadable(int fd, Callback onReadable) override;
    void unwatch(int fd) override;

    // Clock
    [[nodiscard]] std::int64_t utcMillis() const override;

    // Monotonic milliseconds of this loop's time base.
    [[nodiscard]] std::int64_t nowMs() const;

    // Handles everything that is ready now (posted tasks, readable fds,
    // due timers). In real mode waits at most maxWaitMs for something to
    // become ready; in virtual mode, when nothing is ready, moves virtual
    // time forward to the next deadline, but by no more than maxWaitMs.
    // Returns true when at least one callback ran.
    bool processEvents(int maxWaitMs);

    // Runs events until done() is true or limitMs of loop time have
    // passed. Returns done()'s final value. Nested calls are allowed (a
    // modal prompt runs the loop while the event that opened it waits).
    bool runUntil(const std::function<bool()>& done, std::int64_t limitMs);

    // Virtual mode: runs every event due within the next ms milliseconds,
    // in deadline order, and leaves virtual time exactly ms later.
    void advance(std::int64_t ms);

    // Runs tasks and fd callbacks that are ready now, without moving time.
    void runPending();

    // Real mode: blocks until quit() (or a nested runUntil ends).
    void run();
    void quit();

    [[nodiscard]] TimeBase timeBase() const { return base_; }

private:
    struct Timer {
        std::int64_t deadline = 0;
        int periodMs = 0;
        std::uint64_t sequence = 0;  // keeps equal deadlines in start order
        Callback onExpiry;
    };

    bool runPostedTasks();
    bool pollDescriptors(int timeoutMs);
    bool fireOneDueTimer();
    [[nodiscard]] std::int64_t nextDeadline() const;  // -1 when no timer runs
    void drainWakeEvent();

    TimeBase base_;
    std::int64_t virtualNow_ = 0;
    std::uint64_t nextSequence_ = 0;
    std::map<int, Timer> timers_;
    // Nodes of stopped timers, for the next start: a run stops and starts
    // its reply timer for every packet.
    std::vector<std::map<int, Timer>::node_type> stoppedTimers_;
    std::map<int, Callback> watches_;
    // Buffers kept between turns of the loop; a nested turn (a modal
    // prompt's) finds them taken and uses its own.
    std::vector<pollfd> pollFds_;
    std::vector<Callback> taskBatch_;
    bool quit_ = false;

    mutable std::mutex postMutex_;
    std::deque<Callback> posted_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
};

}  // namespace orvane
