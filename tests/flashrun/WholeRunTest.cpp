// Whole runs of small update files against a scripted radio on the virtual clock.

#include "flashrun/RunTexts.h"
#include "support/EngineHarness.h"
#include "support/ScriptedRadio.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::test;

namespace {

const std::string File720 = "; Brenna 720 test image\r\n"
                            "#M720\r\n"
                            "#VER 1.0\r\n"
                            "#E010203\r\n"
                            ":020000020001FB\r\n"
                            ":0400100001020304E2\r\n"
                            ":0400200005060708C2\r\n"
                            ":00000001FF\r\n";

TEST(WholeRun, UpdateThenVerifyOfA720File)
{
    for (RunMode mode : {RunMode::Program, RunMode::Verify}) {
        EngineHarness h;
        ScriptedRadio radio;
        attach(h, radio);
        h.chooseFile("720-test.ruf", File720);
        // The ternary only picks which run to start; each mode gets a fresh harness, radio and
        // link, so nothing carries over from the Program pass into the Verify pass.
        mode == RunMode::Program ? h.engine.runUpdate() : h.engine.runVerify();
        h.runUntilSettled();
        ASSERT_EQ(h.view.notices.size(), 1u);
        EXPECT_EQ(h.view.notices[0], mode == RunMode::Program ? Notice::UpdateDone : Notice::VerifyDone);
        // Data records go out with a leading byte that depends on the mode, "42" when programming
        // and "56" when verifying. Everything after that byte is the record's own bytes, ending in
        // 0d.
        const std::string m = mode == RunMode::Program ? "42" : "56";
        std::vector<std::string> expected = {"3f 56 0d ", "5a 5a 0d "};
        // Only programming sends this extra line first, and it carries the same three bytes, 01 02
        // 03, as the file's #E line.
        if (mode == RunMode::Program) expected.push_back("45 01 02 03 fa 0d ");
        // The address record (type 02) is sent with the same "41" lead in both modes. The end
        // record ":00000001FF" never appears in the trace, so the list stops at the second data
        // record.
        expected.push_back("41 02 00 00 02 00 01 fb 0d ");
        expected.push_back(m + " 04 00 10 00 01 02 03 04 e2 0d ");
        expected.push_back(m + " 04 00 20 00 05 06 07 08 c2 0d ");
        EXPECT_EQ(h.tracedSent(), expected);
        const std::string log = h.view.logText;
        // The file has seven non-blank lines, but the comment line and the three '#' lines are not
        // counted. That leaves the four ':' records, end record included.
        EXPECT_NE(log.find(" 4 total data lines in file.\r\n"), std::string::npos);  // ':' lines only
        EXPECT_NE(log.find(" Radio Update File for 720\r\n"), std::string::npos);
        // The mode name must be absent from the log text, not merely differ between modes.
        EXPECT_EQ(log.find(mode == RunMode::Program ? "Program Mode" : "Verify Mode"), std::string::npos);
        EXPECT_EQ(h.view.status[2], mode == RunMode::Program ? "Program Flash" : "");
        const std::string comms = h.comms();
        // rfind with position 0 checks that the trace starts with the header.
        EXPECT_EQ(comms.rfind("Log File Begin\r\n", 0), 0u);
        EXPECT_NE(comms.find("[[END OF ACTION FailureFlag=0 Total Errors=0]]\r\n"), std::string::npos);
    }
}

TEST(WholeRun, VerifyOfADifferentImageEndsWithTheMismatchNotice)
{
    EngineHarness h;
    ScriptedRadio radio;
    radio.wrongEchoes = 4;  // the radio's flash disagrees with the first record
    attach(h, radio);
    h.chooseFile("720-test.ruf", File720);
    h.engine.runVerify();
    h.runUntilSettled();
    // A single disagreeing record gives exactly one mismatch notice. The tallies below show one
    // error, with the failure flag set.
    EXPECT_EQ(h.view.notices, std::vector<Notice>{Notice::VerifyMismatch});
    EXPECT_NE(h.comms().find("[[END OF ACTION FailureFlag=1 Total Errors=1]]"), std::string::npos);
    EXPECT_NE(h.comms().find("[[End of Processing 1 Checksum Errors Encountered."), std::string::npos);
}

TEST(WholeRun, TextLineModelSendsLinesAsTextAndEndsWell)
{
    // Without this check an empty model list would let the loop pass without testing anything.
    ASSERT_FALSE(textLineModels().empty());
    for (int model : textLineModels()) {
        EngineHarness h;
        ScriptedRadio radio;
        radio.model = model;
        attach(h, radio);
        // This minimal file has no '#M' line, so the model can only come from the file name.
        h.chooseFile(std::to_string(model) + ".ruf", "#E000100\r\n:0400100001020304E2\r\n:00000001FF\r\n");
        h.engine.runUpdate();
        h.runUntilSettled();
        EXPECT_EQ(h.view.notices, std::vector<Notice>{Notice::UpdateDone}) << model;
        // Here the record goes out as its own text, not as hex bytes as in the first test. Whether
        // it ends in CR alone or in CR LF depends on the model.
        const std::string line = dropsLineFeed(model) ? ":0400100001020304E2\r" : ":0400100001020304E2\r\n";
        // sent[3] is the fourth thing written; this check keeps the index below in range.
        ASSERT_GE(h.link.sent.size(), 4u);
        EXPECT_EQ(h.link.sent[3], line) << model;
    }
}

TEST(WholeRun, SecondRunEmptiesTheTraceFirst)
{
    EngineHarness h;
    ScriptedRadio radio;
    attach(h, radio);
    h.chooseFile("720-test.ruf", File720);
    h.engine.runUpdate();
    h.runUntilSettled();
    const std::string first = h.comms();
    h.view.notices.clear();
    h.engine.runUpdate();
    h.runUntilSettled();
    const std::string second = h.comms();
    // The search starts at position 1, skipping the header at position 0. Finding no second header
    // shows the trace was emptied, not appended to. The equal sizes below show it holds exactly
    // one run's worth.
    EXPECT_EQ(second.find("Log File Begin", 1), std::string::npos);
    EXPECT_EQ(first.size(), second.size());
}

TEST(WholeRun, CancelledFileDialogLeavesTheLogEmptyAndStartsNothing)
{
    EngineHarness h;
    h.view.logText = "old run";
    h.view.nextFile.reset();
    h.engine.runUpdate();
    // The old log is cleared even though the run never starts.
    EXPECT_EQ(h.view.logText, "");
    EXPECT_EQ(h.link.opens, 0);
    EXPECT_TRUE(h.link.sent.empty());
}

TEST(WholeRun, FileThatCannotBeOpenedShowsTheMessage)
{
    EngineHarness h;
    h.view.nextFile = ChosenFile{h.dir.file("missing.ruf"), "missing.ruf"};
    h.engine.runUpdate();
    EXPECT_EQ(h.view.messages, std::vector<std::string>{"|Unable to open file"});
    // The box carries the reason the log gave before it.
    ASSERT_EQ(h.view.boxReasons.size(), 1u);
    // The reason must begin with the full path followed by ": ". The next check requires the same
    // text as a whole log line.
    EXPECT_EQ(h.view.boxReasons[0].rfind(h.dir.file("missing.ruf") + ": ", 0), 0u) << h.view.boxReasons[0];
    EXPECT_NE(h.view.logText.find(" " + h.view.boxReasons[0] + "\r\n"), std::string::npos) << h.view.logText;
    EXPECT_EQ(h.link.opens, 0);
}

// The link has said why in its own box and log line; the run sends
// nothing and waits for nothing (no version timer, no comms.txt).
TEST(WholeRun, LinkThatDidNotOpenStopsTheStart)
{
    for (const bool ethernet : {true, false}) {
        SCOPED_TRACE(ethernet ? "no socket" : "serial port not open");
        EngineHarness h;
        h.settings.serialActive = !ethernet;
        h.settings.ethernetActive = ethernet;
        // Both the socket and the port are made to fail, so whichever link the settings activate
        // fails to open.
        h.link.socket = false;
        h.link.portOpen = false;
        h.chooseFile("720-test.ruf", File720);
        h.engine.runUpdate();
        EXPECT_EQ(h.link.opens, 1);
        EXPECT_TRUE(h.link.sent.empty());
        EXPECT_TRUE(h.view.messages.empty());
        // busy stays 0 here; after a successful start it is 1, as the next test checks.
        EXPECT_EQ(h.engine.run().busy, 0);
        EXPECT_FALSE(h.engine.commsLog().isOpen());
    }
}

TEST(WholeRun, RunStartLogAndModelFromTheFileName)
{
    const std::string FileDigest = "58ac83ed7a9dea8125007fe69b9207434275c22acfca036ed197f3f4447bc73e";
    struct Case {
        const char* name;
        int model;
    } cases[] = {{"720-x.ruf", 720}, {"abc.ruf", 0}, {" 78x.ruf", 78}, {"7.r", 7}};
    for (const Case& c : cases) {
        EngineHarness h;
        // With errors ignored, the log opens with the ignore-switch notice. No radio is attached,
        // so the run goes no further than the first send, and busy stays 1.
        h.engine.setIgnoreErrors(1);
        const std::string path =
            h.chooseFile(c.name, "; one record\r\n:0400100001020304E2\r\n:00000001FF\r\n");
        h.engine.runUpdate();
        EXPECT_EQ(h.engine.run().fileModel, c.model) << c.name;
        // sha256sum of the file's three lines
        EXPECT_EQ(h.view.logText, std::string(texts::IgnoreSwitchNotice) + "\r\n Flash Rom Update File - " +
                                      path +
                                      "\r\n\r\n Please be patient while your radio is being updated.\r\n\r\n"
                                      " 2 total data lines in file.\r\n"
                                      " SHA-256 of the update file: " +
                                      FileDigest + "\r\n");
        EXPECT_EQ(h.link.sent, std::vector<Bytes>{"?V\r"});
        EXPECT_EQ(h.engine.run().busy, 1);
    }
}

// File and port names of any length reach the log and the trace whole. The
// trace's file line once went through a 128-byte buffer, which held 51
// characters of the name: the lengths around that stand beside long ones.
TEST(WholeRun, LongNamesAreNeverCut)
{
    const std::string digest =
        "28a2573d962221cfc473828a4f097668f05476135bc71c4e806320ecd1f8704a";  // sha256sum
    for (const std::size_t length : {std::size_t{50}, std::size_t{51}, std::size_t{52}, std::size_t{200}}) {
        // The 8 accounts for the "720-" prefix and the ".ruf" suffix, so a length of 50 gives 42
        // 'n' characters. The leading "720" keeps the model the same as in the other runs.
        const std::string fileName = "720-" + std::string(length - 8, 'n') + ".ruf";
        ASSERT_EQ(fileName.size(), length);
        // The port name is always longer than the file name length, so a long serial path is
        // covered too.
        const std::string portName = "/dev/serial/by-id/usb-" + std::string(length, 'p') + "-if00-port0";
        EngineHarness h;
        ScriptedRadio radio;
        attach(h, radio);
        h.settings.comPort = portName;
        const std::string path = h.chooseFile(fileName, File720);
        h.engine.runUpdate();
        h.runUntilSettled();
        ASSERT_EQ(h.view.notices, std::vector<Notice>{Notice::UpdateDone}) << length;
        const std::string comms = h.comms();
        EXPECT_NE(comms.find("[[update file SHA-256 " + digest + " of " + fileName + "]]\r\n"),
                  std::string::npos)
            << length << "\n"
            << comms;
        EXPECT_NE(comms.find("[[link serial port " + portName + ", 57600 baud]]\r\n"), std::string::npos)
            << length << "\n"
            << comms;
        EXPECT_NE(h.view.logText.find(" Flash Rom Update File - " + path + "\r\n"), std::string::npos)
            << length;
    }
}

TEST(WholeRun, DataLinesCountedExceptS0AndS7)
{
    EngineHarness h;
    // Counted are S1, S3, S5 and the ':' end record, which makes 4. S0, S7, the ';' line and the
    // '#' line are not counted.
    h.chooseFile("720.ruf", "S0030000FC\r\nS1050010AABB85\r\nS30700001000AABB83\r\nS5030001FB\r\n"
                            "S70500000000FA\r\n:00000001FF\r\n;x\r\n#E000000\r\n");
    h.engine.runUpdate();
    // No radio is attached; only the count taken when the run starts is checked.
    EXPECT_EQ(h.engine.run().totalDataLines, 4);
}

}  // namespace
