#include "app/settings/SetupRules.h"

#include <gtest/gtest.h>

#include <string>

using orvane::FieldCheck;

namespace {

TEST(SetupRules, PreselectsTheFirstEntryTheNameBegins)
{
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
        if (c.check == FieldCheck::Accepted) {
            EXPECT_EQ(result.value, c.value) << '"' << c.text << '"';
        }
    }
}

TEST(SetupRules, DevicesFollowTheComEntriesAndAStoredPathIsNeverLost)
{
    const std::vector<orvane::SerialPortInfo> present = {
        {"/dev/serial/by-id/usb-FTDI_A5-if00-port0", "/dev/ttyUSB0", "FTDI FT232R USB UART"},
        {"/dev/ttyACM0", "/dev/ttyACM0", ""},
    };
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
        // The node behind a stable name keeps its own entry: what was stored stays stored.
        {"/dev/ttyUSB0",
         {"/dev/serial/by-id/usb-FTDI_A5-if00-port0 (FTDI FT232R USB UART)", "/dev/ttyACM0",
          "/dev/ttyUSB0 (FTDI FT232R USB UART)"},
         17,
         "/dev/ttyUSB0"},
        {"/dev/ttyUSB7",
         {"/dev/serial/by-id/usb-FTDI_A5-if00-port0 (FTDI FT232R USB UART)", "/dev/ttyACM0",
          "/dev/ttyUSB7 (not found)"},
         17,
         "/dev/ttyUSB7"},
        {"LPT1",
         {"/dev/serial/by-id/usb-FTDI_A5-if00-port0 (FTDI FT232R USB UART)", "/dev/ttyACM0"},
         0,
         "COM1"},
    };
    for (const auto& c : cases) {
        const std::vector<orvane::PortListEntry> entries = orvane::portListEntries(c.comPort, present);
        ASSERT_EQ(entries.size(), 15 + c.addedTexts.size()) << c.comPort;
        for (int i = 0; i < 15; ++i)
            EXPECT_EQ(entries[static_cast<std::size_t>(i)].text, "COM" + std::to_string(i + 1));
        for (std::size_t i = 0; i < c.addedTexts.size(); ++i)
            EXPECT_EQ(entries[15 + i].text, c.addedTexts[i]) << c.comPort;
        const int index = orvane::preselectedEntryIndex(c.comPort, entries);
        EXPECT_EQ(index, c.preselected) << c.comPort;
        EXPECT_EQ(orvane::portNameOf(entries[static_cast<std::size_t>(index)]), c.storedOnOk) << c.comPort;
    }
    // Without devices the list is the fifteen COM entries.
    EXPECT_EQ(orvane::portListEntries("COM2", {}).size(), 15u);
}

}  // namespace
