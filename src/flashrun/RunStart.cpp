// The run commands and run start: choose the file, count its data lines,
// open the link and the trace, send the version query.

#include "core/ModelTable.h"
#include "flashrun/FlashEngine.h"
#include "flashrun/LineFormat.h"
#include "flashrun/RunTexts.h"
#include "flashrun/TextFormat.h"

#include <cstdlib>
#include <utility>

namespace orvane {

FlashEngine::FlashEngine(OperatorView& view, WindowServices& window, LinkOperations& link,
                         const Settings& settings, const Clock& clock)
    : view_(view), window_(window), link_(link), settings_(settings), clock_(clock), commsLog_(clock)
{
    commsLog_.setListener(&reportFeed_);
}

void FlashEngine::runUpdate()
{
    startRunCommand(RunMode::Program, texts::ProgramFlashStatus, texts::ProgramModeLog);
}

void FlashEngine::runVerify()
{
    startRunCommand(RunMode::Verify, texts::VerifyFlashStatus, texts::VerifyModeLog);
    view_.setStatus(2, "");
}

void FlashEngine::startRunCommand(RunMode mode, const char* statusText, const char* logText)
{
    run_.checksumRetries = 0;
    run_.totalErrors = 0;
    run_.failureFlag = false;
    run_.mode = mode;
    view_.setStatus(2, statusText);
    view_.appendLog(logText);
    startRun();
}

void FlashEngine::startRun()
{
    FlashRun& r = run_;
    outcome_ = RunOutcome::CouldNotStart;  // until the version query goes out
    // A start still waiting for its link is replaced, its lookup given up.
    giveUpPendingStart();
    r.fileTitle.clear();
    view_.clearLog();
    // No radio is identified in this run yet: the last run's must not stay.
    view_.setStatus(1, "");

    const std::optional<ChosenFile> chosen = view_.chooseUpdateFile();
    if (!chosen) {
        view_.setStatus(2, "");  // no run goes on in that mode
        return;
    }

    if (r.ignoreErrors == 1)
        view_.appendLog(ignoreNotice_.empty() ? std::string(texts::IgnoreSwitchNotice) : ignoreNotice_);

    r.fileTitle = chosen->name.substr(0, 3);
    r.fileModel = modelFromFileName(r.fileTitle);

    std::string head = texts::UpdateFileHead;
    head.append(chosen->path);
    head.append("\r\n\r\n");
    view_.appendLog(head);
    if (r.mode == RunMode::Verify) view_.appendLog(texts::BeingVerified);
    if (r.mode == RunMode::Program) view_.appendLog(texts::BeingUpdated);
    view_.appendLog("\r\n\r\n");

    r.zzPending = 0;
    r.currentExtAddress = ExtAddressStart;
    r.lastExtAddress = LastExtAddressStart;

    // The file is read once, here: what is counted, analysed and sent is
    // this one text, whatever happens to the file on disk during the run.
    updateFilePath_ = chosen->path;
    if (sharedFile_ && chosen->path == sharedFilePath_) {
        updateFile_.openShared(sharedFile_);
    } else if (!updateFile_.open(chosen->path)) {
        const std::string reason = chosen->path + ": " + updateFile_.openFailure();
        view_.appendLog(" " + reason + "\r\n");
        view_.showMessageWithReason(texts::UnableToOpenFile, "", reason);
        return;
    }
    // One pass over the file counts its data lines and analyses it; a
    // signal meanwhile stops it, and the run does not start.
    AnalysisOptions analysisOptions;
    analysisOptions.forUpdate = r.mode == RunMode::Program;
    analysisOptions.stopRequested = stopRequested_;
    analysis_ = analyseUpdateFile(updateFile_, r.fileModel, analysisOptions);
    updateFile_.rewind();
    if (analysis_.stopped) {
        view_.appendLog(texts::AnalysisStoppedLog);
        updateFile_.close();
        return;
    }
    r.totalDataLines = analysis_.dataLines;
    view_.appendLog(formatText(texts::TotalDataLines, r.totalDataLines));
    view_.appendLog("\r\n");
    view_.appendLog(formatText(texts::FileDigestLog, analysis_.sha256.c_str()));
    if (!analysis_.flashable() && !operatorStartsDespite(analysis_, texts::FileNotStarted)) {
        updateFile_.close();
        return;
    }
    runText_ = updateFile_.sharedContents();
    lineCheck_.emplace(r.fileModel, r.mode == RunMode::Program, 0);

    r.startTime = static_cast<std::time_t>(clock_.utcMillis() / 1000);
    r.linesProcessed = 0;
    r.personalitySlot = 0;
    r.versionReply.clear();
    r.identifiedModel = nullptr;
    // A new run inherits nothing of the last one's retries, repeats or ending.
    r.commRetries = 0;
    r.resendPending = 0;
    r.radioReleased = false;
    r.startCommandSent = false;
    r.radioTouched = false;
    endRadioWait();
    r.previousLineIsFromThisRun = false;
    r.previousLineWasExtAddress = false;
    r.outcomeShown = false;
    r.lineNumber = 0;
    stoppedFromOutside_ = false;

    startFileName_ = chosen->name;
    link_.open();
    // The link may still be looking up the radio's name: the start goes on
    // when it says it is done (linkOpenFinished).
    linkAwaited_ = link_.openPending();
    if (!linkAwaited_) startOnOpenLink();
}

void FlashEngine::giveUpPendingStart()
{
    // The link's open is given up with it: a late answer opens nothing.
    if (std::exchange(linkAwaited_, false)) link_.close();
}

void FlashEngine::linkOpenFinished()
{
    if (!linkAwaited_) return;  // given up meanwhile, or no start waits
    linkAwaited_ = false;
    startOnOpenLink();
}

void FlashEngine::startOnOpenLink()
{
    FlashRun& r = run_;
    if (settings_.ethernetActive && !link_.hasSocket()) return;
    if (settings_.serialActive && !link_.serialPortOpen()) return;

    // Unchecked, the radio is never identified: its lines take the form the
    // file's model needs.
    if (r.ignoreErrors == 1 && usesSoftwareHandshake(r.fileModel)) link_.switchToSoftwareHandshake();

    if (r.commsLogEnabled) {
        openCommsLog();
        commsLog_.traceEvent(
            texts::UpdateFileSource,
            formatText(texts::FileDigestTrace, analysis_.sha256.c_str(), startFileName_.c_str()));
        if (!analysis_.flashable())
            commsLog_.traceEvent(
                texts::UpdateFileSource,
                formatText(texts::FileFindingsTrace, static_cast<int>(analysis_.findingCount)));
    }

    // The link goes into the trace: the report read back from it knows the
    // wire's speed from it.
    std::string linkText;
    LinkKind linkKind = LinkKind::Unknown;
    if (settings_.serialActive) {
        linkKind = LinkKind::Serial;
        linkText = formatText(texts::LinkUsedSerial, settings_.comPort.c_str(), SerialBaud);
    } else {
        linkKind = LinkKind::Udp;
        linkText = formatText(texts::LinkUsedUdp, settings_.ipAddress.c_str(), settings_.udpPort);
    }
    commsLog_.traceEvent(texts::LinkUsedSource, linkText);
    linkReport_.start(linkKind);
    linkReportDue_ = true;

    r.replyTimeoutMs = LineReplyTimeoutMs;
    window_.startTimer(VersionTimerId, VersionTimeoutMs);
    outcome_ = RunOutcome::Running;
    sendVersionQuery();
    r.busy = true;
}

bool FlashEngine::operatorStartsDespite(const FileAnalysis& analysis, const char* refusedLog)
{
    constexpr std::size_t LoggedFindings = 20;
    const int count = static_cast<int>(analysis.findingCount);
    if (analysis.slot != 0)
        view_.appendLog(formatText(texts::SlotFindingsHead, analysis.slot, count));
    else
        view_.appendLog(formatText(texts::FileFindingsHead, count));
    std::size_t logged = 0;
    for (; logged < analysis.findings.size() && logged < LoggedFindings; ++logged) {
        const LineFinding& f = analysis.findings[logged];
        std::string what = f.reason;
        if (!f.shown.empty()) what += ": " + f.shown;
        if (f.lineNumber > 0)
            view_.appendLog(formatText(texts::FileFindingLog, f.lineNumber, what.c_str()));
        else
            view_.appendLog(formatText(texts::FileWholeFindingLog, what.c_str()));
    }
    if (analysis.findingCount > logged)
        view_.appendLog(
            formatText(texts::FileFindingsMore, static_cast<int>(analysis.findingCount - logged)));
    if (!view_.confirmUnflashableFile(describeFindings(analysis))) {
        view_.appendLog(refusedLog);
        return false;
    }
    view_.appendLog(texts::FileStartedAnyway);
    return true;
}

bool FlashEngine::confirmSlotLayout()
{
    FlashRun& r = run_;
    const int slot = r.personalitySlot;
    if (slot < FirstPersonalitySlot || slot > LastPersonalitySlot || !runText_) return true;
    UpdateFile file;
    file.openShared(runText_);
    AnalysisOptions options;
    options.forUpdate = r.mode == RunMode::Program;
    options.slot = slot;
    options.stopRequested = stopRequested_;
    FileAnalysis slotted = analyseUpdateFile(file, r.fileModel, options);
    const auto stopHere = [this](const std::string& why) {
        run_.busy = false;
        stopReplyTimer();
        releaseRadio(why.c_str());
        endWith(RunOutcome::CouldNotStart);
        return false;
    };
    if (slotted.stopped) return stopHere(texts::SlotAnalysisStop);
    if (slotted.slotFindingCount > 0) {
        // Thinking time is not radio silence.
        stopReplyTimer();
        const bool started = operatorStartsDespite(slotted, texts::SlotLayoutNotStarted);
        if (stoppedFromOutside_) return false;
        if (!started) return stopHere(formatText(texts::SlotLayoutStop, slot));
        commsLog_.traceEvent(texts::UpdateFileSource, formatText(texts::SlotFindingsTrace, slot,
                                                                 static_cast<int>(slotted.findingCount)));
    }
    // This is the file as this run takes it, for the end of the run's verdict.
    analysis_ = std::move(slotted);
    return true;
}

void FlashEngine::recordRadioIdentity(int dspVersion, int radioModel, std::string_view versionReply,
                                      const ModelRow* identifiedModel)
{
    run_.identifiedModel = identifiedModel;
    run_.versionReply = std::string(versionReply);
    run_.dspVersion = dspVersion;
    run_.radioModel = radioModel;
}

void FlashEngine::stopForSlotCancel(const std::uint8_t* cancelCommand, int count, const char* why)
{
    run_.personalitySlot = -1;
    run_.busy = false;
    sendPacket(cancelCommand, count);
    releaseRadio(why);
    endWith(RunOutcome::Cancelled);
}

void FlashEngine::refuseRadio(const char* why)
{
    run_.busy = false;
    stopReplyTimer();
    releaseRadio(why);
    endWith(RunOutcome::Refused);
}

void FlashEngine::acceptRadio(const ModelRow& row)
{
    if (row.replyTimeoutMs != 0) run_.replyTimeoutMs = row.replyTimeoutMs;
    if (row.setsZzPending) run_.zzPending = 1;
    run_.startCommandSent = true;
    sendPacket(reinterpret_cast<const std::uint8_t*>(row.startCommand), 3);
}

std::string FlashEngine::takeVersionReplyPart()
{
    std::string part;
    part.swap(run_.partialVersionReply);
    return part;
}

bool FlashEngine::acceptEcho(std::uint8_t echoed)
{
    run_.echoedChecksum = echoed;
    return run_.echoedChecksum == run_.expectedChecksum;
}

void FlashEngine::countWrongEcho()
{
    run_.checksumRetries += 1;
    if (run_.checksumRetries <= 3) {
        run_.resendPending = 1;
        traceAndLog(
            texts::WrongEchoSource,
            formatText(texts::WrongEchoRepeated, run_.expectedChecksum, run_.checksumRetries).c_str());
        return;
    }
    traceAndLog(texts::WrongEchoSource, formatText(texts::WrongEchoGivenUp, run_.expectedChecksum).c_str());
    run_.resendPending = 0;
    run_.checksumRetries = 0;
    run_.totalErrors += 1;
    run_.failureFlag = true;
    stopReplyTimer();
}

void FlashEngine::releaseRadio(const char* why)
{
    run_.radioReleased = true;
    endRadioWait();
    writeLinkReport();
    commsLog_.traceEvent(texts::RunStoppedSource, why);
    commsLog_.flush();
}

void FlashEngine::openCommsLog()
{
    std::vector<SparedFile> spare = sparedFiles_;
    spare.push_back({updateFilePath_, "the update file"});
    if (!commsLog_.open(commsLogPath_, spare)) {
        view_.appendLog(formatText(texts::TraceNotWrittenLog, commsLog_.failure().c_str()));
        return;
    }
    if (!commsLog_.besideReason().empty())
        view_.appendLog(formatText(texts::TraceBesideLog, commsLog_.openedPath().c_str(),
                                   commsLog_.besideReason().c_str()));
}

void FlashEngine::closeCommsLog()
{
    if (!commsLog_.isOpen()) return;
    if (commsLog_.close()) return;
    view_.appendLog(formatText(texts::TraceIncompleteLog, commsLog_.failure().c_str()));
}

void FlashEngine::endTrace(const std::string& how)
{
    // Stopped from outside: whatever comes after (an answer, a timer, the
    // slot question closing), nothing more is sent to the radio.
    stoppedFromOutside_ = true;
    giveUpPendingStart();
    run_.radioReleased = true;
    endRadioWait();
    writeLinkReport();
    if (!commsLog_.isOpen()) return;
    commsLog_.traceEvent(texts::RunStoppedSource, how);
    closeCommsLog();
}

void FlashEngine::writeLinkReport()
{
    if (!linkReportDue_) return;
    linkReportDue_ = false;
    // One time for the report's end and its lines' stamps: read back from
    // the trace, the report ends at the same millisecond.
    const std::int64_t now = clock_.utcMillis();
    linkReport_.end(now);
    for (const std::string& line : linkReport_.lines()) {
        view_.appendLog(formatText(texts::LinkReportLog, line.c_str()));
        commsLog_.traceEventAt(now, texts::LinkReportSource, line);
    }
}

}  // namespace orvane
