// No sequence of lost, doubled, delayed or late answers (and packets) makes a
// run end in success while the radio lacks a record: whole runs against the
// model radio of support/AnswerChannel.h over channels that lose and double
// messages both ways, delay them with jitter, and a radio that stalls past
// the reply time-out before packets it has not had before (a repeat it
// answers at its usual pace) and takes long to erase. Whenever a run ends in
// success, the radio's flash holds exactly what the file puts where.
//
// The number of random cases per profile is ORVANE_PROPERTY_CASES (default
// 300); the counts are printed at the end.

#include "support/AnswerChannel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace orvane;
using namespace orvane::test;
using namespace orvane::test::channel;

namespace {

int casesPerProfile()
{
    const char* text = std::getenv("ORVANE_PROPERTY_CASES");
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : 300;
}

struct NamedProfile {
    const char* name;
    Profile profile;
    std::vector<int> models;
};

void PrintTo(const NamedProfile& p, std::ostream* os) { *os << p.name; }

// Echo and letter answers tell packets apart by what they say; text-line
// models answer every line with the same ACK, which cannot tell a doubled
// one from the next line's (docs/protocol.md), so they meet loss and stalls
// only.
const NamedProfile Profiles[] = {
    {"LossAndDoublingBothWays", {60, 80, 2, 1, 0, 0, 0, true}, {720, 740, 760}},
    {"HeavyDoublingOfAnswers", {20, 400, 3, 2, 0, 0, 0, false}, {720, 730}},
    {"JitterBelowTheLatency", {40, 150, 20, 19, 0, 0, 0, true}, {720, 750}},
    {"StallsPastTheReplyTimeOut", {30, 60, 2, 1, 25, 12000, 0, true}, {720, 740}},
    {"SlowErasePastItsTimeOut", {30, 60, 2, 1, 10, 7000, 46000, true}, {720, 770}},
    {"TextLinesLossAndStalls", {60, 0, 2, 1, 20, 11000, 8000, true}, {810, 780}},
};

struct Tally {
    int cases = 0, successes = 0, failedNotices = 0, commFailures = 0, lateAnswers = 0, quietWaits = 0;
    int alikePairs = 0;
    int lateErases = 0, givenUp = 0;  // why runs ended failed
};

class AnswerChannelProperty : public ::testing::TestWithParam<NamedProfile> {};

TEST_P(AnswerChannelProperty, SuccessOnlyWithTheWholeFileInTheRadio)
{
    const NamedProfile& named = GetParam();
    const int cases = casesPerProfile();
    Tally tally;
    for (int i = 0; i < cases; ++i) {
        const std::uint64_t seed = 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(i + 1);
        std::mt19937_64 random(seed);
        ModelRadio radio;
        radio.model = named.models[static_cast<std::size_t>(i) % named.models.size()];
        const Profile& p = named.profile;
        radio.eraseMs =
            p.eraseMaxMs > 0 ? static_cast<int>(random() % static_cast<unsigned>(p.eraseMaxMs)) : 0;
        FileShape shape;
        shape.records = 10 + static_cast<int>(random() % 50);
        shape.twoErases = random() % 5 == 0;
        const MadeFile file = makeFile(random, shape);
        std::mt19937_64 channelRandom(seed ^ 0x5bd1e995u);
        ChannelRun run(radio, randomFates(channelRandom, p), randomStalls(channelRandom, p));
        const Outcome out = run.run(file);
        ASSERT_TRUE(out.ended) << "case " << i << ": the run did not end within 48 virtual hours";
        ++tally.cases;
        tally.successes += out.success ? 1 : 0;
        tally.failedNotices += out.notice == "UpdateFailed" ? 1 : 0;
        if (out.notice == "UpdateFailed") {
            if (out.comms.find("a second answer to the erase") != std::string::npos)
                ++tally.lateErases;
            else if (out.comms.find("given up") != std::string::npos)
                ++tally.givenUp;
            else if (std::getenv("ORVANE_PROPERTY_VERBOSE") != nullptr)
                std::printf("case %d failed for another reason:\n%s\n", i, out.comms.c_str());
        }
        if (out.notice == "CommFailure" && std::getenv("ORVANE_PROPERTY_VERBOSE") != nullptr)
            std::printf("case %d ended in a communication failure:\n%s\n", i, out.comms.c_str());
        tally.commFailures += out.notice == "CommFailure" ? 1 : 0;
        tally.lateAnswers += out.lateAnswers;
        tally.quietWaits += out.quietWaits;
        tally.alikePairs += file.alikePairs;
        if (out.success) {
            ASSERT_EQ(out.imageDifference, "")
                << "case " << i << " (seed " << seed << ", model " << radio.model
                << "): success while the radio does not hold the file\n"
                << out.comms;
        }
    }
    std::printf(
        "%s: %d cases, %d succeeded, %d ended failed (%d for an erase answered again after records, "
        "%d for a line given up), %d in a communication failure; %d late answers traced, %d quiet waits, "
        "%d neighbouring records with one checksum\n",
        named.name, tally.cases, tally.successes, tally.failedNotices, tally.lateErases, tally.givenUp,
        tally.commFailures, tally.lateAnswers, tally.quietWaits, tally.alikePairs);
    // The channel is meant to be survivable: most runs get through.
    EXPECT_GT(tally.successes, tally.cases / 3);
}

INSTANTIATE_TEST_SUITE_P(Profiles, AnswerChannelProperty, ::testing::ValuesIn(Profiles),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Cases written out ------------------------------------------------------------

// Records 20 and 21 of the file have the same checksum; the echo of 20 comes
// twice and the first packet of 21 is lost. Without the quiet wait the second
// echo of 20 would be taken for 21's, and the run would end in success with
// record 21 missing.
struct AlikePair {
    explicit AlikePair(int model = 720)
    {
        std::mt19937_64 random(20);
        FileShape shape;
        shape.records = 30;
        shape.alikeOneIn = 0;
        shape.alikeAt = {21};
        shape.extras = false;
        file = makeFile(random, shape);
        radio.model = model;
        alike = file.recordChecksums.at(20);
    }
    MadeFile file;
    ModelRadio radio;
    std::uint8_t alike = 0;
};

bool isRecordWithChecksum(const Bytes& p, std::uint8_t checksum)
{
    return p.size() >= 7 && p[0] == 'B' && static_cast<std::uint8_t>(p[p.size() - 2]) == checksum;
}

std::string echoOf(std::uint8_t checksum)
{
    char text[8];
    std::snprintf(text, sizeof text, ":%02X\r", checksum);
    return text;
}

TEST(AnswerChannel, EqualChecksumsEchoDoubledNextPacketLost)
{
    AlikePair s;
    ASSERT_EQ(s.file.recordChecksums.at(19), s.alike);
    Bytes first;  // the packet of record 20
    int lostSends = 0;
    bool doubled = false;
    ChannelRun run(s.radio,
                   [&](Way way, const Bytes& m, int) -> Fate {
                       if (way == Way::ToUtility) {
                           if (!doubled && m == echoOf(s.alike)) {
                               doubled = true;
                               return {2, 3};
                           }
                           return {2};
                       }
                       if (isRecordWithChecksum(m, s.alike)) {
                           if (first.empty()) first = m;
                           if (m != first && lostSends++ == 0) return {};  // record 21, first send
                       }
                       return {2};
                   },
                   {});
    const Outcome out = run.run(s.file);
    ASSERT_TRUE(doubled);
    ASSERT_EQ(lostSends, 2) << "record 21 went once more after its loss";
    EXPECT_TRUE(out.success) << out.notice << "\n" << out.comms;
    EXPECT_EQ(out.imageDifference, "") << out.comms;
    // One after the erase; one before 21, and before any pair alike by
    // chance; one after the repeat of 21.
    EXPECT_EQ(out.quietWaits, 2 + s.file.alikePairs) << out.comms;
    EXPECT_NE(out.comms.find("[[LATE ANSWER the echo " + echoOf(s.alike).substr(1, 2) +
                             " came while no answer was awaited: ignored]]"),
              std::string::npos)
        << out.comms;
    EXPECT_NE(out.comms.find("[[NO ANSWER in 5000 ms: the packet is sent again (send 2 of 8)]]"),
              std::string::npos)
        << out.comms;
}

// The same pair, answered once each but after the reply time-out: record 20
// goes twice, both sends are answered, and the second answer comes during
// the quiet wait before 21, which lasts as long as 20's answer took.
TEST(AnswerChannel, EqualChecksumsAfterARepeatWaitAsLongAsTheAnswerTook)
{
    AlikePair s;
    Bytes first;
    ChannelRun run(
        s.radio, [](Way, const Bytes&, int) -> Fate { return {2}; },
        [&](const Bytes& p, int) {
            if (!isRecordWithChecksum(p, s.alike)) return 0;
            if (first.empty()) first = p;
            return p == first ? 6000 : 0;  // each send of record 20 keeps the radio busy 6 s
        });
    const Outcome out = run.run(s.file);
    EXPECT_TRUE(out.success) << out.notice << "\n" << out.comms;
    EXPECT_EQ(out.imageDifference, "");
    EXPECT_NE(out.comms.find("it goes once no answer has come for 60"), std::string::npos) << out.comms;
    EXPECT_EQ(countOf(out.comms, "came while no answer was awaited"), 1) << out.comms;
}

}  // namespace
