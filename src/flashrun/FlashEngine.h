#pragma once
// The flash run: run commands and run start, the update-file interpreter,
// packet send with the reply timer, the line pump with its time-outs and the
// end of the run. Everything runs on the main thread as a reaction to one
// event; nothing here loops over the file or waits.

#include "core/OperatorView.h"
#include "core/Settings.h"
#include "eventloop/Clock.h"
#include "flashrun/CommsLog.h"
#include "flashrun/FileAnalysis.h"
#include "flashrun/FlashRun.h"
#include "flashrun/UpdateFile.h"
#include "core/LinkOperations.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvane
{

struct DecodedRecord;

class FlashEngine
{
  public:
    FlashEngine(OperatorView& view, WindowServices& window, LinkOperations& link, const Settings& settings,
                const Clock& clock);

    FlashRun& run() { return run_; }
    const FlashRun& run() const { return run_; }
    CommsLog& commsLog() { return commsLog_; }
    OperatorView& view() { return view_; }
    WindowServices& window() { return window_; }
    LinkOperations& link() { return link_; }

    // Where openCommsLog creates the trace; relative paths follow the working
    // directory, which choosing the update file moves to the file's folder.
    void setCommsLogPath(std::string path) { commsLogPath_ = std::move(path); }

    // The two run commands of the menu.
    void runUpdate();
    void runVerify();

    void startRun();
    int interpretNextLine();
    int pumpNextLine();
    void onTimer(int timerId);
    void closeRun();

    // Text (a ':' line sent whole, '#>' text) loses its line feed for the
    // models whose table row says so; binary packets go out exactly as built.
    enum class PacketKind { Binary, Text };
    void sendPacket(const std::uint8_t* bytes, int count, PacketKind kind = PacketKind::Binary);

    // comms.txt: created anew at each run start, closed at the end of a run
    // and when the main window closes.
    // The trace never goes over the update file nor over the files named
    // here (the settings); it goes beside them, and the log pane says where.
    void openCommsLog();
    // Closes the trace; the log pane says so when it is incomplete on disk.
    void closeCommsLog();
    // Files besides the update file that the trace must never overwrite.
    void setSparedFiles(std::vector<SparedFile> files) { sparedFiles_ = std::move(files); }
    // A run stopped from outside (a signal, the window closing) ends its
    // trace with a line saying how, then closes it.
    void endTrace(const std::string& how);
    // A delivery from the radio: the wait for the version reply is over.
    void replyArrived() { window_.stopTimer(VersionTimerId); }
    void startReplyTimer();
    void stopReplyTimer();
    [[nodiscard]] bool replyTimerArmed() const { return replyTimerArmed_; }

    // The analysis of the file the current (or last) run took.
    [[nodiscard]] const FileAnalysis& fileAnalysis() const { return analysis_; }

    // The model whose line format the run follows: the radio's, or the
    // file's when replies are not checked and the radio is never identified.
    [[nodiscard]] int lineFormatModel() const;

    // A communication failure ends the run: nothing more goes to the radio,
    // the trace, the link and the file are closed, then the notice is shown.
    void endRunWithCommFailure();

    // The run stops for the radio without closeRun: the file was refused or
    // the slot question cancelled. Nothing more is written to the radio
    // until the next run start; the trace is flushed for diagnosis.
    void releaseRadio(const char* why);

    // The result notices.
    void showSuccessNotice();
    void showFailureNotice();
    void showCommFailureNotice();

  private:
    void startRunCommand(int mode, const char* statusText, const char* logText);
    void sendVersionQuery();
    int dispatchLine();
    int interpretRecordLine();
    int interpretSRecordLine();
    int interpretDirectiveLine();
    int reportMalformedLine(const char* reason);
    int reportFlaggedLine(const LineFinding& finding);
    // The checksum-error block of comms.txt for a ':' record.
    void traceChecksumError(std::string_view line, std::uint8_t calculated, std::uint8_t written);
    bool operatorStartsUnflashableFile();
    void takeRecord(const DecodedRecord& record);
    int sendRecord(int packetLength);
    void sendText(std::string_view text);
    void showEndNotice(bool failed);

    OperatorView& view_;
    WindowServices& window_;
    LinkOperations& link_;
    const Settings& settings_;
    const Clock& clock_;
    FlashRun run_;
    CommsLog commsLog_;
    UpdateFile updateFile_;
    FileAnalysis analysis_;
    bool replyTimerArmed_ = false;
    std::string commsLogPath_ = "comms.txt";
    std::vector<SparedFile> sparedFiles_;
    std::string updateFilePath_;
};

} // namespace orvane
