#pragma once
// The flash run: run commands and run start, the update-file interpreter,
// packet send with the reply timer, the line pump with its time-outs and the
// end of the run. Everything runs on the main thread as a reaction to one
// event; nothing here loops over the file or waits.
//
// Where each step of a run lives:
//   RunStart.cpp        the run commands, run start, the trace's opening and
//                       closing, and the operations the front ends and the
//                       reply parser change the run through
//   FileInterpreter.cpp one line of the update file into a packet or a command
//   PacketSend.cpp      every byte for the radio, and the reply timer
//   LinePump.cpp        moving the run on, the two timers, the end of the run,
//                       its outcome and its notice
//
// Other layers read the run record freely but change it only through the
// named operations below.

#include "core/OperatorView.h"
#include "core/Settings.h"
#include "eventloop/Clock.h"
#include "flashrun/AnswerWatch.h"
#include "flashrun/CommsLog.h"
#include "flashrun/FileAnalysis.h"
#include "flashrun/FlashRun.h"
#include "flashrun/LinkReport.h"
#include "flashrun/UpdateFile.h"
#include "core/LinkOperations.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct DecodedRecord;
struct ModelRow;

// How the last run ended, or that it is still going.
enum class RunOutcome {
    Running,        // the version query went out and the run has not ended
    Succeeded,      // update or verify done, no error counted
    CountedErrors,  // the file reached its end with errors counted: update failed, verify mismatch
    CommFailure,    // the radio stopped answering, or the link failed
    Refused,        // the radio is another model than the file's
    Cancelled,      // the operator cancelled the slot question
    Unchecked,      // the file reached its end with replies not checked
    CouldNotStart,  // no file, a file that cannot be read or was not started, no port or socket
};

// The notice the end of a run in mode (RunMode::Program, RunMode::Verify) shows; only
// the outcomes that end at the end of the file or in a communication
// failure have one. A communication failure before anything was written to
// the radio (radioTouched false) says that the radio was not changed.
[[nodiscard]] std::optional<Notice> noticeFor(RunOutcome outcome, RunMode mode, bool radioTouched = true);

class FlashEngine final : public LinkLossSink {
public:
    FlashEngine(OperatorView& view, WindowServices& window, LinkOperations& link, const Settings& settings,
                const Clock& clock);

    // The run record, to read; it changes only through the operations below.
    const FlashRun& run() const { return run_; }
    CommsLog& commsLog() { return commsLog_; }
    const CommsLog& commsLog() const { return commsLog_; }
    OperatorView& view() { return view_; }
    WindowServices& window() { return window_; }
    LinkOperations& link() { return link_; }

    // How the last run ended; Running while it goes on. Before the first
    // run, and while a run is starting, CouldNotStart.
    [[nodiscard]] RunOutcome outcome() const { return outcome_; }

    // The options a front end gives the runs it starts.
    // Run start opens comms.txt only once this was called.
    void enableTrace() { run_.commsLogEnabled = true; }
    // 1: the radio's replies are not checked; 0: they are; another value
    // (from update.ini) is kept as it is and checks them.
    void setIgnoreErrors(int ignoreErrors) { run_.ignoreErrors = ignoreErrors; }
    // The log text each run with replies not checked starts with: why they
    // are not checked. Empty gives the command-line switch's line.
    void setIgnoreNotice(std::string text) { ignoreNotice_ = std::move(text); }

    // What the reply parser does to the run.
    // The radio answered with its version line: its DSP version, the model
    // number it gave (0 for none) and the model table's row for it (none for
    // a number the table does not list).
    void recordRadioIdentity(int dspVersion, int radioModel, std::string_view versionReply,
                             const ModelRow* identifiedModel);
    // The slot the operator chose for the radio's personality (1 to 6).
    void choosePersonalitySlot(int slot) { run_.personalitySlot = slot; }
    // With a personality slot chosen, the file read as the slot takes it
    // (type 02 records skipped, each record at its own 16-bit address in the
    // slot's 64 KiB): records that would land on each other or outside the
    // slot are put to the operator as every other finding, before anything
    // of the file goes out. False when the run stops here: nothing more is
    // sent to the radio.
    [[nodiscard]] bool confirmSlotLayout();
    // The operator cancelled the slot question: the cancel command goes to
    // the radio and the run stops for it.
    void stopForSlotCancel(const std::uint8_t* cancelCommand, int count, const char* why);
    // The radio is another model than the file's: the run stops for it.
    void refuseRadio(const char* why);
    // The radio takes the file: its reply time-out and the start command.
    void acceptRadio(const ModelRow& row);
    // A version reply cut short: keeps the part until its line end comes.
    void holdVersionReplyPart(std::string_view part) { run_.partialVersionReply.append(part); }
    // Hands over the part held so far and forgets it.
    [[nodiscard]] std::string takeVersionReplyPart();
    // A checksum echo with its digits: true when it is the expected one.
    [[nodiscard]] bool acceptEcho(std::uint8_t echoed);
    // A wrong echo (or one without digits): the line is repeated up to three
    // times, then the error is counted and the run goes on with the next line.
    void countWrongEcho();
    // How an answer fits the packets sent (AnswerWatch.h).
    [[nodiscard]] AnswerFit fitAnswer(const Answer& seen) const { return answers_.fit(seen); }
    // The packet sent last got its own answer.
    void ownAnswerArrived();
    // An answer that belongs to an earlier packet (the parser has traced
    // it): the run keeps waiting, nothing is resent or counted, the reply
    // timer runs on. A second answer to an erase once records went out after
    // it means the radio may have erased them: the run cannot succeed.
    void lateAnswer(const Answer& seen);
    // No answer is awaited: the run waits for quiet before its next packet,
    // or reads on through lines that send nothing. Every delivery is late.
    [[nodiscard]] bool answersPaused() const { return quietWait_.active || nextBatchDue_; }
    // A delivery while answers are paused (the parser has traced it): a
    // quiet wait starts again.
    void answerWhilePaused(const Answer& seen);

    // A run of the file at path takes text instead of reading the disk: the
    // file a fleet read once, for every radio alike.
    void shareUpdateFile(std::string path, std::shared_ptr<const std::string> text)
    {
        sharedFilePath_ = std::move(path);
        sharedFile_ = std::move(text);
    }

    // Where openCommsLog creates the trace; relative paths follow the working
    // directory, which choosing the update file moves to the file's folder.
    void setCommsLogPath(std::string path) { commsLogPath_ = std::move(path); }

    // The two run commands of the menu.
    void runUpdate();
    void runVerify();

    void startRun();
    // The link finished an open that was pending (openPending): the run
    // start goes on, or ends as a link that did not open ends it.
    void linkOpenFinished();
    // A run start waits for its link (the radio's name being looked up).
    [[nodiscard]] bool startPending() const { return linkAwaited_; }
    // The run start waiting for its link stops there, and the link's open
    // with it (the window closing, a signal, a new run start).
    void giveUpPendingStart();
    LineResult interpretNextLine();
    // Callers that only move the run on may ignore the result: the pump has
    // already armed the next wait or ended the run as the result says.
    LineResult pumpNextLine();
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
    // trace with a line saying how, then closes it. Nothing more is sent to
    // the radio after it, also when a question the run asked comes back.
    void endTrace(const std::string& how);
    [[nodiscard]] bool stoppedFromOutside() const { return stoppedFromOutside_; }
    // Asked now and then while a file is analysed (a signal arrived, say):
    // true stops the analysis, and the run does not start.
    void setStopRequested(std::function<bool()> stopRequested) { stopRequested_ = std::move(stopRequested); }
    // A delivery from the radio (the reply parser's first act on each): the
    // wait for the version reply is over, a ZZ still pending is answered,
    // and a wait for a silent radio is over.
    void replyArrived()
    {
        window_.stopTimer(VersionTimerId);
        run_.zzPending = 0;
        endRadioWait();
    }
    // The link can no longer reach the radio: the run ends at once with the
    // reason, as a communication failure.
    void linkLost(std::string_view reason) override;
    // Where the run stands with a silent radio (waiting false when it is not waiting).
    [[nodiscard]] const RadioWait& radioWait() const { return radioWait_; }
    void startReplyTimer();
    void stopReplyTimer();
    [[nodiscard]] bool replyTimerArmed() const { return replyTimerArmed_; }

    // How the link behaved in the current (or last) run, fed from the lines
    // the run traces. Written to the log pane and the trace at every end of
    // a run that sent the version query.
    [[nodiscard]] const LinkReport& linkReport() const { return linkReport_; }

    // The analysis of the file the current (or last) run took.
    [[nodiscard]] const FileAnalysis& fileAnalysis() const { return analysis_; }

    // The model whose line format the run follows: the radio's, or the
    // file's when replies are not checked and the radio is never identified.
    [[nodiscard]] int lineFormatModel() const;

    // A communication failure ends the run: nothing more goes to the radio,
    // the trace, the link and the file are closed, then the notice is shown.
    // `why` is the trace's last word on it.
    void endRunWithCommFailure(const char* why = nullptr);

    // The run stops for the radio without closeRun: the file was refused or
    // the slot question cancelled. Nothing more is written to the radio
    // until the next run start; the trace is flushed for diagnosis.
    void releaseRadio(const char* why);

    // The result notices.
    void showSuccessNotice();
    void showFailureNotice();
    void showCommFailureNotice();

private:
    // Tests build the states they start from through this door alone
    // (tests/support/EngineStates.h).
    friend struct EngineStates;

    void startRunCommand(RunMode mode, const char* statusText, const char* logText);
    void sendVersionQuery();
    // Run start from the open link on: the trace and the version query.
    void startOnOpenLink();
    // The file's last line has had its answer: the summary, the trace's
    // closing lines, the run closed and its notice.
    void endRunAtEndOfFile();
    LineResult dispatchLine();
    LineResult interpretRecordLine();
    LineResult interpretSRecordLine();
    LineResult interpretDirectiveLine();
    LineResult reportMalformedLine(const char* reason);
    LineResult reportFlaggedLine(const LineFinding& finding);
    // The checksum-error block of comms.txt for a ':' record.
    void traceChecksumError(std::string_view line, std::uint8_t calculated, std::uint8_t written);
    // The findings in the log pane and the operator's question; refusedLog
    // goes to the log pane when the answer is no.
    bool operatorStartsDespite(const FileAnalysis& analysis, const char* refusedLog);
    // The verdict on the line just read from the file, as the analysis
    // gives it for the run's personality slot.
    const LineFinding* checkReadLine(bool tooLong);
    void takeRecord(const DecodedRecord& record);
    LineResult sendRecord(int packetLength);
    // Traces the bytes, arms the reply timer and writes them to the link.
    void transmit(const std::uint8_t* bytes, int count, const Answer& awaited);
    // Notes a packet about to go out and the answer it awaits; true when it
    // must wait for quiet first.
    bool watchPacket(const std::uint8_t* bytes, int count, PacketKind kind, Answer& awaited);
    void startQuietWait(const std::uint8_t* bytes, int count);
    void endQuietWait();
    void stopPacing();
    void sendText(std::string_view text);
    void showEndNotice(bool failed);
    // A packet went unanswered for a whole reply time-out and goes again:
    // the log pane says so as the trace does, and the operator view learns
    // how long the run has waited.
    void noteResendAfterSilence();
    void tellRadioWait();
    void endRadioWait();
    // An event of the trace that the operator sees as it happens.
    void traceAndLog(const char* source, const char* text);
    // Records how the run ended and shows its notice, if it has one.
    void endWith(RunOutcome outcome);
    // The link report's lines, once per run, before the trace's last lines.
    void writeLinkReport();

    // Feeds the link report every line the trace is given.
    class ReportFeed final : public TraceListener {
    public:
        explicit ReportFeed(LinkReport& report) : report_(report) {}
        void traced(TraceLine kind, std::int64_t utcMillis, std::string_view source,
                    std::string_view text) override
        {
            feedTraceLine(report_, kind, utcMillis, source, text);
        }

    private:
        LinkReport& report_;
    };

    OperatorView& view_;
    WindowServices& window_;
    LinkOperations& link_;
    const Settings& settings_;
    const Clock& clock_;
    FlashRun run_;
    CommsLog commsLog_;
    UpdateFile updateFile_;
    FileAnalysis analysis_;
    // Every line the run reads is checked again as it is read: a line with a
    // finding is never sent, whether the analysis kept its finding or not.
    std::optional<LineAnalyser> lineCheck_;
    std::shared_ptr<const std::string> runText_;  // the text of the run's file, as analysed
    std::function<bool()> stopRequested_;
    bool stoppedFromOutside_ = false;
    bool replyTimerArmed_ = false;
    // What was sent and what answers it (AnswerWatch.h).
    AnswerWatch answers_;
    struct QuietWait {
        bool active = false;
        std::string packet;  // held until the answers to the packet before have stopped
        int quietMs = 0;
        int limitMs = 0;
        std::int64_t startedMs = 0;
    } quietWait_;
    bool nextBatchDue_ = false;  // the pump goes on from NextBatchTimerId
    int replyTimerPeriodMs_ = 0;
    RadioWait radioWait_;
    std::int64_t radioWaitSinceMs_ = 0;
    LinkReport linkReport_;
    ReportFeed reportFeed_{linkReport_};
    bool linkReportDue_ = false;
    RunOutcome outcome_ = RunOutcome::CouldNotStart;
    std::string commsLogPath_ = "comms.txt";
    std::vector<SparedFile> sparedFiles_;
    std::string ignoreNotice_;
    std::string updateFilePath_;
    std::string startFileName_;  // the name of the file the run start took
    bool linkAwaited_ = false;   // the run start waits for the link's open to finish
    std::string sharedFilePath_;
    std::shared_ptr<const std::string> sharedFile_;
};

}  // namespace orvane
