#include "eventloop/PollEventLoop.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace orvane {

namespace {

constexpr std::int64_t VirtualEpochUtcMs = 1767225600000;  // 2026-01-01T00:00:00Z

std::int64_t steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

PollEventLoop::PollEventLoop(TimeBase base) : base_(base)
{
    // An eventfd, not a pipe: a post is the one wake-up per serial reply,
    // and an eventfd is one counter, cheaper to signal and to drain. Both
    // ends are descriptors of their own so that each is closed once.
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd >= 0) {
        wakeRead_ = fd;
        wakeWrite_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (wakeWrite_ < 0) {
            ::close(fd);
            wakeRead_ = -1;
        }
    }
}

PollEventLoop::~PollEventLoop()
{
    if (wakeRead_ >= 0) ::close(wakeRead_);
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

std::int64_t PollEventLoop::nowMs() const { return base_ == TimeBase::Virtual ? virtualNow_ : steadyMs(); }

std::int64_t PollEventLoop::utcMillis() const
{
    return base_ == TimeBase::Virtual ? VirtualEpochUtcMs + virtualNow_ : SystemClock().utcMillis();
}

void PollEventLoop::startTimer(int timerId, int periodMs, Callback onExpiry)
{
    auto found = timers_.find(timerId);
    if (found == timers_.end()) {
        if (stoppedTimers_.empty()) {
            found = timers_.emplace(timerId, Timer{}).first;
        } else {
            auto node = std::move(stoppedTimers_.back());
            stoppedTimers_.pop_back();
            node.key() = timerId;
            found = timers_.insert(std::move(node)).position;
        }
    }
    Timer& t = found->second;
    t.periodMs = std::max(periodMs, 1);
    t.deadline = nowMs() + t.periodMs;
    t.sequence = nextSequence_++;
    t.onExpiry = std::move(onExpiry);
}

void PollEventLoop::stopTimer(int timerId)
{
    auto node = timers_.extract(timerId);
    if (node.empty()) return;
    // What its callback holds goes now, as an erase would let it go.
    node.mapped().onExpiry = nullptr;
    constexpr std::size_t KeptNodes = 8;
    if (stoppedTimers_.size() < KeptNodes) stoppedTimers_.push_back(std::move(node));
}

bool PollEventLoop::timerRunning(int timerId) const { return timers_.count(timerId) != 0; }

void PollEventLoop::post(Callback task)
{
    {
        std::lock_guard<std::mutex> lock(postMutex_);
        posted_.push_back(std::move(task));
    }
    if (wakeWrite_ >= 0) {
        const std::uint64_t one = 1;
        // A counter at its limit is still readable; the result does not matter.
        [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &one, sizeof one);
    }
}

void PollEventLoop::watchReadable(int fd, Callback onReadable) { watches_[fd] = std::move(onReadable); }

void PollEventLoop::unwatch(int fd) { watches_.erase(fd); }

void PollEventLoop::drainWakeEvent()
{
    if (wakeRead_ < 0) return;
    // One read takes the whole count and leaves the eventfd unreadable.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wakeRead_, &count, sizeof count);
}

bool PollEventLoop::runPostedTasks()
{
    // Looked at several times per event: a batch that stays empty allocates
    // nothing (an empty deque would), and the batch's buffer is kept.
    std::vector<Callback> batch;
    {
        std::lock_guard<std::mutex> lock(postMutex_);
        if (posted_.empty()) return false;
        batch.swap(taskBatch_);
        batch.assign(std::make_move_iterator(posted_.begin()), std::make_move_iterator(posted_.end()));
        posted_.clear();
    }
    for (Callback& task : batch) task();
    const bool ran = !batch.empty();
    batch.clear();
    if (batch.capacity() > taskBatch_.capacity()) batch.swap(taskBatch_);
    return ran;
}

bool PollEventLoop::pollDescriptors(int timeoutMs)
{
    std::vector<pollfd> fds;
    fds.swap(pollFds_);
    // Given back on every way out, for the next turn.
    struct GiveBack {
        std::vector<pollfd>& fds;
        std::vector<pollfd>& kept;
        ~GiveBack()
        {
            if (fds.capacity() > kept.capacity()) fds.swap(kept);
        }
    } giveBack{fds, pollFds_};
    fds.clear();
    fds.reserve(watches_.size() + 1);
    if (wakeRead_ >= 0) fds.push_back({wakeRead_, POLLIN, 0});
    for (const auto& [fd, callback] : watches_) fds.push_back({fd, POLLIN, 0});

    int ready = ::poll(fds.data(), fds.size(), timeoutMs);
    if (ready <= 0) return false;

    bool ran = false;
    for (const pollfd& p : fds) {
        if (p.revents == 0) continue;
        if (p.fd == wakeRead_) {
            drainWakeEvent();
            continue;
        }
        // The callback may unwatch fds (its own or others): look it up afresh.
        auto it = watches_.find(p.fd);
        if (it == watches_.end()) continue;
        Callback callback = it->second;  // a copy survives an unwatch inside the call
        callback();
        ran = true;
    }
    return ran || runPostedTasks();
}

std::int64_t PollEventLoop::nextDeadline() const
{
    std::int64_t next = -1;
    for (const auto& [id, t] : timers_)
        if (next < 0 || t.deadline < next) next = t.deadline;
    return next;
}

bool PollEventLoop::fireOneDueTimer()
{
    const std::int64_t now = nowMs();
    auto due = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.deadline > now) continue;
        if (due == timers_.end() || it->second.deadline < due->second.deadline ||
            (it->second.deadline == due->second.deadline && it->second.sequence < due->second.sequence))
            due = it;
    }
    if (due == timers_.end()) return false;
    due->second.deadline += due->second.periodMs;
    if (due->second.deadline <= now) due->second.deadline = now + due->second.periodMs;
    Callback callback = due->second.onExpiry;  // the callback may stop or restart its timer
    callback();
    return true;
}

void PollEventLoop::runPending()
{
    // Bounded: a watched fd whose callback never drains it must not hang the caller.
    for (int round = 0; round < 1000; ++round) {
        bool ran = runPostedTasks();
        ran = pollDescriptors(0) || ran;
        if (!ran) return;
    }
}

bool PollEventLoop::processEvents(int maxWaitMs)
{
    bool ran = runPostedTasks();
    // With nothing run and no timer due, the waiting poll below looks at the
    // descriptors first thing: a look without waiting would only repeat it.
    const std::int64_t firstDeadline = nextDeadline();
    const bool timerDue = firstDeadline >= 0 && firstDeadline <= nowMs();
    if (ran || timerDue || base_ == TimeBase::Virtual) {
        ran = pollDescriptors(0) || ran;
        ran = fireOneDueTimer() || ran;
        if (ran) return true;
    }

    const std::int64_t now = nowMs();
    const std::int64_t deadline = nextDeadline();

    std::int64_t wait = maxWaitMs < 0 ? INT32_MAX : maxWaitMs;
    if (deadline >= 0) wait = std::min<std::int64_t>(wait, std::max<std::int64_t>(deadline - now, 0));

    if (base_ == TimeBase::Virtual) {
        virtualNow_ += wait;
        return fireOneDueTimer();
    }
    ran = pollDescriptors(static_cast<int>(wait));
    return fireOneDueTimer() || ran;
}

bool PollEventLoop::runUntil(const std::function<bool()>& done, std::int64_t limitMs)
{
    const std::int64_t end = nowMs() + limitMs;
    while (!done() && !quit_) {
        const std::int64_t left = end - nowMs();
        if (left <= 0) break;
        processEvents(static_cast<int>(std::min<std::int64_t>(left, 100)));
    }
    return done();
}

void PollEventLoop::advance(std::int64_t ms)
{
    const std::int64_t end = nowMs() + ms;
    runPending();
    for (;;) {
        const std::int64_t deadline = nextDeadline();
        if (deadline < 0 || deadline > end) break;
        if (base_ == TimeBase::Virtual && deadline > virtualNow_) virtualNow_ = deadline;
        fireOneDueTimer();
        runPending();
    }
    if (base_ == TimeBase::Virtual) virtualNow_ = end;
    runPending();
}

void PollEventLoop::run()
{
    quit_ = false;
    while (!quit_) processEvents(1000);
}

void PollEventLoop::quit() { quit_ = true; }

}  // namespace orvane
