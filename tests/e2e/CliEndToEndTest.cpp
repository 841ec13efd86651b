// orvane-flash-cli against radio-sim, the way a service shop scripts it: for
// every sample, over a pseudo-terminal and over UDP to a radio in a network
// namespace of its own, an update (exit 0), a verify of the same file
// (exit 0) and a verify of other data for the same model (exit 1), with
// comms.txt beside the update file and the radio's flash holding exactly
// the file's data afterwards.

#include "support/FlashCheck.h"
#include "support/Samples.h"
#include "support/SimulatedRadio.h"
#include "support/TempDir.h"
#include "support/UdpRadio.h"

#include <gtest/gtest.h>

#include <memory>
#include <tuple>

namespace orvane::e2e {
namespace {

constexpr int Passcode = 0x2A5C;

const char* const UpdateDone = "Flash Update: Flash Update Successfuly Completed !\n";
const char* const VerifyDone = "Flash Verification: File and Firmware Sucessfully Verified\n";
const char* const VerifyMismatch =
    "Dialog: The selected file does not match the contents of the radio's Flash Memory";

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class CliEndToEnd : public testing::TestWithParam<std::tuple<SampleCase, Transport>> {
protected:
    // Starts the radio for the sample on the transport and fills in the
    // link options of the CLI; false (the test skipped) when it cannot.
    bool startRadio(const SampleCase& sample, Transport transport)
    {
        std::string whyNot;
        if (transport == Transport::Pty) {
            radio_ = SimulatedRadio::onPty(sample.simArgs, temp_.path(), whyNot, sample.flashBase);
            if (radio_) link_ = {"--port", radio_->device()};
        } else if (const test::NetNamespace* ns = sharedNamespace(whyNot)) {
            const int port = freeUdpPort();
            radio_ = SimulatedRadio::onUdp(ns->name(), ns->insideAddress(), port, Passcode, sample.simArgs,
                                           temp_.path(), whyNot, sample.flashBase);
            link_ = {"--udp",      ns->insideAddress(),     "--udp-port", std::to_string(port),
                     "--passcode", std::to_string(Passcode)};
        }
        if (!radio_) {
            reason_ = whyNot;
            return false;
        }
        if (sample.needsSlot) link_.insert(link_.end(), {"--slot", "3"});
        return true;
    }

    RunResult cli(const std::string& command, const std::string& file)
    {
        std::vector<std::string> args = {command, file};
        args.insert(args.end(), link_.begin(), link_.end());
        return runCli(args, temp_.path(), 30000);
    }

    test::TempDir temp_;
    std::unique_ptr<SimulatedRadio> radio_;
    std::vector<std::string> link_;
    std::string reason_;
};

TEST_P(CliEndToEnd, UpdateVerifyAndMismatch)
{
    const auto& [sample, transport] = GetParam();
    if (!startRadio(sample, transport)) GTEST_SKIP() << reason_;
    const std::string file = copySample(sample.file, temp_.path());
    std::string whyNot;
    const std::string other = makeOtherFile(sample, temp_.path(), whyNot);
    ASSERT_FALSE(other.empty()) << whyNot;
    const std::string comms = temp_.file("comms.txt");

    const RunResult update = cli("update", file);
    ASSERT_EQ(update.status, 0) << update.out << update.err << radio_->diagnostics();
    EXPECT_TRUE(endsWith(update.out, UpdateDone)) << update.out;
    EXPECT_NE(update.out.find("Radio: " + sample.radioLine + "\n"), std::string::npos) << update.out;
    EXPECT_NE(update.out.find(transport == Transport::Pty ? "Using Serial Interface" : "Ethernet"),
              std::string::npos)
        << update.out;
    const std::string updateTrace = test::readFile(comms);
    EXPECT_NE(updateTrace.find("[[END OF ACTION FailureFlag=0 Total Errors=0]]"), std::string::npos)
        << updateTrace;

    const RunResult verify = cli("verify", file);
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_TRUE(endsWith(verify.out, VerifyDone)) << verify.out;

    const RunResult mismatch = cli("verify", other);
    const std::string mismatchTrace = test::readFile(comms);
    ASSERT_TRUE(radio_->stop().has_value());
    if (sample.mismatchReported) {
        EXPECT_EQ(mismatch.status, 1) << mismatch.out << mismatch.err;
        EXPECT_NE(mismatch.out.find(VerifyMismatch), std::string::npos) << mismatch.out;
        EXPECT_NE(mismatchTrace.find("FailureFlag=1"), std::string::npos) << mismatchTrace;
    } else {
        // Every text line is answered with ACK: the radio saw the mismatch,
        // the utility cannot.
        EXPECT_EQ(mismatch.status, 0) << mismatch.out << mismatch.err;
        EXPECT_GT(mismatchedRecords(radio_->diagnostics()), 0) << radio_->diagnostics();
    }
    EXPECT_EQ(flashDifference(expectedFlash(file, sample.needsSlot), radio_->flashImage(), sample.flashBase),
              "");
}

INSTANTIATE_TEST_SUITE_P(EverySample, CliEndToEnd,
                         testing::Combine(testing::ValuesIn(sampleCases()),
                                          testing::Values(Transport::Pty, Transport::Udp)),
                         [](const auto& info) {
                             return testNameOf(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == Transport::Pty ? "_Pty" : "_Udp");
                         });

}  // namespace
}  // namespace orvane::e2e
