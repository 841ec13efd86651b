#include "cli/HeadlessRun.h"

#include "app/settings/SettingsFile.h"
#include "cli/CliTexts.h"

#include <unistd.h>

#include "files/SafeFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace orvane::cli {

namespace {

// How long one wait of the loop lasts before the end of the run is looked at again.
constexpr int PollSliceMs = 100;

}  // namespace

std::string settingsPathFor(const CliOptions& options)
{
    return options.settingsPath ? *options.settingsPath : defaultSettingsPath();
}

bool settingsFor(const CliOptions& options, Settings& settings, std::string& error, std::string& warning)
{
    const std::string path = settingsPathFor(options);
    // A file named on purpose must be there: a typo would silently give the defaults.
    if (options.settingsPath && ::access(path.c_str(), F_OK) != 0) {
        error = "--settings " + path + ": " + std::strerror(errno);
        return false;
    }
    // The ignore-errors flag of update.ini does not count here: errors are
    // checked unless --ignore-errors is given.
    int ignoreErrorsFromFile = 0;
    if (const int problem = loadSettings(settings, ignoreErrorsFromFile, path); problem != 0) {
        if (options.settingsPath) {
            error = "--settings " + path + ": " + settingsProblemWords(problem);
            return false;
        }
        warning = path + ": " + settingsProblemWords(problem) + "; the defaults are used";
    }

    if (options.port)
        settings = withLinkTarget(std::move(settings), {RadioTarget::Kind::Serial, *options.port});
    if (options.udpAddress) {
        settings = withLinkTarget(std::move(settings), {RadioTarget::Kind::Udp, *options.udpAddress});
        if (options.udpPort) settings.udpPort = *options.udpPort;
        if (options.passcode) settings.passcode = *options.passcode;
    }
    return true;
}

ChosenFile chosenFileFor(const std::string& file)
{
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(file, ec);
    if (ec) path = file;
    path = path.lexically_normal();
    return ChosenFile{path.string(), path.filename().string()};
}

std::string commsLogPathFor(const CliOptions& options, const ChosenFile& file)
{
    if (options.tracePath) return *options.tracePath;
    return std::filesystem::path(file.path).parent_path().string() + "/comms.txt";
}

HeadlessRun::HeadlessRun(const CliOptions& options, const Settings& settings, Console console,
                         PollEventLoop::TimeBase timeBase)
    : options_(options), loop_(timeBase), settings_(settings), file_(chosenFileFor(options.file)),
      commsLogPath_(commsLogPathFor(options, file_)),
      view_(loop_, console, ViewChoices{file_, options.slot, options.quiet, options.force}), timers_(loop_),
      gate_(interrupts_, &radioLink_), run_(gate_, view_, timers_, settings_, loop_),
      radioLink_(loop_, settings_, view_), console_(console)
{
    timers_.bind(run_.engine());
    radioLink_.attach(run_.parser(), run_.engine().commsLog(), &run_.engine());
    gate_.onSignalAtSend([this] {
        stopForSignal();
        loop_.quit();
    });
    engine().setCommsLogPath(commsLogPath_);
    engine().setSparedFiles({{settingsPathFor(options_), "the settings file"}});
}

void HeadlessRun::watchInterrupts(int fd)
{
    interrupts_.watch(fd);
    loop_.watchReadable(fd, [this] {
        if (interrupts_.poll() == 0) return;
        stopForSignal();
        loop_.quit();  // also ends the wait for a slot answer
    });
    // The analysis of a large file, which runs outside the loop or holds it,
    // asks too; the run then ends as after any other signal.
    engine().setStopRequested([this] {
        if (interrupts_.poll() == 0) return false;
        loop_.quit();
        return true;
    });
}

void HeadlessRun::stopForSignal()
{
    if (signalHandled_) return;
    signalHandled_ = true;
    engine().endTrace(signalEndLine(signalStopText(interrupts_.signal()), gate_));
}

std::optional<int> HeadlessRun::outcome() const
{
    if (interrupts_.signal() != 0) return ExitSignalBase + interrupts_.signal();
    return exitStatusFor(run_.engine().outcome());
}

int HeadlessRun::execute()
{
    // A folder opens for reading on this system and would pass for an empty
    // update file; the file dialog never offers one, so it is refused here.
    std::error_code ec;
    if (std::filesystem::is_directory(file_.path, ec)) {
        *console_.err << ProgramName << ": " << file_.path << ": " << FolderNotFile << "\n";
        return ExitCouldNotStart;
    }

    // A trace named on purpose over the update file or the settings is a
    // mistake to stop at, not to write around.
    if (traceNamesKeptFile()) return ExitCouldNotStart;

    // A signal that came before the run began: nothing is read or sent.
    if (interrupts_.poll() != 0) {
        *console_.err << ProgramName << ": " << Interrupted << "\n";
        return ExitSignalBase + interrupts_.signal();
    }

    FlashEngine& engine = this->engine();
    engine.setIgnoreErrors(options_.ignoreErrors ? 1 : 0);

    if (options_.command == Command::Verify)
        engine.runVerify();
    else
        engine.runUpdate();

    int status;
    if (const std::optional<int> ended = outcome())
        status = *ended;
    else
        status = waitForEnd();

    view_.finish();
    // Why the link could not be opened: the port, the socket, the radio's
    // address, or a UDP port or passcode out of range.
    if ((view_.portUnavailable() || status == ExitCouldNotStart) && !link().portProblem().empty())
        *console_.err << ProgramName << ": " << link().portProblem() << "\n";
    // Why the socket failed during the run.
    if (!link().socketProblem().empty())
        *console_.err << ProgramName << ": " << link().socketProblem() << "\n";
    if (interrupts_.signal() != 0) {
        *console_.err << ProgramName << ": " << Interrupted << "\n";
        stopForSignal();
    } else if (stalled_) {
        engine.endTrace(StalledRun);
    }
    // A run that stopped early leaves its trace and link open for the next
    // run; there is none here.
    engine.closeCommsLog();
    link().close();
    reportTrace();
    return status;
}

bool HeadlessRun::traceNamesKeptFile() const
{
    if (!options_.tracePath) return false;
    const std::pair<std::string, const char*> kept[] = {{file_.path, "the update file"},
                                                        {settingsPathFor(options_), "the settings file"}};
    for (const auto& [path, what] : kept) {
        if (!files::sameFile(*options_.tracePath, path)) continue;
        *console_.err << ProgramName << ": --trace " << *options_.tracePath << ": that is " << what
                      << "; the trace would write over it\n";
        return true;
    }
    return false;
}

void HeadlessRun::reportTrace()
{
    if (const std::optional<TraceFate> fate = traceFateOf(run_.engine().commsLog()))
        *console_.err << ProgramName << ": " << fate->text << "\n";
}

int HeadlessRun::waitForEnd()
{
    StallWatch stall(timers_);
    stall.restart(loop_.nowMs());
    for (;;) {
        (void)loop_.processEvents(PollSliceMs);
        if (const std::optional<int> ended = outcome()) return *ended;
        if (stall.stalledAt(loop_.nowMs())) {
            view_.finish();
            stalled_ = true;
            *console_.err << ProgramName << ": " << StalledRun << "\n";
            return ExitCommFailure;
        }
    }
}

int runHeadless(const CliOptions& options, Console console, int interruptFd)
{
    Settings settings;
    std::string error;
    std::string warning;
    if (!settingsFor(options, settings, error, warning)) {
        *console.err << ProgramName << ": " << error << "\n";
        return ExitCouldNotStart;
    }
    if (!warning.empty()) *console.err << ProgramName << ": " << warning << "\n";
    HeadlessRun run(options, settings, console);
    if (interruptFd >= 0) run.watchInterrupts(interruptFd);
    return run.execute();
}

}  // namespace orvane::cli
