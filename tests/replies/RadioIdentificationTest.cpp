/*
 * Tests how the update engine identifies the radio from its version reply and what follows: the
 * start command, a refusal for another model's file, or the personality-slot question and the
 * check of the file's records against the chosen slot. AwaitingVersion puts a harness in the
 * middle of a run, just before the version reply. Most tests then deliver one reply and check the
 * sent packets, status texts, alerts and run state. Other tests drive a whole run against a
 * ScriptedRadio. record16 and recordPacket build the text and binary forms of the same record, so
 * the expected packets follow from the file content.
 */
#include "core/ModelTable.h"
#include "support/EngineStates.h"
#include "support/EngineHarness.h"
#include "support/ScriptedRadio.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace orvane;
using namespace orvane::test;

namespace {

// A run started on a file for fileModel, waiting for the version reply.
struct AwaitingVersion {
    // Sets ignoreErrors before choosing the file and starting the run, so the run starts with that
    // setting. The file name carries fileModel, so 720 gives "720-fw.ruf".
    explicit AwaitingVersion(int fileModel, int ignoreErrors = 0)
    {
        h.engine.setIgnoreErrors(ignoreErrors);
        h.chooseFile(std::to_string(fileModel) + "-fw.ruf",
                     "#E000100\r\n:0400100001020304E2\r\n:00000001FF\r\n");
        h.engine.runUpdate();
        // The run has already sent its version query; clearing it leaves only what the reply
        // itself causes in sent.
        h.link.sent.clear();
    }
    EngineHarness h;
};

// One row of the expected model table: status is the text shown in status[1], command is the start
// command sent for a matching file, and refusal is the alert shown for another model's file.
struct ModelCase {
    int model;
    const char* status;
    const char* command;
    const char* refusal;
};

class ModelTableRow : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ModelTableRow, MatchingFileGetsTheStartCommandOtherFileIsRefused)
{
    const ModelCase& c = GetParam();
    // The Astor is recognised only by a reply without a model number (see
    // AstorIsAReplyWithoutModelNumber). A reply naming 710 is treated as unlisted, so that row
    // passes 0 instead.
    const std::string reply = c.model == 710 ? versionReply(0) : versionReply(c.model);
    {
        // A file for the same model: the status is set, exactly one start command goes out, there
        // is no alert, and the run stays busy.
        AwaitingVersion a(c.model);
        a.h.deliver(reply);
        EXPECT_EQ(a.h.view.status[1], c.status);
        ASSERT_EQ(a.h.link.sent.size(), 1u);
        EXPECT_EQ(a.h.link.sent[0], c.command);
        EXPECT_TRUE(a.h.view.alerts.empty());
        EXPECT_EQ(a.h.engine.run().busy, 1);
    }
    {
        // A file for another model: every model gets a 730 file, except 730, which gets a 740
        // file. The status is still set, but nothing is sent, the run ends, and both timers are
        // stopped.
        AwaitingVersion a(c.model == 730 ? 740 : 730);
        a.h.deliver(reply);
        EXPECT_EQ(a.h.view.status[1], c.status);
        EXPECT_TRUE(a.h.link.sent.empty());
        EXPECT_EQ(a.h.view.alerts, std::vector<std::string>{c.refusal});
        EXPECT_EQ(a.h.engine.run().busy, 0);
        EXPECT_FALSE(a.h.loop.timerRunning(ReplyTimerId));
        EXPECT_FALSE(a.h.loop.timerRunning(VersionTimerId));
    }
}

// One row per row of the model table, in its order, with the texts written
// out again: a typo in the table's row does not reach these.
const ModelCase ModelCases[] = {
    ModelCase{710, "Astor 710", "XX\r", "The selected RUF file is not compatible with the Astor"},
    ModelCase{720, "Brenna 720", "ZZ\r", "The selected RUF file is not compatible with the Brenna"},
    ModelCase{730, "Model QT730", "ZZ\r", "The selected RUF file is not compatible with the Model QT730"},
    ModelCase{740, "Model 740", "ZZ\r", "The selected RUF file is not compatible with the Model 740"},
    ModelCase{750, "QR-750 Reciever", "ZZ\r", "The selected RUF file is not compatible with the QR-750"},
    ModelCase{760, "Corvel V Transceiver", "ZZ\r", "The selected RUF file is not compatible with the CORV-V"},
    ModelCase{770, "Daven 770", "ZZ\r", "The selected RUF file is not compatible with the Daven"},
    ModelCase{771, "Daven 2 771", "ZZ\r", "The selected RUF file is not compatible with the Daven2"},
    ModelCase{780, "Model 780", "ZZ\r", "The selected RUF file is not compatible with the Model 780"},
    ModelCase{790, "Model 790", "ZZ\r", "The selected RUF file is not compatible with the Model 790"},
    ModelCase{810, "Model 810", "ZZ\r", "The selected RUF file is not compatible with the Model 810"},
    ModelCase{820, "Model 820", "ZZ\r", "The selected RUF file is not compatible with the Model 820"},
};

// Names each instance by its model number, for example
// Rows/ModelTableRow.MatchingFileGetsTheStartCommandOtherFileIsRefused/771.
INSTANTIATE_TEST_SUITE_P(Rows, ModelTableRow, ::testing::ValuesIn(ModelCases),
                         [](const ::testing::TestParamInfo<ModelCase>& info) {
                             return std::to_string(info.param.model);
                         });

TEST(RadioIdentification, AstorIsAReplyWithoutModelNumber)
{
    // The three replies have no second field, a 0, and a non-number. Each one counts as a reply
    // without a model number.
    const char* astorReplies[] = {"VER 12\r", "VER 1234 0\r", "VER 1234 xyz\r"};
    for (const char* reply : astorReplies) {
        AwaitingVersion b(710);
        b.h.deliver(reply);
        EXPECT_EQ(b.h.view.status[1], "Astor 710") << reply;
        // The Astor is stored as model 0, not 710.
        EXPECT_EQ(b.h.engine.run().radioModel, 0);
        EXPECT_EQ(b.h.engine.run().replyTimeoutMs, 5000);  // 10000 set, then the checked rule
    }
}

TEST(RadioIdentification, AstorStartCommandWaitsTenSecondsWhenErrorsAreNotChecked)
{
    // With ignoreErrors 2 the run is unchecked, and the Astor's start command keeps the 10000 ms
    // time-out instead of 5000.
    AwaitingVersion a(710, 2);
    a.h.deliver("VER 12\r");
    EXPECT_EQ(a.h.engine.run().replyTimeoutMs, 10000);
    EXPECT_EQ(a.h.link.sent, std::vector<Bytes>{"XX\r"});
}

TEST(RadioIdentification, Model710InTheReplyIsUnlisted)
{
    AwaitingVersion a(710);
    // 710 has no listed row (findListedModel(710) is null), so naming it in the reply takes the
    // unlisted path.
    a.h.deliver("VER 1234 710\r");
    EXPECT_TRUE(a.h.link.sent.empty());
    // The DSP version 1234 from the reply is shown as 1.234.
    EXPECT_EQ(a.h.view.status[2], "DSP VERSION 1.234");
    EXPECT_EQ(a.h.engine.run().radioModel, 710);
}

TEST(RadioIdentification, UnlistedModelSendsNothingAndShowsTheDspVersion)
{
    AwaitingVersion a(999);
    // Pre-set so the test can prove that an unlisted model leaves status[1] as it was.
    a.h.view.status[1] = "before";
    a.h.deliver("VER 1234 999\r");
    EXPECT_TRUE(a.h.link.sent.empty());
    EXPECT_EQ(a.h.view.status[2], "DSP VERSION 1.234");
    EXPECT_EQ(a.h.view.status[1], "before");
    EXPECT_EQ(a.h.engine.run().radioModel, 999);
    EXPECT_EQ(a.h.engine.run().dspVersion, 1234);
    EXPECT_TRUE(a.h.view.alerts.empty());
    EXPECT_NE(a.h.view.logText.find("999"), std::string::npos);
    EXPECT_TRUE(a.h.loop.timerRunning(ReplyTimerId));  // the reply timer is not touched
}

TEST(RadioIdentification, Model740SetsZzPendingUntilTheNextDelivery)
{
    // Unchecked, the 740 start command waits 50000 ms and sets zzPending.
    AwaitingVersion a(740, 2);
    a.h.deliver(versionReply(740));
    EXPECT_EQ(a.h.engine.run().zzPending, 1);
    EXPECT_EQ(a.h.engine.run().replyTimeoutMs, 50000);
    // A repeat while it is set sends the start command again.
    EngineStates::run(a.h.engine).resendPending = 1;
    a.h.engine.pumpNextLine();
    EXPECT_EQ(a.h.link.sent.back(), "ZZ\r");
    // Any delivery, here a single "Z", clears zzPending.
    a.h.deliver("Z");
    EXPECT_EQ(a.h.engine.run().zzPending, 0);
}

TEST(RadioIdentification, Model780LogsAndSwitchesProfileBeforeTheCheck)
{
    // A 730 file with a 780 reply: the log line and the switch to software handshaking happen
    // before the compatibility check, so they occur even though the run is refused with one alert.
    AwaitingVersion a(730);
    a.h.deliver(versionReply(780));
    EXPECT_NE(a.h.view.logText.find("Model 780 detected - Adjusting for 780 protocol\r\n"),
              std::string::npos);
    EXPECT_EQ(a.h.link.softwareHandshakes, 1);
    EXPECT_EQ(a.h.view.alerts.size(), 1u);
}

// The 780's profile (software handshaking, records as text) belongs to its
// own run: the next run in the same program, on another radio, checked or
// not, starts on the usual profile and sends its records in binary.
TEST(RadioIdentification, RunAfterA780KeepsNothingOfIt)
{
    const std::string content = "#E000100\r\n:0400100001020304E2\r\n:00000001FF\r\n";
    struct Runs {
        int first780IgnoreErrors;
        int nextIgnoreErrors;
        Notice nextNotice;
    };
    // Every combination of a checked or unchecked 780 run followed by a checked or unchecked run
    // on another radio. An unchecked second run ends with UncheckedDone.
    const Runs cases[] = {
        {0, 0, Notice::UpdateDone},
        {0, 1, Notice::UncheckedDone},
        {1, 0, Notice::UpdateDone},
        {1, 1, Notice::UncheckedDone},
    };
    for (const Runs& c : cases) {
        SCOPED_TRACE(std::to_string(c.first780IgnoreErrors) + " then " + std::to_string(c.nextIgnoreErrors));
        EngineHarness h;
        ScriptedRadio radio;
        radio.model = 780;
        attach(h, radio);
        h.engine.setIgnoreErrors(c.first780IgnoreErrors);
        h.chooseFile("780-fw.ruf", content);
        h.engine.runUpdate();
        h.runUntilSettled();
        ASSERT_EQ(h.view.notices.size(), 1u);
        ASSERT_EQ(h.link.softwareHandshakes, 1);
        // As text, without the LF; the end record too.
        ASSERT_EQ(h.link.sent.back(), ":00000001FF\r");
        // The data record also goes as text, ending in CR only.
        ASSERT_EQ(h.link.sent[h.link.sent.size() - 2], ":0400100001020304E2\r");

        radio = ScriptedRadio{};  // a 720 now
        h.view.notices.clear();
        h.link.sent.clear();
        h.engine.setIgnoreErrors(c.nextIgnoreErrors);
        h.chooseFile("720-fw.ruf", content);
        h.engine.runUpdate();
        h.runUntilSettled();
        EXPECT_EQ(h.view.notices, std::vector<Notice>{c.nextNotice});
        // The second run opens the link again, but softwareHandshakes stays at 1, so that run did
        // not switch to the 780 profile.
        EXPECT_EQ(h.link.opens, 2);
        EXPECT_EQ(h.link.softwareHandshakes, 1);
        EXPECT_EQ(h.view.logText.find("Model 780"), std::string::npos) << h.view.logText;
        // Unchecked, the radio is never identified and no start command goes out.
        std::vector<std::string> expected = {"3f 56 0d ", "5a 5a 0d ", "45 00 01 00 ff 0d ",
                                             "42 04 00 10 00 01 02 03 04 e2 0d "};
        // Drops "5a 5a 0d ", the ZZ start command at index 1.
        if (c.nextIgnoreErrors == 1) expected.erase(expected.begin() + 1);
        std::vector<std::string> sent;
        for (const Bytes& packet : h.link.sent) sent.push_back(hexOf(packet));
        EXPECT_EQ(sent, expected);
        if (c.nextIgnoreErrors == 0) {
            EXPECT_EQ(h.engine.run().radioModel, 720);
            EXPECT_EQ(h.view.status[1], "Brenna 720");
        }
    }
}

TEST(RadioIdentification, Brenna720WithSlotMarkAsksFirstThenChecksTheModel)
{
    AwaitingVersion a(730);
    // With a slot-marked 720 reply the slot question comes before the model check. Slot 4 is
    // recorded and the status set even though the 730 file is then refused.
    a.h.view.slotAnswer = 4;
    a.h.deliver(versionReply(720, true));
    EXPECT_EQ(a.h.view.slotQuestions, 1);
    EXPECT_EQ(a.h.engine.run().personalitySlot, 4);
    EXPECT_EQ(a.h.view.status[1], "Brenna 720");
    EXPECT_EQ(a.h.view.alerts,
              std::vector<std::string>{"The selected RUF file is not compatible with the Brenna"});
}

TEST(RadioIdentification, Brenna720WithoutSlotMarkAsksNothing)
{
    AwaitingVersion a(720);
    a.h.deliver(versionReply(720, false));
    EXPECT_EQ(a.h.view.slotQuestions, 0);
    EXPECT_EQ(a.h.engine.run().personalitySlot, 0);
    EXPECT_EQ(a.h.link.sent, std::vector<Bytes>{"ZZ\r"});
}

TEST(RadioIdentification, CancelledSlotQuestionSendsP0AsTheLastPacket)
{
    AwaitingVersion a(730);  // even for another model's file: no refusal after a cancel
    a.h.view.status[1] = "kept";
    // -1 answers the slot question with a cancel. P0 is sent, the run ends with slot -1, and
    // neither an alert nor the status follows.
    a.h.view.slotAnswer = -1;
    a.h.deliver(versionReply(720, true));
    EXPECT_EQ(a.h.link.sent, std::vector<Bytes>{"P0\r"});
    EXPECT_EQ(a.h.engine.run().busy, 0);
    EXPECT_EQ(a.h.engine.run().personalitySlot, -1);
    EXPECT_TRUE(a.h.view.alerts.empty());
    EXPECT_EQ(a.h.view.status[1], "kept");
    // Nothing follows: no time-out repeat, no version query, no reply acted on.
    a.h.deliver(versionReply(720, true));
    a.h.deliver("READY\r");
    a.h.loop.advance(60000);
    EXPECT_EQ(a.h.link.sent, std::vector<Bytes>{"P0\r"});
    EXPECT_EQ(a.h.view.slotQuestions, 1);
    EXPECT_TRUE(a.h.view.notices.empty());
}

TEST(RadioIdentification, DeliveriesWhileTheSlotQuestionIsOpenChangeNothing)
{
    AwaitingVersion a(720);
    a.h.view.slotAnswer = 2;
    // Runs while the slot question is open. These deliveries and timer advances must not act;
    // after answer 2 only the start command goes out.
    a.h.view.whileModal = [&] {
        a.h.deliver("READY\r");
        a.h.deliver(versionReply(720, true));
        a.h.loop.advance(30000);
    };
    a.h.deliver(versionReply(720, true));
    EXPECT_EQ(a.h.view.slotQuestions, 1);
    EXPECT_EQ(a.h.link.sent, std::vector<Bytes>{"ZZ\r"});
    EXPECT_TRUE(a.h.view.notices.empty());
}

// A record of 16 bytes of value at a 16-bit address, with its checksum.
std::string record16(unsigned address, unsigned value)
{
    // The checksum covers the count 0x10, both address bytes and sixteen copies of value; type 00
    // adds nothing. Example: address 0x0000 and value 0x11 give 0x10 + 0x110 = 0x120, low byte
    // 0x20, checksum 0x100 - 0x20 = 0xE0.
    unsigned sum = 0x10 + (address >> 8) + (address & 0xFF) + 16 * value;
    char line[64];
    std::snprintf(line, sizeof line, ":10%04X00", address & 0xFFFF);
    std::string text = line;
    for (int i = 0; i < 16; ++i) {
        std::snprintf(line, sizeof line, "%02X", value & 0xFF);
        text += line;
    }
    // The outer mask makes a low byte of 0 give "00" rather than "100".
    std::snprintf(line, sizeof line, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return text + line;
}

Bytes recordPacket(unsigned address, unsigned value)
{
    // The binary form of the same record: 'B', the count, the address high and low bytes, then
    // type 0.
    Bytes p = bytesOf({'B', 0x10, static_cast<int>(address >> 8), static_cast<int>(address & 0xFF), 0x00});
    for (int i = 0; i < 16; ++i) p += static_cast<char>(value);
    const unsigned sum = 0x10 + (address >> 8) + (address & 0xFF) + 16 * value;
    p += static_cast<char>((0x100 - (sum & 0xFF)) & 0xFF);
    // Packets end in CR only, without LF.
    return p + "\r";
}

// Two segments whose records both start at offset 0: in a slot, where the
// type 02 records are not sent, the second lands on the first.
const std::string TwoSegments = "#M720\r\n#E000200\r\n:020000020000FC\r\n" + record16(0x0000, 0x11) +
                                record16(0x0010, 0x11) + ":020000021000EC\r\n" + record16(0x0000, 0x22) +
                                ":00000001FF\r\n";
// A single segment whose records at FFE0 and FFF0 stay inside 16-bit offsets without overlapping,
// so it fits any slot.
const std::string OneSegment = "#M720\r\n#E000100\r\n:020000021000EC\r\n" + record16(0xFFE0, 0x33) +
                               record16(0xFFF0, 0x44) + ":00000001FF\r\n";

TEST(PersonalitySlot, FileWhoseRecordsLandOnEachOtherIsRefusedBeforeTheStartCommand)
{
    EngineHarness h;
    ScriptedRadio radio;
    radio.slots = true;
    attach(h, radio);
    h.view.slotAnswer = 2;
    h.chooseFile("720-fw.ruf", TwoSegments);
    h.engine.runUpdate();
    // Before the slot is known, the file raises no question.
    EXPECT_TRUE(h.view.fileQuestions.empty());  // clean as the file stands
    h.runUntilSettled();

    // The same question as for every other finding, answered no (the default).
    ASSERT_EQ(h.view.fileQuestions.size(), 1u);
    EXPECT_NE(h.view.fileQuestions[0].find("With personality slot 2 chosen, 1 line of this update file"),
              std::string::npos)
        << h.view.fileQuestions[0];
    EXPECT_NE(h.view.fileQuestions[0].find("line 7: in personality slot 2 this record would land at offsets "
                                           "0000-000F, on bytes of line 4"),
              std::string::npos)
        << h.view.fileQuestions[0];
    // Nothing but the version query: no start command, no erase, no record.
    EXPECT_EQ(h.link.sent, std::vector<Bytes>{"?V\r"});
    // Only the version query went out; the run ends as CouldNotStart before the start command.
    EXPECT_EQ(h.engine.outcome(), RunOutcome::CouldNotStart);
    EXPECT_EQ(h.engine.run().busy, 0);
    EXPECT_TRUE(h.view.notices.empty());
    EXPECT_NE(h.view.logText.find(" With personality slot 2 chosen, 1 line(s) of this file"),
              std::string::npos);
    EXPECT_NE(h.view.logText.find(" The run was stopped before the erase"), std::string::npos);
    // Nothing follows: the radio's answers and the timers move nothing.
    h.deliver("READY\r");
    h.deliver(versionReply(720, true));
    h.loop.advance(120000);
    EXPECT_EQ(h.link.sent, std::vector<Bytes>{"?V\r"});
    EXPECT_EQ(h.view.slotQuestions, 1);
    // Flushed so that comms() holds the stop marker.
    h.engine.commsLog().flush();
    EXPECT_NE(
        h.comms().find("[[RUN STOPPED the file's records would land on each other or outside personality "
                       "slot 2; the run was not started]]"),
        std::string::npos)
        << h.comms();
}

TEST(PersonalitySlot, StartedAnywayTheRecordsThatWouldLandOnOthersAreNotSent)
{
    EngineHarness h;
    ScriptedRadio radio;
    radio.slots = true;
    attach(h, radio);
    h.view.slotAnswer = 5;
    // Answers yes to the question about the findings, so the run goes on despite them and ends
    // with UpdateFailed.
    h.view.startUnflashableFile = true;
    h.chooseFile("720-fw.ruf", TwoSegments);
    h.engine.runUpdate();
    h.runUntilSettled();
    ASSERT_EQ(h.view.fileQuestions.size(), 1u);
    EXPECT_EQ(h.view.notices, std::vector<Notice>{Notice::UpdateFailed});
    // The erase names the slot, no type 02 record goes, and the record of the
    // second segment at offset 0000 is never sent.
    EXPECT_EQ(h.link.sent, (std::vector<Bytes>{"?V\r", "ZZ\r", bytesOf({'E', 5, 0, 0, 0xFB, 0x0D}),
                                               recordPacket(0x0000, 0x11), recordPacket(0x0010, 0x11)}));
    EXPECT_NE(h.view.logText.find(" Line 7 of the update file was not sent (in personality slot 5"),
              std::string::npos)
        << h.view.logText;
}

TEST(PersonalitySlot, OneSegmentGoesToTheSlotAtItsOwnOffsets)
{
    // Slots 1 and 6 give erase bytes 255 and 250. The type 02 record is not sent, and the data
    // records keep their offsets FFE0 and FFF0.
    for (const int slot : {1, 6}) {
        SCOPED_TRACE(slot);
        EngineHarness h;
        ScriptedRadio radio;
        radio.slots = true;
        attach(h, radio);
        h.view.slotAnswer = slot;
        h.chooseFile("720-fw.ruf", OneSegment);
        h.engine.runUpdate();
        h.runUntilSettled();
        EXPECT_TRUE(h.view.fileQuestions.empty());
        EXPECT_EQ(h.view.notices, std::vector<Notice>{Notice::UpdateDone});
        EXPECT_EQ(h.link.sent,
                  (std::vector<Bytes>{"?V\r", "ZZ\r", bytesOf({'E', slot, 0, 0, 256 - slot, 0x0D}),
                                      recordPacket(0xFFE0, 0x33), recordPacket(0xFFF0, 0x44)}));
    }
}

// A signal stops the run while a question is open: the window's stop ends
// the trace, the question comes back cancelled, and nothing more reaches
// the radio, not even the cancel.
TEST(PersonalitySlot, AStopFromOutsideWhileAQuestionIsOpenSendsNothingMore)
{
    struct Case {
        const char* what;
        int slotAnswer;
        int stopInQuestion;  // 1: the slot question, 2: the question about the slot's findings
    };
    const Case cases[] = {
        {"slot question, cancelled by the stop", -1, 1},
        {"slot question, answered", 3, 1},
        {"the findings' question", 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineHarness h;
        ScriptedRadio radio;
        radio.slots = true;
        attach(h, radio);
        h.view.slotAnswer = c.slotAnswer;
        int questions = 0;
        // Counts the questions and ends the trace while the chosen one is open. In the first case
        // the stop itself cancels the slot question, but P0 still never goes out.
        h.view.whileModal = [&] {
            if (++questions == c.stopInQuestion) h.engine.endTrace("stopped by signal 15 (Terminated)");
        };
        h.chooseFile("720-fw.ruf", TwoSegments);
        h.engine.runUpdate();
        // Lets 120 s pass in total so that any time-out repeat would have fired.
        h.runUntilSettled(60000);
        h.loop.advance(60000);
        EXPECT_EQ(h.link.sent, std::vector<Bytes>{"?V\r"});
        EXPECT_TRUE(h.view.notices.empty());
        const std::string comms = h.comms();
        EXPECT_NE(comms.find("[[RUN STOPPED stopped by signal 15 (Terminated)]]"), std::string::npos)
            << comms;
        EXPECT_EQ(comms.find("50 30 0d"), std::string::npos) << comms;  // no P0
    }
}

TEST(RadioIdentification, NewVersionReplyWithoutNumberAfterA780SelectsTheAstor)
{
    // Harness b is separate from a, so the 780 left over from an earlier reply is forced in; a
    // reply without a number still resets the model to 0 and shows the Astor.
    AwaitingVersion a(780);
    a.h.deliver(versionReply(780));
    EXPECT_EQ(a.h.engine.run().radioModel, 780);
    AwaitingVersion b(710);
    EngineStates::run(b.h.engine).radioModel = 780;
    b.h.deliver("VER 1\r");
    EXPECT_EQ(b.h.engine.run().radioModel, 0);
    EXPECT_EQ(b.h.view.status[1], "Astor 710");
}

TEST(ModelTable, RowsInOrderAndTheAstorOnlyByAbsence)
{
    // A row without its case above fails here.
    ASSERT_EQ(modelTable().size(), std::size(ModelCases));
    for (std::size_t i = 0; i < std::size(ModelCases); ++i)
        EXPECT_EQ(modelTable()[i].model, ModelCases[i].model) << "row " << i;
    // The first row is the Astor, yet findListedModel finds neither 710 nor 0, so the Astor is
    // reached only through a reply without a model number.
    EXPECT_EQ(modelTable()[0].model, AstorModel);
    EXPECT_EQ(findListedModel(710), nullptr);
    EXPECT_EQ(findListedModel(771)->statusText, std::string("Daven 2 771"));
    EXPECT_EQ(findListedModel(0), nullptr);
}

}  // namespace
