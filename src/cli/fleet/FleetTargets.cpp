/*
 * Turns the command line's radio names into the fleet's radios. The explicit targets come first,
 * then each port list's lines in list order, then the present ports matching each --ports-matching
 * text. Each target gets an identity, so two names for one device are refused. It also gets a
 * label, made unique by a numeric suffix, that names its trace file. The first failure fills error
 * and returns at once, leaving radios empty.
 */
#include "cli/fleet/FleetTargets.h"

#include "files/SafeFile.h"
#include "links/serial/SerialDevicePath.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <utility>

namespace orvane::cli {

namespace {

// inet_pton returns 1 only for dotted-quad IPv4 text, so host names and IPv6 fail here and fall
// through to the serial test.
bool isIpv4Address(const std::string& text)
{
    in_addr address{};
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// Strips spaces, tabs and CR, so a list saved with CRLF line ends parses like one with LF; an
// all-blank line becomes empty.
std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::string lowered(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The identity two names of one radio share: the device's number for a
// serial port that is there (so a by-id link and its node meet), its path
// otherwise; the address for UDP.
std::string identityOf(const RadioTarget& target)
{
    if (target.kind == RadioTarget::Kind::Udp) return "udp:" + target.name;
    const std::string path = serialDevicePath(target.name);
    // stat follows symlinks, so a by-id link reaches the character device and yields the same
    // st_rdev as its node. A missing path, or one that is not a character device, falls back to
    // its path text.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode))
        return "dev:" + std::to_string(static_cast<unsigned long long>(info.st_rdev));
    return "path:" + path;
}

}  // namespace

std::string radioLabel(const RadioTarget& target)
{
    std::string label;
    if (target.kind == RadioTarget::Kind::Udp) {
        label = "udp-" + target.name;
    } else {
        std::string path = serialDevicePath(target.name);
        // Only a leading "/dev/" is dropped; other paths keep their folders once the leading
        // slashes go, so "/tmp/pty" becomes "tmp-pty".
        if (path.rfind("/dev/", 0) == 0) path.erase(0, 5);
        while (!path.empty() && path.front() == '/') path.erase(0, 1);
        std::replace(path.begin(), path.end(), '/', '-');
        label = path;
    }
    for (char& c : label) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '.' && c != '_' && c != '-') c = '_';
    }
    // A name that leaves nothing, such as "/dev/" itself, is labelled "radio".
    return label.empty() ? std::string("radio") : label;
}

bool parsePortList(const std::string& text, const std::string& listName, std::vector<RadioTarget>& targets,
                   std::string& error)
{
    // Editors on some systems begin a UTF-8 file with a byte-order mark; it
    // is no part of the first radio's name.
    constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
    // Text shorter than the mark simply fails the compare, and parsing starts at 0.
    std::size_t start = text.compare(0, ByteOrderMark.size(), ByteOrderMark) == 0 ? ByteOrderMark.size() : 0;
    int lineNumber = 0;
    while (start < text.size()) {
        // A last line without a newline ends at the text's size; start then passes the end and the
        // loop stops.
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = trimmed(text.substr(start, end - start));
        start = end + 1;
        // Every physical line is counted, blank and comment lines included, so an error's line
        // number matches what an editor shows.
        ++lineNumber;
        if (line.empty() || line[0] == '#') continue;
        if (isIpv4Address(line)) {
            targets.push_back({RadioTarget::Kind::Udp, line});
        } else if (!serialDevicePath(line).empty()) {
            targets.push_back({RadioTarget::Kind::Serial, line});
        } else {
            error = "--port-list " + listName + " line " + std::to_string(lineNumber) + ": " + line +
                    ": expected COMn, a device path beginning with / or an IPv4 address";
            return false;
        }
    }
    return true;
}

FleetTargets resolveFleetTargets(const CliOptions& options, const std::vector<SerialPortInfo>& ports,
                                 const std::string& traceFolder)
{
    FleetTargets result;
    std::vector<RadioTarget> targets = options.targets;

    for (const std::string& list : options.portLists) {
        std::string text;
        // Each list is read whole up to MaxPortListBytes; the first unreadable or malformed list
        // ends the resolution with no radios.
        if (const files::FileFault fault = files::readRegularFile(list, MaxPortListBytes, text)) {
            result.error = "--port-list " + list + ": " + fault.words();
            return result;
        }
        if (!parsePortList(text, list, targets, result.error)) return result;
    }
    // The match is a case-insensitive substring of each port's display text. One pattern may add
    // several ports, and a pattern matching none is an error rather than an empty result.
    for (const std::string& pattern : options.portsMatching) {
        bool any = false;
        const std::string wanted = lowered(pattern);
        for (const SerialPortInfo& port : ports) {
            if (lowered(portDisplayText(port)).find(wanted) == std::string::npos) continue;
            targets.push_back({RadioTarget::Kind::Serial, port.path});
            any = true;
        }
        if (!any) {
            result.error = "--ports-matching " + pattern + ": no serial port present matches";
            return result;
        }
    }
    // Also reached when every list holds only blank or '#' lines.
    if (targets.empty()) {
        result.error = "no radio named: the port lists are empty";
        return result;
    }

    std::map<std::string, std::string> seen;  // identity -> the name first given for it
    std::set<std::string> labels;
    for (const RadioTarget& target : targets) {
        const std::string identity = identityOf(target);
        // One shared identity refuses the whole fleet, not just the second name; radios is cleared
        // so no partial list escapes.
        if (const auto it = seen.find(identity); it != seen.end()) {
            result.error =
                target.name + " and " + it->second + " are one radio: it can take one run at a time";
            result.radios.clear();
            return result;
        }
        seen.emplace(identity, target.name);
        // Two names that differ only in characters a file name cannot keep
        // still get traces of their own.
        std::string label = radioLabel(target);
        // Distinct identities can still collide on a label. Say two names both give "ttyUSB0": the
        // second becomes "ttyUSB0-2" and a third "ttyUSB0-3", each suffix checked against labels
        // already taken.
        for (int n = 2; labels.count(label) != 0; ++n) label = radioLabel(target) + "-" + std::to_string(n);
        labels.insert(label);
        // An empty trace folder puts traces in the current directory.
        const std::string folder = traceFolder.empty() ? std::string(".") : traceFolder;
        result.radios.push_back({target, label, folder + "/comms-" + label + ".txt"});
    }
    return result;
}

}  // namespace orvane::cli
