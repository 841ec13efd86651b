/*
 * Builds the port list of the setup dialog, reads back what the operator chose or typed, and
 * checks the dialog's number fields. portListEntries puts COM1..COM15 first and the devices
 * present after them. A device whose node a COM entry opens is folded into that COM entry.
 * preselectedEntryIndex and typedPort search that same vector, so they need the list
 * portListEntries built for the same stored name. portNameOf turns an entry back into the name
 * stored on OK. checkNumberField uses none of the others.
 */
#include "app/settings/SetupRules.h"

#include "links/serial/SerialDevicePath.h"

#include <cstdint>
#include <filesystem>

namespace orvane {

namespace {

// Lowers ASCII letters only, so the comparisons below do not depend on the locale.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the first prefix.size() characters of text are compared, so an empty prefix matches any
// text.
bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (prefix.size() > text.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lowerAscii(text[i]) != lowerAscii(prefix[i])) return false;
    }
    return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool equalsNoCase(std::string_view a, std::string_view b)
{
    // With equal sizes, a prefix match over the whole length means the two strings are equal,
    // ignoring case.
    return a.size() == b.size() && startsWithNoCase(a, b);
}

// The COM entry that opens this device node (COM1 opens /dev/ttyS0), or 0.
int comNumberOpening(const std::string& devicePath)
{
    // The first COM number whose node equals devicePath wins; 0 is free to mean none because the
    // numbers start at PortListFirst.
    for (int number = PortListFirst; number <= PortListLast; ++number)
        if (serialDevicePath(portEntryText(number)) == devicePath) return number;
    return 0;
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string portEntryText(int number) { return "COM" + std::to_string(number); }

int preselectedPortIndex(std::string_view comPort)
{
    if (comPort.empty()) return 0;
    for (int number = PortListFirst; number <= PortListLast; ++number) {
        // The test is whether the entry text begins with the stored name, tried from COM1 upward.
        // So "com1" stops at COM1 (index 0) before COM10 is reached, and "COM16" begins no entry,
        // which gives 0.
        if (startsWithNoCase(portEntryText(number), comPort)) return number - PortListFirst;
    }
    return 0;
}

bool portPathExists(const std::string& path)
{
    std::error_code error;  // a path that cannot be looked at counts as absent
    // The error_code overload reports failure through error instead of throwing, and returns false
    // in that case.
    return std::filesystem::exists(path, error);
}

std::vector<PortListEntry> portListEntries(std::string_view comPort,
                                           const std::vector<SerialPortInfo>& present,
                                           const PathExists& exists)
{
    std::vector<PortListEntry> entries;
    // The COM entries are pushed first and in order, which is what lets entries[number -
    // PortListFirst] reach COMn below. For example, COM3 is entries[2].
    for (int number = PortListFirst; number <= PortListLast; ++number)
        entries.push_back({portEntryText(number), number, {}});
    // A stored name that is not a path is always covered by a COM entry, so only a stored path can
    // need an entry of its own at the end.
    bool storedListed = comPort.empty() || comPort.front() != '/';
    for (const SerialPortInfo& port : present) {
        // One device, one entry. A built-in port is the COM entry that opens
        // it, shown with its node; a device stored by its node rather than
        // its stable name is listed by the name stored.
        if (const int number = comNumberOpening(port.devicePath); number != 0) {
            PortListEntry& entry = entries[static_cast<std::size_t>(number - PortListFirst)];
            entry.text = portEntryText(number) + " (" + port.devicePath +
                         (port.description.empty() ? "" : ", " + port.description) + ")";
            entry.path = port.devicePath;
            // The stored name counts as listed whether it was saved as the stable path or as the
            // node.
            if (port.path == comPort || port.devicePath == comPort) storedListed = true;
            continue;
        }
        SerialPortInfo shown = port;
        // A device stored by its node keeps that node as its path, so OK stores the same name
        // again.
        if (port.devicePath == comPort) shown.path = port.devicePath;
        entries.push_back({portDisplayText(shown), 0, shown.path});
        if (shown.path == comPort) storedListed = true;
    }
    // For example, a stored "/dev/ttyUSB9" that no device present matches, and for which exists
    // returns false, gets the entry "/dev/ttyUSB9 (not found)" with that path.
    if (!storedListed) {
        const std::string path(comPort);
        const std::string description = exists(path) ? "" : "not found";
        entries.push_back({description.empty() ? path : path + " (" + description + ")", 0, path});
    }
    return entries;
}

int preselectedEntryIndex(std::string_view comPort, const std::vector<PortListEntry>& entries)
{
    // Empty names and COM-style names use the prefix rule; only a name starting with '/' is looked
    // up by path.
    if (comPort.empty() || comPort.front() != '/') return preselectedPortIndex(comPort);
    // A path is its device's entry, a COM entry for a built-in port's node.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].path.empty() && entries[i].path == comPort) return static_cast<int>(i);
    // A path that no entry carries falls back to the first entry, COM1.
    return 0;
}

std::string portNameOf(const PortListEntry& entry)
{
    // A COM entry stores "COMn" even when it shows a node, so the stored name stays the COM name.
    return entry.number > 0 ? portEntryText(entry.number) : entry.path;
}

TypedPort typedPort(std::string_view text, const std::vector<PortListEntry>& entries,
                    const PathExists& exists)
{
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    // Text that is empty or all blanks is refused before any lookup.
    if (text.empty()) return {};
    // A COM entry also matches its bare name. So "com3" is accepted even when the entry's text
    // reads "COM3 (/dev/ttyS2)".
    for (const PortListEntry& entry : entries)
        if (equalsNoCase(entry.text, text) ||
            (entry.number > 0 && equalsNoCase(portEntryText(entry.number), text)))
            return {true, portNameOf(entry)};
    // A device entry's path without its description names it too.
    for (const PortListEntry& entry : entries)
        if (entry.number == 0 && entry.path == text) return {true, entry.path};
    const std::string path(text);
    // text is not empty here, so front() is valid. A path missing from the list is taken only when
    // it starts with '/' and exists.
    if (path.front() == '/' && exists(path)) return {true, path};
    return {};
}

NumberFieldResult checkNumberField(std::string_view text)
{
    // Anything past the first NumberFieldConsidered characters is ignored, even characters that
    // are not digits.
    text = text.substr(0, NumberFieldConsidered);
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    // Only one '+' is skipped. A '-' leaves no digits to read, so the result is NotANumber.
    if (i < text.size() && text[i] == '+') ++i;

    const std::size_t digitsBegin = i;
    std::uint64_t number = 0;
    bool tooLarge = false;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        number = number * 10 + static_cast<unsigned>(text[i] - '0');
        if (number > UINT32_MAX) tooLarge = true;
        // Once the value passes UINT32_MAX it is held at UINT32_MAX+1, so number*10+9 stays far
        // inside 64 bits however many digits follow. "99999999999" ends as tooLarge.
        if (tooLarge) number = UINT32_MAX + std::uint64_t{1};  // keeps it from wrapping
    }
    // No digits, as in "" or " +", gives NotANumber.
    if (i == digitsBegin) return {FieldCheck::NotANumber, 0};
    while (i < text.size() && isBlank(text[i])) ++i;
    // Any character left over after the trailing blanks makes it NotANumber, so "12 3" is refused.
    if (i != text.size()) return {FieldCheck::NotANumber, 0};

    // "65536" gives OutOfRange, while "65535" is accepted as 65535.
    if (tooLarge || number > NumberFieldMax) return {FieldCheck::OutOfRange, 0};
    return {FieldCheck::Accepted, static_cast<int>(number)};
}

}  // namespace orvane
