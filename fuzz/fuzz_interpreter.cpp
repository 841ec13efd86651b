// Update-file lines into the interpreter, one interpretNextLine at a time,
// against the fake link. Every packet is checked against the line's own hex
// digits, decoded here independently of the interpreter: a malformed line
// sends nothing, a record packet is the mode byte (or 'A'), the line's
// bytes and CR, and never longer than a packet can be. Each type 02 record
// goes out or not exactly as the duplicate rule, kept here, says. With the
// resend flag every sent line (or, with the chosen-lines flag, a chosen
// few) is asked for again and must go out byte for byte the same: a
// repeated 'A' line goes out again, and a repeated data line does not change
// whether the next type 02 record is sent. Lines the analysis finds go out
// not at all, and every line the reference decoder finds malformed or
// wrongly summed must be among them; so must, with a personality slot, every
// data record that would land on bytes a record sent before holds, or past
// the slot's 64 KiB.

#include "FuzzSupport.h"
#include "ReferenceDecoder.h"
#include "flashrun/FileAnalysis.h"
#include "flashrun/RecordDecoding.h"
#include "support/EngineHarness.h"
#include "support/EngineStates.h"

using namespace orvane;
using namespace orvane::fuzz;
using orvane::test::EngineHarness;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ByteReader in(data, size);
    const std::uint8_t setup = in.take();
    const int model = models()[in.below(static_cast<unsigned>(models().size()))];
    const int slotChoice = static_cast<int>(in.below(8)) - 1;  // -1 .. 6
    const bool resendEach = (setup & 4) != 0;
    // Bit 3: only the lines whose number, taken modulo 4, is set in bits 4-7 are repeated.
    const bool resendChosen = (setup & 8) != 0;
    auto repeated = [&](int lineNumber) {
        return resendEach || (resendChosen && ((setup >> (4 + lineNumber % 4)) & 1) != 0);
    };

    EngineHarness h;
    h.view.startUnflashableFile = true;  // the operator goes ahead with whatever the analysis finds
    const int nameModel = model == 0 ? 720 : model;
    const std::string fileText = in.rest();
    h.chooseFile(std::to_string(nameModel) + "-fuzz.ruf", fileText);
    FlashRun& r = EngineStates::run(h.engine);
    r.ignoreErrors = (setup >> 1) & 1;
    if (setup & 1)
        h.engine.runVerify();
    else
        h.engine.runUpdate();
    FUZZ_CHECK(h.link.sent.size() == 1 && h.link.sent[0] == "?V\r",
               "the run does not start with the version query");
    r.radioModel = model;
    r.personalitySlot = slotChoice;

    // The analysis line by line, beside the run, as the slot takes the file.
    UpdateFile reading;
    reading.openText(fileText);
    LineAnalyser analysis(nameModel, (setup & 1) == 0, slotChoice);
    const bool slotted = slotChoice >= 1 && slotChoice <= 6 && !isTextModel(model);
    std::vector<bool> slotTaken(slotted ? 0x10000 : 0, false);

    SegmentRule segments;
    const std::size_t maxCalls = size + 4;
    for (std::size_t call = 0;; ++call) {
        FUZZ_CHECK(call <= maxCalls, "the interpreter does not reach the end of the file");
        const std::size_t before = h.link.sent.size();
        const bool failureBefore = r.failureFlag;
        const LineResult result = h.engine.interpretNextLine();
        FUZZ_CHECK(result == LineResult::EndOfFile || result == LineResult::Sent ||
                       result == LineResult::Continue || result == LineResult::SentText,
                   "result " + std::to_string(static_cast<int>(result)));
        const std::vector<Bytes> got(h.link.sent.begin() + static_cast<std::ptrdiff_t>(before),
                                     h.link.sent.end());
        if (result == LineResult::EndOfFile) {
            FUZZ_CHECK(got.empty(), "a packet at the end of the file");
            break;
        }
        const std::string line = r.lineBuffer;
        Expected e = expectedFor(line, r);
        const std::string where = " for line \"" + printable(line) + "\"";

        if (e.malformed) FUZZ_CHECK(r.failureFlag, "a malformed line passes" + where);
        if (e.badChecksum) FUZZ_CHECK(r.failureFlag, "a checksum error passes" + where);
        std::string analysed;
        const UpdateFile::Read read = reading.readLine(analysed);
        FUZZ_CHECK(read != UpdateFile::Read::End && analysed == line, "the run read another line" + where);
        const bool flagged = analysis.take(analysed, read == UpdateFile::Read::TooLong) != nullptr;
        if (e.malformed || e.badChecksum) FUZZ_CHECK(flagged, "the file analysis misses a bad line" + where);
        // A data record's offset and length as a slot takes it.
        std::size_t slotFirst = 0, slotCount = 0;
        if (slotted && !e.malformed && line[0] == ':' && !e.packets.empty() && e.extAddress < 0 &&
            e.packets[0].size() > 7) {
            slotCount = e.packets[0].size() - 7;
            slotFirst = static_cast<std::uint8_t>(e.packets[0][2]) * 256u +
                        static_cast<std::uint8_t>(e.packets[0][3]);
            bool clash = slotFirst + slotCount > slotTaken.size();
            for (std::size_t at = slotFirst; !clash && at < slotFirst + slotCount; ++at)
                clash = slotTaken[at];
            if (clash)
                FUZZ_CHECK(flagged, "a record that lands on another in the slot, or past it, passes" + where);
        }
        if (flagged) {
            FUZZ_CHECK(got.empty() && result == LineResult::Continue,
                       "a line the analysis found was sent" + where);
            FUZZ_CHECK(r.failureFlag, "a line the analysis found passes" + where);
            continue;
        }
        FUZZ_CHECK(r.failureFlag == failureBefore, "a good line fails" + where);
        for (std::size_t at = slotFirst; at < slotFirst + slotCount; ++at) slotTaken[at] = true;

        const int inEffect = segments.inEffect();
        segments.apply(e);
        std::string gotText;
        for (const Bytes& p : got) gotText += hexLower(p) + "| ";
        if (e.extAddress >= 0) {
            char rule[96];
            std::snprintf(rule, sizeof rule, " (type 02 value %04X, %04X in effect)", e.extAddress, inEffect);
            FUZZ_CHECK(got == e.packets, "got " + gotText + where + rule);
        } else {
            FUZZ_CHECK(got == e.packets, "got " + gotText + where);
        }
        for (const Bytes& p : got) {
            if (isBinary(line, r.radioModel))
                FUZZ_CHECK(p.size() <= static_cast<std::size_t>(PacketCapacity), "packet too long" + where);
        }
        const bool sent = result == LineResult::Sent || result == LineResult::SentText;
        // '#>' text and "UNLOCKBOOT" go out without waiting for a reply.
        const bool awaitsReply =
            !got.empty() && (line[0] != '#' || (line.size() > 1 && (line[1] == 'E' || line[1] == 'G')));
        FUZZ_CHECK(sent == awaitsReply, "result " + std::to_string(static_cast<int>(result)) + where);

        if (sent && repeated(r.lineNumber)) {
            // No echo came: the same line goes again, byte for byte.
            r.resendPending = 1;
            const std::size_t again = h.link.sent.size();
            const LineResult resent = h.engine.interpretNextLine();
            FUZZ_CHECK(resent == result,
                       "the resend gives result " + std::to_string(static_cast<int>(resent)) + where);
            const std::vector<Bytes> repeat(h.link.sent.begin() + static_cast<std::ptrdiff_t>(again),
                                            h.link.sent.end());
            FUZZ_CHECK(repeat == got, "the resend differs" + where);
        }
    }

    h.engine.closeCommsLog();
    checkTrace(h.comms(), h.link.sent);
    return 0;
}
