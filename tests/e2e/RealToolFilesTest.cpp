// Update files as a firmware build makes them, with objcopy and srec_cat
// from random images, through orvane-flash-cli and radio-sim:
//  - every file either flashes (exit 0, radio-sim's flash byte for byte what
//    srec_cat decodes from the tool's file, nothing programmed elsewhere) or
//    is refused before the port is opened (exit 4, radio-sim receives no
//    frame, no trace is made); `check` says clean exactly for the ones that
//    flash;
//  - a file of three 64 KiB banks (type 02 segments) programs and verifies
//    with one resend in every bank, after silence and after a wrong echo,
//    the resent records staying in their bank;
//  - a file truncated or replaced on disk while its run goes on still ends
//    with the file as it was at the start in the flash.
// The tools come from the binutils and srecord packages; without them the
// tests are skipped.

#include "support/ChildProcess.h"
#include "support/SimulatedRadio.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include <unistd.h>

namespace orvane::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int RunLimitMs = 60000;
const char* const EndOfCleanAction = "[[END OF ACTION FailureFlag=0 Total Errors=0]]";
const char* const RefusalText = "would not reach the radio as the file means it";

// --- Tools and images ----------------------------------------------------------

bool onPath(const std::string& tool)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((fs::path(dir) / tool).c_str(), X_OK) == 0) return true;
    return false;
}

std::string missingTools()
{
    std::string missing;
    for (const char* tool : {"objcopy", "srec_cat"})
        if (!onPath(tool)) missing += std::string(missing.empty() ? "" : ", ") + tool;
    return missing;
}

std::string randomBytes(std::size_t size, std::uint32_t seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

std::string hexText(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

// The tool with "IN" and "OUT" in its arguments replaced; "" when it ran
// cleanly, else what went wrong.
std::string runTool(std::vector<std::string> argv, const std::string& in, const std::string& out,
                    const std::string& dir)
{
    for (std::string& arg : argv) {
        if (arg == "IN") arg = in;
        if (arg == "OUT") arg = out;
    }
    const RunResult run = runProgram(argv, dir, 30000);
    if (run.status == 0) return "";
    std::string line;
    for (const std::string& arg : argv) line += arg + " ";
    return line + "exited " + std::to_string(run.status) + ": " + run.out + run.err;
}

// Every byte of a record file at its address, as srec_cat reads the file
// (format "-intel" or "-motorola"), taken from the S3 records srec_cat
// writes for it.
std::map<std::uint32_t, std::uint8_t> decodedBySrecCat(const std::string& path, const std::string& format,
                                                       const std::string& dir, std::string& error)
{
    std::map<std::uint32_t, std::uint8_t> bytes;
    const std::string s3 = path + ".decoded.s3";
    error = runTool({"srec_cat", "IN", format, "-o", "OUT", "-motorola", "-address-length=4"}, path, s3, dir);
    if (!error.empty()) return bytes;
    std::istringstream lines(test::readFile(s3));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("S3", 0) != 0) continue;
        const auto byteAt = [&line](std::size_t i) {
            return static_cast<std::uint8_t>(std::stoul(line.substr(2 + 2 * i, 2), nullptr, 16));
        };
        const std::size_t count = byteAt(0);
        const std::uint32_t address = (std::uint32_t{byteAt(1)} << 24) | (std::uint32_t{byteAt(2)} << 16) |
                                      (std::uint32_t{byteAt(3)} << 8) | byteAt(4);
        for (std::size_t i = 5; i < count; ++i)
            bytes[address + static_cast<std::uint32_t>(i - 5)] = byteAt(i);
    }
    if (bytes.empty()) error = "srec_cat decoded no data from " + path;
    return bytes;
}

// "" when radio-sim's saved flash (byte 0 at address 0) holds every decoded
// byte, and, with erasedElsewhere, nothing but 0xFF at any other address.
std::string flashDifference(const std::map<std::uint32_t, std::uint8_t>& expected,
                            const std::string& imagePath, bool erasedElsewhere)
{
    const std::string image = test::readFile(imagePath);
    char text[128];
    for (const auto& [address, value] : expected) {
        const int held = address < image.size() ? static_cast<std::uint8_t>(image[address]) : 0xFF;
        if (held != value) {
            std::snprintf(text, sizeof text, "at 0x%X the flash holds %02X, the file %02X",
                          static_cast<unsigned>(address), static_cast<unsigned>(held),
                          static_cast<unsigned>(value));
            return text;
        }
    }
    if (!erasedElsewhere) return "";
    for (std::size_t address = 0; address < image.size(); ++address) {
        if (static_cast<std::uint8_t>(image[address]) != 0xFF &&
            expected.count(static_cast<std::uint32_t>(address)) == 0) {
            std::snprintf(text, sizeof text, "0x%zX is programmed (%02X), the file has no byte there",
                          address, static_cast<unsigned>(static_cast<std::uint8_t>(image[address])));
            return text;
        }
    }
    return "";
}

// The decoded bytes as a raw image from address 0, 0xFF between them, for --flash-in.
std::string rawImage(const std::map<std::uint32_t, std::uint8_t>& bytes)
{
    std::string image(bytes.empty() ? 0 : bytes.rbegin()->first + 1, '\xFF');
    for (const auto& [address, value] : bytes) image[address] = static_cast<char>(value);
    return image;
}

// A number from radio-sim's statistics: the first one after key; -1 when absent.
long statistic(const std::string& diagnostics, const std::string& key)
{
    const std::size_t at = diagnostics.find(key);
    return at == std::string::npos ? -1 : std::strtol(diagnostics.c_str() + at + key.size(), nullptr, 10);
}

// The lines of a text with their line ends (CR LF or LF) taken off.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// An update file of the tool's records, with an erase line before them when asked.
std::string updateFileOf(const std::string& toolOutput, bool erase, bool crlf)
{
    const std::string end = crlf ? "\r\n" : "\n";
    std::string text = erase ? "#E000100" + end : "";
    for (const std::string& line : linesOf(toolOutput)) text += line + end;
    return text;
}

// --- The summary table -----------------------------------------------------------

struct Row {
    std::string name;
    int check;
    int update;
    double updateSeconds;
    bool passed;
};

std::vector<Row>& rows()
{
    static std::vector<Row> all;
    return all;
}

class SummaryTable : public testing::Environment {
public:
    void TearDown() override
    {
        if (rows().empty()) return;
        int flashed = 0;
        int refused = 0;
        std::printf("\n%-44s %6s %7s %9s %s\n", "update file", "check", "update", "update s", "result");
        for (const Row& row : rows()) {
            std::printf("%-44s %6d %7d %9.3f %s\n", row.name.c_str(), row.check, row.update,
                        row.updateSeconds, row.passed ? "pass" : "FAIL");
            flashed += row.update == 0 ? 1 : 0;
            refused += row.update == 4 ? 1 : 0;
        }
        std::printf("%d flashed, %d refused, %zu files\n\n", flashed, refused, rows().size());
    }
};

[[maybe_unused]] testing::Environment* const summary = testing::AddGlobalTestEnvironment(new SummaryTable);

// --- Files made by the tools ---------------------------------------------------------

enum class Outcome {
    Flashes,
    Refused,
    // Either, as long as the check and the run agree (the files whose
    // records do not tell the radio to program them).
    AsTheCheckSays,
};

struct ToolFile {
    const char* name;  // the update file's name, model first
    std::size_t size;  // bytes of the random image
    std::vector<std::string> tool;
    const char* readAs;  // srec_cat's format option for the tool's file
    bool erase;          // an '#E' line before the tool's records
    bool crlf;           // CR LF line ends; the tools write LF
    Outcome outcome;
};

void PrintTo(const ToolFile& file, std::ostream* out) { *out << file.name; }

std::vector<std::string> objcopy(const std::string& format, std::uint32_t base,
                                 std::vector<std::string> more = {})
{
    std::vector<std::string> argv = {"objcopy",    "-I", "binary", "-O", format, "--change-addresses",
                                     hexText(base)};
    argv.insert(argv.end(), more.begin(), more.end());
    argv.insert(argv.end(), {"IN", "OUT"});
    return argv;
}

std::vector<std::string> srecCat(std::uint32_t base, std::vector<std::string> output)
{
    std::vector<std::string> argv = {"srec_cat", "IN", "-binary", "-offset", hexText(base), "-o", "OUT"};
    argv.insert(argv.end(), output.begin(), output.end());
    return argv;
}

class RealToolFiles : public testing::TestWithParam<ToolFile> {
protected:
    test::TempDir temp_;
};

TEST_P(RealToolFiles, FlashExactlyOrRefusedUntouched)
{
    const ToolFile& row = GetParam();
    if (const std::string missing = missingTools(); !missing.empty())
        GTEST_SKIP() << "not installed: " << missing;
    const std::string model = std::string(row.name).substr(0, 3);

    const std::string image = temp_.write(
        "image.bin", randomBytes(row.size, static_cast<std::uint32_t>(std::hash<std::string>{}(row.name))));
    const std::string made = temp_.file("tool-output");
    ASSERT_EQ(runTool(row.tool, image, made, temp_.path()), "");
    std::string error;
    const auto expected = decodedBySrecCat(made, row.readAs, temp_.path(), error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(expected.size(), row.size) << "the tool's file does not hold the image";
    const std::string file = temp_.write(row.name, updateFileOf(test::readFile(made), row.erase, row.crlf));
    const std::string trace = temp_.file("comms.txt");

    const RunResult check = runCli({"check", file}, temp_.path());
    ASSERT_TRUE(check.status == 0 || check.status == 1) << check.out << check.err;

    std::string whyNot;
    auto radio = SimulatedRadio::onPty({"--model", model}, temp_.path(), whyNot);
    ASSERT_TRUE(radio) << whyNot;
    const RunResult update = runCli({"update", file, "--port", radio->device()}, temp_.path(), RunLimitMs);
    rows().push_back({row.name, check.status, update.status, update.seconds, false});

    const bool flashes =
        row.outcome == Outcome::Flashes || (row.outcome == Outcome::AsTheCheckSays && check.status == 0);
    EXPECT_EQ(check.status, flashes ? 0 : 1) << check.out;
    if (flashes) {
        ASSERT_EQ(update.status, 0) << update.out << update.err << radio->diagnostics();
        EXPECT_NE(test::readFile(trace).find(EndOfCleanAction), std::string::npos) << test::readFile(trace);
        const RunResult verify =
            runCli({"verify", file, "--port", radio->device()}, temp_.path(), RunLimitMs);
        EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
        ASSERT_TRUE(radio->stop().has_value());
        EXPECT_EQ(flashDifference(expected, radio->flashImage(), true), "") << radio->diagnostics();
    } else {
        EXPECT_EQ(update.status, 4) << update.out << update.err;
        EXPECT_NE(update.err.find(RefusalText), std::string::npos) << update.err;
        if (row.erase || !std::string(row.name).ends_with("-no-erase.ruf")) {
            // A verify needs no erase line; every other finding refuses it too.
            const RunResult verify =
                runCli({"verify", file, "--port", radio->device()}, temp_.path(), RunLimitMs);
            EXPECT_EQ(verify.status, 4) << verify.out << verify.err;
        }
        EXPECT_FALSE(fs::exists(trace)) << "a refused file opened the trace:\n" << test::readFile(trace);
        ASSERT_TRUE(radio->stop().has_value());
        EXPECT_EQ(statistic(radio->diagnostics(), "frames received"), 0) << radio->diagnostics();
        EXPECT_EQ(test::readFile(radio->flashImage()), "")
            << "the flash of a radio that was never spoken to changed";
    }
    rows().back().passed = !HasFailure();
}

// Bases on both sides of 64 KiB boundaries; the images are small but for
// two of about 130 KiB, which span three banks.
const std::vector<ToolFile> ToolFiles = {
    // Type 02 segment 1000 where the data crosses 0x10000, a start address (type 03) at the end.
    {"740-objcopy-ihex.ruf", 300, objcopy("ihex", 0xFF80), "-intel", false, false, Outcome::Flashes},
    {"740-objcopy-ihex-crlf.ruf", 600, objcopy("ihex", 0x1FF00), "-intel", false, true, Outcome::Flashes},
    {"740-objcopy-ihex-130k.ruf", 133000, objcopy("ihex", 0), "-intel", false, false, Outcome::Flashes},
    // S1 records, and S2 records for data above 64 KiB.
    {"740-objcopy-srec.ruf", 300, objcopy("srec", 0x100), "-motorola", true, false, Outcome::Refused},
    {"740-objcopy-srec-s2.ruf", 300, objcopy("srec", 0x1FF80), "-motorola", true, true, Outcome::Refused},
    {"740-objcopy-s3.ruf", 300, objcopy("srec", 0xFF80, {"--srec-forceS3"}), "-motorola", true, true,
     Outcome::Flashes},
    // 122 data bytes make a byte count of 7F, 123 one of 80.
    {"740-objcopy-s3-len122.ruf", 600, objcopy("srec", 0xFF00, {"--srec-forceS3", "--srec-len", "122"}),
     "-motorola", true, false, Outcome::Flashes},
    {"740-objcopy-s3-len123.ruf", 600, objcopy("srec", 0xFF00, {"--srec-forceS3", "--srec-len", "123"}),
     "-motorola", true, false, Outcome::Refused},
    // Type 04 0000 alone changes nothing; type 04 0001 is not sent to a binary radio.
    {"740-srec_cat-intel-low.ruf", 300, srecCat(0x100, {"-intel"}), "-intel", false, false, Outcome::Flashes},
    {"740-srec_cat-intel.ruf", 300, srecCat(0xFF80, {"-intel"}), "-intel", false, false, Outcome::Refused},
    // Type 02 segments instead.
    {"740-srec_cat-intel-al3.ruf", 300, srecCat(0xFF80, {"-intel", "-address-length=3"}), "-intel", false,
     true, Outcome::Flashes},
    // S0 header, S3 data, S5 count (no S7: the image has no start address).
    {"740-srec_cat-s3.ruf", 300, srecCat(0xFF80, {"-motorola", "-address-length=4"}), "-motorola", true,
     false, Outcome::Flashes},
    {"740-srec_cat-obs127.ruf", 300, srecCat(0x100, {"-intel", "-obs=127"}), "-intel", false, true,
     Outcome::Flashes},
    {"740-srec_cat-obs128.ruf", 300, srecCat(0x100, {"-intel", "-obs=128"}), "-intel", false, false,
     Outcome::Refused},
    // Text-line models get the ':' lines as text, type 04 included; an S1 record is refused all the same.
    {"810-srec_cat-intel.ruf", 300, srecCat(0xFF80, {"-intel"}), "-intel", true, false, Outcome::Flashes},
    {"810-srec_cat-intel-130k-crlf.ruf", 133000, srecCat(0x8000, {"-intel"}), "-intel", true, true,
     Outcome::Flashes},
    {"810-objcopy-srec.ruf", 300, objcopy("srec", 0x100), "-motorola", true, false, Outcome::Refused},
    {"780-srec_cat-intel-crlf.ruf", 300, srecCat(0xFF80, {"-intel"}), "-intel", true, true, Outcome::Flashes},
    {"780-objcopy-ihex.ruf", 300, objcopy("ihex", 0xFF80), "-intel", true, false, Outcome::Flashes},
};

// Files straight from the tools whose records carry no program mode: S3
// records for a binary radio, text lines for a text-line radio. Nothing in
// them opens a program session (no '#E', '#G', '#U' or ':' record sent as a
// 'B' packet), so the radio would compare instead of programming: an update
// refuses them before the radio is touched.
const std::vector<ToolFile> WithoutErase = {
    {"740-objcopy-s3-no-erase.ruf", 300, objcopy("srec", 0xFF80, {"--srec-forceS3"}), "-motorola", false,
     false, Outcome::Refused},
    {"810-srec_cat-intel-no-erase.ruf", 300, srecCat(0xFF80, {"-intel"}), "-intel", false, false,
     Outcome::Refused},
};

std::string rowName(const testing::TestParamInfo<ToolFile>& info)
{
    std::string name = info.param.name;
    name = name.substr(0, name.rfind('.'));
    for (char& c : name)
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
    return "Model" + name;
}

INSTANTIATE_TEST_SUITE_P(Made, RealToolFiles, testing::ValuesIn(ToolFiles), rowName);
INSTANTIATE_TEST_SUITE_P(WithoutErase, RealToolFiles, testing::ValuesIn(WithoutErase), rowName);

// --- Resends in every bank of a multi-bank file ---------------------------------------

// What the utility sends for one line of the file, in the order sent.
struct Frame {
    int bank;           // the 64 KiB bank its data lands in
    int index;          // the data record's place in its bank; -1 for the bank's 'A' packet
    bool echoed;        // answered with a checksum echo (a data record), not "A\r"
    std::string trace;  // the packet as the trace shows it, after its mode byte
};

// The frames of an Intel HEX file of ':' data and type 02 records, as the
// utility sends them.
std::vector<Frame> framesOf(const std::string& file)
{
    std::vector<Frame> frames;
    int bank = 0;
    int index = 0;
    for (const std::string& line : linesOf(test::readFile(file))) {
        if (line.size() < 11 || line[0] != ':') continue;
        const std::string type = line.substr(7, 2);
        std::string bytes;
        for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
            std::string pair = line.substr(i, 2);
            std::transform(pair.begin(), pair.end(), pair.begin(),
                           [](char c) { return static_cast<char>(std::tolower(c)); });
            bytes += " " + pair;
        }
        bytes += " 0d";
        if (type == "00") {
            frames.push_back({bank, index++, true, bytes});
        } else if (type == "02") {
            bank = static_cast<int>(std::stoul(line.substr(9, 4), nullptr, 16) >> 12);
            index = 0;
            frames.push_back({bank, -1, false, bytes});
        }
    }
    return frames;
}

enum class Fault { Silence, WrongEcho };

struct FaultAt {
    int bank;
    int index;  // -1: the bank's 'A' packet
    Fault fault;
};

struct Resends {
    std::string dropReply;    // --drop-reply numbers
    std::string corruptEcho;  // --corrupt-echo numbers
    int drops = 0;
    int corrupts = 0;
    std::vector<std::string> resent;  // the trace of every frame that must go out twice
};

// radio-sim's numbers for the faults: answers count from 1 with "?V" and
// "ZZ", then one for every frame sent, a resend included; checksum echoes
// count on their own, a dropped one too.
Resends resendsFor(const std::vector<Frame>& frames, const std::vector<FaultAt>& faults, std::string& error)
{
    Resends out;
    int answer = 2;
    int echo = 0;
    const auto add = [](std::string& list, int n) { list += (list.empty() ? "" : ",") + std::to_string(n); };
    std::size_t found = 0;
    for (const Frame& frame : frames) {
        ++answer;
        echo += frame.echoed ? 1 : 0;
        const auto fault = std::find_if(faults.begin(), faults.end(), [&frame](const FaultAt& f) {
            return f.bank == frame.bank && f.index == frame.index;
        });
        if (fault == faults.end()) continue;
        ++found;
        if (fault->fault == Fault::Silence) {
            add(out.dropReply, answer);
            ++out.drops;
        } else if (frame.echoed) {
            add(out.corruptEcho, echo);
            ++out.corrupts;
        } else {
            error = "an 'A' packet has no echo to corrupt";
        }
        out.resent.push_back(frame.trace);
        ++answer;  // the resend
        echo += frame.echoed ? 1 : 0;
    }
    if (found != faults.size()) error = "a fault names a frame the file does not have";
    return out;
}

// True when the trace shows the packet sent twice in a row.
bool sentTwiceInARow(const std::string& trace, const std::string& packet)
{
    std::string previous;
    for (const std::string& line : linesOf(trace)) {
        const std::size_t at = line.find(" R< ");
        if (at == std::string::npos) continue;
        std::string sent = line.substr(at + 4);
        while (!sent.empty() && sent.back() == ' ') sent.pop_back();
        if (sent == previous && sent.size() > 2 && sent.substr(2) == packet) return true;
        previous = sent;
    }
    return false;
}

struct ResendCase {
    const char* name;
    bool verify;
    std::vector<FaultAt> faults;
};

void PrintTo(const ResendCase& c, std::ostream* out) { *out << c.name; }

class MultiBankResends : public testing::TestWithParam<ResendCase> {
protected:
    test::TempDir temp_;
};

TEST_P(MultiBankResends, EveryRecordStaysInItsBank)
{
    const ResendCase& c = GetParam();
    if (const std::string missing = missingTools(); !missing.empty())
        GTEST_SKIP() << "not installed: " << missing;
    // 133000 bytes from 0: banks 0 and 1 full (4096 records each), bank 2 with 121.
    const std::string image = temp_.write("image.bin", randomBytes(133000, 0x4D42));
    const std::string file = temp_.file("740-multibank.ruf");
    ASSERT_EQ(runTool(objcopy("ihex", 0), image, file, temp_.path()), "");
    std::string error;
    const auto expected = decodedBySrecCat(file, "-intel", temp_.path(), error);
    ASSERT_EQ(error, "");
    const Resends resends = resendsFor(framesOf(file), c.faults, error);
    ASSERT_EQ(error, "");

    std::vector<std::string> args = {"--model", "740"};
    if (!resends.dropReply.empty()) args.insert(args.end(), {"--drop-reply", resends.dropReply});
    if (!resends.corruptEcho.empty()) args.insert(args.end(), {"--corrupt-echo", resends.corruptEcho});
    if (c.verify) {
        args.insert(args.end(), {"--flash-in", temp_.write("right.bin", rawImage(expected))});
    }
    std::string whyNot;
    auto radio = SimulatedRadio::onPty(args, temp_.path(), whyNot);
    ASSERT_TRUE(radio) << whyNot;

    const RunResult run =
        runCli({c.verify ? "verify" : "update", file, "--port", radio->device()}, temp_.path(), RunLimitMs);
    ASSERT_TRUE(radio->stop().has_value());
    const std::string trace = test::readFile(temp_.file("comms.txt"));
    std::printf("%s: exit %d in %.3f s (drop-reply %s, corrupt-echo %s)\n", c.name, run.status, run.seconds,
                resends.dropReply.c_str(), resends.corruptEcho.c_str());

    EXPECT_EQ(run.status, 0) << run.out << run.err << radio->diagnostics();
    EXPECT_NE(trace.find(EndOfCleanAction), std::string::npos);
    const std::string diagnostics = radio->diagnostics();
    EXPECT_EQ(statistic(diagnostics, "dropped "), resends.drops) << diagnostics;
    EXPECT_EQ(statistic(diagnostics, "corrupted "), resends.corrupts) << diagnostics;
    for (const std::string& packet : resends.resent)
        EXPECT_TRUE(sentTwiceInARow(trace, packet)) << "not resent:" << packet;
    if (c.verify) {
        EXPECT_EQ(statistic(diagnostics, "(mismatched "), 0) << diagnostics;
    }
    EXPECT_EQ(flashDifference(expected, radio->flashImage(), true), "");
}

// Each case has one resend in each bank; between them, silence and a wrong
// echo in every bank, and silence for the 'A' packet that opens bank 2.
const std::vector<FaultAt> SilenceFirst = {
    {0, 1000, Fault::Silence}, {1, 0, Fault::WrongEcho}, {2, 50, Fault::WrongEcho}};
const std::vector<FaultAt> WrongEchoFirst = {
    {0, 2000, Fault::WrongEcho}, {1, 3000, Fault::Silence}, {2, -1, Fault::Silence}};

INSTANTIATE_TEST_SUITE_P(Banks, MultiBankResends,
                         testing::Values(ResendCase{"UpdateSilenceInBank0", false, SilenceFirst},
                                         ResendCase{"UpdateWrongEchoInBank0", false, WrongEchoFirst},
                                         ResendCase{"VerifySilenceInBank0", true, SilenceFirst},
                                         ResendCase{"VerifyWrongEchoInBank0", true, WrongEchoFirst}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The file changed on disk during the run ---------------------------------------------

enum class Change { Truncated, ReplacedByRename, RewrittenInPlace };

struct ChangeCase {
    const char* name;
    Change change;
};

void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class FileChangedDuringRun : public testing::TestWithParam<ChangeCase> {
protected:
    test::TempDir temp_;
};

TEST_P(FileChangedDuringRun, FlashHoldsTheFileAsItWasAtTheStart)
{
    const ChangeCase& c = GetParam();
    if (const std::string missing = missingTools(); !missing.empty())
        GTEST_SKIP() << "not installed: " << missing;
    // 1536 records, each answered 1 ms late: a run of about two seconds.
    const std::string file = temp_.file("740-changing.ruf");
    ASSERT_EQ(
        runTool(objcopy("ihex", 0), temp_.write("image.bin", randomBytes(24576, 0x5101)), file, temp_.path()),
        "");
    const std::string other = temp_.file("other.ruf");
    ASSERT_EQ(runTool(objcopy("ihex", 0), temp_.write("other.bin", randomBytes(24576, 0x5102)), other,
                      temp_.path()),
              "");
    std::string error;
    const auto expected = decodedBySrecCat(file, "-intel", temp_.path(), error);
    ASSERT_EQ(error, "");
    const std::string otherText = test::readFile(other);
    const std::string originalText = test::readFile(file);
    const std::string trace = temp_.file("comms.txt");

    std::string whyNot;
    auto radio = SimulatedRadio::onPty({"--model", "740", "--latency", "1"}, temp_.path(), whyNot);
    ASSERT_TRUE(radio) << whyNot;

    std::string traceAtChange;
    std::string textAfterChange;
    const RunResult run =
        runCliWatching({"update", file, "--port", radio->device()}, temp_.path(), RunLimitMs, [&] {
            std::error_code ec;
            if (fs::file_size(trace, ec) < 16384 || ec) return false;
            traceAtChange = test::readFile(trace);
            switch (c.change) {
            case Change::Truncated: fs::resize_file(file, fs::file_size(file) / 3 + 5); break;
            case Change::ReplacedByRename: fs::rename(other, file); break;
            case Change::RewrittenInPlace: {
                std::ofstream out(file, std::ios::binary | std::ios::trunc);
                out << otherText.substr(0, otherText.size() / 2);
                break;
            }
            }
            textAfterChange = test::readFile(file);
            return true;
        });
    ASSERT_TRUE(radio->stop().has_value());
    std::printf("%s: exit %d in %.3f s, %.3f s of it after the change\n", c.name, run.status, run.seconds,
                run.faultToEndSeconds);

    ASSERT_FALSE(traceAtChange.empty()) << "the trace never grew: " << run.out << run.err;
    EXPECT_EQ(traceAtChange.find("END OF ACTION"), std::string::npos)
        << "the file changed only after the run";
    EXPECT_NE(textAfterChange, originalText) << "the change did not happen";
    EXPECT_EQ(run.status, 0) << run.out << run.err << radio->diagnostics();
    EXPECT_NE(test::readFile(trace).find(EndOfCleanAction), std::string::npos);
    EXPECT_EQ(flashDifference(expected, radio->flashImage(), true), "") << radio->diagnostics();
}

INSTANTIATE_TEST_SUITE_P(OnDisk, FileChangedDuringRun,
                         testing::Values(ChangeCase{"Truncated", Change::Truncated},
                                         ChangeCase{"ReplacedByRename", Change::ReplacedByRename},
                                         ChangeCase{"RewrittenInPlace", Change::RewrittenInPlace}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Personality slots ------------------------------------------------------------------

// objcopy's ':' records for a firmware image at base, as a 720 update file
// with its erase line.
class Slots : public testing::Test {
protected:
    std::string slotFile(const std::string& name, std::size_t size, std::uint32_t base,
                         std::map<std::uint32_t, std::uint8_t>& image)
    {
        const std::string made = temp_.file(name + ".hex");
        EXPECT_EQ(runTool(objcopy("ihex", base), temp_.write(name + ".bin", randomBytes(size, 0x720)), made,
                          temp_.path()),
                  "");
        std::string error;
        image = decodedBySrecCat(made, "-intel", temp_.path(), error);
        EXPECT_EQ(error, "");
        return temp_.write(name, updateFileOf(test::readFile(made), true, true));
    }

    test::TempDir temp_;
};

TEST_F(Slots, ATwoSegmentFileInASlotIsRefusedBeforeTheErase)
{
    if (const std::string missing = missingTools(); !missing.empty())
        GTEST_SKIP() << "not installed: " << missing;
    // 96 KiB from 0: segment 0000 full, and 32 KiB in segment 1000, whose
    // records a slot would put over the first 32 KiB.
    std::map<std::uint32_t, std::uint8_t> image;
    const std::string file = slotFile("720-objcopy-96k.ruf", 96 * 1024, 0, image);
    ASSERT_EQ(image.size(), 96u * 1024);

    const RunResult plain = runCli({"check", file}, temp_.path());
    EXPECT_EQ(plain.status, 0) << plain.out;
    const RunResult slotted = runCli({"check", file, "--slot", "2"}, temp_.path());
    EXPECT_EQ(slotted.status, 1) << slotted.out;
    EXPECT_NE(slotted.out.find("personality slot: 2"), std::string::npos) << slotted.out;
    EXPECT_NE(slotted.out.find("lines the radio would not get as the file means them: 2048\n"),
              std::string::npos)
        << slotted.out;

    std::string whyNot;
    auto radio = SimulatedRadio::onPty({"--model", "720", "--slots"}, temp_.path(), whyNot);
    ASSERT_TRUE(radio) << whyNot;
    const RunResult update =
        runCli({"update", file, "--port", radio->device(), "--slot", "2"}, temp_.path(), RunLimitMs);
    EXPECT_EQ(update.status, 4) << update.out << update.err;
    EXPECT_NE(update.err.find("With personality slot 2 chosen, 2048 lines of this update file"),
              std::string::npos)
        << update.err;
    EXPECT_NE(update.out.find(" The run was stopped before the erase"), std::string::npos) << update.out;
    ASSERT_TRUE(radio->stop().has_value());
    // The version query was the one frame; nothing was erased or written.
    EXPECT_EQ(statistic(radio->diagnostics(), "frames received"), 1) << radio->diagnostics();
    EXPECT_EQ(statistic(radio->diagnostics(), "erases"), 0) << radio->diagnostics();
    EXPECT_EQ(test::readFile(radio->flashImage()), "");

    // Started anyway: the records that would land on others are not sent,
    // the slot holds the first segment as it is, and the run fails.
    auto forcedRadio = SimulatedRadio::onPty({"--model", "720", "--slots"}, temp_.path(), whyNot);
    ASSERT_TRUE(forcedRadio) << whyNot;
    const RunResult forced =
        runCli({"update", file, "--port", forcedRadio->device(), "--slot", "2", "--force"}, temp_.path(),
               RunLimitMs);
    EXPECT_EQ(forced.status, 1) << forced.out << forced.err;
    ASSERT_TRUE(forcedRadio->stop().has_value());
    std::map<std::uint32_t, std::uint8_t> firstSegment;
    for (const auto& [address, value] : image)
        if (address < 0x10000) firstSegment[address] = value;
    EXPECT_EQ(flashDifference(firstSegment, forcedRadio->flashImage(), true), "")
        << forcedRadio->diagnostics();
}

// A fleet learns of the slot only from each radio, like a single run: the
// verdict stops each radio before its erase unless --force.
TEST_F(Slots, AFleetStopsEachRadioBeforeTheEraseOfATwoSegmentFile)
{
    if (const std::string missing = missingTools(); !missing.empty())
        GTEST_SKIP() << "not installed: " << missing;
    std::map<std::uint32_t, std::uint8_t> image;
    const std::string file = slotFile("720-objcopy-96k.ruf", 96 * 1024, 0, image);
    std::string whyNot;
    auto first = SimulatedRadio::onPty({"--model", "720", "--slots"}, temp_.path(), whyNot);
    ASSERT_TRUE(first) << whyNot;
    auto second = SimulatedRadio::onPty({"--model", "720", "--slots"}, temp_.path(), whyNot);
    ASSERT_TRUE(second) << whyNot;
    const RunResult fleet = runCli(
        {"update", file, "--port", first->device(), "--port", second->device(), "--slot", "2", "--json"},
        temp_.path(), RunLimitMs);
    EXPECT_EQ(fleet.status, 4) << fleet.out << fleet.err;
    EXPECT_EQ(fleet.out.find("\"outcome\":\"succeeded\""), std::string::npos) << fleet.out;
    for (SimulatedRadio* radio : {first.get(), second.get()}) {
        ASSERT_TRUE(radio->stop().has_value());
        EXPECT_EQ(statistic(radio->diagnostics(), "erases"), 0) << radio->diagnostics();
        EXPECT_EQ(test::readFile(radio->flashImage()), "");
    }
}

TEST_F(Slots, AOneSegmentFileFlashesToTheSlotsOffsets)
{
    if (const std::string missing = missingTools(); !missing.empty())
        GTEST_SKIP() << "not installed: " << missing;
    // 32 KiB in segment 1000: in the slot, offsets 0000-7FFF.
    std::map<std::uint32_t, std::uint8_t> image;
    const std::string file = slotFile("720-objcopy-32k.ruf", 32 * 1024, 0x10000, image);
    ASSERT_EQ(image.size(), 32u * 1024);
    std::map<std::uint32_t, std::uint8_t> inSlot;
    for (const auto& [address, value] : image) inSlot[address - 0x10000] = value;

    const RunResult check = runCli({"check", file, "--slot", "6"}, temp_.path());
    EXPECT_EQ(check.status, 0) << check.out;
    std::string whyNot;
    auto radio = SimulatedRadio::onPty({"--model", "720", "--slots"}, temp_.path(), whyNot);
    ASSERT_TRUE(radio) << whyNot;
    const RunResult update =
        runCli({"update", file, "--port", radio->device(), "--slot", "6"}, temp_.path(), RunLimitMs);
    EXPECT_EQ(update.status, 0) << update.out << update.err;
    ASSERT_TRUE(radio->stop().has_value());
    EXPECT_EQ(flashDifference(inSlot, radio->flashImage(), true), "") << radio->diagnostics();
}

}  // namespace
}  // namespace orvane::e2e
