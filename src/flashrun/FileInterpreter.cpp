// The update-file interpreter: one line in, at most one packet out.

#include "flashrun/FlashEngine.h"
#include "flashrun/LineFormat.h"
#include "flashrun/RecordDecoding.h"
#include "flashrun/RunTexts.h"
#include "flashrun/TextFormat.h"

#include <cstdio>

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

int FlashEngine::interpretNextLine()
{
    FlashRun& r = run_;
    r.replyTimeoutMs = LineReplyTimeoutMs;

    if (r.resendPending == 1 && r.zzPending == 1) {
        r.resendPending = 0;
        sendPacket(ZzCommand, sizeof ZzCommand);
        return ResultSent;
    }
    if (r.resendPending == 1) {
        r.resendPending = 0;
        if (!r.previousLineIsFromThisRun) {
            // Nothing of this run's file has been sent yet: what went
            // unanswered was the version query or the start command.
            sendVersionQuery();
            return ResultSent;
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
            r.busy = 0;
            return ResultEndOfFile;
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
        char status[64];
        std::snprintf(status, sizeof status, texts::LinesProcessedStatus, r.linesProcessed, r.totalDataLines);
        view_.setStatus(0, status);
    }

    r.previousLine = r.lineBuffer;
    r.previousLineNumber = r.lineNumber;
    r.previousLineIsFromThisRun = true;
    return dispatchLine();
}

int FlashEngine::dispatchLine()
{
    const std::string_view line = run_.lineBuffer;
    if (line.empty()) return ResultContinue;
    switch (line[0]) {
    case ':': return interpretRecordLine();
    case 'S': return interpretSRecordLine();
    case ';': {
        std::string text = " ";
        text.append(from(line, 1));
        view_.appendLog(text);
        return ResultContinue;
    }
    case '#': return interpretDirectiveLine();
    default:
        // No known kind (an empty line, say): nothing to send, go on at once.
        return ResultContinue;
    }
}

int FlashEngine::interpretRecordLine()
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
        return ResultSentText;
    }

    const DecodedRecord d = decodeIntelRecord(line, static_cast<std::uint8_t>(r.mode & 0xFF));
    if (d.malformed != nullptr) return reportMalformedLine(d.malformed);
    takeRecord(d);
    if (d.emptyRecord) return ResultContinue;

    if (r.lineChecksum != r.calcChecksum) {
        traceChecksumError(line, r.calcChecksum, r.lineChecksum);
        r.failureFlag = 1;
    }

    switch (r.recordType) {
    case 0x00: break;
    case 0x02:
        if (r.personalitySlot > 0) return ResultContinue;
        r.lastExtAddress = d.extAddress;
        if (r.lastExtAddress == r.currentExtAddress) return ResultContinue;
        r.currentExtAddress = r.lastExtAddress;
        r.packet[0] = 'A';
        r.extAddressSent = 1;
        r.previousLineWasExtAddress = true;
        break;
    default: return ResultContinue;  // 01 end of file and unknown types are not sent
    }
    return sendRecord(d.packetLength);
}

int FlashEngine::interpretSRecordLine()
{
    FlashRun& r = run_;
    const std::string_view line = r.lineBuffer;
    if (line.size() >= 2 && (line[1] == '0' || line[1] == '7')) return ResultContinue;

    r.linesProcessed += 1;
    const DecodedRecord d = decodeSRecord(line);
    if (d.malformed != nullptr) return reportMalformedLine(d.malformed);
    takeRecord(d);
    if (d.emptyRecord) return ResultContinue;

    if (r.lineChecksum != r.calcChecksum) r.failureFlag = 1;

    if (r.recordType == 1) return ResultContinue;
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

int FlashEngine::sendRecord(int packetLength)
{
    sendPacket(run_.packet.data(), packetLength);
    // The radio echoes the checksum as the line has it, right or wrong.
    run_.expectedChecksum = run_.lineChecksum;
    return ResultSent;
}

int FlashEngine::interpretDirectiveLine()
{
    FlashRun& r = run_;
    const std::string_view line = r.lineBuffer;
    const char letter = line.size() > 1 ? line[1] : '\0';
    const bool verify = r.mode == ModeVerify;

    switch (letter) {
    case '>': {
        sendText(from(line, 2));
        const std::uint8_t cr = 0x0D;
        sendPacket(&cr, 1);
        return ResultContinue;
    }
    case 'E': {
        r.linesProcessed += 1;
        if (verify) return ResultContinue;
        r.replyTimeoutMs = EraseReplyTimeoutMs;
        const DirectivePacket p = buildErasePacket(line, r.personalitySlot);
        if (p.malformed != nullptr) return reportMalformedLine(p.malformed);
        sendPacket(p.bytes.data(), p.length);
        return ResultSent;
    }
    case 'G': {
        if (verify) return ResultContinue;
        r.linesProcessed += 1;
        const DirectivePacket p = buildGPacket(line);
        if (p.malformed != nullptr) return reportMalformedLine(p.malformed);
        sendPacket(p.bytes.data(), p.length);
        return ResultSent;
    }
    case 'M': {
        std::string text = texts::RadioUpdateFileFor;
        text.append(from(line, 2));
        text.append("\r\n");
        view_.appendLog(text);
        return ResultContinue;
    }
    case 'U':
        if (verify) return ResultContinue;
        if (line.substr(1, 9) == std::string_view("UNLOCKBOOT").substr(0, 9)) {
            sendPacket(UnlockBoot, sizeof UnlockBoot);
            r.expectedChecksum = 0;
        }
        return ResultContinue;
    case 'V': {
        std::string text = texts::FileFormatVersion;
        text.append(from(line, 5));
        text.append("\r\n");
        view_.appendLog(text);
        return ResultContinue;
    }
    default:
        // A directive this utility does not know: nothing to send, go on at once.
        return ResultContinue;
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
        lineCheck_.emplace(r.fileModel, r.mode == ModeProgram, slot);
        UpdateFile earlier;
        earlier.openShared(runText_ ? runText_ : updateFile_.sharedContents());
        std::string line;
        while (lineCheck_->lines() + 1 < r.lineNumber) {
            const UpdateFile::Read read = earlier.readLine(line);
            if (read == UpdateFile::Read::End) break;
            (void)lineCheck_->take(line, read == UpdateFile::Read::TooLong);
        }
    }
    return lineCheck_->take(r.lineBuffer, tooLong);
}

int FlashEngine::reportFlaggedLine(const LineFinding& finding)
{
    FlashRun& r = run_;
    const std::string_view line = r.lineBuffer;
    if (isDataLine(line)) r.linesProcessed += 1;
    if (lineKindOf(line) == LineKind::Record && !recordsGoAsText(lineFormatModel())) {
        // A record with a wrong checksum keeps its block in the trace.
        const DecodedRecord d = decodeIntelRecord(line, static_cast<std::uint8_t>(r.mode & 0xFF));
        if (d.malformed == nullptr && !d.emptyRecord && d.lineChecksum != d.calcChecksum)
            traceChecksumError(line, d.calcChecksum, d.lineChecksum);
    }
    return reportMalformedLine(finding.reason.c_str());
}

void FlashEngine::traceChecksumError(std::string_view line, std::uint8_t calculated, std::uint8_t written)
{
    if (!commsLog_.isOpen()) return;
    char text[96];
    std::snprintf(text, sizeof text, texts::ChecksumErrorDetail, calculated, written);
    std::string block = texts::ChecksumErrorHead;
    block.append(text);
    block.append("\n");
    block.append(line);
    block.append("\n");
    commsLog_.writeRaw(block);
}

int FlashEngine::lineFormatModel() const { return run_.ignoreErrors == 1 ? run_.fileModel : run_.radioModel; }

int FlashEngine::reportMalformedLine(const char* reason)
{
    FlashRun& r = run_;
    r.failureFlag = 1;
    std::string shown = r.lineBuffer.substr(0, 200);
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
    if (r.lineBuffer.size() > 200) shown.append("...");
    view_.appendLog(formatText(texts::MalformedLineLog, r.lineNumber, reason) + shown + "\r\n");
    commsLog_.traceEvent(texts::UpdateFileSource,
                         formatText(texts::MalformedLineTrace, r.lineNumber, reason) + shown);
    return ResultContinue;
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
