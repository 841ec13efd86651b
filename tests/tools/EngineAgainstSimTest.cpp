// The utility's own run (interpreter, pump, reply parser, identification) on
// the virtual clock against the simulated radio: the sample files and
// generated images go through update and verify, and injected faults end the
// way the utility's retry rules say.

#include "RadioSim.h"
#include "RufWriter.h"
#include "support/EngineStates.h"
#include "support/EngineHarness.h"
#include "support/SampleFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace orvane::radiosim {
namespace {

using orvane::test::EngineHarness;

std::string readSample(const std::string& name)
{
    std::ifstream f(std::string(ORVANE_SAMPLES_DIR) + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Hands every packet the engine writes to the simulator as bytes on a serial
// line, lets the line go idle, and delivers each answer the radio sends.
struct SimOnHarness {
    explicit SimOnHarness(EngineHarness& h, SimConfig config) : sim(std::move(config))
    {
        h.setRadio([this](const std::string& packet) {
            sim.feed(reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size(), nowUs);
            nowUs += 120'000'000;  // longer than any delay the simulator makes
            sim.advance(nowUs);
            std::vector<std::string> deliveries;
            for (const auto& d : sim.takeDatagrams(nowUs)) deliveries.emplace_back(d.begin(), d.end());
            return deliveries;
        });
    }
    RadioSim sim;
    std::int64_t nowUs = 0;
};

enum class Run { Update, Verify };

Notice runOnce(EngineHarness& h, const std::string& name, const std::string& content, Run run)
{
    h.view.notices.clear();
    h.view.alerts.clear();
    EngineStates::run(h.engine).radioReleased = false;
    h.chooseFile(name, content);
    run == Run::Update ? h.engine.runUpdate() : h.engine.runVerify();
    h.runUntilSettled();
    EXPECT_EQ(h.view.notices.size(), 1u)
        << name << " alerts: " << (h.view.alerts.empty() ? "" : h.view.alerts[0]);
    return h.view.notices.empty() ? Notice::CommFailure : h.view.notices.back();
}

// Every sample on a radio of its model; one with personality slots also on
// the same model without them.
struct SampleRun {
    const char* file;
    bool slots;
    const char* otherFile;  // verifying it afterwards must report a mismatch
};

std::vector<SampleRun> sampleRuns()
{
    std::vector<SampleRun> runs;
    for (const orvane::test::SampleFile& s : orvane::test::sampleFiles()) {
        if (s.slots) runs.push_back({s.file, false, s.otherSample});
        runs.push_back({s.file, s.slots, s.otherSample});
    }
    return runs;
}

class EngineAgainstSim : public ::testing::TestWithParam<SampleRun> {};

TEST_P(EngineAgainstSim, SampleUpdatesThenVerifies)
{
    const SampleRun& c = GetParam();
    EngineHarness h;
    SimConfig config;
    config.model = std::atoi(c.file);
    config.slots = c.slots;
    SimOnHarness radio(h, config);
    h.view.slotAnswer = 2;

    const std::string text = readSample(c.file);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(runOnce(h, c.file, text, Run::Update), Notice::UpdateDone);
    EXPECT_GT(radio.sim.stats().recordsWritten, 0);
    EXPECT_EQ(runOnce(h, c.file, text, Run::Verify), Notice::VerifyDone);
    EXPECT_EQ(radio.sim.stats().verifyMismatches, 0);
    EXPECT_EQ(radio.sim.stats().refused, 0);
    EXPECT_EQ(radio.sim.stats().wrongLineFormat, 0);
    if (c.slots) {
        EXPECT_EQ(radio.sim.personalitySlot(), 2);
    }
    if (c.otherFile) {
        EXPECT_EQ(runOnce(h, c.otherFile, readSample(c.otherFile), Run::Verify), Notice::VerifyMismatch);
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, EngineAgainstSim, ::testing::ValuesIn(sampleRuns()), [](const auto& info) {
    std::string name = info.param.file;
    name = name.substr(0, name.find('.'));
    for (char& ch : name)
        if (ch == '-') ch = '_';
    return "F" + name + (info.param.slots ? "_WithSlot" : "");
});

TEST(EngineAgainstSimImage, GeneratedImageAcrossBanksLandsInFlashByteForByte)
{
    rufgen::RufOptions options;
    options.model = 740;
    options.base = 0xFF00;
    options.recordBytes = 64;
    const auto image = rufgen::randomImage(140'000, 11);
    std::string error;
    const std::string text = rufgen::writeRuf(image, options, error);
    ASSERT_FALSE(text.empty()) << error;

    EngineHarness h;
    SimConfig config;
    config.model = 740;
    SimOnHarness radio(h, config);
    EXPECT_EQ(runOnce(h, "740-big.ruf", text, Run::Update), Notice::UpdateDone);
    for (std::size_t i = 0; i < image.size(); ++i)
        ASSERT_EQ(radio.sim.flash().read(options.base + static_cast<std::uint32_t>(i)), image[i]) << i;
    EXPECT_EQ(runOnce(h, "740-big.ruf", text, Run::Verify), Notice::VerifyDone);
}

struct FaultRun {
    const char* name;
    std::function<void(SimConfig&)> configure;
    Run run;
    Notice expected;
};

class EngineAgainstSimFaults : public ::testing::TestWithParam<FaultRun> {};

TEST_P(EngineAgainstSimFaults, RunEndsAsTheRetryRulesSay)
{
    const FaultRun& c = GetParam();
    EngineHarness h;
    SimConfig config;
    config.model = 740;
    c.configure(config);
    SimOnHarness radio(h, config);
    if (c.run == Run::Verify) {
        // Program the radio first with a clean simulator of the same flash.
        EngineHarness setup;
        SimConfig clean;
        clean.model = 740;
        SimOnHarness programmer(setup, clean);
        ASSERT_EQ(runOnce(setup, "740-sample.ruf", readSample("740-sample.ruf"), Run::Update),
                  Notice::UpdateDone);
        radio.sim.flash() = programmer.sim.flash();
    }
    EXPECT_EQ(runOnce(h, "740-sample.ruf", readSample("740-sample.ruf"), c.run), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, EngineAgainstSimFaults,
    ::testing::Values(
        // A lost answer is cured by the reply time-out's resend.
        FaultRun{"DroppedAnswers",
                 [](SimConfig& s) {
                     s.dropReplies = {3, 6, 7};
                 },
                 Run::Update, Notice::UpdateDone},
        // Three wrong echoes of one line are retried; the fourth try is right.
        FaultRun{"ThreeCorruptEchoes",
                 [](SimConfig& s) {
                     s.corruptEchoes = {2, 3, 4};
                 },
                 Run::Update, Notice::UpdateDone},
        // Four in a row: the line is abandoned and counted.
        FaultRun{"FourCorruptEchoes",
                 [](SimConfig& s) {
                     s.corruptEchoes = {2, 3, 4, 5};
                 },
                 Run::Update, Notice::UpdateFailed},
        FaultRun{"FourCorruptEchoesInVerify",
                 [](SimConfig& s) {
                     s.corruptEchoes = {2, 3, 4, 5};
                 },
                 Run::Verify, Notice::VerifyMismatch},
        // Noise is not understood: the utility waits, times out and resends.
        FaultRun{"GarbageAnswers",
                 [](SimConfig& s) {
                     s.garbageReplies = {4, 9};
                 },
                 Run::Update, Notice::UpdateDone},
        FaultRun{"SilentRadio", [](SimConfig& s) { s.silentAfter = 5; }, Run::Update, Notice::CommFailure},
        FaultRun{"SlowErase", [](SimConfig& s) { s.eraseMs = 3000; }, Run::Update, Notice::UpdateDone}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EngineAgainstSimIdentity, FileForAnotherModelIsRefused)
{
    EngineHarness h;
    SimConfig config;
    config.model = 810;
    SimOnHarness radio(h, config);
    h.chooseFile("740-sample.ruf", readSample("740-sample.ruf"));
    h.engine.runUpdate();
    h.runUntilSettled();
    ASSERT_EQ(h.view.alerts.size(), 1u);
    EXPECT_NE(h.view.alerts[0].find("Model 810"), std::string::npos) << h.view.alerts[0];
    EXPECT_EQ(radio.sim.stats().recordsWritten, 0);
}

}  // namespace
}  // namespace orvane::radiosim
