// The update-file interpreter: one line in, at most one packet out.

#include "flashrun/FlashEngine.h"
#include "flashrun/LineFormat.h"
#include "flashrun/RecordDecoding.h"
#include "flashrun/RunTexts.h"
#include "flashrun/TextFormat.h"

namespace orvane {

namespace {

const std::uint8_t ZzCommand[] = {'Z', 'Z', '\r'};
const std::uint8_t VersionQuery[] = {'?', 'V', '\r'};
const std::uint8_t UnlockBoot[] = {'U', 'N', 'L', 'O', 'C', 'K', 'B', 'O', 'O', 'T', '\r'};

std::string_view from(std::string_view line, std::size_t pos)
{
    return pos < line.size() ? line.substr(pos) : "";
}

}  // namespace

LineResult FlashEngine::interpretNextLine()
{
    FlashRun& r = run_;
    r.replyTimeoutMs = LineReplyTimeoutMs;

    if (r.resendPending == 1 && r.zzPending == 1) {
        r.resendPending = 0;
        sendPacket(ZzCommand, sizeof ZzCommand);
        return LineResult::Sent;
    }
    if (r.resendPending == 1) {
        r.resendPending = 0;
        if (!r.previousLineIsFromThisRun) {
            // Nothing of this run's file has been sent yet: what went
            // unanswered was the version query or the start command.
            sendVersionQuery();
            return LineResult::Sent;
        }
        r.lineBuffer = r.previousLine;
        r.lineNumber = r.previousLineNumber;
        r.linesProcessed -= 1;
        // Only a repeat of the extended-address record itself goes out again
        // past the duplicate rule; a repeated data record leaves the bank the
        // following records go to as it is.
        if (r.extAddressSent && r.previousLineWasExtAddress) r.currentExtAddress = 1 - r.lastExtAddress;
    } else {
        const UpdateFile::Read read = updateFile_.readLine(r.lineBuffer);
        if (read == UpdateFile::Read::End) {
            view_.appendLog(texts::EndOfCodeProcessing);
            r.busy = false;
            return LineResult::EndOfFile;
        }
        ++r.lineNumber;
        r.checksumRetries = 0;
        r.commRetries = 0;
        r.previousLineWasExtAddress = false;
        if (const LineFinding* finding = checkReadLine(read == UpdateFile::Read::TooLong)) {
            r.previousLine = r.lineBuffer;
            r.previousLineNumber = r.lineNumber;
            return reportFlaggedLine(*finding);
        }
    }

    if (static_cast<unsigned>(r.linesProcessed) <= 50 || r.linesProcessed % 10 == 0) {
        view_.showLineProgress(formatText(texts::LinesProcessedStatus, r.linesProcessed, r.totalDataLines),
                               LineProgress{r.linesProcessed, r.totalDataLines});
    }

    r.previousLine = r.lineBuffer;
    r.previousLineNumber = r.lineNumber;
    r.previousLineIsFromThisRun = true;
    return dispatchLine();
}

LineResult FlashEngine::dispatchLine()
{
    const std::string_view line = run_.lineBuffer;
    if (line.empty()) return LineResult::Continue;
    switch (line[0]) {
    case ':': return interpretRecordLine();
    case 'S': return interpretSRecordLine();
    case ';': {
        std::string text = " ";
        text.append(from(line, 1));
        view_.appendLog(text);
        return LineResult::Continue;
    }
    case '#': return interpretDirectiveLine();
    default:
        // No known kind (an empty line, say): nothing to send, go on at once.
        return LineResult::Continue;
    }
}

LineResult FlashEngine::interpretRecordLine()
{
    FlashRun& r = run_;
    const std::string_view line = r.lineBuffer;
    r.linesProcessed += 1;

    if (recordsGoAsText(lineFormatModel())) {
        // A text line always ends in CR LF, whatever line end the file has;
        // the models that take it without lose the LF when it is sent.
        std::string text(line);
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
        text += "\r\n";
        sendText(text);
        return LineResult::SentText;
    }

    const DecodedRecord d = decodeIntelRecord(line, modeByte(r.mode));
    if (d.malformed != nullptr) return reportMalformedLine(d.malformed);
    takeRecord(d);
    if (d.emptyRecord) return LineResult::Continue;

    if (r.lineChecksum != r.calcChecksum) {
        traceChecksumError(line, r.calcChecksum, r.lineChecksum);
        r.failureFlag = true;
    }

    switch (r.recordType) {
    case 0x00: break;
    case 0x02:
        if (r.personalitySlot > 0) return LineResult::Continue;
        r.lastExtAddress = d.extAddress;
        if (r.lastExtAddress == r.currentExtAddress) return LineResult::Continue;
        r.currentExtAddress = r.lastExtAddress;
        r.packet[0] = 'A';
        r.extAddressSent = 1;
        r.previousLineWasExtAddress = true;
        break;
    default: return LineResult::Continue;  // 01 end of file and unknown types are not sent
    }
    return sendRecord(d.packetLength);
}

LineResult FlashEngine::interpretSRecordLine()
{
    FlashRun& r = run_;
    const std::string_view line = r.lineBuffer;
    if (line.size() >= 2 && (line[1] == '0' || line[1] == '7')) return LineResult::Continue;

    r.linesProcessed += 1;
    const DecodedRecord d = decodeSRecord(line);
    if (d.malformed != nullptr) return reportMalformedLine(d.malformed);
    takeRecord(d);
    if (d.emptyRecord) return LineResult::Continue;

    if (r.lineChecksum != r.calcChecksum) r.failureFlag = true;

    if (r.recordType == 1) return LineResult::Continue;
    if (r.recordType != 3) {
        // A termination record: send it, and the next line request ends the run.
        updateFile_.close();
    }
    return sendRecord(d.packetLength);
}

void FlashEngine::takeRecord(const DecodedRecord& d)
{
    FlashRun& r = run_;
    r.recordByteCount = static_cast<std::int8_t>(d.byteCount);
    r.recordType = d.recordType;
    if (d.emptyRecord) return;
    r.packet = d.packet;
    r.calcChecksum = d.calcChecksum;
    r.lineChecksum = d.lineChecksum;
}

LineResult FlashEngine::sendRecord(int packetLength)
{
    sendPacket(run_.packet.data(), packetLength);
    // The radio echoes the checksum as the line has it, right or wrong.
    run_.expectedChecksum = run_.lineChecksum;
    return LineResult::Sent;
}

LineResult FlashEngine::interpretDirectiveLine()
{
    FlashRun& r = run_;
    const std::string_view line = r.lineBuffer;
    const char letter = line.size() > 1 ? line[1] : '\0';
    const bool verify = r.mode == RunMode::Verify;

    switch (letter) {
    case '>': {
        sendText(from(line, 2));
        const std::uint8_t cr = 0x0D;
        sendPacket(&cr, 1);
        return LineResult::Continue;
    }
    case 'E': {
        r.linesProcessed += 1;
        if (verify) return LineResult::Continue;
        r.replyTimeoutMs = EraseReplyTimeoutMs;
        const DirectivePacket p = buildErasePacket(line, r.personalitySlot);
        if (p.malformed != nullptr) return reportMalformedLine(p.malformed);
        sendPacket(p.bytes.data(), p.length);
        return LineResult::Sent;
    }
    case 'G': {
        if (verify) return LineResult::Continue;
        r.linesProcessed += 1;
        const DirectivePacket p = buildGPacket(line);
        if (p.malformed != nullptr) return reportMalformedLine(p.malformed);
        sendPacket(p.bytes.data(), p.length);
        return LineResult::Sent;
    }
    case 'M': {
        std::string text = texts::RadioUpdateFileFor;
        text.append(from(line, 2));
        text.append("\r\n");
        view_.appendLog(text);
        return LineResult::Continue;
    }
    case 'U':
        if (verify) return LineResult::Continue;
        if (line.substr(1, 9) == std::string_view("UNLOCKBOOT").substr(0, 9)) {
            sendPacket(UnlockBoot, sizeof UnlockBoot);
            r.expectedChecksum = 0;
        }
        return LineResult::Continue;
    case 'V': {
        std::string text = texts::FileFormatVersion;
        text.append(from(line, 5));
        text.append("\r\n");
        view_.appendLog(text);
        return LineResult::Continue;
    }
    default:
        // A directive this utility does not know: nothing to send, go on at once.
        return LineResult::Continue;
    }
}

const LineFinding* FlashEngine::checkReadLine(bool tooLong)
{
    FlashRun& r = run_;
    const int slot = r.personalitySlot >= FirstPersonalitySlot && r.personalitySlot <= LastPersonalitySlot
                         ? r.personalitySlot
                         : 0;
    if (!lineCheck_ || lineCheck_->slot() != slot || lineCheck_->lines() + 1 != r.lineNumber) {
        // The slot changes what the lines before mean too (a version reply
        // in the middle of a run asks for the slot again): they are taken
        // again as the new slot takes them.
        lineCheck_.emplace(r.fileModel, r.mode == RunMode::Program, slot);
        UpdateFile earlier;
        earlier.openShared(runText_ ? runText_ : updateFile_.sharedContents());
        std::string line;
        while (lineCheck_->lines() + 1 < r.lineNumber) {
            const UpdateFile::Read read = earlier.readLine(line);
            if (read == UpdateFile::Read::End) break;
            // Lines already sent or reported: only the state they leave counts.
            (void)lineCheck_->take(line, read == UpdateFile::Read::TooLong);
        }
    }
    return lineCheck_->take(r.lineBuffer, tooLong);
}

LineResult FlashEngine::reportFlaggedLine(const LineFinding& finding)
{
    FlashRun& r = run_;
    const std::string_view line = r.lineBuffer;
    if (isDataLine(line)) r.linesProcessed += 1;
    if (lineKindOf(line) == LineKind::Record && !recordsGoAsText(lineFormatModel())) {
        // A record with a wrong checksum keeps its block in the trace.
        const DecodedRecord d = decodeIntelRecord(line, modeByte(r.mode));
        if (d.malformed == nullptr && !d.emptyRecord && d.lineChecksum != d.calcChecksum)
            traceChecksumError(line, d.calcChecksum, d.lineChecksum);
    }
    return reportMalformedLine(finding.reason.c_str());
}

void FlashEngine::traceChecksumError(std::string_view line, std::uint8_t calculated, std::uint8_t written)
{
    if (!commsLog_.isOpen()) return;
    std::string block = texts::ChecksumErrorHead;
    block.append(formatText(texts::ChecksumErrorDetail, calculated, written));
    block.append("\n");
    block.append(line);
    block.append("\n");
    commsLog_.writeRaw(block);
}

int FlashEngine::lineFormatModel() const { return run_.ignoreErrors == 1 ? run_.fileModel : run_.radioModel; }

LineResult FlashEngine::reportMalformedLine(const char* reason)
{
    FlashRun& r = run_;
    r.failureFlag = true;
    std::string shown = r.lineBuffer.substr(0, 200);
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
    if (r.lineBuffer.size() > 200) shown.append("...");
    view_.appendLog(formatText(texts::MalformedLineLog, r.lineNumber, reason) + shown + "\r\n");
    commsLog_.traceEvent(texts::UpdateFileSource,
                         formatText(texts::MalformedLineTrace, r.lineNumber, reason) + shown);
    return LineResult::Continue;
}

void FlashEngine::sendText(std::string_view text)
{
    sendPacket(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<int>(text.size()),
               PacketKind::Text);
}

void FlashEngine::sendVersionQuery()
{
    run_.partialVersionReply.clear();  // a new query gets a new reply
    sendPacket(VersionQuery, sizeof VersionQuery);
}

}  // namespace orvane
