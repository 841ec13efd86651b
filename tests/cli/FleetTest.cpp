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
#include "SignalOnText.h"
#include "support/EngineHarness.h"
#include "support/ScriptedRadio.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <cstring>
#include <map>
#include <set>
#include <sys/file.h>
#include <memory>
#include <sstream>

using namespace orvane;
using namespace orvane::cli;
using orvane::test::Bytes;
using orvane::test::FakeLink;
using orvane::test::ScriptedRadio;
using orvane::test::TempDir;

namespace {

// The update file every FleetBench writes as 720-fw.ruf. The record counts, the SHA-256
// comparisons and the checked-bytes test all depend on this exact text.
const std::string File720 = "#E010203\r\n:0400100001020304E2\r\n:0400200005060708C2\r\n:00000001FF\r\n";

// Builds a scripted radio of the given model. In the first test, silentAfter 2 gives a
// communication failure and wrongEchoes 1000 gives counted errors. The defaults 0 and -1 give the
// radio that succeeds.
ScriptedRadio scripted(int model, int wrongEchoes = 0, int silentAfter = -1)
{
    ScriptedRadio r;
    r.model = model;
    r.wrongEchoes = wrongEchoes;
    r.silentAfter = silentAfter;
    return r;
}

// A parse error or a non-object is reported as a non-fatal failure that shows the line. The caller
// still gets an object, empty in Qt's case, so its own field checks go on and fail visibly instead
// of stopping the test.
QJsonObject parsedLine(const std::string& line)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
    EXPECT_TRUE(doc.isObject()) << line;
    return doc.object();
}

// Splits at '\n' and drops empty lines, so a trailing newline or blank lines add no entry. A '\r'
// before the '\n' would stay part of the line.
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
    // Holds the update file, the settings, results.jsonl and, unless traceDir is set, the
    // per-radio traces named comms-fleet-test-N.txt.
    TempDir dir;
    CliOptions options;
    // Standard output goes through this buffer so a test can arm it to send a signal when given
    // text appears. It is declared before out, which is built from its address.
    SignalOnText outBuffer;
    std::ostream out{&outBuffer};
    std::ostringstream err;
    // Read end of a SignalPipe. At -1, run() installs no interrupt watch.
    int interruptFd = -1;
    // One FakeLink per member, made inside the makeMembers callback. The callback hands out raw
    // pointers, and unique_ptr keeps each link at one address while the vector grows.
    std::vector<std::unique_ptr<FakeLink>> links;
    // Scripts by index: run() pairs radios[i] with links[i].
    std::vector<ScriptedRadio> radios;

    // Names one serial target per script: /dev/fleet-test-0, /dev/fleet-test-1 and so on. The last
    // part of each name gives the trace names the tests expect. The settings file is written
    // empty.
    explicit FleetBench(std::vector<ScriptedRadio> scripts) : radios(std::move(scripts))
    {
        options.command = Command::Update;
        options.file = dir.write("720-fw.ruf", File720);
        options.settingsPath = dir.write("update.ini", "");
        for (std::size_t i = 0; i < radios.size(); ++i)
            options.targets.push_back({RadioTarget::Kind::Serial, "/dev/fleet-test-" + std::to_string(i)});
        options.resultsPath = dir.file("results.jsonl");
    }

    // Keeps the fleet's required order: prepare, then afterPrepare, the interrupt watch, member
    // creation, wiring each link to its radio, beforeRun and the run. Results are copied out
    // whatever the status.
    int run()
    {
        Console console{&out, &err, false, false, -1};
        Fleet fleet(options, console, PollEventLoop::TimeBase::Virtual);
        // A refusal from prepare returns before makeMembers. This is why refusal tests find links
        // empty and no radio set up.
        if (const std::optional<int> refused = fleet.prepare()) return *refused;
        if (afterPrepare) afterPrepare();
        if (interruptFd >= 0) fleet.watchInterrupts(interruptFd);
        fleet.makeMembers([this](const FleetRadio&) {
            links.push_back(std::make_unique<FakeLink>());
            return links.back().get();
        });
        // Radios named by a port list too get a healthy radio of their own.
        if (radios.size() < links.size()) radios.resize(links.size());
        for (std::size_t i = 0; i < links.size(); ++i) {
            FleetMember& member = *fleet.members()[i];
            ScriptedRadio& radio = radios[i];
            PollEventLoop& loop = fleet.loop();
            // Each packet sent on link i is answered by radio i. The answers are posted to the
            // loop instead of being handled inside the send, so the parser gets them on a later
            // turn, after the send has returned.
            links[i]->onSend = [&member, &radio, &loop](const Bytes& packet) {
                for (const Bytes& answer : radio.answer(packet))
                    loop.post([&member, answer] {
                        // The copy carries a trailing zero byte, but the length passed excludes
                        // it. For example, a 12-byte answer is stored in 13 bytes and handed over
                        // with length 12.
                        std::string withZero = answer;
                        withZero.push_back('\0');
                        member.parser().handleReply(reinterpret_cast<const std::uint8_t*>(withZero.data()),
                                                    static_cast<int>(answer.size()));
                    });
            };
        }
        // Runs after the links are wired. A hook that wraps onSend therefore wraps the
        // radio-answering function set above.
        if (beforeRun) beforeRun(fleet);
        const int status = fleet.run();
        // Copied before returning, so tests read outcomes even when the status is a failure.
        results = fleet.results();
        return status;
    }

    [[nodiscard]] std::string outText() const { return outBuffer.str(); }
    // Reads only dir's results.jsonl. Tests that point resultsPath elsewhere read their own file
    // instead.
    [[nodiscard]] std::vector<std::string> resultLines() const
    {
        return linesOf(orvane::test::readFile(dir.file("results.jsonl")));
    }

    std::vector<FleetResult> results;
    // Lets a test change files on disk after prepare has read and checked them but before any
    // radio runs.
    std::function<void()> afterPrepare;     // between the file's check and the runs
    std::function<void(Fleet&)> beforeRun;  // the members are made
};

TEST(Fleet, EachRadioGetsItsOwnOutcomeTraceAndResultAndTheStatusIsTheWorst)
{
    // The four radios are healthy, silent after two packets, flooded with wrong echoes, and of
    // model 740 for a 720 file. Their statuses are succeeded, comm failure, counted errors and
    // refused. In StatusOrder, ExitCommFailure is the worst of these four, so it becomes the
    // fleet's status.
    FleetBench bench({scripted(720), scripted(720, 0, 2), scripted(720, 1000), scripted(740)});
    const int status = bench.run();
    EXPECT_EQ(status, ExitCommFailure) << bench.outText() << bench.err.str();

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
        // Each run opens with the version query. The reply decides the model and whether the radio
        // is refused.
        EXPECT_EQ(bench.links[i]->sent.front(), "?V\r");
        EXPECT_GE(bench.links[i]->closes, 1);
        ASSERT_TRUE(r.trace.has_value());
        // The trace name comes from the port's last part, so each radio gets its own trace beside
        // the update file.
        EXPECT_EQ(*r.trace, bench.dir.file("comms-fleet-test-" + std::to_string(i) + ".txt"));
        const std::string trace = orvane::test::readFile(*r.trace);
        EXPECT_EQ(trace.rfind("Log File Begin", 0), 0u) << trace;
    }
    // The fine radio got the whole file, and its run was not held up by the
    // silent one's time-outs: it ended before the silent one gave up.
    EXPECT_EQ(bench.radios[0].outcomes.size(), bench.links[0]->sent.size());
    // Both times come from the virtual clock. The healthy radio's earlier end shows the members
    // run side by side and not one after another.
    EXPECT_LT(bench.results[0].endedUtcMs, bench.results[1].endedUtcMs);
    EXPECT_NE(
        orvane::test::readFile(*bench.results[0].trace).find("END OF ACTION FailureFlag=0 Total Errors=0"),
        std::string::npos);
    EXPECT_NE(orvane::test::readFile(*bench.results[1].trace).find("[[COMMUNICATION FAILURE "),
              std::string::npos);
    EXPECT_NE(bench.results[3].reason.find("not compatible"), std::string::npos) << bench.results[3].reason;
    // The figures: the file's three data lines (two records and the end;
    // the erase directive is no data line) went to the fine radio with
    // nothing repeated, as its log's closing line counts them; the silent
    // one got its packet eight times; the wrong echoes came four to a line.
    EXPECT_EQ(bench.results[0].records, 3);
    EXPECT_NE(bench.outText().find("fleet-test-0: 3 Lines Processed in"), std::string::npos)
        << bench.outText();
    EXPECT_EQ(bench.results[0].resends, 0);
    EXPECT_EQ(bench.results[0].wrongEchoes, 0);
    // Eight sends of the one packet are the first send plus 7 resends.
    EXPECT_EQ(bench.results[1].resends, 7);
    // The counter reads 8 although the script allows 1000 wrong echoes, and all 3 records still
    // went through.
    EXPECT_EQ(bench.results[2].wrongEchoes, 8);
    EXPECT_EQ(bench.results[2].records, 3);
    EXPECT_EQ(bench.results[3].model, 740);

    // One JSON line per radio in the results file, with the documented fields.
    const std::vector<std::string> lines = linesOf(orvane::test::readFile(bench.dir.file("results.jsonl")));
    ASSERT_EQ(lines.size(), 4u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const QJsonObject o = parsedLine(lines[i]);
        // Every field must be present even when its value is null, for example trace_problem for a
        // radio whose trace was written. So contains() is checked, not the value.
        for (const char* field :
             {"event",       "time",          "ended",        "radio",   "link",         "port",
              "model",       "version_reply", "file",         "sha256",  "mode",         "outcome",
              "exit_status", "records",       "packets",      "resends", "wrong_echoes", "duration_ms",
              "trace",       "reason",        "trace_problem"})
            EXPECT_TRUE(o.contains(QLatin1String(field))) << field << " in " << lines[i];
        EXPECT_EQ(o.value("outcome").toString().toStdString(), expected[i]);
        // A SHA-256 digest written in hex is 64 characters.
        EXPECT_EQ(o.value("sha256").toString().size(), 64);
        EXPECT_EQ(o.value("mode").toString().toStdString(), "update");
    }
    // The healthy radio's reply to the version query is kept as received.
    EXPECT_EQ(parsedLine(lines[0]).value("version_reply").toString().toStdString(), "VER 1234 720");
}

TEST(Fleet, TheModelIsTheOneTheRadioWasIdentifiedAs)
{
    // The Astor sends no model number: its row names it. A number the table
    // does not list is kept as the radio gave it; a silent radio has none.
    FleetBench bench({scripted(0), scripted(720), scripted(999), scripted(720, 0, 0)});
    (void)bench.run();
    // std::nullopt means the result has no model at all, not model 0.
    const std::optional<int> expected[] = {710, 720, 999, std::nullopt};
    ASSERT_EQ(bench.results.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(bench.results[i].model, expected[i]) << i;
    // The spaces make the match a table column of its own, not part of a longer number or name.
    EXPECT_NE(bench.outText().find(" 710 "), std::string::npos) << bench.outText();
}

TEST(Fleet, ResultsAreAppendedNeverWrittenOver)
{
    FleetBench bench({scripted(720)});
    // A line left from an earlier run must stay first, untouched, with the new result after it.
    bench.dir.write("results.jsonl", "{\"kept\":true}\n");
    EXPECT_EQ(bench.run(), ExitSucceeded) << bench.err.str();
    const std::vector<std::string> lines = linesOf(orvane::test::readFile(bench.dir.file("results.jsonl")));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "{\"kept\":true}");
    EXPECT_EQ(parsedLine(lines[1]).value("outcome").toString().toStdString(), "succeeded");
}

TEST(Fleet, JsonOutputIsJsonLinesOnly)
{
    // The 740 radio is refused, so one of two radios succeeds and the status is ExitRefused.
    FleetBench bench({scripted(720), scripted(740)});
    bench.options.json = true;
    EXPECT_EQ(bench.run(), ExitRefused);
    const std::vector<std::string> lines = linesOf(bench.outText());
    ASSERT_FALSE(lines.empty());
    std::map<std::string, int> events;
    // parsedLine fails on any line that is not a JSON object. Counting events over every line of
    // standard output therefore also proves it holds JSON lines only.
    for (const std::string& line : lines) ++events[parsedLine(line).value("event").toString().toStdString()];
    EXPECT_EQ(events["result"], 2);
    EXPECT_EQ(events["summary"], 1);
    EXPECT_GE(events["log"], 1);
    EXPECT_GE(events["message"], 1);  // the refusal and the notice
    // The summary must come last, after every result line.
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
    // The file is one record with a wrong checksum. prepare refuses it, so run() returns before
    // makeMembers. The loop over links below checks nothing when links is empty; the check that
    // links is empty is the one that bites.
    bench.dir.write("720-fw.ruf", ":0400100001020304FF\r\n");  // a checksum error
    EXPECT_EQ(bench.run(), ExitCouldNotStart);
    for (const auto& link : bench.links) EXPECT_TRUE(link->sent.empty());
    EXPECT_TRUE(bench.links.empty()) << "no radio was even set up";
    EXPECT_NE(bench.err.str().find("Not started"), std::string::npos) << bench.err.str();
}

TEST(Fleet, EveryRadioGetsTheBytesThatWereCheckedWhateverTheDiskSaysLater)
{
    FleetBench bench({scripted(720), scripted(720)});
    // Rewrites the update file after prepare checked it. The members must still send the checked
    // bytes and report the checked file's SHA-256.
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
    // j starts at i, so each status is also compared with itself, and worseExitStatus(x, x) must
    // give x.
    for (std::size_t i = 0; i < std::size(order); ++i)
        for (std::size_t j = i; j < std::size(order); ++j) {
            EXPECT_EQ(worseExitStatus(order[i], order[j]), order[j]) << i << "," << j;
            EXPECT_EQ(worseExitStatus(order[j], order[i]), order[j]) << j << "," << i;
        }
}

struct ListCase {
    const char* text;
    std::vector<RadioTarget> expected;
    // A prefix: it is matched with rfind at 0, so the case's text only has to start the error.
    const char* error;  // the start of the error, or nullptr
};

TEST(FleetTargets, PortListsAndDuplicates)
{
    using K = RadioTarget::Kind;
    // The list's lines may hold comments, blank lines, padding and CRLF ends. Serial names and
    // addresses may mix. A relative name such as ttyUSB1 is an error that names its line.
    const ListCase cases[] = {
        {"# bench 3\n/dev/ttyUSB0\n\n  COM2  \r\n10.0.0.5\n",
         {{K::Serial, "/dev/ttyUSB0"}, {K::Serial, "COM2"}, {K::Udp, "10.0.0.5"}},
         nullptr},
        // A byte-order mark at the start, before a radio, a comment or nothing.
        {"\xEF\xBB\xBF/dev/ttyUSB0\r\n10.0.0.5\r\n",
         {{K::Serial, "/dev/ttyUSB0"}, {K::Udp, "10.0.0.5"}},
         nullptr},
        {"\xEF\xBB\xBF"
         "10.0.0.5\n",
         {{K::Udp, "10.0.0.5"}},
         nullptr},
        {"\xEF\xBB\xBF# bench 3\nCOM2\n", {{K::Serial, "COM2"}}, nullptr},
        {"\xEF\xBB\xBF", {}, "no radio named"},
        // Only at the start: elsewhere it is part of a name.
        {"/dev/ttyUSB0\n\xEF\xBB\xBF/dev/ttyUSB1\n",
         {},
         "--port-list L line 2: \xEF\xBB\xBF/dev/ttyUSB1: expected"},
        {"\xEF\xBB", {}, "--port-list L line 1: \xEF\xBB: expected"},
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
        // Each case writes its own list file named L in a fresh folder.
        options.portLists.push_back(dir.write("L", c.text));
        FleetTargets targets = resolveFleetTargets(options, {}, dir.path());
        std::string error = targets.error;
        // Errors name the list by its full path. This swaps dir/L for L so the cases need not know
        // the temp folder. The length dir.path().size() + 2 covers the '/' and the 'L'.
        if (const std::size_t at = error.find(dir.path() + "/L"); at != std::string::npos)
            error.replace(at, dir.path().size() + 2, "L");
        if (c.error) {
            // rfind at position 0 is a starts-with test.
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

// /dev/null and a symbolic link to it name one device node, so the two targets must be refused as
// one radio.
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

// The expected names show the rules: the /dev/ part is dropped and the remaining slashes become
// '-'. A space or '?' becomes '_', so /dev/pts/3? is kept apart from /dev/pts/3. UDP names get a
// udp- prefix, and COM1 is named ttyS0.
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
    // 86400000 ms is exactly one day past the epoch, and 1234 ms more gives 00:00:01.234 on the
    // next day.
    EXPECT_EQ(isoUtc(86400000LL + 1234), "1970-01-02T00:00:01.234Z");
}

TEST(FleetResult, ResultsFileThatIsALinkOrFifoIsRefused)
{
    TempDir dir;
    const std::string victim = dir.write("victim", "kept\n");
    const std::string link = dir.file("results.jsonl");
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    // A non-empty return is the error text. The victim behind the link must be left as it was.
    EXPECT_NE(appendResultLine(link, "{}"), "");
    EXPECT_EQ(orvane::test::readFile(victim), "kept\n");
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The FIFO has no reader.
    EXPECT_NE(appendResultLine(fifo, "{}"), "");  // returns at once, never waits for a reader
}

// What every result line must hold, whatever happened to its radio: real
// times, the file's SHA-256, a documented outcome with its exit status, and
// a reason for any outcome but success.
void expectTruthfulResult(const QJsonObject& o, const std::string& sha256, const std::string& line)
{
    // Each outcome a result line may carry. Any other text fails the check.
    static const std::set<std::string> documented = {
        "succeeded", "counted-errors",  "comm-failure", "refused",     "cancelled",
        "unchecked", "could-not-start", "stalled",      "interrupted", "not-started"};
    const std::string outcome = o.value("outcome").toString().toStdString();
    EXPECT_EQ(documented.count(outcome), 1u) << line;
    EXPECT_EQ(o.value("sha256").toString().toStdString(), sha256) << line;
    // The virtual clock starts on 2026-01-01; the runs here last seconds.
    EXPECT_EQ(o.value("time").toString().left(4), "2026") << line;
    EXPECT_EQ(o.value("ended").toString().left(4), "2026") << line;
    const double duration = o.value("duration_ms").toDouble(-1);
    EXPECT_GE(duration, 0) << line;
    // 600000 ms is ten minutes, far above any run here, so a stamp taken from the wrong clock
    // shows up.
    EXPECT_LT(duration, 600000) << line;
    if (outcome != "succeeded") {
        EXPECT_FALSE(o.value("reason").toString().isEmpty()) << line;
    }
}

// Empty when there are no results. Callers also check the size is 64, so two empty strings cannot
// pass as equal digests.
std::string sha256Of(const FleetBench& bench)
{
    return bench.results.empty() ? std::string() : bench.results.front().sha256;
}

TEST(FleetSignal, PendingBeforeTheStartStartsNoRadio)
{
    FleetBench bench({scripted(720), scripted(720), scripted(720)});
    SignalPipe signal;
    // The signal is already waiting in the pipe when the fleet starts watching it.
    signal.send(SIGINT);
    bench.interruptFd = signal.fds[0];
    // 128 plus the signal number, so SIGINT (2) gives 130, as the closing table states.
    EXPECT_EQ(bench.run(), 128 + SIGINT) << bench.err.str();
    // The members are all made, but none may open its link.
    ASSERT_EQ(bench.links.size(), 3u);
    for (const auto& link : bench.links) {
        EXPECT_EQ(link->opens, 0);
        EXPECT_TRUE(link->sent.empty());
    }
    const std::vector<std::string> lines = bench.resultLines();
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& line : lines) {
        const QJsonObject o = parsedLine(line);
        EXPECT_EQ(o.value("outcome").toString().toStdString(), "not-started") << line;
        EXPECT_EQ(o.value("exit_status").toInt(), 128 + SIGINT) << line;
        EXPECT_EQ(o.value("reason").toString().toStdString(), "stopped by signal 2 (Interrupt)") << line;
        EXPECT_TRUE(o.value("records").isNull()) << line;
        EXPECT_TRUE(o.value("trace").isNull()) << line;
        // A radio that never started has a duration of 0.
        EXPECT_EQ(o.value("duration_ms").toInt(-1), 0) << line;
        expectTruthfulResult(o, sha256Of(bench), line);
    }
    EXPECT_EQ(sha256Of(bench).size(), 64u);
    EXPECT_NE(bench.err.str().find("interrupted before the end of the run"), std::string::npos);
    EXPECT_NE(bench.outText().find("0 of 3 radios succeeded; exit status 130"), std::string::npos)
        << bench.outText();
}

TEST(FleetSignal, DuringTheStartTheRadiosNotYetStartedAreNotStarted)
{
    // The signal comes as the first radio sends its version query: that
    // radio runs and is interrupted; the others are never started.
    FleetBench bench({scripted(720), scripted(720), scripted(720)});
    SignalPipe signal;
    bench.interruptFd = signal.fds[0];
    bench.beforeRun = [&](Fleet&) {
        // Wraps the onSend that run() wired, because beforeRun is called after the wiring.
        auto first = bench.links[0]->onSend;
        bench.links[0]->onSend = [first, &signal](const Bytes& packet) {
            // The signal is sent before the query is passed on, so the radio still answers it. The
            // test requires that nothing after the query reaches the link.
            if (packet == "?V\r") signal.send(SIGTERM);
            first(packet);
        };
    };
    EXPECT_EQ(bench.run(), 128 + SIGTERM) << bench.err.str();
    ASSERT_EQ(bench.results.size(), 3u);
    EXPECT_EQ(bench.results[0].outcome, "interrupted");
    EXPECT_EQ(bench.links[0]->sent.size(), 1u) << "nothing more after the signal";
    for (std::size_t i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bench.results[i].outcome, "not-started");
        EXPECT_EQ(bench.links[i]->opens, 0);
        EXPECT_TRUE(bench.links[i]->sent.empty());
    }
    const std::vector<std::string> lines = bench.resultLines();
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& line : lines) {
        const QJsonObject o = parsedLine(line);
        EXPECT_EQ(o.value("exit_status").toInt(), 128 + SIGTERM) << line;
        EXPECT_EQ(o.value("reason").toString().toStdString(), "stopped by signal 15 (Terminated)") << line;
        expectTruthfulResult(o, sha256Of(bench), line);
    }
    // The start command the version reply asked for was traced, then kept
    // from the radio by the signal; the trace says so.
    const std::string trace = orvane::test::readFile(*bench.results[0].trace);
    const std::string last =
        "[[RUN STOPPED stopped by signal 15 (Terminated); the packet traced last was not sent]]\r\n";
    // Compares the trace's tail with the expected last line. std::min keeps the start at 0 when
    // the trace is shorter than that line.
    EXPECT_EQ(trace.compare(trace.size() - std::min(trace.size(), last.size()), last.size(), last), 0)
        << trace;
}

TEST(FleetSignal, WhileTheFileIsAnalysedNoPortIsOpened)
{
    // The signal comes once the first radio's run has analysed the file,
    // before its port would open: no radio's port opens.
    FleetBench bench({scripted(720), scripted(720)});
    SignalPipe signal;
    bench.interruptFd = signal.fds[0];
    // When text containing this phrase reaches standard output, the buffer writes SIGINT into the
    // pipe's write end.
    bench.outBuffer.arm("SHA-256 of the update file", signal.fds[1], SIGINT);
    EXPECT_EQ(bench.run(), 128 + SIGINT) << bench.err.str();
    EXPECT_TRUE(bench.outBuffer.fired());
    ASSERT_EQ(bench.results.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bench.links[i]->opens, 0);
        EXPECT_TRUE(bench.links[i]->sent.empty());
        EXPECT_EQ(bench.results[i].outcome, "not-started");
        EXPECT_FALSE(bench.results[i].trace.has_value());
    }
}

TEST(FleetSignal, RadiosThatHadEndedKeepTheirOutcome)
{
    // The fine radio is done within the first second; the silent one waits
    // out its time-outs when the signal comes at 3 s.
    FleetBench bench({scripted(720), scripted(720, 0, 2)});
    SignalPipe signal;
    bench.interruptFd = signal.fds[0];
    bench.beforeRun = [&](Fleet& fleet) {
        // Timer 99 fires after 3000 ms of virtual time and stops itself, so the signal is sent
        // once.
        fleet.loop().startTimer(99, 3000, [&] {
            fleet.loop().stopTimer(99);
            signal.send(SIGINT);
        });
    };
    EXPECT_EQ(bench.run(), 128 + SIGINT) << bench.err.str();
    ASSERT_EQ(bench.results.size(), 2u);
    EXPECT_EQ(bench.results[0].outcome, "succeeded");
    EXPECT_EQ(bench.results[0].exitStatus, ExitSucceeded);
    EXPECT_EQ(bench.results[0].reason, "");
    EXPECT_EQ(bench.results[1].outcome, "interrupted");
    EXPECT_EQ(bench.results[1].exitStatus, 128 + SIGINT);
    EXPECT_EQ(bench.results[1].reason, "stopped by signal 2 (Interrupt)");
    // The silent radio's run lasted at least until the signal at 3000 ms.
    EXPECT_GE(bench.results[1].endedUtcMs - bench.results[1].startedUtcMs, 3000);
    const std::string fine = orvane::test::readFile(*bench.results[0].trace);
    EXPECT_EQ(fine.find("RUN STOPPED"), std::string::npos) << fine;
    EXPECT_NE(fine.find("END OF ACTION FailureFlag=0"), std::string::npos) << fine;
    const std::string silent = orvane::test::readFile(*bench.results[1].trace);
    EXPECT_NE(silent.find("[[RUN STOPPED stopped by signal 2 (Interrupt)]]"), std::string::npos) << silent;
    for (const std::string& line : bench.resultLines())
        expectTruthfulResult(parsedLine(line), sha256Of(bench), line);
}

struct KeptFileCase {
    const char* what;
    // Makes the --results path for the bench; returns the file that must stay as it was.
    std::function<std::string(FleetBench&)> resultsPath;
    // Text that must appear on standard error.
    const char* said;
};

TEST(FleetResults, OntoAFileTheFleetKeepsIsRefusedBeforeAnyRadio)
{
    const KeptFileCase cases[] = {
        {"the update file", [](FleetBench& b) { return b.options.file; }, "that is the update file"},
        {"the update file by a hard link",
         [](FleetBench& b) {
             const std::string other = b.dir.file("results.jsonl");
             EXPECT_EQ(::link(b.options.file.c_str(), other.c_str()), 0);
             return other;
         },
         "that is the update file"},
        {"the update file through a linked folder",
         [](FleetBench& b) {
             const std::string folder = b.dir.file("linked");
             EXPECT_EQ(::symlink(b.dir.path().c_str(), folder.c_str()), 0);
             // The path goes through a linked folder and names the update file, so comparing the
             // path text alone would miss it.
             return folder + "/720-fw.ruf";
         },
         "that is the update file"},
        {"the settings file", [](FleetBench& b) { return *b.options.settingsPath; },
         "that is the settings file"},
        {"the port list",
         [](FleetBench& b) {
             const std::string list = b.dir.write("bench.txt", "/dev/fleet-test-listed\n");
             b.options.portLists.push_back(list);
             return list;
         },
         "that is the port list"},
        {"a trace not yet written", [](FleetBench& b) { return b.dir.file("comms-fleet-test-1.txt"); },
         "that is the trace of fleet-test-1"},
        {"a trace left by an earlier run",
         [](FleetBench& b) { return b.dir.write("comms-fleet-test-0.txt", "Log File Begin\r\n"); },
         "that is the trace of fleet-test-0"},
        {"a trace in --trace-dir",
         [](FleetBench& b) {
             ::mkdir(b.dir.file("traces").c_str(), 0700);
             b.options.traceDir = b.dir.file("traces");
             // The .. part makes the text differ from the trace path, but it names the same file.
             return b.dir.file("traces/../traces/comms-fleet-test-0.txt");
         },
         "that is the trace of fleet-test-0"},
    };
    for (const KeptFileCase& c : cases) {
        SCOPED_TRACE(c.what);
        FleetBench bench({scripted(720), scripted(720)});
        const std::string path = c.resultsPath(bench);
        bench.options.resultsPath = path;
        // Recorded before the run: a file that existed must keep its bytes, and a missing one must
        // not be created.
        const bool existed = ::access(path.c_str(), F_OK) == 0;
        const std::string before = existed ? orvane::test::readFile(path) : "";
        EXPECT_EQ(bench.run(), ExitCouldNotStart);
        EXPECT_TRUE(bench.links.empty()) << "no radio was set up";
        EXPECT_NE(bench.err.str().find(c.said), std::string::npos) << bench.err.str();
        if (existed) {
            EXPECT_EQ(orvane::test::readFile(path), before);
        } else {
            EXPECT_NE(::access(path.c_str(), F_OK), 0) << "not even created";
        }
    }
}

struct UnopenableCase {
    const char* what;
    std::function<std::string(TempDir&)> path;
    const char* said;
};

TEST(FleetResults, APathThatCannotBeOpenedForAppendingIsRefusedBeforeAnyRadio)
{
    const UnopenableCase cases[] = {
        {"a symbolic link",
         [](TempDir& d) {
             const std::string link = d.file("results.jsonl");
             EXPECT_EQ(::symlink(d.write("elsewhere.jsonl", "").c_str(), link.c_str()), 0);
             return link;
         },
         "is a symbolic link"},
        {"a dangling symbolic link",
         [](TempDir& d) {
             const std::string link = d.file("results.jsonl");
             EXPECT_EQ(::symlink(d.file("nothing").c_str(), link.c_str()), 0);
             return link;
         },
         "is a symbolic link"},
        {"a missing folder", [](TempDir& d) { return d.file("no-such-folder/results.jsonl"); },
         "No such file or directory"},
        {"a folder", [](TempDir& d) { return d.path(); }, "Is a directory"},
        {"a FIFO",
         [](TempDir& d) {
             EXPECT_EQ(::mkfifo(d.file("fifo").c_str(), 0600), 0);
             return d.file("fifo");
         },
         "not a regular file"},
        {"/dev/stdout", [](TempDir&) { return std::string("/dev/stdout"); }, "is a symbolic link"},
        {"a device", [](TempDir&) { return std::string("/dev/null"); }, "not a regular file"},
    };
    for (const UnopenableCase& c : cases) {
        SCOPED_TRACE(c.what);
        FleetBench bench({scripted(720)});
        bench.options.resultsPath = c.path(bench.dir);
        EXPECT_EQ(bench.run(), ExitCouldNotStart);
        EXPECT_TRUE(bench.links.empty()) << "no radio was set up";
        EXPECT_NE(bench.err.str().find("--results " + *bench.options.resultsPath + ": "), std::string::npos)
            << bench.err.str();
        EXPECT_NE(bench.err.str().find(c.said), std::string::npos) << bench.err.str();
    }
    // A missing file in a folder that is there is made.
    FleetBench bench({scripted(720)});
    bench.options.resultsPath = bench.dir.file("new.jsonl");
    EXPECT_EQ(bench.run(), ExitSucceeded) << bench.err.str();
    EXPECT_EQ(linesOf(orvane::test::readFile(bench.dir.file("new.jsonl"))).size(), 1u);
}

// Holds a per-process file size limit for as long as it lives: writes past it
// fail with EFBIG after writing what fits, as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Saved so the destructor restores the limit and later tests write freely.
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
        // By default a write past the limit raises SIGXFSZ, which ends the process. Ignored, the
        // write fails with EFBIG.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit changes. The hard limit stays as saved, so the destructor can
        // restore the old soft limit.
        limit.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = SIG_DFL;
};

TEST(FleetResults, ALineThatCannotBeWrittenWholeIsCutBackAndTheStatusIsFour)
{
    // The results already hold 32 KiB; the limit lets 100 bytes of the next
    // line in. Every radio succeeds; their results cannot be written.
    const std::string kept = std::string(32 * 1024 - 1, 'x') + "\n";
    {
        FleetBench bench({scripted(720), scripted(720)});
        bench.dir.write("results.jsonl", kept);
        int status;
        {
            // The limit lives only for the run, so reading and checking the file afterwards is not
            // limited.
            FileSizeLimit limit(kept.size() + 100);
            status = bench.run();
        }
        // ExitCouldNotStart is the status 4 the closing table reports, though every radio
        // succeeded.
        EXPECT_EQ(status, ExitCouldNotStart) << bench.err.str();
        for (const FleetResult& r : bench.results) EXPECT_EQ(r.outcome, "succeeded");
        // The 100 bytes that fitted were removed, leaving only whole lines.
        EXPECT_EQ(orvane::test::readFile(bench.dir.file("results.jsonl")), kept) << "cut back to whole lines";
        EXPECT_NE(bench.err.str().find("result of fleet-test-0 not written: "), std::string::npos)
            << bench.err.str();
        EXPECT_NE(bench.outText().find("2 of 2 radios succeeded; exit status 4"), std::string::npos)
            << bench.outText();
    }
}

TEST(FleetResults, ALineIsNeverGluedToALineCutShort)
{
    // A program killed while it wrote left half a line without its end.
    FleetBench bench({scripted(720)});
    // The half line ends without a newline. The new result must start on its own line after it.
    bench.dir.write("results.jsonl", "{\"event\":\"result\",\"radio\":\"ttyUSB");
    EXPECT_EQ(bench.run(), ExitSucceeded) << bench.err.str();
    const std::vector<std::string> lines = bench.resultLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "{\"event\":\"result\",\"radio\":\"ttyUSB");
    EXPECT_EQ(parsedLine(lines[1]).value("outcome").toString().toStdString(), "succeeded");
}

TEST(FleetResults, ALockHeldForeverDelaysALineButNeverLosesIt)
{
    TempDir dir;
    const std::string path = dir.write("results.jsonl", "");
    // The lock is held through another open of the same file, which flock treats apart even in
    // this process.
    const int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    ResultsFile file;
    ASSERT_EQ(file.open(path), "");
    // append must return while the lock is still held, since the holder lets go only afterwards.
    // It returns no error and the line is in the file.
    EXPECT_EQ(file.append("{\"a\":1}", 50), "");
    ::close(holder);
    EXPECT_EQ(orvane::test::readFile(path), "{\"a\":1}\n");
}

TEST(FleetResults, AFailedRunKeepsItsReasonAndItsTraceProblemApart)
{
    // The silent radio's trace cannot be written: a folder stands at its name.
    FleetBench bench({scripted(720), scripted(720, 0, 1)});
    // A folder at the trace's name keeps only radio 1's trace from being written. Radio 0's trace
    // is made as usual.
    ASSERT_EQ(::mkdir(bench.dir.file("comms-fleet-test-1.txt").c_str(), 0700), 0);
    EXPECT_EQ(bench.run(), ExitCommFailure) << bench.err.str();
    ASSERT_EQ(bench.results.size(), 2u);
    const FleetResult& failed = bench.results[1];
    EXPECT_EQ(failed.outcome, "comm-failure");
    EXPECT_NE(failed.reason.find("Communication with the radio has failed"), std::string::npos)
        << failed.reason;
    ASSERT_TRUE(failed.traceProblem.has_value());
    EXPECT_EQ(failed.traceProblem->rfind("trace not written: ", 0), 0u) << *failed.traceProblem;
    EXPECT_FALSE(failed.trace.has_value());
    EXPECT_FALSE(bench.results[0].traceProblem.has_value());
    const std::vector<std::string> lines = bench.resultLines();
    ASSERT_EQ(lines.size(), 2u);
    // A written trace gives a JSON null, not an empty string.
    EXPECT_TRUE(parsedLine(lines[0]).value("trace_problem").isNull()) << lines[0];
    EXPECT_EQ(parsedLine(lines[1]).value("trace_problem").toString().toStdString(), *failed.traceProblem);
}

// A small tmpfs mounted on a folder of the test's own for as long as it
// lives; mounting needs root (or CAP_SYS_ADMIN), without which the tests
// using it are skipped.
class SmallDisk {
public:
    SmallDisk(const std::string& where, std::size_t bytes) : where_(where)
    {
        ::mkdir(where.c_str(), 0700);
        // mode=0700 keeps the mount's root private to the test user. The size is in bytes.
        const std::string size = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("orvane-test", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) == 0)
            mounted_ = true;
        else
            failure_ = std::string("cannot mount a tmpfs (needs root): ") + std::strerror(errno);
    }
    ~SmallDisk()
    {
        // MNT_DETACH detaches at once even if a file on the mount is still open.
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    [[nodiscard]] const std::string& failure() const { return failure_; }
    // Fills the disk with a file until a write fails; its path.
    std::string fill() const
    {
        const std::string filler = where_ + "/filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const std::string block(4096, 'f');
        while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {}
        // What is left may be less than a block.
        while (fd >= 0 && ::write(fd, block.data(), 1) > 0) {}
        if (fd >= 0) ::close(fd);
        return filler;
    }

private:
    std::string where_;
    bool mounted_ = false;
    std::string failure_;
};

TEST(FleetFullDisk, TracesCutByAFullDiskAreFlaggedInTheirResults)
{
    FleetBench bench({scripted(720), scripted(720, 0, 1)});
    // 64 KiB is filled completely before the run, so every trace write fails.
    SmallDisk disk(bench.dir.file("disk"), 64 * 1024);
    if (!disk.failure().empty()) GTEST_SKIP() << disk.failure();
    (void)disk.fill();
    // Both traces go to the full disk.
    bench.options.traceDir = bench.dir.file("disk");
    EXPECT_EQ(bench.run(), ExitCommFailure) << bench.err.str();
    ASSERT_EQ(bench.results.size(), 2u);
    for (const FleetResult& r : bench.results) {
        SCOPED_TRACE(r.radio);
        ASSERT_TRUE(r.traceProblem.has_value());
        EXPECT_NE(r.traceProblem->find("No space left on device"), std::string::npos) << *r.traceProblem;
    }
    // The trace's trouble changes neither the outcome nor the reason.
    EXPECT_EQ(bench.results[0].outcome, "succeeded");
    EXPECT_EQ(bench.results[0].reason, "");
    EXPECT_NE(bench.results[1].reason.find("Communication with the radio has failed"), std::string::npos);
    const std::vector<std::string> lines = bench.resultLines();
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines)
        EXPECT_NE(parsedLine(line).value("trace_problem").toString().toStdString().find("No space left"),
                  std::string::npos)
            << line;
}

TEST(FleetFullDisk, AResultsLineCutByAFullDiskIsTakenBackAndTheNextFleetWritesWholeLines)
{
    TempDir shared;
    SmallDisk disk(shared.file("disk"), 64 * 1024);
    if (!disk.failure().empty()) GTEST_SKIP() << disk.failure();
    const std::string results = shared.file("disk/results.jsonl");
    // The results hold whole lines ending 200 bytes short of a page; once the
    // disk is full, the next line fits only in part.
    const std::string kept = std::string(4096 - 200 - 1, 'k') + "\n";
    orvane::test::writeFile(results, kept);
    const std::string filler = disk.fill();

    FleetBench first({scripted(720)});
    first.options.resultsPath = results;
    // The radio succeeds, but its line cannot be written whole, so the status is
    // ExitCouldNotStart.
    EXPECT_EQ(first.run(), ExitCouldNotStart) << first.err.str();
    ASSERT_EQ(first.results.size(), 1u);
    EXPECT_EQ(first.results[0].outcome, "succeeded");
    EXPECT_NE(first.err.str().find("No space left on device"), std::string::npos) << first.err.str();
    EXPECT_EQ(orvane::test::readFile(results), kept) << "the part that fitted is cut back";

    // Removing the filler frees the disk. The second fleet must then append its two lines after
    // kept, with no piece of the failed line between.
    ASSERT_EQ(::unlink(filler.c_str()), 0);
    FleetBench second({scripted(720), scripted(720)});
    second.options.resultsPath = results;
    EXPECT_EQ(second.run(), ExitSucceeded) << second.err.str();
    const std::vector<std::string> lines = linesOf(orvane::test::readFile(results));
    // One kept line and one line per radio of the second fleet.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0] + "\n", kept);
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(parsedLine(lines[i]).value("outcome").toString().toStdString(), "succeeded") << lines[i];
}

TEST(FleetNames, LongNamesAreNeverCutInTheSummaryOrTheResults)
{
    // A by-id name and a trace folder of more than 200 characters each.
    FleetBench bench({scripted(720)});
    const std::string byId = "/dev/serial/by-id/usb-" + std::string(200, 'M') + "_Cable_Serial-if00";
    bench.options.targets = {{RadioTarget::Kind::Serial, byId}};
    const std::string folder = bench.dir.file(std::string(220, 'd'));
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    bench.options.traceDir = folder;
    EXPECT_EQ(bench.run(), ExitSucceeded) << bench.err.str();
    ASSERT_EQ(bench.results.size(), 1u);
    const FleetResult& r = bench.results[0];
    // The label drops /dev/ and turns the remaining slashes into '-'. This is the rule the
    // trace-name test shows.
    const std::string label = "serial-by-id-usb-" + std::string(200, 'M') + "_Cable_Serial-if00";
    EXPECT_EQ(r.radio, label);
    ASSERT_TRUE(r.trace.has_value());
    EXPECT_EQ(*r.trace, folder + "/comms-" + label + ".txt");
    // The closing table's line for the radio holds its whole label and trace.
    const std::string out = bench.outText();
    // The row starts after a newline, so the match is the start of the label's own row.
    const std::size_t row = out.find("\n" + label + " ");
    ASSERT_NE(row, std::string::npos) << out;
    const std::string line = out.substr(row + 1, out.find('\n', row + 1) - row - 1);
    EXPECT_NE(line.find("succeeded"), std::string::npos) << line;
    // The row must end with the whole trace path, with nothing cut or shortened.
    EXPECT_EQ(line.substr(line.size() - r.trace->size()), *r.trace) << line;
    const QJsonObject o = parsedLine(bench.resultLines().at(0));
    EXPECT_EQ(o.value("trace").toString().toStdString(), *r.trace);
    EXPECT_EQ(o.value("port").toString().toStdString(), byId);
}

}  // namespace
