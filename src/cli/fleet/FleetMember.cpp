/*
 * Adapts one radio's flash engine to a fleet. The member builds the run assembly on the shared
 * loop and acts as the engine's operator view, turning log text, boxes, alerts and notices into
 * lines on the fleet's output, and it answers the engine's questions from the command line. The
 * fleet calls start, then tick after each loop turn until ended() gives an outcome or stop() ends
 * the run, and then finish once. started_, stoppedHow_, notStarted_ and stalled_ together decide
 * state() and outcomeName().
 */
#include "cli/fleet/FleetMember.h"

#include "cli/CliTexts.h"
#include "cli/ExitStatus.h"
#include "cli/TerminalView.h"

#include <utility>

namespace orvane::cli {

namespace {

// Room for the two run timers of one member between members.
constexpr int TimerSpan = 1000;

}  // namespace

// Members are initialised in declaration order, so radio_ is moved in before settings_ reads
// radio_.target. The timer base is (index + 1) * TimerSpan, which gives 1000 for the first radio
// and 2000 for the second.
FleetMember::FleetMember(PollEventLoop& loop, int index, FleetRadio radio, Settings settings,
                         FleetAnswers answers, FleetOutput& output, std::vector<SparedFile> spared,
                         Interrupts& interrupts, LinkOperations* link)
    : loop_(loop), timers_(loop, (index + 1) * TimerSpan), stall_(timers_), radio_(std::move(radio)),
      settings_(withLinkTarget(std::move(settings), radio_.target)), answers_(std::move(answers)),
      output_(output), gate_(interrupts, link),
      assembly_(std::make_unique<RunAssembly>(gate_, asView(), timers_, settings_, loop_))
{
    // bind needs the engine, which exists only once the assembly is built.
    timers_.bind(assembly_->engine());
    // Without a given link, the member makes its own, attaches it to the parser, comms log and
    // engine, and puts it behind the signal gate. A given link was already handed to the gate at
    // construction.
    if (link == nullptr) {
        ownLink_.emplace(loop_, settings_, asView());
        ownLink_->attach(assembly_->parser(), assembly_->engine().commsLog(), &assembly_->engine());
        gate_.setInner(*ownLink_);
    }
    engine().setCommsLogPath(radio_.tracePath);
    engine().setSparedFiles(std::move(spared));
}

FleetMember::~FleetMember() = default;

void FleetMember::start(Command command, bool ignoreErrors)
{
    started_ = true;
    startedUtcMs_ = loop_.utcMillis();
    // Stall timing counts from this start, and ignoreErrors reaches the engine as 1 or 0.
    stall_.restart(loop_.nowMs());
    engine().setIgnoreErrors(ignoreErrors ? 1 : 0);
    if (command == Command::Verify)
        engine().runVerify();
    else
        engine().runUpdate();
}

std::optional<RunOutcome> FleetMember::ended() const
{
    if (!started_) return std::nullopt;
    // A stall overrides whatever the engine reports, so a stalled run reads as a comm failure.
    if (stalled_) return RunOutcome::CommFailure;
    const RunOutcome outcome = engine().outcome();
    if (outcome == RunOutcome::Running) return std::nullopt;
    return outcome;
}

MemberState FleetMember::state() const
{
    // notStarted_ is tested before stoppedHow_ because stop() sets both for a radio that never
    // reached its port. A started run with no radio model yet and no active progress shows as
    // Connecting.
    if (notStarted_) return MemberState::NotStarted;
    if (stoppedHow_) return MemberState::Stopped;
    if (!started_) return MemberState::Waiting;
    if (ended()) return MemberState::Ended;
    return engine().run().radioModel == 0 && !progress_.active() ? MemberState::Connecting
                                                                 : MemberState::Running;
}

void FleetMember::tick(std::int64_t nowMs)
{
    if (!started_ || stoppedHow_) return;
    if (ended()) {
        // Only the first tick after the end records the end time.
        if (endedUtcMs_ == 0) endedUtcMs_ = loop_.utcMillis();
        return;
    }
    if (!stall_.stalledAt(nowMs)) return;
    // Once set, stalled_ makes ended() answer, so later ticks take the ended branch and the stall
    // is declared once.
    stalled_ = true;
    endedUtcMs_ = loop_.utcMillis();
    say(std::string(ProgramName) + ": " + StalledRun);
    engine().endTrace(StalledRun);
}

void FleetMember::stop(const std::string& how)
{
    if (stoppedHow_) return;
    // A member that was never started, or whose port the gate refused, becomes not-started. A
    // missing start time is filled in so the result still has both times.
    if (!started_ || gate_.openRefused()) {
        // Nothing of this run reached the radio: no port, no packet, no trace.
        stoppedHow_ = how;
        notStarted_ = true;
        if (!started_) startedUtcMs_ = loop_.utcMillis();
        endedUtcMs_ = loop_.utcMillis();
        return;
    }
    if (ended()) return;  // it ended before the signal: its outcome stands
    stoppedHow_ = how;
    endedUtcMs_ = loop_.utcMillis();
    // The trace's last line is built from how and the gate's state.
    engine().endTrace(signalEndLine(how, gate_));
}

void FleetMember::finish()
{
    // A second call does nothing.
    if (finished_) return;
    finished_ = true;
    if (endedUtcMs_ == 0) endedUtcMs_ = loop_.utcMillis();
    // Log text still waiting for its line end is sent as a last line.
    if (!partialLog_.empty()) {
        output_.logLine(*this, partialLog_);
        partialLog_.clear();
    }
    // Why the link could not be opened, in the system's words.
    if (const RadioLink* link = ownLink_ ? &*ownLink_ : nullptr;
        link != nullptr && ended() == RunOutcome::CouldNotStart && !link->portProblem().empty())
        say(link->portProblem());
    // A run that stopped early leaves its trace and link open for a next
    // run; there is none here.
    engine().closeCommsLog();
    assembly_->link().close();
    // What became of the trace is said, but is not why the run ended.
    if (const std::optional<TraceFate> fate = traceFateOf(engine().commsLog())) {
        // Written under another name is no problem of the trace.
        if (fate->kind == TraceFate::Kind::Beside)
            output_.message(*this, fate->text);
        else
            sayAboutTrace(fate->text);
    }
}

void FleetMember::say(const std::string& text)
{
    lastMessage_ = text;
    output_.message(*this, text);
}

void FleetMember::sayAboutTrace(const std::string& text)
{
    traceProblem_ = text;
    output_.message(*this, text);
}

void FleetMember::appendLog(std::string_view text)
{
    partialLog_ += terminalText(text);
    // Each complete line goes out without its '\n', and a tail without one waits in partialLog_:
    // "ab\ncd" emits "ab" and keeps "cd".
    for (std::size_t end; (end = partialLog_.find('\n')) != std::string::npos;) {
        output_.logLine(*this, partialLog_.substr(0, end));
        partialLog_.erase(0, end + 1);
    }
}

void FleetMember::setStatus(int pane, std::string_view text)
{
    // Panes outside 0..2 are ignored, matching the three entries of panes_.
    if (pane < 0 || pane > 2) return;
    panes_[pane] = std::string(text);
}

void FleetMember::showLineProgress(std::string_view statusText, LineProgress progress)
{
    panes_[0] = std::string(statusText);
    // Pane 0 is always replaced, but progress is updated only when it is drawable.
    if (RunProgress::drawable(progress)) progress_.update(progress, loop_.nowMs());
}

void FleetMember::showMessage(std::string_view text, std::string_view caption)
{
    // An empty caption falls back to the program name.
    const std::string shownCaption = caption.empty() ? std::string(ProgramName) : std::string(caption);
    say(shownCaption + ": " + terminalText(text));
}

void FleetMember::showAlert(std::string_view text)
{
    say(std::string(ProgramName) + ": " + terminalText(text));
}

void FleetMember::showNotice(Notice notice)
{
    notices_.push_back(notice);
    // A notice marks the run's end time if none was noted yet.
    if (endedUtcMs_ == 0) endedUtcMs_ = loop_.utcMillis();
    const NoticeText shown = noticeText(notice);
    say(std::string(shown.caption) + ": " + terminalText(shown.text));
}

bool FleetMember::confirmUnflashableFile(std::string_view findings)
{
    say(std::string(ProgramName) + ": " + std::string(findings));
    // The findings are shown, and only --force lets the run go on.
    return answers_.force;
}

int FleetMember::askPersonalitySlot()
{
    // No terminal question for one radio of many: the answer is --slot's.
    if (!answers_.slot) {
        say(std::string(ProgramName) + ": " + SlotNotAsked);
        return -1;
    }
    // --slot 0 cancels as a missing slot does, but without a message; --slot 3 gives 3.
    return *answers_.slot == 0 ? -1 : *answers_.slot;
}

std::string outcomeName(const FleetMember& member)
{
    if (member.notStarted()) return "not-started";
    if (member.stopped()) return "interrupted";
    // stalled is checked before ended() because ended() would report a stall as comm-failure.
    if (member.stalled()) return "stalled";
    const std::optional<RunOutcome> outcome = member.ended();
    if (!outcome) return "interrupted";
    switch (*outcome) {
    case RunOutcome::Running: return "interrupted";
    case RunOutcome::Succeeded: return "succeeded";
    case RunOutcome::CountedErrors: return "counted-errors";
    case RunOutcome::CommFailure: return "comm-failure";
    case RunOutcome::Refused: return "refused";
    case RunOutcome::Cancelled: return "cancelled";
    case RunOutcome::Unchecked: return "unchecked";
    case RunOutcome::CouldNotStart: return "could-not-start";
    }
    // This is reached only for a value outside the listed enumerators.
    return "comm-failure";
}

}  // namespace orvane::cli
