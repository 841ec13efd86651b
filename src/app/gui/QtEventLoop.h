#pragma once
// The event-loop boundary on Qt's own event loop, for the GUI program: one
// QTimer per timer identity, posted tasks as queued invocations on this
// object (which lives on the main thread), and readability watches through
// QSocketNotifier. Because modal boxes run nested Qt event loops, all of
// these keep being handled while a box is open.
//
// A timer's expiry runs as a queued call, not inside Qt's timer event: Qt
// never re-enters a timer event of the same timer, so a handler waiting in
// a modal box would otherwise silence its own timer. Here it goes on firing,
// and the handler may be entered again, as the run logic expects.

#include "eventloop/EventLoop.h"

#include <QObject>

#include <map>
#include <memory>

class QSocketNotifier;
class QTimer;

namespace orvane {

class QtEventLoop final : public QObject, public EventLoop {
    Q_OBJECT
public:
    // Must be created on the main (GUI) thread.
    explicit QtEventLoop(QObject* parent = nullptr);
    ~QtEventLoop() override;
    QtEventLoop(const QtEventLoop&) = delete;
    QtEventLoop& operator=(const QtEventLoop&) = delete;

    void startTimer(int timerId, int periodMs, Callback onExpiry) override;
    void stopTimer(int timerId) override;
    [[nodiscard]] bool timerRunning(int timerId) const override;

    // Any thread may post.
    void post(Callback task) override;

    void watchReadable(int fd, Callback onReadable) override;
    void unwatch(int fd) override;

private:
    struct Timer {
        std::unique_ptr<QTimer> timer;
        Callback onExpiry;
        unsigned long long generation = 0;  // changes at every start and stop
    };
    struct Watch {
        QSocketNotifier* notifier = nullptr;  // deleted later: it may be inside its own signal
        Callback onReadable;
    };

    void timerElapsed(int timerId);
    void runExpiry(int timerId, unsigned long long generation);
    void fireWatch(int fd);

    // A timer's QTimer is kept for the life of the loop once created, so that
    // a callback may stop or restart its own timer safely.
    std::map<int, Timer> timers_;
    std::map<int, Watch> watches_;
};

}  // namespace orvane
