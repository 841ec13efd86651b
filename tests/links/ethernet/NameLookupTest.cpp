// The radio's name looked up away from the main thread: the answer comes
// back on the main thread once, a resolver that never answers ends at the
// time limit with its reason, and a lookup given up (cancelled, replaced,
// its owner gone, the run stopped or started anew) never reaches anything.
// The resolvers here are the test's: they answer only when the test lets
// them, from the lookup's own thread.

#include "links/LinkTexts.h"
#include "links/RadioLink.h"
#include "links/RunAssembly.h"
#include "links/ethernet/NameLookup.h"

#include "NetNamespace.h"
#include "UdpPeer.h"
#include "eventloop/PollEventLoop.h"
#include "support/FakeOperatorView.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

using namespace orvane;
using namespace orvane::test;

namespace {

constexpr int WaitMs = 5000;  // bound on every real-time wait for a thread
const std::string RadioName = "radio-bench-7.example";
const std::string SocketErrorBox = "Windows Socket Error occurred";
const std::string File720 = "#E010203\r\n:0400100001020304E2\r\n:0400200005060708C2\r\n:00000001FF\r\n";

std::uint32_t hostOrder(const std::string& dotted)
{
    in_addr a{};
    (void)::inet_aton(dotted.c_str(), &a);
    return ntohl(a.s_addr);
}

// Holds every lookup that reaches it until the test opens it. Shared with
// the lookups' threads, so a lookup the test gave up can still be let go at
// the end and its thread end.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    RadioAddress answer;
    int entered = 0;   // lookups that reached the resolver
    int returned = 0;  // lookups the resolver answered

    void release(RadioAddress given)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        answer = std::move(given);
        open = true;
        changed.notify_all();
    }
    bool waitFor(const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(WaitMs), done);
    }
};

NameLookup::Resolver gated(const std::shared_ptr<Gate>& gate)
{
    return [gate](const std::string&) {
        std::unique_lock<std::mutex> lock(gate->mutex);
        ++gate->entered;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return gate->open; });
        ++gate->returned;
        gate->changed.notify_all();
        return gate->answer;
    };
}

// Lets a given-up lookup's thread end, then gives anything it might still
// post the chance to arrive: nothing must come of it.
void releaseAndDrain(PollEventLoop& loop, Gate& gate, RadioAddress answer)
{
    gate.release(std::move(answer));
    ASSERT_TRUE(gate.waitFor([&] { return gate.returned == gate.entered; }));
    for (int i = 0; i < 20; ++i) {
        loop.runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

struct Answers {
    std::vector<RadioAddress> got;
    std::vector<std::thread::id> threads;
    NameLookup::Done done()
    {
        return [this](const RadioAddress& a) {
            got.push_back(a);
            threads.push_back(std::this_thread::get_id());
        };
    }
};

TEST(NameLookup, TheAnswerComesBackOnTheMainThreadOnce)
{
    PollEventLoop loop(PollEventLoop::TimeBase::Real);
    auto gate = std::make_shared<Gate>();
    NameLookup lookup(loop, 7);
    lookup.setResolver(gated(gate));
    Answers answers;
    lookup.start(RadioName, answers.done());
    EXPECT_TRUE(lookup.pending());
    EXPECT_EQ(lookup.name(), RadioName);
    EXPECT_TRUE(loop.timerRunning(7));
    ASSERT_TRUE(gate->waitFor([&] { return gate->entered == 1; }));
    gate->release(RadioAddress{hostOrder("198.51.100.7"), ""});
    EXPECT_TRUE(loop.runUntil([&] { return !answers.got.empty(); }, WaitMs));
    ASSERT_EQ(answers.got.size(), 1u);
    EXPECT_EQ(answers.got[0].address, hostOrder("198.51.100.7"));
    EXPECT_EQ(answers.got[0].problem, "");
    EXPECT_EQ(answers.threads[0], std::this_thread::get_id());
    EXPECT_FALSE(lookup.pending());
    EXPECT_FALSE(loop.timerRunning(7));
    releaseAndDrain(loop, *gate, {});
    EXPECT_EQ(answers.got.size(), 1u);
}

TEST(NameLookup, AResolverThatNeverAnswersEndsAtTheLimitWithItsReason)
{
    for (const int limitMs : {1, 2500, 15000}) {
        SCOPED_TRACE(limitMs);
        PollEventLoop loop(PollEventLoop::TimeBase::Virtual);
        auto gate = std::make_shared<Gate>();
        NameLookup lookup(loop, 7);
        lookup.setResolver(gated(gate));
        lookup.setLimitMs(limitMs);
        Answers answers;
        lookup.start(RadioName, answers.done());
        loop.advance(limitMs - 1);
        EXPECT_TRUE(answers.got.empty());
        EXPECT_TRUE(lookup.pending());
        loop.advance(1);
        ASSERT_EQ(answers.got.size(), 1u);
        EXPECT_EQ(answers.got[0].problem, lookupTimedOutText(RadioName, limitMs));
        EXPECT_FALSE(lookup.pending());
        EXPECT_FALSE(loop.timerRunning(7));
        loop.advance(3 * limitMs);
        // The answer that comes after all is not a second one.
        releaseAndDrain(loop, *gate, RadioAddress{hostOrder("198.51.100.7"), ""});
        EXPECT_EQ(answers.got.size(), 1u);
    }
    EXPECT_EQ(lookupTimedOutText(RadioName, 15000),
              "radio address " + RadioName +
                  ": the name server did not answer within 15 s: check the network, or give the radio's "
                  "dotted address");
    EXPECT_NE(lookupTimedOutText(RadioName, 2500).find("within 2.5 s:"), std::string::npos);
}

TEST(NameLookup, ALookupGivenUpNeverAnswers)
{
    enum class Way { Cancel, NewLookup, OwnerGone };
    for (const Way way : {Way::Cancel, Way::NewLookup, Way::OwnerGone}) {
        SCOPED_TRACE(static_cast<int>(way));
        PollEventLoop loop(PollEventLoop::TimeBase::Real);
        auto first = std::make_shared<Gate>();
        auto second = std::make_shared<Gate>();
        auto lookup = std::make_unique<NameLookup>(loop, 7);
        lookup->setResolver(gated(first));
        Answers firstAnswers;
        Answers secondAnswers;
        lookup->start(RadioName, firstAnswers.done());
        ASSERT_TRUE(first->waitFor([&] { return first->entered == 1; }));
        switch (way) {
        case Way::Cancel: lookup->cancel(); break;
        case Way::NewLookup:
            lookup->setResolver(gated(second));
            lookup->start("radio-bench-8.example", secondAnswers.done());
            break;
        case Way::OwnerGone: lookup.reset(); break;
        }
        if (lookup) {
            EXPECT_EQ(lookup->pending(), way == Way::NewLookup);
        }
        EXPECT_EQ(loop.timerRunning(7), way == Way::NewLookup);
        releaseAndDrain(loop, *first, RadioAddress{hostOrder("198.51.100.7"), ""});
        EXPECT_TRUE(firstAnswers.got.empty());
        if (way == Way::NewLookup) {
            second->release(RadioAddress{hostOrder("198.51.100.8"), ""});
            EXPECT_TRUE(loop.runUntil([&] { return !secondAnswers.got.empty(); }, WaitMs));
            ASSERT_EQ(secondAnswers.got.size(), 1u);
            EXPECT_EQ(secondAnswers.got[0].address, hostOrder("198.51.100.8"));
        }
    }
}

// The answer already on its way to the main thread when the owner goes: the
// posted task finds nobody and does nothing (the sanitizer build shows any
// touch of the freed lookup).
TEST(NameLookup, AnAnswerPostedBeforeTheOwnerWentIsDropped)
{
    PollEventLoop loop(PollEventLoop::TimeBase::Real);
    auto gate = std::make_shared<Gate>();
    auto lookup = std::make_unique<NameLookup>(loop, 7);
    lookup->setResolver(gated(gate));
    Answers answers;
    lookup->start(RadioName, answers.done());
    gate->release(RadioAddress{hostOrder("198.51.100.7"), ""});
    ASSERT_TRUE(gate->waitFor([&] { return gate->returned == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the thread posts right after it returns
    lookup.reset();
    for (int i = 0; i < 10; ++i) loop.runPending();
    EXPECT_TRUE(answers.got.empty());
}

// A whole program's run start over the radio link with names looked up
// aside, on the virtual clock where the wait is the time limit's.
struct LookupRun : WindowServices {
    explicit LookupRun(PollEventLoop::TimeBase base = PollEventLoop::TimeBase::Virtual) : loop(base)
    {
        engine.setCommsLogPath(dir.file("comms.txt"));
        settings.serialActive = false;
        settings.ethernetActive = true;
        settings.ipAddress = RadioName;
        settings.udpPort = 49152;
        view.nextFile = ChosenFile{dir.write("720-fw.ruf", File720), "720-fw.ruf"};
        link.setLockRoot(dir.path());
        link.lookUpNamesAside([this] { engine.linkOpenFinished(); });
        link.nameLookup().setResolver(gated(gate));
        link.nameLookup().setLimitMs(3000);
    }
    void startTimer(int timerId, int periodMs) override
    {
        loop.startTimer(timerId, periodMs, [this, timerId] { engine.onTimer(timerId); });
    }
    void stopTimer(int timerId) override { loop.stopTimer(timerId); }
    void sendNextLine() override { engine.pumpNextLine(); }

    // The start waits for the name: nothing of the run has gone on, and no
    // box beyond the earlier ones.
    void expectWaiting(std::size_t boxesBefore = 0)
    {
        EXPECT_TRUE(engine.startPending());
        EXPECT_TRUE(link.openPending());
        EXPECT_FALSE(link.hasSocket());
        EXPECT_FALSE(loop.timerRunning(VersionTimerId));
        EXPECT_EQ(engine.outcome(), RunOutcome::CouldNotStart);
        EXPECT_EQ(view.alerts.size(), boxesBefore);
    }
    // The start ended without a socket and without the version query.
    void expectNotStarted()
    {
        EXPECT_FALSE(engine.startPending());
        EXPECT_FALSE(link.openPending());
        EXPECT_FALSE(link.hasSocket());
        EXPECT_FALSE(loop.timerRunning(VersionTimerId));
        EXPECT_FALSE(loop.timerRunning(RadioLink::NameLookupTimerId));
        EXPECT_EQ(engine.outcome(), RunOutcome::CouldNotStart);
        EXPECT_EQ(engine.run().busy, 0);
    }

    TempDir dir;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    PollEventLoop loop;
    FakeOperatorView view;
    Settings settings;
    std::optional<RunAssembly> assembly{std::in_place, loop, view, *this, settings, loop};
    RadioLink& link = *assembly->radioLink();
    FlashEngine& engine = assembly->engine();
};

TEST(NameLookupRun, ANameServerThatNeverAnswersFailsTheStartAtTheLimitWithTheReasonInTheBox)
{
    LookupRun r;
    r.engine.runUpdate();
    r.expectWaiting();
    r.loop.advance(2999);
    r.expectWaiting();
    r.loop.advance(1);
    r.expectNotStarted();
    const std::string reason = lookupTimedOutText(RadioName, 3000);
    EXPECT_EQ(r.link.portProblem(), reason);
    ASSERT_EQ(r.view.alerts, std::vector<std::string>{SocketErrorBox});
    EXPECT_EQ(r.view.boxReasons, std::vector<std::string>{reason});
    EXPECT_NE(r.view.logText.find(" " + reason + "\r\n"), std::string::npos) << r.view.logText;
    // The next run start asks again, and waits again.
    r.engine.runUpdate();
    r.expectWaiting(1);
    EXPECT_TRUE(r.gate->waitFor([&] { return r.gate->entered == 2; }));
    releaseAndDrain(r.loop, *r.gate, RadioAddress{0, "unused"});
}

TEST(NameLookupRun, AnAnswerThatIsNoRadioIsRefusedWithItsReasonInTheBox)
{
    LookupRun r(PollEventLoop::TimeBase::Real);
    r.link.nameLookup().setLimitMs(60000);
    r.engine.runUpdate();
    r.expectWaiting();
    // The name stands for this machine: judged as a typed address is.
    r.gate->release(RadioAddress{hostOrder("127.0.0.1"), ""});
    EXPECT_TRUE(r.loop.runUntil([&] { return !r.view.alerts.empty(); }, WaitMs));
    r.expectNotStarted();
    const std::string reason = r.link.portProblem();
    EXPECT_EQ(reason.rfind("radio address " + RadioName + ": a loopback address", 0), 0u) << reason;
    EXPECT_EQ(r.view.boxReasons, std::vector<std::string>{reason});
}

TEST(NameLookupRun, AStartGivenUpWhileTheNameIsLookedUpOpensNothingWhenTheAnswerComes)
{
    enum class Way { Stopped, ProgramEnds, NewStartCancelled };
    for (const Way way : {Way::Stopped, Way::ProgramEnds, Way::NewStartCancelled}) {
        SCOPED_TRACE(static_cast<int>(way));
        LookupRun r(PollEventLoop::TimeBase::Real);
        r.link.nameLookup().setLimitMs(60000);
        r.engine.runUpdate();
        r.expectWaiting();
        ASSERT_TRUE(r.gate->waitFor([&] { return r.gate->entered == 1; }));
        switch (way) {
        case Way::Stopped: r.engine.endTrace("stopped by signal 2 (Interrupt)"); break;
        case Way::ProgramEnds: r.assembly.reset(); break;
        case Way::NewStartCancelled:
            r.view.nextFile.reset();  // the operator cancels the file choice
            r.engine.runUpdate();
            break;
        }
        // An answer that would have been taken: a documentation address.
        releaseAndDrain(r.loop, *r.gate, RadioAddress{hostOrder("198.51.100.7"), ""});
        EXPECT_TRUE(r.view.alerts.empty());
        EXPECT_FALSE(r.loop.timerRunning(VersionTimerId));
        if (way == Way::ProgramEnds) continue;
        r.expectNotStarted();
        EXPECT_EQ(r.link.lastIpAddress(), " ");
    }
}

// A second run start while the first waits for its name: the first lookup
// is given up, the second's answer starts the run. Over a network of the
// test's own, where the radio is the test's side of the pair.
TEST(NameLookupRun, ASecondStartReplacesTheFirstAndItsAnswerStartsTheRun)
{
    std::string whyNot;
    const auto ns = NetNamespace::create(whyNot);
    if (!ns) GTEST_SKIP() << whyNot;
    int port = 0;
    {
        UdpPeer probe(ns->hostAddress());
        ASSERT_TRUE(probe.ok());
        port = probe.port();
    }
    UdpPeer radio(ns->hostAddress(), port);
    ASSERT_TRUE(radio.ok()) << "errno " << radio.error();
    ASSERT_TRUE(ns->runInside([&] {
        LookupRun r(PollEventLoop::TimeBase::Real);
        r.settings.udpPort = port;
        r.link.nameLookup().setLimitMs(60000);
        r.engine.runUpdate();
        ASSERT_TRUE(r.gate->waitFor([&] { return r.gate->entered == 1; }));
        auto second = std::make_shared<Gate>();
        r.link.nameLookup().setResolver(gated(second));
        r.engine.runUpdate();
        r.expectWaiting();
        releaseAndDrain(r.loop, *r.gate, RadioAddress{hostOrder("198.51.100.7"), ""});
        r.expectWaiting();
        second->release(RadioAddress{hostOrder(ns->hostAddress()), ""});
        EXPECT_TRUE(r.loop.runUntil([&] { return r.engine.outcome() == RunOutcome::Running; }, WaitMs))
            << r.view.logText;
        EXPECT_TRUE(r.link.hasSocket());
        EXPECT_TRUE(r.loop.timerRunning(VersionTimerId));
        const std::optional<UdpPeer::Datagram> query = radio.receive(WaitMs);
        ASSERT_TRUE(query.has_value());
        EXPECT_EQ(query->bytes, std::string("\0\0?V\r", 5));
        EXPECT_TRUE(r.view.alerts.empty());
        r.engine.closeRun();
    }));
}

}  // namespace
