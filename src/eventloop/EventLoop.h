#pragma once
// The boundary between the protocol core and whatever runs the main thread's
// events: the Qt event loop in the GUI, a poll() loop in the CLI and radio-sim,
// and a virtual-clock loop in the tests.
//
// Thread contract: every operation is called on the main thread, except
// post(), which any thread may call (the serial listener uses it). Every
// callback runs on the main thread, one at a time.

#include <functional>

namespace orvane {

class EventLoop {
public:
    using Callback = std::function<void()>;

    virtual ~EventLoop() = default;

    // Starts the timer with this identity, or restarts it with the new
    // period. A started timer fires once per period until it is stopped;
    // a restarted timer's earlier expiry does not come.
    virtual void startTimer(int timerId, int periodMs, Callback onExpiry) = 0;
    // Stops the timer; stopping a timer that does not run does nothing.
    virtual void stopTimer(int timerId) = 0;
    [[nodiscard]] virtual bool timerRunning(int timerId) const = 0;

    // Thread-safe: queues the task to run on the main thread, in the order posted.
    virtual void post(Callback task) = 0;

    // Calls onReadable on the main thread whenever fd is readable, until unwatched.
    // Watching an fd again replaces its callback.
    virtual void watchReadable(int fd, Callback onReadable) = 0;
    virtual void unwatch(int fd) = 0;
};

}  // namespace orvane
