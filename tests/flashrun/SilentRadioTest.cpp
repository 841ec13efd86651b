// A silent radio as the operator sees it: every repeat in the log pane as
// it happens, the wait for the radio told to the operator view at least once
// a second and ended when the radio answers again or the run ends, and a
// link that can no longer reach the radio ending the run at once.

#include "flashrun/RunTexts.h"
#include "support/EngineHarness.h"
#include "support/ScriptedRadio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace orvane;
using namespace orvane::test;

namespace {

const std::string Record = ":0400100001020304E2\r\n";
const std::string File720 = Record + ":0400200005060708C2\r\n:00000001FF\r\n";
constexpr std::int64_t StepMs = 100;

std::string noAnswerLine(int send)
{
    return " NO ANSWER in 5000 ms: the packet is sent again (send " + std::to_string(send) + " of 8)\r\n";
}

int occurrences(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A 720 file run whose radio answers as the script says; the run is started
// and everything due at once has happened.
struct ScriptedRun {
    explicit ScriptedRun(const std::function<void(ScriptedRadio&)>& script, RunMode mode = RunMode::Program)
    {
        script(radio);
        attach(h, radio);
        h.chooseFile("720.ruf", File720);
        if (mode == RunMode::Verify)
            h.engine.runVerify();
        else
            h.engine.runUpdate();
        h.loop.runPending();
    }
    // Moves the clock on in small steps until the run has ended or limitMs
    // has passed, calling `step` after each.
    void stepUntilSettled(std::int64_t limitMs, const std::function<void()>& step)
    {
        const std::int64_t end = h.loop.nowMs() + limitMs;
        while (h.view.notices.empty() && h.loop.nowMs() < end) {
            h.loop.advance(StepMs);
            step();
        }
    }
    EngineHarness h;
    ScriptedRadio radio;
};

TEST(SilentRadio, EachResendIsInTheLogAsItHappensAndTheWaitIsToldEverySecond)
{
    // ?V, ZZ and the first record are answered, the second record never.
    ScriptedRun r([](ScriptedRadio& radio) { radio.silentAfter = 3; });
    EngineHarness& h = r.h;
    ASSERT_EQ(h.link.sent.size(), 4u);
    const std::int64_t sentAt = h.loop.nowMs();

    std::vector<std::int64_t> lineSeenAt;  // when each NO ANSWER line appeared, after the first send
    std::vector<std::int64_t> waitToldAt;  // when the view was told of the wait
    std::size_t waitsSeen = 0;
    r.stepUntilSettled(60 * 1000, [&] {
        const std::int64_t now = h.loop.nowMs() - sentAt;
        while (static_cast<int>(lineSeenAt.size()) < occurrences(h.view.logText, " NO ANSWER "))
            lineSeenAt.push_back(now);
        for (; waitsSeen < h.view.radioWaits.size(); ++waitsSeen) waitToldAt.push_back(now);
    });

    ASSERT_EQ(h.view.notices, std::vector<Notice>{Notice::CommFailure});
    // Seven repeats, each in the log pane within a step of its time-out, in
    // the trace's own words.
    ASSERT_EQ(lineSeenAt.size(), 7u) << h.view.logText;
    for (int i = 0; i < 7; ++i) {
        EXPECT_GE(lineSeenAt[static_cast<std::size_t>(i)], 5000 * (i + 1));
        EXPECT_LE(lineSeenAt[static_cast<std::size_t>(i)], 5000 * (i + 1) + StepMs);
        EXPECT_EQ(occurrences(h.view.logText, noAnswerLine(i + 2)), 1) << i;
        EXPECT_NE(h.comms().find("[[NO ANSWER in 5000 ms: the packet is sent again (send " +
                                 std::to_string(i + 2) + " of 8)]]"),
                  std::string::npos);
    }
    // The failure that ends the run is in the log pane too, before it closes.
    const std::size_t failure = h.view.logText.find(
        " COMMUNICATION FAILURE Communication failure: the radio did not answer; the run ends\r\n");
    ASSERT_NE(failure, std::string::npos);
    EXPECT_LT(failure, h.view.logText.find(texts::CloseFile));

    // The wait: first told at the first time-out, 5 s after the record went
    // out, then at least once a second, counting on from the first send.
    const std::vector<RadioWait>& waits = h.view.radioWaits;
    ASSERT_GE(waits.size(), 2u);
    EXPECT_EQ(waits.front(), (RadioWait{true, 5000, 2, 8}));
    EXPECT_EQ(waitToldAt.front(), 5000);
    for (std::size_t i = 1; i + 1 < waits.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(waits[i].waiting);
        EXPECT_LE(waitToldAt[i] - waitToldAt[i - 1], 1000);
        EXPECT_GE(waits[i].waitedMs, waits[i - 1].waitedMs);
        // Counted from the record's first send.
        EXPECT_EQ(waits[i].waitedMs, waitToldAt[i]);
        EXPECT_GE(waits[i].send, waits[i - 1].send);
        // Which send is out follows the time-outs (a tick that falls on a
        // time-out may come just before it).
        const int due = static_cast<int>(std::min<std::int64_t>(waits[i].waitedMs / 5000, 7)) + 1;
        if (waits[i].waitedMs % 5000 == 0)
            EXPECT_TRUE(waits[i].send == due || waits[i].send == due - 1) << waits[i].send;
        else
            EXPECT_EQ(waits[i].send, due);
    }
    const RadioWait& lastWaiting = waits[waits.size() - 2];
    EXPECT_EQ(lastWaiting.send, 8);
    EXPECT_GE(lastWaiting.waitedMs, 39000);
    // The end of the run ends the wait: the view hears so, and nothing ticks on.
    EXPECT_FALSE(waits.back().waiting);
    EXPECT_FALSE(h.loop.timerRunning(RadioWaitTimerId));
    const std::size_t told = waits.size();
    h.loop.advance(10 * 1000);
    EXPECT_EQ(h.view.radioWaits.size(), told);
}

TEST(SilentRadio, AnswersComingAgainEndTheWaitAtOnce)
{
    // The first record goes unanswered twice; its third send is answered.
    ScriptedRun r([](ScriptedRadio& radio) {
        radio.faults = {ScriptedRadio::Fault::None, ScriptedRadio::Fault::None, ScriptedRadio::Fault::Silence,
                        ScriptedRadio::Fault::Silence};
    });
    EngineHarness& h = r.h;
    const std::int64_t sentAt = h.loop.nowMs();
    std::int64_t endToldAt = -1;
    r.stepUntilSettled(60 * 1000, [&] {
        if (endToldAt < 0 && !h.view.radioWaits.empty() && !h.view.radioWaits.back().waiting)
            endToldAt = h.loop.nowMs() - sentAt;
    });

    ASSERT_EQ(h.view.notices, std::vector<Notice>{Notice::UpdateDone});
    EXPECT_EQ(occurrences(h.view.logText, " NO ANSWER "), 2);
    EXPECT_EQ(occurrences(h.view.logText, noAnswerLine(2)), 1);
    EXPECT_EQ(occurrences(h.view.logText, noAnswerLine(3)), 1);
    const std::vector<RadioWait>& waits = h.view.radioWaits;
    ASSERT_GE(waits.size(), 3u);
    EXPECT_EQ(waits.front(), (RadioWait{true, 5000, 2, 8}));
    // Told once that it is over, when the third send was answered (at 10 s, at once on this clock).
    EXPECT_EQ(waits.back(), RadioWait{});
    EXPECT_EQ(std::count(waits.begin(), waits.end(), RadioWait{}), 1);
    EXPECT_EQ(endToldAt, 10000);
    EXPECT_EQ(waits[waits.size() - 2].send, 3);
    EXPECT_FALSE(h.loop.timerRunning(RadioWaitTimerId));
    EXPECT_FALSE(h.engine.radioWait().waiting);
}

TEST(SilentRadio, WrongEchoRepeatsAreInTheLogAndAreNoWait)
{
    ScriptedRun r([](ScriptedRadio& radio) { radio.wrongEchoes = 4; });  // three repeats, then given up
    EngineHarness& h = r.h;
    h.runUntilSettled();
    ASSERT_EQ(h.view.notices, std::vector<Notice>{Notice::UpdateFailed});
    const std::string& log = h.view.logText;
    for (int repeat = 1; repeat <= 3; ++repeat)
        EXPECT_EQ(occurrences(log, " WRONG ECHO not the checksum E2: the line is sent again (repeat " +
                                       std::to_string(repeat) + " of 3)\r\n"),
                  1)
            << log;
    EXPECT_EQ(
        occurrences(log, " WRONG ECHO not the checksum E2: the line is given up and counted as an error\r\n"),
        1);
    EXPECT_EQ(occurrences(log, " WRONG ECHO "), 4);
    // The radio answered every time: it was never waited for.
    EXPECT_TRUE(h.view.radioWaits.empty());
}

TEST(SilentRadio, AWaitEndsWhenTheRunIsStoppedFromOutside)
{
    ScriptedRun r([](ScriptedRadio& radio) { radio.silentAfter = 3; });
    EngineHarness& h = r.h;
    h.loop.advance(7000);
    ASSERT_TRUE(h.engine.radioWait().waiting);
    ASSERT_TRUE(h.loop.timerRunning(RadioWaitTimerId));
    h.engine.endTrace("stopped by signal 15 (Terminated)");
    EXPECT_EQ(h.view.radioWaits.back(), RadioWait{});
    EXPECT_FALSE(h.loop.timerRunning(RadioWaitTimerId));
    const std::size_t told = h.view.radioWaits.size();
    h.loop.advance(60 * 1000);
    EXPECT_EQ(h.view.radioWaits.size(), told);
}

TEST(SilentRadio, UncheckedRunsNeverWait)
{
    EngineHarness h;
    h.engine.setIgnoreErrors(1);
    ScriptedRadio radio;
    radio.silentAfter = 3;
    attach(h, radio);
    h.chooseFile("720.ruf", File720);
    h.engine.runUpdate();
    h.runUntilSettled();
    ASSERT_EQ(h.view.notices, std::vector<Notice>{Notice::UncheckedDone});
    EXPECT_TRUE(h.view.radioWaits.empty());
    EXPECT_EQ(occurrences(h.view.logText, " NO ANSWER "), 0);
}

// The link says it can no longer reach the radio (a serial line hung up).
const char* const HungUp =
    "COM9: the serial line hung up: the radio's cable or adapter was disconnected (Input/output error); the "
    "run ends";

TEST(LinkLost, EndsTheRunAtOnceWithTheReasonOnce)
{
    struct Case {
        const char* name;
        int silentAfter;  // packets the radio answers before the link is lost
        std::int64_t waitMs;
        Notice notice;
    };
    const Case cases[] = {
        {"while the version query waits", 0, 0, Notice::RadioUnchanged},
        {"while the start command waits", 1, 0, Notice::RadioUnchanged},
        {"with the file going out", 3, 0, Notice::CommFailure},
        {"while the radio is waited for", 3, 7000, Notice::CommFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRun r([&c](ScriptedRadio& radio) { radio.silentAfter = c.silentAfter; });
        EngineHarness& h = r.h;
        h.loop.advance(c.waitMs);
        const std::size_t sent = h.link.sent.size();
        const std::int64_t lostAt = h.loop.nowMs();

        h.engine.linkLost(HungUp);
        EXPECT_EQ(h.loop.nowMs(), lostAt);
        EXPECT_EQ(h.view.notices, std::vector<Notice>{c.notice});
        EXPECT_EQ(h.engine.outcome(), RunOutcome::CommFailure);
        EXPECT_EQ(h.link.closes, 1);
        EXPECT_EQ(h.engine.run().busy, 0);
        EXPECT_FALSE(h.engine.radioWait().waiting);
        EXPECT_FALSE(h.loop.timerRunning(RadioWaitTimerId));
        EXPECT_FALSE(h.loop.timerRunning(ReplyTimerId));

        // Told again (a second report from the link), and time going on: nothing more.
        h.engine.linkLost(HungUp);
        h.loop.advance(60 * 1000);
        EXPECT_EQ(h.link.sent.size(), sent);
        EXPECT_EQ(h.view.notices.size(), 1u);
        EXPECT_EQ(occurrences(h.view.logText, std::string(" COMMUNICATION FAILURE ") + HungUp + "\r\n"), 1)
            << h.view.logText;
        h.engine.closeCommsLog();
        EXPECT_EQ(occurrences(h.comms(), std::string("[[COMMUNICATION FAILURE ") + HungUp + "]]"), 1);
    }
}

TEST(LinkLost, OutsideARunChangesNothing)
{
    EngineHarness h;
    h.engine.linkLost(HungUp);  // before any run
    EXPECT_TRUE(h.view.notices.empty());
    EXPECT_TRUE(h.view.logText.empty());

    ScriptedRadio radio;
    attach(h, radio);
    h.chooseFile("720.ruf", File720);
    h.engine.runUpdate();
    h.runUntilSettled();
    ASSERT_EQ(h.view.notices, std::vector<Notice>{Notice::UpdateDone});
    const std::string log = h.view.logText;
    h.engine.linkLost(HungUp);  // after the run ended
    EXPECT_EQ(h.view.notices, std::vector<Notice>{Notice::UpdateDone});
    EXPECT_EQ(h.engine.outcome(), RunOutcome::Succeeded);
    EXPECT_EQ(h.view.logText, log);
}

}  // namespace
