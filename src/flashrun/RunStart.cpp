// The run commands and run start: choose the file, count its data lines,
// open the link and the trace, send the version query.

#include "flashrun/FlashEngine.h"
#include "flashrun/RunTexts.h"

#include <cstdio>
#include <cstdlib>

namespace orvane {

FlashEngine::FlashEngine(OperatorView& view, WindowServices& window, LinkOperations& link,
                         const Settings& settings, const Clock& clock)
    : view_(view), window_(window), link_(link), settings_(settings), clock_(clock), commsLog_(clock)
{
}

void FlashEngine::runUpdate() { startRunCommand(ModeProgram, texts::ProgramFlashStatus, texts::ProgramModeLog); }

void FlashEngine::runVerify()
{
    startRunCommand(ModeVerify, texts::VerifyFlashStatus, texts::VerifyModeLog);
    view_.setStatus(2, "");
}

void FlashEngine::startRunCommand(int mode, const char* statusText, const char* logText)
{
    run_.checksumRetries = 0;
    run_.totalErrors = 0;
    run_.failureFlag = 0;
    run_.mode = mode;
    view_.setStatus(2, statusText);
    view_.appendLog(logText);
    startRun();
}

namespace {

// The model number a file is made for: the number its name begins with
// (leading blanks and a sign allowed), 0 when it does not begin with one.
int modelFromTitle(const std::string& title) { return std::atoi(title.c_str()); }

bool isDataLine(const std::string& line)
{
    if (line.empty()) return false;
    if (line[0] == ':') return true;
    return line[0] == 'S' && !(line.size() > 1 && (line[1] == '0' || line[1] == '7'));
}

}  // namespace

void FlashEngine::startRun()
{
    FlashRun& r = run_;
    r.fileTitle.clear();
    view_.clearLog();

    const std::optional<ChosenFile> chosen = view_.chooseUpdateFile();
    if (!chosen) return;

    if (r.ignoreErrors == 1) view_.appendLog(texts::IgnoreSwitchNotice);

    r.fileTitle = chosen->name.substr(0, 3);
    r.fileModel = modelFromTitle(r.fileTitle);

    std::string head = texts::UpdateFileHead;
    head.append(chosen->path);
    head.append("\r\n\r\n");
    view_.appendLog(head);
    if (r.mode == ModeVerify) view_.appendLog(texts::BeingVerified);
    if (r.mode == ModeProgram) view_.appendLog(texts::BeingUpdated);
    view_.appendLog("\r\n\r\n");

    r.zzPending = 0;
    r.currentExtAddress = ExtAddressStart;
    r.lastExtAddress = LastExtAddressStart;

    UpdateFile counting;
    if (!counting.open(chosen->path)) {
        view_.showMessage(texts::UnableToOpenFile, "");
        return;
    }
    r.totalDataLines = 0;
    std::string line;
    for (UpdateFile::Read read; (read = counting.readLine(line)) == UpdateFile::Read::Line ||
                                read == UpdateFile::Read::TooLong;)
        if (isDataLine(line)) ++r.totalDataLines;
    counting.close();

    char total[64];
    std::snprintf(total, sizeof total, texts::TotalDataLines, r.totalDataLines);
    view_.appendLog(total);
    view_.appendLog("\r\n");

    if (!updateFile_.open(chosen->path)) {
        view_.showMessage(texts::UnableToOpenFile, "");
        return;
    }
    r.startTime = static_cast<std::time_t>(clock_.utcMillis() / 1000);
    r.linesProcessed = 0;
    r.personalitySlot = 0;
    // A new run inherits nothing of the last one's retries, repeats or ending.
    r.commRetries = 0;
    r.resendPending = 0;
    r.radioReleased = false;
    r.startCommandSent = false;
    r.previousLineIsFromThisRun = false;
    r.lineNumber = 0;

    link_.open();
    if (settings_.ethernetActive && !link_.hasSocket()) return;

    if (r.commsLogEnabled == 1) openCommsLog();

    r.replyTimeoutMs = 10000;
    window_.startTimer(VersionTimerId, VersionTimeoutMs);
    sendVersionQuery();
    r.busy = 1;
}

void FlashEngine::releaseRadio()
{
    run_.radioReleased = true;
    commsLog_.flush();
}

}  // namespace orvane
