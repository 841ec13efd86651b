/*
 * Maps update.ini's three sections and seven keys onto Settings and the ignore-errors flag through
 * IniFile. loadSettings reads each key with its default through readValue, turns numbers into
 * integers with atoiRule, then leaves exactly one link active. saveSettings loads the file again
 * before setting the seven keys, so other lines survive, and writes nothing when that load fails.
 * defaultSettingsPath builds the default path from the working directory.
 */
#include "app/settings/SettingsFile.h"

#include "app/settings/IniFile.h"
#include "files/SafeFile.h"

#include <climits>
#include <filesystem>
#include <system_error>

namespace orvane {

namespace {

// Sections and keys of update.ini, in the order they are read and written.
constexpr const char* SerialSection = "SERIAL INTERFACE";
constexpr const char* EthernetSection = "ETHERNET INTERFACE";
constexpr const char* ActiveSection = "ACTIVE INTERFACE";
constexpr const char* ComPortKey = "COMPORT";
constexpr const char* StopOnErrorsKey = "STOP ON ERRORS";  // holds the ignore flag itself: 1 = ignore
constexpr const char* IpAddressKey = "IP ADDRESS";
constexpr const char* UdpPortKey = "UDP PORT";
constexpr const char* PasscodeKey = "PASSCODE";
constexpr const char* EthernetKey = "ETHERNET";
constexpr const char* SerialKey = "SERIAL";

constexpr const char* ComPortDefault = "COM1";
// Without the key the answers are checked: an unchecked run passes over
// lines the radio never got.
constexpr const char* StopOnErrorsDefault = "0";
constexpr const char* IpAddressDefault = "192.168.1.123";
constexpr const char* UdpPortDefault = "49152";
constexpr const char* PasscodeDefault = "0";
constexpr const char* EthernetDefault = "0";
constexpr const char* SerialDefault = "1";

// A missing section or key gives fallback; a longer value keeps only its first
// MaxSettingsValueLength characters, so a 50-character address keeps 39.
std::string readValue(const IniFile& ini, const char* section, const char* key, const char* fallback)
{
    std::string text = ini.value(section, key, fallback);
    if (text.size() > MaxSettingsValueLength) text.resize(MaxSettingsValueLength);
    return text;
}

// The same set as isspace in the C locale: space, tab, LF, VT, FF and CR.
bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string defaultSettingsPath()
{
    std::error_code error;
    // This overload reports failure through error instead of throwing.
    const std::string folder = std::filesystem::current_path(error).string();
    if (error || folder.empty()) return SettingsFileName;
    // The root "/" already ends in a separator, giving "/update.ini".
    if (folder.back() == '/') return folder + SettingsFileName;
    return folder + "/" + SettingsFileName;
}

int atoiRule(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && isCSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long magnitude = 0;
    // Worked out in long long, so that INT_MIN's magnitude, one more than INT_MAX, fits.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        // Checked after every digit, so magnitude stays below limit * 10 + 10 and never overflows;
        // with a 32-bit int, "9999999999" passes the limit at its tenth digit and gives INT_MAX.
        if (magnitude > limit) return negative ? INT_MIN : INT_MAX;
    }
    return static_cast<int>(negative ? -magnitude : magnitude);
}

int loadSettings(Settings& settings, int& ignoreErrors, const std::string& iniPath)
{
    IniFile ini;
    // The error is kept and returned after every field has its value or default.
    const int error = ini.load(iniPath);  // on failure the document is empty: all defaults

    settings.comPort = readValue(ini, SerialSection, ComPortKey, ComPortDefault);
    // Any non-zero number means the flag is set, not only 1.
    ignoreErrors = atoiRule(readValue(ini, SerialSection, StopOnErrorsKey, StopOnErrorsDefault));
    settings.ipAddress = readValue(ini, EthernetSection, IpAddressKey, IpAddressDefault);
    settings.udpPort = atoiRule(readValue(ini, EthernetSection, UdpPortKey, UdpPortDefault));
    settings.passcode = atoiRule(readValue(ini, EthernetSection, PasscodeKey, PasscodeDefault));
    // Any non-zero number counts as active.
    settings.ethernetActive = atoiRule(readValue(ini, ActiveSection, EthernetKey, EthernetDefault)) != 0;
    settings.serialActive = atoiRule(readValue(ini, ActiveSection, SerialKey, SerialDefault)) != 0;

    // Exactly one link is active; the serial port wins every conflict.
    if (!settings.serialActive && !settings.ethernetActive) settings.serialActive = true;
    if (settings.serialActive && settings.ethernetActive) settings.ethernetActive = false;
    return error;
}

// The error code goes into a FileFault along with the load limit, and that fault's words() gives
// the text.
std::string settingsProblemWords(int error) { return files::FileFault{error, IniFile::MaxFileBytes}.words(); }

int saveSettings(const Settings& settings, int ignoreErrors, const std::string& iniPath)
{
    IniFile ini;
    // Any load error stops here, before anything is set, so a file that exists but cannot be read
    // is never overwritten; a missing file loads empty and is created.
    if (const int error = ini.load(iniPath); error != 0) return error;

    ini.setValue(SerialSection, ComPortKey, settings.comPort);
    // Written back as a decimal number, so the flag keeps whatever value it was loaded or set
    // with.
    ini.setValue(SerialSection, StopOnErrorsKey, std::to_string(ignoreErrors));
    ini.setValue(EthernetSection, IpAddressKey, settings.ipAddress);
    ini.setValue(EthernetSection, UdpPortKey, std::to_string(settings.udpPort));
    ini.setValue(EthernetSection, PasscodeKey, std::to_string(settings.passcode));
    // Booleans are stored as "1" or "0", which loadSettings reads back through atoiRule.
    ini.setValue(ActiveSection, EthernetKey, settings.ethernetActive ? "1" : "0");
    ini.setValue(ActiveSection, SerialKey, settings.serialActive ? "1" : "0");
    return ini.save(iniPath);
}

}  // namespace orvane
