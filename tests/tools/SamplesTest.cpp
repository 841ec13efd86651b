// The sample update files: well formed, named for their model, and accepted
// by a simulated radio of that model; the "other" file fails to verify.

#include "RadioSim.h"
#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orvane::radiosim::test {
namespace {

struct SampleCase {
    const char* file;
    bool slots;
    const char* otherFile;  // verifying this after programming `file` must mismatch; may be null
};

std::string samplePath(const char* name) { return std::string(ORVANE_SAMPLES_DIR) + "/" + name; }

class Samples : public ::testing::TestWithParam<SampleCase> {
protected:
    // Runs one pass of a file and returns how many answers were not the ones expected.
    int pass(RadioSim& sim, const std::string& text, char mode, std::int64_t& now)
    {
        const int model = sim.config().model;
        EXPECT_EQ(exchange(sim, bytesOf(model == 710 ? "XX\r" : "ZZ\r"), now), "READY\r");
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
    const SampleCase& c = GetParam();
    const std::string text = readTextFile(samplePath(c.file));
    SimConfig config;
    config.model = std::atoi(c.file);
    config.slots = c.slots;
    RadioSim sim(config);
    std::int64_t now = 0;
    EXPECT_EQ(exchange(sim, bytesOf("?V\r"), now), versionReply(config));
    EXPECT_EQ(pass(sim, text, 'B', now), 0);
    EXPECT_GT(sim.stats().recordsWritten, 0);
    EXPECT_EQ(pass(sim, text, 'V', now), 0);
    EXPECT_EQ(sim.stats().verifyMismatches, 0);

    if (c.otherFile) {
        const std::string other = readTextFile(samplePath(c.otherFile));
        ASSERT_FALSE(other.empty());
        EXPECT_GT(pass(sim, other, 'V', now), 0);
        EXPECT_GT(sim.stats().verifyMismatches, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Samples,
                         ::testing::Values(SampleCase{"710-astor.ruf", false, nullptr},
                                           SampleCase{"720-slots.ruf", true, nullptr},
                                           SampleCase{"730-srec.ruf", false, nullptr},
                                           SampleCase{"740-sample.ruf", false, "740-other.ruf"},
                                           SampleCase{"740-other.ruf", false, "740-sample.ruf"},
                                           SampleCase{"780-textlines.ruf", false, nullptr},
                                           SampleCase{"810-sample.ruf", false, nullptr}),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             name = name.substr(0, name.find('.'));
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return "F" + name;
                         });

}  // namespace
}  // namespace orvane::radiosim::test
