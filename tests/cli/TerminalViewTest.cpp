// The terminal operator view: what reaches standard output and standard
// error for each operation, on a terminal and off one.

#include "cli/CliTexts.h"
#include "cli/TerminalView.h"
#include "links/LinkTexts.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>

using namespace orvane;
using namespace orvane::cli;

namespace {

// Each make() builds a Console over the fixture's own streams and replaces the view in place, so a
// reference from an earlier make() is no longer valid after the next one, while out and err keep
// what was already written.
struct ViewFixture : ::testing::Test {
    TerminalView& make(bool errIsTerminal, ViewChoices choices = {}, bool inIsTerminal = false, int inFd = -1)
    {
        Console console;
        console.out = &out;
        console.err = &err;
        console.errIsTerminal = errIsTerminal;
        console.inIsTerminal = inIsTerminal;
        console.inFd = inFd;
        view.emplace(loop, console, std::move(choices));
        return *view;
    }
    // A virtual time base lets loop.advance() move the view's clock without sleeping, and the
    // time-left estimates depend on it.
    PollEventLoop loop{PollEventLoop::TimeBase::Virtual};
    std::ostringstream out;
    std::ostringstream err;
    std::optional<TerminalView> view;
};

TEST_F(ViewFixture, LogIsPrintedInWholeLinesWithoutCarriageReturns)
{
    TerminalView& v = make(false);
    v.appendLog("Program Mode \r\n");
    v.appendLog("A");
    // A line is printed only when its line end arrives, and a lone carriage return inside it is
    // dropped.
    EXPECT_EQ(out.str(), "Program Mode \n");  // "A" waits for its line end
    v.appendLog("B\r\n\r\n stray\rCR\r");
    // "B\r\n" completes "AB", and "\r\n" gives an empty line; " stray\rCR\r" is held back with no
    // line end yet.
    EXPECT_EQ(out.str(), "Program Mode \nAB\n\n");
    v.appendLog("\n tail");
    // finish() prints the held " tail" with a newline added, so no partial line is lost.
    v.finish();
    EXPECT_EQ(out.str(), "Program Mode \nAB\n\n strayCR\n tail\n");
    EXPECT_EQ(err.str(), "");
}

TEST_F(ViewFixture, RadioAndModePanesArePrintedWhenTheyChange)
{
    // Pane 2 prints as "Status:" and pane 1 as "Radio:", but only when the text changes; an empty
    // text prints nothing, and a pending half line is ended first.
    TerminalView& v = make(false);
    v.appendLog("half a line");
    v.setStatus(2, "Program Flash");
    v.setStatus(1, "Brenna 720");
    v.setStatus(1, "Brenna 720");
    v.setStatus(2, "");
    v.setStatus(2, "DSP VERSION 1.234");
    v.showLineProgress("3 of 9 Lines Processed", {3, 9});  // not a terminal: no bar, no line
    EXPECT_EQ(out.str(),
              "half a line\nStatus: Program Flash\nRadio: Brenna 720\nStatus: DSP VERSION 1.234\n");
    EXPECT_EQ(err.str(), "");
}

TEST_F(ViewFixture, ProgressBarOnlyOnATerminalAndNotWhenQuiet)
{
    struct Case {
        bool terminal;
        bool quiet;
        bool bar;
    };
    for (const Case c : {Case{true, false, true}, Case{true, true, false}, Case{false, false, false}}) {
        SCOPED_TRACE(std::to_string(c.terminal) + std::to_string(c.quiet));
        out.str("");
        err.str("");
        // The third ViewChoices field is quiet; the first two are the chosen file and the slot, as
        // in the later tests.
        TerminalView& v = make(c.terminal, ViewChoices{{}, std::nullopt, c.quiet});
        v.showLineProgress("15 of 30 Lines Processed", {15, 30});
        // The bar is 30 cells wide: 15 of 30 fills 15 cells. It starts with a carriage return and
        // ends with an erase to the end of the line, so each redraw overwrites the last one.
        const std::string bar =
            "\r[" + std::string(15, '#') + std::string(15, '-') + "] 15 of 30 Lines Processed\033[K";
        EXPECT_EQ(err.str(), c.bar ? bar : "");
        // A log line takes the bar off first, so the two never share a line.
        v.appendLog(" Close File\r\n");
        // Before a log line goes to standard output, the bar on standard error is erased with a
        // carriage return and erase to end of line.
        EXPECT_EQ(err.str(), c.bar ? bar + "\r\033[K" : "");
        EXPECT_EQ(out.str(), " Close File\n");
    }
}

TEST_F(ViewFixture, EmptyProgressTextTakesTheBarAway)
{
    // Clearing pane 0 erases the bar once; a second clear finds nothing drawn and writes nothing.
    TerminalView& v = make(true);
    v.showLineProgress("1 of 2 Lines Processed", {1, 2});
    v.setStatus(0, "");
    v.setStatus(0, "");  // nothing more to take away
    v.finish();
    EXPECT_EQ(err.str(),
              "\r[" + std::string(15, '#') + std::string(15, '-') + "] 1 of 2 Lines Processed\033[K\r\033[K");
}

TEST_F(ViewFixture, TheBarComesFromTheEnginesCountsNeverFromTheText)
{
    TerminalView& v = make(true);
    v.setStatus(0, "3 of 9 Lines Processed");
    // Text given to pane 0 is drawn as it is, with no bar, even when it reads like a count.
    EXPECT_EQ(err.str(), "\r3 of 9 Lines Processed\033[K");
    v.showLineProgress("Line 3", {3, 9});
    // The last carriage return marks the latest redraw; 3 of 9 across 30 cells gives 10 filled
    // cells, and the label is the text that was passed in.
    EXPECT_EQ(err.str().substr(err.str().rfind('\r') + 1), "[##########--------------------] Line 3\033[K");
}

TEST_F(ViewFixture, TheBarShowsTheTimeLeftOnceAFewLinesHaveGone)
{
    TerminalView& v = make(true);
    v.showLineProgress("10 of 110 Lines Processed", {10, 110});
    loop.advance(1000);
    v.showLineProgress("14 of 110 Lines Processed", {14, 110});  // four lines: too few to tell
    EXPECT_EQ(err.str().find("left"), std::string::npos);
    loop.advance(1000);
    // The estimate counts from the first count at 10: 20 lines in 2000 ms is 100 ms a line, so 80
    // more lines take 8000 ms; 30 of 110 across 30 cells fills 8.
    v.showLineProgress("30 of 110 Lines Processed", {30, 110});  // 20 lines in 2 s: 80 more take 8 s
    const std::string shown = err.str().substr(err.str().rfind('\r') + 1);
    EXPECT_EQ(shown, "[" + std::string(8, '#') + std::string(22, '-') +
                         "] 30 of 110 Lines Processed, 8 s left\033[K");
    v.setStatus(0, "");
    // Once the bar is cleared, a count of 1, lower than 30, begins a new run with no pace yet.
    v.showLineProgress("1 of 110 Lines Processed", {1, 110});  // a new run starts its own estimate
    EXPECT_EQ(err.str().substr(err.str().rfind('\r') + 1).find("left"), std::string::npos);
}

TEST(RunProgress, EstimatesFromThePaceSinceTheRunsFirstCount)
{
    // A total of 0 or a count below 0 draws no bar; a total of 1 does.
    EXPECT_FALSE(RunProgress::drawable({0, 0}));
    // Only a total of 0 or a negative count is refused; a count above its total can still be
    // drawn.
    EXPECT_FALSE(RunProgress::drawable({-1, 10}));
    EXPECT_TRUE(RunProgress::drawable({0, 1}));
    EXPECT_TRUE(RunProgress::drawable({2, 1}));

    RunProgress p;
    p.update({0, 100}, 5000);
    p.update({4, 100}, 6000);
    // Four lines since the first count are too few to set a pace, so there is no estimate.
    EXPECT_FALSE(p.remainingMs().has_value());
    p.update({50, 100}, 15000);  // 50 lines in 10 s
    // From count 0 at 5000 ms to 50 at 15000 ms is 5 lines a second, so the 50 lines left take
    // 10000 ms.
    EXPECT_EQ(p.remainingMs(), 10000);
    p.update({40, 100}, 16000);  // a lower count: another run, no estimate yet
    EXPECT_FALSE(p.remainingMs().has_value());
    p.update({40, 200}, 16000);  // another total: another run
    // The run restarts at 40 of 200 at 16000 ms; by 46000 ms it has done 60 lines in 30 s, so 100
    // lines left take 50000 ms.
    p.update({100, 200}, 46000);
    EXPECT_EQ(p.remainingMs(), 50000);

    const struct {
        std::int64_t ms;
        const char* text;
    } texts[] = {{0, "0 s left"},
                 {1, "1 s left"},
                 {59000, "59 s left"},
                 {65000, "1 min 05 s left"},
                 {3599000, "59 min 59 s left"},
                 {3720000, "1 h 02 min left"}};
    // One millisecond already shows as 1 s; minutes and seconds appear past 59 s, and hours with
    // minutes from an hour on, each with two digits after the leading unit.
    for (const auto& t : texts) EXPECT_EQ(timeLeftText(t.ms), t.text) << t.ms;
}

TEST(ProgressBar, FillFollowsTheCounts)
{
    // Here the width is 10 cells: 339 of 340 rounds down to 9 filled cells, so the bar is full
    // only at the total.
    EXPECT_EQ(progressBar("0 of 340 Lines Processed", LineProgress{0, 340}, 10),
              "[----------] 0 of 340 Lines Processed");
    EXPECT_EQ(progressBar("340 of 340 Lines Processed", LineProgress{340, 340}, 10),
              "[##########] 340 of 340 Lines Processed");
    EXPECT_EQ(progressBar("339 of 340 Lines Processed", LineProgress{339, 340}, 10),
              "[#########-] 339 of 340 Lines Processed");
    // Counts past the total, which happen when lines are repeated, fill the whole bar and never
    // more.
    EXPECT_EQ(progressBar("52 of 50 Lines Processed", LineProgress{52, 50}, 4),
              "[####] 52 of 50 Lines Processed");  // repeats overshoot
    // With a zero total or no counts, only the text is returned, without brackets.
    EXPECT_EQ(progressBar("0 of 0 Lines Processed", LineProgress{0, 0}, 10), "0 of 0 Lines Processed");
    EXPECT_EQ(progressBar("Program Flash", std::nullopt, 10), "Program Flash");
    // The counts alone make the bar: a text that reads like progress is shown as it is.
    EXPECT_EQ(progressBar("3 of 9 Lines Processed", std::nullopt, 10), "3 of 9 Lines Processed");
}

TEST_F(ViewFixture, EveryNoticeEndsTheOutputWithItsCaptionAndText)
{
    TerminalView& v = make(false);
    v.appendLog(" Close File");
    v.showNotice(Notice::UncheckedDone);
    // The pending " Close File" is ended first, and then the notice's caption, a colon and its
    // text are printed on standard output.
    EXPECT_EQ(
        out.str(),
        " Close File\nFlash Loader: File Processing Complete! \n\nThere is no way to determine if Flash "
        "Updating was successful because error checking was turned off.\n");
    const Notice all[] = {Notice::CommFailure,   Notice::UpdateDone,   Notice::VerifyDone,
                          Notice::UncheckedDone, Notice::UpdateFailed, Notice::VerifyMismatch,
                          Notice::RadioUnchanged};
    for (Notice n : all) {
        out.str("");
        v.showNotice(n);
        const NoticeText t = noticeText(n);
        // The text passes through terminalText before it is printed; the caption is printed
        // unchanged.
        EXPECT_EQ(out.str(), std::string(t.caption) + ": " + terminalText(t.text) + "\n") << noticeName(n);
    }
    // notices() keeps every notice shown, repeats included: the first one and then all seven,
    // eight in total.
    EXPECT_EQ(v.notices().size(), 8u);
    EXPECT_EQ(v.notices().front(), Notice::UncheckedDone);
    // Notice texts are compared character for character, so the spelling here must stay exactly as
    // written.
    EXPECT_EQ(std::string(noticeText(Notice::UpdateDone).text), "Flash Update Successfuly Completed !");
    EXPECT_EQ(std::string(noticeText(Notice::VerifyMismatch).caption), "Dialog");
    // A failure before anything was written says so, and nothing of an interrupted programming operation.
    const NoticeText unchanged = noticeText(Notice::RadioUnchanged);
    EXPECT_EQ(std::string(unchanged.caption), "Error Encountered");
    EXPECT_NE(std::string(unchanged.text).find("the radio was not changed"), std::string::npos);
    EXPECT_EQ(std::string(unchanged.text).find("interrupted"), std::string::npos);
}

TEST_F(ViewFixture, TheBarSaysHowLongTheRunHasWaitedForASilentRadio)
{
    TerminalView& v = make(true);
    auto shown = [this] { return err.str().substr(err.str().rfind('\r') + 1); };
    // Before the file's first line the wait is the whole line.
    v.showRadioWait({true, 5000, 2, 8});
    EXPECT_EQ(shown(), "waiting for the radio: 5 s, send 2 of 8\033[K");
    v.showRadioWait({true, 6000, 2, 8});
    EXPECT_EQ(shown(), "waiting for the radio: 6 s, send 2 of 8\033[K");
    v.showRadioWait({});  // the radio answered: nothing left to show
    // An empty wait leaves only the erase to end of line.
    EXPECT_EQ(shown(), "\033[K");

    // During the file the wait stands in for the time left, which comes back with the answers.
    v.showLineProgress("10 of 110 Lines Processed", {10, 110});
    loop.advance(2000);
    v.showLineProgress("30 of 110 Lines Processed", {30, 110});
    const std::string bar = "[" + std::string(8, '#') + std::string(22, '-') + "] 30 of 110 Lines Processed";
    EXPECT_EQ(shown(), bar + ", 8 s left\033[K");
    v.showRadioWait({true, 12999, 3, 8});
    // 12999 ms shows as 12 s, because wait seconds are truncated, unlike the time left.
    EXPECT_EQ(shown(), bar + ", waiting for the radio: 12 s, send 3 of 8\033[K");
    loop.advance(30000);
    v.showRadioWait({});
    // With no new count after the wait, the earlier estimate of 8 s comes back unchanged even
    // though 30 s have passed on the clock.
    EXPECT_EQ(shown(), bar + ", 8 s left\033[K");
    v.finish();
    EXPECT_EQ(out.str(), "");  // the log lines tell each repeat; the bar is on standard error only

    // Off a terminal, or quiet: no bar.
    for (const bool terminal : {false, true}) {
        err.str("");
        // The loop covers both ways to lose the bar: on the first pass the view is off a terminal,
        // and on the second it is quiet on a terminal.
        TerminalView& plain = make(terminal, ViewChoices{{}, std::nullopt, terminal});
        plain.showRadioWait({true, 5000, 2, 8});
        plain.showRadioWait({});
        EXPECT_EQ(err.str(), "") << terminal;
    }
}

TEST(RunProgress, TheWaitForTheRadioStandsInForTheTimeLeft)
{
    const struct {
        RadioWait wait;
        const char* text;
    } texts[] = {{{true, 0, 2, 8}, "waiting for the radio: 0 s, send 2 of 8"},
                 {{true, 999, 2, 8}, "waiting for the radio: 0 s, send 2 of 8"},
                 {{true, 1000, 2, 8}, "waiting for the radio: 1 s, send 2 of 8"},
                 {{true, 40000, 8, 8}, "waiting for the radio: 40 s, send 8 of 8"},
                 {{true, -5, 2, 8}, "waiting for the radio: 0 s, send 2 of 8"}};
    // Sub-second and negative waits both show as 0 s.
    for (const auto& t : texts) EXPECT_EQ(radioWaitText(t.wait), t.text) << t.wait.waitedMs;

    RunProgress p;
    EXPECT_EQ(p.note(), "");
    p.setRadioWait({true, 7000, 3, 8});
    // The wait note is shown even before any line count exists.
    EXPECT_EQ(p.note(), "waiting for the radio: 7 s, send 3 of 8");  // also before any count
    p.update({0, 100}, 0);
    p.update({50, 100}, 10000);
    EXPECT_EQ(p.note(), "waiting for the radio: 7 s, send 3 of 8");
    p.setRadioWait({});
    // When the wait ends, the note goes back to the estimate: 50 lines in 10 s leaves 10 s for the
    // 50 remaining.
    EXPECT_EQ(p.note(), "10 s left");
    EXPECT_FALSE(p.waitingForRadio());
}

TEST_F(ViewFixture, BoxesGoToStandardErrorWithTheirCaption)
{
    TerminalView& v = make(false);
    v.showMessage("Unable to open file", "");
    v.showAlert("The selected RUF file is not compatible with the Model 740");
    EXPECT_FALSE(v.portUnavailable());
    v.showMessage(texts::PortNotAvailable, texts::PortNotAvailableCaption);
    EXPECT_TRUE(v.portUnavailable());
    // A message with an empty caption, and an alert, get the program's name as prefix; a captioned
    // message uses its caption. Only the port message turns on portUnavailable().
    EXPECT_EQ(err.str(), "orvane-flash-cli: Unable to open file\n"
                         "orvane-flash-cli: The selected RUF file is not compatible with the Model 740\n"
                         "I CAN'T: That PORT is not available \n");
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(v.boxes().size(), 3u);
}

TEST_F(ViewFixture, BeepOnlyOnATerminal)
{
    make(false).warningBeep();
    EXPECT_EQ(err.str(), "");
    make(true).warningBeep();
    // The beep is a bare BEL on standard error and is sent only to a terminal.
    EXPECT_EQ(err.str(), "\a");
}

TEST_F(ViewFixture, FileChoiceIsTheCommandLinesFile)
{
    TerminalView& v =
        make(false, ViewChoices{ChosenFile{"/tmp/x/720-a.ruf", "720-a.ruf"}, std::nullopt, false});
    // The file comes from the command line's choice; nothing is asked.
    const std::optional<ChosenFile> chosen = v.chooseUpdateFile();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->path, "/tmp/x/720-a.ruf");
    EXPECT_EQ(chosen->name, "720-a.ruf");
}

TEST_F(ViewFixture, SlotFromTheCommandLine)
{
    EXPECT_EQ(make(false, ViewChoices{{}, 3, false}).askPersonalitySlot(), 3);
    EXPECT_EQ(out.str(), "Personality slot: 3\n");
    out.str("");
    // A slot of 0 from the command line means cancelled: the answer is -1, and SlotCancelled is
    // printed on standard output.
    EXPECT_EQ(make(false, ViewChoices{{}, 0, false}).askPersonalitySlot(), -1);
    EXPECT_EQ(out.str(), std::string(SlotCancelled));
}

TEST_F(ViewFixture, SlotQuestionWithoutATerminalIsCancelled)
{
    // With no terminal on input, the question is never asked; the answer is -1, and SlotNotAsked
    // goes to standard error.
    EXPECT_EQ(make(false, {}, false, 0).askPersonalitySlot(), -1);
    EXPECT_EQ(err.str(), std::string("orvane-flash-cli: ") + SlotNotAsked + "\n");
}

struct Pipe {
    // If pipe() fails, ok stays false and the destructor closes nothing.
    Pipe() { ok = ::pipe(fds) == 0; }
    ~Pipe()
    {
        closeWrite();
        if (ok) ::close(fds[0]);
    }
    void write(const std::string& s)
    {
        ASSERT_EQ(::write(fds[1], s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    void closeWrite()
    {
        // closeWrite() sets the write end to -1, so a close from the test and the one in the
        // destructor never close the same descriptor twice.
        if (ok && fds[1] >= 0) ::close(fds[1]);
        fds[1] = -1;
    }
    int fds[2] = {-1, -1};
    bool ok = false;
};

TEST_F(ViewFixture, SlotIsAskedAgainUntilTheAnswerIsASlot)
{
    Pipe in;
    ASSERT_TRUE(in.ok);
    // "9" is rejected, "four" is not a number, and " 4 " is accepted with its spaces trimmed, so
    // the prompt is shown three times.
    in.write("9\nfour\n 4 \n");
    EXPECT_EQ(make(false, {}, true, in.fds[0]).askPersonalitySlot(), 4);
    EXPECT_EQ(err.str(), std::string(SlotPrompt) + SlotPrompt + SlotPrompt);
    EXPECT_EQ(out.str(), "Personality slot: 4\n");
}

TEST_F(ViewFixture, SlotAnswerArrivingLaterIsWaitedFor)
{
    Pipe in;
    ASSERT_TRUE(in.ok);
    TerminalView& v = make(false, {}, true, in.fds[0]);
    // The timer stops itself so that it fires only once; askPersonalitySlot runs the loop while it
    // waits, so the answer written after 2000 ms is read.
    loop.startTimer(1, 2000, [&] {
        loop.stopTimer(1);
        in.write("0\n");
    });
    // "0" typed as the answer cancels the question, just as a 0 from the command line does.
    EXPECT_EQ(v.askPersonalitySlot(), -1);
    EXPECT_EQ(err.str(), SlotPrompt);
}

TEST_F(ViewFixture, EndOfInputCancelsTheSlotQuestion)
{
    Pipe in;
    ASSERT_TRUE(in.ok);
    in.write("2");  // no line end before the end of input
    in.closeWrite();
    EXPECT_EQ(make(false, {}, true, in.fds[0]).askPersonalitySlot(), -1);
    // Input that ends without a line end cancels the question, and a newline is written after the
    // prompt.
    EXPECT_EQ(err.str(), std::string(SlotPrompt) + "\n");
}

}  // namespace
