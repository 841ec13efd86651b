/*
 * Runs the event-loop interface on Qt's own loop. Each timer identity keeps one QTimer whose
 * timeout only queues runExpiry, together with the generation current at that moment. runExpiry
 * drops the call if a start or stop has since changed the generation or the timer is no longer
 * active. Each watched descriptor has one QSocketNotifier that calls its stored callback. Posted
 * tasks are queued invocations on this object.
 */
#include "app/gui/QtEventLoop.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

#include <utility>

namespace orvane {

QtEventLoop::QtEventLoop(QObject* parent) : QObject(parent) {}

// The notifiers are children of the loop and go with it.
QtEventLoop::~QtEventLoop() = default;

void QtEventLoop::startTimer(int timerId, int periodMs, Callback onExpiry)
{
    // The first start of an identity creates its entry; entries are never erased, so later starts
    // reuse the same QTimer.
    Timer& entry = timers_[timerId];
    if (!entry.timer) {
        entry.timer = std::make_unique<QTimer>();
        entry.timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(entry.timer.get(), &QTimer::timeout, this,
                         [this, timerId] { timerElapsed(timerId); });
    }
    entry.onExpiry = std::move(onExpiry);
    // An expiry of the earlier period that is due or already queued is
    // dropped: QTimer::start stops an active timer first, and the new
    // generation voids queued calls.
    ++entry.generation;
    // A negative period is taken as 0, which QTimer fires on every pass of the event loop.
    entry.timer->start(periodMs < 0 ? 0 : periodMs);
}

void QtEventLoop::stopTimer(int timerId)
{
    auto it = timers_.find(timerId);
    if (it != timers_.end()) {
        ++it->second.generation;
        it->second.timer->stop();
    }
}

bool QtEventLoop::timerRunning(int timerId) const
{
    auto it = timers_.find(timerId);
    return it != timers_.end() && it->second.timer->isActive();
}

void QtEventLoop::timerElapsed(int timerId)
{
    auto it = timers_.find(timerId);
    if (it == timers_.end()) {
        return;
    }
    // Example: generation 3 is captured here, then stopTimer makes it 4 before the queued call
    // runs; runExpiry sees 4 against 3 and does nothing.
    const unsigned long long generation = it->second.generation;
    QMetaObject::invokeMethod(
        this, [this, timerId, generation] { runExpiry(timerId, generation); }, Qt::QueuedConnection);
}

void QtEventLoop::runExpiry(int timerId, unsigned long long generation)
{
    auto it = timers_.find(timerId);
    if (it == timers_.end() || it->second.generation != generation || !it->second.timer->isActive()) {
        return;
    }
    // A copy: the callback may restart this timer with a new callback.
    Callback onExpiry = it->second.onExpiry;
    if (onExpiry) {
        onExpiry();
    }
}

void QtEventLoop::post(Callback task)
{
    // The task is moved into the queued call; an empty task runs nothing.
    QMetaObject::invokeMethod(
        this,
        [task = std::move(task)] {
            if (task) {
                task();
            }
        },
        Qt::QueuedConnection);
}

void QtEventLoop::watchReadable(int fd, Callback onReadable)
{
    auto it = watches_.find(fd);
    // Watching a descriptor again replaces its callback and re-enables the existing notifier
    // instead of making a second one.
    if (it != watches_.end()) {
        it->second.onReadable = std::move(onReadable);
        it->second.notifier->setEnabled(true);
        return;
    }
    auto* notifier = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read, this);
    QObject::connect(notifier, &QSocketNotifier::activated, this, [this, fd] { fireWatch(fd); });
    watches_[fd] = Watch{notifier, std::move(onReadable)};
}

void QtEventLoop::unwatch(int fd)
{
    auto it = watches_.find(fd);
    if (it == watches_.end()) {
        return;
    }
    // Disabled now so no further activation arrives. The entry is erased at once, so a later
    // fireWatch for this descriptor finds nothing.
    it->second.notifier->setEnabled(false);
    it->second.notifier->deleteLater();
    watches_.erase(it);
}

void QtEventLoop::fireWatch(int fd)
{
    auto it = watches_.find(fd);
    if (it == watches_.end()) {
        return;
    }
    // A copy, so the callback may unwatch or re-watch this descriptor, which erases or replaces
    // the stored callback.
    Callback onReadable = it->second.onReadable;
    if (onReadable) {
        onReadable();
    }
}

}  // namespace orvane
