// The listener and the notification path on a pseudo-terminal pair, with a
// real-time poll loop as the main thread: which arrivals notify, what the
// notification carries, closing while the listener waits, and a far end
// that goes away under a running listener.

#include "eventloop/PollEventLoop.h"
#include "links/serial/RegisteredMessage.h"
#include "links/serial/SerialPort.h"
#include "support/PtyPair.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvane;
using namespace orvane::serial;
using orvane::testing::msSince;
using orvane::testing::PtyPair;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Bounds for real-time waits: generous for what must come, short for silence.
constexpr std::int64_t ArrivalLimitMs = 2000;
constexpr std::int64_t SilenceMs = 150;

// Holds one recorded call. `first` carries events in its low 16 bits and errors in its high 16
// bits, so first = 0x00030082 gives events() 0x0082 and errors() 3.
struct Notification {
    unsigned message;
    std::uint32_t first;
    std::uint32_t second;
    std::uint32_t events() const { return first & 0xFFFF; }
    std::uint32_t errors() const { return first >> 16; }
};

// Stands in for the window the port notifies. Each call is appended in arrival order, so
// received[i] is the (i+1)-th notification, and the tests read it after running loop_.
class RecordingWindow : public SerialNotificationTarget {
public:
    EventLoop& loop() override { return loop_; }
    void onSerialNotification(unsigned message, std::uint32_t first, std::uint32_t second) override
    {
        received.push_back({message, first, second});
    }

    // Uses the real time base because the listener reads an actual pseudo-terminal, so every
    // runUntil limit is wall-clock milliseconds.
    PollEventLoop loop_{PollEventLoop::TimeBase::Real};
    std::vector<Notification> received;
};

class SerialListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test needs the terminal pair, so a non-empty failure text skips the test instead
        // of failing it.
        if (!pty.failure().empty()) GTEST_SKIP() << pty.failure();
    }

    // The standard profile the radio link applies: CR as event character, mask 0x0082.
    void openWithCarriageReturnEvents(std::uint32_t userValue = 0)
    {
        // Message 0 selects the default message number (see defaultComMessage below). userValue
        // comes back as `second` in each notification. An ASSERT inside this void helper only
        // leaves the helper, so a test calling it still goes on after a failed open.
        ASSERT_EQ(port.openForWindow(pty.slavePath(), &window, 0, userValue, 2048, 2048), Success);
        ASSERT_EQ(port.setEventChar('\r', false), Success);
        ASSERT_EQ(port.setMask(EventEventChar | EventLineError), Success);
    }

    bool waitForNotifications(std::size_t count)
    {
        // Stops as soon as `count` notifications are recorded. The result is false if
        // ArrivalLimitMs passes first, and callers ASSERT on it.
        return window.loop_.runUntil([&] { return window.received.size() >= count; }, ArrivalLimitMs);
    }

    void runForSilence()
    {
        // The predicate is never true, so the loop always runs the full SilenceMs, giving any
        // notification that should not come time to show up.
        window.loop_.runUntil([] { return false; }, SilenceMs);
    }

    std::string readAll()
    {
        // One byte larger than the largest read. The string is built from exactly `count` bytes,
        // so nothing queued gives "".
        char buffer[129];
        std::size_t count = 0;
        EXPECT_EQ(port.read(buffer, 128, &count), Success);
        return std::string(buffer, count);
    }

    // Members are destroyed in reverse order, so the port goes before the window it notifies and
    // before the terminal it has open.
    PtyPair pty;
    RecordingWindow window;
    SerialPort port;
};

TEST_F(SerialListenerTest, NotifiesForEachCarriageReturnAndNotForOtherBytes)
{
    openWithCarriageReturnEvents(0x1234);
    ASSERT_TRUE(port.listenerRunning());

    // Without a CR, the mask of event char and line error gives no notification even though the
    // bytes arrive.
    pty.send("VER 7");
    runForSilence();
    EXPECT_TRUE(window.received.empty());

    pty.send("10\r");
    ASSERT_TRUE(waitForNotifications(1));
    const Notification first = window.received[0];
    EXPECT_EQ(first.message, defaultComMessage());
    EXPECT_EQ(first.events(), EventEventChar);
    EXPECT_EQ(first.errors(), 0u);
    EXPECT_EQ(first.second, 0x1234u);
    // Both sends come back together: the bytes before the CR stayed buffered until this read.
    EXPECT_EQ(readAll(), "VER 710\r");

    pty.send("A");
    runForSilence();
    // A lone non-CR byte after a read still notifies nothing.
    EXPECT_EQ(window.received.size(), 1u);
    pty.send("\r");
    ASSERT_TRUE(waitForNotifications(2));
    EXPECT_EQ(window.received[1].events(), EventEventChar);
    EXPECT_EQ(readAll(), "A\r");
    runForSilence();
    // Draining the buffer must not produce a further notification.
    EXPECT_EQ(window.received.size(), 2u);
}

TEST_F(SerialListenerTest, ReadAfterNotificationTakesAtMostTheCountAndLeavesTheRest)
{
    openWithCarriageReturnEvents();
    const std::string reply(200, 'x');
    // 201 bytes go out in total, so reads of at most 128 give 128 'x', then 72 'x' plus the CR,
    // then nothing.
    pty.send(reply + "\r");
    ASSERT_TRUE(waitForNotifications(1));
    // The whole reply has been moved off the line once its CR was seen.
    std::string got = readAll();
    EXPECT_EQ(got, std::string(128, 'x'));
    got = readAll();
    EXPECT_EQ(got, std::string(72, 'x') + "\r");
    EXPECT_EQ(readAll(), "");
}

TEST_F(SerialListenerTest, PurgeDropsWhatTheListenerBuffered)
{
    openWithCarriageReturnEvents();
    pty.send("stale reply\r");
    ASSERT_TRUE(waitForNotifications(1));
    EXPECT_EQ(port.purge(), Success);
    // The purge drops the buffered reply, and the following arrival is still noticed.
    EXPECT_EQ(readAll(), "");

    pty.send("new\r");
    ASSERT_TRUE(waitForNotifications(2));
    EXPECT_EQ(readAll(), "new\r");
}

TEST_F(SerialListenerTest, DefaultMaskNotifiesEveryArrival)
{
    // No mask is ever set, so each arriving byte notifies as EventCharReceived; queue sizes are 0.
    ASSERT_EQ(port.openForWindow(pty.slavePath(), &window, 0, 0, 0, 0), Success);
    pty.send("a");
    ASSERT_TRUE(waitForNotifications(1));
    EXPECT_EQ(window.received[0].events(), EventCharReceived);
}

TEST_F(SerialListenerTest, OwnMessageNumberIsPostedInsteadOfTheDefault)
{
    // A nonzero message number replaces the default in every notification and is reported by
    // message().
    ASSERT_EQ(port.openForWindow(pty.slavePath(), &window, 0xC345, 7, 0, 0), Success);
    EXPECT_EQ(port.message(), 0xC345u);
    pty.send("a");
    ASSERT_TRUE(waitForNotifications(1));
    EXPECT_EQ(window.received[0].message, 0xC345u);
    EXPECT_EQ(window.received[0].second, 7u);
}

// Bytes beyond the input queue size wait with the driver (whose flow control
// holds the radio back) and follow, in order, once a read has made room.
TEST_F(SerialListenerTest, InputBeyondTheQueueSizeWaitsUntilReadMakesRoom)
{
    // With an input queue of 8, the 14 bytes sent only fit as "01234567". The CR stays behind with
    // the driver until a read makes room, and only then does it notify.
    ASSERT_EQ(port.openForWindow(pty.slavePath(), &window, 0, 0, 8, 8), Success);
    ASSERT_EQ(port.setEventChar('\r', false), Success);
    ASSERT_EQ(port.setMask(EventEventChar), Success);
    pty.send("0123456789ABC\r");
    runForSilence();
    EXPECT_TRUE(window.received.empty()) << "the carriage return was not yet taken from the driver";
    EXPECT_EQ(readAll(), "01234567");

    ASSERT_TRUE(waitForNotifications(1));
    EXPECT_EQ(window.received[0].events(), EventEventChar);
    EXPECT_EQ(readAll(), "89ABC\r");
}

TEST_F(SerialListenerTest, PurgeOfAFullBufferLetsTheListenerGoOn)
{
    ASSERT_EQ(port.openForWindow(pty.slavePath(), &window, 0, 0, 8, 8), Success);
    ASSERT_EQ(port.setEventChar('\r', false), Success);
    ASSERT_EQ(port.setMask(EventEventChar), Success);
    pty.send("0123456789");
    runForSilence();
    // The queue is full here. Afterwards readAll must give only "ok\r", so nothing sent before the
    // purge remains.
    EXPECT_EQ(port.purge(), Success);
    pty.send("ok\r");
    ASSERT_TRUE(waitForNotifications(1));
    EXPECT_EQ(readAll(), "ok\r");
}

TEST_F(SerialListenerTest, ListenerLeavesTheMainThreadsLastErrorAlone)
{
    openWithCarriageReturnEvents();
    // Handshaking mode 3 is refused. The listener's own waiting must not overwrite this
    // main-thread lastError.
    EXPECT_EQ(port.setupHandshaking(3), ErrorInvalidArgument);
    pty.send("x\r");
    ASSERT_TRUE(waitForNotifications(1));
    runForSilence();  // the listener has gone round its wait again
    EXPECT_EQ(port.lastError(), ErrorInvalidArgument);
}

TEST_F(SerialListenerTest, FailedOpenLeavesThePortClosedWithoutListener)
{
    // The open returns the system error number itself; the port stays closed and message() is back
    // to 0.
    EXPECT_EQ(port.openForWindow("/dev/does-not-exist", &window, 0, 0, 2048, 2048),
              static_cast<std::uint32_t>(ENOENT));
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(port.listenerRunning());
    EXPECT_EQ(port.message(), 0u);
}

TEST_F(SerialListenerTest, OpenOnAnOpenPortGives1247AndKeepsListening)
{
    openWithCarriageReturnEvents();
    // The second open is refused with ErrorAlreadyInitialized, and the running listener is left
    // untouched.
    EXPECT_EQ(port.openForWindow(pty.slavePath(), &window, 0, 0, 2048, 2048), ErrorAlreadyInitialized);
    ASSERT_TRUE(port.listenerRunning());
    pty.send("x\r");
    ASSERT_TRUE(waitForNotifications(1));
}

TEST_F(SerialListenerTest, CloseWhileTheListenerWaitsReturnsPromptlyAndNothingFollows)
{
    openWithCarriageReturnEvents();
    ASSERT_TRUE(port.listenerRunning());
    const auto start = SteadyClock::now();
    // close has to wake the blocked listener within 1000 ms, and the listener then reports
    // Success, not an error.
    EXPECT_EQ(port.close(), Success);
    EXPECT_LT(msSince(start), 1000);
    EXPECT_FALSE(port.listenerRunning());
    EXPECT_EQ(port.listenerResult(), Success);
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.message(), 0u);

    pty.send("late\r");
    runForSilence();
    EXPECT_TRUE(window.received.empty());
    char buffer[8];
    // The two-argument read (no count pointer) on a closed port gives ErrorInvalidHandle.
    EXPECT_EQ(port.read(buffer, sizeof buffer), ErrorInvalidHandle);

    // The port opens again afresh, with a new listener.
    openWithCarriageReturnEvents();
    pty.send("again\r");
    ASSERT_TRUE(waitForNotifications(1));
}

TEST_F(SerialListenerTest, FarEndClosingMidReplyEndsTheListenerCleanly)
{
    openWithCarriageReturnEvents(0x55);
    pty.send("partial reply without its end");
    // Closing the master side makes the listener's device fail while a reply is half received.
    pty.closeMaster();

    ASSERT_TRUE(window.loop_.runUntil([&] { return !port.listenerRunning(); }, ArrivalLimitMs))
        << "the listener kept running after its device went away";
    EXPECT_NE(port.listenerResult(), Success);
    // Its last word is the failure, once, whatever the mask; the partial
    // reply without its CR notified nothing.
    ASSERT_TRUE(waitForNotifications(1));
    ASSERT_EQ(window.received.size(), 1u);
    EXPECT_EQ(window.received[0].events(), EventDeviceFailed);
    EXPECT_EQ(window.received[0].message, defaultComMessage());
    EXPECT_EQ(window.received[0].second, 0x55u);  // which open of the port it concerns

    // The port stays open but every transfer now reports the failure.
    EXPECT_TRUE(port.isOpen());
    char buffer[64];
    std::size_t count = 0;
    // Drains whatever stayed buffered until a read fails or returns nothing, after which lastError
    // must show the failure.
    while (port.read(buffer, sizeof buffer, &count) == Success && count > 0) {}
    EXPECT_NE(port.lastError(), Success);
    EXPECT_NE(port.write("?V\r", nullptr, 100), Success);
    runForSilence();
    EXPECT_EQ(window.received.size(), 1u) << "the failure was told more than once";

    const auto start = SteadyClock::now();
    EXPECT_EQ(port.close(), Success);
    EXPECT_LT(msSince(start), 1000);
    EXPECT_FALSE(port.isOpen());
}

TEST_F(SerialListenerTest, StoppedListenerStartsAgainOnTheSamePort)
{
    openWithCarriageReturnEvents();
    // While stopped, data still arrives and waits. startListener then notifies for the CR already
    // there.
    EXPECT_EQ(port.stopListener(), Success);
    EXPECT_FALSE(port.listenerRunning());
    pty.send("one\r");
    runForSilence();
    EXPECT_TRUE(window.received.empty());

    EXPECT_EQ(port.startListener(), Success);
    ASSERT_TRUE(waitForNotifications(1));  // the CR that came while nobody listened
    EXPECT_EQ(readAll(), "one\r");
}

TEST_F(SerialListenerTest, PortWithoutWindowObjectStillListens)
{
    // A null target is accepted: the listener runs and buffers, and no notification is recorded.
    ASSERT_EQ(port.openForWindow(pty.slavePath(), nullptr, 0, 0, 0, 0), Success);
    EXPECT_TRUE(port.listenerRunning());
    pty.send("a\r");
    runForSilence();
    EXPECT_EQ(readAll(), "a\r");
    EXPECT_EQ(port.close(), Success);
}

}  // namespace
