// Moving a run forward and ending it: the pump, the two timers with their
// retry limits, the summary, closing the run and the result notice.

#include "flashrun/FlashEngine.h"
#include "flashrun/RunTexts.h"
#include "flashrun/TextFormat.h"

#include <string>

namespace orvane {

LineResult FlashEngine::pumpNextLine()
{
    if (run_.radioReleased) return LineResult::Sent;  // nothing more goes to this radio
    // The run goes on from its own timer: after the quiet wait, or with the
    // next batch of lines. An answer or time-out meanwhile moves nothing.
    if (quietWait_.active || nextBatchDue_) return LineResult::Sent;
    if (run_.ignoreErrors != 1 && !run_.startCommandSent && run_.resendPending == 0) {
        // A reply that moves the run on ("READY" left over on the line, say)
        // before the radio is identified must not send it the file: the
        // model check has not been made yet. The run goes on waiting for the
        // version reply under the reply timer that is already running, so a
        // radio that never sends it, however much else it sends, still ends
        // in the retries; a time-out's repeat asks again.
        if (!replyTimerArmed_) startReplyTimer();
        return LineResult::Sent;
    }

    LineResult result;
    int linesRead = 0;
    do {
        result = interpretNextLine();
        if (result == LineResult::Continue && ++linesRead >= LinesPerBatch && !run_.radioReleased) {
            // Many lines in a row that send nothing (a forced run passing
            // over lines the analysis found, say): the event loop runs
            // before the next batch, so a stop request is acted on. Nothing
            // is awaited meanwhile; the reply timer, restarted, stands for
            // the run's being busy.
            nextBatchDue_ = true;
            startReplyTimer();
            window_.startTimer(NextBatchTimerId, 0);
            return LineResult::Continue;
        }
    } while (result == LineResult::Continue);
    if (result != LineResult::EndOfFile) return result;
    endRunAtEndOfFile();
    return LineResult::EndOfFile;
}

void FlashEngine::endRunAtEndOfFile()
{
    // Lines the analysis found were not sent as the file means them: the
    // radio does not hold the file, whatever it answered.
    if (!analysis_.flashable()) run_.failureFlag = true;

    // The run is over for this radio: a late or repeated reply (the echo of
    // a resent last line, say) must not end the run a second time.
    run_.radioReleased = true;
    view_.setStatus(0, "");
    const int elapsed = static_cast<int>(clock_.utcMillis() / 1000 - run_.startTime);
    view_.appendLog(formatText(texts::RunSummary, run_.totalDataLines, elapsed));
    writeLinkReport();
    commsLog_.traceEvent(texts::EndOfProcessingSource,
                         formatText(texts::EndOfProcessingText, run_.totalErrors, elapsed));
    commsLog_.traceEvent(
        texts::EndOfActionSource,
        formatText(texts::EndOfActionText, static_cast<int>(run_.failureFlag), run_.totalErrors));
    stopReplyTimer();
    closeRun();
    if (run_.failureFlag || run_.totalErrors > 0)
        showFailureNotice();
    else
        showSuccessNotice();
}

void FlashEngine::onTimer(int timerId)
{
    if (run_.radioReleased) {
        // A run that ended for its radio waits for nothing.
        window_.stopTimer(timerId);
        return;
    }
    if (timerId == QuietTimerId) {
        endQuietWait();
        return;
    }
    if (timerId == NextBatchTimerId) {
        window_.stopTimer(NextBatchTimerId);
        if (!nextBatchDue_) return;
        nextBatchDue_ = false;
        (void)pumpNextLine();  // the pump arms the next wait itself, whatever it did
        return;
    }
    if (timerId == ReplyTimerId) {
        stopReplyTimer();
        if (quietWait_.active) {
            // Answers to the packet before never stopped coming.
            endRunWithCommFailure(
                formatText(texts::NeverQuietText, static_cast<int>(clock_.utcMillis() - quietWait_.startedMs))
                    .c_str());
            return;
        }
        if (nextBatchDue_) {
            // Reading on: nothing was awaited.
            startReplyTimer();
            return;
        }
        if (run_.ignoreErrors == 1) {
            window_.sendNextLine();
            return;
        }
        if (run_.commRetries > 6) {
            endRunWithCommFailure();
            return;
        }
        run_.commRetries += 1;
        run_.resendPending = 1;
        noteResendAfterSilence();
        window_.sendNextLine();
        return;
    }
    if (timerId == RadioWaitTimerId) {
        if (radioWait_.waiting)
            tellRadioWait();
        else
            window_.stopTimer(RadioWaitTimerId);
        return;
    }
    if (timerId == VersionTimerId) {
        window_.stopTimer(VersionTimerId);
        endRunWithCommFailure();
    }
}

void FlashEngine::traceAndLog(const char* source, const char* text)
{
    commsLog_.traceEvent(source, text);
    view_.appendLog(formatText(texts::RunEventLog, source, text));
}

void FlashEngine::noteResendAfterSilence()
{
    traceAndLog(texts::NoAnswerSource,
                formatText(texts::NoAnswerText, replyTimerPeriodMs_, run_.commRetries + 1).c_str());
    const std::int64_t now = clock_.utcMillis();
    // The first time-out of a packet starts the wait at the packet's first
    // send; later ones (also after a late answer that ended the wait) go on
    // counting from there.
    if (run_.commRetries == 1) radioWaitSinceMs_ = now - replyTimerPeriodMs_;
    const bool began = !radioWait_.waiting;
    radioWait_.waiting = true;
    radioWait_.send = run_.commRetries + 1;
    radioWait_.sendLimit = SendsBeforeGivingUp;
    tellRadioWait();
    if (began) window_.startTimer(RadioWaitTimerId, RadioWaitTickMs);
}

void FlashEngine::tellRadioWait()
{
    radioWait_.waitedMs = clock_.utcMillis() - radioWaitSinceMs_;
    view_.showRadioWait(radioWait_);
}

void FlashEngine::endRadioWait()
{
    if (!radioWait_.waiting) return;
    radioWait_ = RadioWait{};
    window_.stopTimer(RadioWaitTimerId);
    view_.showRadioWait(radioWait_);
}

void FlashEngine::linkLost(std::string_view reason)
{
    // A run that is over, or was never started, waits for nothing.
    if (run_.radioReleased || outcome_ != RunOutcome::Running) return;
    endRunWithCommFailure(std::string(reason).c_str());
}

void FlashEngine::endRunWithCommFailure(const char* why)
{
    if (run_.radioReleased) return;
    // Nothing moves this run again: a radio that answers late finds it over.
    run_.radioReleased = true;
    window_.stopTimer(VersionTimerId);
    stopReplyTimer();
    stopPacing();
    link_.purge();
    writeLinkReport();
    // The operator reads why in the log pane; the notice cannot say it.
    traceAndLog(texts::CommFailureSource, why != nullptr ? why : texts::CommFailureText);
    closeRun();
    showCommFailureNotice();
}

void FlashEngine::closeRun()
{
    run_.busy = false;
    endRadioWait();
    closeCommsLog();
    link_.close();
    stopReplyTimer();
    stopPacing();
    view_.appendLog(texts::CloseCommunicationsPort);
    updateFile_.close();
    view_.appendLog(texts::CloseFile);
}

std::optional<Notice> noticeFor(RunOutcome outcome, RunMode mode, bool radioTouched)
{
    const bool program = mode == RunMode::Program;
    switch (outcome) {
    case RunOutcome::Succeeded: return program ? Notice::UpdateDone : Notice::VerifyDone;
    case RunOutcome::CountedErrors: return program ? Notice::UpdateFailed : Notice::VerifyMismatch;
    // "A programming operation was interrupted" only where one began.
    case RunOutcome::CommFailure: return radioTouched ? Notice::CommFailure : Notice::RadioUnchanged;
    case RunOutcome::Unchecked: return Notice::UncheckedDone;
    case RunOutcome::Running:
    case RunOutcome::Refused:
    case RunOutcome::Cancelled:
    case RunOutcome::CouldNotStart: break;
    }
    return std::nullopt;
}

void FlashEngine::showEndNotice(bool failed)
{
    if (run_.ignoreErrors == 1)
        endWith(RunOutcome::Unchecked);
    else
        endWith(failed ? RunOutcome::CountedErrors : RunOutcome::Succeeded);
}

void FlashEngine::showSuccessNotice() { showEndNotice(false); }

void FlashEngine::showFailureNotice() { showEndNotice(true); }

void FlashEngine::showCommFailureNotice() { endWith(RunOutcome::CommFailure); }

void FlashEngine::endWith(RunOutcome outcome)
{
    const std::optional<Notice> notice = noticeFor(outcome, run_.mode, run_.radioTouched);
    if (!notice) {
        outcome_ = outcome;
        return;
    }
    // A run has one outcome: the first notice tells it, and the outcome is
    // set before the notice, which may wait for the operator.
    if (outcome == RunOutcome::CommFailure) {
        if (run_.outcomeShown) return;
        run_.outcomeShown = true;
        outcome_ = outcome;
        view_.setStatus(0, "");
        view_.warningBeep();
        view_.showNotice(*notice);
        run_.busy = false;
        view_.setStatus(0, "");
        return;
    }
    if (run_.noticeShowing || run_.outcomeShown) return;
    run_.outcomeShown = true;
    outcome_ = outcome;
    run_.noticeShowing = true;
    view_.setStatus(0, "");
    view_.showNotice(*notice);
    run_.noticeShowing = false;
}

}  // namespace orvane
