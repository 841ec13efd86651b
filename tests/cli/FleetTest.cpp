// Many radios at once, in-process on the virtual clock, each behind a
// scripted link: every radio gets its own outcome, trace and result line,
// one radio's failure never stops another's run, and the exit status is the
// worst. Also the naming of the radios (port lists, duplicates, trace
// names) and the JSON a line controller reads.

#include "cli/CliOptions.h"
#include "cli/ExitStatus.h"
#include "cli/fleet/FleetResult.h"
#include "cli/fleet/FleetRun.h"
#include "cli/fleet/FleetTargets.h"
#include "support/EngineHarness.h"
#include "support/ScriptedRadio.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <map>
#include <memory>
#include <sstream>

using namespace orvane;
using namespace orvane::cli;
using orvane::test::Bytes;
using orvane::test::FakeLink;
using orvane::test::ScriptedRadio;
using orvane::test::TempDir;

namespace {

const std::string File720 = "#E010203\r\n:0400100001020304E2\r\n:0400200005060708C2\r\n:00000001FF\r\n";

ScriptedRadio scripted(int model, int wrongEchoes = 0, int silentAfter = -1)
{
    ScriptedRadio r;
    r.model = model;
    r.wrongEchoes = wrongEchoes;
    r.silentAfter = silentAfter;
    return r;
}

QJsonObject parsedLine(const std::string& line)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
    EXPECT_TRUE(doc.isObject()) << line;
    return doc.object();
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// A fleet whose radios are scripted links; radios are named by port paths
// that need not exist, since no port is opened.
struct FleetBench {
    TempDir dir;
    CliOptions options;
    std::ostringstream out;
    std::ostringstream err;
    std::vector<std::unique_ptr<FakeLink>> links;
    std::vector<ScriptedRadio> radios;

    explicit FleetBench(std::vector<ScriptedRadio> scripts) : radios(std::move(scripts))
    {
        options.command = Command::Update;
        options.file = dir.write("720-fw.ruf", File720);
        options.settingsPath = dir.write("update.ini", "");
        for (std::size_t i = 0; i < radios.size(); ++i)
            options.targets.push_back({RadioTarget::Kind::Serial, "/dev/fleet-test-" + std::to_string(i)});
        options.resultsPath = dir.file("results.jsonl");
    }

    int run()
    {
        Console console{&out, &err, false, false, -1};
        Fleet fleet(options, console, PollEventLoop::TimeBase::Virtual);
        if (const std::optional<int> refused = fleet.prepare()) return *refused;
        if (afterPrepare) afterPrepare();
        fleet.makeMembers([this](const FleetRadio&) {
            links.push_back(std::make_unique<FakeLink>());
            return links.back().get();
        });
        for (std::size_t i = 0; i < links.size(); ++i) {
            FleetMember& member = *fleet.members()[i];
            ScriptedRadio& radio = radios[i];
            PollEventLoop& loop = fleet.loop();
            links[i]->onSend = [&member, &radio, &loop](const Bytes& packet) {
                for (const Bytes& answer : radio.answer(packet))
                    loop.post([&member, answer] {
                        std::string withZero = answer;
                        withZero.push_back('\0');
                        member.parser().handleReply(reinterpret_cast<const std::uint8_t*>(withZero.data()),
                                                    static_cast<int>(answer.size()));
                    });
            };
        }
        const int status = fleet.run();
        results = fleet.results();
        return status;
    }

    std::vector<FleetResult> results;
    std::function<void()> afterPrepare;  // between the file's check and the runs
};

TEST(Fleet, EachRadioGetsItsOwnOutcomeTraceAndResultAndTheStatusIsTheWorst)
{
    FleetBench bench({scripted(720), scripted(720, 0, 2), scripted(720, 1000), scripted(740)});
    const int status = bench.run();
    EXPECT_EQ(status, ExitCommFailure) << bench.out.str() << bench.err.str();

    const char* expected[] = {"succeeded", "comm-failure", "counted-errors", "refused"};
    const int statuses[] = {ExitSucceeded, ExitCommFailure, ExitCountedErrors, ExitRefused};
    ASSERT_EQ(bench.results.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const FleetResult& r = bench.results[i];
        EXPECT_EQ(r.outcome, expected[i]);
        EXPECT_EQ(r.exitStatus, statuses[i]);
        // Every radio was talked to over its own link, and only its own.
        EXPECT_FALSE(bench.links[i]->sent.empty());
        EXPECT_EQ(bench.links[i]->sent.front(), "?V\r");
        EXPECT_GE(bench.links[i]->closes, 1);
        ASSERT_TRUE(r.trace.has_value());
        EXPECT_EQ(*r.trace, bench.dir.file("comms-fleet-test-" + std::to_string(i) + ".txt"));
        const std::string trace = orvane::test::readFile(*r.trace);
        EXPECT_EQ(trace.rfind("Log File Begin", 0), 0u) << trace;
    }
    // The fine radio got the whole file, and its run was not held up by the
    // silent one's time-outs: it ended before the silent one gave up.
    EXPECT_EQ(bench.radios[0].outcomes.size(), bench.links[0]->sent.size());
    EXPECT_LT(bench.results[0].endedUtcMs, bench.results[1].endedUtcMs);
    EXPECT_NE(
        orvane::test::readFile(*bench.results[0].trace).find("END OF ACTION FailureFlag=0 Total Errors=0"),
        std::string::npos);
    EXPECT_NE(orvane::test::readFile(*bench.results[1].trace).find("[[COMMUNICATION FAILURE "),
              std::string::npos);
    EXPECT_NE(bench.results[3].reason.find("not compatible"), std::string::npos) << bench.results[3].reason;
    // The figures: the file's four lines (the erase, two records, the end)
    // went to the fine radio with nothing repeated; the silent one got its
    // packet eight times; the wrong echoes came four to a line.
    EXPECT_EQ(bench.results[0].records, 4);
    EXPECT_EQ(bench.results[0].resends, 0);
    EXPECT_EQ(bench.results[0].wrongEchoes, 0);
    EXPECT_EQ(bench.results[1].resends, 7);
    EXPECT_EQ(bench.results[2].wrongEchoes, 8);
    EXPECT_EQ(bench.results[2].records, 4);
    EXPECT_EQ(bench.results[3].model, 740);

    // One JSON line per radio in the results file, with the documented fields.
    const std::vector<std::string> lines = linesOf(orvane::test::readFile(bench.dir.file("results.jsonl")));
    ASSERT_EQ(lines.size(), 4u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const QJsonObject o = parsedLine(lines[i]);
        for (const char* field :
             {"event",         "time",    "ended",        "radio",       "link",    "port",        "model",
              "version_reply", "file",    "sha256",       "mode",        "outcome", "exit_status", "records",
              "packets",       "resends", "wrong_echoes", "duration_ms", "trace",   "reason"})
            EXPECT_TRUE(o.contains(QLatin1String(field))) << field << " in " << lines[i];
        EXPECT_EQ(o.value("outcome").toString().toStdString(), expected[i]);
        EXPECT_EQ(o.value("sha256").toString().size(), 64);
        EXPECT_EQ(o.value("mode").toString().toStdString(), "update");
    }
    EXPECT_EQ(parsedLine(lines[0]).value("version_reply").toString().toStdString(), "VER 1234 720");
}

TEST(Fleet, ResultsAreAppendedNeverWrittenOver)
{
    FleetBench bench({scripted(720)});
    bench.dir.write("results.jsonl", "{\"kept\":true}\n");
    EXPECT_EQ(bench.run(), ExitSucceeded) << bench.err.str();
    const std::vector<std::string> lines = linesOf(orvane::test::readFile(bench.dir.file("results.jsonl")));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "{\"kept\":true}");
    EXPECT_EQ(parsedLine(lines[1]).value("outcome").toString().toStdString(), "succeeded");
}

TEST(Fleet, JsonOutputIsJsonLinesOnly)
{
    FleetBench bench({scripted(720), scripted(740)});
    bench.options.json = true;
    EXPECT_EQ(bench.run(), ExitRefused);
    const std::vector<std::string> lines = linesOf(bench.out.str());
    ASSERT_FALSE(lines.empty());
    std::map<std::string, int> events;
    for (const std::string& line : lines) ++events[parsedLine(line).value("event").toString().toStdString()];
    EXPECT_EQ(events["result"], 2);
    EXPECT_EQ(events["summary"], 1);
    EXPECT_GE(events["log"], 1);
    EXPECT_GE(events["message"], 1);  // the refusal and the notice
    const QJsonObject summary = parsedLine(lines.back());
    EXPECT_EQ(summary.value("event").toString().toStdString(), "summary");
    EXPECT_EQ(summary.value("exit_status").toInt(), ExitRefused);
    EXPECT_EQ(summary.value("succeeded").toInt(), 1);
    // The table for people went to standard error.
    EXPECT_NE(bench.err.str().find("1 of 2 radios succeeded"), std::string::npos) << bench.err.str();
}

TEST(Fleet, FileTheRadiosCannotTakeWholeStopsTheFleetBeforeAnyRadio)
{
    FleetBench bench({scripted(720), scripted(720)});
    bench.dir.write("720-fw.ruf", ":0400100001020304FF\r\n");  // a checksum error
    EXPECT_EQ(bench.run(), ExitCouldNotStart);
    for (const auto& link : bench.links) EXPECT_TRUE(link->sent.empty());
    EXPECT_TRUE(bench.links.empty()) << "no radio was even set up";
    EXPECT_NE(bench.err.str().find("Not started"), std::string::npos) << bench.err.str();
}

TEST(Fleet, EveryRadioGetsTheBytesThatWereCheckedWhateverTheDiskSaysLater)
{
    FleetBench bench({scripted(720), scripted(720)});
    bench.afterPrepare = [&bench] {
        bench.dir.write("720-fw.ruf", "#E010203\r\n:0400100099999999E2\r\n:00000001FF\r\n");
    };
    EXPECT_EQ(bench.run(), ExitSucceeded) << bench.err.str();
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // The records of the checked file went out, not the ones on disk now.
        bool recordSent = false;
        for (const Bytes& packet : bench.links[i]->sent)
            recordSent = recordSent || packet.find(std::string("\x01\x02\x03\x04")) != std::string::npos;
        EXPECT_TRUE(recordSent);
        EXPECT_EQ(bench.results[i].sha256, bench.results[0].sha256);
    }
    EXPECT_EQ(bench.results[0].sha256.size(), 64u);
}

TEST(FleetWorst, StatusOrder)
{
    // Best to worst; each later one wins over each earlier one, either way round.
    const int order[] = {ExitSucceeded,   ExitUnchecked,     ExitCountedErrors, ExitRefused,
                         ExitCommFailure, ExitCouldNotStart, ExitSignalBase + 2};
    for (std::size_t i = 0; i < std::size(order); ++i)
        for (std::size_t j = i; j < std::size(order); ++j) {
            EXPECT_EQ(worseExitStatus(order[i], order[j]), order[j]) << i << "," << j;
            EXPECT_EQ(worseExitStatus(order[j], order[i]), order[j]) << j << "," << i;
        }
}

struct ListCase {
    const char* text;
    std::vector<RadioTarget> expected;
    const char* error;  // the start of the error, or nullptr
};

TEST(FleetTargets, PortListsAndDuplicates)
{
    using K = RadioTarget::Kind;
    const ListCase cases[] = {
        {"# bench 3\n/dev/ttyUSB0\n\n  COM2  \r\n10.0.0.5\n",
         {{K::Serial, "/dev/ttyUSB0"}, {K::Serial, "COM2"}, {K::Udp, "10.0.0.5"}},
         nullptr},
        {"/dev/ttyUSB0\nttyUSB1\n", {}, "--port-list L line 2: ttyUSB1: expected"},
        {"", {}, "no radio named"},
        // One radio named twice, however spelt, would get two runs at once.
        {"/dev/ttyS0\nCOM1\n", {}, "COM1 and /dev/ttyS0 are one radio"},
        {"10.0.0.5\n10.0.0.5\n", {}, "10.0.0.5 and 10.0.0.5 are one radio"},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.text);
        TempDir dir;
        CliOptions options;
        options.portLists.push_back(dir.write("L", c.text));
        FleetTargets targets = resolveFleetTargets(options, {}, dir.path());
        std::string error = targets.error;
        if (const std::size_t at = error.find(dir.path() + "/L"); at != std::string::npos)
            error.replace(at, dir.path().size() + 2, "L");
        if (c.error) {
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
            EXPECT_TRUE(targets.radios.empty());
            continue;
        }
        EXPECT_EQ(error, "");
        ASSERT_EQ(targets.radios.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(targets.radios[i].target, c.expected[i]);
    }
}

TEST(FleetTargets, ANodeAndALinkToItAreOneRadio)
{
    TempDir dir;
    const std::string link = dir.file("by-id-adapter");
    ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
    CliOptions options;
    options.targets = {{RadioTarget::Kind::Serial, "/dev/null"}, {RadioTarget::Kind::Serial, link}};
    const FleetTargets targets = resolveFleetTargets(options, {}, dir.path());
    EXPECT_NE(targets.error.find("are one radio"), std::string::npos) << targets.error;
}

TEST(FleetTargets, TraceNamesAreUniqueAndPlain)
{
    CliOptions options;
    options.targets = {{RadioTarget::Kind::Serial, "/dev/serial/by-id/usb-Maker_Cable 1-if00"},
                       {RadioTarget::Kind::Serial, "/dev/pts/3"},
                       {RadioTarget::Kind::Udp, "10.0.0.5"},
                       {RadioTarget::Kind::Serial, "COM1"},
                       {RadioTarget::Kind::Serial, "/dev/pts/3?"}};
    const FleetTargets targets = resolveFleetTargets(options, {}, "/t");
    ASSERT_EQ(targets.error, "");
    const char* expected[] = {"/t/comms-serial-by-id-usb-Maker_Cable_1-if00.txt", "/t/comms-pts-3.txt",
                              "/t/comms-udp-10.0.0.5.txt", "/t/comms-ttyS0.txt", "/t/comms-pts-3_.txt"};
    for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(targets.radios[i].tracePath, expected[i]);
}

TEST(FleetResult, JsonTextIsAsciiAndEscaped)
{
    EXPECT_EQ(jsonString("a\"b\\c\r\n\x01\xff"), "\"a\\\"b\\\\c\\u000d\\u000a\\u0001\\u00ff\"");
    EXPECT_EQ(isoUtc(86400000LL + 1234), "1970-01-02T00:00:01.234Z");
}

TEST(FleetResult, ResultsFileThatIsALinkOrFifoIsRefused)
{
    TempDir dir;
    const std::string victim = dir.write("victim", "kept\n");
    const std::string link = dir.file("results.jsonl");
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    EXPECT_NE(appendResultLine(link, "{}"), "");
    EXPECT_EQ(orvane::test::readFile(victim), "kept\n");
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_NE(appendResultLine(fifo, "{}"), "");  // returns at once, never waits for a reader
}

}  // namespace
