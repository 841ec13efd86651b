#include "cli/fleet/FleetRun.h"

#include "cli/CliTexts.h"
#include "cli/ExitStatus.h"
#include "cli/FileCheck.h"
#include "cli/HeadlessRun.h"
#include "cli/fleet/FleetConsole.h"
#include "cli/fleet/FleetMember.h"
#include "cli/fleet/FleetResult.h"
#include "cli/fleet/FleetTargets.h"
#include "files/SafeFile.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>

namespace orvane::cli {

namespace {

// How long one wait of the loop lasts before the runs are looked at again.
constexpr int PollSliceMs = 50;

int severity(int status)
{
    switch (status) {
    case ExitSucceeded: return 0;
    case ExitUnchecked: return 1;
    case ExitCountedErrors: return 2;
    case ExitRefused: return 3;
    case ExitCommFailure: return 4;
    case ExitCouldNotStart: return 5;
    default: return 6;  // stopped by a signal
    }
}

FleetResult resultOf(const FleetMember& member, const CliOptions& options, const ChosenFile& file,
                     int interruptSignal)
{
    FleetResult r;
    const FlashRun& run = member.engine().run();
    r.startedUtcMs = member.startedUtcMs();
    r.endedUtcMs = member.endedUtcMs() != 0 ? member.endedUtcMs() : r.startedUtcMs;
    r.radio = member.label();
    r.link = member.radio().target.kind == RadioTarget::Kind::Serial ? "serial" : "udp";
    r.port = member.radio().target.name;
    if (const std::string model = modelText(member); model != "-") r.model = std::stoi(model);
    if (!run.versionReply.empty()) {
        std::string reply = run.versionReply;
        while (!reply.empty() && (reply.back() == '\r' || reply.back() == '\n')) reply.pop_back();
        r.versionReply = reply;
    }
    r.file = file.path;
    r.sha256 = member.engine().fileAnalysis().sha256;
    r.mode = options.command == Command::Verify ? "verify" : "update";
    r.outcome = outcomeName(member);
    if (member.stopped())
        r.exitStatus = ExitSignalBase + interruptSignal;
    else if (const std::optional<RunOutcome> outcome = member.ended())
        r.exitStatus = exitStatusFor(*outcome).value_or(ExitCommFailure);
    else
        r.exitStatus = ExitCommFailure;
    const CommsLog& log = member.engine().commsLog();
    if (!log.openedPath().empty()) r.trace = log.openedPath();
    if (r.outcome != "succeeded") r.reason = member.lastMessage();
    return r;
}

}  // namespace

int worseExitStatus(int a, int b) { return severity(b) > severity(a) ? b : a; }

int runFleet(const CliOptions& options, Console console, int interruptFd, PollEventLoop::TimeBase timeBase)
{
    auto refuse = [&console](const std::string& why) {
        *console.err << ProgramName << ": " << why << "\n";
        return static_cast<int>(ExitCouldNotStart);
    };

    Settings settings;
    std::string error;
    std::string warning;
    if (!settingsFor(options, settings, error, warning)) return refuse(error);
    if (!warning.empty()) *console.err << ProgramName << ": " << warning << "\n";
    if (options.udpPort) settings.udpPort = *options.udpPort;
    if (options.passcode) settings.passcode = *options.passcode;

    const ChosenFile file = chosenFileFor(options.file);
    std::error_code ec;
    if (std::filesystem::is_directory(file.path, ec)) return refuse(file.path + ": " + FolderNotFile);
    // The file is read and analysed once, before any radio is touched: a
    // file the radios cannot take whole stops the fleet, not each radio.
    const FileCheckReport check = checkUpdateFile(file.path);
    if (!check.opened) return refuse(file.path + ": the update file cannot be read");
    if (!check.analysis.flashable() && !options.force) {
        printFileCheck(file.path, check, *console.err);
        *console.err << ProgramName << ": " << UnflashableRefused;
        return ExitCouldNotStart;
    }

    const std::string traceFolder =
        options.traceDir ? *options.traceDir : std::filesystem::path(file.path).parent_path().string();
    if (options.traceDir && !std::filesystem::is_directory(*options.traceDir, ec))
        return refuse("--trace-dir " + *options.traceDir + ": not a folder");
    const FleetTargets targets = resolveFleetTargets(
        options, options.portsMatching.empty() ? std::vector<SerialPortInfo>{} : listSerialPorts(),
        traceFolder);
    if (!targets.error.empty()) return refuse(targets.error);

    PollEventLoop loop(timeBase);
    const bool table = !options.json && console.outIsTerminal;
    FleetConsole output(console, options.json ? FleetConsole::Style::Json
                                 : table      ? FleetConsole::Style::Table
                                              : FleetConsole::Style::Plain);

    const std::vector<SparedFile> spared = {{settingsPathFor(options), "the settings file"}};
    std::vector<std::unique_ptr<FleetMember>> members;
    for (std::size_t i = 0; i < targets.radios.size(); ++i)
        members.push_back(std::make_unique<FleetMember>(loop, static_cast<int>(i), targets.radios[i],
                                                        settings, FleetAnswers{file, options.slot}, output,
                                                        spared));

    int interruptSignal = 0;
    if (interruptFd >= 0) {
        loop.watchReadable(interruptFd, [&] {
            unsigned char signalNumber = 0;
            if (::read(interruptFd, &signalNumber, 1) == 1 && interruptSignal == 0)
                interruptSignal = signalNumber;
        });
    }

    for (const auto& member : members) {
        if (interruptSignal != 0) break;
        member->start(options.command, options.ignoreErrors);
        loop.runPending();
        member->tick(loop.nowMs(), HeadlessRun::StallLimitMs);
    }

    auto allEnded = [&members] {
        for (const auto& member : members)
            if (!member->ended()) return false;
        return true;
    };
    while (interruptSignal == 0 && !allEnded()) {
        (void)loop.processEvents(PollSliceMs);
        for (const auto& member : members) member->tick(loop.nowMs(), HeadlessRun::StallLimitMs);
        output.refresh(members, loop.nowMs());
    }
    output.refresh(members, loop.nowMs(), true);

    if (interruptSignal != 0) {
        char how[96];
        std::snprintf(how, sizeof how, SignalStop, interruptSignal, ::strsignal(interruptSignal));
        for (const auto& member : members) member->stop(how);
        *console.err << ProgramName << ": " << Interrupted << "\n";
    }

    int status = ExitSucceeded;
    std::vector<FleetResult> results;
    for (const auto& member : members) {
        member->finish();
        const FleetResult result = resultOf(*member, options, file, interruptSignal);
        status = worseExitStatus(status, result.exitStatus);
        output.result(result);
        if (options.resultsPath) {
            if (const std::string failed = appendResultLine(*options.resultsPath, resultJson(result));
                !failed.empty()) {
                *console.err << ProgramName << ": results not written: " << failed << "\n";
                status = worseExitStatus(status, ExitCouldNotStart);
            }
        }
        results.push_back(result);
    }
    if (interruptFd >= 0) loop.unwatch(interruptFd);
    output.summary(results, status);
    return status;
}

}  // namespace orvane::cli
