/*
 * Exercises QtEventLoop's three services through the running Qt event loop: repeating timers keyed
 * by an integer identity, posts from another thread, and watches on readable descriptors.
 * Callbacks run only while QTest's wait helpers handle events, so each test starts a timer, post
 * or watch, then waits and counts what ran. The tests check that a restart, stop or unwatch made
 * from inside a running callback takes effect at once. They also check that a callback blocked in
 * a modal dialog's nested loop is entered again by further expiries or readiness. gtest builds a
 * fresh fixture, and so a fresh loop, for each test.
 */
#include "app/gui/QtEventLoop.h"
#include "support/ModalAnswer.h"

#include <QDialog>

#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvane {
namespace {

class QtEventLoopTest : public testing::Test {
protected:
    // One loop per test; the timer identities and descriptors used in one test never meet those of
    // another.
    QtEventLoop loop;
};

TEST_F(QtEventLoopTest, TimerFiresAgainAndAgainUntilStopped)
{
    int expiries = 0;
    // Identity 103 with a 5 ms period: three expiries within 5 s show it repeats rather than
    // firing once.
    loop.startTimer(103, 5, [&] { ++expiries; });
    EXPECT_TRUE(loop.timerRunning(103));
    ASSERT_TRUE(QTest::qWaitFor([&] { return expiries >= 3; }, 5000));

    loop.stopTimer(103);
    EXPECT_FALSE(loop.timerRunning(103));
    // Any expiry after the stop would raise the count during the 50 ms in which events are still
    // handled.
    const int stoppedAt = expiries;
    QTest::qWait(50);
    EXPECT_EQ(expiries, stoppedAt);
}

TEST_F(QtEventLoopTest, RestartDropsTheEarlierPeriodsExpiry)
{
    int early = 0;
    int late = 0;
    loop.startTimer(103, 5, [&] { ++early; });
    // The 5 ms period passes while no events are handled, so its expiry is due.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Starting the same identity again replaces both the period and the callback, and the expiry
    // already due from the 5 ms period must reach neither callback.
    loop.startTimer(103, 60000, [&] { ++late; });
    QTest::qWait(100);

    EXPECT_EQ(early, 0);
    EXPECT_EQ(late, 0);
    EXPECT_TRUE(loop.timerRunning(103));
}

TEST_F(QtEventLoopTest, TimersAreKeptApartByIdentity)
{
    std::vector<int> fired;
    loop.startTimer(103, 5, [&] { fired.push_back(103); });
    // A second identity with a 60 s period must not fire during the wait, and stopping 103 must
    // leave it running.
    loop.startTimer(125, 60000, [&] { fired.push_back(125); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fired.empty(); }, 5000));
    loop.stopTimer(103);
    for (const int id : fired) {
        EXPECT_EQ(id, 103);
    }
    EXPECT_TRUE(loop.timerRunning(125));
    loop.stopTimer(7);  // never started: nothing happens
    EXPECT_FALSE(loop.timerRunning(7));
}

TEST_F(QtEventLoopTest, ExpiryMayRestartOrStopItsOwnTimer)
{
    int first = 0;
    int second = 0;
    // The outer callback runs once because it replaces itself. The replacement stops the timer on
    // its first expiry, so each counter ends at exactly 1.
    loop.startTimer(103, 5, [&] {
        ++first;
        // Replaces the very callback that is running.
        loop.startTimer(103, 5, [&] {
            ++second;
            loop.stopTimer(103);
        });
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return second == 1; }, 5000));
    // Another 30 ms of event handling would reveal any stray expiry from the stopped timer.
    QTest::qWait(30);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_FALSE(loop.timerRunning(103));
}

TEST_F(QtEventLoopTest, TimerKeepsFiringWhileItsOwnHandlerWaitsInAModalBox)
{
    int entries = 0;
    bool answered = false;
    loop.startTimer(103, 5, [&] {
        if (++entries == 1) {
            // Only the first entry opens the box. The ModalAnswer closes it once entries reaches
            // 3, which can only happen if expiries re-enter this callback from the box's nested
            // loop.
            test::ModalAnswer answer([](QWidget* modal) { modal->close(); }, [&] { return entries >= 3; });
            QDialog box;
            box.exec();
            answered = answer.answered();
        }
    });
    // The wait ends on either outcome, so a failure shows as the message below rather than as a
    // hang.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered || entries >= 3; }, 8000));
    loop.stopTimer(103);
    EXPECT_TRUE(answered) << "the handler was not entered again while its box was open";
}

TEST_F(QtEventLoopTest, PostsFromAnotherThreadRunOnTheMainThreadInOrder)
{
    // 200 posts from one thread must arrive in the order they were made.
    constexpr int Count = 200;
    std::vector<int> order;
    bool allOnMainThread = true;
    const auto mainThread = std::this_thread::get_id();
    std::thread poster([&] {
        for (int i = 0; i < Count; ++i) {
            // Each post captures its own i by value; the shared vector and flag are safe to touch
            // only if posts run on the main thread.
            loop.post([&, i] {
                order.push_back(i);
                allOnMainThread = allOnMainThread && std::this_thread::get_id() == mainThread;
            });
        }
    });
    // Joining first queues all 200 posts before the main thread handles any event.
    poster.join();
    EXPECT_TRUE(order.empty()) << "a post must not run inside the poster";
    EXPECT_TRUE(QTest::qWaitFor([&] { return order.size() == std::size_t{Count}; }, 5000));
    ASSERT_EQ(order.size(), std::size_t{Count});
    EXPECT_TRUE(allOnMainThread);
    for (int i = 0; i < Count; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
}

// Owns both ends of an anonymous pipe for the watch tests. ok() is false when pipe() failed, and
// then the destructor closes nothing.
class Pipe {
public:
    Pipe() { ok_ = ::pipe(fds_) == 0; }
    ~Pipe()
    {
        if (ok_) {
            ::close(fds_[0]);
            ::close(fds_[1]);
        }
    }
    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] int readEnd() const { return fds_[0]; }
    // Writes one byte. The ASSERT inside this void helper returns from the helper only, not from
    // the calling test.
    void put(char c) const { ASSERT_EQ(::write(fds_[1], &c, 1), 1); }
    [[nodiscard]] char take() const
    {
        char c = 0;
        // Gives '\0' when no byte could be read.
        return ::read(fds_[0], &c, 1) == 1 ? c : '\0';
    }

private:
    int fds_[2] = {-1, -1};
    bool ok_ = false;
};

TEST_F(QtEventLoopTest, ReadableDescriptorCallsItsWatchUntilUnwatched)
{
    Pipe pipe;
    ASSERT_TRUE(pipe.ok());
    std::vector<char> firstWatch;
    std::vector<char> secondWatch;
    // Registered only to be replaced, so it must never run.
    loop.watchReadable(pipe.readEnd(), [&] { firstWatch.push_back(pipe.take()); });
    // Watching again replaces the callback.
    loop.watchReadable(pipe.readEnd(), [&] { secondWatch.push_back(pipe.take()); });
    pipe.put('a');
    EXPECT_TRUE(QTest::qWaitFor([&] { return secondWatch.size() == std::size_t{1}; }, 5000));
    ASSERT_EQ(secondWatch.size(), std::size_t{1});
    EXPECT_EQ(secondWatch[0], 'a');
    EXPECT_TRUE(firstWatch.empty());

    // A callback may end its own watch.
    loop.watchReadable(pipe.readEnd(), [&] {
        secondWatch.push_back(pipe.take());
        // The watch ends from inside the callback that is running.
        loop.unwatch(pipe.readEnd());
    });
    pipe.put('b');
    EXPECT_TRUE(QTest::qWaitFor([&] { return secondWatch.size() == std::size_t{2}; }, 5000));
    ASSERT_EQ(secondWatch.size(), std::size_t{2});
    // 'c' stays unread in the pipe; no callback may take it during the next 50 ms.
    pipe.put('c');
    QTest::qWait(50);
    EXPECT_EQ(secondWatch.size(), std::size_t{2});
    loop.unwatch(pipe.readEnd());  // not watched any more: nothing happens
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST_F(QtEventLoopTest, WatchKeepsFiringWhileItsOwnHandlerWaitsInAModalBox)
{
    Pipe pipe;
    ASSERT_TRUE(pipe.ok());
    int entries = 0;
    bool answered = false;
    // Each entry takes one byte, so the descriptor is readable again only when a new byte arrives.
    loop.watchReadable(pipe.readEnd(), [&] {
        ++entries;
        (void)pipe.take();
        if (entries == 1) {
            test::ModalAnswer answer([](QWidget* modal) { modal->close(); }, [&] { return entries >= 2; });
            // Written before the box opens, so the descriptor is readable while the first call is
            // still inside box.exec(). The box closes only after a second entry.
            pipe.put('b');  // arrives while the box is open
            QDialog box;
            box.exec();
            answered = answer.answered();
        }
    });
    pipe.put('a');
    // The 8 s bound covers the modal round trip, and the wait ends on either outcome so a failure
    // does not hang.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered || entries >= 2; }, 8000));
    loop.unwatch(pipe.readEnd());
    EXPECT_TRUE(answered) << "the watch was not called again while its box was open";
}

}  // namespace
}  // namespace orvane
