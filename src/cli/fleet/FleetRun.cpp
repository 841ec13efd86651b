#include "cli/fleet/FleetRun.h"

#include "cli/CliTexts.h"
#include "cli/ExitStatus.h"
#include "cli/FileCheck.h"
#include "cli/HeadlessRun.h"
#include "files/SafeFile.h"
#include "flashrun/LineFormat.h"
#include "flashrun/UpdateFile.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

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

FleetConsole::Style styleFor(const CliOptions& options, const Console& console)
{
    if (options.json) return FleetConsole::Style::Json;
    return console.outIsTerminal ? FleetConsole::Style::Table : FleetConsole::Style::Plain;
}

}  // namespace

int worseExitStatus(int a, int b) { return severity(b) > severity(a) ? b : a; }

Fleet::Fleet(const CliOptions& options, Console console, PollEventLoop::TimeBase timeBase)
    : options_(options), console_(console), loop_(timeBase), file_(chosenFileFor(options.file)),
      output_(console, styleFor(options, console))
{
}

std::optional<int> Fleet::prepare()
{
    auto refuse = [this](const std::string& why) {
        *console_.err << ProgramName << ": " << why << "\n";
        return static_cast<int>(ExitCouldNotStart);
    };

    std::string error;
    std::string warning;
    if (!settingsFor(options_, settings_, error, warning)) return refuse(error);
    if (!warning.empty()) *console_.err << ProgramName << ": " << warning << "\n";
    if (options_.udpPort) settings_.udpPort = *options_.udpPort;
    if (options_.passcode) settings_.passcode = *options_.passcode;

    std::error_code ec;
    if (std::filesystem::is_directory(file_.path, ec)) return refuse(file_.path + ": " + FolderNotFile);
    // The file is read and analysed once, before any radio is touched: a
    // file the radios cannot take whole stops the fleet, not each radio.
    // Every radio gets these bytes, whatever happens to the file on disk
    // meanwhile, and the fleet holds them once.
    std::string text;
    if (const files::FileFault fault = files::readRegularFile(file_.path, UpdateFile::MaxFileBytes, text))
        return refuse(file_.path + ": " + fault.words());
    fileText_ = std::make_shared<const std::string>(std::move(text));
    const FileCheckReport check = checkUpdateText(file_.path, fileText_, options_.command != Command::Verify);
    sha256_ = check.analysis.sha256;
    if (!check.analysis.flashable() && !options_.force) {
        printFileCheck(file_.path, check, *console_.err);
        *console_.err << ProgramName << ": " << UnflashableRefused;
        return ExitCouldNotStart;
    }

    if (options_.traceDir && !std::filesystem::is_directory(*options_.traceDir, ec))
        return refuse("--trace-dir " + *options_.traceDir + ": not a folder");
    const std::string traceFolder =
        options_.traceDir ? *options_.traceDir : std::filesystem::path(file_.path).parent_path().string();
    targets_ = resolveFleetTargets(
        options_, options_.portsMatching.empty() ? std::vector<SerialPortInfo>{} : listSerialPorts(),
        traceFolder);
    if (!targets_.error.empty()) return refuse(targets_.error);

    // The results file is opened now: a path that cannot take them stops
    // the fleet before any radio is touched, not after every radio was
    // flashed.
    if (options_.resultsPath) {
        if (const std::string kept = resultsNamesKeptFile(); !kept.empty())
            return refuse("--results " + *options_.resultsPath + ": that is " + kept +
                          "; the results would be appended to it");
        if (const std::string failed = resultsFile_.open(*options_.resultsPath); !failed.empty())
            return refuse("--results " + failed);
    }
    return std::nullopt;
}

namespace {

// One file, however spelt: the same device and inode when both are there,
// else the same path once links in its folders are resolved (a trace not
// yet written).
bool oneFile(const std::string& a, const std::string& b)
{
    if (files::sameFile(a, b)) return true;
    std::error_code ea, eb;
    const std::filesystem::path pa = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ea), ea);
    const std::filesystem::path pb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, eb), eb);
    return !ea && !eb && pa == pb;
}

}  // namespace

std::string Fleet::resultsNamesKeptFile() const
{
    const std::string& results = *options_.resultsPath;
    if (oneFile(results, file_.path)) return "the update file";
    if (oneFile(results, settingsPathFor(options_))) return "the settings file";
    for (const std::string& list : options_.portLists)
        if (oneFile(results, list)) return "the port list " + list;
    for (const FleetRadio& radio : targets_.radios)
        if (oneFile(results, radio.tracePath)) return "the trace of " + radio.label;
    return "";
}

void Fleet::makeMembers(const LinkMaker& linkFor)
{
    const std::vector<SparedFile> spared = {{settingsPathFor(options_), "the settings file"}};
    const auto udpRadios =
        std::count_if(targets_.radios.begin(), targets_.radios.end(),
                      [](const FleetRadio& radio) { return radio.target.kind == RadioTarget::Kind::Udp; });
    for (std::size_t i = 0; i < targets_.radios.size(); ++i) {
        const FleetRadio& radio = targets_.radios[i];
        members_.push_back(std::make_unique<FleetMember>(
            loop_, static_cast<int>(i), radio, settings_, FleetAnswers{file_, options_.slot, options_.force},
            output_, spared, interrupts_, linkFor ? linkFor(radio) : nullptr));
        members_.back()->engine().shareUpdateFile(file_.path, fileText_);
        members_.back()->onSignalAtSend([this] { stopAll(); });
        if (RadioLink* link = members_.back()->radioLink(); link != nullptr && udpRadios > 1)
            link->shareUdpPort(true);
    }
}

void Fleet::watchInterrupts(int fd)
{
    interrupts_.watch(fd);
    loop_.watchReadable(fd, [this] {
        // At once, not at the next look at the runs: whatever else this turn
        // of the loop holds is then neither sent nor traced.
        if (interrupts_.poll() != 0) stopAll();
    });
}

void Fleet::stopAll()
{
    if (stoppedAll_) return;
    stoppedAll_ = true;
    const std::string how = signalStopText(interrupts_.signal());
    for (const auto& member : members_) member->stop(how);
}

bool Fleet::allEnded() const
{
    for (const auto& member : members_)
        if (!member->ended()) return false;
    return true;
}

int Fleet::run()
{
    // A signal that came before (while the file was analysed, say) starts
    // no radio; one during the start starts no further one.
    for (const auto& member : members_) {
        if (interrupts_.poll() != 0) break;
        member->start(options_.command, options_.ignoreErrors);
        loop_.runPending();
        member->tick(loop_.nowMs());
    }
    while (interrupts_.poll() == 0 && !allEnded()) {
        (void)loop_.processEvents(PollSliceMs);
        for (const auto& member : members_) member->tick(loop_.nowMs());
        output_.refresh(members_, loop_.nowMs());
    }
    if (interrupts_.signal() != 0) {
        stopAll();
        *console_.err << ProgramName << ": " << Interrupted << "\n";
    }
    output_.refresh(members_, loop_.nowMs(), true);

    int status = ExitSucceeded;
    for (const auto& member : members_) {
        member->finish();
        const FleetResult result = resultOf(*member);
        status = worseExitStatus(status, result.exitStatus);
        output_.result(result);
        if (resultsFile_.isOpen()) {
            if (const std::string failed = resultsFile_.append(resultJson(result)); !failed.empty()) {
                *console_.err << ProgramName << ": result of " << result.radio << " not written: " << failed
                              << "\n";
                status = worseExitStatus(status, ExitCouldNotStart);
            }
        }
        results_.push_back(result);
    }
    if (interrupts_.fd() >= 0) loop_.unwatch(interrupts_.fd());
    output_.summary(results_, status);
    return status;
}

long long Fleet::dataLinesUpTo(int lineCount) const
{
    if (!fileText_ || lineCount <= 0) return 0;
    UpdateFile file;
    file.openShared(fileText_);
    long long count = 0;
    std::string line;
    for (int n = 0; n < lineCount && file.readLine(line) != UpdateFile::Read::End; ++n)
        if (isDataLine(line)) ++count;
    return count;
}

FleetResult Fleet::resultOf(const FleetMember& member) const
{
    FleetResult r;
    const FlashRun& run = member.engine().run();
    // Every member has started or been ended by the signal by now; the
    // fallbacks keep a result's times real whatever happened.
    const std::int64_t now = loop_.utcMillis();
    r.startedUtcMs = member.startedUtcMs() != 0 ? member.startedUtcMs() : now;
    r.endedUtcMs = std::max(member.endedUtcMs() != 0 ? member.endedUtcMs() : now, r.startedUtcMs);
    r.radio = member.label();
    r.link = member.radio().target.kind == RadioTarget::Kind::Serial ? "serial" : "udp";
    r.port = member.radio().target.name;
    r.model = modelNumber(member);
    if (!run.versionReply.empty()) {
        std::string reply = run.versionReply;
        while (!reply.empty() && (reply.back() == '\r' || reply.back() == '\n')) reply.pop_back();
        r.versionReply = reply;
    }
    r.file = file_.path;
    // Every radio got the bytes the fleet checked, started or not.
    r.sha256 = sha256_;
    r.mode = options_.command == Command::Verify ? "verify" : "update";
    r.outcome = outcomeName(member);
    if (member.stopped() || member.notStarted())
        r.exitStatus = ExitSignalBase + interrupts_.signal();
    else if (const std::optional<RunOutcome> outcome = member.ended())
        r.exitStatus = exitStatusFor(*outcome).value_or(ExitCommFailure);
    else
        r.exitStatus = ExitCommFailure;
    if (const LinkReport& report = member.engine().linkReport(); report.started()) {
        // The data lines the run reached, as the log's closing "N Lines
        // Processed" counts them (the progress count also counts the erase
        // and G directives).
        r.records = dataLinesUpTo(run.lineNumber);
        r.packets = report.packetsSent();
        r.resends = report.resendsAfterSilence();
        r.wrongEchoes = report.wrongEchoes();
    }
    const CommsLog& log = member.engine().commsLog();
    if (!log.openedPath().empty()) r.trace = log.openedPath();
    if (member.stopped() || member.notStarted())
        r.reason = member.stoppedHow();
    else if (r.outcome != "succeeded")
        r.reason = member.lastMessage();
    if (!member.traceProblem().empty()) r.traceProblem = member.traceProblem();
    return r;
}

int runFleet(const CliOptions& options, Console console, int interruptFd)
{
    Fleet fleet(options, console);
    if (const std::optional<int> refused = fleet.prepare()) return *refused;
    fleet.makeMembers();
    if (interruptFd >= 0) fleet.watchInterrupts(interruptFd);
    return fleet.run();
}

}  // namespace orvane::cli
