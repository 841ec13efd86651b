// Framing of the serial byte stream: packets split at any point, or run
// together, give the same frames, answers and flash as packets sent whole.

#include "Framer.h"
#include "RadioSim.h"
#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace orvane::radiosim::test {
namespace {

struct Step {
    Bytes bytes;
    bool awaitsReply;
};

// A session as the utility might send it, with display text that begins
// with the letters of binary packets ("EXIT", "SET UP", "BOOT", "GO").
std::vector<Step> session()
{
    return {
        {bytesOf("?V\r"), true},
        {bytesOf("ZZ\r"), true},
        {bytesOf("EXIT\r\n"), false},
        {Bytes{0x0D}, false},
        {erasePacket(0x00, 0x02, 0x00), true},
        {extAddressPacket(0x0001), true},
        {recordPacket('B', 0xFFF0, {0x0D, 0x0A, 0x0D, 0x00, 0x42, 0x56}),
         true},  // data that looks like line ends
        {bytesOf("SET UP\r\n"), false},
        {Bytes{0x0D}, false},
        {recordPacket('B', 0x0000, Bytes(16, 0x0D)), true},
        {bytesOf("BOOT\r\n"), false},
        {Bytes{0x0D}, false},
        {s3Packet(0x08000000, {0x53, 0x0D, 0x45}), true},
        {goPacket(0x47, 0x00, 0x0D, 0x0D), true},
        {bytesOf("UNLOCKBOOT\r"), false},
        {bytesOf("GO\r\n"), false},
        {Bytes{0x0D}, false},
        {bytesOf("EXIT\r"), false},  // display text with its LF dropped, as for the 780
        {Bytes{0x0D}, false},
        // A text record, which this binary-record radio refuses; its LF comes
        // just before a binary packet.
        {bytesOf(":0400000001020304F2\r\n"), true},
        {recordPacket('V', 0xFFF0, {0x0D, 0x0A, 0x0D, 0x00, 0x42, 0x56}), true},
    };
}

Bytes wholeStream()
{
    Bytes all;
    for (const Step& s : session()) all.insert(all.end(), s.bytes.begin(), s.bytes.end());
    return all;
}

struct Outcome {
    std::vector<FrameKind> kinds;
    std::string replies;
    long mismatches = 0;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> range;
};

// Feeds the stream cut at the given points, all at once in made-up time, then
// lets the line go idle so that nothing stays buffered.
Outcome run(const Bytes& stream, const std::vector<std::size_t>& cuts)
{
    SimConfig config;
    config.model = 720;
    RadioSim sim(config);
    Outcome o;
    std::size_t from = 0;
    std::int64_t now = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t to = i < cuts.size() ? cuts[i] : stream.size();
        sim.feed(stream.data() + from, to - from, now);
        now += 10;
        from = to;
    }
    now += Framer::FrameIdleUs;
    sim.advance(now);
    o.replies = textOf(sim.takeStreamBytes(now + 1'000'000));
    o.mismatches = sim.stats().verifyMismatches;
    o.range = sim.flash().programmedRange();
    return o;
}

std::string expectedReplies()
{
    SimConfig config;
    config.model = 720;
    RadioSim sim(config);
    std::int64_t now = 0;
    std::string all;
    for (const Step& s : session()) {
        const std::string reply = exchange(sim, s.bytes, now);
        EXPECT_EQ(!reply.empty(), s.awaitsReply) << "step " << textOf(s.bytes);
        all += reply;
    }
    return all;
}

TEST(SimFramer, SessionSentPacketByPacketIsUnderstood)
{
    const std::string replies = expectedReplies();
    // Version, READY, E, A, echo, echo, echo, G, the text record's refusal, echo.
    EXPECT_NE(replies.find("VER 1234 720\rREADY\rE\rA\r:"), std::string::npos) << replies;
    const std::size_t refusal = replies.find("G\rZ\r:");
    EXPECT_NE(refusal, std::string::npos) << replies;
    EXPECT_EQ(replies.find("Z\r"), refusal + 2) << replies;  // the only one
}

TEST(SimFramer, EverySingleCutGivesTheSameResult)
{
    const Bytes stream = wholeStream();
    const Outcome whole = run(stream, {});
    EXPECT_EQ(whole.replies, expectedReplies());
    EXPECT_EQ(whole.mismatches, 0);
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        const Outcome o = run(stream, {cut});
        ASSERT_EQ(o.replies, whole.replies) << "cut at " << cut;
        ASSERT_EQ(o.range, whole.range) << "cut at " << cut;
    }
}

TEST(SimFramer, RandomChunkingAndByteByByteGiveTheSameResult)
{
    const Bytes stream = wholeStream();
    const Outcome whole = run(stream, {});
    std::mt19937 random(7);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<std::size_t> cuts;
        std::size_t at = 0;
        while (true) {
            at += 1 + random() % 9;
            if (at >= stream.size()) break;
            cuts.push_back(at);
        }
        ASSERT_EQ(run(stream, cuts).replies, whole.replies) << "trial " << trial;
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < stream.size(); ++i) everyByte.push_back(i);
    EXPECT_EQ(run(stream, everyByte).replies, whole.replies);
}

TEST(SimFramer, DisplayTextThatLooksLikeAPacketStartIsReadAsTextOnceTheLineGoesIdle)
{
    Framer framer;
    const Bytes text = bytesOf("SET\r\n\r");  // 'S' with a count byte of 'E': 72 bytes that never come
    framer.push(text.data(), text.size(), 0);
    EXPECT_FALSE(framer.next(false).has_value());

    auto first = framer.next(true);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->kind, FrameKind::Text);
    EXPECT_EQ(textOf(first->bytes), "SET\r");
    auto second = framer.next(true);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(textOf(second->bytes), "\r");
    EXPECT_TRUE(framer.empty());
}

TEST(SimFramer, IdleLineLetsTheRadioAnswerWhatFollows)
{
    RadioSim sim(SimConfig{});
    const Bytes text = bytesOf("SET\r\n\r");
    sim.feed(text.data(), text.size(), 0);
    const Bytes query = bytesOf("?V\r");
    sim.feed(query.data(), query.size(), 1'000);
    EXPECT_TRUE(sim.takeStreamBytes(100'000).empty());
    const auto deadline = sim.nextDeadlineUs();
    ASSERT_TRUE(deadline.has_value());
    EXPECT_EQ(*deadline, 1'000 + Framer::FrameIdleUs);
    sim.advance(*deadline);
    EXPECT_EQ(textOf(sim.takeStreamBytes(*deadline)), "VER 1234 720\r");
}

TEST(SimFramer, RecordWithoutClosingCrIsNotTakenForAPacket)
{
    Framer framer;
    Bytes p = recordPacket('B', 0x0000, {1, 2});
    p.back() = 'x';
    p.push_back(0x0D);
    framer.push(p.data(), p.size(), 0);
    auto frame = framer.next(false);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->kind, FrameKind::Text);
}

TEST(SimFramer, PacedInputCompletesWhenItsLastByteWouldHaveArrived)
{
    Framer framer(57600);
    const Bytes p = recordPacket('B', 0x0000, Bytes(16, 0xAA));  // 23 bytes
    framer.push(p.data(), p.size(), 1'000);
    auto frame = framer.next(false);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->kind, FrameKind::Record);
    EXPECT_EQ(frame->firstByteUs, 1'000);
    EXPECT_NEAR(static_cast<double>(frame->completeUs), 1'000 + 23 * 1e7 / 57600, 1.0);
}

}  // namespace
}  // namespace orvane::radiosim::test
