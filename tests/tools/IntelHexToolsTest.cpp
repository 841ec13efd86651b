// Intel HEX as other tools read and write it: update files made by objcopy
// and srec_cat from random images, sent to the simulated radio the way the
// utility sends them, must leave the image in its flash byte for byte; and
// ruf-gen's files, read back by srec_cmp, must hold exactly the image they
// were made from. The tools come from the binutils and srecord packages.

#include "RadioSim.h"
#include "RufWriter.h"
#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace orvane::radiosim::test {
namespace {

namespace fs = std::filesystem;

bool onPath(const std::string& tool)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((fs::path(dir) / tool).c_str(), X_OK) == 0) return true;
    return false;
}

class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (fs::temp_directory_path() / "intelhex-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    [[nodiscard]] bool ok() const { return !path_.empty(); }
    [[nodiscard]] std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

struct ToolRun {
    int status = -1;     // exit status, -1 when it did not run or did not exit
    std::string output;  // stdout and stderr together
};

ToolRun run(const ScratchDir& dir, const std::vector<std::string>& args)
{
    ToolRun result;
    const std::string log = dir.file("tool.log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        result.output = args[0] + ": cannot start";
        return result;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.output = readTextFile(log);
    return result;
}

std::string commandLine(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
    return text;
}

bool writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string hexText(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

// An update file around a tool's records: the erase that opens a program
// session, then every line with the CR LF line end update files have.
std::string updateFile(const std::string& records)
{
    std::string out = "#E000100\r\n";
    std::istringstream lines(records);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out += line + "\r\n";
    }
    return out;
}

struct ImageCase {
    const char* name;
    std::size_t size;
    std::uint32_t base;
};

class IntelHexTools : public ::testing::TestWithParam<ImageCase> {
protected:
    void SetUp() override
    {
        std::string missing;
        for (const char* tool : {"objcopy", "srec_cat", "srec_cmp"})
            if (!onPath(tool)) missing += std::string(missing.empty() ? "" : ", ") + tool;
        if (!missing.empty())
            GTEST_SKIP() << "not installed: " << missing
                         << " (Debian packages binutils and srecord; scripts/install-deps.sh installs them)";
        ASSERT_TRUE(dir.ok()) << "cannot make a scratch folder";
        const ImageCase& c = GetParam();
        image = rufgen::randomImage(c.size, static_cast<std::uint32_t>(c.size) ^ c.base);
        imagePath = dir.file("image.bin");
        ASSERT_TRUE(writeFile(imagePath, std::string(image.begin(), image.end())));
    }

    // Runs a tool that writes Intel HEX to out.hex and returns the file.
    std::string make(const std::vector<std::string>& args)
    {
        std::error_code ignored;
        fs::remove(dir.file("out.hex"), ignored);  // a tool that fails leaves nothing to read
        const ToolRun made = run(dir, args);
        EXPECT_EQ(made.status, 0) << commandLine(args) << "\n" << made.output;
        return readTextFile(dir.file("out.hex"));
    }

    ScratchDir dir;
    std::vector<std::uint8_t> image;
    std::string imagePath;
};

TEST_P(IntelHexTools, FilesFromObjcopyAndSrecCatProgramTheImageIntoTheSimulator)
{
    const ImageCase& c = GetParam();
    const std::string base = hexText(c.base);
    const std::string out = dir.file("out.hex");
    struct Maker {
        const char* name;
        std::vector<std::string> args;
        std::vector<int> models;  // binary records (740) and ':' lines as text (810)
    };
    const std::vector<Maker> makers = {
        {"objcopy",
         {"objcopy", "-I", "binary", "-O", "ihex", "--change-addresses", base, imagePath, out},
         {740, 810}},
        // Extended segment addresses (type 02), as objcopy writes below 1 MiB.
        {"srec_cat i16hex",
         {"srec_cat", imagePath, "-binary", "-offset", base, "-o", out, "-intel", "-address-length=3"},
         {740, 810}},
        // Extended linear addresses (type 04): the utility sends them only as
        // text lines, so only a text-line radio can place them.
        {"srec_cat i32hex", {"srec_cat", imagePath, "-binary", "-offset", base, "-o", out, "-intel"}, {810}},
    };

    for (const Maker& maker : makers) {
        const std::string file = updateFile(make(maker.args));
        ASSERT_NE(file.find(":00000001FF"), std::string::npos) << maker.name << " wrote no Intel HEX";
        for (int model : maker.models) {
            SCOPED_TRACE(std::string(maker.name) + " to a " + std::to_string(model));
            SimConfig config;
            config.model = model;
            RadioSim sim(config);
            std::int64_t now = 0;
            ASSERT_EQ(exchange(sim, bytesOf("ZZ\r"), now), "READY\r");
            int segments = 0;
            for (const FilePacket& p : packetsForFile(file, model, 'B')) {
                if (p.bytes[0] == 'A') ++segments;
                (void)exchange(sim, p.bytes, now);
            }
            EXPECT_EQ(sim.stats().badTextRecords, 0);
            if (model == 740 && c.base + c.size > 0x10000) {
                EXPECT_GT(segments, 0) << "no 'A' packet: the file has no type 02 record";
            }

            std::size_t wrong = 0;
            for (std::size_t i = 0; i < image.size(); ++i) {
                const std::uint32_t at = c.base + static_cast<std::uint32_t>(i);
                if (sim.flash().read(at) != image[i] && wrong++ == 0)
                    ADD_FAILURE() << "first wrong byte at " << hexText(at);
            }
            EXPECT_EQ(wrong, 0u) << "of " << image.size() << " bytes";
            const auto range = sim.flash().programmedRange();
            if (range) {
                EXPECT_GE(range->first, c.base) << "programmed below the image";
                EXPECT_LE(range->second, c.base + c.size - 1) << "programmed above the image";
            }

            // A verify run of the same file compares each record where it was programmed.
            ASSERT_EQ(exchange(sim, bytesOf("ZZ\r"), now), "READY\r");
            for (const FilePacket& p : packetsForFile(file, model, 'V')) (void)exchange(sim, p.bytes, now);
            EXPECT_GT(sim.stats().recordsVerified, 0);
            EXPECT_EQ(sim.stats().verifyMismatches, 0);
        }
    }
}

TEST_P(IntelHexTools, RufGenFilesReadBackAsTheImageAtItsBase)
{
    const ImageCase& c = GetParam();
    for (unsigned recordBytes : {16u, rufgen::MaxRecordBytes}) {
        rufgen::RufOptions options;
        options.model = 740;
        options.base = c.base;
        options.recordBytes = recordBytes;
        std::string error;
        const std::string text = rufgen::writeRuf(image, options, error);
        ASSERT_FALSE(text.empty()) << error;
        const std::string ruf = dir.file("740-image.ruf");
        ASSERT_TRUE(writeFile(ruf, text));

        // srec_cmp: the same bytes at the same addresses, none missing and none more.
        const std::vector<std::string> args = {"srec_cmp", ruf,       "-intel",       imagePath,
                                               "-binary",  "-offset", hexText(c.base)};
        const ToolRun compared = run(dir, args);
        EXPECT_EQ(compared.status, 0) << recordBytes << "-byte records: " << commandLine(args) << "\n"
                                      << compared.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Images, IntelHexTools,
                         ::testing::Values(ImageCase{"OneByteAtZero", 1, 0x0},
                                           ImageCase{"FewHundredAcross64KiB", 300, 0xFFF0},
                                           ImageCase{"Bytes70KiBAt64KiB", 70 * 1024, 0x10000},
                                           ImageCase{"Bytes128KiBAcrossTwoBoundaries", 128 * 1024, 0x1FFF8}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::radiosim::test
