/*
 * Tests loadSettings and saveSettings on update.ini files in a temporary folder, plus atoiRule and
 * defaultSettingsPath. Each parameterized case writes a file (or none) and loads it into a
 * Settings whose fields start unlike any default, so an unread key shows. It then checks the
 * loaded values and ignoreErrors, saves them back and compares the file byte for byte. The saved
 * texts show that present keys are replaced in place, missing keys are added in a fixed order at
 * the end of their section, and missing sections follow the existing ones.
 */
#include "app/settings/SettingsFile.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <string>

#include <unistd.h>

using orvane::Settings;
using orvane::test::readFile;
using orvane::test::TempDir;
using orvane::test::writeFile;

namespace {

// Without the key the radio's answers are checked: 0 is written.
const char* const DefaultFile = "[SERIAL INTERFACE]\n"
                                "COMPORT=COM1\n"
                                "STOP ON ERRORS=0\n"
                                "[ETHERNET INTERFACE]\n"
                                "IP ADDRESS=192.168.1.123\n"
                                "UDP PORT=49152\n"
                                "PASSCODE=0\n"
                                "[ACTIVE INTERFACE]\n"
                                "ETHERNET=0\n"
                                "SERIAL=1\n";

// Holds the expected results of a load. Its defaults equal what DefaultFile holds, so a case
// states only what differs. ignoreErrors is a separate out-parameter of loadSettings, not a
// Settings field.
struct Loaded {
    std::string comPort = "COM1";
    int ignoreErrors = 0;
    std::string ipAddress = "192.168.1.123";
    int udpPort = 49152;
    int passcode = 0;
    bool serialActive = true;
    bool ethernetActive = false;
};

// file is written before loading, and written is the exact file expected after saving the loaded
// values back.
struct FileCase {
    const char* name;
    std::optional<std::string> file;  // nothing: no update.ini
    Loaded loaded;
    std::string written;  // the file after saving the loaded values back
};

class SettingsFileCases : public testing::TestWithParam<FileCase> {
protected:
    TempDir dir;
    std::string path = dir.file("update.ini");
};

TEST_P(SettingsFileCases, LoadsAndWritesBack)
{
    const FileCase& c = GetParam();
    // With no file written, the load must still succeed and yield the defaults.
    if (c.file) writeFile(path, *c.file);

    // Start from values unlike every default, so a key that is not read shows.
    Settings settings{"X", "X", -7, -7, false, false};
    int ignoreErrors = -7;
    // The load returns 0 even when the file is missing or empty.
    EXPECT_EQ(orvane::loadSettings(settings, ignoreErrors, path), 0);

    EXPECT_EQ(settings.comPort, c.loaded.comPort);
    EXPECT_EQ(ignoreErrors, c.loaded.ignoreErrors);
    EXPECT_EQ(settings.ipAddress, c.loaded.ipAddress);
    EXPECT_EQ(settings.udpPort, c.loaded.udpPort);
    EXPECT_EQ(settings.passcode, c.loaded.passcode);
    EXPECT_EQ(settings.serialActive, c.loaded.serialActive);
    EXPECT_EQ(settings.ethernetActive, c.loaded.ethernetActive);

    // Saving what was loaded shows which keys the save fills in and which it leaves as they were.
    ASSERT_EQ(orvane::saveSettings(settings, ignoreErrors, path), 0);
    EXPECT_EQ(readFile(path), c.written);
}

// Builds an [ACTIVE INTERFACE] section with the two link keys in the order the tests expect.
std::string withActive(const char* ethernet, const char* serial)
{
    return std::string("[ACTIVE INTERFACE]\nETHERNET=") + ethernet + "\nSERIAL=" + serial + "\n";
}

// The default file's lines for the first two sections, added in front of an
// existing [ACTIVE INTERFACE] section.
const char* const FirstTwoSections = "[SERIAL INTERFACE]\n"
                                     "COMPORT=COM1\n"
                                     "STOP ON ERRORS=0\n"
                                     "[ETHERNET INTERFACE]\n"
                                     "IP ADDRESS=192.168.1.123\n"
                                     "UDP PORT=49152\n"
                                     "PASSCODE=0\n";

// The expected load when Ethernet is the active link and serial is off.
Loaded ethernetLink()
{
    Loaded l;
    l.serialActive = false;
    l.ethernetActive = true;
    return l;
}

// Expected defaults except for the two text fields.
Loaded with(std::string comPort, std::string ipAddress = "192.168.1.123")
{
    Loaded l;
    l.comPort = std::move(comPort);
    l.ipAddress = std::move(ipAddress);
    return l;
}

// This string is 45 characters, longer than the 39 the loader keeps for COMPORT and IP ADDRESS;
// Cut39 is the kept prefix.
const std::string Long45 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghi";
const std::string Cut39 = Long45.substr(0, 39);

// Only ETHERNET=1 with SERIAL=0 selects Ethernet. Both 0, both 1, SERIAL missing, words (read as
// 0) or SERIAL=7 all give serial, and the save rewrites both keys as 0 or 1. substr(49) of
// DefaultFile skips its first three lines (19 + 13 + 17 characters), which are the serial section.
// A COMPORT value outside the list, in lower case or empty, is kept as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFileCases,
    testing::Values(
        FileCase{"NoFile", std::nullopt, Loaded{}, DefaultFile},
        FileCase{"EmptyFile", "", Loaded{}, DefaultFile},
        FileCase{"NeitherLinkGivesSerial", withActive("0", "0"), Loaded{},
                 withActive("0", "1") + FirstTwoSections},
        FileCase{"BothLinksGiveSerial", withActive("1", "1"), Loaded{},
                 withActive("0", "1") + FirstTwoSections},
        FileCase{"EthernetOnly", withActive("1", "0"), ethernetLink(),
                 withActive("1", "0") + FirstTwoSections},
        FileCase{"EthernetWithSerialMissingGivesSerial", "[ACTIVE INTERFACE]\nETHERNET=1\n", Loaded{},
                 "[ACTIVE INTERFACE]\nETHERNET=0\nSERIAL=1\n" + std::string(FirstTwoSections)},
        FileCase{"SerialSevenIsOne", withActive("0", "7"), Loaded{}, withActive("0", "1") + FirstTwoSections},
        FileCase{"WordsAreZeroSoSerial", withActive("yes", "yes"), Loaded{},
                 withActive("0", "1") + FirstTwoSections},
        // The key's name reads the other way from its value: 1 in a file
        // written by an earlier version still means the answers are not checked.
        FileCase{"StopOnErrorsOneStaysUnchecked", "[SERIAL INTERFACE]\nSTOP ON ERRORS=1\n",
                 [] {
                     Loaded l;
                     l.ignoreErrors = 1;
                     return l;
                 }(),
                 "[SERIAL INTERFACE]\nSTOP ON ERRORS=1\nCOMPORT=COM1\n[ETHERNET INTERFACE]\nIP "
                 "ADDRESS=192.168.1.123\n"
                 "UDP PORT=49152\nPASSCODE=0\n[ACTIVE INTERFACE]\nETHERNET=0\nSERIAL=1\n"},
        FileCase{"StopOnErrorsEmptyIsZero", "[SERIAL INTERFACE]\nSTOP ON ERRORS=\n", Loaded{},
                 "[SERIAL INTERFACE]\nSTOP ON ERRORS=0\nCOMPORT=COM1\n[ETHERNET INTERFACE]\nIP "
                 "ADDRESS=192.168.1.123\n"
                 "UDP PORT=49152\nPASSCODE=0\n[ACTIVE INTERFACE]\nETHERNET=0\nSERIAL=1\n"},
        FileCase{"StopOnErrorsTwoStaysTwo", "[SERIAL INTERFACE]\nSTOP ON ERRORS=2\n",
                 [] {
                     Loaded l;
                     l.ignoreErrors = 2;
                     return l;
                 }(),
                 "[SERIAL INTERFACE]\nSTOP ON ERRORS=2\nCOMPORT=COM1\n[ETHERNET INTERFACE]\nIP "
                 "ADDRESS=192.168.1.123\n"
                 "UDP PORT=49152\nPASSCODE=0\n[ACTIVE INTERFACE]\nETHERNET=0\nSERIAL=1\n"},
        FileCase{"ComPortLowerCaseKept", "[SERIAL INTERFACE]\nCOMPORT=com3\n", with("com3"),
                 "[SERIAL INTERFACE]\nCOMPORT=com3\nSTOP ON ERRORS=0\n" +
                     std::string(DefaultFile).substr(49)},
        FileCase{"ComPortNotInTheListKept", "[SERIAL INTERFACE]\nCOMPORT=LPT1\n", with("LPT1"),
                 "[SERIAL INTERFACE]\nCOMPORT=LPT1\nSTOP ON ERRORS=0\n" +
                     std::string(DefaultFile).substr(49)},
        FileCase{"EmptyComPortIsEmpty", "[SERIAL INTERFACE]\nCOMPORT=\n", with(""),
                 "[SERIAL INTERFACE]\nCOMPORT=\nSTOP ON ERRORS=0\n" + std::string(DefaultFile).substr(49)},
        FileCase{"LongValuesCutTo39",
                 "[SERIAL INTERFACE]\nCOMPORT=" + Long45 + "\n[ETHERNET INTERFACE]\nIP ADDRESS=  " + Long45 +
                     "  \n",
                 with(Cut39, Cut39),
                 "[SERIAL INTERFACE]\nCOMPORT=" + Cut39 +
                     "\nSTOP ON ERRORS=0\n[ETHERNET INTERFACE]\nIP ADDRESS=  " + Cut39 +
                     "  \nUDP PORT=49152\nPASSCODE=0\n[ACTIVE INTERFACE]\nETHERNET=0\nSERIAL=1\n"},
        FileCase{
            "NumbersByTheAtoiRule",
            "[ETHERNET INTERFACE]\nUDP PORT=70000\nPASSCODE=-5\n[SERIAL INTERFACE]\nSTOP ON ERRORS=  12abc\n",
            [] {
                // 70000 is kept although it is beyond a UDP port's range, and -5 stays negative. "
                // 12abc" reads as 12 and is written back as "  12", because the blanks before the
                // value are kept.
                Loaded l;
                l.udpPort = 70000;
                l.passcode = -5;
                l.ignoreErrors = 12;
                return l;
            }(),
            "[ETHERNET INTERFACE]\nUDP PORT=70000\nPASSCODE=-5\nIP ADDRESS=192.168.1.123\n"
            "[SERIAL INTERFACE]\nSTOP ON ERRORS=  12\nCOMPORT=COM1\n[ACTIVE "
            "INTERFACE]\nETHERNET=0\nSERIAL=1\n"},
        FileCase{
            "NumberBeyondIntSaturates", "[ETHERNET INTERFACE]\nPASSCODE=99999999999\n",
            [] {
                // 99999999999 exceeds int, so it loads as INT_MAX and is written back as
                // 2147483647.
                Loaded l;
                l.passcode = INT_MAX;
                return l;
            }(),
            "[ETHERNET INTERFACE]\nPASSCODE=2147483647\nIP ADDRESS=192.168.1.123\nUDP PORT=49152\n"
            "[SERIAL INTERFACE]\nCOMPORT=COM1\nSTOP ON ERRORS=0\n[ACTIVE INTERFACE]\nETHERNET=0\nSERIAL=1\n"},
        FileCase{"LowerCaseNamesCommentsAndUnknownKeysKept",
                 "; radio setup\r\n"
                 "[serial interface]\r\n"
                 "comport = COM4 \r\n"
                 "BAUD=9600\r\n"
                 "stop on errors=0\r\n"
                 "\r\n"
                 "# ethernet\r\n"
                 "[Ethernet Interface]\r\n"
                 "ip address=10.0.0.5\r\n"
                 "udp port=1000\r\n"
                 "passcode=42\r\n"
                 "[active interface]\r\n"
                 "ethernet=1\r\n"
                 "serial=0\r\n"
                 "[OTHER]\r\n"
                 "X=1",
                 [] {
                     // The input has lower-case names, CRLF lines, comments, an unknown BAUD key
                     // and an [OTHER] section ending without a line end. Every key is present, so
                     // the saved file equals the input.
                     Loaded l = ethernetLink();
                     l.comPort = "COM4";
                     l.ignoreErrors = 0;
                     l.ipAddress = "10.0.0.5";
                     l.udpPort = 1000;
                     l.passcode = 42;
                     return l;
                 }(),
                 "; radio setup\r\n"
                 "[serial interface]\r\n"
                 "comport = COM4 \r\n"
                 "BAUD=9600\r\n"
                 "stop on errors=0\r\n"
                 "\r\n"
                 "# ethernet\r\n"
                 "[Ethernet Interface]\r\n"
                 "ip address=10.0.0.5\r\n"
                 "udp port=1000\r\n"
                 "passcode=42\r\n"
                 "[active interface]\r\n"
                 "ethernet=1\r\n"
                 "serial=0\r\n"
                 "[OTHER]\r\n"
                 "X=1"},
        FileCase{"KeyPresentTwiceFirstCounts", "[SERIAL INTERFACE]\nCOMPORT=COM2\nCOMPORT=COM9\n",
                 with("COM2"),
                 "[SERIAL INTERFACE]\nCOMPORT=COM2\nCOMPORT=COM9\nSTOP ON ERRORS=0\n" +
                     std::string(DefaultFile).substr(49)}),
    [](const testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// With every key already present, only the values change. ethernetActive true and serialActive
// false become ETHERNET=1 and SERIAL=0, and ignoreErrors 0 becomes STOP ON ERRORS=0.
TEST(SettingsFile, WritesChangedValuesInPlace)
{
    TempDir dir;
    const std::string path = dir.file("update.ini");
    writeFile(path, DefaultFile);
    const Settings settings{"COM7", "10.1.1.1", 65535, 12345, false, true};
    ASSERT_EQ(orvane::saveSettings(settings, 0, path), 0);
    EXPECT_EQ(
        readFile(path),
        "[SERIAL INTERFACE]\nCOMPORT=COM7\nSTOP ON ERRORS=0\n[ETHERNET INTERFACE]\nIP ADDRESS=10.1.1.1\n"
        "UDP PORT=65535\nPASSCODE=12345\n[ACTIVE INTERFACE]\nETHERNET=1\nSERIAL=0\n");
}

// Leading whitespace, including tab and newline, is skipped, then one optional sign and digits up
// to the first non-digit are read. A blank after the sign gives 0. Values beyond int clamp to
// INT_MAX or INT_MIN, and a long run of leading zeros does not count toward the limit.
TEST(SettingsFile, AtoiRule)
{
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"  -12x", -12},
        {"+7", 7},
        {"\t\n 5", 5},
        {"- 5", 0},
        {"12 3", 12},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"000000000000000000000042", 42},
    };
    // Streaming the text into the failure message names the failing case.
    for (const auto& c : cases) EXPECT_EQ(orvane::atoiRule(c.text), c.value) << '"' << c.text << '"';
}

// Restores the working directory when a test that moves it ends.
class WorkingDirectory : public testing::Test {
protected:
    // TearDown runs even after a failed assertion, so a later test does not start inside a folder
    // a TempDir has removed.
    void TearDown() override { std::filesystem::current_path(saved_); }
    // Captured when the fixture is constructed, before the test body moves the directory.
    std::filesystem::path saved_ = std::filesystem::current_path();
};

TEST_F(WorkingDirectory, DefaultPathIsFormedFromTheWorkingDirectory)
{
    TempDir dir;
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(orvane::defaultSettingsPath(), (std::filesystem::current_path() / "update.ini").string());
    std::filesystem::current_path("/");
    EXPECT_EQ(orvane::defaultSettingsPath(), "/update.ini");
}

// Choosing an update file moves the working directory; the file the program
// started with is the one written at exit.
TEST_F(WorkingDirectory, SavesWhereItLoadedAfterTheWorkingDirectoryMoved)
{
    // kept is formed once from the start folder. After the directory moves, saving to kept must
    // still write there, and nothing may appear in the new folder.
    TempDir start;
    TempDir updates;
    std::filesystem::current_path(start.path());
    const std::string kept = orvane::defaultSettingsPath();
    Settings settings;
    int ignoreErrors = 0;
    orvane::loadSettings(settings, ignoreErrors, kept);

    std::filesystem::current_path(updates.path());
    settings.comPort = "COM9";
    ASSERT_EQ(orvane::saveSettings(settings, ignoreErrors, kept), 0);

    EXPECT_NE(readFile(start.file("update.ini")).find("COMPORT=COM9\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(updates.file("update.ini")));
}

TEST_F(WorkingDirectory, LongFolderPathsWork)
{
    TempDir dir;
    std::filesystem::path deep = dir.path();
    // Eight names of 60 characters, each with a separator, add 488 characters to the temporary
    // folder's path, so the path checked below exceeds 480.
    for (int i = 0; i < 8; ++i) deep /= std::string(60, static_cast<char>('a' + i));
    std::filesystem::create_directories(deep);
    std::filesystem::current_path(deep);

    const std::string path = orvane::defaultSettingsPath();
    ASSERT_GT(path.size(), 480u);
    const Settings written{"COM5", "10.9.8.7", 1234, 4321, false, true};
    // Saving ignoreErrors 2 must read back as 2, not as 0 or 1, and both links must round-trip
    // through the long path.
    ASSERT_EQ(orvane::saveSettings(written, 2, path), 0);

    Settings read;
    int ignoreErrors = 0;
    EXPECT_EQ(orvane::loadSettings(read, ignoreErrors, path), 0);
    EXPECT_EQ(read.comPort, "COM5");
    EXPECT_EQ(read.ipAddress, "10.9.8.7");
    EXPECT_EQ(read.udpPort, 1234);
    EXPECT_EQ(read.passcode, 4321);
    EXPECT_TRUE(read.ethernetActive);
    EXPECT_EQ(ignoreErrors, 2);
}

}  // namespace
