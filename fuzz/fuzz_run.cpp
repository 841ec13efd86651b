// A whole update file through a complete run: the engine and the reply
// parser against the fake link and a scripted radio on the virtual clock.
// The first bytes choose the radio (model, personality slots, wrong echoes,
// falling silent), the run (update or verify, errors ignored, a file for
// another model, the slot answer); the rest is the update file.
//
// What must hold: the run settles within a bounded virtual time (a notice,
// a refusal or a cancelled slot question); a run reported as successful
// sent every packet of the file, in order, and the file had no malformed
// line and no checksum error; a refused file sent nothing but the version
// query; nothing goes to the radio after the run has ended; the trace holds
// every packet the link was given.

#include "FuzzSupport.h"
#include "ReferenceDecoder.h"
#include "support/ScriptedRadio.h"

#include <algorithm>

using namespace orvane;
using namespace orvane::fuzz;
using orvane::test::EngineHarness;
using orvane::test::ScriptedRadio;

namespace
{

// 0 is the radio without a model number (its files are 710's); 999 is not listed.
constexpr int RadioModels[] = {0, 720, 730, 740, 750, 760, 770, 771, 780, 790, 810, 820, 999};
constexpr std::int64_t VirtualLimitMs = 48LL * 3600 * 1000;

int fileModelFor(int radioModel)
{
    return radioModel == 0 ? 710 : radioModel;
}

// The file's lines as the run reads them: each ends at LF, CR LF or a CR
// alone, its line end kept.
std::vector<std::string> splitLines(const std::string& file)
{
    std::vector<std::string> lines;
    std::size_t pos = 0;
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

bool isSuccess(Notice n)
{
    return n == Notice::UpdateDone || n == Notice::VerifyDone;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ByteReader in(data, size);
    const std::uint8_t setup = in.take();
    ScriptedRadio radio;
    radio.model = RadioModels[in.below(std::size(RadioModels))];
    radio.slots = (setup & 1) != 0;
    radio.wrongEchoes = static_cast<int>(in.below(6));
    const unsigned silent = in.take();
    radio.silentAfter = silent < 200 ? -1 : static_cast<int>(silent - 200);
    const int otherModel = RadioModels[in.below(std::size(RadioModels))];
    const bool otherFile = (setup & 2) != 0;
    const bool verify = (setup & 4) != 0;
    const bool ignoreErrors = (setup & 8) != 0;

    EngineHarness h;
    attach(h, radio);
    h.view.slotAnswer = static_cast<int>(in.below(9)) - 1; // -1 .. 7
    h.view.startUnflashableFile = (setup & 16) != 0;
    const std::string file = in.rest();
    const int fileModel = fileModelFor(otherFile ? otherModel : radio.model);
    h.chooseFile(std::to_string(fileModel) + "-fuzz.ruf", file);
    FlashRun& r = h.engine.run();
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

    if (std::getenv("ORVANE_FUZZ_VERBOSE") != nullptr)
        std::fprintf(stderr, "run: %zu packets, notice %s, alerts %zu, released %d, errors %d, failure %d\n",
                     h.link.sent.size(), h.view.notices.empty() ? "none" : noticeName(h.view.notices.front()),
                     h.view.alerts.size(), r.radioReleased ? 1 : 0, r.totalErrors, r.failureFlag);
    const std::vector<test::Bytes> sent = h.link.sent;
    const std::vector<Notice> notices = h.view.notices;
    const bool refused = !h.view.alerts.empty();
    const bool ended = !notices.empty() && notices.front() != Notice::CommFailure;

    if (!ignoreErrors && refused) {
        for (const test::Bytes& p : sent)
            FUZZ_CHECK(p == "?V\r", "a refused file sent " + hexLower(p));
    }
    if (!ignoreErrors && r.radioReleased && !refused && notices.empty()) {
        FUZZ_CHECK(!sent.empty() && sent.back() == "P0\r",
                   "a cancelled slot question did not cancel on the radio");
        for (const test::Bytes& p : sent)
            FUZZ_CHECK(p == "?V\r" || p == "P0\r", "sent with the slot question cancelled: " + hexLower(p));
    }
    const bool started = std::any_of(sent.begin(), sent.end(),
                                     [](const test::Bytes& p) { return p == "ZZ\r" || p == "XX\r"; });
    if (!ignoreErrors && started)
        FUZZ_CHECK(fileModel == (radio.model == 0 ? 710 : radio.model),
                   "the start command went to another model");

    FUZZ_CHECK(notices.size() <= 1, "a run showed more than one notice");
    if (!notices.empty() && isSuccess(notices.front())) {
        FUZZ_CHECK(!ignoreErrors && r.failureFlag == 0 && r.totalErrors == 0, "success with errors counted");
        FUZZ_CHECK(h.engine.fileAnalysis().flashable(), "success with lines the radio did not get");
        // Every packet of the file reached the radio, in the file's order.
        std::size_t at = 0;
        for (const std::string& line : splitLines(file)) {
            const Expected e = expectedFor(line, r);
            FUZZ_CHECK(!e.malformed && !e.badChecksum,
                       "success with the bad line \"" + printable(line) + "\"");
            if (!e.optional) {
                for (const test::Bytes& p : e.packets) {
                    while (at < sent.size() && sent[at] != p)
                        ++at;
                    FUZZ_CHECK(at < sent.size(), "success without sending " + hexLower(p) + " of line \"" +
                                                     printable(line) + "\"");
                    ++at;
                }
            }
            if (endsFile(line, e)) break;
        }
    }

    if (ended || refused || r.radioReleased) {
        // Nothing more goes to the radio, and no second notice comes.
        h.loop.advance(10 * 60 * 1000);
        if (std::getenv("ORVANE_FUZZ_VERBOSE") != nullptr)
            for (const std::string& call : h.view.calls)
                std::fprintf(stderr, "  %s\n", call.c_str());
        FUZZ_CHECK(h.link.sent.size() == sent.size(), "sent after the end: " + hexLower(h.link.sent.back()));
        FUZZ_CHECK(h.view.notices.size() == notices.size(), "a second notice after the end");
    }

    h.engine.closeCommsLog();
    checkTrace(h.comms(), h.link.sent);
    return 0;
}
