// A whole update file through a complete run: the engine and the reply
// parser against the fake link and a scripted radio on the virtual clock.
// The first bytes choose the radio (model, personality slots, wrong echoes,
// falling silent, and with bit 5 of the first byte a script of spoilt
// answers: silence or a wrong echo at chosen packets), the run (update or
// verify, errors ignored, a file for another model, the slot answer); the
// rest is the update file.
//
// What must hold: the run settles within a bounded virtual time (a notice,
// a refusal or a cancelled slot question); a refused file sent nothing but
// the version query; nothing goes to the radio after the run has ended; the
// trace holds every packet the link was given, and the report read back
// from it is the report the run wrote. Once the radio has taken the file,
// the run sends exactly the packets the file asks for, the extended
// addresses under the duplicate rule, each one again only where the radio
// failed to answer it (silence: one more communication retry; a wrong echo:
// one more checksum retry, unless it reads as the echo of the packet before,
// a late answer the run waits past until the time-out; the fourth wrong
// echo for a line gives it up as an error; the eighth silence ends the run), with the run's retry counts
// as those faults make them, and the notice they lead to. A run reported
// successful leaves the radio with the image the file describes.

#include "FuzzSupport.h"
#include "ReferenceDecoder.h"
#include "ReferenceImage.h"
#include "report/TraceReport.h"
#include "support/ScriptedRadio.h"
#include "support/EngineStates.h"

#include <algorithm>
#include <optional>

using namespace orvane;
using namespace orvane::fuzz;
using orvane::test::EngineHarness;
using orvane::test::ScriptedRadio;

namespace {

// 0 is the radio without a model number (its files are the Astor's), then
// every other row's number and one that is not listed.
const std::vector<int>& radioModels()
{
    static const std::vector<int> all = [] {
        std::vector<int> numbers{0};
        numbers.insert(numbers.end(), test::numberedModels().begin(), test::numberedModels().end());
        numbers.push_back(test::UnlistedModel);
        return numbers;
    }();
    return all;
}

int pickModel(ByteReader& in) { return radioModels()[in.below(static_cast<unsigned>(radioModels().size()))]; }
constexpr std::int64_t VirtualLimitMs = 48LL * 3600 * 1000;

int fileModelFor(int radioModel) { return radioModel == 0 ? astorRow().model : radioModel; }

// The file's lines as the run reads them: a byte order mark at the start is
// not part of the first; each ends at LF, CR LF or a CR alone, its line end kept.
std::vector<std::string> splitLines(const std::string& file)
{
    std::vector<std::string> lines;
    std::size_t pos = file.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    while (pos < file.size()) {
        std::size_t end = file.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = file.size();
        else if (file[end] == '\r' && end + 1 < file.size() && file[end + 1] == '\n')
            end += 2;
        else
            end += 1;
        lines.push_back(file.substr(pos, end - pos));
        pos = end;
    }
    return lines;
}

// An 'S' record other than S0, S1, S3 and S7 ends the file once it is sent.
bool endsFile(const std::string& line, const Expected& e)
{
    return line.size() > 1 && line[0] == 'S' && !e.malformed && !e.packets.empty() && line[1] != '3';
}

bool isSuccess(Notice n) { return n == Notice::UpdateDone || n == Notice::VerifyDone; }

// One packet the run owes the radio, in order.
struct Item {
    Bytes packet;
    bool awaited = false;   // the run waits for its answer
    bool fromFile = false;  // not the version query or the start command
    bool start = false;     // the start command
    int lineNumber = 0;
};

// The run's retry and error counts as a packet goes out.
struct Counts {
    int comm = 0;
    int checksum = 0;
    int errors = 0;
    bool operator==(const Counts&) const = default;
};

std::string describe(const Counts& c)
{
    return "comm " + std::to_string(c.comm) + ", checksum " + std::to_string(c.checksum) + ", errors " +
           std::to_string(c.errors);
}

const char* outcomeName(ScriptedRadio::Outcome o)
{
    switch (o) {
    case ScriptedRadio::Outcome::NoAnswer: return "no answer";
    case ScriptedRadio::Outcome::Answered: return "answered";
    case ScriptedRadio::Outcome::Silent: return "silent";
    case ScriptedRadio::Outcome::WrongEcho: return "wrong echo";
    }
    return "?";
}

// The packets of the file's lines, in order: lines the analysis finds send
// nothing, type 02 records follow the duplicate rule, and an S5, S8 or S9
// record is the last. `ctx` holds the mode, the line format's model and the
// personality slot; fileModel is the model the file's name gives.
std::vector<Item> fileItems(const std::string& file, const FlashRun& ctx, int fileModel)
{
    std::vector<Item> items;
    SegmentRule segments;
    LineAnalyser analysis(fileModel, ctx.mode == RunMode::Program, ctx.personalitySlot);
    UpdateFile reading;
    reading.openText(file);
    std::string line;
    int number = 0;
    for (UpdateFile::Read read; (read = reading.readLine(line)) != UpdateFile::Read::End;) {
        ++number;
        if (analysis.take(line, read == UpdateFile::Read::TooLong) != nullptr) continue;
        Expected e = expectedFor(line, ctx);
        segments.apply(e);
        // '#>' text and "UNLOCKBOOT" go out without waiting for an answer.
        const bool awaited =
            !line.empty() && (line[0] != '#' || (line.size() > 1 && (line[1] == 'E' || line[1] == 'G')));
        for (const Bytes& p : e.packets) items.push_back({p, awaited, true, false, number});
        if (endsFile(line, e)) break;
    }
    return items;
}

// The checksum echo a packet awaits: records and 'S' packets.
std::optional<std::uint8_t> echoOf(const Bytes& p)
{
    if (p.size() < 3 || (p[0] != 'B' && p[0] != 'V' && p[0] != 'S')) return std::nullopt;
    return static_cast<std::uint8_t>(p[p.size() - 2]);
}

// The echo the scripted radio gives a packet it answers wrongly on purpose:
// the checksum plus one for records, 'S' and 'A' packets; none (":" alone)
// for 'E' and 'G'.
std::optional<std::uint8_t> wrongEchoOf(const Bytes& p)
{
    if (p.size() < 3 || p[0] == 'E' || p[0] == 'G') return std::nullopt;
    return static_cast<std::uint8_t>(p[p.size() - 2] + 1);
}

// The packet before items[j] whose answer the run awaited, other than
// items[j] itself: the same packet again straight after is its repeat.
std::size_t previousAwaited(const std::vector<Item>& items, std::size_t j)
{
    const Bytes& packet = items[j].packet;
    while (j > 0) {
        --j;
        if (items[j].awaited && items[j].packet != packet) return j;
    }
    return 0;
}

struct Walk {
    bool commFailure = false;  // the faults end the run with the communication failure
    Counts counts;             // at the end
};

// Goes through what was sent beside what was owed and what the radio did
// with each packet. A spoilt answer is owed the same packet again (the
// start command of a radio whose repeat is not "ZZ": the version query,
// and the start command again after it); the counts move as each fault
// makes them.
Walk walkRun(const std::vector<Item>& items, const std::vector<Bytes>& sent,
             const std::vector<ScriptedRadio::Outcome>& outcomes, const std::vector<Counts>& counts,
             bool checked, bool zzRepeat)
{
    using Outcome = ScriptedRadio::Outcome;
    FUZZ_CHECK(outcomes.size() == sent.size() && counts.size() == sent.size(),
               "the radio saw " + std::to_string(outcomes.size()) + " packets, the link got " +
                   std::to_string(sent.size()));
    Walk w;
    std::size_t j = 0;
    bool versionTimer = true;  // runs until the radio first answers anything
    auto advance = [&] {
        ++j;
        // Reading a new line starts its retry counts afresh.
        if (j < items.size() && items[j].fromFile) w.counts.comm = w.counts.checksum = 0;
    };
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const std::string where = " (packet " + std::to_string(i) + ")";
        FUZZ_CHECK(!w.commFailure, "sent after the communication failure: " + hexLower(sent[i]) + where);
        FUZZ_CHECK(j < items.size(), "sent past the file's last packet: " + hexLower(sent[i]) + where);
        const Item& item = items[j];
        const std::string line = item.fromFile ? " of line " + std::to_string(item.lineNumber) : "";
        FUZZ_CHECK(sent[i] == item.packet, "sent " + hexLower(sent[i]) + "where " + hexLower(item.packet) +
                                               line + " was due" + where);
        FUZZ_CHECK(counts[i] == w.counts, "sent with " + describe(counts[i]) + " where the faults give " +
                                              describe(w.counts) + where + line);
        Outcome o = outcomes[i];
        if (!item.awaited) {
            FUZZ_CHECK(o == Outcome::NoAnswer,
                       std::string("the radio answered a packet that awaits nothing: ") + outcomeName(o) +
                           where);
            advance();
            continue;
        }
        if (checked)
            FUZZ_CHECK(o != Outcome::NoAnswer, "the radio cannot read " + hexLower(sent[i]) + line + where);
        if (o == Outcome::Answered) {
            versionTimer = false;
            advance();
            continue;
        }
        if (o == Outcome::WrongEcho) {
            versionTimer = false;
            FUZZ_CHECK(item.fromFile, "a wrong echo to " + hexLower(sent[i]) + where);
            if (!checked) {
                advance();  // any answer moves an unchecked run on
                continue;
            }
            // A wrong echo that reads as the echo of the packet before is a
            // late answer to that one: the run waits on, and times out.
            if (const std::optional<std::uint8_t> wrong = wrongEchoOf(item.packet);
                wrong && j > 0 && echoOf(items[previousAwaited(items, j)].packet) == wrong) {
                o = Outcome::Silent;
            }
        }
        if (o == Outcome::WrongEcho) {
            if (++w.counts.checksum <= 3) continue;  // the same line again
            w.counts.checksum = 0;
            ++w.counts.errors;  // given up
            advance();
            continue;
        }
        // Silent (or, unchecked, not understood). Before the radio has answered
        // anything the version time-out (10 s) runs beside the reply time-out:
        // the second silence in a row (the first, unchecked) meets it.
        if (versionTimer && (!checked || w.counts.comm == 1)) {
            w.commFailure = true;
            continue;
        }
        if (!checked) {
            advance();  // the time-out moves an unchecked run on
            continue;
        }
        if (w.counts.comm > 6) {
            w.commFailure = true;
            continue;
        }
        ++w.counts.comm;
        if (item.start && !zzRepeat) j = 0;  // the radio is asked who it is again
    }
    if (!w.commFailure)
        FUZZ_CHECK(j == items.size(),
                   "the run ended with " + hexLower(j < items.size() ? items[j].packet : "") + "of line " +
                       std::to_string(j < items.size() ? items[j].lineNumber : 0) + " and later ones unsent");
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ByteReader in(data, size);
    const std::uint8_t setup = in.take();
    ScriptedRadio radio;
    radio.model = pickModel(in);
    radio.slots = (setup & 1) != 0;
    radio.wrongEchoes = static_cast<int>(in.below(6));
    radio.framed = true;
    const unsigned silent = in.take();
    radio.silentAfter = silent < 200 ? -1 : static_cast<int>(silent - 200);
    const int otherModel = pickModel(in);
    const bool otherFile = (setup & 2) != 0;
    const bool verify = (setup & 4) != 0;
    const bool ignoreErrors = (setup & 8) != 0;

    EngineHarness h;
    FlashRun& r = EngineStates::run(h.engine);
    std::vector<Counts> counts;  // as each packet went out
    h.setRadio([&](const test::Bytes& p) {
        counts.push_back({r.commRetries, r.checksumRetries, r.totalErrors});
        return radio.answer(p);
    });
    h.view.slotAnswer = static_cast<int>(in.below(9)) - 1;  // -1 .. 7
    h.view.startUnflashableFile = (setup & 16) != 0;
    if ((setup & 32) != 0) {
        // Up to 32 runs of spoilt answers: a gap of packets answered as usual,
        // then 1 to 8 packets in a row with silence (even) or a wrong echo (odd).
        const unsigned runs = in.below(33);
        std::size_t at = 0;
        for (unsigned k = 0; k < runs; ++k) {
            at += in.take();
            const std::uint8_t kind = in.take();
            const auto fault =
                (kind & 1) != 0 ? ScriptedRadio::Fault::WrongEcho : ScriptedRadio::Fault::Silence;
            for (int n = 1 + ((kind >> 1) & 7); n > 0; --n, ++at) {
                if (radio.faults.size() <= at) radio.faults.resize(at + 1, ScriptedRadio::Fault::None);
                radio.faults[at] = fault;
            }
        }
    }
    const std::string file = in.rest();
    const int fileModel = fileModelFor(otherFile ? otherModel : radio.model);
    h.chooseFile(std::to_string(fileModel) + "-fuzz.ruf", file);
    r.ignoreErrors = ignoreErrors ? 1 : 0;
    if (verify)
        h.engine.runVerify();
    else
        h.engine.runUpdate();
    const bool notStarted = !h.view.fileQuestions.empty() && !h.view.startUnflashableFile;
    if (notStarted) {
        // A file the radio cannot take whole, and the operator said no.
        FUZZ_CHECK(h.link.sent.empty() && h.link.opens == 0, "a refused file touched the radio");
        FUZZ_CHECK(!h.engine.fileAnalysis().flashable(), "a clean file was asked about");
        return 0;
    }
    FUZZ_CHECK(h.view.fileQuestions.empty() == h.engine.fileAnalysis().flashable(),
               "the operator was not asked about a file the radio cannot take whole");
    h.runUntilSettled(VirtualLimitMs);

    const bool settled = !h.view.notices.empty() || !h.view.alerts.empty() || r.radioReleased;
    FUZZ_CHECK(settled, "the run neither ended nor failed within " +
                            std::to_string(VirtualLimitMs / 3600000) + " virtual hours; " +
                            std::to_string(h.link.sent.size()) + " packets sent");

    if (std::getenv("ORVANE_FUZZ_VERBOSE") != nullptr) {
        std::fprintf(stderr, "run: %zu packets, notice %s, alerts %zu, released %d, errors %d, failure %d\n",
                     h.link.sent.size(), h.view.notices.empty() ? "none" : noticeName(h.view.notices.front()),
                     h.view.alerts.size(), r.radioReleased ? 1 : 0, r.totalErrors, r.failureFlag);
        for (std::size_t i = 0; i < h.link.sent.size(); ++i)
            std::fprintf(stderr, "  %3zu %-10s %s\n", i,
                         i < radio.outcomes.size() ? outcomeName(radio.outcomes[i]) : "-",
                         hexLower(h.link.sent[i]).c_str());
    }
    const std::vector<test::Bytes> sent = h.link.sent;
    const std::vector<Notice> notices = h.view.notices;
    const bool refused = !h.view.alerts.empty();
    // A communication failure's notice: the failure's own, or the one for a
    // radio nothing was written to (only the version query and the start
    // command went out, and no start command was answered).
    bool touched = false;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const bool start = sent[i] == "ZZ\r" || sent[i] == "XX\r";
        if (!sent[i].empty() && sent[i] != "?V\r" && !start) touched = true;
        if (start && i < radio.outcomes.size() && radio.outcomes[i] == ScriptedRadio::Outcome::Answered)
            touched = true;
    }
    const Notice commFailureNotice = touched ? Notice::CommFailure : Notice::RadioUnchanged;
    const bool ended = !notices.empty() && notices.front() != Notice::CommFailure &&
                       notices.front() != Notice::RadioUnchanged;

    if (!ignoreErrors && refused) {
        for (const test::Bytes& p : sent) FUZZ_CHECK(p == "?V\r", "a refused file sent " + hexLower(p));
    }
    // The file as the chosen slot takes it: records that would land on each
    // other or outside the slot stop the run before the erase, unless the
    // operator goes ahead.
    const bool asksSlot = test::mayAskSlot(radio.model) && radio.slots;
    const int slot = asksSlot ? h.view.slotAnswer : 0;
    std::size_t slotFindings = 0;
    if (slot >= 1 && slot <= 6) {
        UpdateFile slotted;
        slotted.openText(file);
        AnalysisOptions options;
        options.forUpdate = !verify;
        options.slot = slot;
        slotFindings = analyseUpdateFile(slotted, fileModel, options).slotFindingCount;
    }
    const bool identified = !r.versionReply.empty();
    const bool slotRefusal = !ignoreErrors && identified && slot >= 1 && slot <= 6 &&
                             test::mayAskSlot(fileModel) && slotFindings > 0 && !h.view.startUnflashableFile;
    const bool stoppedBeforeErase =
        !ignoreErrors && r.radioReleased && h.engine.outcome() == RunOutcome::CouldNotStart;
    FUZZ_CHECK(stoppedBeforeErase == slotRefusal,
               std::string(slotRefusal ? "a file whose records land on each other in the slot was not stopped"
                                       : "a run stopped before the erase without a reason"));
    if (slotRefusal)
        for (const test::Bytes& p : sent)
            FUZZ_CHECK(p == "?V\r", "sent before a slot refusal: " + hexLower(p));
    if (!ignoreErrors && r.radioReleased && !refused && notices.empty() && !slotRefusal) {
        FUZZ_CHECK(!sent.empty() && sent.back() == "P0\r",
                   "a cancelled slot question did not cancel on the radio");
        for (const test::Bytes& p : sent)
            FUZZ_CHECK(p == "?V\r" || p == "P0\r", "sent with the slot question cancelled: " + hexLower(p));
    }
    const bool started = std::any_of(sent.begin(), sent.end(),
                                     [](const test::Bytes& p) { return p == "ZZ\r" || p == "XX\r"; });
    if (!ignoreErrors && started)
        FUZZ_CHECK(fileModel == fileModelFor(radio.model), "the start command went to another model");

    FUZZ_CHECK(notices.size() <= 1, "a run showed more than one notice");
    const bool success = !notices.empty() && isSuccess(notices.front());
    if (success) {
        FUZZ_CHECK(!ignoreErrors && !r.failureFlag && r.totalErrors == 0, "success with errors counted");
        FUZZ_CHECK(h.engine.fileAnalysis().flashable(), "success with lines the radio did not get");
    }

    // The packets owed, where the radio takes the file: checked, a listed
    // model the file is for and, with slots, a slot chosen; unchecked, any.
    const bool takesFile =
        ignoreErrors || (radio.model != test::UnlistedModel && fileModel == fileModelFor(radio.model) &&
                         (!asksSlot || (slot >= 1 && slot <= 6)) && !slotRefusal);
    const std::vector<std::string> lines = splitLines(file);
    FlashRun ctx;
    ctx.mode = verify ? RunMode::Verify : RunMode::Program;
    ctx.radioModel = ignoreErrors ? fileModel : radio.model;
    ctx.personalitySlot = ignoreErrors ? 0 : slot;
    std::vector<Item> items;
    items.push_back({"?V\r", true, false, false, 0});
    if (!ignoreErrors) items.push_back({radio.model == 0 ? "XX\r" : "ZZ\r", true, false, true, 0});
    const std::vector<Item> ofFile = fileItems(file, ctx, fileModel);
    items.insert(items.end(), ofFile.begin(), ofFile.end());
    // Display text that a radio would take for a packet it answers leaves
    // the radio's answers no longer one to a packet; such files get only the
    // in-order check of a successful run.
    const bool displayTextAnswered = std::any_of(items.begin(), items.end(), [&radio](const Item& item) {
        return !item.awaited && !radio.reply(item.packet).empty();
    });
    if (success) {
        // No bad line, and (however the answers went) every owed packet went
        // out in the file's order.
        for (const std::string& line : lines) {
            const Expected e = expectedFor(line, ctx);
            FUZZ_CHECK(!e.malformed && !e.badChecksum,
                       "success with the bad line \"" + printable(line) + "\"");
            if (endsFile(line, e)) break;
        }
        std::size_t at = 0;
        for (const Item& item : ofFile) {
            while (at < sent.size() && sent[at] != item.packet) ++at;
            FUZZ_CHECK(at < sent.size(), "success without sending " + hexLower(item.packet) + "of line " +
                                             std::to_string(item.lineNumber));
            ++at;
        }
    }
    if (std::getenv("ORVANE_FUZZ_VERBOSE") != nullptr)
        std::fprintf(stderr, "owed packets checked: %s; image checked: %s\n",
                     takesFile && !displayTextAnswered ? "yes" : "no",
                     success && !displayTextAnswered ? "yes" : "no");
    if (takesFile && !displayTextAnswered) {
        const Walk w = walkRun(items, sent, radio.outcomes, counts, !ignoreErrors,
                               test::repeatsStartCommand(radio.model));
        if (w.commFailure) {
            FUZZ_CHECK(notices.size() == 1 && notices.front() == commFailureNotice,
                       "the radio's silences did not end the run with the communication failure");
        } else {
            FUZZ_CHECK(r.totalErrors == w.counts.errors, "the run counts " + std::to_string(r.totalErrors) +
                                                             " errors, the wrong echoes give " +
                                                             std::to_string(w.counts.errors));
            const bool failed = w.counts.errors > 0 || !h.engine.fileAnalysis().flashable();
            const Notice want = ignoreErrors ? Notice::UncheckedDone
                                : verify     ? (failed ? Notice::VerifyMismatch : Notice::VerifyDone)
                                             : (failed ? Notice::UpdateFailed : Notice::UpdateDone);
            FUZZ_CHECK(notices.size() == 1 && notices.front() == want,
                       std::string("the run ended with ") +
                           (notices.empty() ? "no notice" : noticeName(notices[0])) + ", not " +
                           noticeName(want));
        }
    }
    if (success && !displayTextAnswered) {
        // The radio holds what the file describes, whole.
        const std::string difference = imageDifference(
            imageOfFile(lines, slot), imageOfPackets(sent, test::isTextLineModel(radio.model)));
        FUZZ_CHECK(difference.empty(), "the radio's image differs from the file's: " + difference);
    }

    if (ended || refused || r.radioReleased) {
        // Nothing more goes to the radio, and no second notice comes.
        h.loop.advance(10 * 60 * 1000);
        if (std::getenv("ORVANE_FUZZ_VERBOSE") != nullptr)
            for (const std::string& call : h.view.calls) std::fprintf(stderr, "  %s\n", call.c_str());
        FUZZ_CHECK(h.link.sent.size() == sent.size(), "sent after the end: " + hexLower(h.link.sent.back()));
        FUZZ_CHECK(h.view.notices.size() == notices.size(), "a second notice after the end");
    }

    h.engine.closeCommsLog();
    const std::string comms = h.comms();
    checkTrace(comms, h.link.sent);
    if (!comms.empty()) {
        // The report read back from the trace is the one the run wrote:
        // the two come from one stream of lines and must never disagree.
        report::TraceReading reading;
        std::string error;
        FUZZ_CHECK(report::readTrace(h.commsPath, reading, error), "the run's trace is refused: " + error);
        const LinkReport& own = h.engine.linkReport();
        FUZZ_CHECK(reading.hasOwnReport == own.ended(),
                   std::string("the run ") + (own.ended() ? "wrote" : "did not write") +
                       " its report, the trace " + (reading.hasOwnReport ? "holds one" : "holds none"));
        if (reading.hasOwnReport) {
            const std::vector<std::string> ownLines = own.lines();
            const std::vector<std::string> readLines = reading.link.lines();
            std::string both;
            for (const std::string& line : ownLines) both += "\n  run:   " + line;
            for (const std::string& line : readLines) both += "\n  trace: " + line;
            FUZZ_CHECK(readLines == ownLines,
                       "the report read from the trace differs from the run's:" + both);
        }
        if (std::getenv("ORVANE_FUZZ_VERBOSE") != nullptr)
            std::fprintf(stderr, "report read back from the trace: %s\n",
                         reading.hasOwnReport ? "compared" : "the run wrote none");
    }
    return 0;
}
