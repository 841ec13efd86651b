// The sample update files: one for every model of the table and a row for
// every file, well formed, named for their model, and accepted by a
// simulated radio of that model in the record form the table gives it (and
// refused in the other); the "other" file fails to verify.

#include "RadioSim.h"
#include "SimTestSupport.h"
#include "support/SampleFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace orvane::radiosim::test {
namespace {

using orvane::test::SampleFile;
using orvane::test::sampleFiles;

std::string samplePath(const char* name) { return std::string(ORVANE_SAMPLES_DIR) + "/" + name; }

class Samples : public ::testing::TestWithParam<SampleFile> {
protected:
    // Runs one pass of a file and returns how many answers were not the ones expected.
    int pass(RadioSim& sim, const std::string& text, char mode, std::int64_t& now)
    {
        const int model = sim.config().model;
        EXPECT_EQ(exchange(sim, bytesOf(orvane::test::startCommandOf(model)), now), "READY\r");
        int wrong = 0;
        for (const FilePacket& p : packetsForFile(text, model, mode)) {
            const std::string reply = exchange(sim, p.bytes, now);
            if (!p.awaitsReply) {
                EXPECT_EQ(reply, "") << textOf(p.bytes);
                continue;
            }
            std::string expected;
            switch (p.bytes[0]) {
            case 'B':
            case 'V':
            case 'S': expected = expectedEcho(p.bytes); break;
            case 'A': expected = "A\r"; break;
            case 'E': expected = "E\r"; break;
            case 'G': expected = "G\r"; break;
            case ':': expected = "\x06\r"; break;
            default: ADD_FAILURE() << "unexpected packet " << textOf(p.bytes);
            }
            if (reply != expected) ++wrong;
            // Whatever else differs, an echo must still be an echo.
            EXPECT_EQ(reply.empty() ? '?' : reply[0], expected[0]) << textOf(p.bytes);
        }
        return wrong;
    }
};

TEST_P(Samples, WellFormedAndNamedForItsModel)
{
    const std::string text = readTextFile(samplePath(GetParam().file));
    ASSERT_FALSE(text.empty()) << GetParam().file;
    const int model = std::atoi(GetParam().file);
    char header[16];
    std::snprintf(header, sizeof header, "#M%03d\r\n", model);
    EXPECT_NE(text.find(header), std::string::npos);
    EXPECT_NE(text.find("\r\n#VER "), std::string::npos);
    EXPECT_NE(text.find("\r\n#E"), std::string::npos);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
        }
        if (text[i] == '\r') {
            EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "bare CR at " << i;
        }
    }
    // Sums over every record line, whatever the record notation.
    std::size_t pos = 0;
    int records = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find("\r\n", pos);
        const std::string line = text.substr(pos, end - pos);
        pos = end + 2;
        if (line.empty() || (line[0] != ':' && line[0] != 'S')) continue;
        ++records;
        unsigned sum = 0;
        for (std::size_t i = line[0] == ':' ? 1 : 2; i + 1 < line.size(); i += 2)
            sum += static_cast<unsigned>(std::stoi(line.substr(i, 2), nullptr, 16));
        EXPECT_EQ(sum & 0xFF, line[0] == ':' ? 0x00u : 0xFFu) << line;
    }
    EXPECT_GT(records, 3);
}

TEST_P(Samples, ProgramThenVerifyMatchesOnARadioOfItsModel)
{
    const SampleFile& c = GetParam();
    const std::string text = readTextFile(samplePath(c.file));
    SimConfig config;
    config.model = orvane::test::modelOf(c);
    config.slots = c.slots;
    RadioSim sim(config);
    std::int64_t now = 0;
    EXPECT_EQ(exchange(sim, bytesOf("?V\r"), now), versionReply(config));
    EXPECT_EQ(pass(sim, text, 'B', now), 0);
    EXPECT_GT(sim.stats().recordsWritten, 0);
    EXPECT_EQ(pass(sim, text, 'V', now), 0);
    EXPECT_EQ(sim.stats().verifyMismatches, 0);
    EXPECT_EQ(sim.stats().wrongLineFormat, 0);  // every record in the form the table gives the model

    if (c.otherSample) {
        const std::string other = readTextFile(samplePath(c.otherSample));
        ASSERT_FALSE(other.empty());
        EXPECT_GT(pass(sim, other, 'V', now), 0);
        EXPECT_GT(sim.stats().verifyMismatches, 0);
    }
}

// A sample test whose radio is told the other record form must fail: the
// radio refuses every data record of the file in that form.
TEST_P(Samples, InTheOtherRecordFormItsRadioRefusesTheRecords)
{
    const SampleFile& c = GetParam();
    const std::string text = readTextFile(samplePath(c.file));
    if (text.find("\n:") == std::string::npos) GTEST_SKIP() << "no ':' records: the file has one form only";
    SimConfig config;
    config.model = orvane::test::modelOf(c);
    config.slots = c.slots;
    const bool textLines = orvane::test::isTextLineModel(config.model);
    const std::vector<int>& otherForm =
        textLines ? orvane::test::binaryRecordModels() : orvane::test::textLineModels();
    ASSERT_FALSE(otherForm.empty());
    RadioSim sim(config);
    std::int64_t now = 0;
    ASSERT_EQ(exchange(sim, bytesOf(orvane::test::startCommandOf(config.model)), now), "READY\r");
    long records = 0;
    for (const FilePacket& p : packetsForFile(text, otherForm.front(), 'B')) {
        // Records await an answer; display text ("Astor ...") does not.
        const char lead = static_cast<char>(p.bytes[0]);
        const bool record = p.awaitsReply && (lead == ':' || lead == 'B' || lead == 'A');
        const std::string reply = exchange(sim, p.bytes, now);
        if (record) {
            ++records;
            EXPECT_EQ(reply, "Z\r") << textOf(p.bytes);
        }
    }
    EXPECT_GT(records, 3);
    EXPECT_EQ(sim.stats().wrongLineFormat, records);
    EXPECT_EQ(sim.stats().recordsWritten, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, Samples, ::testing::ValuesIn(sampleFiles()), [](const auto& info) {
    std::string name = info.param.file;
    name = name.substr(0, name.find('.'));
    for (char& ch : name)
        if (ch == '-') ch = '_';
    return "F" + name;
});

// A model without a sample, or a sample without a row, is a gap the tests
// above would pass over in silence.
TEST(SampleCoverage, EveryModelOfTheTableHasASample)
{
    for (int model : orvane::test::listedModels()) {
        const bool found =
            std::any_of(sampleFiles().begin(), sampleFiles().end(),
                        [model](const SampleFile& s) { return orvane::test::modelOf(s) == model; });
        EXPECT_TRUE(found) << "model " << model
                           << " has no file in samples/ with a row in support/SampleFiles.h";
    }
}

TEST(SampleCoverage, EveryFileInSamplesHasARowForAListedModel)
{
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(ORVANE_SAMPLES_DIR))
        if (entry.path().extension() == ".ruf") files.insert(entry.path().filename().string());
    ASSERT_FALSE(files.empty());
    std::set<std::string> rows;
    for (const SampleFile& s : sampleFiles()) {
        EXPECT_TRUE(rows.insert(s.file).second) << s.file << " has two rows";
        EXPECT_NE(orvane::test::rowOf(orvane::test::modelOf(s)), nullptr)
            << s.file << " is for no listed model";
        if (s.otherSample) {
            EXPECT_EQ(files.count(s.otherSample), 1u) << s.otherSample;
        }
    }
    for (const std::string& f : files)
        EXPECT_EQ(rows.count(f), 1u) << f << " has no row in support/SampleFiles.h";
    for (const std::string& r : rows) EXPECT_EQ(files.count(r), 1u) << r << " is not in samples/";
}

}  // namespace
}  // namespace orvane::radiosim::test
