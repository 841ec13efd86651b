/*
 * Tests the rules behind the serial-port setup field: which COM entry a stored name preselects,
 * how a numeric field's text is accepted, how the port list is built from fifteen COM entries plus
 * discovered devices and the stored path, and which typed text gets stored. Discovery results are
 * passed in as plain values and path existence as a predicate, so these cases run without real
 * hardware. Only the last test touches the file system, through real symbolic links in a scratch
 * folder. Each table row is one input with its expected result, and the input is streamed into
 * failure messages.
 */
#include "app/settings/SetupRules.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

using orvane::FieldCheck;

namespace {

// The paths that exist on the machine the rules are asked about.
orvane::PathExists existing(std::set<std::string> paths)
{
    // The set is moved into the closure, so the predicate owns its copy and answers by exact
    // string match: "/dev/pts/3" is in, while "/dev/PTS/3" or "/dev/pts/3 " is not.
    return [paths = std::move(paths)](const std::string& path) { return paths.count(path) != 0; };
}

// Two discovered devices shared by several tests. The first has a by-id name, a separate node and
// a description. The second gives the same path twice and no description, so its entry shows no
// parentheses.
const std::vector<orvane::SerialPortInfo> PresentPorts = {
    {"/dev/serial/by-id/usb-FTDI_A5-if00-port0", "/dev/ttyUSB0", "FTDI FT232R USB UART"},
    {"/dev/ttyACM0", "/dev/ttyACM0", ""},
};

TEST(SetupRules, PreselectsTheFirstEntryTheNameBegins)
{
    // The expected index is n-1 for COM1 to COM15 in any letter case, so "com3" gives 2 and
    // "COM15" gives 14. Anything else falls back to 0, including "COM16", "COM" alone, a trailing
    // blank, another prefix or a device path.
    const struct {
        const char* comPort;
        int index;
    } cases[] = {
        {"", 0},      {"COM1", 0}, {"com3", 2},  {"COM15", 14},       {"cOm9", 8}, {"COM", 0},
        {"COM16", 0}, {"LPT1", 0}, {"COM1 ", 0}, {"/dev/ttyUSB0", 0}, {"C", 0},    {"COM2", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(orvane::preselectedPortIndex(c.comPort), c.index) << c.comPort;
}

TEST(SetupRules, NumberFields)
{
    const std::string blanks30(30, ' ');
    // Accepted values span 0 to 65535. Blanks and tabs around the digits, one leading plus and
    // leading zeros are allowed; a minus sign (even "-0"), hex, inner blanks and a trailing
    // newline are not. Text past 65535 reports OutOfRange even when it overflows 32 bits, as
    // "4294967296" and the 29-digit case show.
    const struct {
        std::string text;
        FieldCheck check;
        int value;
    } cases[] = {
        {"0", FieldCheck::Accepted, 0},
        {"65535", FieldCheck::Accepted, 65535},
        {" 49152 ", FieldCheck::Accepted, 49152},
        {"\t+5\t", FieldCheck::Accepted, 5},
        {"+0", FieldCheck::Accepted, 0},
        {"0000000000000000000000000000012", FieldCheck::Accepted, 12},
        {"7" + blanks30 + "x", FieldCheck::Accepted, 7},  // the 32nd character is not looked at
        {blanks30 + " 7", FieldCheck::NotANumber, 0},     // nor is the digit after 31 blanks
        {"65536", FieldCheck::OutOfRange, 0},
        {"4294967295", FieldCheck::OutOfRange, 0},
        {"4294967296", FieldCheck::OutOfRange, 0},
        {"99999999999999999999999999999", FieldCheck::OutOfRange, 0},
        {"", FieldCheck::NotANumber, 0},
        {"   ", FieldCheck::NotANumber, 0},
        {"+", FieldCheck::NotANumber, 0},
        {"-1", FieldCheck::NotANumber, 0},
        {"-0", FieldCheck::NotANumber, 0},
        {"12a", FieldCheck::NotANumber, 0},
        {"1 2", FieldCheck::NotANumber, 0},
        {"++1", FieldCheck::NotANumber, 0},
        {"0x10", FieldCheck::NotANumber, 0},
        {"1\n", FieldCheck::NotANumber, 0},
    };
    for (const auto& c : cases) {
        const auto result = orvane::checkNumberField(c.text);
        EXPECT_EQ(result.check, c.check) << '"' << c.text << '"';
        // The value is compared only for accepted text; for refused text it is not part of what
        // these cases require.
        if (c.check == FieldCheck::Accepted) {
            EXPECT_EQ(result.value, c.value) << '"' << c.text << '"';
        }
    }
}

TEST(SetupRules, DevicesFollowTheComEntriesAndAStoredPathIsNeverLost)
{
    const std::vector<orvane::SerialPortInfo>& present = PresentPorts;
    // Nodes behind the listed devices exist, as does a pseudo-terminal and a
    // link to it that discovery does not list.
    const orvane::PathExists exists =
        existing({"/dev/ttyUSB0", "/dev/ttyACM0", "/dev/pts/3", "/dev/serial/by-id/radio-server"});
    // Each row gives the stored name, the entries expected after the fifteen COM entries, the
    // preselected index and the name OK would store. For example, "/dev/ttyACM0" gives 15 + 2 = 17
    // entries and index 16, the second device entry.
    const struct {
        const char* comPort;
        std::vector<std::string> addedTexts;  // entries after COM15
        int preselected;
        const char* storedOnOk;  // the preselected entry's name
    } cases[] = {
        {"COM3",
         {"/dev/serial/by-id/usb-FTDI_A5-if00-port0 (FTDI FT232R USB UART)", "/dev/ttyACM0"},
         2,
         "COM3"},
        {"/dev/ttyACM0",
         {"/dev/serial/by-id/usb-FTDI_A5-if00-port0 (FTDI FT232R USB UART)", "/dev/ttyACM0"},
         16,
         "/dev/ttyACM0"},
        {"/dev/serial/by-id/usb-FTDI_A5-if00-port0",
         {"/dev/serial/by-id/usb-FTDI_A5-if00-port0 (FTDI FT232R USB UART)", "/dev/ttyACM0"},
         15,
         "/dev/serial/by-id/usb-FTDI_A5-if00-port0"},
        // The node behind a stable name, stored by the node: the device is
        // listed once, by the name stored, and what was stored stays stored.
        {"/dev/ttyUSB0", {"/dev/ttyUSB0 (FTDI FT232R USB UART)", "/dev/ttyACM0"}, 15, "/dev/ttyUSB0"},
        {"/dev/ttyUSB7",
         {"/dev/serial/by-id/usb-FTDI_A5-if00-port0 (FTDI FT232R USB UART)", "/dev/ttyACM0",
          "/dev/ttyUSB7 (not found)"},
         17,
         "/dev/ttyUSB7"},
        // Paths that exist but that discovery does not list are shown as themselves.
        {"/dev/pts/3",
         {"/dev/serial/by-id/usb-FTDI_A5-if00-port0 (FTDI FT232R USB UART)", "/dev/ttyACM0", "/dev/pts/3"},
         17,
         "/dev/pts/3"},
        {"/dev/serial/by-id/radio-server",
         {"/dev/serial/by-id/usb-FTDI_A5-if00-port0 (FTDI FT232R USB UART)", "/dev/ttyACM0",
          "/dev/serial/by-id/radio-server"},
         17,
         "/dev/serial/by-id/radio-server"},
        {"LPT1",
         {"/dev/serial/by-id/usb-FTDI_A5-if00-port0 (FTDI FT232R USB UART)", "/dev/ttyACM0"},
         0,
         "COM1"},
    };
    for (const auto& c : cases) {
        const std::vector<orvane::PortListEntry> entries =
            orvane::portListEntries(c.comPort, present, exists);
        // ASSERT ends this test at the first wrong size, since the index loops below would read
        // past a short list.
        ASSERT_EQ(entries.size(), 15 + c.addedTexts.size()) << c.comPort;
        // The first fifteen entries are always the plain COM names, whatever the stored name or
        // the devices.
        for (int i = 0; i < 15; ++i)
            EXPECT_EQ(entries[static_cast<std::size_t>(i)].text, "COM" + std::to_string(i + 1));
        for (std::size_t i = 0; i < c.addedTexts.size(); ++i)
            EXPECT_EQ(entries[15 + i].text, c.addedTexts[i]) << c.comPort;
        // The stored name "LPT1" matches no entry, so the index falls back to 0 and OK would store
        // "COM1" rather than keep "LPT1".
        const int index = orvane::preselectedEntryIndex(c.comPort, entries);
        EXPECT_EQ(index, c.preselected) << c.comPort;
        // As the rows show, the stored name drops any text in parentheses: "/dev/ttyUSB7 (not
        // found)" stores "/dev/ttyUSB7".
        EXPECT_EQ(orvane::portNameOf(entries[static_cast<std::size_t>(index)]), c.storedOnOk) << c.comPort;
    }
    // Without devices the list is the fifteen COM entries.
    EXPECT_EQ(orvane::portListEntries("COM2", {}, exists).size(), 15u);
}

// A built-in port is the COM entry that opens it (COMn opens /dev/ttyS(n-1)),
// listed once under both names; the ports beyond COM15 are devices of their own.
TEST(SetupRules, EachBuiltInPortIsItsComEntry)
{
    // /dev/ttyS0, /dev/ttyS1 and /dev/ttyS14 are the nodes COM1, COM2 and COM15 open, so they
    // merge into those entries. /dev/ttyS15 would need COM16, which is not listed, so it gets an
    // entry of its own at index 15.
    const std::vector<orvane::SerialPortInfo> present = {
        {"/dev/ttyS0", "/dev/ttyS0", ""},
        {"/dev/ttyS1", "/dev/ttyS1", "Acme PCI UART"},
        {"/dev/ttyS14", "/dev/ttyS14", ""},
        {"/dev/ttyS15", "/dev/ttyS15", ""},
        PresentPorts[0],
    };
    const orvane::PathExists exists = existing({"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS14", "/dev/ttyS15"});
    // A stored node that a COM entry opens preselects that entry, and OK stores the COM name:
    // "/dev/ttyS14" gives index 14 and "COM15". The unlisted "COM16" falls back to index 0.
    const struct {
        const char* comPort;
        int preselected;
        const char* storedOnOk;
    } cases[] = {
        {"COM1", 0, "COM1"},
        {"com2", 1, "COM2"},
        // A node a COM entry opens is that entry; OK stores its COM name,
        // which opens the same device.
        {"/dev/ttyS0", 0, "COM1"},
        {"/dev/ttyS14", 14, "COM15"},
        {"/dev/ttyS15", 15, "/dev/ttyS15"},
        {"COM16", 0, "COM1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comPort);
        const std::vector<orvane::PortListEntry> entries =
            orvane::portListEntries(c.comPort, present, exists);
        std::vector<std::string> texts;
        for (const orvane::PortListEntry& entry : entries) texts.push_back(entry.text);
        const std::vector<std::string> expected = {
            "COM1 (/dev/ttyS0)",
            "COM2 (/dev/ttyS1, Acme PCI UART)",
            "COM3",
            "COM4",
            "COM5",
            "COM6",
            "COM7",
            "COM8",
            "COM9",
            "COM10",
            "COM11",
            "COM12",
            "COM13",
            "COM14",
            "COM15 (/dev/ttyS14)",
            "/dev/ttyS15",
            "/dev/serial/by-id/usb-FTDI_A5-if00-port0 (FTDI FT232R USB UART)"};
        EXPECT_EQ(texts, expected);
        const int index = orvane::preselectedEntryIndex(c.comPort, entries);
        EXPECT_EQ(index, c.preselected);
        EXPECT_EQ(orvane::portNameOf(entries[static_cast<std::size_t>(index)]), c.storedOnOk);
    }

    // Typed text is checked against the list built for "COM1". Unlike preselection, a full path
    // typed in is kept as typed even when a COM entry opens the same node.
    const std::vector<orvane::PortListEntry> entries = orvane::portListEntries("COM1", present, exists);
    const struct {
        const char* typed;
        const char* stored;
    } typed[] = {
        {"COM1 (/dev/ttyS0)", "COM1"},
        {"COM1", "COM1"},
        {"com15", "COM15"},
        {"COM2 (/dev/ttyS1, Acme PCI UART)", "COM2"},
        {"COM3", "COM3"},
        {"/dev/ttyS15", "/dev/ttyS15"},
        {"/dev/ttyS0", "/dev/ttyS0"},  // a path typed in full is taken as typed
    };
    for (const auto& c : typed) {
        const orvane::TypedPort port = orvane::typedPort(c.typed, entries, exists);
        EXPECT_TRUE(port.accepted) << c.typed;
        EXPECT_EQ(port.name, c.stored) << c.typed;
    }
    // A partial entry text is refused: it is neither an entry, a COM name nor an existing path.
    EXPECT_FALSE(orvane::typedPort("COM1 (", entries, exists).accepted);
}

TEST(SetupRules, TypedTextNamesAnEntryOrAPathThatExists)
{
    // /tmp/radio-link exists but is neither listed nor under /dev, and it is still accepted when
    // typed.
    const orvane::PathExists exists =
        existing({"/dev/ttyUSB0", "/dev/ttyACM0", "/dev/pts/3", "/tmp/radio-link"});
    // The list is built with a missing stored path, so it ends with "/dev/ttyUSB7 (not found)".
    // That entry is accepted when typed even though its path does not exist, while "/dev/ttyUSB9",
    // with no entry and no node, is refused.
    const std::vector<orvane::PortListEntry> entries =
        orvane::portListEntries("/dev/ttyUSB7", PresentPorts, exists);
    const struct {
        const char* typed;
        const char* stored;  // nullptr: refused
    } cases[] = {
        {"COM7", "COM7"},
        {"com12", "COM12"},
        {" COM3\t", "COM3"},
        {"/dev/serial/by-id/usb-FTDI_A5-if00-port0 (FTDI FT232R USB UART)",
         "/dev/serial/by-id/usb-FTDI_A5-if00-port0"},
        {"/dev/serial/by-id/usb-FTDI_A5-if00-port0", "/dev/serial/by-id/usb-FTDI_A5-if00-port0"},
        {"/dev/ttyACM0", "/dev/ttyACM0"},
        {"/dev/ttyUSB7 (not found)", "/dev/ttyUSB7"},  // the stored path's own entry
        {"/dev/pts/3", "/dev/pts/3"},
        {"/tmp/radio-link", "/tmp/radio-link"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/ttyUSB9", nullptr},
        {"/dev/pts/3 ", "/dev/pts/3"},
        {"ttyUSB0", nullptr},
        {"foo", nullptr},
        {"COM16", nullptr},
        {"COM", nullptr},
        {"LPT1", nullptr},
        {"", nullptr},
        {"  ", nullptr},
        {"/dev/PTS/3", nullptr},  // paths are compared as they are
    };
    // A null stored name marks a refusal, and the name is then not checked.
    for (const auto& c : cases) {
        const orvane::TypedPort port = orvane::typedPort(c.typed, entries, exists);
        EXPECT_EQ(port.accepted, c.stored != nullptr) << '"' << c.typed << '"';
        if (c.stored != nullptr) {
            EXPECT_EQ(port.name, c.stored) << '"' << c.typed << '"';
        }
    }
}

TEST(SetupRules, PortPathExistsFollowsLinks)
{
    // The scratch folder holds one link to /dev/null and one to a file never created, so the
    // link's target alone decides existence.
    const orvane::test::TempDir dir;
    std::filesystem::create_symlink("/dev/null", dir.file("to-null"));
    std::filesystem::create_symlink(dir.file("gone"), dir.file("dangling"));
    EXPECT_TRUE(orvane::portPathExists("/dev/null"));
    EXPECT_TRUE(orvane::portPathExists(dir.file("to-null")));
    EXPECT_FALSE(orvane::portPathExists(dir.file("dangling")));
    EXPECT_FALSE(orvane::portPathExists(dir.file("gone")));
    // An empty path is never taken to exist.
    EXPECT_FALSE(orvane::portPathExists(""));
}

}  // namespace
