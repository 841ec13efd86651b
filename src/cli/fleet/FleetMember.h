#pragma once
// One radio of a fleet run: its own engine, reply parser, radio link, trace
// and operator view, on the event loop the whole fleet shares. Its timers
// carry an identity of their own on that loop, so two radios' reply timers
// never meet. What the run shows goes to the fleet's output with the
// radio's label; the questions a window would ask are answered from the
// command line.

#include "app/RunProgress.h"
#include "cli/CliOptions.h"
#include "cli/Interrupts.h"
#include "cli/RunSession.h"
#include "cli/fleet/FleetTargets.h"
#include "core/Settings.h"
#include "eventloop/PollEventLoop.h"
#include "links/RunAssembly.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::cli {

class FleetMember;

// Where the members' runs are shown.
class FleetOutput {
public:
    virtual ~FleetOutput() = default;
    // A whole line of the member's log (its line end removed).
    virtual void logLine(const FleetMember& member, const std::string& line) = 0;
    // A box, an alert or a notice: something the operator must read.
    virtual void message(const FleetMember& member, const std::string& text) = 0;
};

// What a fleet member's view answers for the operator.
struct FleetAnswers {
    ChosenFile file;
    std::optional<int> slot;  // 0 cancels the question; none cancels it too, saying why
    bool force = false;       // --force: a file with findings is started anyway
};

// The state of a member as its table line shows it. NotStarted: a signal
// came before its port was opened.
enum class MemberState { Waiting, Connecting, Running, Ended, Stopped, NotStarted };

class FleetMember final : private OperatorView {
public:
    // index makes the member's timer identities; settings are the fleet's,
    // with this radio's link put over them. The radio link is the member's
    // own, or link when one is given (a test's), which must outlive it;
    // either is behind the fleet's signal gate (interrupts, which must
    // outlive the member): once a signal arrived it is neither opened nor
    // sent to.
    FleetMember(PollEventLoop& loop, int index, FleetRadio radio, Settings settings, FleetAnswers answers,
                FleetOutput& output, std::vector<SparedFile> spared, Interrupts& interrupts,
                LinkOperations* link = nullptr);
    ~FleetMember() override;
    FleetMember(const FleetMember&) = delete;
    FleetMember& operator=(const FleetMember&) = delete;

    // Starts the update (or the verify) on this radio.
    void start(Command command, bool ignoreErrors);
    // The run's outcome once it ended; none while it goes on.
    [[nodiscard]] std::optional<RunOutcome> ended() const;
    // Called by the fleet's wait after each turn of the loop: notes when the
    // run ended, and ends a run that has stalled (StallWatch).
    void tick(std::int64_t nowMs);
    // Ends a run still going where it stands (a signal): its trace gets the
    // line saying how. A run that already ended keeps its outcome; a radio
    // whose port a signal kept closed, or that was never started, becomes
    // not-started.
    void stop(const std::string& how);
    // Closes what an ended run left open (the trace and the link) and says
    // on the output what became of the trace.
    void finish();

    [[nodiscard]] const FleetRadio& radio() const { return radio_; }
    [[nodiscard]] const std::string& label() const { return radio_.label; }
    [[nodiscard]] MemberState state() const;
    [[nodiscard]] bool stalled() const { return stalled_; }
    // A signal ended the run while it went on ("interrupted").
    [[nodiscard]] bool stopped() const { return stoppedHow_.has_value() && !notStarted_; }
    // A signal came before this radio's port was opened ("not-started").
    [[nodiscard]] bool notStarted() const { return notStarted_; }
    // How the signal ended it: "stopped by signal 2 (Interrupt)"; empty otherwise.
    [[nodiscard]] std::string stoppedHow() const { return stoppedHow_.value_or(""); }
    // The status panes as the window would show them.
    [[nodiscard]] const std::string& pane(int index) const { return panes_[index]; }
    [[nodiscard]] const RunProgress& progress() const { return progress_; }
    [[nodiscard]] std::int64_t startedUtcMs() const { return startedUtcMs_; }
    [[nodiscard]] std::int64_t endedUtcMs() const { return endedUtcMs_; }
    [[nodiscard]] const std::vector<Notice>& notices() const { return notices_; }
    // The last box, alert or notice of the run: why it did not succeed.
    [[nodiscard]] const std::string& lastMessage() const { return lastMessage_; }
    // What became of the trace when it could not be written whole: "trace not
    // written: ...", "trace incomplete: ..."; empty for a whole trace (after finish).
    [[nodiscard]] const std::string& traceProblem() const { return traceProblem_; }
    [[nodiscard]] FlashEngine& engine() { return assembly_->engine(); }
    [[nodiscard]] const FlashEngine& engine() const { return assembly_->engine(); }
    [[nodiscard]] ReplyParser& parser() { return assembly_->parser(); }
    // The member's own radio link; null over a link given to it.
    [[nodiscard]] RadioLink* radioLink() { return ownLink_ ? &*ownLink_ : nullptr; }
    // Packets a signal kept from the radio.
    [[nodiscard]] int sendsRefused() const { return gate_.sendsRefused(); }
    // Called when this radio's send is the first to find a signal.
    void onSignalAtSend(std::function<void()> handler) { gate_.onSignalAtSend(std::move(handler)); }

private:
    // OperatorView: the run's view of this member.
    void appendLog(std::string_view text) override;
    void setStatus(int pane, std::string_view text) override;
    void showLineProgress(std::string_view statusText, LineProgress progress) override;
    void clearLog() override {}
    void showMessage(std::string_view text, std::string_view caption) override;
    void showAlert(std::string_view text) override;
    void showNotice(Notice notice) override;
    void warningBeep() override {}
    [[nodiscard]] int askPersonalitySlot() override;
    [[nodiscard]] std::optional<ChosenFile> chooseUpdateFile() override { return answers_.file; }
    // The fleet checked the file as a whole before any radio was touched;
    // asked here is what only the radio tells: a chosen personality slot.
    [[nodiscard]] bool confirmUnflashableFile(std::string_view findings) override;

    [[nodiscard]] OperatorView& asView() { return *this; }
    void say(const std::string& text);
    void sayAboutTrace(const std::string& text);

    PollEventLoop& loop_;
    LoopWindowServices timers_;
    StallWatch stall_;
    FleetRadio radio_;
    Settings settings_;
    FleetAnswers answers_;
    FleetOutput& output_;
    InterruptibleLink gate_;
    std::unique_ptr<RunAssembly> assembly_;
    // Gone first (see the destructor): its listener may post deliveries for
    // the parser until its port is closed.
    std::optional<RadioLink> ownLink_;
    std::string partialLog_;
    std::string panes_[3];
    RunProgress progress_;
    std::vector<Notice> notices_;
    std::string lastMessage_;
    std::string traceProblem_;
    bool started_ = false;
    bool notStarted_ = false;
    bool stalled_ = false;
    bool finished_ = false;
    std::optional<std::string> stoppedHow_;
    std::int64_t startedUtcMs_ = 0;
    std::int64_t endedUtcMs_ = 0;
};

// How a member's run ended, as the results name it: "succeeded",
// "counted-errors", "comm-failure", "refused", "cancelled", "unchecked",
// "could-not-start", "stalled", "interrupted", "not-started". A run still
// going (only while the fleet runs) is "interrupted": a result is written
// for it only when a signal ends it.
[[nodiscard]] std::string outcomeName(const FleetMember& member);

}  // namespace orvane::cli
