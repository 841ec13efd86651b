// The pieces every command-line run shares: the engine's timers on a shared
// loop, the stall rule, and the link the command line names.
#include "cli/RunSession.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::cli;

TEST(LoopWindowServices, RunsOfOneLoopNeverMeetTheirTimers)
{
    PollEventLoop loop(PollEventLoop::TimeBase::Virtual);
    LoopWindowServices first(loop, 1000);
    LoopWindowServices second(loop, 2000);
    first.startTimer(ReplyTimerId, 5000);
    EXPECT_TRUE(first.runTimerRunning());
    EXPECT_FALSE(second.runTimerRunning());
    second.startTimer(VersionTimerId, 5000);
    first.stopTimer(ReplyTimerId);
    EXPECT_FALSE(first.runTimerRunning());
    EXPECT_TRUE(second.runTimerRunning());
    EXPECT_TRUE(loop.timerRunning(2000 + VersionTimerId));
    // An expiry with no engine bound yet does nothing.
    loop.advance(5000);
    EXPECT_TRUE(second.runTimerRunning());
}

TEST(StallWatch, EndsARunOnlyAfterTheLimitWithNeitherTimer)
{
    PollEventLoop loop(PollEventLoop::TimeBase::Virtual);
    LoopWindowServices timers(loop);
    StallWatch stall(timers);
    stall.restart(1000);
    const std::int64_t limit = StallWatch::LimitMs;
    EXPECT_FALSE(stall.stalledAt(1000 + limit - 1));
    EXPECT_FALSE(stall.stalledAt(1000 + limit));
    EXPECT_TRUE(stall.stalledAt(1000 + limit + 1));

    // A running timer is a wait that will end: the limit counts from when it was last seen.
    timers.startTimer(ReplyTimerId, 5000);
    EXPECT_FALSE(stall.stalledAt(100000));
    timers.stopTimer(ReplyTimerId);
    EXPECT_FALSE(stall.stalledAt(100000 + limit));
    EXPECT_TRUE(stall.stalledAt(100000 + limit + 1));
}

TEST(WithLinkTarget, TheNamedLinkIsTheOnlyOneActiveAndTheOtherKeepsItsSetting)
{
    Settings base;
    base.serialActive = false;
    base.ethernetActive = true;
    base.comPort = "COM3";
    base.ipAddress = "127.0.0.7";
    base.udpPort = 50123;

    const Settings serial = withLinkTarget(base, {RadioTarget::Kind::Serial, "/dev/ttyUSB0"});
    EXPECT_TRUE(serial.serialActive);
    EXPECT_FALSE(serial.ethernetActive);
    EXPECT_EQ(serial.comPort, "/dev/ttyUSB0");
    EXPECT_EQ(serial.ipAddress, "127.0.0.7");

    const Settings udp = withLinkTarget(serial, {RadioTarget::Kind::Udp, "127.0.0.9"});
    EXPECT_FALSE(udp.serialActive);
    EXPECT_TRUE(udp.ethernetActive);
    EXPECT_EQ(udp.ipAddress, "127.0.0.9");
    EXPECT_EQ(udp.comPort, "/dev/ttyUSB0");
    EXPECT_EQ(udp.udpPort, 50123);
}
