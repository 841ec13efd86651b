#include "eventloop/PollEventLoop.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

using orvane::PollEventLoop;

namespace {

struct Firing {
    int timerId;
    std::int64_t atMs;
};

}  // namespace

TEST(PollEventLoop, VirtualTimersRepeatUntilStoppedInDeadlineOrder)
{
    PollEventLoop loop(PollEventLoop::TimeBase::Virtual);
    std::vector<Firing> fired;
    loop.startTimer(103, 5000, [&] { fired.push_back({103, loop.nowMs()}); });
    loop.startTimer(125, 10000, [&] {
        fired.push_back({125, loop.nowMs()});
        loop.stopTimer(125);
    });
    loop.advance(20000);
    ASSERT_EQ(fired.size(), 5u);
    EXPECT_EQ(fired[0].timerId, 103);
    EXPECT_EQ(fired[0].atMs, 5000);
    EXPECT_EQ(fired[1].timerId, 103);  // same deadline as 125, started first
    EXPECT_EQ(fired[1].atMs, 10000);
    EXPECT_EQ(fired[2].timerId, 125);
    EXPECT_EQ(fired[3].atMs, 15000);
    EXPECT_EQ(fired[4].atMs, 20000);
    EXPECT_FALSE(loop.timerRunning(125));
    EXPECT_TRUE(loop.timerRunning(103));
}

TEST(PollEventLoop, RestartedTimerDropsTheEarlierExpiry)
{
    PollEventLoop loop(PollEventLoop::TimeBase::Virtual);
    std::vector<std::int64_t> fired;
    loop.startTimer(103, 5000, [&] { fired.push_back(loop.nowMs()); });
    loop.advance(4000);
    loop.startTimer(103, 10000, [&] { fired.push_back(loop.nowMs()); });
    loop.advance(9000);
    EXPECT_TRUE(fired.empty());
    loop.advance(1000);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0], 14000);
}

// A stopped timer's place is reused by the next start: the new timer must
// fire with its own callback and period, and the stopped one's callback (and
// what it holds) must be gone at the stop, not at the reuse.
TEST(PollEventLoop, StoppedTimersLeaveNothingBehindForTheNextStart)
{
    PollEventLoop loop(PollEventLoop::TimeBase::Virtual);
    std::vector<Firing> fired;
    auto held = std::make_shared<int>(0);
    loop.startTimer(103, 1000, [&fired, &loop, held] { fired.push_back({103, loop.nowMs()}); });
    EXPECT_EQ(held.use_count(), 2);
    loop.stopTimer(103);
    EXPECT_EQ(held.use_count(), 1);
    loop.stopTimer(103);  // stopping a stopped timer does nothing
    EXPECT_FALSE(loop.timerRunning(103));

    // More stops than places kept, then as many starts under new numbers.
    for (int id = 200; id < 220; ++id) loop.startTimer(id, 1000, [] {});
    for (int id = 200; id < 220; ++id) loop.stopTimer(id);
    loop.startTimer(126, 3000, [&] { fired.push_back({126, loop.nowMs()}); });
    for (int id = 300; id < 320; ++id) loop.startTimer(id, 50000, [] {});
    EXPECT_FALSE(loop.timerRunning(103));
    EXPECT_FALSE(loop.timerRunning(200));
    loop.advance(6000);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0].timerId, 126);
    EXPECT_EQ(fired[0].atMs, 3000);
    EXPECT_EQ(fired[1].atMs, 6000);
    for (int id = 300; id < 320; ++id) EXPECT_TRUE(loop.timerRunning(id));
}

// A task that runs the loop itself (a modal prompt does) gets the tasks
// posted meanwhile, and the outer turn still runs the rest of its own batch.
TEST(PollEventLoop, TaskThatTurnsTheLoopItselfKeepsEveryTaskInOrder)
{
    PollEventLoop loop(PollEventLoop::TimeBase::Real);
    std::vector<int> seen;
    loop.post([&] {
        seen.push_back(1);
        loop.post([&] { seen.push_back(3); });
        loop.runPending();
        seen.push_back(4);
    });
    loop.post([&] { seen.push_back(2); });
    loop.runPending();
    loop.post([&] { seen.push_back(5); });
    loop.runPending();
    EXPECT_EQ(seen, (std::vector<int>{1, 3, 4, 2, 5}));
}

TEST(PollEventLoop, PostsFromAnotherThreadRunOnTheLoopInOrder)
{
    PollEventLoop loop(PollEventLoop::TimeBase::Real);
    std::vector<int> seen;
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) loop.post([&seen, i] { seen.push_back(i); });
    });
    poster.join();
    EXPECT_TRUE(loop.runUntil([&] { return seen.size() == 100; }, 2000));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST(PollEventLoop, ReadableDescriptorReachesItsWatcher)
{
    PollEventLoop loop(PollEventLoop::TimeBase::Real);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string got;
    loop.watchReadable(fds[0], [&] {
        char buffer[16];
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    });
    ASSERT_EQ(::write(fds[1], "hi", 2), 2);
    EXPECT_TRUE(loop.runUntil([&] { return got == "hi"; }, 2000));
    loop.unwatch(fds[0]);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(PollEventLoop, VirtualClockGivesUtcFromAFixedStart)
{
    PollEventLoop loop(PollEventLoop::TimeBase::Virtual);
    const std::int64_t start = loop.utcMillis();
    loop.advance(1234);
    EXPECT_EQ(loop.utcMillis() - start, 1234);
}
