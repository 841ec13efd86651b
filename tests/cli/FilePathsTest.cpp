// Whole runs of the headless front end given hostile or unlucky paths for
// the trace and the settings: a planted link, a FIFO, a device, a folder, a
// loop, a name too long, the update file itself under another name, a trace
// another run is still writing, a full disk. Nothing outside the intended
// file may change, nothing may block, and the reason is always given. Each
// case runs under an alarm: a blocking open ends the test program instead
// of hanging it.

#include "cli/CliTexts.h"
#include "cli/HeadlessRun.h"
#include "PtyRadio.h"
#include "support/PtyPair.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

using namespace orvane;
using namespace orvane::cli;
using orvane::test::readFile;
using orvane::test::ScriptedRadio;
using orvane::test::TempDir;
using orvane::testing::PtyPair;
namespace fs = std::filesystem;

namespace {

const std::string File720 = "#E010203\r\n:0400100001020304E2\r\n:0400200005060708C2\r\n:00000001FF\r\n";
const std::string VictimText = "somebody else's file\n";
const std::string IniText = "[SERIAL INTERFACE]\r\nCOMPORT=COM4\r\n";
// Long enough for any case to end many times over; a blocking open never does.
constexpr unsigned CaseAlarmSeconds = 30;

ScriptedRadio radio720()
{
    ScriptedRadio r;
    r.model = 720;
    return r;
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
    std::vector<std::string> received;  // what reached the radio
};

// One update of File720 over a pty to a healthy radio, in dir, with the
// options adjusted by the case.
Outcome runUpdate(const TempDir& dir, const std::function<void(CliOptions&)>& adjust)
{
    Outcome o;
    PtyPair pty;
    if (!pty.failure().empty()) {
        o.err = pty.failure();
        return o;
    }
    CliOptions options;
    options.file = dir.file("720-fw.ruf");
    options.port = pty.slavePath();
    options.settingsPath = dir.file("update.ini");
    if (adjust) adjust(options);
    FarSide far(pty, radio720());
    std::ostringstream out;
    std::ostringstream err;
    ::alarm(CaseAlarmSeconds);
    o.status = runHeadless(options, Console{&out, &err, false, false, -1});
    ::alarm(0);
    o.out = out.str();
    o.err = err.str();
    o.received = far.received();
    return o;
}

class FilePaths : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir.write("720-fw.ruf", File720);
        dir.write("update.ini", IniText);
        dir.write("victim.txt", VictimText);
    }
    // The files no case may change.
    void expectBystandersUnchanged() const
    {
        EXPECT_EQ(readFile(dir.file("720-fw.ruf")), File720);
        EXPECT_EQ(readFile(dir.file("update.ini")), IniText);
        EXPECT_EQ(readFile(dir.file("victim.txt")), VictimText);
    }
    TempDir dir;
};

struct TracePathCase {
    const char* name;
    // Plants what the case needs in the folder; returns the --trace path, or
    // "" for the default comms.txt beside the update file.
    std::string (*plant)(const TempDir& dir);
    int status;
    // The one line on standard error, with DIR standing for the folder.
    const char* errLine;
    bool radioContacted;
};

std::string noTraceOption(const TempDir&) { return ""; }

// A hard link to the update file whose path is longer than 500 characters:
// the refusal names it whole.
const std::string LongFolder(240, 'f');
const std::string LongLink = LongFolder + "/" + std::string(240, 'n') + ".ruf";
const std::string LongLinkRefusal =
    "--trace DIR/" + LongLink + ": that is the update file; the trace would write over it";

const TracePathCase TracePathCases[] = {
    {"LinkToAnotherFile",
     [](const TempDir& d) {
         fs::create_symlink("victim.txt", d.file("comms.txt"));
         return noTraceOption(d);
     },
     ExitSucceeded, "trace not written: DIR/comms.txt: is a symbolic link, or a loop of them", true},
    {"LinkToTheUpdateFile",
     [](const TempDir& d) {
         fs::create_symlink("720-fw.ruf", d.file("comms.txt"));
         return noTraceOption(d);
     },
     ExitSucceeded, "trace written to DIR/comms-2.txt", true},
    {"DanglingLink",
     [](const TempDir& d) {
         fs::create_symlink("planted-new-file.txt", d.file("comms.txt"));
         return noTraceOption(d);
     },
     ExitSucceeded, "trace not written: DIR/comms.txt: is a symbolic link, or a loop of them", true},
    {"LinkLoop",
     [](const TempDir& d) {
         fs::create_symlink("comms.txt", d.file("comms.txt"));
         return noTraceOption(d);
     },
     ExitSucceeded, "trace not written: DIR/comms.txt: is a symbolic link, or a loop of them", true},
    {"Fifo",
     [](const TempDir& d) {
         EXPECT_EQ(::mkfifo(d.file("comms.txt").c_str(), 0600), 0);
         return noTraceOption(d);
     },
     ExitSucceeded, "trace not written: DIR/comms.txt: not a regular file", true},
    {"Device", [](const TempDir&) { return std::string("/dev/null"); }, ExitSucceeded,
     "trace not written: /dev/null: not a regular file", true},
    {"Folder",
     [](const TempDir& d) {
         fs::create_directory(d.file("traces"));
         return d.file("traces");
     },
     ExitSucceeded, "trace not written: DIR/traces: Is a directory", true},
    {"MissingFolder", [](const TempDir& d) { return d.file("no/such/t.txt"); }, ExitSucceeded,
     "trace not written: DIR/no/such/t.txt: No such file or directory", true},
    {"NameTooLong", [](const TempDir& d) { return d.file(std::string(300, 't')); }, ExitSucceeded, nullptr,
     true},
    {"TheUpdateFileSpeltAnotherWay", [](const TempDir& d) { return d.path() + "/./720-fw.ruf"; },
     ExitCouldNotStart, "--trace DIR/./720-fw.ruf: that is the update file; the trace would write over it",
     false},
    {"AHardLinkToTheUpdateFile",
     [](const TempDir& d) {
         fs::create_hard_link(d.file("720-fw.ruf"), d.file("same.ruf"));
         return d.file("same.ruf");
     },
     ExitCouldNotStart, "--trace DIR/same.ruf: that is the update file; the trace would write over it",
     false},
    {"AHardLinkToTheUpdateFileByALongName",
     [](const TempDir& d) {
         fs::create_directory(d.file(LongFolder));
         fs::create_hard_link(d.file("720-fw.ruf"), d.file(LongLink));
         return d.file(LongLink);
     },
     ExitCouldNotStart, LongLinkRefusal.c_str(), false},
    {"TheSettingsFile", [](const TempDir& d) { return d.file("update.ini"); }, ExitCouldNotStart,
     "--trace DIR/update.ini: that is the settings file; the trace would write over it", false},
    {"ALinkToTheSettingsFile",
     [](const TempDir& d) {
         fs::create_symlink("update.ini", d.file("ini-link"));
         return d.file("ini-link");
     },
     ExitCouldNotStart, "--trace DIR/ini-link: that is the settings file; the trace would write over it",
     false},
};

std::string withFolder(std::string text, const std::string& folder)
{
    for (std::size_t at; (at = text.find("DIR")) != std::string::npos;) text.replace(at, 3, folder);
    return text;
}

class TracePaths : public FilePaths, public ::testing::WithParamInterface<TracePathCase> {};

TEST_P(TracePaths, NothingElseIsWrittenAndTheReasonIsGiven)
{
    const TracePathCase& c = GetParam();
    const std::string trace = c.plant(dir);
    const Outcome o = runUpdate(dir, [&](CliOptions& options) {
        if (!trace.empty()) options.tracePath = trace;
    });
    if (o.status == -1) GTEST_SKIP() << o.err;

    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    const std::string expectedErr =
        c.errLine != nullptr ? "orvane-flash-cli: " + withFolder(c.errLine, dir.path()) + "\n" : "";
    if (c.errLine != nullptr)
        EXPECT_EQ(o.err, expectedErr);
    else
        EXPECT_EQ(o.err.rfind("orvane-flash-cli: trace not written: ", 0), 0u) << o.err;
    EXPECT_EQ(!o.received.empty(), c.radioContacted);
    const bool beside = o.err.find("trace written to") != std::string::npos;
    if (c.radioContacted && !beside) {
        // The log pane (standard output) says it too.
        EXPECT_NE(o.out.find(" No trace is written for this run: "), std::string::npos) << o.out;
    }
    expectBystandersUnchanged();
    EXPECT_FALSE(fs::exists(dir.file("planted-new-file.txt")));
    EXPECT_EQ(fs::exists(dir.file("comms-2.txt")), beside);
}

INSTANTIATE_TEST_SUITE_P(Hostile, TracePaths, ::testing::ValuesIn(TracePathCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilePaths, TraceAnotherRunIsWritingGoesBesideIt)
{
    const std::string busy = dir.write("comms.txt", "the other run's trace\n");
    const int held = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const Outcome o = runUpdate(dir, {});
    ::close(held);
    if (o.status == -1) GTEST_SKIP() << o.err;

    EXPECT_EQ(o.status, ExitSucceeded) << o.out << o.err;
    EXPECT_EQ(readFile(busy), "the other run's trace\n");
    const std::string beside = readFile(dir.file("comms-2.txt"));
    EXPECT_NE(beside.find("[[END OF ACTION FailureFlag=0 Total Errors=0]]"), std::string::npos) << beside;
    EXPECT_EQ(o.err, "orvane-flash-cli: trace written to " + dir.file("comms-2.txt") + "\n");
    EXPECT_NE(o.out.find(" The trace is written to " + dir.file("comms-2.txt") + ", since " + busy +
                         " is being written by another run\n"),
              std::string::npos)
        << o.out;
}

TEST_F(FilePaths, UpdateFileNamedCommsTxtIsNotWrittenOver)
{
    const std::string file = dir.write("comms.txt", File720);
    const Outcome o = runUpdate(dir, [&](CliOptions& options) { options.file = file; });
    if (o.status == -1) GTEST_SKIP() << o.err;
    // The model comes from the first three characters of the name: "com"
    // is no model, so the radio refuses the file; the trace goes beside it.
    EXPECT_EQ(readFile(file), File720);
    EXPECT_NE(readFile(dir.file("comms-2.txt")).find("Log File Begin"), std::string::npos);
    EXPECT_NE(o.out.find(" since " + file + " is the update file"), std::string::npos) << o.out;
}

TEST_F(FilePaths, TraceLeftOverFromAFinishedRunIsReplaced)
{
    const std::string old = dir.write("comms.txt", std::string(100000, 'x'));
    const Outcome o = runUpdate(dir, {});
    if (o.status == -1) GTEST_SKIP() << o.err;
    EXPECT_EQ(o.status, ExitSucceeded) << o.err;
    EXPECT_EQ(o.err, "");
    const std::string trace = readFile(old);
    EXPECT_EQ(trace.rfind("Log File Begin\r\n", 0), 0u);
    EXPECT_EQ(trace.find("xxxxxxxx"), std::string::npos);
}

// A folder on a file system of its own, mounted for the test and filled to
// the last block, so the trace's writes fail as on a full disk.
class FullFolder {
public:
    explicit FullFolder(const std::string& path) : path_(path)
    {
        fs::create_directory(path_);
        if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=64k") != 0) {
            whyNot_ = std::string("cannot mount a tmpfs (") + std::strerror(errno) + "); needs root";
            return;
        }
        mounted_ = true;
        const int fd = ::open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const std::string block(4096, 'f');
        while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {}
        while (fd >= 0 && ::write(fd, block.data(), 1) > 0) {}
        if (fd >= 0) ::close(fd);
    }
    ~FullFolder()
    {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    [[nodiscard]] const std::string& whyNot() const { return whyNot_; }

private:
    std::string path_;
    bool mounted_ = false;
    std::string whyNot_;
};

TEST_F(FilePaths, TraceCutShortByAFullDiskIsSaid)
{
    FullFolder full(dir.file("full"));
    if (!full.whyNot().empty()) GTEST_SKIP() << full.whyNot();
    const std::string trace = dir.file("full/comms.txt");
    const Outcome o = runUpdate(dir, [&](CliOptions& options) { options.tracePath = trace; });
    if (o.status == -1) GTEST_SKIP() << o.err;
    // The radio's outcome keeps its status; the trace's state is said apart.
    EXPECT_EQ(o.status, ExitSucceeded) << o.out << o.err;
    EXPECT_EQ(o.err, "orvane-flash-cli: trace incomplete: " + trace + ": No space left on device\n");
    EXPECT_NE(o.out.find(" The trace is incomplete: " + trace + ": No space left on device\n"),
              std::string::npos)
        << o.out;
}

TEST_F(FilePaths, SettingsThatAreNoFileRefuseTheRunAtOnce)
{
    ASSERT_EQ(::mkfifo(dir.file("fifo.ini").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir.file("zero.ini"));
    struct Case {
        const char* name;
        const char* reason;
    } const cases[] = {{"fifo.ini", "not a regular file"}, {"zero.ini", "not a regular file"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o =
            runUpdate(dir, [&](CliOptions& options) { options.settingsPath = dir.file(c.name); });
        if (o.status == -1) GTEST_SKIP() << o.err;
        EXPECT_EQ(o.status, ExitCouldNotStart);
        EXPECT_EQ(o.err, "orvane-flash-cli: --settings " + dir.file(c.name) + ": " + c.reason + "\n");
        EXPECT_TRUE(o.received.empty());
    }
}

TEST_F(FilePaths, WorkingFolderSettingsThatCannotBeReadGiveTheDefaultsAndAWarning)
{
    TempDir work;
    ASSERT_EQ(::mkfifo(work.file("update.ini").c_str(), 0600), 0);
    const fs::path before = fs::current_path();
    fs::current_path(work.path());
    CliOptions options;
    Settings settings;
    settings.comPort = "not yet read";
    std::string error;
    std::string warning;
    ::alarm(CaseAlarmSeconds);
    const bool usable = settingsFor(options, settings, error, warning);
    ::alarm(0);
    fs::current_path(before);
    EXPECT_TRUE(usable);
    EXPECT_EQ(error, "");
    EXPECT_EQ(warning, work.file("update.ini") + ": not a regular file; the defaults are used");
    EXPECT_EQ(settings.comPort, "COM1");
    EXPECT_TRUE(fs::is_fifo(work.file("update.ini")));
}

}  // namespace
