// update.ini through the settings reader and writer: the input is the file
// as found on disk. Loading gives the seven values; saving them and loading
// again must give the same values (cut as a stored value is: at a line
// break, without the blanks around it, at most 39 characters); saving the
// same values again must not change the file; every line of the file other
// than the seven keys' lines survives byte for byte, in order, and a key
// line keeps its spelling up to its '='. A document that is only parsed and
// written back is the input itself.

#include "FuzzSupport.h"
#include "app/settings/IniFile.h"
#include "app/settings/SettingsFile.h"
#include "support/TempDir.h"

#include <algorithm>
#include <array>
#include <fstream>

using namespace orvane;
using namespace orvane::fuzz;

namespace {

bool sameSettings(const Settings& a, int ignoreA, const Settings& b, int ignoreB)
{
    return a.comPort == b.comPort && a.ipAddress == b.ipAddress && a.udpPort == b.udpPort &&
           a.passcode == b.passcode && a.serialActive == b.serialActive &&
           a.ethernetActive == b.ethernetActive && ignoreA == ignoreB;
}

std::string describe(const Settings& s, int ignore)
{
    return "COMPORT=" + printable(s.comPort) + " IP=" + printable(s.ipAddress) +
           " UDP=" + std::to_string(s.udpPort) + " PASS=" + std::to_string(s.passcode) +
           " serial=" + std::to_string(s.serialActive) + " ethernet=" + std::to_string(s.ethernetActive) +
           " ignore=" + std::to_string(ignore);
}

// A text value as reading a written one gives it back.
std::string stored(std::string value)
{
    value = value.substr(0, value.find_first_of("\r\n"));
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.empty() && blank(value.back())) value.pop_back();
    std::size_t first = 0;
    while (first < value.size() && blank(value[first])) ++first;
    value.erase(0, first);
    // Cut after the blanks are gone, so a cut value may end in a blank.
    if (value.size() > MaxSettingsValueLength) value.resize(MaxSettingsValueLength);
    return value;
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(pos, next - pos));
        pos = next;
    }
    return lines;
}

std::string lineEnd(const std::string& line)
{
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) return "\r\n";
    if (!line.empty() && line.back() == '\n') return "\n";
    return "";
}

// A line the writer may add: one of the three section headers or one of the seven keys.
bool isAddedLine(const std::string& line)
{
    const std::string text = line.substr(0, line.size() - lineEnd(line).size());
    static const std::array<const char*, 3> headers = {"[SERIAL INTERFACE]", "[ETHERNET INTERFACE]",
                                                       "[ACTIVE INTERFACE]"};
    static const std::array<const char*, 7> keys = {
        "COMPORT=", "STOP ON ERRORS=", "IP ADDRESS=", "UDP PORT=", "PASSCODE=", "ETHERNET=", "SERIAL="};
    for (const char* h : headers)
        if (text == h) return true;
    for (const char* k : keys)
        if (text.rfind(k, 0) == 0) return true;
    return false;
}

// The original line, kept as it was (a last line without a line end may gain one).
bool kept(const std::string& original, const std::string& now, bool last)
{
    if (original == now) return true;
    if (!last || !lineEnd(original).empty() || now.rfind(original, 0) != 0) return false;
    const std::string gained = now.substr(original.size());
    return gained == "\n" || gained == "\r\n";
}

// A key line whose value was replaced: the same up to and including '=', the same line end.
bool valueReplaced(const std::string& original, const std::string& now, bool last)
{
    const std::size_t eq = original.find('=');
    if (eq == std::string::npos || now.compare(0, eq + 1, original, 0, eq + 1) != 0) return false;
    return lineEnd(original) == lineEnd(now) || (last && lineEnd(original).empty());
}

// Aligns the lines after a save with the lines before it: each original line
// is kept or has its value replaced, and the only other lines are ones the
// writer adds. The cheapest alignment (each added or replaced line costs 1)
// must exist and cost no more than 7 replaced and 10 added lines.
void checkLinesKept(const std::string& before, const std::string& after)
{
    const std::vector<std::string> from = splitLines(before);
    const std::vector<std::string> to = splitLines(after);
    const std::size_t n = from.size();
    const std::size_t m = to.size();
    constexpr int Impossible = 1 << 20;
    std::vector<int> cost((n + 1) * (m + 1), Impossible);
    const auto at = [&](std::size_t i, std::size_t j) -> int& { return cost[i * (m + 1) + j]; };
    at(n, m) = 0;
    for (std::size_t j = m; j-- > 0;) at(n, j) = isAddedLine(to[j]) ? at(n, j + 1) + 1 : Impossible;
    for (std::size_t i = n; i-- > 0;) {
        const bool last = i + 1 == n;
        for (std::size_t j = m + 1; j-- > 0;) {
            int best = Impossible;
            if (j < m) {
                if (kept(from[i], to[j], last)) best = std::min(best, at(i + 1, j + 1));
                if (valueReplaced(from[i], to[j], last)) best = std::min(best, at(i + 1, j + 1) + 1);
                if (isAddedLine(to[j])) best = std::min(best, at(i, j + 1) + 1);
            }
            at(i, j) = std::min(best, Impossible);
        }
    }
    FUZZ_CHECK(at(0, 0) <= 17, at(0, 0) >= Impossible
                                   ? std::string("an original line was lost or changed")
                                   : std::to_string(at(0, 0)) + " lines added or replaced");
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static test::TempDir dir;
    const std::string input(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(IniFile(input).text() == input, "parsing and writing back changes the document");

    const std::string path = dir.write("update.ini", input);
    Settings first;
    int firstIgnore = 0;
    FUZZ_CHECK(loadSettings(first, firstIgnore, path) == 0, "an existing file does not load");
    FUZZ_CHECK(first.serialActive != first.ethernetActive, "not exactly one link active");
    FUZZ_CHECK(saveSettings(first, firstIgnore, path) == 0, "saving fails");
    const std::string written = readAll(path);
    checkLinesKept(input, written);

    Settings second;
    int secondIgnore = 0;
    FUZZ_CHECK(loadSettings(second, secondIgnore, path) == 0, "the written file does not load");
    Settings expected = first;
    expected.comPort = stored(first.comPort);
    expected.ipAddress = stored(first.ipAddress);
    FUZZ_CHECK(sameSettings(second, secondIgnore, expected, firstIgnore),
               "read " + describe(second, secondIgnore) + " after writing " + describe(first, firstIgnore));

    FUZZ_CHECK(saveSettings(second, secondIgnore, path) == 0, "saving again fails");
    FUZZ_CHECK(readAll(path) == written, "saving the same values again changes the file");

    // Values the Setup dialog could hold, taken from the input, written into the same file.
    Settings chosen = second;
    chosen.comPort = input.substr(0, 40);
    chosen.ipAddress = input.size() > 40 ? input.substr(40, 40) : "";
    chosen.udpPort = static_cast<int>(size * 7919 % 65536);
    chosen.passcode = static_cast<int>(size % 65536);
    chosen.serialActive = size % 2 == 0;
    chosen.ethernetActive = !chosen.serialActive;
    FUZZ_CHECK(saveSettings(chosen, 0, path) == 0, "saving chosen values fails");
    Settings third;
    int thirdIgnore = 0;
    FUZZ_CHECK(loadSettings(third, thirdIgnore, path) == 0, "the file with chosen values does not load");
    Settings expectedChosen = chosen;
    expectedChosen.comPort = stored(chosen.comPort);
    expectedChosen.ipAddress = stored(chosen.ipAddress);
    FUZZ_CHECK(sameSettings(third, thirdIgnore, expectedChosen, 0),
               "read " + describe(third, thirdIgnore) + " after writing " + describe(chosen, 0));
    return 0;
}
